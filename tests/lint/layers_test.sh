#!/usr/bin/env bash
# The layer check on a small tree: an include that points down passes, one that points up, or into
# a sibling sublayer, fails and is named.
set -euo pipefail
check=$(realpath "${1:?"usage: layers_test.sh tools/layers.sh"}")
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

cd "$tree"
git init -q .
mkdir -p src/low src/high src/high/a src/high/b
printf 'add_subdirectory(src/low)\nadd_subdirectory(src/high)\nif(KELTO_BUILD_TESTS)\nendif()\n' \
  >CMakeLists.txt
: >src/low/CMakeLists.txt
printf 'add_subdirectory(a)\nadd_subdirectory(b)\n' >src/high/CMakeLists.txt
: >src/high/a/CMakeLists.txt
: >src/high/b/CMakeLists.txt
: >src/low/low.hpp
: >src/high/core.hpp
: >src/high/a/a.hpp
: >src/high/b/b.hpp
printf '#include "low/low.hpp"\n#include "high/core.hpp"\n' >src/high/a/a.cpp
printf '#include "low/low.hpp"\n' >src/high/core.cpp

expect() {
  local want=$1 needle=$2
  git add -A
  local out rc=0
  out=$("$check" "$tree" 2>&1) || rc=$?
  if [ "$want" = pass ] && [ $rc -ne 0 ]; then
    echo "expected a pass, got: $out" >&2
    exit 1
  fi
  if [ "$want" = fail ] && { [ $rc -eq 0 ] || ! grep -qF "$needle" <<<"$out"; }; then
    echo "expected a failure naming $needle, got ($rc): $out" >&2
    exit 1
  fi
}

expect pass ""
printf '#include "high/core.hpp"\n' >src/low/up.cpp
expect fail 'src/low/up.cpp includes "high/core.hpp"'
rm src/low/up.cpp
printf '#include "high/a/a.hpp"\n' >src/high/into_sub.cpp
expect fail 'src/high/into_sub.cpp includes "high/a/a.hpp"'
rm src/high/into_sub.cpp
printf '#include "high/b/b.hpp"\n' >src/high/a/sibling.cpp
expect fail 'src/high/a/sibling.cpp includes "high/b/b.hpp"'
echo "layers_test: the check passes downward includes and names upward ones"

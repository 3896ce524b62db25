#!/usr/bin/env bash
# Checks that every include between the project's own folders points down the layer order.
#
# The order is the order of add_subdirectory() in the root CMakeLists.txt, lowest first; a folder
# that a layer adds itself (src/platform/gtk, src/platform/testing) is a sublayer: it may use its
# layer and everything below, while its layer and its sibling sublayers may not use it. Tests and
# benchmarks sit above everything and are not checked. Prints each include that points up.
#
#   tools/layers.sh [ROOT]   the git checkout at ROOT (default: this one)
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"

# The product's layers, lowest first, up to where the tests and benchmarks are added.
mapfile -t layers < <(sed -n '/^if(KELTO_BUILD_TESTS)/q; s/^add_subdirectory(\([^)]*\)).*/\1/p' \
  CMakeLists.txt)
[ ${#layers[@]} -gt 0 ] || { echo "layers: no add_subdirectory() in CMakeLists.txt" >&2; exit 1; }

# Folder -> "rank" for a layer, "rank/name" for a sublayer.
declare -A place=()
rank=0
for layer in "${layers[@]}"; do
  [ -d "$layer" ] || { echo "layers: $layer is listed but missing" >&2; exit 1; }
  place[$layer]=$rank
  while read -r sub; do
    place[$layer/$sub]="$rank/$sub"
  done < <(sed -n 's/^ *add_subdirectory(\([^) ]*\)).*/\1/p' "$layer/CMakeLists.txt")
  rank=$((rank + 1))
done

# The place of a path: its longest folder prefix that is a layer or a sublayer.
place_of() {
  local dir=$1
  while [ "$dir" != "." ] && [ -n "$dir" ]; do
    if [ -n "${place[$dir]+set}" ]; then
      printf '%s\n' "${place[$dir]}"
      return
    fi
    dir=$(dirname "$dir")
  done
}

# An include names a file below src/ (most layers) or below the root (config, shared-signin).
resolve() {
  local name=$1 from=$2
  for candidate in "$(dirname "$from")/$name" "src/$name" "$name"; do
    [ -f "$candidate" ] && { realpath --relative-to=. "$candidate"; return; }
  done
}

# May code at place $1 use code at place $2?
allowed() {
  local from=$1 to=$2
  local from_rank=${from%%/*} to_rank=${to%%/*}
  [ "$to_rank" -lt "$from_rank" ] && return 0
  [ "$to_rank" -gt "$from_rank" ] && return 1
  # One layer: the same place, or a sublayer using its own layer's core.
  [ "$from" = "$to" ] || [ "$to" = "$to_rank" ]
}

faults=0
checked=0
while IFS=: read -r file _ line; do
  name=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"$line")
  [ -n "$name" ] || continue
  target=$(resolve "$name" "$file")
  [ -n "$target" ] || continue # a generated or system header
  from=$(place_of "$file")
  to=$(place_of "$target")
  { [ -n "$from" ] && [ -n "$to" ]; } || continue
  checked=$((checked + 1))
  if ! allowed "$from" "$to"; then
    echo "layers: $file includes \"$name\", which is above it" >&2
    faults=1
  fi
done < <(git ls-files -- "${layers[@]/%//*.cpp}" "${layers[@]/%//*.hpp}" | xargs -d '\n' grep -Hn '#[[:space:]]*include[[:space:]]*"')

[ $faults -eq 0 ] || { echo "layers: includes must point down the order in CMakeLists.txt" >&2; exit 1; }
echo "layers: $checked includes between ${#layers[@]} layers point down"

#!/usr/bin/env bash
# Builds the shell for release and installs it under a prefix: the program (stripped), its
# desktop entry (whose Exec names the installed program) and its icons.
#
#   tools/install-shell.sh [PREFIX]      default /usr/local; DESTDIR is honoured for packaging
#
# KELTO_RELEASE_BUILD_DIR   where the release build lives (default: build-release/ here)
# Further build settings pass through as cmake arguments in KELTO_RELEASE_CMAKE_ARGS, for
# example "-DKELTO_WEB_HOST=app.example.com".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-/usr/local}
build=${KELTO_RELEASE_BUILD_DIR:-$root/build-release}

"$root/tools/install.sh"
read -r -a extra <<<"${KELTO_RELEASE_CMAKE_ARGS:-}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELTO_BUILD_TESTS=OFF \
  -DKELTO_BUILD_BENCHMARKS=OFF "${extra[@]}" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target kelto-insurance-risk
cmake --install "$build" --prefix "$prefix" --strip

#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test with ctest. Exits non-zero when any fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELTO_BUILD_DIR:-$root/build}

"$root/tools/install.sh"
"$root/tools/build.sh"
# The end-to-end tests share one display and keyring per test, so ctest may run them in parallel
# only as far as their own RESOURCE_LOCK allows.
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 900

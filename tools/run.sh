#!/usr/bin/env bash
# Sets up the machine, builds, and starts the shell.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELTO_BUILD_DIR:-$root/build}

"$root/tools/install.sh"
"$root/tools/build.sh"
exec "$build/src/main/kelto-insurance-risk" "$@"

#!/usr/bin/env bash
# Checks that the C++ code follows the root .clang-format and .clang-tidy. Exits non-zero on any
# finding, printing each.
#
#   tools/lint.sh format             every tracked .cpp/.hpp against .clang-format
#   tools/lint.sh tidy BUILD_DIR     the project's own .cpp files (src/, config/, shared-signin/)
#                                    through clang-tidy, with BUILD_DIR's compile_commands.json
#   tools/lint.sh layers             includes between folders point down the layer order
#                                    (tools/layers.sh)
#
# KELTO_LINT_JOBS=N   clang-tidy processes at once (default: nproc)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Tracked files when this is a git checkout, else what lies in the folders (build folders aside).
sources() {
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$root" ls-files -- "$@"
  else
    local globs=()
    for pattern in "$@"; do globs+=(-o -path "./$pattern"); done
    find . -path './build*' -prune -o -type f \( -false "${globs[@]}" \) -print | sed 's|^\./||' |
      sort
  fi
}

need() {
  command -v "$1" >/dev/null 2>&1 || {
    echo "lint: $1 is missing (tools/install.sh installs it)" >&2
    exit 1
  }
}

lint_format() {
  need clang-format
  mapfile -t files < <(sources '*.cpp' '*.hpp')
  [ ${#files[@]} -gt 0 ] || { echo "lint: no C++ files found" >&2; exit 1; }
  clang-format --dry-run --Werror "${files[@]}"
  echo "lint: ${#files[@]} files follow .clang-format"
}

lint_tidy() {
  local build=${1:?"usage: tools/lint.sh tidy BUILD_DIR"}
  local tidy=clang-tidy-19
  need "$tidy"
  [ -f "$build/compile_commands.json" ] || {
    echo "lint: $build/compile_commands.json is missing; configure the build first" >&2
    exit 1
  }
  mapfile -t files < <(sources 'src/*.cpp' 'config/*.cpp' 'shared-signin/*.cpp')
  [ ${#files[@]} -gt 0 ] || { echo "lint: no C++ files found" >&2; exit 1; }
  # A file the build does not compile would be checked with guessed flags: name it instead.
  local missing=0
  for file in "${files[@]}"; do
    grep -qF "\"$root/$file\"" "$build/compile_commands.json" || {
      echo "lint: $file is not in $build/compile_commands.json" >&2
      missing=1
    }
  done
  [ $missing -eq 0 ] || exit 1

  # Headers count only under this checkout's own folders, wherever the checkout lies (the file's
  # own filter would also take a build folder below a parent folder named src/).
  local quoted
  quoted=$(printf '%s' "$root" | sed 's/[][\\.^$*+?(){}|]/\\&/g')
  local filter="^$quoted/(src|config|shared-signin)/"
  local jobs=${KELTO_LINT_JOBS:-$(nproc)}
  # One process per file keeps every core busy to the end; the findings of a file are printed
  # together, and only when it has any.
  # shellcheck disable=SC2016 # the inner script expands its own arguments
  if printf '%s\n' "${files[@]}" | xargs -d '\n' -P "$jobs" -n 1 sh -c '
      out=$("$0" -p "$1" --quiet --warnings-as-errors="*" --header-filter="$2" "$3" 2>&1) &&
        exit 0
      printf "%s\n" "$out" | grep -v " warnings\? generated\.$" >&2
      exit 1' "$tidy" "$build" "$filter"; then
    echo "lint: ${#files[@]} files pass .clang-tidy"
  else
    echo "lint: clang-tidy found the faults above" >&2
    exit 1
  fi
}

case "${1:-}" in
  format) lint_format ;;
  tidy) lint_tidy "${2:-}" ;;
  layers) exec "$root/tools/layers.sh" "$root" ;;
  *)
    echo "usage: tools/lint.sh format | tidy BUILD_DIR | layers" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Sets up the machine, builds, and starts the shell against the demo panel: the test host and
# the shell run together in the end-to-end sandbox (tests/e2e/sandbox.sh), where the build's
# host names lead to the local host. On the caller's display when DISPLAY is set and reachable,
# else on a private Xvfb; either way a screenshot is taken after a few seconds and its path
# printed. Ends with Ctrl-C or when the shell's window closes.
#
#   tools/run.sh [ARG...]     ARGs go to the shell (for example a start address)
#
# KELTO_DEMO_PROGRAM=bare     run the bare WebKitGTK program instead of the shell
# KELTO_DEMO_SECONDS=N        end the demo after N seconds (default: run until closed)
# KELTO_DEMO_SHOT_AFTER=N     seconds before the screenshot (default 6)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELTO_BUILD_DIR:-$root/build}

if [ "${1:-}" != "--inside-sandbox" ]; then
  "$root/tools/install.sh"
  "$root/tools/build.sh"
  setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
  family=$(setting KELTO_FAMILY_DOMAIN)
  display=xvfb
  [ -n "${DISPLAY:-}" ] && display=host
  exec "$root/tests/e2e/sandbox.sh" --out "$build/demo" --display "$display" \
    --host "$(setting KELTO_WEB_HOST)" --host "$(setting KELTO_SIBLING_PRODUCT_HOST)" \
    --host "sub.$family" --host "$family" -- "$0" --inside-sandbox "$@"
fi
shift

# Inside the sandbox from here on.
out=$KELTO_E2E_OUT
web_host=${KELTO_E2E_HOSTS%% *}
host_bin=$build/tests/e2e/kelto-e2e-host
shell_bin=$build/src/main/kelto-insurance-risk
bare_bin=$build/tests/e2e/kelto_webkit_bare
[ -x "$bare_bin" ] || bare_bin=$build/bench/platform/kelto_webkit_bare

for bin in "$host_bin" "$shell_bin"; do
  [ -x "$bin" ] || {
    echo "run: $bin is missing; the build needs KELTO_BUILD_TESTS=ON for the demo host" >&2
    exit 1
  }
done

"$host_bin" --ready-file "$TMPDIR/host.ready" >"$out/host.log" 2>&1 &
host_pid=$!
deadline=$((SECONDS + 30))
until [ -f "$TMPDIR/host.ready" ]; do
  kill -0 "$host_pid" 2>/dev/null || {
    cat "$out/host.log" >&2
    echo "run: the demo host did not start" >&2
    exit 1
  }
  [ $SECONDS -lt $deadline ] || {
    echo "run: the demo host did not get ready in 30 s" >&2
    exit 1
  }
  sleep 0.1
done

if [ "${KELTO_DEMO_PROGRAM:-shell}" = bare ]; then
  program=("$bare_bin" --title "Insurance & Risk (bare web view)"
    "https://$web_host/app/insurance-risk?standalone=1&sv=1.0.0.13")
else
  program=("$shell_bin" "$@")
fi
if [ "$KELTO_E2E_DISPLAY_KIND" = xvfb ]; then
  where="a private Xvfb (display $DISPLAY)"
else
  where="your display $DISPLAY"
fi
echo "run: ${program[0]##*/} on $where against the demo host https://$web_host/"
echo "run: host log $out/host.log; Ctrl-C ends the demo"
"${program[@]}" &
program_pid=$!

# On the caller's own display only the program's window is taken, never the rest of the screen.
(
  sleep "${KELTO_DEMO_SHOT_AFTER:-6}"
  window=$(xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null | head -n 1 || true)
  [ -z "$window" ] && [ "$KELTO_E2E_DISPLAY_KIND" = xvfb ] && window=root
  if [ -n "$window" ] && import -window "$window" "$out/demo.png" 2>/dev/null; then
    echo "run: screenshot $out/demo.png"
  else
    echo "run: no window to take a screenshot of"
  fi
) &

if [ -n "${KELTO_DEMO_SECONDS:-}" ]; then
  (
    sleep "$KELTO_DEMO_SECONDS"
    touch "$TMPDIR/demo.timed-out"
    kill -TERM "$program_pid" 2>/dev/null
  ) &
fi

rc=0
wait "$program_pid" || rc=$?
if [ -f "$TMPDIR/demo.timed-out" ]; then
  echo "run: ended after ${KELTO_DEMO_SECONDS} s"
  rc=0
else
  echo "run: ${program[0]##*/} ended with status $rc"
fi
kill -TERM "$host_pid" 2>/dev/null || true
wait "$host_pid" 2>/dev/null || true
exit "$rc"

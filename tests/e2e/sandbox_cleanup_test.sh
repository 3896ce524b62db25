#!/usr/bin/env bash
# The sandbox leaves nothing behind: not when its command ends, not when it is stopped with a
# signal, not when its namespace holder is killed outright.
#   sandbox_cleanup_test.sh <path of sandbox.sh>
set -uo pipefail
sandbox=$1
scratch=$(mktemp -d)
failures=0
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Polls until the condition holds, at most $1 seconds.
eventually() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

gone() { [ ! -e "$1" ]; }
no_process() { ! pgrep -f "$1" >/dev/null; }

# What the command inside saw: the private work folder (HOME's parent) and the display.
facts='printf "%s\n%s\n" "$(dirname "$HOME")" "${DISPLAY#:}" >'

check_left_nothing() {
  local label=$1 work display
  work=$(sed -n 1p "$scratch/$label.facts")
  display=$(sed -n 2p "$scratch/$label.facts")
  [ -n "$work" ] || {
    fail "$label: the command did not run"
    return
  }
  eventually 30 gone "$work" || fail "$label: work folder $work is still there"
  if [ "$label" != killed ]; then
    # A killed X server cannot remove its lock; every gentler end must.
    eventually 30 gone "/tmp/.X$display-lock" || fail "$label: display :$display still locked"
    eventually 30 gone "/tmp/.X11-unix/X$display" || fail "$label: display :$display socket left"
  fi
  eventually 30 no_process "kelto-e2e-marker-$label" || fail "$label: its command still runs"
}

# 1. The command's own end, with its exit status passed on.
"$sandbox" -- bash -c "$facts '$scratch/ended.facts'; exit 7"
rc=$?
[ $rc -eq 7 ] || fail "ended: exit status $rc, expected 7"
check_left_nothing ended

# 2 and 3. A sandbox whose command would run for ten minutes, stopped from outside.
start_long() {
  local label=$1
  "$sandbox" -- bash -c "$facts '$scratch/$label.facts'; exec -a kelto-e2e-marker-$label sleep 600" &
  outer=$!
  eventually 60 test -s "$scratch/$label.facts" || fail "$label: the sandbox did not start"
}

start_long stopped
kill -TERM "$outer"
eventually 60 no_process "kelto-e2e-marker-stopped"
wait "$outer"
rc=$?
[ $rc -ne 0 ] || fail "stopped: exit status 0 after SIGTERM"
check_left_nothing stopped

start_long killed
holder=$(pgrep -P "$outer" -x unshare)
if [ -n "$holder" ]; then
  kill -KILL "$holder"
  wait "$outer"
  check_left_nothing killed
else
  fail "killed: no unshare process under the sandbox"
fi

if [ $failures -eq 0 ]; then
  echo "sandbox cleanup: 3 passed, 0 failed"
  exit 0
fi
exit 1

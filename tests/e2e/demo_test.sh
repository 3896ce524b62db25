#!/usr/bin/env bash
# The demo of tools/run.sh, past its install and build steps: in the sandbox, the test host and
# the real shell start, the shell's window shows the demo panel and the panel finds itself
# inside the shell; a screenshot is taken; a stop signal ends it all.
#   demo_test.sh <source dir> <build dir>
set -uo pipefail
src=$1
build=$2
out=$build/e2e-out/demo
rm -rf "$out"
mkdir -p "$out"

KELTO_BUILD_DIR=$build KELTO_DEMO_SHOT_AFTER=3 \
  "$src/tests/e2e/sandbox.sh" --out "$out" -- "$src/tools/run.sh" --inside-sandbox \
  >"$out/run.log" 2>&1 &
demo=$!

verdict=""
deadline=$((SECONDS + 120))
while [ -z "$verdict" ]; do
  if grep -q '"in_shell":true' "$out/host.log" 2>/dev/null && [ -s "$out/demo.png" ]; then
    verdict=pass
  elif ! kill -0 "$demo" 2>/dev/null; then
    verdict="the demo ended by itself"
  elif [ $SECONDS -ge $deadline ]; then
    verdict="no panel report from inside the shell and a screenshot within 120 s"
  else
    sleep 0.2
  fi
done

kill -TERM "$demo" 2>/dev/null
wait "$demo"
rc=$?
if [ "$verdict" = pass ] && [ $rc -ne 143 ]; then
  verdict="stopping the demo gave status $rc, expected 143"
fi
# The sandbox made its own X server here: the demo says so, not just a display number.
if [ "$verdict" = pass ] && ! grep -q "^run: kelto-insurance-risk on a private Xvfb (display :" "$out/run.log"; then
  verdict="the demo did not say that it runs on a private Xvfb"
fi
if [ "$verdict" != pass ]; then
  echo "FAIL: $verdict" >&2
  cat "$out/run.log" "$out/host.log" >&2 2>/dev/null
  echo "demo: 0 passed, 1 failed"
  exit 1
fi
echo "demo: screenshot $out/demo.png"
echo "demo: 1 passed, 0 failed"

# Helpers the benchmark scripts share inside the end-to-end sandbox. Sourced; the caller defines
# die() with its own prefix.

# Prints the first line of the files that matches the pattern, waiting up to SECONDS for it;
# fails when none came. It follows the files with inotify (tail -F), so nothing polls while a
# program starts.
#   await_line SECONDS PATTERN FILE...
await_line() {
  local seconds=$1 pattern=$2 fd follower line
  shift 2
  exec {fd}< <(exec tail -q -n +1 -F "$@" 2>/dev/null)
  follower=$!
  line=$(timeout "$seconds" grep -m 1 -e "$pattern" <&"$fd") || true
  exec {fd}<&-
  kill "$follower" 2>/dev/null || true
  wait "$follower" 2>/dev/null || true
  [ -n "$line" ] && printf '%s\n' "$line"
}

# Starts the test host on a folder of pages, its output in LOG, and waits until it serves; sets
# host_pid. stop_test_host ends it.
#   start_test_host HOST_PROGRAM PAGES LOG
start_test_host() {
  "$1" --pages "$2" >"$3" 2>&1 &
  host_pid=$!
  await_line 30 '^kelto-e2e-host: serving' "$3" >/dev/null || {
    cat "$3" >&2
    die "the test host did not start"
  }
}

stop_test_host() {
  kill -TERM "$host_pid" 2>/dev/null || true
  wait "$host_pid" 2>/dev/null || true
}

# Awk functions that sort the values v[1..m] in place and give their median; put this text in
# front of an awk program.
AWK_MEDIAN='
function sort_values(v, m,    i, j, t) {
  for (i = 2; i <= m; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
}
function median_of(v, m) { return (m % 2) ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2 }
'

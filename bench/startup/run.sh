#!/usr/bin/env bash
# Start-up cost of the shell next to a bare WebKitGTK window and `chromium --app=`, all of them
# loading the same page (pages/startup.html) from the end-to-end test host inside the sandbox
# (tests/e2e/sandbox.sh). For each round of each program, from the exec of the program:
#   - window mapped: the first map of one of its top-level windows, an X event taken by
#     kelto_startup_probe (no polling);
#   - first contentful paint: the page's paint entry, performance.timeOrigin + startTime on the
#     wall clock, minus the exec time on the same clock; and the page's second animation frame
#     the same way, a paint time that does not depend on the engine's paint timing (chromium
#     runs animation frames before it presents a frame, WebKit after);
#   - memory, a settle time after the page reported its paint, summed over every process of the
#     program: its process tree, its process group, and whatever carries the round's mark in
#     its environment (chromium's crash handler daemonises). The sums of VmRSS
#     (/proc/PID/status), of Pss and of Private_Dirty (/proc/PID/smaps_rollup). RSS counts a
#     shared page once per process that maps it; Pss shares it out among every process of the
#     machine that maps it, so it falls when other programs on the machine use the same
#     libraries; Private_Dirty (heaps, stacks, written pages) does not depend on them.
# Every round starts with empty profile folders (XDG cache, config and data; a fresh
# --user-data-dir for chromium). The table (median, min, max) goes to standard output and to
# OUT/startup.md, followed by each program's ratios to the bare window (the median over the rounds
# of the program's figure divided by the bare window's of the same round); each round's files (the probe's events, the program's output, the memory of
# each process, a process list) stay in OUT/rounds/.
#
#   bench/startup/run.sh [--build DIR] [--rounds N] [--warmup N] [--settle SECONDS]
#                        [--out DIR] [--programs LIST]
#
# --build DIR      the build folder (default $KELTO_BUILD_DIR, else build/); it needs the targets
#                  kelto-insurance-risk, kelto_webkit_bare, kelto-e2e-host, kelto_startup_probe
# --rounds N       rounds per program (default 5)
# --warmup N       rounds per program run first and not counted (default 1): the first start
#                  in a fresh sandbox also pays for reading the binaries from disk and for the
#                  session services that D-Bus starts on the first program's behalf
# --settle S       seconds between the paint report and the memory reading (default 2)
# --out DIR        where the table and the rounds go (default BUILD/bench-out/startup)
# --programs LIST  comma-separated, from: shell (no stored sign-in record), shell-record (a
#                  stored record: the start-up ticket hand-off, then the page), shell-signin-off
#                  (the shell with KELTO_SHARED_SIGNIN=0), bare, chromium (default: all five)
# --baseline DIR   another build folder whose shell runs beside this one, in the same rounds, as
#                  the rows "baseline ..." (before and after a change in one run)
#
# KELTO_BENCH_CHROMIUM names the chromium program (default chromium, the Debian package, which
# is not one of the project's packages); without it that row is skipped with a message.
# Not a ctest case: it takes a few minutes and its figures depend on the machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

die() {
  echo "startup bench: $*" >&2
  exit 1
}
# shellcheck source=../lib.sh
source "$here/../lib.sh"

build=${KELTO_BUILD_DIR:-$root/build}
rounds=5
warmup=1
settle=2
out=""
programs=shell,shell-record,shell-signin-off,bare,chromium
baseline=""
chromium=${KELTO_BENCH_CHROMIUM:-chromium}
inside=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build | --rounds | --warmup | --settle | --out | --programs | --baseline)
      [ $# -ge 2 ] || die "$1 needs a value" ;;&
    --build) build=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --programs) programs=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --inside-sandbox) inside=1; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d;s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option $1 (see --help)" ;;
  esac
done
[[ $rounds =~ ^[1-9][0-9]*$ ]] || die "--rounds must be a positive whole number"
[[ $warmup =~ ^[0-9]+$ ]] || die "--warmup must be a whole number"
[[ $settle =~ ^[0-9]+(\.[0-9]+)?$ ]] || die "--settle must be a number of seconds"
build=$(cd "$build" 2>/dev/null && pwd) || die "no build folder $build"
out=${out:-$build/bench-out/startup}
if [ -n "$baseline" ]; then
  baseline=$(cd "$baseline" 2>/dev/null && pwd) || die "no baseline build folder $baseline"
fi

shell_bin=$build/src/main/kelto-insurance-risk
host_bin=$build/tests/e2e/kelto-e2e-host
probe_bin=$build/bench/startup/kelto_startup_probe
baseline_bin=${baseline:+$baseline/src/main/kelto-insurance-risk}
bare_bin=$build/tests/e2e/kelto_webkit_bare
[ -x "$bare_bin" ] || bare_bin=$build/bench/platform/kelto_webkit_bare

# ---------------------------------------------------------------------------------------------
# Outside: check what is needed, then run this script again inside the sandbox.
# ---------------------------------------------------------------------------------------------
setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
if [ -z "$inside" ]; then
  for bin in "$shell_bin" "$host_bin" "$probe_bin" "$bare_bin" $baseline_bin; do
    [ -x "$bin" ] || die "$bin is missing: build the targets kelto-insurance-risk kelto_webkit_bare kelto-e2e-host kelto_startup_probe in $build"
  done
  family=$(setting KELTO_FAMILY_DOMAIN)
  out=$(mkdir -p "$out" && cd "$out" && pwd) || die "cannot make the folder $out"
  # Only what an earlier run of this script left there: OUT may be any folder.
  rm -rf "$out/rounds" "$out/rounds.tsv" "$out/startup.md" "$out/host.log" "$out/sandbox"
  "$root/tests/e2e/sandbox.sh" --out "$out" --display xvfb \
    --host "$(setting KELTO_WEB_HOST)" --host "$(setting KELTO_SIBLING_PRODUCT_HOST)" \
    --host "sub.$family" --host "$family" -- \
    "$here/run.sh" --inside-sandbox --build "$build" --rounds "$rounds" --warmup "$warmup" \
    --settle "$settle" --out "$out" --programs "$programs" ${baseline:+--baseline "$baseline"}
  exit
fi

# ---------------------------------------------------------------------------------------------
# Inside the sandbox from here on.
# ---------------------------------------------------------------------------------------------
web_host=${KELTO_E2E_HOSTS%% *}
bound=60 # seconds any one wait of a round may take
host_log=$out/host.log
mkdir -p "$out/rounds"

start_test_host "$host_bin" "$here/pages" "$host_log"

# The shared sign-in record in the sandbox's keyring, as a shell of the family stores it: the
# family's domain reversed and ".desktop.signin" as the service, the user "shared". The test host
# renews any refresh token and issues a ticket for any access token.
vault_service=$(awk -F. '{ for (i = NF; i > 0; i--) printf "%s%s", $i, (i > 1 ? "." : "") }' \
  <<<"$(setting KELTO_FAMILY_DOMAIN)").desktop.signin
store_record() {
  printf '{"v":1,"user_id":"bench-user","refresh_token":"refresh-bench-0123456789abcdef","updated_at":%s}' \
    "$(date +%s%3N)" |
    secret-tool store --label="shared.$vault_service" service "$vault_service" username shared ||
    die "cannot store the sign-in record"
}
clear_record() {
  secret-tool clear service "$vault_service" username shared 2>/dev/null || true
}

# The processes of a round's program: the tree under its first process, its process group, and
# every process that carries the round's mark in its environment (a helper that left both, such
# as chromium's crash handler, which daemonises). The probe carries the mark too but is not one
# of them.
#   program_pids PID MARK PROBE_PID     one pid a line
program_pids() {
  local pid=$1 mark=$2 probe=$3
  {
    grep -l -s -z -x -F "$mark" /proc/[0-9]*/environ | cut -d / -f 3 | sed 's/^/marked /'
    cat /proc/[0-9]*/stat 2>/dev/null
  } | awk -v root="$pid" -v probe="$probe" '
    $1 == "marked" { marked[$2] = 1; next }
    {
      # pid (comm) state ppid pgrp ...: the command name may hold spaces, so count from the
      # last ")".
      rest = substr($0, match($0, /\) [^)]*$/) + 2)
      split(rest, f, " ")
      parent[$1] = f[2]
      group[$1] = f[3]
      pids[++n] = $1
    }
    END {
      mine[root] = 1
      for (p in marked) if (p != probe) mine[p] = 1
      do {
        grew = 0
        for (i = 1; i <= n; i++) {
          p = pids[i]
          if (!(p in mine) && ((parent[p] in mine) || group[p] == root)) { mine[p] = 1; grew = 1 }
        }
      } while (grew)
      for (p in mine) if (p in parent) print p
    }'
}

# "<VmRSS KiB> <Pss KiB> <Private_Dirty KiB> <processes>" summed over the pids on standard
# input; the figures of each process go to FILE, one line "pid VmRSS Pss Private_Dirty name".
memory_of() {
  local file=$1 rss=0 pss=0 dirty=0 count=0 pid key value _ status rollup name
  local one_rss one_pss one_dirty
  : >"$file"
  while read -r pid; do
    # A process that ended meanwhile counts for nothing.
    { exec {status}<"/proc/$pid/status"; } 2>/dev/null || continue
    one_rss=0 one_pss=0 one_dirty=0 name=?
    while read -r key value _ <&"$status"; do
      case "$key" in
        Name:) name=$value ;;
        VmRSS:) one_rss=$value ;;
      esac
    done
    exec {status}<&-
    if { exec {rollup}<"/proc/$pid/smaps_rollup"; } 2>/dev/null; then
      while read -r key value _ <&"$rollup"; do
        case "$key" in
          Pss:) one_pss=$value ;;
          Private_Dirty:) one_dirty=$value ;;
        esac
      done
      exec {rollup}<&-
    fi
    echo "$pid $one_rss $one_pss $one_dirty $name" >>"$file"
    rss=$((rss + one_rss)) pss=$((pss + one_pss)) dirty=$((dirty + one_dirty))
    count=$((count + 1))
  done
  echo "$rss $pss $dirty $count"
}

# A member of the page's JSON report: a number, or "null".
json_number() {
  local match
  match=$(grep -o "\"$1\":[^,}]*" <<<"$2" | head -n 1) || true
  echo "${match#*:}"
}

# FROM + OFFSET - START, in milliseconds with one decimal: wall-clock times in milliseconds
# since the epoch are beyond bash's arithmetic once fractions count.
#   elapsed START FROM [OFFSET]
elapsed() {
  awk -v s="$1" -v t="$2" -v o="${3:-0}" 'BEGIN { printf "%.1f", t + o - s }'
}

alive() {
  local state
  state=$(awk '{ print substr($0, match($0, /\) [^)]*$/) + 2, 1) }' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# Ends the round's program: TERM to its group through the probe, KILL to whatever is left of
# it after 10 s, and waits until every one of its processes is gone.
#   stop_program PROBE_PID PID MARK [PID...]    the pids: the program's, as last seen
stop_program() {
  local probe=$1 pid=$2 mark=$3
  shift 3
  local i left
  kill -TERM "$probe" 2>/dev/null || true
  for ((i = 0; i < 100; i++)); do
    kill -0 "$probe" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "-$pid" 2>/dev/null || true
  kill -KILL "$probe" 2>/dev/null || true
  wait "$probe" 2>/dev/null || true
  for ((i = 0; i < 100; i++)); do
    left=()
    for p in "$@" $(program_pids "$pid" "$mark" "$probe"); do alive "$p" && left+=("$p"); done
    [ ${#left[@]} -eq 0 ] && return 0
    kill -KILL "${left[@]}" 2>/dev/null || true
    sleep 0.1
  done
  echo "startup bench: processes ${left[*]} did not end" >&2
}

# One round: NAME ROUND [VAR=VALUE...] PROGRAM [ARG...], where an argument "{url}" becomes the
# page's address and "{profile}" the round's fresh profile folder; the variables are set for the
# program alone. Appends one line to $results:
#   name round mapped_ms paint_ms frame_ms rss_kib pss_kib private_dirty_kib processes
results=$out/rounds.tsv
: >"$results"
measure_round() {
  local name=$1 round=$2
  shift 2
  local tag=$name-$round
  [ "$round" -le 0 ] && tag=$name-warmup-$((1 - round))
  local dir=$out/rounds/$tag
  local run="$tag-$RANDOM$RANDOM"
  local mark="KELTO_BENCH_ROUND=$run"
  local url="https://$web_host/pages/startup.html?run=$run"
  mkdir -p "$dir"/profile/{cache,config,data}
  local vars=("$mark") argv=() a
  while [[ ${1:-} == [A-Z]*=* ]]; do
    vars+=("$1")
    shift
  done
  for a in "$@"; do
    a=${a//\{url\}/$url}
    argv+=("${a//\{profile\}/$dir/profile}")
  done
  printf '%q ' "${argv[@]}" >"$dir/command"
  echo >>"$dir/command"

  (
    export XDG_CACHE_HOME=$dir/profile/cache XDG_CONFIG_HOME=$dir/profile/config
    export XDG_DATA_HOME=$dir/profile/data "${vars[@]}"
    exec "$probe_bin" --events "$dir/events" --timeout "$bound" -- "${argv[@]}"
  ) >"$dir/stdout" 2>"$dir/stderr" &
  local probe=$!

  local exec_line mapped_line report pid exec_ms
  exec_line=$(await_line 10 '^exec ' "$dir/events") || {
    cat "$dir/stderr" >&2
    die "the probe did not start $name"
  }
  read -r _ exec_ms pid <<<"$exec_line"
  mapped_line=$(await_line "$bound" '^\(mapped\|map-timeout\|exit\) ' "$dir/events") || true
  report=$(await_line "$bound" "\"run\":\"$run\"\\|^exit " "$host_log" "$dir/events") || true

  local mapped=- paint=- frame=- memory="- - - -"
  local _ at
  if [[ $mapped_line == mapped* ]]; then
    read -r _ at _ <<<"$mapped_line"
    mapped=$(elapsed "$exec_ms" "$at")
  fi
  if [[ $report == *"\"run\":\"$run\""* ]]; then
    local origin fcp second
    origin=$(json_number time_origin "$report")
    fcp=$(json_number first_contentful_paint "$report")
    second=$(json_number second_frame "$report")
    [ "$fcp" != null ] && [ -n "$fcp" ] && paint=$(elapsed "$exec_ms" "$origin" "$fcp")
    [ "$second" != null ] && [ -n "$second" ] && frame=$(elapsed "$exec_ms" "$origin" "$second")
    sleep "$settle"
    memory=$(program_pids "$pid" "$mark" "$probe" | memory_of "$dir/memory")
    # Every process of the sandbox at that moment, to see what was counted and what was not.
    ps -e -o pid,ppid,pgid,rss,args >"$dir/processes" 2>/dev/null || true
  else
    echo "startup bench: $tag: no paint report (see $dir)" >&2
  fi
  local pids
  mapfile -t pids < <(program_pids "$pid" "$mark" "$probe")
  stop_program "$probe" "$pid" "$mark" "${pids[@]}"
  [ "$mapped" = - ] && echo "startup bench: $tag: ${mapped_line:-no map event}" >&2
  echo "$name $round $mapped $paint $frame $memory" >>"$results"
  echo "startup bench: $tag: mapped $mapped ms, first contentful paint $paint ms, second frame $frame ms, memory (KiB VmRSS, Pss, Private_Dirty; processes) $memory" >&2
}

# The programs. Each is started as a user would start it, maximised like the shell's window.
shell_cmd=("$shell_bin" "{url}")
baseline_cmd=("$baseline_bin" "{url}")
bare_cmd=("$bare_bin" --maximize "{url}")
# A fresh profile and none of the background work (sync, updates, first-run dialogs) that would
# measure more than the start-up. The test CA is not in chromium's own trust store (NSS), so
# chromium accepts the host's one server key by its hash instead of a CA: every other
# certificate is checked as usual.
spki=$(openssl x509 -in "$KELTO_E2E_CERT" -pubkey -noout | openssl pkey -pubin -outform der |
  openssl dgst -sha256 -binary | base64)
chromium_cmd=("$chromium" "--app={url}" --user-data-dir="{profile}/chromium" --disable-gpu
  --no-first-run --disable-background-networking --disable-component-update --disable-sync
  --no-default-browser-check --start-maximized "--ignore-certificate-errors-spki-list=$spki")
# Chromium's sandbox refuses to run as root; only then is it switched off.
[ "$(id -u)" -eq 0 ] && chromium_cmd+=(--no-sandbox)

declare -A label=(
  [shell]="kelto shell"
  [shell-record]="kelto shell, stored sign-in record"
  [shell-signin-off]="kelto shell, KELTO_SHARED_SIGNIN=0"
  [baseline-shell]="baseline shell"
  [baseline-shell-record]="baseline shell, stored sign-in record"
  [baseline-shell-signin-off]="baseline shell, KELTO_SHARED_SIGNIN=0"
  [bare]="bare WebKitGTK window"
  [chromium]="chromium --app="
)
order=()
IFS=, read -r -a wanted <<<"$programs"
for name in "${wanted[@]}"; do
  [ -n "${label[$name]:-}" ] && [[ $name != baseline-* ]] ||
    die "unknown program $name (shell, shell-record, shell-signin-off, bare, chromium)"
  if [ "$name" = chromium ] && ! command -v "$chromium" >/dev/null; then
    echo "startup bench: $chromium is not installed (apt-get install chromium); its row is skipped" >&2
    continue
  fi
  order+=("$name")
  [ -n "$baseline" ] && [[ $name == shell* ]] && order+=("baseline-$name")
done

for ((round = 1 - warmup; round <= rounds; round++)); do
  # Rounds of the programs take turns, so that a slow spell of the machine does not fall on one
  # program alone.
  for name in "${order[@]}"; do
    # Every round of a shell starts with the record its row names, whatever the last one left.
    case "$name" in
      *shell-record) store_record ;;
      *shell) clear_record ;;
    esac
    case "$name" in
      shell | shell-record) measure_round "$name" "$round" "${shell_cmd[@]}" ;;
      baseline-shell | baseline-shell-record) measure_round "$name" "$round" "${baseline_cmd[@]}" ;;
      shell-signin-off) measure_round "$name" "$round" KELTO_SHARED_SIGNIN=0 "${shell_cmd[@]}" ;;
      baseline-shell-signin-off)
        measure_round "$name" "$round" KELTO_SHARED_SIGNIN=0 "${baseline_cmd[@]}" ;;
      bare) measure_round "$name" "$round" "${bare_cmd[@]}" ;;
      chromium) measure_round "$name" "$round" "${chromium_cmd[@]}" ;;
    esac
  done
done

stop_test_host

# The table: median [min, max] of each measure, over the rounds that produced it.
summary() {
  local name=$1 column=$2 scale=$3
  awk -v n="$name" -v c="$column" -v k="$scale" "$AWK_MEDIAN"'
    $1 == n && $2 > 0 && $c != "-" { v[++m] = $c / k }
    END {
      if (m == 0) { printf "n/a"; exit }
      sort_values(v, m)
      med = median_of(v, m)
      fmt = (k == 1) ? "%.0f" : "%.1f"
      printf fmt " [" fmt ", " fmt "]", med, v[1], v[m]
      if (m < rounds) printf " (%d of %d rounds)", m, rounds
    }' rounds="$rounds" "$results"
}
# The median [min, max] over the rounds of a program's figure divided by the bare window's in the
# same round.
ratio() {
  local name=$1 column=$2
  awk -v n="$name" -v c="$column" "$AWK_MEDIAN"'
    $2 > 0 && $c != "-" && $1 == "bare" { bare[$2] = $c }
    $2 > 0 && $c != "-" && $1 == n { mine[$2] = $c }
    END {
      for (r in mine) if ((r in bare) && bare[r] > 0) v[++m] = mine[r] / bare[r]
      if (m == 0) { printf "n/a"; exit }
      sort_values(v, m)
      med = median_of(v, m)
      printf "%.3f [%.3f, %.3f]", med, v[1], v[m]
    }' "$results"
}
{
  echo "| program | window mapped (ms) | first contentful paint (ms) | second frame (ms) | VmRSS sum (MiB) | Pss sum (MiB) | Private_Dirty sum (MiB) | processes |"
  echo "|---|---|---|---|---|---|---|---|"
  for name in "${order[@]}"; do
    printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "${label[$name]}" \
      "$(summary "$name" 3 1)" "$(summary "$name" 4 1)" "$(summary "$name" 5 1)" \
      "$(summary "$name" 6 1024)" "$(summary "$name" 7 1024)" "$(summary "$name" 8 1024)" \
      "$(summary "$name" 9 1)"
  done
  if [[ " ${order[*]} " == *" bare "* ]]; then
    echo
    echo "| program / bare window, same round | window mapped | first contentful paint | second frame | VmRSS | Pss | Private_Dirty |"
    echo "|---|---|---|---|---|---|---|"
    for name in "${order[@]}"; do
      [ "$name" = bare ] && continue
      printf '| %s | %s | %s | %s | %s | %s | %s |\n' "${label[$name]}" \
        "$(ratio "$name" 3)" "$(ratio "$name" 4)" "$(ratio "$name" 5)" \
        "$(ratio "$name" 6)" "$(ratio "$name" 7)" "$(ratio "$name" 8)"
    done
  fi
  echo
  echo "median [min, max] of $rounds rounds after $warmup warm-up round(s) each; times from exec; memory ${settle} s after the page's paint report;"
  echo "Xvfb 1600x1000 with openbox; $(nproc) CPUs, load average at the end $(cut -d ' ' -f 1-3 /proc/loadavg); $(uname -r);"
  echo "WebKitGTK $(pkg-config --modversion webkit2gtk-4.1 2>/dev/null || echo '?');" \
    "$( (command -v "$chromium" >/dev/null && "$chromium" --version 2>/dev/null) | head -n 1)"
} | tee "$out/startup.md"

# A round that gave no figure fails the run, after the table.
failed=$(awk '$2 > 0 && ($3 == "-" || $4 == "-" || $6 == "-")' "$results" | wc -l)
if [ "$failed" -gt 0 ]; then
  echo "startup bench: $failed round(s) gave no figure; see $out/rounds" >&2
  exit 1
fi

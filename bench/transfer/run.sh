#!/usr/bin/env bash
# Self-update throughput from a real page: the shell, started in the end-to-end sandbox
# (tests/e2e/sandbox.sh) on pages/transfer.html from the test host, hands an installer to
# kelto_update_chunk in chunks of each size, one call after another (seq), with two calls in
# flight (pair), and encoding each chunk just before its call as the panel does (panel), while
# the page listens to the progress event. The page times each transfer with performance.now()
# from the first call to the last answer and reports MiB/s of installer.
#
# Several builds can be measured in one run (before and after a change): their rounds take
# turns, so that a slow spell of the machine does not fall on one build alone. The table (the
# median of the rounds, and each build's ratio to the first) goes to standard output and to
# OUT/transfer.md; each round's reports and the shell's output stay in OUT/rounds/.
#
#   bench/transfer/run.sh [--build [NAME=]DIR]... [--rounds N] [--total MIB] [--sizes LIST]
#                         [--modes LIST] [--out DIR]
#
# --build DIR   a build folder with kelto-insurance-risk and kelto-e2e-host (default
#               $KELTO_BUILD_DIR, else build/); NAME labels its column (default: the folder's
#               name). Every build must have the same host settings.
# --rounds N    rounds per build (default 3)
# --total MIB   MiB of installer per transfer (default 32)
# --sizes LIST  chunk sizes in KiB, comma-separated (default 64,256,1024,2048,4096,8192)
# --modes LIST  from seq, pair, panel (default all three)
# --out DIR     where the table and the rounds go (default FIRST_BUILD/bench-out/transfer)
#
# Not a ctest case (ctest runs it once, small, as a smoke test): its figures depend on the
# machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

die() {
  echo "transfer bench: $*" >&2
  exit 1
}
# shellcheck source=../lib.sh
source "$here/../lib.sh"

builds=()
rounds=3
total=32
sizes=64,256,1024,2048,4096,8192
modes=seq,pair,panel
out=""
inside=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build | --rounds | --total | --sizes | --modes | --out)
      [ $# -ge 2 ] || die "$1 needs a value" ;;&
    --build) builds+=("$2"); shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --total) total=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --modes) modes=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --inside-sandbox) inside=1; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d;s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option $1 (see --help)" ;;
  esac
done
[[ $rounds =~ ^[1-9][0-9]*$ ]] || die "--rounds must be a positive whole number"
[[ $total =~ ^[1-9][0-9]*$ ]] || die "--total must be a positive whole number of MiB"
[[ $sizes =~ ^[1-9][0-9]*(,[1-9][0-9]*)*$ ]] || die "--sizes must be KiB numbers separated by commas"
[[ $modes =~ ^(seq|pair|panel)(,(seq|pair|panel))*$ ]] || die "--modes must name seq, pair or panel"
[ ${#builds[@]} -gt 0 ] || builds=("${KELTO_BUILD_DIR:-$root/build}")

# NAME=DIR pairs, the folders made absolute.
names=()
dirs=()
for spec in "${builds[@]}"; do
  name=${spec%%=*}
  dir=${spec#*=}
  [ "$name" != "$spec" ] || name=$(basename "$(cd "$dir" 2>/dev/null && pwd || echo "$dir")")
  dir=$(cd "$dir" 2>/dev/null && pwd) || die "no build folder ${spec#*=}"
  names+=("$name")
  dirs+=("$dir")
done
out=${out:-${dirs[0]}/bench-out/transfer}

setting() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# ---------------------------------------------------------------------------------------------
# Outside: check what is needed, then run this script again inside the sandbox.
# ---------------------------------------------------------------------------------------------
if [ -z "$inside" ]; then
  for dir in "${dirs[@]}"; do
    for bin in src/main/kelto-insurance-risk tests/e2e/kelto-e2e-host; do
      [ -x "$dir/$bin" ] || die "$dir/$bin is missing: build the targets kelto-insurance-risk kelto-e2e-host there"
    done
    for key in KELTO_WEB_HOST KELTO_FAMILY_DOMAIN KELTO_SIBLING_PRODUCT_HOST; do
      [ "$(setting "$dir" $key)" = "$(setting "${dirs[0]}" $key)" ] ||
        die "$dir was configured with another $key than ${dirs[0]}"
    done
  done
  family=$(setting "${dirs[0]}" KELTO_FAMILY_DOMAIN)
  out=$(mkdir -p "$out" && cd "$out" && pwd) || die "cannot make the folder $out"
  # Only what an earlier run of this script left there: OUT may be any folder.
  rm -rf "$out/rounds" "$out/rows.tsv" "$out/transfer.md" "$out/host.log" "$out/sandbox"
  again=()
  for i in "${!dirs[@]}"; do again+=(--build "${names[$i]}=${dirs[$i]}"); done
  "$root/tests/e2e/sandbox.sh" --out "$out" --display xvfb \
    --host "$(setting "${dirs[0]}" KELTO_WEB_HOST)" \
    --host "$(setting "${dirs[0]}" KELTO_SIBLING_PRODUCT_HOST)" \
    --host "sub.$family" --host "$family" -- \
    "$here/run.sh" --inside-sandbox "${again[@]}" --rounds "$rounds" --total "$total" \
    --sizes "$sizes" --modes "$modes" --out "$out"
  exit
fi

# ---------------------------------------------------------------------------------------------
# Inside the sandbox from here on.
# ---------------------------------------------------------------------------------------------
web_host=${KELTO_E2E_HOSTS%% *}
host_log=$out/host.log
rows=$out/rows.tsv
mkdir -p "$out/rounds"
: >"$rows"

start_test_host "${dirs[0]}/tests/e2e/kelto-e2e-host" "$here/pages" "$host_log"

# A member of one report line: a number, a string's text, or "null".
member() {
  local match
  match=$(grep -o "\"$1\":\\(\"[^\"]*\"\\|[^,}]*\\)" <<<"$2" | head -n 1) || true
  match=${match#*:}
  match=${match#\"}
  echo "${match%\"}"
}

bytes=$((total << 20))
chunks=""
IFS=, read -r -a kib <<<"$sizes"
for k in "${kib[@]}"; do chunks+=${chunks:+,}$((k << 10)); done
# A round's bound: the slowest build seen here moved 20 MiB/s; ten times that time is plenty.
IFS=, read -r -a mode_list <<<"$modes"
bound=$((60 + total * ${#kib[@]} * ${#mode_list[@]} / 2))

# One round of one build: NAME DIR ROUND. Appends "name round mode chunk mib_s error" lines.
measure_round() {
  local name=$1 dir=$2 round=$3
  local tag=$name-$round run="$name-$round-$RANDOM$RANDOM"
  local log=$out/rounds/$tag
  mkdir -p "$log"
  local url="https://$web_host/pages/transfer.html?run=$run&total=$bytes&sizes=$chunks&modes=$modes"
  KELTO_SHARED_SIGNIN=0 setsid "$dir/src/main/kelto-insurance-risk" "$url" \
    >"$log/shell.stdout" 2>"$log/shell.stderr" &
  local shell=$!
  if ! await_line "$bound" "\"done\":true,\"run\":\"$run\"" "$host_log" >/dev/null; then
    echo "transfer bench: $tag: no end report (see $log)" >&2
  fi
  kill -TERM -- "-$shell" 2>/dev/null || true
  local i
  for ((i = 0; i < 100; i++)); do
    kill -0 "$shell" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "-$shell" 2>/dev/null || true
  wait "$shell" 2>/dev/null || true
  grep -F "\"run\":\"$run\"" "$host_log" >"$log/reports" || true
  local line
  while read -r line; do
    [ -n "$(member mode "$line")" ] || continue
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$round" "$(member mode "$line")" \
      "$(member chunk "$line")" "$(member mib_s "$line")" "$(member error "$line")" >>"$rows"
  done <"$log/reports"
  echo "transfer bench: $tag done" >&2
}

for ((round = 1; round <= rounds; round++)); do
  for i in "${!dirs[@]}"; do measure_round "${names[$i]}" "${dirs[$i]}" "$round"; done
done
stop_test_host

# The median MiB/s of NAME's rounds for MODE and CHUNK, or the first error, or "n/a".
median() {
  awk -F '\t' -v n="$1" -v m="$2" -v c="$3" "$AWK_MEDIAN"'
    $1 == n && $3 == m && $4 == c {
      if ($5 != "null" && $5 != "") v[++k] = $5; else if (e == "") e = $6
    }
    END {
      if (k == 0) { print (e == "" ? "n/a" : "refused: " e); exit }
      sort_values(v, k)
      printf "%.1f\n", median_of(v, k)
    }' "$rows"
}

{
  header="| chunk | mode |"
  rule="|---|---|"
  for i in "${!names[@]}"; do
    header+=" ${names[$i]} (MiB/s) |"
    rule+="---|"
    [ "$i" -gt 0 ] && header+=" ${names[$i]} / ${names[0]} |" && rule+="---|"
  done
  echo "$header"
  echo "$rule"
  for k in "${kib[@]}"; do
    chunk=$((k << 10))
    label=$([ $((k % 1024)) -eq 0 ] && echo "$((k / 1024)) MiB" || echo "$k KiB")
    for mode in "${mode_list[@]}"; do
      line="| $label | $mode |"
      first=$(median "${names[0]}" "$mode" "$chunk")
      for i in "${!names[@]}"; do
        value=$(median "${names[$i]}" "$mode" "$chunk")
        line+=" $value |"
        if [ "$i" -gt 0 ]; then
          if [[ $first =~ ^[0-9.]+$ && $value =~ ^[0-9.]+$ ]]; then
            line+=" $(awk -v a="$first" -v b="$value" 'BEGIN { printf "%.2f", b / a }') |"
          else
            line+=" - |"
          fi
        fi
      done
      echo "$line"
    done
  done
  echo
  echo "MiB/s of installer, median of $rounds round(s), $total MiB per transfer, from the first chunk call to the last answer;"
  echo "Xvfb with openbox; $(nproc) CPUs, load average at the end $(cut -d ' ' -f 1-3 /proc/loadavg); $(uname -r);"
  echo "WebKitGTK $(pkg-config --modversion webkit2gtk-4.1 2>/dev/null || echo '?')."
} | tee "$out/transfer.md"

# A measurement that gave neither a figure nor a refusal fails the run, after the table.
missing=$(awk -F '\t' '($5 == "null" || $5 == "") && $6 == ""' "$rows" | wc -l)
expected=$((rounds * ${#dirs[@]} * ${#kib[@]} * ${#mode_list[@]}))
got=$(wc -l <"$rows")
if [ "$missing" -gt 0 ] || [ "$got" -ne "$expected" ]; then
  echo "transfer bench: $got of $expected measurements reported, $missing without a figure; see $out/rounds" >&2
  exit 1
fi

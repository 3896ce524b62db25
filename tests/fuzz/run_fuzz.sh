#!/usr/bin/env bash
# Builds the URL fuzzer with clang (libFuzzer with address and undefined-behaviour sanitizers)
# from the url and text sources, then runs it for a bounded time. Exits 77 (skip) without clang.
# Usage: run_fuzz.sh <clang++> <source dir> <work dir> <seconds>
set -euo pipefail
clang=$1 src=$2 work=$3 seconds=$4

if ! command -v "$clang" >/dev/null 2>&1; then
  echo "url fuzz: $clang not found, skipping"
  exit 77
fi

mkdir -p "$work/corpus"
binary="$work/url_fuzz"
sources=("$src/tests/fuzz/url_fuzz.cpp" "$src"/src/url/*.cpp "$src"/src/text/*.cpp)
newest=$(ls -t "${sources[@]}" "$src"/src/url/*.hpp "$src"/src/text/*.hpp "$0" | head -1)
if [ ! -x "$binary" ] || [ "$newest" -nt "$binary" ]; then
  # shellcheck disable=SC2046
  "$clang" -std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -I"$src/src" "${sources[@]}" \
    $(pkg-config --cflags --libs icu-uc) -o "$binary.tmp"
  mv "$binary.tmp" "$binary"
fi

# A few seeds so that the run starts from real addresses rather than from nothing.
seed=0
for text in \
  "https://app.kelto.example/app/insurance-risk?standalone=1&sv=1.0.0.13" \
  "HTTPS://B\xC3\xBCcher.example:8443/a/../b?c#d" \
  "http://[::ffff:192.0.2.1]/" "http://0x7f.1/" "file:///C|/x/../y" \
  "non-special://user:pass@host:1/p?q" "data:text/html, x ?q#f" \
  "//x\\y/./z" "https://%e2%98%83/" "https://xn--zca.\xC3\x9F/"; do
  seed=$((seed + 1))
  printf '\x01%b' "$text" >"$work/corpus/seed-$seed"
done

# libFuzzer's own failure code is 77, which ctest would read as a skip.
exec "$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=4096 \
  -error_exitcode=1 -timeout_exitcode=1 -artifact_prefix="$work/" -print_final_stats=1 \
  -dict="$src/tests/fuzz/url.dict" \
  "$work/corpus"

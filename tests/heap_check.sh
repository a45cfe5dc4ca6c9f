#!/usr/bin/env bash
# Runs test programs whole under Wine's heap checking, which their Sorvi.exe
# children inherit, and fails on any heap report or failed program. Each
# program runs in SHARDS parts side by side (GoogleTest's own sharding), so
# that the longest does not hold the check up on a machine with cores to
# spare. Each part runs once: a program that ends with another code after
# its last test passed (static destructors, a DLL's detach, a thread racing
# the exit) is what a heap check is for. Usage:
#   heap_check.sh PREFIX LOGDIR SHARDS PROGRAM...
set -u
# shellcheck source=cmake/wine.sh
source "$(dirname "$0")/../cmake/wine.sh"
wine_fixed_layout bash "$0" "$@"
export WINEPREFIX=$1
logs=$2 shards=$3
shift 3
mkdir -p "$logs"

# start PROGRAM SHARD LOG: one part in the background, its pid in `pid`.
start() {
  WINEDEBUG=warn+heap GTEST_TOTAL_SHARDS="$shards" GTEST_SHARD_INDEX="$2" \
    wine_run_marked "$3.out" "$3.err" "$1" &
  pid=$!
}

# judge RUN LOG CODE: fails (1) on a heap report or another code than 0.
judge() {
  local run=$1 log=$2 code=$3 verdict=0 reports
  reports=$(grep -c ':heap:' "$log.err")
  echo "$run: $reports heap reports"
  if [ "$reports" -ne 0 ]; then grep -m 5 ':heap:' "$log.err"; verdict=1; fi
  grep '^\[retry\]' "$log.err"
  if [ "$code" -ne 0 ]; then
    # The log stays in the build tree; CI keeps only what is printed. The
    # shell sees the low byte of a Windows code: 5 for 0xC0000005.
    echo "$run: ended with exit code $code (its low byte), see $log.out"
    grep -E -A4 ': Failure' "$log.out" | grep -v '^\[' | head -n 30
    grep -E '^\[  FAILED  \]' "$log.out" | sort -u
    if grep -q '^\[  PASSED  \]' "$log.out" && ! grep -q '^\[  FAILED  \]' "$log.out"; then
      echo "$run: every test passed, then the program ended so; its last lines:"
      tail -n 5 "$log.out"
    fi
    verdict=1
  fi
  return "$verdict"
}

programs=() parts=() pids=()
for program in "$@"; do
  for ((shard = 0; shard < shards; shard++)); do
    start "$program" "$shard" "$logs/$(basename "$program" .exe).$shard"
    programs+=("$program") parts+=("$shard") pids+=("$pid")
  done
done
status=0
for i in "${!pids[@]}"; do
  run=$(basename "${programs[$i]}" .exe).${parts[$i]}
  wait "${pids[$i]}"
  judge "$run" "$logs/$run" "$?" || status=1
done
exit $status

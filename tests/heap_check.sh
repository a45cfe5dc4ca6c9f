#!/usr/bin/env bash
# Runs test programs whole under Wine's heap checking, which their Sorvi.exe
# children inherit, and fails on any heap report or failed program. Each
# program runs in SHARDS parts side by side (GoogleTest's own sharding), so
# that the longest does not hold the check up on a machine with cores to
# spare. Usage: heap_check.sh LOADER PREFIX LOGDIR SHARDS PROGRAM...
set -u
loader=$1 prefix=$2 logs=$3 shards=$4
shift 4
mkdir -p "$logs"
runs=() pids=()
for program in "$@"; do
  name=$(basename "$program" .exe)
  for ((shard = 0; shard < shards; shard++)); do
    run=$name.$shard
    env WINEPREFIX="$prefix" WINEDEBUG=warn+heap "WINEDLLOVERRIDES=mscoree,mshtml=" \
      GTEST_TOTAL_SHARDS="$shards" GTEST_SHARD_INDEX="$shard" \
      "$loader" "$program" >"$logs/$run.out" 2>"$logs/$run.err" &
    runs+=("$run") pids+=("$!")
  done
done
status=0
for i in "${!runs[@]}"; do
  run=${runs[$i]}
  wait "${pids[$i]}"
  code=$?
  if [ "$code" -ne 0 ]; then
    # The log stays in the build tree; CI keeps only what is printed.
    echo "$run: failed with exit code $code, see $logs/$run.out"
    grep -E -A4 ': Failure' "$logs/$run.out" | head -n 30
    grep -E '^\[  FAILED  \]' "$logs/$run.out" | sort -u
    status=1
  fi
  reports=$(grep -c ':heap:' "$logs/$run.err")
  echo "$run: $reports heap reports"
  if [ "$reports" -ne 0 ]; then grep -m 5 ':heap:' "$logs/$run.err"; status=1; fi
done
exit $status

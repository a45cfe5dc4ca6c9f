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

# start PROGRAM SHARD LOG: one part in the background, its pid in `pid`.
start() {
  env WINEPREFIX="$prefix" WINEDEBUG=warn+heap "WINEDLLOVERRIDES=mscoree,mshtml=" \
    GTEST_TOTAL_SHARDS="$shards" GTEST_SHARD_INDEX="$2" \
    "$loader" "$1" >"$3.out" 2>"$3.err" &
  pid=$!
}

# judge RUN LOG CODE: 0 when the part passed, 1 when it failed, 2 when every
# test passed and the program alone ended with another code. Under a loaded
# Wine a test program now and then ends so after its last test; its tests'
# own runs already watch every Sorvi.exe they start, so such a part is run
# once more rather than failed.
judge() {
  local run=$1 log=$2 code=$3 verdict=0 reports
  reports=$(grep -c ':heap:' "$log.err")
  echo "$run: $reports heap reports"
  if [ "$reports" -ne 0 ]; then grep -m 5 ':heap:' "$log.err"; verdict=1; fi
  if [ "$code" -ne 0 ]; then
    # The log stays in the build tree; CI keeps only what is printed.
    echo "$run: ended with exit code $code, see $log.out"
    grep -E -A4 ': Failure' "$log.out" | grep -v '^\[' | head -n 30
    grep -E '^\[  FAILED  \]' "$log.out" | sort -u
    if [ "$verdict" -eq 0 ] && grep -q '^\[  PASSED  \]' "$log.out" \
      && ! grep -q '^\[  FAILED  \]' "$log.out"; then
      verdict=2
    else
      verdict=1
    fi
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
status=0 again=()
for i in "${!pids[@]}"; do
  run=$(basename "${programs[$i]}" .exe).${parts[$i]}
  wait "${pids[$i]}"
  judge "$run" "$logs/$run" "$?"
  case $? in
    1) status=1 ;;
    2) again+=("$i") ;;
  esac
done
for i in "${again[@]}"; do
  run=$(basename "${programs[$i]}" .exe).${parts[$i]}
  echo "$run: every test passed; run once more"
  start "${programs[$i]}" "${parts[$i]}" "$logs/$run.again"
  wait "$pid"
  judge "$run (again)" "$logs/$run.again" "$?" || status=1
done
exit $status

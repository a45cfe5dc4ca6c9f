#!/usr/bin/env bash
# Runs test programs whole under Wine's heap checking, which their Sorvi.exe
# children inherit, and fails on any heap report or failed program.
# Usage: heap_check.sh LOADER PREFIX LOGDIR PROGRAM...
set -u
loader=$1 prefix=$2 logs=$3; shift 3
mkdir -p "$logs"
pids=()
for program in "$@"; do
  name=$(basename "$program" .exe)
  env WINEPREFIX="$prefix" WINEDEBUG=warn+heap "WINEDLLOVERRIDES=mscoree,mshtml=" \
    "$loader" "$program" >"$logs/$name.out" 2>"$logs/$name.err" &
  pids+=("$!")
done
status=0 i=0
for program in "$@"; do
  name=$(basename "$program" .exe)
  wait "${pids[$i]}" || { echo "$name: failed, see $logs/$name.out"; status=1; }
  reports=$(grep -c ':heap:' "$logs/$name.err")
  echo "$name: $reports heap reports"
  if [ "$reports" -ne 0 ]; then grep -m 5 ':heap:' "$logs/$name.err"; status=1; fi
  i=$((i + 1))
done
exit $status

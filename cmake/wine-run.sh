#!/usr/bin/env bash
# Runs one test program under Wine: wine-run.sh LOADER PROGRAM [ARGS...].
# Now and then, with many processes starting at once, Wine's loader gives up
# before the program's first line: no output at all and a failing code. Every
# test program prints before it tests anything, so such a run is started
# again; anything that printed keeps its own result. So is a run whose
# loader itself died of SIGSEGV (status 139), seen once in a while at a
# busy process's exit, after its tests had passed: a Windows fault never
# ends the loader that way (it ends with the fault's code), and a test that
# really brings it down does so on every try.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 139 ]; then
    echo "[wine-run] Wine's loader for $2 died of SIGSEGV (try $attempt)" >&2
  elif [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then
    break
  else
    echo "[wine-run] $2 ended with code $status before printing anything (try $attempt)" >&2
  fi
  sleep 1
done
cat "$out"
cat "$err" >&2
exit "$status"

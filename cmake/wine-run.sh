#!/usr/bin/env bash
# Runs one test program under Wine: wine-run.sh LOADER PROGRAM [ARGS...].
# Now and then, with many processes starting at once, Wine's loader gives up
# before the program's first line: no output at all and a failing code. Every
# test program prints before it tests anything, so such a run is started
# again; anything that printed keeps its own result.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then break; fi
  echo "[wine-run] $2 ended with code $status before printing anything (try $attempt)" >&2
  sleep 1
done
cat "$out"
cat "$err" >&2
exit "$status"

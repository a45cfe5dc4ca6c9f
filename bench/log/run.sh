#!/usr/bin/env bash
# The diagnostic log's cost: DebugTrace in one process with the log on and
# off, then whole Sorvi runs with and without test.ini, side by side.
# Usage: bench/log/run.sh BUILD   (bench/run.sh calls it last)
set -euo pipefail
build=$1
bin=$build/x64/bin
runs=${SORVI_BENCH_RUNS:-30}
# shellcheck source=cmake/wine.sh
source "$(dirname "$0")/../../cmake/wine.sh"
export WINEPREFIX=${WINEPREFIX:-$build/x64/wine}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two copies, so the marker beside one switches the log on for it alone.
for mode in on off; do
  mkdir -p "$work/$mode"
  cp "$bin/Sorvi.exe" "$bin/log_bench.exe" "$work/$mode/"
done
: >"$work/on/test.ini"

echo "== DebugTrace in one process (x64; the log's own lines go to /dev/null) =="
(cd "$work/off" && wine ./log_bench.exe 2>&1 >/dev/null)
(cd "$work/on" && wine ./log_bench.exe 2>&1 >/dev/null | sed 2d)

echo
echo "== whole run with and without test.ini (x64, Sorvi alternated run by run) =="
"$(wine_loader x64)" "$bin/sorvi-bench.exe" --log "$(winepath -w "$work")" "$runs"
files=$(find "$work/log" -name '*.log' 2>/dev/null | wc -l)
echo "log files written by the 'log on' runs: $files"

#!/usr/bin/env bash
# The diagnostic log's cost: DebugTrace in one process with the log on and
# off, then whole Sorvi runs with and without test.ini, side by side.
# Usage: bench/log/run.sh BUILD   (bench/run.sh calls it last)
set -euo pipefail
build=$1
bin=$build/x64/bin
runs=${SORVI_BENCH_RUNS:-20}
target=1.25
export WINEPREFIX=${WINEPREFIX:-$build/wine} WINEDEBUG=${WINEDEBUG:--all}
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
echo "== whole run with and without test.ini (median of $runs runs, check through sorvi-call) =="
# The 64-bit loader directly: Debian's `wine` script adds its own start-up.
wine64=$(command -v /usr/lib/wine/wine64 || command -v wine)
call="$wine64 $bin/sorvi-call.exe"
exe() { printf "%s" "--exe '$(winepath -w "$work/$1/Sorvi.exe")'"; }
cd "$work"
hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/runs.json" \
  -n "log off" "$call $(exe off) check --pwd 123456" \
  -n "log on" "$call $(exe on) check --pwd 123456" >/dev/null
python3 - "$work/runs.json" "$target" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
target = float(sys.argv[2])
off, on = results["log off"], results["log on"]
print(f"{'':10}{'median ms':>11}{'mean ms':>10}{'stddev':>9}")
for name, r in (("log off", off), ("log on", on)):
    print(f"{name:10}{r['median'] * 1000:11.1f}{r['mean'] * 1000:10.1f}{r['stddev'] * 1000:9.1f}")
ratio = on["median"] / off["median"]
print(f"ratio on/off {ratio:.3f} (target <= {target}) {'ok' if ratio <= target else 'MISSED'}")
PY
files=$(find "$work/log" -name '*.log' 2>/dev/null | wc -l)
echo "log files written by the 'log on' runs: $files"

#!/usr/bin/env bash
# Prints Sorvi's benchmark figures: request latency against a floor program,
# large auth blocks, peak memory and sizes, and the diagnostic log's cost.
# Usage: bench/run.sh BUILD   (./dev.sh bench builds, registers and calls it)
set -euo pipefail
build=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$build/x64/bin
runs=${SORVI_BENCH_RUNS:-20}
export WINEPREFIX=${WINEPREFIX:-$build/wine} WINEDEBUG=${WINEDEBUG:--all}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The 64-bit loader directly: Debian's `wine` script adds its own start-up.
wine64=$(command -v /usr/lib/wine/wine64 || command -v wine)
call="$wine64 $bin/sorvi-call.exe"
floor="--exe '$(winepath -w "$bin/sorvi-floor.exe")'"
password=123456

# Side by side: every pair of commands runs in the same hyperfine call.
measure() {
  local json=$1; shift
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$json" "$@" >/dev/null
}

table() {
  python3 - "$@" <<'PY'
import json, sys
target = float(sys.argv[1])
rows = []
for path in sys.argv[2:]:
    results = json.load(open(path))["results"]
    by = {r["command"]: r for r in results}
    for name, r in by.items():
        if not name.endswith(" sorvi"):
            continue
        base = name[: -len(" sorvi")]
        floor = by[base + " floor"]
        s, f = r["median"] * 1000, floor["median"] * 1000
        extra = by.get(base + " nocom")
        rows.append((base, s, f, s / f, extra["median"] * 1000 if extra else None))
print(f"{'request':<14}{'sorvi ms':>10}{'floor ms':>10}{'ratio':>8}{'target':>8}{'no-COM floor ms':>17}")
for base, s, f, ratio, nocom in rows:
    mark = "ok" if ratio <= target else "MISSED"
    nc = f"{nocom:17.1f}" if nocom is not None else ""
    print(f"{base:<14}{s:10.1f}{f:10.1f}{ratio:8.3f}{'<=' + str(target):>8} {mark}{nc}")
PY
}

echo "== request latency (median of $runs runs, x64, through sorvi-call) =="
for word in check valid hello auth; do
  measure "$out/latency-$word.json" \
    -n "$word sorvi" "$call $word --pwd $password" \
    -n "$word floor" "$call $floor $word --pwd $password" \
    -n "$word nocom" "$call $floor nocom"
done
table 1.10 "$out"/latency-*.json

echo
echo "== auth with large blocks (region filled with input, no zero byte) =="
for size in 65536 1048576 16777216 67108864; do
  measure "$out/size-$size.json" \
    -n "$((size / 1024)) KiB sorvi" "$call auth --pwd $password --size $size --input-fill a" \
    -n "$((size / 1024)) KiB floor" "$call $floor auth --pwd $password --size $size --input-fill a"
done
table 3.0 $(ls "$out"/size-*.json | sort -t- -k2 -n)

echo
echo "== peak memory of Sorvi.exe (largest of 5 runs) and file sizes =="
peak() {
  local most=0 line value
  for _ in 1 2 3 4 5; do
    line=$($call --stats "$@" 2>&1 >/dev/null | grep peak_working_set || true)
    value=$(printf '%s\n' "$line" | sed -n 's/.*peak_working_set=\([0-9]*\).*/\1/p')
    [ -n "$value" ] && [ "$value" -gt "$most" ] && most=$value
  done
  echo $((most / 1024))
}
echo "check:          $(peak check) KiB working set"
echo "auth, 64 MiB:   $(peak auth --pwd $password --size 67108864 --input-fill a) KiB working set"
for arch in x64 x86; do
  [ -f "$build/$arch/bin/Sorvi.exe" ] && echo "Sorvi.exe $arch:  $(( $(stat -c %s "$build/$arch/bin/Sorvi.exe") / 1024 )) KiB"
done

if [ -f "$here/log/run.sh" ]; then
  echo
  bash "$here/log/run.sh" "$build"
fi

#!/usr/bin/env bash
# Prints Sorvi's benchmark figures: request latency against a floor program,
# large auth blocks, peak memory and sizes (sorvi-bench.exe, which alternates
# Sorvi with the floor run by run), and the diagnostic log's cost.
# Usage: bench/run.sh BUILD   (./dev.sh bench builds, registers and calls it)
set -euo pipefail
build=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$build/x64/bin
runs=${SORVI_BENCH_RUNS:-40}
export WINEPREFIX=${WINEPREFIX:-$build/wine} WINEDEBUG=${WINEDEBUG:--all}

# The 64-bit loader directly: Debian's `wine` script adds its own start-up.
wine64=$(command -v /usr/lib/wine/wine64 || command -v wine)
"$wine64" "$bin/sorvi-bench.exe" "$runs"

echo
echo "== file sizes =="
for arch in x64 x86; do
  [ -f "$build/$arch/bin/Sorvi.exe" ] && echo "Sorvi.exe $arch:  $(( $(stat -c %s "$build/$arch/bin/Sorvi.exe") / 1024 )) KiB"
done

if [ -f "$here/log/run.sh" ]; then
  echo
  bash "$here/log/run.sh" "$build"
fi

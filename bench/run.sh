#!/usr/bin/env bash
# Prints Sorvi's benchmark figures: request latency against a floor program,
# large auth blocks, peak memory and sizes (sorvi-bench.exe, which alternates
# Sorvi with the floor run by run), and the diagnostic log's cost; then writes
# the report with plots (bench/report.sh) into BUILD/bench-report.
# Usage: bench/run.sh BUILD   (./dev.sh bench builds, registers and calls it)
set -euo pipefail
build=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$build/x64/bin
runs=${SORVI_BENCH_RUNS:-60}
export WINEPREFIX=${WINEPREFIX:-$build/wine} WINEDEBUG=${WINEDEBUG:--all}
report=$build/bench-report
mkdir -p "$report"

# Each bitness through its own loader directly: Debian's `wine` script adds
# its own start-up. Sorvi and the floor run as stripped copies, as they ship.
declare -A loader=([x64]=/usr/lib/wine/wine64 [x86]=/usr/lib/wine/wine)
declare -A triple=([x64]=x86_64-w64-mingw32 [x86]=i686-w64-mingw32)
for arch in x64 x86; do
  [ -f "$build/$arch/bin/sorvi-bench.exe" ] || continue
  copy=$build/bench/$arch
  mkdir -p "$copy"
  for exe in Sorvi.exe sorvi-floor.exe; do
    "${triple[$arch]}-strip" -o "$copy/$exe" "$build/$arch/bin/$exe"
  done
  cp "$build/$arch/bin/sorvi-bench.exe" "$copy/"
  run=$(command -v "${loader[$arch]}" || command -v wine)
  echo "==== $arch ===="
  "$run" "$copy/sorvi-bench.exe" "$runs" --samples "$(winepath -w "$report/samples-$arch.txt")" \
    | tee "$report/figures-$arch.txt"
  echo
done

echo
echo "== file sizes =="
for arch in x64 x86; do
  [ -f "$build/$arch/bin/Sorvi.exe" ] && echo "Sorvi.exe $arch:  $(( $(stat -c %s "$build/$arch/bin/Sorvi.exe") / 1024 )) KiB"
  [ -f "$build/bench/$arch/Sorvi.exe" ] && echo "Sorvi.exe $arch, stripped:  $(( $(stat -c %s "$build/bench/$arch/Sorvi.exe") / 1024 )) KiB"
done

if [ -f "$here/log/run.sh" ]; then
  echo
  bash "$here/log/run.sh" "$build"
fi

if command -v gnuplot >/dev/null; then
  echo
  bash "$here/report.sh" "$report"
fi

#!/usr/bin/env bash
# Prints Sorvi's benchmark figures: request latency against a floor program,
# large auth blocks, peak memory and sizes (sorvi-bench.exe, which alternates
# Sorvi with the floor run by run), and the diagnostic log's cost; then writes
# the report with plots (bench/report.sh) into BUILD/bench-report.
#   bench/run.sh BUILD               everything, SORVI_BENCH_RUNS rounds (60)
#   bench/run.sh BUILD startup [PCT] start-up alone: every command of both
#                                    bitnesses in each round, until each ratio
#                                    is known to PCT % (2), SORVI_BENCH_MAX
#                                    rounds (3000) are done or, when set,
#                                    SORVI_BENCH_MINUTES have passed; its
#                                    report is BUILD/bench-startup
#   bench/run.sh BUILD seed          what each random source for the stack
#                                    guard's seed costs a fresh process, both
#                                    bitnesses, SORVI_BENCH_RUNS rounds (the
#                                    full run prints it too)
# (./dev.sh bench [startup [PCT] | seed] builds, registers and calls it.)
set -euo pipefail
build=$1
mode=${2:-all}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
runs=${SORVI_BENCH_RUNS:-60}
# shellcheck source=cmake/wine.sh
source "$here/../cmake/wine.sh"
export WINEPREFIX=${WINEPREFIX:-$build/x64/wine}
report=$build/bench-report
[ "$mode" = startup ] && report=$build/bench-startup
mkdir -p "$report"
status=0  # a run without a document fails the bench, after its report
rm -f "$report"/samples-*.txt "$report"/figures-*.txt

# CPU time of each run, when ./dev.sh has put the bench, the server and
# Wine's services in a control group whose counter this names.
cpu=()
[ -n "${SORVI_BENCH_CPU:-}" ] && cpu=(--cpu "$(winepath -w "$SORVI_BENCH_CPU")")

# Each bitness through its own loader directly: Debian's `wine` script adds
# its own start-up. Sorvi and the floor run as stripped copies, as they ship.
declare -A loader=([x64]=$(wine_loader x64) [x86]=$(wine_loader x86))
declare -A triple=([x64]=x86_64-w64-mingw32 [x86]=i686-w64-mingw32)
for arch in x64 x86; do
  [ -f "$build/$arch/bin/sorvi-bench.exe" ] || continue
  copy=$build/bench/$arch
  mkdir -p "$copy"
  # The Sorvi.exe that ships, when ./dev.sh has built the package's binaries.
  packaged=$build/bench/package-$arch/files/redist/Sorvi.exe
  if [ -f "$packaged" ]; then cp "$packaged" "$copy/"; else
    "${triple[$arch]}-strip" -o "$copy/Sorvi.exe" "$build/$arch/bin/Sorvi.exe"
  fi
  "${triple[$arch]}-strip" -o "$copy/sorvi-floor.exe" "$build/$arch/bin/sorvi-floor.exe"
  cp "$build/$arch/bin/sorvi-bench.exe" "$copy/"
  [ "$mode" = all ] || continue
  run=$(command -v "${loader[$arch]}" || command -v wine)
  echo "==== $arch ===="
  "$run" "$copy/sorvi-bench.exe" "$runs" --samples "$(winepath -w "$report/samples-$arch.txt")" \
    "${cpu[@]}" </dev/null | tee "$report/figures-$arch.txt" || status=1
  echo
done

# Each bitness through its own loader, from the build tree: the seed sources
# the stack guard could take, timed from the entry point of fresh processes.
seed_sources() {
  for arch in x64 x86; do
    [ -f "$build/$arch/bin/sorvi-seed-bench.exe" ] || continue
    "$(command -v "${loader[$arch]}" || command -v wine)" "$build/$arch/bin/sorvi-seed-bench.exe" \
      "$runs" </dev/null | tee "$report/seed-$arch.txt" || status=1
    echo
  done
}

if [ "$mode" = seed ]; then
  seed_sources
  exit "$status"
fi

if [ "$mode" = startup ]; then
  # One parent starts both bitnesses' programs, so that every round holds
  # all of them and no bitness gets a quieter hour of the machine.
  "${loader[x64]}" "$build/bench/x64/sorvi-bench.exe" --startup --stable "${3:-2}" \
    --max "${SORVI_BENCH_MAX:-3000}" --minutes "${SORVI_BENCH_MINUTES:-0}" "${cpu[@]}" \
    --samples "$(winepath -w "$report/samples.txt")" \
    "x64=$(winepath -w "$build/bench/x64")" "x86=$(winepath -w "$build/bench/x86")" </dev/null \
    | tee "$report/figures.txt" || status=1
  for arch in x64 x86; do
    sed -n "s/^\([a-z]*\)-$arch /\1 /p" "$report/samples.txt" >"$report/samples-$arch.txt"
    awk -v a="==== $arch ====" '{ sub(/\r$/, "") } $0 == a { on = 1; next } /^====/ { on = 0 } on' \
      "$report/figures.txt" >"$report/figures-$arch.txt"
  done
  bash "$here/report.sh" "$report"
  exit "$status"
fi

seed_sources

echo "== file sizes in bytes: each shipped binary as it ships, and its debug information =="
for arch in x64 x86; do
  package=$build/bench/package-$arch
  [ -d "$package/files" ] || continue
  while IFS= read -r path; do
    printf '%-3s %-40s %10s\n' "$arch" "${path#./}" "$(stat -c %s "$package/files/$path")"
  done < <(cd "$package/files" && find . -type f \( -name '*.exe' -o -name '*.dll' \) | LC_ALL=C sort)
  while IFS= read -r path; do
    printf '%-3s %-40s %10s\n' "$arch" "symbols/${path#./}" "$(stat -c %s "$package/symbols/$path")"
  done < <(cd "$package/symbols" && find . -type f ! -name '*.exe' ! -name '*.dll' | LC_ALL=C sort)
done

if [ -f "$here/log/run.sh" ]; then
  echo
  bash "$here/log/run.sh" "$build"
fi

if command -v gnuplot >/dev/null; then
  echo
  bash "$here/report.sh" "$report"
fi
exit "$status"

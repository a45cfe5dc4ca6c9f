#!/usr/bin/env bash
# The self-test packs of dist/ run as on a PC, in a fresh Wine prefix of
# their own: check.sh DIST [x64|x86|quick|both]. For each bitness, in a
# folder whose name needs quoting: every test passes, a broken Sorvi.exe
# makes it report failures, a registration of the component by something
# else makes it refuse, and both registry views end as they began each time.
# `quick` is the x64 pack alone.
set -u
dist=$1
case ${2:-both} in
  x64 | quick) arches=(x64) ;;
  x86) arches=(x86) ;;
  both) arches=(x64 x86) ;;
  *) echo "check.sh: x64, x86, quick or both" >&2; exit 2 ;;
esac

clsid='{3C474273-7F8B-4690-8C34-855C4528658D}'
prefix=$(mktemp -d "${TMPDIR:-/tmp}/sorvi-selftest.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null; rm -rf "$prefix"' EXIT
say() { printf '[selftest] %s\n' "$*" >&2; }

started=$(date +%s)
# A fresh prefix: a copy of one wineboot made and nothing used, when dev.sh
# gives one.
if [ -f "${SORVI_PRISTINE_PREFIX:-}/system.reg" ]; then
  cp -a "$SORVI_PRISTINE_PREFIX/." "$prefix/"
else
  wineboot -i >"$prefix/boot.log" 2>&1
  wineserver -w
fi
wineserver -p 2>/dev/null
# Wine's services start once, alone, with their output in a file.
wine cmd /c exit >"$prefix/start.log" 2>&1

failed=0
fail() { say "FAIL: $*"; failed=1; }

# Both views of the class's keys, machine and user, as text.
snapshot() {
  local view root
  for view in 64 32; do
    for root in HKLM HKCU; do
      echo "== $root /reg:$view"
      wine reg query "$root\\Software\\Classes\\CLSID\\$clsid" /s "/reg:$view" \
        >"$prefix/query.txt" 2>/dev/null
      echo "exit $?"
      tr -d '\r' <"$prefix/query.txt"
    done
  done >"$1"
}

# run_selftest FOLDER LOG: selftest.cmd's exit code.
run_selftest() {
  local rc=0
  (cd "$1" && wine cmd /c selftest.cmd) >"$2" 2>&1 || rc=$?
  tr -d '\r' <"$2" >"$2.txt"
  return $rc
}

expect_registry_as() {  # BEFORE WHAT
  snapshot "$prefix/after.txt"
  diff "$1" "$prefix/after.txt" >&2 || fail "$2: the registry changed"
}

closing_line() { grep -E '^[0-9]+ passed, [0-9]+ failed' "$1" | tail -n 1; }

for arch in "${arches[@]}"; do
  pack=$(find "$dist" -maxdepth 1 -name "sorvi-*-$arch-selftest.zip" | head -n 1)
  [ -n "$pack" ] || { fail "no $arch self-test pack in $dist"; continue; }
  view=64
  [ "$arch" = x86 ] && view=32
  folder="$prefix/drive_c/Sorvi self-test ($arch)"
  mkdir -p "$folder"
  unzip -q "$pack" -d "$folder"
  programs=$(sed -n 's/^set "programs=\(.*\)"\r$/\1/p' "$folder/selftest.cmd")
  [ -n "$programs" ] || fail "$arch: selftest.cmd names no programs"
  snapshot "$prefix/before.txt"

  say "$arch: all pass"
  t0=$(date +%s)
  rc=0
  run_selftest "$folder" "$prefix/pass-$arch.log" || rc=$?
  line=$(closing_line "$prefix/pass-$arch.log.txt")
  if [ "$rc" -ne 0 ] || ! [[ $line =~ ^[1-9][0-9]*\ passed,\ 0\ failed ]]; then
    cat "$prefix/pass-$arch.log.txt" >&2
    fail "$arch: exit code $rc, closing line '$line'"
  fi
  for program in $programs; do
    xml="$folder/results/$program.xml"
    if [ ! -f "$xml" ] || ! grep -q '<testsuites tests="[1-9][0-9]*" failures="0" disabled="[0-9]*" errors="0"' "$xml"; then
      fail "$arch: $program.xml is missing or holds failures"
    fi
  done
  expect_registry_as "$prefix/before.txt" "$arch, after passing"
  say "$arch: $line ($(($(date +%s) - t0)) s)"

  say "$arch: a broken Sorvi.exe"
  t0=$(date +%s)
  cp "$folder/Sorvi.exe" "$prefix/Sorvi.exe.good"
  # A program that starts and answers nothing: the usage of the tally.
  cp "$folder/selftest-tally.exe" "$folder/Sorvi.exe"
  rc=0
  run_selftest "$folder" "$prefix/broken-$arch.log" || rc=$?
  line=$(closing_line "$prefix/broken-$arch.log.txt")
  if [ "$rc" -ne 1 ] || ! [[ $line =~ ^[0-9]+\ passed,\ [1-9][0-9]*\ failed ]]; then
    cat "$prefix/broken-$arch.log.txt" >&2
    fail "$arch, broken: exit code $rc, closing line '$line'"
  fi
  grep -q '<failure' "$folder/results/run_tests.xml" 2>/dev/null \
    || fail "$arch, broken: run_tests.xml records no failure"
  cp "$prefix/Sorvi.exe.good" "$folder/Sorvi.exe"
  expect_registry_as "$prefix/before.txt" "$arch, after failing"
  say "$arch: broken: $line, exit code $rc ($(($(date +%s) - t0)) s)"

  say "$arch: a registration of something else"
  wine reg add "HKLM\\Software\\Classes\\CLSID\\$clsid" /ve /d "Vendor certificate component" \
    /f "/reg:$view" >/dev/null 2>&1
  wine reg add "HKLM\\Software\\Classes\\CLSID\\$clsid\\InprocServer32" /ve \
    /d 'C:\Vendor\certdevice.dll' /f "/reg:$view" >/dev/null 2>&1
  snapshot "$prefix/vendor.txt"
  grep -qF 'C:\Vendor\certdevice.dll' "$prefix/vendor.txt" || fail "$arch: the vendor entry was not made"
  rm -rf "$folder/results"
  rc=0
  run_selftest "$folder" "$prefix/refuse-$arch.log" || rc=$?
  if [ "$rc" -ne 3 ] || ! grep -q '^Refused: ' "$prefix/refuse-$arch.log.txt" \
    || [ -e "$folder/results" ]; then
    cat "$prefix/refuse-$arch.log.txt" >&2
    fail "$arch, refusing: exit code $rc, or it went on"
  fi
  expect_registry_as "$prefix/vendor.txt" "$arch, after refusing"
  wine reg delete "HKLM\\Software\\Classes\\CLSID\\$clsid" /f "/reg:$view" >/dev/null 2>&1
  expect_registry_as "$prefix/before.txt" "$arch, after the vendor entry was removed"
done

say "$( [ "$failed" -eq 0 ] && echo passed || echo FAILED ): ${arches[*]} in $(($(date +%s) - started)) s"
exit $failed

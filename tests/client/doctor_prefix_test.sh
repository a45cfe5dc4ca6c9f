#!/usr/bin/env bash
# Doctor against registrations made for real, in a scratch Wine prefix of its
# own: the shared test prefix's registration must stay as every other test
# needs it. Usage: doctor_prefix_test.sh BIN64 BIN86 (the two bin folders).
set -u
bin64=$1 bin86=$2
if [ ! -f "$bin86/sorvi-simkey.dll" ] || [ ! -f "$bin86/sorvi-call.exe" ]; then
  echo "no x86 build in $bin86: skipped"
  exit 77
fi
prefix=$(mktemp -d "${TMPDIR:-/tmp}/sorvi-doctor-prefix.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null; rm -rf "$prefix"' EXIT
wineboot -i >"$prefix/boot.log" 2>&1
wineserver -w
wineserver -p 2>/dev/null
wine cmd /c exit >/dev/null 2>&1

key='HKCR\CLSID\{3C474273-7F8B-4690-8C34-855C4528658D}\InprocServer32'
dll64=$(winepath -w "$bin64/sorvi-simkey.dll")
dll86=$(winepath -w "$bin86/sorvi-simkey.dll")
gone='C:\gone\sorvi-simkey.dll'

register() {  # VIEW PATH
  wine reg add "$key" /ve /d "$2" /f "/reg:$1" >/dev/null 2>&1 &&
    wine reg add "$key" /v ThreadingModel /d Apartment /f "/reg:$1" >/dev/null 2>&1
}
unregister() { wine reg delete "$key" /f "/reg:$1" >/dev/null 2>&1; }

failed=0
# doctor BIN CODE LINE...: the doctor of that build ends with CODE and prints
# each LINE whole.
doctor() {
  local bin=$1 code=$2 rc=0 line
  shift 2
  wine "$bin/sorvi-call.exe" doctor >"$prefix/out.txt" 2>"$prefix/err.txt" || rc=$?
  tr -d '\r' <"$prefix/out.txt" >"$prefix/report.txt"
  if [ "$rc" -ne "$code" ]; then
    echo "FAIL: exit code $rc, wanted $code"; failed=1
  fi
  for line in "$@"; do
    if ! grep -qxF -- "$line" "$prefix/report.txt"; then
      echo "FAIL: no line: $line"; failed=1
    fi
  done
  [ "$failed" -eq 0 ] || { echo "--- report:"; cat "$prefix/report.txt"; }
}

no_driver_row='with "请先安装驱动组件". check could not create the key'"'"'s component'
verdict_two='Verdict: requests fail here (2 problems): mend the problem lines above, the first one first.'

echo "== nothing registered"
doctor "$bin64" 1 \
  "problem The component is not registered for 64-bit programs: install the USB key's driver package." \
  "$verdict_two"

echo "== 32-bit view only"
register 32 "$dll86"
doctor "$bin64" 1 \
  "warning The 64-bit registry view has no registration of the component." \
  "problem The component is registered for 32-bit programs only and this Sorvi.exe is 64-bit: use the 32-bit Sorvi.exe." \
  "$verdict_two"
grep -qF "$no_driver_row" "$prefix/report.txt" || { echo "FAIL: check not explained"; failed=1; }
wine "$bin64/sorvi-call.exe" doctor --json >"$prefix/out.json" 2>/dev/null
grep -qF '"text" : "The component is registered for 32-bit programs only and this Sorvi.exe is 64-bit: use the 32-bit Sorvi.exe."' "$prefix/out.json" &&
  grep -qF '"exit_code" : 1' "$prefix/out.json" || { echo "FAIL: JSON form"; cat "$prefix/out.json"; failed=1; }

echo "== 64-bit view names a missing file"
register 64 "$gone"
doctor "$bin64" 1 \
  "problem The component is registered for 64-bit programs, but its file $gone does not exist: reinstall the USB key's driver package. For 32-bit programs it is registered well: the 32-bit Sorvi.exe would work." \
  "$verdict_two"

echo "== 64-bit view names a 32-bit file"
register 64 "$dll86"
doctor "$bin64" 1 \
  "problem The component registered for 64-bit programs, $dll86, is x86, 32-bit, which this 64-bit Sorvi.exe cannot load: reinstall the USB key's driver package. For 32-bit programs it is registered well: the 32-bit Sorvi.exe would work." \
  "$verdict_two"

echo "== both views"
register 64 "$dll64"
doctor "$bin64" 0 \
  "ok      The component is registered for 64-bit programs, as this 64-bit Sorvi.exe needs: $dll64." \
  "Verdict: nothing blocks a request."
grep -q '^ok      check succeeded in ' "$prefix/report.txt" || { echo "FAIL: check"; failed=1; }

echo "== 64-bit view only, the 32-bit doctor"
unregister 32
doctor "$bin86" 1 \
  "problem The component is registered for 64-bit programs only and this Sorvi.exe is 32-bit: use the 64-bit Sorvi.exe." \
  "$verdict_two"

exit $failed

#!/usr/bin/env bash
# Doctor and sorvi-call against registrations made for real, in a scratch
# Wine prefix of its own: the shared test prefix's registration must stay as
# every other test needs it. Usage: doctor_prefix_test.sh BIN64 BIN86 (the
# two bin folders).
#
# Each case is a function named case_*, run in the order written, in a prefix
# where nothing is registered until a case registers it; registrations carry
# over from one case to the next. A further case needs only the helpers:
#   register VIEW PATH, unregister VIEW, treat_as VIEW CLASS, hostile BITS KIND
#   call, expect_line, expect_part, expect_err: see scratch_prefix.sh
set -u
bin64=$1 bin86=$2
# shellcheck source=tests/support/scratch_prefix.sh
source "$(dirname "$0")/../support/scratch_prefix.sh"
skip_without "$bin86" sorvi-simkey.dll sorvi-call.exe
scratch_prefix doctor
# A crash ends its process at once instead of starting Wine's debugger.
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f \
  >/dev/null 2>&1

component=$component_clsid
capture=$capture_clsid
key="HKCR\\CLSID\\$component\\InprocServer32"
dll64=$(win_path "$bin64/sorvi-simkey.dll")
dll86=$(win_path "$bin86/sorvi-simkey.dll")
gone='C:\gone\sorvi-simkey.dll'

register() {  # VIEW PATH
  wine reg add "$key" /ve /d "$2" /f "/reg:$1" >/dev/null 2>&1 &&
    wine reg add "$key" /v ThreadingModel /d Apartment /f "/reg:$1" >/dev/null 2>&1
}
unregister() { wine reg delete "$key" /f "/reg:$1" >/dev/null 2>&1; }
treat_as() {  # VIEW CLASS, or VIEW alone to remove it
  if [ $# -gt 1 ]; then
    wine reg add "HKCR\\CLSID\\$component\\TreatAs" /ve /d "$2" /f "/reg:$1" >/dev/null 2>&1
  else
    wine reg delete "HKCR\\CLSID\\$component\\TreatAs" /f "/reg:$1" >/dev/null 2>&1
  fi
}
# The Windows path of a component built to break its process (see
# hostile_component.cpp): hostile 64 crash.
hostile() {
  local bin=$bin64
  [ "$1" = 32 ] && bin=$bin86
  win_path "$bin/sorvi-hostile-$2.dll"
}

no_driver_row='with "请先安装驱动组件". check could not create the key'"'"'s component'
verdict_two='Verdict: requests fail here (2 problems): mend the problem lines above, the first one first.'
verdict_three='Verdict: requests fail here (3 problems): mend the problem lines above, the first one first.'
# What the verdict adds while the simulated key is the component of this
# Sorvi.exe's bitness, or of the other one only (that one named).
simulated_here=" This Sorvi.exe's answers are the simulated key's, made up: see the simulated-key line."
simulated_32=" The simulated key stands in for the key's component for 32-bit programs: see the simulated-key line."
simulated_64=" The simulated key stands in for the key's component for 64-bit programs: see the simulated-key line."
# The verdict's last sentence when doctor made check alone (no --pwd).
check_failed=" check failed; valid, hello and auth not tried: they need --pwd, and hello and auth --sign-probe too."
check_succeeded=" check succeeded; valid, hello and auth not tried: they need --pwd, and hello and auth --sign-probe too."
# Where the Sorvi.exe of the other bitness ($1: x86 or x64) comes from,
# with the version that doctor's line on this Sorvi.exe names.
archive() {
  local version
  version=$(sed -n 's/^[a-z]* *Sorvi\.exe at .*, version \(.*\)\.\r\{0,1\}$/\1/p' "$prefix/stdout.txt")
  printf '%s' "redist\\Sorvi.exe of the $1 archive, sorvi-VERSION-$1.zip of this release (version $version)"
}
keeps=" The parent application keeps its own sorvi-client.dll, of the parent's bitness (a 64-bit parent keeps the x64 one), which starts whichever Sorvi.exe stands beside it."
not_registered='problem Creating the component in a 64-bit process, as Sorvi.exe does, failed with 0x80040154: see the component line.'
blame='(see the creation line): reinstall the USB key'"'"'s driver package.'
not_at_fault='Reinstall the USB key'"'"'s driver package; Sorvi.exe is not at fault.'

case_nothing_registered() {
  call "$bin64" 1 doctor
  expect_line \
    "problem The component is not registered for 64-bit programs: install the USB key's driver package. A developer without the key registers the simulated key instead (regsvr32 sorvi-simkey-SIMULATED.dll of the 64-bit archive, elevated; see SIMULATED-KEY.md)." \
    "$not_registered" "$verdict_three$check_failed"
}

case_32_bit_view_only() {
  register 32 "$dll86"
  call "$bin64" 1 doctor
  expect_line \
    "warning The 64-bit registry view has no registration of the component." \
    "problem The component is registered for 32-bit programs only and this Sorvi.exe is 64-bit: put the 32-bit Sorvi.exe in its place, $(archive x86).$keeps" \
    "$not_registered" "$verdict_three$simulated_32$check_failed"
  expect_part "$no_driver_row"
  call "$bin64" 1 doctor --json
  expect_part '"text" : "The component is registered for 32-bit programs only and this Sorvi.exe is 64-bit: put the 32-bit Sorvi.exe in its place, redist\\Sorvi.exe of the x86 archive, sorvi-VERSION-x86.zip of this release (version ' \
    '"exit_code" : 1'
}

case_64_bit_view_names_a_missing_file() {
  register 64 "$gone"
  call "$bin64" 1 doctor
  expect_line \
    "problem The component is registered for 64-bit programs, but its file $gone does not exist: reinstall the USB key's driver package. For 32-bit programs it is registered well: the 32-bit Sorvi.exe would work, $(archive x86)." \
    "$verdict_three$simulated_32$check_failed"
}

case_64_bit_view_names_a_32_bit_file() {
  register 64 "$dll86"
  call "$bin64" 1 doctor
  expect_line \
    "problem The component registered for 64-bit programs, $dll86, is x86, 32-bit, which this 64-bit Sorvi.exe cannot load: reinstall the USB key's driver package. For 32-bit programs it is registered well: the 32-bit Sorvi.exe would work, $(archive x86)." \
    "$verdict_three$simulated_32$check_failed"
}

case_both_views() {
  register 64 "$dll64"
  call "$bin64" 0 doctor
  expect_line \
    "ok      The component is registered for 64-bit programs, as this 64-bit Sorvi.exe needs: $dll64." \
    "ok      Creating the component in a 64-bit process, as Sorvi.exe does, succeeded." \
    "warning The simulated key is registered as the key's component for 32-bit programs ($dll86) and for 64-bit programs ($dll64): every request of this 64-bit Sorvi.exe gets its made-up answers (taxpayer data, token, signatures), not a USB key's. That is meant on a developer's machine alone; on a PC in the field remove it in an elevated prompt with %WINDIR%\\SysWOW64\\regsvr32.exe /u \"$dll86\" and regsvr32 /u \"$dll64\", then install the USB key's driver package." \
    "Verdict: nothing blocks the requests tried (1 warning above).$simulated_here$check_succeeded"
  grep -q '^ok      check succeeded in ' "$prefix/stdout.txt" || fail "check"
}

# A bare name that only sorvi-call's own folder holds: Sorvi.exe, elsewhere,
# does not find it, and its check fails as doctor says.
case_bare_name_beside_sorvi_call_only() {
  local elsewhere=$prefix/elsewhere
  mkdir -p "$elsewhere"
  cp "$bin64/Sorvi.exe" "$elsewhere/"
  register 64 sorvi-simkey.dll
  call "$bin64" 1 doctor --exe "$(win_path "$elsewhere/Sorvi.exe")"
  expect_line \
    "problem The component is registered for 64-bit programs by the bare name sorvi-simkey.dll, which stands only in $dll64, where this 64-bit Sorvi.exe does not look for DLLs: register it with its full path, or reinstall the USB key's driver package. For 32-bit programs it is registered well: the 32-bit Sorvi.exe would work, $(archive x86)." \
    "warning Creating the component in a 64-bit process succeeded only because $(win_path "$bin64/sorvi-call.exe") finds sorvi-simkey.dll where this Sorvi.exe does not look: see the component line."
  expect_part "$no_driver_row"
  register 64 "$dll64"
}

# Found through PATH in a folder whose path is longer than MAX_PATH (which
# winepath does not convert).
case_bare_name_on_a_long_path() {
  local levels folder
  levels=$(printf 'a%.0s' {1..100})/$(printf 'b%.0s' {1..100})/$(printf 'c%.0s' {1..100})
  folder='C:\'$(tr / '\\' <<<"$levels")
  mkdir -p "$prefix/drive_c/$levels"
  cp "$bin64/sorvi-simkey.dll" "$prefix/drive_c/$levels/sorvi-doctor-deep.dll"
  register 64 sorvi-doctor-deep.dll
  WINEPATH=$folder call "$bin64" 0 doctor
  expect_line \
    "ok      The component is registered for 64-bit programs, as this 64-bit Sorvi.exe needs: sorvi-doctor-deep.dll, found at $folder\\sorvi-doctor-deep.dll."
  register 64 "$dll64"
}

# test.ini beside Sorvi.exe, and a file named log where its log folder must be.
case_log_folder_blocked_by_a_file() {
  local beside=$prefix/beside work=$prefix/work
  mkdir -p "$beside" "$work"
  cp "$bin64/Sorvi.exe" "$beside/"
  : >"$beside/test.ini"
  echo "not a folder" >"$work/log"
  from=$work call "$bin64" 0 doctor --exe "$(win_path "$beside/Sorvi.exe")"
  expect_part " The file $(win_path "$work")\\log stands where that folder must be, so the log is lost: move that file away."
  [ -f "$work/log" ] || fail "the file named log is gone"
}

case_treat_as() {
  treat_as 64 '{0B5A2C52-3EB9-470A-96E2-6C6D4570E40E}'
  wine reg add 'HKCR\CLSID\{0B5A2C52-3EB9-470A-96E2-6C6D4570E40E}\InprocServer32' /ve /d "$dll64" /f /reg:64 \
    >/dev/null 2>&1
  call "$bin64" 1 doctor
  expect_line \
    "problem For 64-bit programs the component's class is treated as {0B5A2C52-3EB9-470A-96E2-6C6D4570E40E} (TreatAs), so COM creates that class in its place, from $dll64: remove the TreatAs key of class $component, or reinstall the USB key's driver package."
  expect_line \
    "problem Creating the component in a 64-bit process, as Sorvi.exe does, failed with 0x80040154: see the component line."
  expect_part "$no_driver_row"
  treat_as 64
}

case_crash_in_get_class_object() {
  register 64 "$(hostile 64 crash)"
  call "$bin64" 1 doctor
  expect_line \
    "problem Creating the component in a 64-bit process, as Sorvi.exe does, crashed that process (exception 0xC0000005): its file $(hostile 64 crash) is broken. $not_at_fault" \
    "problem check: Sorvi.exe ended with exit code 3221225477 instead of 0, because the component crashes the process it is loaded into $blame" \
    "$verdict_two$simulated_32$check_failed"
}

# Sorvi dies in the component's creation, after it read the auth input: the
# block must not hold that input for a parent to read back as an answer. Both
# parents say there is no answer; and the block, read whatever the exit code,
# holds nothing (client_tests' case for this prefix).
case_auth_input_gone_when_sorvi_dies() {
  local bits bin forged='{"suc":true,"auth":"FORGED"}' rc
  for bits in 64 32; do
    bin=$bin64
    [ "$bits" = 32 ] && bin=$bin86
    register "$bits" "$(hostile "$bits" crash)"
    call "$bin" 5 --pwd "$simkey_password" --input "$forged" auth
    expect_err "sorvi-call: Sorvi ended with exit code 3221225477"
    [ -s "$prefix/stdout.txt" ] && fail "sorvi-call $bits printed: $(cat "$prefix/stdout.txt")"
    rc=0
    (cd "$prefix" && wine "$bin/sorvi-parent-c.exe" auth "$simkey_password" "$forged") \
      >"$prefix/out.txt" 2>"$prefix/err.txt" || rc=$?
    [ "$rc" -eq 5 ] || fail "the C parent ($bits) ended with $rc, wanted 5"
    [ -s "$prefix/out.txt" ] && fail "the C parent ($bits) printed: $(cat "$prefix/out.txt")"
    rc=0
    (cd "$prefix" && SORVI_TEST_CRASHING_COMPONENT=1 wine "$bin/client_tests.exe" \
      --gtest_filter=Run.AnInputReadBySorviIsGoneWhenItDies) >"$prefix/out.txt" 2>&1 || rc=$?
    [ "$rc" -eq 0 ] || { fail "client_tests ($bits): $rc"; tr -d '\r' <"$prefix/out.txt"; }
    grep -q "1 test.*PASSED\|\[  PASSED  \] 1 test" "$prefix/out.txt" || fail "client_tests ($bits) ran no case"
  done
  register 32 "$dll86"
}

case_hang_in_get_class_object() {
  register 64 "$(hostile 64 hang)"
  call "$bin64" 1 doctor --timeout 3000
  expect_line \
    "problem Creating the component in a 64-bit process, as Sorvi.exe does, gave no answer within 3000 ms: its file $(hostile 64 hang) hangs. $not_at_fault" \
    "problem check: Sorvi.exe gave no answer within 3000 ms, because the component hangs the process it is loaded into $blame" \
    "$verdict_two$simulated_32$check_failed"
}

case_exit_process_in_dll_main() {
  register 64 "$(hostile 64 exit)"
  call "$bin64" 1 doctor
  expect_line \
    "problem Creating the component in a 64-bit process, as Sorvi.exe does, ended that process with exit code 0: its file $(hostile 64 exit) ends the programs that load it. $not_at_fault" \
    "$verdict_two$simulated_32$check_failed"
  expect_part "problem check: the answer in the block is not a well-formed result (" \
    "), because the component ends the process it is loaded into $blame"
}

case_dll_main_refuses() {
  register 64 "$(hostile 64 refuse)"
  call "$bin64" 1 doctor
  expect_part \
    "problem Creating the component in a 64-bit process, as Sorvi.exe does, failed with 0x" \
    " although the component is registered well: its file $(hostile 64 refuse) does not load or gives no component. $not_at_fault" \
    ' ms with "请先安装驱动组件", because the component cannot be created '"$blame"
  expect_line "$verdict_two$simulated_32$check_failed"
  register 64 "$dll64"
}

# The 64-bit doctor asked about the 32-bit Sorvi.exe tries the creation in
# the 32-bit sorvi-call.exe beside it.
case_null_class_object_32_bit() {
  register 32 "$(hostile 32 null)"
  call "$bin64" 1 doctor --exe "$(win_path "$bin86/Sorvi.exe")"
  expect_line \
    "problem Creating the component in a 32-bit process, as Sorvi.exe does, crashed that process (exception 0xC0000005): its file $(hostile 32 null) is broken. $not_at_fault" \
    "problem check: Sorvi.exe ended with exit code 3221225477 instead of 0, because the component crashes the process it is loaded into $blame" \
    "$verdict_two$simulated_64$check_failed"
  register 32 "$dll86"
}

# A field capture in the 64-bit view, written as `sorvi-call capture on`
# writes it, with the simulated key standing in for the capture component
# (it refuses the capture's class, so creating through it fails). Then the
# capture component's file is gone.
case_field_capture() {
  local settings="HKLM\\Software\\Classes\\CLSID\\$capture"
  mkdir -p "$prefix/drive_c/captures"
  : >"$prefix/drive_c/captures/capture-20260105T093000Z-1200-64.jsonl"
  : >"$prefix/drive_c/captures/capture-20260105T094500Z-1300-64.jsonl"
  : >"$prefix/drive_c/captures/notes.txt"
  wine reg add "$settings\\InprocServer32" /ve /d "$dll64" /f /reg:64 >/dev/null 2>&1
  wine reg add "$settings\\Capture" /v Folder /d 'C:\captures' /f /reg:64 >/dev/null 2>&1
  wine reg add "$settings\\Capture" /v RedactTexts /t REG_DWORD /d 1 /f /reg:64 >/dev/null 2>&1
  wine reg add "$settings\\Capture" /v Since /d 2026-01-05T09:30:00Z /f /reg:64 >/dev/null 2>&1
  treat_as 64 "$capture"
  local on="2026-01-05T09:30:00Z, recording the component's calls into C:\captures with the key's texts redacted; 2 capture files are there now: turn it off with sorvi-call capture off"
  call "$bin64" 1 doctor
  expect_line \
    "ok      The component is registered for 64-bit programs, as this 64-bit Sorvi.exe needs: $dll64." \
    "warning A field capture is on for 64-bit programs since $on when the case is closed." \
    "$verdict_two$simulated_here$check_failed"
  expect_part \
    " failed with 0x" \
    " through the field capture: either the capture component $dll64 or the component's file $dll64 does not load or gives no component. Turn the capture off with sorvi-call capture off and run doctor again to tell which."
  grep -q "(TreatAs)" "$prefix/stdout.txt" && fail "a TreatAs problem"
  call "$bin64" 1 doctor --json
  expect_part '"treat_as" : "'"$capture"'"' '"capture_files" : "2"' '"redact_texts" : "yes"'
  # The 32-bit Sorvi.exe is not in front of the capture, which the 32-bit
  # sorvi-call turns off with the bitness named.
  call "$bin86" 0 doctor
  expect_line \
    "warning A field capture is on for 64-bit programs since $on --bitness 64 when the case is closed." \
    "Verdict: nothing blocks the requests tried (2 warnings above).$simulated_here$check_succeeded"
  wine reg add "$settings\\InprocServer32" /ve /d 'C:\gone\sorvi-capture.dll' /f /reg:64 >/dev/null 2>&1
  call "$bin64" 1 doctor
  expect_line \
    "problem A field capture is on for 64-bit programs since 2026-01-05T09:30:00Z, but COM cannot load the capture component, from C:\gone\sorvi-capture.dll, which does not exist, so 64-bit programs cannot create the key's component: turn it off with sorvi-call capture off."
  expect_part " failed with 0x" ": see the capture line."
  treat_as 64
  wine reg delete "$settings" /f /reg:64 >/dev/null 2>&1
}

case_64_bit_view_only_the_32_bit_doctor() {
  unregister 32
  call "$bin86" 1 doctor
  expect_line \
    "problem The component is registered for 64-bit programs only and this Sorvi.exe is 32-bit: put the 64-bit Sorvi.exe in its place, $(archive x64).$keeps" \
    "problem Creating the component in a 32-bit process, as Sorvi.exe does, failed with 0x80040154: see the component line." \
    "$verdict_three$simulated_64$check_failed"
}

run_cases

#!/usr/bin/env bash
# sorvi-call capture on, status and off against real registrations, in a
# scratch Wine prefix of its own: the shared test prefix's registration must
# stay as every other test needs it. Usage: capture_switch_prefix_test.sh BIN64
# BIN86 (the two bin folders).
#
# The simulated key of each bitness is registered as the component in its
# view. Each case is a function named case_*, run in the order written; each
# leaves the registry as it found it. Helpers:
#   tools BITS KIND           a folder with sorvi-call.exe of BITS and, beside it,
#                             a sorvi-capture.dll: KIND right, wrong (the other
#                             bitness) or none; prints the folder (Unix path)
#   call, expect_line, expect_err_line and the rest: see scratch_prefix.sh
#   snapshot NAME, unchanged_since NAME
#                             both views of HKLM\Software\Classes\CLSID, exported
set -u
bin64=$1 bin86=$2
# shellcheck source=tests/support/scratch_prefix.sh
source "$(dirname "$0")/../support/scratch_prefix.sh"
skip_without "$bin86" sorvi-simkey.dll sorvi-call.exe
scratch_prefix capture-switch

component=$component_clsid
capture=$capture_clsid
other='{0B5A2C52-3EB9-470A-96E2-6C6D4570E40E}'
classes='HKLM\Software\Classes\CLSID'
wine regsvr32 /s "$(win_path "$bin64/sorvi-simkey.dll")" >/dev/null 2>&1
wine regsvr32 /s "$(win_path "$bin86/sorvi-simkey.dll")" >/dev/null 2>&1

bin_of() { if [ "$1" = 32 ]; then echo "$bin86"; else echo "$bin64"; fi; }
# The capture component of that bitness: the real one when the build has it,
# else the simulated key of that bitness, whose PE header is all that
# capture on reads.
capture_dll_of() {
  local bin
  bin=$(bin_of "$1")
  if [ -f "$bin/sorvi-capture.dll" ]; then echo "$bin/sorvi-capture.dll"; else echo "$bin/sorvi-simkey.dll"; fi
}
tools() {  # BITS KIND
  local dir=$prefix/drive_c/tools-$1-$2 dll_bits=$1
  if [ ! -d "$dir" ]; then
    mkdir -p "$dir"
    cp "$(bin_of "$1")/sorvi-call.exe" "$dir/"
    [ "$2" = wrong ] && dll_bits=$((96 - $1))
    [ "$2" = none ] || cp "$(capture_dll_of "$dll_bits")" "$dir/sorvi-capture.dll"
  fi
  echo "$dir"
}

expect_no() {  # TEXT: in neither output
  ! grep -qF -- "$1" "$prefix/stdout.txt" "$prefix/stderr.txt" || fail "unwanted: $1"
}
snapshot() {
  local bits
  for bits in 32 64; do
    wine reg export "$classes" "C:\\snapshot-$1-$bits.reg" "/reg:$bits" /y >/dev/null 2>&1 ||
      fail "reg export /reg:$bits"
  done
}
unchanged_since() {
  local bits
  snapshot now
  for bits in 32 64; do
    cmp -s "$prefix/drive_c/snapshot-$1-$bits.reg" "$prefix/drive_c/snapshot-now-$bits.reg" ||
      fail "the $bits-bit view changed since $1"
  done
}
# VIEW KEY [VALUE]: the data of a value (the default one without VALUE)
value_of() {
  local name=(/ve)
  [ $# -gt 2 ] && name=(/v "$3")
  wine reg query "$2" "${name[@]}" "/reg:$1" 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *[^ ].*  *REG_[A-Z_]*  *//p'
}
since_of() { sed -n 's/^Capture on for [0-9]*-bit programs since \(.*\)\.$/\1/p' "$prefix/stdout.txt"; }

bounds='(at most 100 files, each cut after 4194304 bytes)'

# Each bitness with its own sorvi-call and no --bitness: what on writes, what
# status reads back, and off leaving both views as they were.
case_on_status_off() {
  local bits dir dll folder unix since
  for bits in 64 32; do
    dir=$(tools "$bits" right)
    dll=$(win_path "$dir/sorvi-capture.dll")
    folder="C:\\captures-$bits"
    unix=$prefix/drive_c/captures-$bits
    snapshot before
    call "$dir" 0 capture on --folder "$folder"
    since=$(since_of)
    [ -n "$since" ] || fail "no since in the output"
    expect_line \
      "Every process that creates the key's component writes a capture file into $folder $bounds." \
      "The folder was made; only Administrators and SYSTEM may open it." \
      "Reproduce the failure, then turn the capture off: sorvi-call capture off --bitness $bits"
    [ "$(value_of "$bits" "$classes\\$capture\\InprocServer32")" = "$dll" ] || fail "InprocServer32"
    [ "$(value_of "$bits" "$classes\\$capture\\InprocServer32" ThreadingModel)" = Apartment ] ||
      fail "ThreadingModel"
    [ "$(value_of "$bits" "$classes\\$capture\\Capture" Folder)" = "$folder" ] || fail "Folder"
    [ "$(value_of "$bits" "$classes\\$capture\\Capture" RedactTexts)" = 0x0 ] || fail "RedactTexts"
    [ "$(value_of "$bits" "$classes\\$capture\\Capture" Since)" = "$since" ] || fail "Since"
    [ "$(value_of "$bits" "$classes\\$component\\TreatAs")" = "$capture" ] || fail "TreatAs"
    [ -d "$unix" ] || fail "no folder $unix"
    # Wine keeps a folder's access list as the Unix mode: nothing for others.
    [ $((0$(stat -c %a "$unix") & 7)) -eq 0 ] || fail "$unix is open to others: $(stat -c %a "$unix")"
    snapshot on
    cmp -s "$prefix/drive_c/snapshot-before-$((96 - bits)).reg" \
      "$prefix/drive_c/snapshot-on-$((96 - bits)).reg" ||
      fail "capture on for $bits-bit programs changed the $((96 - bits))-bit view"

    call "$dir" 0 capture status
    expect_line "Capture for $bits-bit programs: on since $since." \
      "Folder: $folder, 0 capture files, 0 bytes $bounds." \
      "Texts: written as they are (signatures, tokens, taxpayer data)." \
      "Capture component: $dll." \
      "Turn it off when the case is closed: sorvi-call capture off --bitness $bits"
    expect_no Warning
    printf 12345 >"$unix/capture-20261220T184000Z-10-$bits.jsonl"
    printf 123 >"$unix/capture-20261220T184100Z-11-$bits.jsonl"
    printf x >"$unix/notes.txt"
    touch -d '2026-12-20 18:40:00' "$unix/capture-20261220T184000Z-10-$bits.jsonl"
    call "$dir" 0 capture status
    expect_line \
      "Folder: $folder, 2 capture files, 8 bytes $bounds; the newest is capture-20261220T184100Z-11-$bits.jsonl."

    call "$dir" 0 capture off
    expect_line "Capture off for $bits-bit programs, on since $since." \
      "The capture files stay in $folder: 2 files, 8 bytes. Send them to support, then delete them."
    unchanged_since before
    call "$dir" 0 capture status
    expect_line "Capture for $bits-bit programs: off."
  done
}

# While the capture is on, COM hands the component's creation to the class
# the TreatAs names. The simulated key standing in for the capture component
# has no such class, so check fails as with no component; the real capture
# component answers as the key does and writes a file.
case_treat_as_takes_effect() {
  local dir sorvi
  dir=$(tools 64 right)
  sorvi=$(win_path "$bin64/Sorvi.exe")
  call "$dir" 0 check --exe "$sorvi"
  cp "$prefix/stdout.txt" "$prefix/plain.txt"
  call "$dir" 0 capture on --folder 'C:\captures-check' --redact-texts
  expect_line "The key's texts are masked in the files (--redact-texts); the password is never written."
  call "$dir" 0 check --exe "$sorvi"
  if [ -f "$bin64/sorvi-capture.dll" ]; then
    cmp -s "$prefix/stdout.txt" "$prefix/plain.txt" || fail "the capture changed check's answer"
    call "$dir" 0 capture status
    grep -q '^Folder: C:\\captures-check, 1 capture file, ' "$prefix/stdout.txt" || fail "no capture file"
  else
    grep -qF '"msg" : "请先安装驱动组件"' "$prefix/stdout.txt" || fail "the TreatAs was not followed"
  fi
  call "$dir" 0 capture off
  call "$dir" 0 check --exe "$sorvi"
  cmp -s "$prefix/stdout.txt" "$prefix/plain.txt" || fail "check after capture off"
}

case_default_folder() {
  local dir
  dir=$(tools 64 right)
  snapshot before
  call "$dir" 0 capture on --bitness 64
  expect_line \
    "Every process that creates the key's component writes a capture file into C:\\ProgramData\\Sorvi\\Captures $bounds."
  [ -d "$prefix/drive_c/ProgramData/Sorvi/Captures" ] || fail "no default folder"
  [ "$(value_of 64 "$classes\\$capture\\Capture" Folder)" = 'C:\ProgramData\Sorvi\Captures' ] ||
    fail "Folder"
  call "$dir" 0 capture off --bitness 64
  unchanged_since before
}

case_off_when_nothing_is_on() {
  local bits
  snapshot before
  for bits in 64 32; do
    call "$(tools "$bits" right)" 0 capture off
    expect_line "No capture is on for $bits-bit programs: nothing to turn off."
  done
  unchanged_since before
}

# The capture component's file gone while the capture is on: status says
# what that breaks, and off still works.
case_off_with_the_dll_gone() {
  local dir=$prefix/drive_c/tools-gone dll since
  mkdir -p "$dir"
  cp "$bin64/sorvi-call.exe" "$dir/"
  cp "$(capture_dll_of 64)" "$dir/sorvi-capture.dll"
  dll=$(win_path "$dir/sorvi-capture.dll")
  snapshot before
  call "$dir" 0 capture on --folder 'C:\captures-gone'
  since=$(since_of)
  rm "$dir/sorvi-capture.dll"
  call "$dir" 0 capture status
  expect_line "Warning: the capture component's file $dll is gone, so every creation of the key's component for 64-bit programs fails while the capture is on: run sorvi-call capture off --bitness 64 now."
  call "$dir" 0 capture off
  expect_line "Capture off for 64-bit programs, on since $since." \
    'No capture file is in C:\captures-gone.'
  unchanged_since before
}

case_refused_not_registered_in_that_view() {
  wine reg delete "$classes\\$component\\InprocServer32" /f /reg:32 >/dev/null 2>&1
  snapshot before
  call "$(tools 32 right)" 9 capture on
  expect_err_line "sorvi-call: The key's component is not registered for 32-bit programs: HKLM\\Software\\Classes\\CLSID\\$component\\InprocServer32 is missing from the 32-bit registry view, so there is nothing to capture. Install the key's driver package, or capture the other bitness with sorvi-call.exe and sorvi-capture.dll of its release archive."
  unchanged_since before
  wine regsvr32 /s "$(win_path "$bin86/sorvi-simkey.dll")" >/dev/null 2>&1
}

case_refused_treat_as_set() {
  local dir
  dir=$(tools 64 right)
  wine reg add "$classes\\$component\\TreatAs" /ve /d "$other" /f /reg:64 >/dev/null 2>&1
  snapshot before
  call "$dir" 9 capture on
  expect_err_line "sorvi-call: The component's class has a TreatAs in the 64-bit registry view already (HKLM\\Software\\Classes\\CLSID\\$component\\TreatAs, naming $other): something else redirects its creations, and a capture would take that over. Nothing was changed; find out what set it before removing it."
  unchanged_since before
  call "$dir" 0 capture off
  expect_line "No capture is on for 64-bit programs: nothing to turn off." \
    "The component's class has a TreatAs in the 64-bit registry view that is not a capture's (HKLM\\Software\\Classes\\CLSID\\$component\\TreatAs, naming $other): capture leaves it as it is."
  unchanged_since before
  wine reg delete "$classes\\$component\\TreatAs" /f /reg:64 >/dev/null 2>&1

  wine reg add "HKCU\\Software\\Classes\\CLSID\\$component\\TreatAs" /ve /d "$other" /f /reg:64 >/dev/null 2>&1
  snapshot before
  call "$dir" 9 capture on
  expect_err_line "sorvi-call: The component's class has a TreatAs for this user in the 64-bit registry view (HKCU\\Software\\Classes\\CLSID\\$component\\TreatAs, naming $other), which COM follows before the machine's, so a capture would never be reached. Nothing was changed; find out what set it before removing it."
  unchanged_since before
  [ "$(value_of 64 "HKCU\\Software\\Classes\\CLSID\\$component\\TreatAs")" = "$other" ] ||
    fail "the user's TreatAs changed"
  wine reg delete "HKCU\\Software\\Classes\\CLSID\\$component\\TreatAs" /f /reg:64 >/dev/null 2>&1
}

case_refused_already_on() {
  local dir
  dir=$(tools 32 right)
  call "$dir" 0 capture on --folder 'C:\captures-twice'
  snapshot on
  call "$dir" 9 capture on --folder 'C:\captures-elsewhere'
  grep -q '^sorvi-call: A capture is on already for 32-bit programs (since .*, into C:\\captures-twice): sorvi-call capture status --bitness 32 shows it, sorvi-call capture off --bitness 32 ends it\.$' \
    "$prefix/stderr.txt" || fail "not refused as on already"
  unchanged_since on
  [ -d "$prefix/drive_c/captures-elsewhere" ] && fail "a second folder was made"
  call "$dir" 0 capture off
}

# A folder that is a link (made here: Wine cannot make one) would send the
# files where it leads.
case_refused_folder_a_link() {
  local dir
  dir=$(tools 64 right)
  mkdir -p "$prefix/drive_c/captures-target"
  ln -sfn captures-target "$prefix/drive_c/captures-link"
  snapshot before
  call "$dir" 9 capture on --folder 'C:\captures-link'
  expect_err_line "sorvi-call: The folder C:\\captures-link is a link or a junction, which the capture does not follow: nothing was changed. Name a folder that is none with --folder."
  unchanged_since before
  [ -z "$(ls -A "$prefix/drive_c/captures-target")" ] || fail "something went where the link leads"
  rm "$prefix/drive_c/captures-link"
}

case_refused_without_the_right_dll() {
  local bits dir
  snapshot before
  for bits in 64 32; do
    dir=$(tools "$bits" none)
    call "$dir" 9 capture on
    expect_err_line "sorvi-call: There is no sorvi-capture.dll beside sorvi-call.exe ($(win_path "$dir")\\sorvi-capture.dll): a capture for $bits-bit programs needs sorvi-call.exe and sorvi-capture.dll of the $([ "$bits" = 32 ] && echo x86 || echo x64) release archive, side by side."
    dir=$(tools "$bits" wrong)
    call "$dir" 9 capture on
    expect_err_line "sorvi-call: $(win_path "$dir")\\sorvi-capture.dll is built for $((96 - bits))-bit programs, not for $bits-bit ones: a capture for $bits-bit programs needs sorvi-call.exe and sorvi-capture.dll of the $([ "$bits" = 32 ] && echo x86 || echo x64) release archive, side by side."
  done
  # The 32-bit sorvi-call asked for the 64-bit view has its own DLL beside.
  dir=$(tools 32 right)
  call "$dir" 9 capture on --bitness 64
  expect_err_line "sorvi-call: $(win_path "$dir")\\sorvi-capture.dll is built for 32-bit programs, not for 64-bit ones: a capture for 64-bit programs needs sorvi-call.exe and sorvi-capture.dll of the x64 release archive, side by side."
  unchanged_since before
}

run_cases

#!/usr/bin/env bash
# The shipped programs and libraries import Windows system DLLs only (no
# compiler runtime DLL) and keep ASLR and DEP on; with --subsystem N each
# file must also be built for that subsystem (2: Windows GUI, no console).
# Usage: check_pe.sh [--subsystem N] OBJDUMP FILE...
set -u
subsystem=
if [ "${1:-}" = --subsystem ]; then subsystem=$2; shift 2; fi
objdump=$1; shift
allowed='^(kernel32|user32|advapi32|bcrypt|ole32|oleaut32|shell32|shlwapi|msvcrt|ucrtbase|rpcrt4|api-ms-win-[a-z0-9-]+)\.dll$'
status=0
for file in "$@"; do
  headers=$("$objdump" -p "$file") || { echo "$file: objdump failed"; status=1; continue; }
  while read -r dll; do
    if ! printf '%s\n' "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$allowed"; then
      echo "$file: imports $dll"; status=1
    fi
  done < <(printf '%s\n' "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p')
  flags=$(printf '%s\n' "$headers" | sed -n '/^DllCharacteristics/,/^[A-Z]/p')
  wanted=(DYNAMIC_BASE NX_COMPAT)
  if printf '%s\n' "$headers" | grep -q '^Magic.*020b'; then wanted+=(HIGH_ENTROPY_VA); fi
  for flag in "${wanted[@]}"; do
    printf '%s\n' "$flags" | grep -q "$flag" || { echo "$file: no $flag"; status=1; }
  done
  if [ -n "$subsystem" ]; then
    found=$(printf '%s\n' "$headers" | sed -n 's/^Subsystem[[:space:]]*\([0-9a-fA-F]*\).*/\1/p')
    [ -n "$found" ] && [ $((16#$found)) -eq "$subsystem" ] \
      || { echo "$file: subsystem ${found:-none}, not $subsystem"; status=1; }
  fi
  "$objdump" -t "$file" | grep -q '__stack_chk_fail' \
    || { echo "$file: no stack protector"; status=1; }
  # The guard is ours, seeded by our entry point: the compiler library's
  # seeding loads a cryptographic provider on every start.
  if printf '%s\n' "$headers" | grep -Eq '^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+Crypt(AcquireContext|GenRandom)'; then
    echo "$file: imports the library's stack guard seeding"; status=1
  fi
  start=$("$objdump" -f "$file" | sed -n 's/^start address 0x0*//p')
  entry=$("${objdump%objdump}nm" "$file" | sed -n 's/^0*\([0-9a-f]*\) T _\{0,1\}Sorvi\(Windows\|Console\|Dll\)Startup\(@12\)\{0,1\}$/\1/p')
  [ -n "$start" ] && printf '%s\n' "$entry" | grep -qx "$start" || { echo "$file: entry point is not Sorvi's startup"; status=1; }
  # From ADVAPI32, which ole32 loads anyway, Sorvi.exe takes the guard's seed
  # alone: RtlGenRandom, exported as SystemFunction036.
  if [ "$(basename "$file")" = Sorvi.exe ]; then
    others=$(printf '%s\n' "$headers" | sed -n '/DLL Name: advapi32/I,/^[[:space:]]*$/p' \
      | awk 'NR > 2 && NF >= 3 { print $3 }' | grep -vx SystemFunction036 | tr '\n' ' ')
    [ -z "$others" ] || { echo "$file: imports from ADVAPI32 $others"; status=1; }
  fi
done
[ $status -eq 0 ] && echo "checked: $*"
exit $status

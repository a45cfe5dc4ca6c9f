#!/usr/bin/env bash
# The shipped programs and libraries import Windows system DLLs only (no
# compiler runtime DLL) and keep ASLR and DEP on; with --subsystem N each
# file must also be built for that subsystem (2: Windows GUI, no console).
# The stack protector and the entry point are read from each file's PDB,
# the one its debug directory names, beside it; --no-symbols is for a tree
# built without debug information, where neither can be read.
# Usage: check_pe.sh [--no-symbols] OBJDUMP LLVM_BIN [--subsystem N] FILE...
set -u
# How a binary names its PDB: debug_pdb, pdb_key.
# shellcheck source=packaging/symbol_store.sh
source "$(dirname "${BASH_SOURCE[0]}")/../packaging/symbol_store.sh" || exit 1
subsystem='' symbols=1 tools=() files=()
while [ $# -gt 0 ]; do
  case $1 in
    --subsystem) subsystem=$2; shift 2 ;;
    --no-symbols) symbols=; shift ;;
    *) if [ ${#tools[@]} -lt 2 ]; then tools+=("$1"); else files+=("$1"); fi; shift ;;
  esac
done
objdump=${tools[0]} llvm_bin=${tools[1]}
readobj=$llvm_bin/llvm-readobj pdbutil=$llvm_bin/llvm-pdbutil
allowed='^(kernel32|user32|advapi32|bcrypt|ole32|oleaut32|shell32|shlwapi|msvcrt|ucrtbase|rpcrt4|api-ms-win-[a-z0-9-]+)\.dll$'

# check_symbols FILE: its PDB is there and is the one it names, links the
# stack protector, and names our startup at the entry point (x86: _Name@12).
check_symbols() {
  local file=$1 named pdb publics start section offset base
  named=$(debug_pdb "$file")
  [ -n "$named" ] || { echo "$file: names no PDB in its debug directory"; return 1; }
  pdb=$(dirname "$file")/$(basename "${named% *}")
  [ -f "$pdb" ] || { echo "$file: no PDB $pdb beside it"; return 1; }
  [ "$(pdb_key "$pdb")" = "${named#* }" ] \
    || { echo "$file: $pdb is not its PDB (GUID and age ${named#* })"; return 1; }
  publics=$("$pdbutil" dump --publics "$pdb") \
    || { echo "$file: cannot read the publics of $pdb"; return 1; }
  printf '%s\n' "$publics" | grep -q '`_*__stack_chk_fail`' \
    || { echo "$file: no stack protector"; return 1; }
  # The startups' addresses as section:offset (decimal), one of them the
  # address the PE header gives for the entry point.
  start=$("$objdump" -f "$file" | sed -n 's/^start address 0x//p')
  while read -r section offset; do
    base=$("$objdump" -h "$file" | awk -v n=$((section - 1)) '$1 == n "" { print $4 }')
    [ -n "$start" ] && [ -n "$base" ] && [ $((16#$start)) -eq $((16#$base + offset)) ] && return 0
  done < <(printf '%s\n' "$publics" \
    | awk '/`_?Sorvi(Windows|Console|Dll)Startup(@12)?`/ { getline; sub(/.*addr = /, "")
        split($0, at, ":"); print at[1] + 0, at[2] + 0 }')
  echo "$file: entry point is not Sorvi's startup"; return 1
}
status=0
for file in "${files[@]}"; do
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
  # The guard is ours, seeded by our entry point: the compiler library's
  # seeding loads a cryptographic provider on every start.
  if printf '%s\n' "$headers" | grep -Eq '^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+Crypt(AcquireContext|GenRandom)'; then
    echo "$file: imports the library's stack guard seeding"; status=1
  fi
  if [ -n "$symbols" ]; then
    check_symbols "$file" || status=1
  else
    echo "$file: built without symbols, stack protector and entry point not read"
  fi
  # From ADVAPI32, which ole32 loads anyway, Sorvi.exe takes the guard's seed
  # alone: RtlGenRandom, exported as SystemFunction036.
  if [ "$(basename "$file")" = Sorvi.exe ]; then
    others=$(printf '%s\n' "$headers" | sed -n '/DLL Name: advapi32/I,/^[[:space:]]*$/p' \
      | awk 'NR > 2 && NF >= 3 { print $3 }' | grep -vx SystemFunction036 | tr '\n' ' ')
    [ -z "$others" ] || { echo "$file: imports from ADVAPI32 $others"; status=1; }
  fi
done
[ $status -eq 0 ] && echo "checked: ${files[*]}"
exit $status

#!/usr/bin/env bash
# Each import library names every export of the list, as a caller's compiler
# of that bitness names it: undecorated on x64, __stdcall's NAME@BYTES on
# x86, where the name the DLL is asked for is undecorated.
# Usage: import_libraries.sh LLVM_NM BITS EXPORTS.def LIBRARY...
set -euo pipefail
nm=$1 bits=$2 def=$3
shift 3
readobj=${nm/llvm-nm/llvm-readobj}
exports=$(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*@[0-9]*\) *$/\1/p' "$def")
[ -n "$exports" ] || { echo "$def: no exports"; exit 1; }
bad=0
for library in "$@"; do
  symbols=$("$nm" "$library")
  for export in $exports; do
    if [ "$bits" = 64 ]; then wanted=__imp_${export%@*}; else wanted=__imp__$export; fi
    if ! grep -qx "[0-9a-f]* [A-Z] $wanted" <<<"$symbols"; then
      echo "$library: no $wanted for $export"
      bad=1
    fi
  done
  # The short import members of LLVM's library say how the name is asked for.
  if [ "$bits" = 32 ] && "$readobj" "$library" | grep -q '^Format: COFF-import-file'; then
    if "$readobj" "$library" | grep '^Name type:' | grep -qv 'undecorate'; then
      echo "$library: an import asked for by a decorated name"
      bad=1
    fi
  fi
done
[ "$bad" = 0 ] && echo "every export of $def in $# import libraries"
exit $bad

#!/usr/bin/env bash
# What a parent team's debugger does with a shipped binary and the symbol
# store of its release: it takes the PDB the binary's debug directory names
# from the store (NAME.pdb/KEY/NAME.pdb, KEY its GUID and age) and names
# the function at an address through that PDB alone. The addresses come
# from the binary: its entry point, which is our startup, and each export
# of a DLL, the function of the export's name; each must resolve to the
# function and a source line, and to nothing without the PDB, so that no
# answer comes from DWARF or the exports. A binary is filed in the store
# under NAME/KEY/NAME, KEY its time stamp and size of image.
# Usage: symbols_test.sh LLVM_BIN STORE... [-- NAME...]
#   STORE: a store folder, a symbols archive (.zip), or a folder holding
#   *-symbols.zip; each must hold the binaries NAME... and all it holds are
#   checked.
# Usage: symbols_test.sh LLVM_BIN --tree STRIP FILE=NAME...
#   the store laid out from a built tree: each FILE stripped with STRIP,
#   filed as NAME, and the PDB beside FILE.
set -u
llvm_bin=$1; shift
# How the store files them: binary_key, debug_pdb, pdb_key, file_in_store.
readobj=$llvm_bin/llvm-readobj pdbutil=$llvm_bin/llvm-pdbutil
# shellcheck source=packaging/symbol_store.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../packaging/symbol_store.sh" || exit 1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# A crash's address lies inside a function, seldom on its first byte.
inside=2
# The startup each kind of binary enters at.
declare -A startup=([dll]=SorviDllStartup [gui]=SorviWindowsStartup [console]=SorviConsoleStartup)

# store_from_tree STORE STRIP FILE=NAME...
store_from_tree() {
  local store=$1 strip=$2 pair file name copy pdb
  shift 2
  for pair in "$@"; do
    file=${pair%=*} name=${pair##*=} copy=$work/${pair##*=}
    "$strip" --strip-all -o "$copy" "$file" || return 1
    read -r pdb _ < <(debug_pdb "$file")
    file_in_store "$copy" "$name" "$(dirname "$file")/$pdb" "$store" || return 1
  done
}

# check_binary STORE FILE: FILE one of the store's binaries.
check_binary() {
  local store=$1 file=$2 name headers kind pdb key rva labels=() addresses=() i
  name=$(basename "$file")
  [ "$(basename "$(dirname "$file")")" = "$(binary_key "$file")" ] \
    || fail "$name: not filed under its time stamp and size of image"
  "$readobj" --sections "$file" | grep -q 'Name: \.debug_' && fail "$name: carries DWARF"
  read -r pdb key < <(debug_pdb "$file")
  [ -n "${key:-}" ] || { fail "$name: names no PDB"; return; }
  [ -f "$store/$pdb/$key/$pdb" ] || { fail "$name: no $pdb/$key/$pdb in the store"; return; }
  [ "$(pdb_key "$store/$pdb/$key/$pdb")" = "$key" ] \
    || { fail "$name: $pdb/$key/$pdb has another GUID or age"; return; }

  headers=$("$readobj" --file-headers "$file")
  case $headers in
    *IMAGE_FILE_DLL*) kind=dll ;;
    *IMAGE_SUBSYSTEM_WINDOWS_GUI*) kind=gui ;;
    *) kind=console ;;
  esac
  rva=$(printf '%s\n' "$headers" | sed -n 's/.*AddressOfEntryPoint: //p')
  labels+=("${startup[$kind]}") addresses+=("$(printf '0x%X' $((rva + inside)))")
  while read -r symbol rva; do
    labels+=("$symbol") addresses+=("$(printf '0x%X' $((rva + inside)))")
  done < <("$readobj" --coff-exports "$file" \
    | awk '/Name:/ { name = $2 } /RVA:/ { print name, $2 }')

  # The debug directory's bare name points to the folder the debugger runs
  # in: the PDB's. The binary alone, in a folder of its own, resolves
  # nothing.
  local with=() without=() alone=$work/alone
  mapfile -t with < <(cd "$store/$pdb/$key" && "$llvm_bin/llvm-symbolizer" --obj="$file" \
    --relative-address --no-inlines --pretty-print "${addresses[@]}" | grep .)
  if ! { rm -rf "$alone" && mkdir "$alone" && cp "$file" "$alone/$name"; }; then
    fail "$name: cannot copy"; return
  fi
  mapfile -t without < <(cd "$alone" && "$llvm_bin/llvm-symbolizer" --obj="$name" \
    --relative-address --no-inlines --pretty-print "${addresses[@]}" 2>/dev/null | grep .)
  for i in "${!addresses[@]}"; do
    echo "$name+${addresses[$i]} (${labels[$i]}): ${with[$i]:-nothing}"
    [[ ${with[$i]:-} =~ ^${labels[$i]}\ at\ .+:[1-9][0-9]*:[0-9]+$ ]] \
      || fail "$name+${addresses[$i]}: not ${labels[$i]} and a source line"
    [[ ${without[$i]:-?? at} == '?? at'* ]] \
      || fail "$name+${addresses[$i]}: resolved without the PDB: ${without[$i]}"
  done
}

stores=() expected=()
if [ "${1:-}" = --tree ]; then
  strip=$2; shift 2
  store_from_tree "$work/tree-store" "$strip" "$@" || { echo "FAIL: cannot lay out the store"; exit 1; }
  stores=("$work/tree-store")
  for pair in "$@"; do expected+=("${pair##*=}"); done
else
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    if [ -d "$1" ] && compgen -G "$1/*-symbols.zip" >/dev/null; then
      stores+=("$1"/*-symbols.zip)
    else
      stores+=("$1")
    fi
    shift
  done
  [ "${1:-}" = -- ] && shift && expected=("$@")
fi
[ ${#stores[@]} -gt 0 ] || { echo "usage: symbols_test.sh LLVM_BIN STORE... [-- NAME...]"; exit 2; }

for store in "${stores[@]}"; do
  echo "== $store"
  if [[ $store == *.zip ]]; then
    unpacked=$work/$(basename "$store" .zip)
    unzip -q "$store" -d "$unpacked" || { fail "$store: cannot unpack"; continue; }
    store=$unpacked
  fi
  store=$(cd "$store" && pwd)
  declare -A found=()
  # A binary: NAME/KEY/NAME, NAME not a PDB; the store's top is three up.
  while IFS= read -r file; do
    name=$(basename "$file")
    if [ "$(basename "$(dirname "$(dirname "$file")")")" != "$name" ] || [[ $name == *.pdb ]]; then
      continue
    fi
    found[$name]=1
    check_binary "$(dirname "$(dirname "$(dirname "$file")")")" "$file"
  done < <(find "$store" -mindepth 3 -type f | sort)
  [ ${#found[@]} -gt 0 ] || fail "$store: holds no binary"
  for name in "${expected[@]}"; do
    [ -n "${found[$name]:-}" ] || fail "$store: no $name"
  done
  unset found
done
[ "$failed" -eq 0 ] && echo "symbols: every address named through the PDB alone"
exit "$failed"

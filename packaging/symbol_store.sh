# shellcheck shell=bash
# shellcheck disable=SC2154  # readobj, pdbutil: the caller's LLVM tools
# How a symbol store files a shipped binary and its PDB, for packaging and
# for the tests that read a store or a tree as a debugger does. The caller
# names LLVM's tools: readobj (llvm-readobj) and pdbutil (llvm-pdbutil).
#
# A symbol store files a binary and its PDB as a debugger asks for them:
# the binary as NAME/TIMESTAMPSIZEOFIMAGE/NAME, by the PE header's
# TimeDateStamp (8 hex digits) and the optional header's SizeOfImage, and
# the PDB as NAME.pdb/GUIDAGE/NAME.pdb, by the name, GUID (its text form
# without braces and dashes) and age that the binary's debug directory
# holds. All hex digits uppercase, leading zeros only in the time stamp.

# binary_key FILE: TIMESTAMPSIZEOFIMAGE of the PE file FILE.
binary_key() {
  local stamp size
  read -r stamp size < <("$readobj" --file-headers "$1" 2>/dev/null | awk '
    $1 == "TimeDateStamp:" && stamp == "" { stamp = $NF; gsub(/[()]/, "", stamp) }
    $1 == "SizeOfImage:" { size = $2 }
    END { print stamp, size }')
  [ -n "$stamp" ] && [ -n "$size" ] || return 1
  printf '%08X%X\n' "$stamp" "$size"
}

# guid_age GUID AGE: the store's GUIDAGE of a GUID as LLVM's tools print it
# ({8-4-4-4-12}) and a decimal age.
guid_age() {
  local guid=${1//[\{\}-]/}
  printf '%s%X\n' "${guid^^}" "$2"
}

# debug_pdb FILE: "NAME.pdb GUIDAGE", the PDB that FILE's debug directory
# names; nothing when it names none.
debug_pdb() {
  local name guid age
  read -r name guid age < <("$readobj" --coff-debug-directory "$1" 2>/dev/null | awk '
    $1 == "PDBGUID:" { guid = $2 } $1 == "PDBAge:" { age = $2 } $1 == "PDBFileName:" { name = $2 }
    END { print name, guid, age }')
  [ -n "$name" ] && [ -n "$guid" ] && [ -n "$age" ] || return 0
  echo "$name $(guid_age "$guid" "$age")"
}

# pdb_key PDB: the GUIDAGE that the PDB file holds of itself; nothing when
# it is no PDB.
pdb_key() {
  local guid age
  read -r guid age < <("$pdbutil" dump --summary "$1" 2>/dev/null | awk '
    $1 == "GUID:" { guid = $2 } $1 == "Age:" { age = $2 } END { print guid, age }')
  [ -n "$guid" ] && [ -n "$age" ] || return 0
  guid_age "$guid" "$age"
}

# file_in_store FILE NAME PDB STORE: FILE filed as NAME in STORE, and PDB,
# the PDB FILE's debug directory names, beside it as the store wants it.
file_in_store() {
  local file=$1 name=$2 pdb=$3 store=$4 named key folder
  read -r named key < <(debug_pdb "$file")
  [ -n "${key:-}" ] || return 1
  folder=$store/$name/$(binary_key "$file") || return 1
  mkdir -p "$store/$named/$key" "$folder" &&
    cp "$pdb" "$store/$named/$key/$named" && cp "$file" "$folder/$name"
}

#!/usr/bin/env bash
# The symbols archive as packaging makes it from a built tree: a symbol
# store whose folders are named as a debugger asks for them, read here from
# the binaries' own bytes (NAME/TIMESTAMPSIZEOFIMAGE/NAME and
# NAME.pdb/GUIDAGE/NAME.pdb). Then check_symbols, which check_dist runs on
# each archive: the store passes as made, and a PDB or binary missing, a
# PDB of another GUID or age, a binary of other bytes or a file too many
# give one line each and exit code 1.
# Usage: symbol_store_check_test.sh SOURCE_DIR TREE_DIR
set -u
source_dir=$1 tree=$2
# shellcheck source=tests/release/tree_test_setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/tree_test_setup.sh"
fail() { echo "FAIL: $*"; failed=1; }

sound=$work/sound
package_binaries "$tree" "$work/installed" "$sound/files" "$sound/symbols" binaries \
  >"$work/package.log" 2>&1 || { cat "$work/package.log"; echo "packaging failed"; exit 1; }

# le FILE OFFSET SIZE: the little-endian number of SIZE bytes there.
le() { od -An -j "$2" -N "$3" --endian=little -tu"$3" "$1" | tr -d ' '; }
# store_paths FILE: where the store files FILE and then the PDB it names,
# from its PE headers and the CodeView record (type 2) of its debug
# directory: "RSDS", the GUID's 16 bytes, the age, the PDB's name.
store_paths() {
  local file=$1 pe optional directories rva size sections section end start raw="" entry
  pe=$(le "$file" 60 4)
  optional=$((pe + 24))
  directories=$((optional + 112))
  [ "$(le "$file" "$optional" 2)" -eq 267 ] && directories=$((optional + 96))  # PE32
  printf '%s/%08X%X/%s\n' "${file##*/}" "$(le "$file" $((pe + 8)) 4)" \
    "$(le "$file" $((optional + 56)) 4)" "${file##*/}"
  rva=$(le "$file" $((directories + 6 * 8)) 4)
  size=$(le "$file" $((directories + 6 * 8 + 4)) 4)
  sections=$(le "$file" $((pe + 6)) 2)
  section=$((optional + $(le "$file" $((pe + 20)) 2)))
  for ((end = section + 40 * sections; section < end; section += 40)); do
    start=$(le "$file" $((section + 12)) 4)
    if [ "$rva" -ge "$start" ] && [ "$rva" -lt $((start + $(le "$file" $((section + 8)) 4))) ]; then
      entry=$((rva - start + $(le "$file" $((section + 20)) 4)))
    fi
  done
  for ((end = entry + size; entry < end; entry += 28)); do
    [ "$(le "$file" $((entry + 12)) 4)" -eq 2 ] && raw=$(le "$file" $((entry + 24)) 4)
  done
  [ -n "$raw" ] || { echo "no CodeView record"; return; }
  local pdb
  pdb=$(tail -c +$((raw + 25)) "$file" | head -c 260 | tr '\0' '\n' | head -n 1)
  printf '%s/%08X%04X%04X%s%X/%s\n' "$pdb" "$(le "$file" $((raw + 4)) 4)" \
    "$(le "$file" $((raw + 8)) 2)" "$(le "$file" $((raw + 10)) 2)" \
    "$(od -An -j $((raw + 12)) -N 8 -tx1 "$file" | tr -d ' \n' | tr a-f A-F)" \
    "$(le "$file" $((raw + 20)) 4)" "$pdb"
}

count=0
while IFS= read -r path; do
  while IFS= read -r stored; do
    [ -f "$sound/symbols/$stored" ] || fail "$path: no $stored in the store"
  done < <(store_paths "$sound/files/$path")
  cmp -s "$sound/files/$path" "$sound/symbols/$(store_paths "$sound/files/$path" | head -n 1)" ||
    fail "$path: the store's copy is not the shipped bytes"
  count=$((count + 1))
done < <(archive_binaries "$sound/files")
[ "$count" -gt 0 ] || fail "no binaries packaged"

# The store's paths of the two binaries the cases change.
mapfile -t exe < <(store_paths "$sound/files/redist/Sorvi.exe")
mapfile -t other < <(store_paths "$sound/files/sdk/sorvi-standin.exe")
# Sorvi.exe naming its PDB with age 2, filed under that key, for a PDB of
# another age.
key() { local folder=${1%/*}; echo "${folder#*/}"; }
aged=Sorvi.pdb/$(key "${exe[1]}" | head -c 32)2/Sorvi.pdb
# shellcheck disable=SC2317  # run by run_case
another_age() {
  local raw
  raw=$("$readobj" --coff-debug-directory files/redist/Sorvi.exe |
    sed -n 's/^ *PointerToRawData: //p' | head -n 1)
  printf '\002' | dd of=files/redist/Sorvi.exe bs=1 seek=$((raw + 20)) conv=notrunc status=none
  cp files/redist/Sorvi.exe "symbols/${exe[0]}"
  mv "symbols/${exe[1]%/*}" "symbols/${aged%/*}"
}

# run_case NAME WANTED-LINES ACTION: a copy of the sound folders, changed
# by the shell command ACTION run in it, then checked.
run_case() {
  local name=$1 wanted=$2 rc=0 got
  cp -a "$sound" "$work/$name"
  (cd "$work/$name" && eval "$3") || { fail "$name: the case cannot be made"; return; }
  got=$(check_symbols "$work/$name/files" "$work/$name/symbols" 2>&1) || rc=$?
  if [ -z "$wanted" ]; then
    if [ "$rc" -ne 0 ] || [ -n "$got" ]; then fail "$name: exit code $rc, printed: $got"; fi
  elif [ "$rc" -ne 1 ] || [ "$got" != "$wanted" ]; then
    fail "$name: exit code $rc, not 1, or not the lines wanted:"
    diff <(printf '%s\n' "$wanted") <(printf '%s\n' "$got")
  fi
}
a="[test] $arch: the symbols archive"
run_case whole "" :
run_case no_pdb "$a lacks ${exe[1]}, the PDB that redist/Sorvi.exe names" "rm symbols/${exe[1]}"
run_case another_guid \
  "$a's ${exe[1]} holds the GUID and age $(key "${other[1]}"), not $(key "${exe[1]}") as redist/Sorvi.exe names them" \
  "cp symbols/${other[1]} symbols/${exe[1]}"
run_case another_age \
  "$a's $aged holds the GUID and age $(key "${exe[1]}"), not $(key "$aged") as redist/Sorvi.exe names them" \
  another_age
run_case not_a_pdb \
  "$a's ${exe[1]} holds the GUID and age of no PDB, not $(key "${exe[1]}") as redist/Sorvi.exe names them" \
  "echo text >symbols/${exe[1]}"
run_case no_binary "$a lacks ${exe[0]}, the binary redist/Sorvi.exe" "rm symbols/${exe[0]}"
run_case other_bytes "$a's ${exe[0]} is not the bytes of redist/Sorvi.exe" \
  "cp files/sdk/sorvi-standin.exe symbols/${exe[0]}"
run_case a_debug_file "$a holds Sorvi.exe.debug, which no shipped binary names" \
  "echo dwarf >symbols/Sorvi.exe.debug"
[ "$failed" -eq 0 ] && echo "symbol store: $count binaries filed; all cases passed"
exit "$failed"

# shellcheck shell=bash
# How a debugger pairs a binary with its PDB: the name, GUID and age that
# the binary's debug directory records, which the PDB must carry too. A key
# is the GUID's 32 hex digits in its text form's order, then the age in
# hex, as symbol stores file the PDB. LLVM_BIN: LLVM's tool folder.

# binary_pdb LLVM_BIN FILE: "NAME KEY" of the PDB FILE names, or nothing.
binary_pdb() {
  "$1/llvm-readobj" --coff-debug-directory "$2" | awk '
    /PDBGUID:/ { guid = $2; gsub(/[{}-]/, "", guid) }
    /PDBAge:/ { age = $2 }
    /PDBFileName:/ { name = $2 }
    END { if (name != "" && guid != "") printf "%s %s%X\n", name, toupper(guid), age }'
}

# pdb_key LLVM_BIN PDB: the KEY the PDB itself carries, or nothing.
pdb_key() {
  "$1/llvm-pdbutil" dump --summary "$2" 2>/dev/null | awk '
    $1 == "Age:" { age = $2 }
    $1 == "GUID:" { guid = $2; gsub(/[{}-]/, "", guid) }
    END { if (guid != "") printf "%s%X\n", toupper(guid), age }'
}

#!/usr/bin/env bash
# packaging/pe-pad.sh on a stripped binary with 0 to 7 bytes after its end: it
# ends on 8 bytes, its own bytes kept and zeros after them, its PE checksum
# the one osslsigncode calculates, unsigned and once signed; padded again
# it stays as it is. A signed file and a file that is no PE are refused
# and left as they were.
# Usage: pe_pad_test.sh SOURCE_DIR TREE_DIR BINARY
set -u
source_dir=$1 tree=$2 binary=$3
# shellcheck source=tests/release/tree_test_setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/tree_test_setup.sh"
pad=$source_dir/packaging/pe-pad.sh
fail() { echo "FAIL: $*"; failed=1; }

make_test_signer "$work" >/dev/null || { echo "cannot make a signer"; exit 1; }
"$strip" --strip-all -o "$work/stripped" "$binary" || { echo "cannot strip $binary"; exit 1; }
# The checksum's offset: the PE header's, which the DOS header holds, and 88.
checksum=$(($(od -An -j 60 -N 4 --endian=little -tu4 "$work/stripped") + 88))

for extra in 0 1 2 3 4 5 6 7; do
  file=$work/$extra.exe
  { cat "$work/stripped"; head -c "$extra" /dev/zero | tr '\0' 'x'; } >"$file"
  before=$(stat -c %s "$file")
  cp "$file" "$work/before"
  bash "$pad" "$file" || { fail "$extra: refused"; continue; }
  size=$(stat -c %s "$file")
  [ "$size" -eq $(((before + 7) / 8 * 8)) ] || fail "$extra: $before bytes became $size"
  # Apart from the checksum's four bytes, the old bytes and then zeros.
  [ "$(cmp -l "$work/before" <(head -c "$before" "$file") |
    awk -v first=$((checksum + 1)) -v last=$((checksum + 4)) '$1 < first || $1 > last' |
    wc -l)" -eq 0 ] || fail "$extra: bytes other than the checksum changed"
  [ "$(tail -c $((size - before)) "$file" | tr -d '\0' | wc -c)" -eq 0 ] ||
    fail "$extra: the padding is not zeros"
  verify_binary "$file" || fail "$extra: unsigned, osslsigncode disagrees"
  cp "$file" "$work/padded"
  bash "$pad" "$file" && cmp -s "$file" "$work/padded" || fail "$extra: padded twice, it changed"
  osslsigncode sign -pkcs12 "$work/signer.p12" -readpass "$work/password" -h sha256 \
    -in "$file" -out "$file.signed" >/dev/null || { fail "$extra: cannot sign"; continue; }
  verify_binary "$file.signed" "$work/cert.pem" || fail "$extra: signed, osslsigncode disagrees"
done

refused() {  # NAME FILE WANTED
  cp "$2" "$work/kept"
  bash "$pad" "$2" 2>"$work/err" && fail "$1: padded"
  grep -qF -- "$3" "$work/err" || { fail "$1: not refused with '$3':"; cat "$work/err"; }
  cmp -s "$2" "$work/kept" || fail "$1: changed"
}
refused signed "$work/1.exe.signed" "signed already"
printf 'text\n' >"$work/text"
refused "a text" "$work/text" "no MZ header"
# A DOS header whose next header is an older kind's.
{ printf MZ; head -c 58 /dev/zero; printf '\100\0\0\0NE'; head -c 64 /dev/zero; } >"$work/ne.exe"
refused "no PE header" "$work/ne.exe" "no PE signature"
[ "$failed" -eq 0 ] && echo "pe-pad: all cases passed"
exit "$failed"

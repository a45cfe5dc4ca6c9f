#!/usr/bin/env bash
# pe-pad.sh FILE: an unsigned PE file padded in place with zero bytes to a
# multiple of 8 bytes, as Authenticode lays out a signed file, and its PE
# checksum written again for the padded bytes. An unsigned PE file may end
# on any byte, and on an odd one checksum readers part ways: the PE rules
# pad the last word with zero, others drop the byte. A signer pads a
# file itself before it appends the signature, and which of those bytes it
# hashes differs between signers; padded here, no signer adds any. A file
# that already ends on the boundary keeps its bytes, its checksum written
# again. A signed file, whose signature must stay its last bytes, or one
# that is no PE file is refused with one line on stderr and exit code 1.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: pe-pad.sh FILE" >&2; exit 2; }
file=$1
refuse() { echo "pe-pad.sh: $file: $*" >&2; exit 1; }

[ -f "$file" ] && [ -w "$file" ] || refuse "no file that can be written"
# read_le OFFSET SIZE: the little-endian number of SIZE (2 or 4) bytes there.
read_le() {
  local value
  value=$(od -An -v -j "$1" -N "$2" --endian=little -tu"$2" "$file" | tr -d ' ')
  [ -n "$value" ] || refuse "ends before offset $(($1 + $2))"
  echo "$value"
}

[ "$(head -c 2 "$file")" = MZ ] || refuse "no MZ header"
pe=$(read_le 60 4)
[ "$(od -An -v -j "$pe" -N 4 -tx1 "$file" | tr -d ' ')" = 50450000 ] || refuse "no PE signature"
# The PE rules keep the headers on 8 bytes; the checksum's words must be
# whole words of the file.
[ $((pe % 8)) -eq 0 ] || refuse "its PE header is not on 8 bytes"
optional=$((pe + 24))
case $(read_le "$optional" 2) in
  267) directories=$((optional + 96)) ;;   # PE32
  523) directories=$((optional + 112)) ;;  # PE32+
  *) refuse "an optional header of neither PE32 nor PE32+" ;;
esac
[ "$(read_le $((pe + 20)) 2)" -ge $((directories + 40 - optional)) ] ||
  refuse "an optional header without the certificate table's entry"
[ "$(read_le $((directories + 32 + 4)) 4)" -eq 0 ] ||
  refuse "signed already: padding would put bytes after its signature"

size=$(stat -c %s "$file")
pad=$(((8 - size % 8) % 8))
head -c "$pad" /dev/zero >>"$file"
size=$((size + pad))

# The checksum: the file's 16-bit little-endian words, the checksum's own
# two words taken as zero, summed with the carry folded back in, plus the
# file's length.
sum=$(od -An -v --endian=little -tu2 "$file" | awk -v skip=$(((optional + 64) / 2)) '
  { for (i = 1; i <= NF; i++) {
      if (word != skip && word != skip + 1) { sum += $i; if (sum >= 65536) sum -= 65535 }
      word++
  } }
  END { print sum + 0 }')
checksum=$((sum + size))
bytes=$(printf '\\0%03o' $((checksum & 255)) $((checksum >> 8 & 255)) $((checksum >> 16 & 255)) \
  $((checksum >> 24 & 255)))
printf '%b' "$bytes" | dd of="$file" bs=1 seek=$((optional + 64)) conv=notrunc status=none

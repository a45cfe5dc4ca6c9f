#!/usr/bin/env bash
# The documents and notices that ship, made at build time from their one
# source each (packaging/shipping.cmake runs this; the install rules there
# put them into the archives):
#
#   documents.sh messages SOURCE.md OUT           the message table, marked in SOURCE.md
#   documents.sh simkey NAME SOURCE.md OUT        the simulated key's part for parent
#                                                 teams (NAME: its shipped file), marked
#   documents.sh guide signed|unsigned GUIDE OUT  the guide with the paragraph on the
#                                                 release's signature that holds
#   documents.sh notices OUT JSONCPP_VERSION JSONCPP_DIR [GTEST_DIR] -- BITNESS TRIPLE...
#                                                 the texts of what the binaries of
#                                                 every bitness link in; with GTEST_DIR,
#                                                 GoogleTest's too (the self-test pack)
set -euo pipefail
say() { printf '[documents] %s\n' "$*" >&2; }

message_begin='<!-- message-table:begin -->'
message_end='<!-- message-table:end -->'
simkey_begin='<!-- simulated-key:begin -->'
simkey_end='<!-- simulated-key:end -->'

# extract FILE BEGIN END: the lines between each pair of markers in FILE.
extract_marked() {
  local file=$1 begin=$2 end=$3
  if ! grep -qF "$begin" "$file" || ! grep -qF "$end" "$file"; then
    say "$file has no text between $begin and $end"
    return 1
  fi
  awk -v b="$begin" -v e="$end" '$0 == e { on = 0 } on { print } $0 == b { on = 1 }' "$file"
}

write_messages() {
  local text
  text=$(extract_marked "$1" "$message_begin" "$message_end") || return 1
  printf '# Sorvi messages\n\n%s\n' "$text" >"$2"
}

# The simulated key's description for parent teams: the marked parts of
# sim/README.md, so the text has one source.
write_simkey_doc() {
  local text
  text=$(extract_marked "$2" "$simkey_begin" "$simkey_end") || return 1
  printf '# The simulated key (%s)\n%s\n' "$1" "$text" >"$3"
}

# The guide as it ships: of its two paragraphs on the release's signature,
# the one that holds for this package.
write_guide() {
  local kind=$1 guide=$2 drop begin end
  case $kind in
    signed) drop=release-unsigned ;;
    unsigned) drop=release-signed ;;
    *) say "guide: signed or unsigned, not $kind"; return 2 ;;
  esac
  begin="<!-- $drop:begin -->" end="<!-- $drop:end -->"
  if ! grep -qxF "$begin" "$guide" || ! grep -qxF "$end" "$guide"; then
    say "$guide has no text between $begin and $end"
    return 1
  fi
  awk -v b="$begin" -v e="$end" '$0 == b { off = 1 } !off { print } $0 == e { off = 0 }' \
    "$guide" >"$3"
}

# notice_of_packages TITLE FILE...: the Debian packages holding the FILEs
# (one for each bitness), then each of their copyright texts once.
notice_of_packages() {
  local title=$1 file package named=() texts=() text seen kind
  shift
  for file in "$@"; do
    package=$(dpkg -S "$(readlink -f "$file")" | head -n 1 | cut -d: -f1)
    named+=("$package $(dpkg-query -W -f='${Version}' "$package")")
    text=$(readlink -f "/usr/share/doc/$package/copyright")
    for seen in "${texts[@]}"; do cmp -s "$seen" "$text" && continue 2; done
    texts+=("$text")
  done
  [ ${#named[@]} -eq 1 ] && kind=package || kind=packages
  printf '\n==== %s, from the Debian %s %s ====\n' "$title" "$kind" \
    "$(printf '%s, ' "${named[@]}" | sed 's/, $//')"
  for text in "${texts[@]}"; do printf '\n'; cat "$text"; done
}

# The texts of everything linked into the binaries of every bitness, from
# the sources and the Debian packages they were built with: one file, the
# same in every archive, so that a parent that ships the DLL of one
# bitness and Sorvi.exe of the other ships one notice.
write_notices() {
  local file=$1 jsoncpp_version=$2 jsoncpp_dir=$3 gtest="" bitnesses=() mingw=() gcc=()
  shift 3
  if [ "$1" != -- ]; then gtest=$1; shift; fi
  [ "${1:-}" = -- ] || { say "notices: -- BITNESS TRIPLE... wanted"; return 2; }
  shift
  while [ $# -ge 2 ]; do
    bitnesses+=("$1")
    mingw+=("/usr/$2/lib/libmingwex.a")
    gcc+=("$("$2-g++-posix" -print-file-name=libstdc++.a)")
    shift 2
  done
  {
    printf 'Third-party notices\n\nSorvi links the following in statically, in its programs and libraries\nfor %s alike.\n' \
      "$(printf '%s and ' "${bitnesses[@]}" | sed 's/ and $//')"
    printf '\n==== jsoncpp %s ====\n\n' "$jsoncpp_version"
    cat "$jsoncpp_dir/LICENSE"
    notice_of_packages 'MinGW-w64 runtime and winpthreads' "${mingw[@]}"
    notice_of_packages 'GCC runtime libraries (libgcc, libstdc++, libssp)' "${gcc[@]}"
    if [ -n "$gtest" ]; then
      notice_of_packages 'GoogleTest, in the test programs' "$gtest/CMakeLists.txt"
    fi
  } >"$file.new"
  mv "$file.new" "$file"
}

case ${1:-} in
  messages) [ $# -eq 3 ] && write_messages "$2" "$3" ;;
  simkey) [ $# -eq 4 ] && write_simkey_doc "$2" "$3" "$4" ;;
  guide) [ $# -eq 4 ] && write_guide "$2" "$3" "$4" ;;
  notices) shift; write_notices "$@" ;;
  *) say "usage: documents.sh messages|simkey|guide|notices ..."; exit 2 ;;
esac

# shellcheck shell=bash
# Release packages and the check that they are reproducible. dev.sh sources
# this file and calls its cmd_ functions; they use dev.sh's helpers (say,
# ensure_packages, configure, ...). It sits beside release.cmake, which holds
# the compiler's and linker's half of the same promise. What ships is what
# the trees' `release` install component holds (sorvi_ship in
# cmake/modules.cmake), taken from the very trees the tests ran on.

simkey_packaged=sorvi-simkey-SIMULATED.dll
# The one folder of each release archive that a parent ships to field PCs,
# and all it holds: Sorvi.exe, sorvi-client.dll and the notices of what
# they link in. The modules' sorvi_ship lines put the two there; packaging
# and check_dist fail when the folder holds anything else or lacks one.
redist_folder=redist
notices=THIRD-PARTY-NOTICES.txt
redist_files=(Sorvi.exe sorvi-client.dll "$notices")
# The SDK's programs serve a parent's own tests: the self-test pack leaves
# them out.
sdk_folder=sdk
message_begin='<!-- message-table:begin -->'
message_end='<!-- message-table:end -->'
simkey_begin='<!-- simulated-key:begin -->'
simkey_end='<!-- simulated-key:end -->'
# The end-to-end programs of the self-test pack: each runs the Sorvi.exe
# beside it against the registered simulated key and needs nothing else.
selftest_programs=(run_tests device_e2e_tests fault_sweep_tests)

triple_of() { [ "$1" = x64 ] && echo x86_64-w64-mingw32 || echo i686-w64-mingw32; }

# The one time stamped into binaries, signatures and archives: the commit's,
# so that a package does not depend on when or where it was made. A tree
# without history of its own may name the time in SOURCE_DATE_EPOCH.
release_epoch() {
  local top
  top=$(git -C "$here" rev-parse --show-toplevel 2>/dev/null) || top=
  if [ -n "$top" ] && [ "$top" = "$(cd "$here" && pwd -P)" ]; then
    git -C "$here" log -1 --format=%ct
    return
  fi
  if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    say "no git history in $here: the release time is SOURCE_DATE_EPOCH ($SOURCE_DATE_EPOCH)"
    echo "$SOURCE_DATE_EPOCH"
    return
  fi
  say "no git history in $here and no SOURCE_DATE_EPOCH: no time to stamp the release with"
  return 1
}

project_version() {
  sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$(preset_dir "$1")/CMakeCache.txt"
}

# archive_binaries DIR: the programs and libraries under DIR, by their paths
# relative to it, in a fixed order.
archive_binaries() {
  (cd "$1" && find . -type f \( -name '*.exe' -o -name '*.dll' \) -printf '%P\n' | LC_ALL=C sort)
}

# stage_release ARCH DIR: the release component of ARCH's tree, as built, in
# DIR.
stage_release() {
  local arch=$1 stage=$2
  build_tree "$arch" sorvi_shipped
  rm -rf "$stage"
  cmake --install "$(preset_dir "$arch")" --component release --prefix "$stage" >/dev/null
}

utc_time() { date -u -d "@$1" +%Y-%m-%dT%H:%M:%SZ; }

# check_signer P12 PASSWORD_FILE EPOCH: the key and certificate in P12 sign
# as Windows accepts a signature, or one line says what is wrong: the
# password opens the file, its key is its certificate's, the certificate
# may sign code (codeSigning among its extended key uses, when it lists
# any) and is valid at the signing time EPOCH and today. The private key
# goes through a pipe, never to a file; only its public half is kept.
check_signer() {
  local p12=$1 password=$2 epoch=$3 cert key usages start end now legacy=()
  if ! cert=$(openssl pkcs12 -in "$p12" -passin "file:$password" -nokeys -clcerts 2>/dev/null); then
    legacy=(-legacy)  # a file made with the older ciphers
    cert=$(openssl pkcs12 "${legacy[@]}" -in "$p12" -passin "file:$password" -nokeys -clcerts \
      2>/dev/null) || {
      say "signing: $p12 does not open with the password in $password (a wrong password, or no PKCS#12 file)"
      return 1
    }
  fi
  key=$(openssl pkcs12 "${legacy[@]}" -in "$p12" -passin "file:$password" -nocerts -nodes \
    2>/dev/null | openssl pkey -pubout 2>/dev/null)
  if [ -z "$key" ]; then
    say "signing: $p12 holds no private key"
    return 1
  fi
  if ! printf '%s\n' "$cert" | openssl x509 -noout 2>/dev/null; then
    say "signing: $p12 holds no certificate of its key"
    return 1
  fi
  if [ "$key" != "$(printf '%s\n' "$cert" | openssl x509 -noout -pubkey)" ]; then
    say "signing: the key in $p12 is not the key of its certificate"
    return 1
  fi
  usages=$(printf '%s\n' "$cert" | openssl x509 -noout -ext extendedKeyUsage 2>/dev/null |
    sed -n '2,$p' | sed 's/^ *//')
  if [ -n "$usages" ] && ! grep -qx 'Code Signing' <<<"${usages//, /$'\n'}"; then
    say "signing: the certificate in $p12 may not sign code (its extended key usage: $usages), so Windows would reject its signatures"
    return 1
  fi
  start=$(date -u -d "$(printf '%s\n' "$cert" | openssl x509 -noout -startdate | cut -d= -f2)" +%s)
  end=$(date -u -d "$(printf '%s\n' "$cert" | openssl x509 -noout -enddate | cut -d= -f2)" +%s)
  now=$(date +%s)
  if [ "$epoch" -lt "$start" ] || [ "$epoch" -gt "$end" ] || [ "$now" -lt "$start" ] ||
    [ "$now" -gt "$end" ]; then
    say "signing: the certificate in $p12 is valid from $(utc_time "$start") to $(utc_time "$end"), not at the signing time $(utc_time "$epoch") and today $(utc_time "$now")"
    return 1
  fi
}

# Authenticode signing, when both variables name files. The password goes to
# osslsigncode as a file, never on a command line or into a log.
sign_args=()
signing_setup() {
  sign_args=()
  if [ -z "${SORVI_SIGN_PKCS12:-}" ] && [ -z "${SORVI_SIGN_PASSWORD_FILE:-}" ]; then
    say "unsigned: SORVI_SIGN_PKCS12 and SORVI_SIGN_PASSWORD_FILE are not set"
    return 0
  fi
  local variable
  for variable in SORVI_SIGN_PKCS12 SORVI_SIGN_PASSWORD_FILE; do
    if [ -z "${!variable:-}" ] || [ ! -r "${!variable}" ]; then
      say "$variable must name a readable file when signing"
      return 1
    fi
  done
  ensure_packages osslsigncode openssl
  check_signer "$SORVI_SIGN_PKCS12" "$SORVI_SIGN_PASSWORD_FILE" "$(release_epoch)" || return 1
  sign_args=(-pkcs12 "$SORVI_SIGN_PKCS12" -readpass "$SORVI_SIGN_PASSWORD_FILE" -h sha256
    -n Sorvi)
  if [ -n "${SORVI_SIGN_TIMESTAMP_URL:-}" ]; then
    sign_args+=(-ts "$SORVI_SIGN_TIMESTAMP_URL")
  fi
  say "signing with $SORVI_SIGN_PKCS12"
}

# sign_file FILE EPOCH: FILE signed in place, as the last change to it.
sign_file() {
  local file=$1 epoch=$2
  osslsigncode sign "${sign_args[@]}" -time "$epoch" -in "$file" -out "$file.signed" >/dev/null \
    || { say "signing $file failed"; rm -f "$file.signed"; return 1; }
  mv "$file.signed" "$file"
}

# Stripped binaries of one bitness in $2, in the folders of the archive
# their sorvi_ship names, their debug information in $3, one folder for
# all (a debug link names a file, not a path, so no two binaries may share
# a name), each binary linked to its debug file by name and CRC, padded to
# 8 bytes with its PE checksum written again (cmake/pe-pad.sh), then signed
# when signing_setup found a key; the rest of the release component in $2
# too unless $4 is "binaries". binutils stamp PE files with
# SOURCE_DATE_EPOCH when it is set, else with the clock.
package_binaries() {
  local arch=$1 out=$2 symbols=$3 what=${4:-all} stage triple path name epoch shared
  epoch=$(release_epoch)
  triple=$(triple_of "$arch")
  stage=$build/package/$arch-installed
  stage_release "$arch" "$stage"
  shared=$(archive_binaries "$stage" | xargs -r -n 1 basename | LC_ALL=C sort | uniq -d)
  if [ -n "$shared" ]; then
    say "$arch: two shipped binaries share a name, and so would their debug files: ${shared//$'\n'/ }"
    return 1
  fi
  mkdir -p "$out" "$symbols"
  while IFS= read -r path; do
    name=$(basename "$path")
    mkdir -p "$out/$(dirname "$path")"
    SOURCE_DATE_EPOCH=$epoch "$triple-objcopy" --only-keep-debug "$stage/$path" \
      "$symbols/$name.debug"
    SOURCE_DATE_EPOCH=$epoch "$triple-strip" --strip-all -o "$out/$path" "$stage/$path"
    (cd "$symbols" && SOURCE_DATE_EPOCH=$epoch "$triple-objcopy" \
      --add-gnu-debuglink="$name.debug" "$out/$path")
    bash "$here/cmake/pe-pad.sh" "$out/$path"
    if [ ${#sign_args[@]} -gt 0 ]; then sign_file "$out/$path" "$epoch"; fi
  done < <(archive_binaries "$stage")
  [ "$what" = binaries ] && return 0
  (cd "$stage" && find . -type f ! -name '*.exe' ! -name '*.dll' -exec cp --parents {} "$out/" \;)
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

# The texts of everything linked into the binaries of both bitnesses, from
# the sources and the Debian packages they were built with: one file, the
# same in both archives, so that a parent that ships the DLL of one
# bitness and Sorvi.exe of the other ships one notice. `selftest` adds
# GoogleTest, which the test programs link.
write_notices() {
  local file=$1 with=${2:-} arch mingw=() gcc=() triple
  for arch in "${bitnesses[@]}"; do
    triple=$(triple_of "$arch")
    mingw+=("/usr/$triple/lib/libmingwex.a")
    gcc+=("$("$triple-g++-posix" -print-file-name=libstdc++.a)")
  done
  {
    printf 'Third-party notices\n\nSorvi links the following in statically, in its programs and libraries\nfor %s alike.\n' \
      "$(printf '%s and ' "${bitnesses[@]}" | sed 's/ and $//')"
    printf '\n==== jsoncpp %s ====\n\n' "$jsoncpp_version"
    cat "$jsoncpp_dir/LICENSE"
    notice_of_packages 'MinGW-w64 runtime and winpthreads' "${mingw[@]}"
    notice_of_packages 'GCC runtime libraries (libgcc, libstdc++, libssp)' "${gcc[@]}"
    if [ "$with" = selftest ]; then
      notice_of_packages 'GoogleTest, in the test programs' "$SORVI_GTEST_SOURCE/CMakeLists.txt"
    fi
  } > "$file"
}
SORVI_GTEST_SOURCE=/usr/src/googletest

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
  text=$(extract_marked "$here/README.md" "$message_begin" "$message_end") || return 1
  printf '# Sorvi messages\n\n%s\n' "$text" > "$1"
}

# The simulated key's description for parent teams: the marked parts of
# sim/README.md, so the text has one source.
write_simkey_doc() {
  local text
  text=$(extract_marked "$here/sim/README.md" "$simkey_begin" "$simkey_end") || return 1
  printf '# The simulated key (%s)\n%s\n' "$simkey_packaged" "$text" > "$1"
}

# The guide as it ships: of its two paragraphs on the release's signature,
# the one that holds for this package (signing_setup found a key or not).
write_guide() {
  local guide=$here/docs/integration.md drop=release-signed begin end
  [ ${#sign_args[@]} -eq 0 ] || drop=release-unsigned
  begin="<!-- $drop:begin -->" end="<!-- $drop:end -->"
  if ! grep -qxF "$begin" "$guide" || ! grep -qxF "$end" "$guide"; then
    say "$guide has no text between $begin and $end"
    return 1
  fi
  awk -v b="$begin" -v e="$end" '$0 == b { off = 1 } !off { print } $0 == e { off = 0 }' \
    "$guide" > "$1"
}

# Fixed times, modes and order, no extra attributes: the same files give the
# same archive.
zip_folder() {
  local folder=$1 archive=$2 epoch=$3
  find "$folder" -type f -exec chmod 644 {} + -exec env TZ=UTC touch -d "@$epoch" {} +
  rm -f "$archive"
  (cd "$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort \
    | TZ=UTC zip -X -D -q -9 "$archive" -@)
}

# The programs and libraries of a release archive that its self-test pack
# holds: all but the SDK's.
selftest_binaries() { archive_binaries "$1" | { grep -v "^$sdk_folder/" || true; }; }

# The self-test pack, in one folder: the shipped binaries as they are in the
# release archive, the end-to-end programs and selftest.cmd, which Windows
# wants with CR LF line ends.
package_selftest() {
  local arch=$1 stage=$2 epoch=$3 dir triple program path
  dir=$(preset_dir "$arch")
  triple=$(triple_of "$arch")
  build_tree "$arch" "${selftest_programs[@]}" selftest-run
  mkdir -p "$stage/selftest"
  while IFS= read -r path; do
    cp "$stage/files/$path" "$stage/selftest/"
  done < <(selftest_binaries "$stage/files")
  for program in "${selftest_programs[@]}" selftest-run; do
    SOURCE_DATE_EPOCH=$epoch "$triple-strip" --strip-all -o "$stage/selftest/$program.exe" \
      "$dir/bin/$program.exe"
  done
  sed -e "s/@ARCH@/$arch/g" -e "s/@SIMKEY@/$simkey_packaged/g" \
    -e "s/@PROGRAMS@/${selftest_programs[*]}/g" -e 's/$/\r/' \
    "$here/tests/selftest/selftest.cmd" > "$stage/selftest/selftest.cmd"
  write_notices "$stage/selftest/$notices" selftest
}

# check_redist FOLDER WHAT: the redistributable folder of the unpacked or
# staged archive in FOLDER holds its files and nothing else; one line for
# each file or folder too many or missing.
check_redist() {
  local folder=$1/$redist_folder what=$2 held wanted name failed=0
  if [ ! -d "$folder" ]; then
    say "$what: no $redist_folder/ folder"
    return 1
  fi
  held=$(cd "$folder" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \) |
    LC_ALL=C sort)
  wanted=$(printf '%s\n' "${redist_files[@]}" | LC_ALL=C sort)
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    say "$what: $redist_folder/ holds $name, which a parent does not ship"
    failed=1
  done < <(LC_ALL=C comm -23 <(printf '%s\n' "$held") <(printf '%s\n' "$wanted"))
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    say "$what: $redist_folder/ lacks $name"
    failed=1
  done < <(LC_ALL=C comm -13 <(printf '%s\n' "$held") <(printf '%s\n' "$wanted"))
  return $failed
}

# The release archive: the binaries in the folders their modules ship them
# to, the documents at its top, the simulated key's beside the key, and the
# notices at the top and in the redistributable folder.
package_arch() {
  local arch=$1 version=$2 epoch=$3 dist=$4
  local stage=$build/package/$arch key
  rm -rf "$stage"
  package_binaries "$arch" "$stage/files" "$stage/symbols"
  write_guide "$stage/files/integration.md"
  cp "$build/package/MESSAGES.md" "$stage/files/MESSAGES.md"
  key=$(cd "$stage/files" && find . -type f -name "$simkey_packaged" -printf '%h\n' | head -n 1)
  [ -n "$key" ] || { say "$arch: no $simkey_packaged in the release component"; return 1; }
  cp "$build/package/SIMULATED-KEY.md" "$stage/files/$key/SIMULATED-KEY.md"
  mkdir -p "$stage/files/$redist_folder"
  cp "$build/package/$notices" "$stage/files/$notices"
  cp "$build/package/$notices" "$stage/files/$redist_folder/$notices"
  check_redist "$stage/files" "$arch" || return 1
  package_selftest "$arch" "$stage" "$epoch"
  zip_folder "$stage/files" "$dist/sorvi-$version-$arch.zip" "$epoch"
  zip_folder "$stage/symbols" "$dist/sorvi-$version-$arch-symbols.zip" "$epoch"
  zip_folder "$stage/selftest" "$dist/sorvi-$version-$arch-selftest.zip" "$epoch"
}

# cmd_package [DIR]: the archives in DIR (dist/). They are made beside it
# and take the last release's place only once all are whole: a package that
# fails leaves DIR as it was.
cmd_package() {
  local epoch arch version dist file
  epoch=$(release_epoch)
  ensure_packages zip
  ensure_jsoncpp
  dist=$(mkdir -p "${1:-$here/dist}" && cd "${1:-$here/dist}" && pwd)
  if [ -n "$(git -C "$here" status --porcelain 2>/dev/null)" ]; then
    say "the tree has changes not committed: they are packaged with the last commit's time"
  fi
  signing_setup || return 1
  package_new=$(mktemp -d "$(dirname "$dist")/.$(basename "$dist").new.XXXXXX")
  trap 'rm -rf "$package_new"' EXIT
  local new=$package_new
  mkdir -p "$build/package"
  write_messages "$build/package/MESSAGES.md"
  write_simkey_doc "$build/package/SIMULATED-KEY.md"
  write_notices "$build/package/$notices"
  for arch in "${bitnesses[@]}"; do
    configure "$arch"
    version=$(project_version "$arch")
    package_arch "$arch" "$version" "$epoch" "$new"
  done
  (cd "$new" && LC_ALL=C sha256sum -- *.zip > SHA256SUMS)
  # Whole: the archives go in over the old ones, the sums last, and then the
  # old ones of another name go.
  local stale=()
  for file in "$dist"/sorvi-*.zip; do
    if [ -e "$file" ] && [ ! -e "$new/$(basename "$file")" ]; then stale+=("$file"); fi
  done
  for file in "$new"/*.zip "$new/SHA256SUMS"; do mv -f "$file" "$dist/"; done
  rm -f "${stale[@]}"
  say "$dist:"
  (cd "$dist" && ls -l -- * >&2 && cat SHA256SUMS >&2)
}

# A clone of this repository at its commit in $1, with the files of this tree
# laid over it as they stand (changes not committed too) and the jsoncpp
# sources: what a fresh clone of the tree would hold.
clone_tree() {
  local dest=$1 gone
  git clone -q --no-checkout "$here" "$dest"
  git -C "$dest" checkout -q --detach "$(git -C "$here" rev-parse HEAD)"
  git -C "$here" ls-files -z --cached --others --exclude-standard \
    | (cd "$here" && tar --null --ignore-failed-read -T - -cf -) | tar -C "$dest" -xf -
  git -C "$here" ls-files -z --deleted | while IFS= read -r -d '' gone; do
    rm -f "$dest/$gone"
  done
  mkdir -p "$dest/build/_deps"
  cp -a "$jsoncpp_dir" "$dest/build/_deps/"
}

# The debug link of BINARY names DEBUG and carries its CRC-32 (the same CRC
# as gzip's trailer, both little-endian).
debuglink_matches() {
  local binary=$1 debug=$2 triple=$3 link
  link=$(mktemp)
  "$triple-objcopy" --dump-section ".gnu_debuglink=$link" "$binary" "$link.copy" 2>/dev/null \
    || { rm -f "$link" "$link.copy"; return 1; }
  rm -f "$link.copy"
  local named crc want
  named=$(head -c 256 "$link" | tr '\0' '\n' | head -n 1)
  crc=$(od -An -tx1 -j $(((${#named} + 4) / 4 * 4)) -N 4 "$link" | tr -d ' \n')
  want=$(gzip -c "$debug" | tail -c 8 | head -c 4 | od -An -tx1 | tr -d ' \n')
  rm -f "$link"
  [ "$named" = "$(basename "$debug")" ] && [ "$crc" = "$want" ]
}

# verify_binary FILE TRIPLE [CA]: FILE ends on 8 bytes and osslsigncode
# verify finds nothing to warn of: the checksum it calculates is the one
# the header holds, which objdump reads too. With a CA certificate FILE's
# signature verifies against it; without, FILE carries none. One line
# for each fault, then osslsigncode's output.
verify_binary() {
  local file=$1 triple=$2 ca=${3:-} size log rc=0 current calculated stored failed=0
  size=$(stat -c %s "$file")
  [ $((size % 8)) -eq 0 ] || { say "$file: $size bytes, not a multiple of 8"; failed=1; }
  log=$(osslsigncode verify ${ca:+-CAfile "$ca"} -in "$file" 2>&1) || rc=$?
  # Where the two agree it prints one line, "PE checksum   : ...".
  current=$(sed -n 's/^\(Current \)\{0,1\}PE checksum *: *\([0-9A-Fa-f]*\).*/\2/p' <<<"$log")
  calculated=$(sed -n 's/^\(Calculated \)\{0,1\}PE checksum *: *\([0-9A-Fa-f]*\).*/\2/p' <<<"$log")
  stored=$("$triple-objdump" -p "$file" | sed -n 's/^CheckSum[[:space:]]*\([0-9a-fA-F]*\)$/\1/p')
  if [ -z "$current" ] || [ "${current^^}" != "${calculated^^}" ] || [ "${current^^}" != "${stored^^}" ]; then
    say "$file: PE checksum ${current:-none} in the header (objdump: ${stored:-none}), ${calculated:-none} calculated"
    failed=1
  fi
  if grep -Eiq 'warning|invalid|mismatch' <<<"$log"; then
    say "$file: osslsigncode verify warns: $(grep -Ei 'warning|invalid|mismatch' <<<"$log" | head -n 1)"
    failed=1
  fi
  if [ -n "$ca" ]; then
    [ "$rc" -eq 0 ] && grep -qx 'Signature verification: ok' <<<"$log" ||
      { say "$file: its signature does not verify against $ca (exit code $rc)"; failed=1; }
  elif [ "$rc" -ne 1 ] || ! grep -qx 'No signature found' <<<"$log"; then
    say "$file: no CA to verify against, yet not unsigned (exit code $rc; 1 and 'No signature found' wanted)"
    failed=1
  fi
  [ "$failed" -eq 0 ] || { printf '%s\n' "$log" >&2; return 1; }
}

# check_dist DIST [CA]: every archive is there, each release archive's
# redistributable folder holds its files and nothing else (the notices the
# same in both), the self-test pack ships the release's own binaries, each
# debug link matches its debug file, each binary passes verify_binary
# (with a CA certificate, signed by it; without, unsigned) and each archive
# has its hash in SHA256SUMS.
check_dist() {
  local dist=$1 ca=${2:-} arch zip failed=0 unpacked name path triple version notice=""
  unpacked=$(mktemp -d)
  for arch in "${bitnesses[@]}"; do
    triple=$(triple_of "$arch")
    zip=$(find "$dist" -maxdepth 1 -name "sorvi-*-$arch.zip" | head -n 1)
    [ -n "$zip" ] || { say "no $arch archive in $dist"; failed=1; continue; }
    version=$(basename "$zip" "-$arch.zip")
    for name in "" -symbols -selftest; do
      [ -f "$dist/$version-$arch$name.zip" ] || { say "no $version-$arch$name.zip"; failed=1; continue; }
      mkdir -p "$unpacked/$arch$name"
      unzip -q "$dist/$version-$arch$name.zip" -d "$unpacked/$arch$name"
    done
    bash "$here/tests/release/check_references.sh" "$unpacked/$arch" ||
      { say "$arch: a shipped document names what the archive does not hold"; failed=1; }
    check_redist "$unpacked/$arch" "$arch" || failed=1
    path=$unpacked/$arch/$redist_folder/$notices
    if [ -f "$path" ]; then
      if [ -z "$notice" ]; then notice=$path; elif ! cmp -s "$notice" "$path"; then
        say "$arch: $redist_folder/$notices is not the other archive's"
        failed=1
      fi
    fi
    while IFS= read -r path; do
      cmp -s "$unpacked/$arch/$path" "$unpacked/$arch-selftest/$(basename "$path")" \
        || { say "$arch: the self-test pack's $(basename "$path") is not the release's $path"; failed=1; }
    done < <(selftest_binaries "$unpacked/$arch")
    while IFS= read -r path; do
      name=$(basename "$path")
      debuglink_matches "$unpacked/$arch/$path" "$unpacked/$arch-symbols/$name.debug" "$triple" \
        || { say "$arch: the debug link of $path does not match $name.debug"; failed=1; }
      verify_binary "$unpacked/$arch/$path" "$triple" "$ca" || failed=1
    done < <(archive_binaries "$unpacked/$arch")
  done
  # The guide's check of the hashes, as a parent runs it.
  if [ ! -f "$dist/SHA256SUMS" ]; then
    say "no SHA256SUMS in $dist"
    failed=1
  elif ! (cd "$dist" && sha256sum -c --ignore-missing SHA256SUMS >/dev/null); then
    say "$dist: an archive's hash is not its line in SHA256SUMS"
    failed=1
  fi
  rm -rf "$unpacked"
  return $failed
}

# A throwaway code-signing key and self-signed certificate in $1, valid from
# long before any commit: signing times come from the commit. The tests of
# the signing checks ask for others: make_test_signer DIR [EXTENDED-KEY-USAGE
# [FROM UNTIL]], times as openssl ca takes them.
make_test_signer() {
  local dir=$1 usage=${2:-codeSigning} from=${3:-20000101000000Z} until=${4:-20991231000000Z}
  cat >"$dir/cert.cnf" <<EOF
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Sorvi throwaway test signer
[ca]
default_ca = test
[test]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
copy_extensions = none
[any]
CN = supplied
[codesign]
basicConstraints = critical, CA:true
keyUsage = critical, digitalSignature, keyCertSign
extendedKeyUsage = $usage
subjectKeyIdentifier = hash
EOF
  (
    cd "$dir" || exit 1
    : >index.txt
    echo 01 >serial
    head -c 18 /dev/urandom | base64 >password
    openssl req -new -newkey rsa:2048 -nodes -keyout key.pem -config cert.cnf -out req.pem
    openssl ca -batch -selfsign -config cert.cnf -extensions codesign -keyfile key.pem \
      -startdate "$from" -enddate "$until" -in req.pem -out cert.pem
    openssl pkcs12 -export -inkey key.pem -in cert.pem -passout file:password -out signer.p12
  ) >"$dir/openssl.log" 2>&1 || { cat "$dir/openssl.log" >&2; return 1; }
}

# side_env SIDE: the environment of a side of the comparison. Nothing is
# set that `dev.sh package` would need: the later side even gets a
# misleading SOURCE_DATE_EPOCH, another time zone and umask, none of which
# may show in the bytes. With a signer both sides sign with its key.
side_env() {
  unset SOURCE_DATE_EPOCH SORVI_SIGN_PKCS12 SORVI_SIGN_PASSWORD_FILE SORVI_SIGN_TIMESTAMP_URL
  if [ -n "$signer" ]; then
    export SORVI_SIGN_PKCS12=$signer/signer.p12 SORVI_SIGN_PASSWORD_FILE=$signer/password
  fi
  if [ "$1" != first ]; then
    export SOURCE_DATE_EPOCH=1 TZ=Pacific/Kiritimati
    umask 0077
  fi
}

# run_side NAME COMMAND...: COMMAND in side NAME's environment, its output
# in a log that is shown when it fails.
run_side() {
  local name=$1 log=$root/$1.log
  shift
  (side_env "$name" && "$@") >"$log" 2>&1 || { cat "$log" >&2; say "$name failed"; return 1; }
}

# Compares two folders of packages; both are kept when they differ.
same_packages() {
  if ! diff -r "$1" "$2" >&2; then
    say "the packages differ; both are kept in $root"
    return 1
  fi
}

# repro [full|signed|quick]. full and signed: this tree packaged twice with
# `dev.sh package` alone, each time in a fresh clone in a folder of its own,
# and all of dist/ compared; signed signs both with a throwaway key and
# verifies each binary against it. quick, the form `dev.sh test` runs in
# its own order: this tree's tested x64 and x86 trees packaged signed twice,
# at two times (every archive of both bitnesses compared), the x64 binaries
# built once more in a fresh clone in another folder and compared with the
# package's, and the x64 self-test pack run in Wine.
cmd_repro() {
  local mode=${1:-full} rc=0
  repro_begin "$mode" || return $?
  if [ "$mode" = quick ]; then
    # The build in another folder beside the packages: one compiles, the
    # other mostly zips and signs.
    local elsewhere
    repro_elsewhere &
    elsewhere=$!
    repro_packages || rc=1
    wait "$elsewhere" || rc=1
    [ "$rc" -ne 0 ] || repro_compare_elsewhere || rc=1
    # The packages of the tested trees, for the self-test pack's check.
    if [ "$rc" -eq 0 ]; then
      rm -rf "$build/repro-dist"
      mv "$root/first" "$build/repro-dist"
      say "the tested trees' packages: $build/repro-dist"
    fi
  else
    compare_clones || rc=1
  fi
  repro_end
  return $rc
}

# repro_begin MODE: a fresh $root and, to sign with, a throwaway $signer.
root="" signer="" repro_started=""
repro_begin() {
  ensure_packages zip unzip osslsigncode openssl locales libxml2-utils
  ensure_jsoncpp
  release_epoch >/dev/null || return 1
  root=$build/repro signer=""
  rm -rf "$root"
  mkdir -p "$root"
  repro_started=$(date +%s)
  case $1 in
    full) ;;
    signed | quick)
      signer=$(mktemp -d)
      make_test_signer "$signer" || { rm -rf "$signer"; signer=""; return 1; }
      ;;
    *) say "repro: full, signed or quick"; return 2 ;;
  esac
}

# What passed goes; what failed stays for a look.
repro_end() {
  [ -z "$signer" ] || rm -rf "$signer"
  signer=""
  if [ -e "$root/failed" ]; then say "kept in $root"; else rm -rf "$root"; fi
}

repro_failed() { say "$*"; : >"$root/failed"; return 1; }

# The tested trees packaged twice, the second time in another environment;
# both packages sound and alike; then the x64 self-test pack run.
repro_packages() {
  run_side first bash "$here/dev.sh" package "$root/first" || repro_failed "first package" || return 1
  run_side again bash "$here/dev.sh" package "$root/again" || repro_failed "second package" || return 1
  check_dist "$root/first" "$signer/cert.pem" || repro_failed "the packages are not sound" || return 1
  same_packages "$root/first" "$root/again" || repro_failed "the two packages differ" || return 1
  say "two signed packages, identical and verified, in $(($(date +%s) - repro_started)) s"
}

# The shipped x64 binaries built in a fresh clone in another folder, every
# file compiled there: the compiler's cache, which would hand it the tested
# trees' objects, is only written (CCACHE_RECACHE), so that the compiler
# still sees the paths the cache gives it, relative to the source root.
repro_elsewhere() {
  clone_tree "$root/other/folder/sorvi"
  run_side other env -u SORVI_BUILD CCACHE_RECACHE=1 bash "$root/other/folder/sorvi/dev.sh" \
    package-binaries x64 "$root/other/out" || repro_failed "the build in another folder"
}

repro_compare_elsewhere() {
  [ -d "$root/first" ] || repro_failed "no first package to compare with" || return 1
  mkdir -p "$root/first-x64/files" "$root/first-x64/symbols"
  unzip -q "$root/first"/sorvi-*-x64.zip '*.exe' '*.dll' -d "$root/first-x64/files"
  unzip -q "$root/first"/sorvi-*-x64-symbols.zip -d "$root/first-x64/symbols"
  same_packages "$root/first-x64" "$root/other/out" ||
    repro_failed "the x64 binaries from another folder differ" || return 1
  say "the x64 binaries from another folder are the package's"
}

compare_clones() {
  local side sides=(first second/other-folder) failed=0
  for side in "${sides[@]}"; do clone_tree "$root/$side/sorvi"; done
  for side in "${sides[@]}"; do
    run_side "${side%%/*}" env -u SORVI_BUILD CCACHE_RECACHE=1 bash "$root/$side/sorvi/dev.sh" \
      package || repro_failed "${side%%/*} failed" || return 1
  done
  for side in "${sides[@]}"; do
    say "$side: $root/$side/sorvi/dist"
    (cd "$root/$side/sorvi/dist" && cat SHA256SUMS >&2)
    check_dist "$root/$side/sorvi/dist" "${signer:+$signer/cert.pem}" || failed=1
  done
  say "two packages in $(($(date +%s) - repro_started)) s"
  same_packages "$root/${sides[0]}/sorvi/dist" "$root/${sides[1]}/sorvi/dist" ||
    repro_failed "the packages differ" || return 1
  [ "$failed" -eq 0 ] || repro_failed "the packages are the same, but not sound" || return 1
  say "identical${signer:+, signed and verified}"
}

# shellcheck shell=bash
# Release packages and the check that they are reproducible. dev.sh sources
# this file and calls its cmd_ functions; they use dev.sh's helpers (say,
# ensure_packages, configure, ...). It sits beside release.cmake, which holds
# the compiler's and linker's half of the same promise.

simkey_packaged=sorvi-simkey-SIMULATED.dll
shipped_binaries=(Sorvi.exe sorvi-call.exe "$simkey_packaged" sorvi-capture.dll)
message_begin='<!-- message-table:begin -->'
message_end='<!-- message-table:end -->'
simkey_begin='<!-- simulated-key:begin -->'
simkey_end='<!-- simulated-key:end -->'
# The end-to-end programs of the self-test pack: each runs the Sorvi.exe
# beside it against the registered simulated key and needs nothing else.
selftest_programs=(run_tests device_e2e_tests fault_sweep_tests)

release_dir() { echo "$build/release-$1"; }

configure_release() {
  configure "$1" "$(release_dir "$1")" -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g
}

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
  sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$(release_dir "$1")/CMakeCache.txt"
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
  ensure_packages osslsigncode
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

# Stripped binaries of one bitness in $2, their debug information in $3,
# each binary linked to its debug file by name and CRC, then signed when
# signing_setup found a key. binutils stamp PE files with SOURCE_DATE_EPOCH
# when it is set, else with the clock.
package_binaries() {
  local arch=$1 out=$2 symbols=$3 dir triple built name epoch
  epoch=$(release_epoch)
  dir=$(release_dir "$arch")
  triple=$(triple_of "$arch")
  configure_release "$arch"
  SOURCE_DATE_EPOCH=$epoch cmake --build "$dir" -j "$(nproc)" \
    --target Sorvi sorvi-call sorvi-simkey sorvi-capture >&2
  mkdir -p "$out" "$symbols"
  # The capture component goes beside sorvi-call.exe, whose `capture on`
  # registers it from there.
  for built in Sorvi.exe sorvi-call.exe sorvi-simkey.dll sorvi-capture.dll; do
    name=$built
    [ "$built" = sorvi-simkey.dll ] && name=$simkey_packaged
    SOURCE_DATE_EPOCH=$epoch "$triple-objcopy" --only-keep-debug "$dir/bin/$built" \
      "$symbols/$name.debug"
    SOURCE_DATE_EPOCH=$epoch "$triple-strip" --strip-all -o "$out/$name" "$dir/bin/$built"
    (cd "$symbols" && SOURCE_DATE_EPOCH=$epoch "$triple-objcopy" \
      --add-gnu-debuglink="$name.debug" "$out/$name")
    if [ ${#sign_args[@]} -gt 0 ]; then sign_file "$out/$name" "$epoch"; fi
  done
}

notice_of_package() {  # TITLE FILE: the Debian package holding FILE, its copyright
  local package
  package=$(dpkg -S "$(readlink -f "$2")" | head -n 1 | cut -d: -f1)
  printf '\n==== %s, from the Debian package %s %s ====\n\n' "$1" "$package" \
    "$(dpkg-query -W -f='${Version}' "$package")"
  cat "$(readlink -f "/usr/share/doc/$package/copyright")"
}

# The texts of everything linked into the binaries, from the sources and the
# Debian packages they were built with; `selftest` adds GoogleTest, which
# the test programs link.
write_notices() {
  local arch=$1 file=$2 with=${3:-} triple
  triple=$(triple_of "$arch")
  {
    printf 'Third-party notices\n\nSorvi for %s links the following in statically.\n' "$arch"
    printf '\n==== jsoncpp %s ====\n\n' "$jsoncpp_version"
    cat "$jsoncpp_dir/LICENSE"
    notice_of_package 'MinGW-w64 runtime and winpthreads' "/usr/$triple/lib/libmingwex.a"
    notice_of_package 'GCC runtime libraries (libgcc, libstdc++, libssp)' \
      "$("$triple-g++-posix" -print-file-name=libstdc++.a)"
    if [ "$with" = selftest ]; then
      notice_of_package 'GoogleTest, in the test programs' "$SORVI_GTEST_SOURCE/CMakeLists.txt"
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

# Fixed times, modes and order, no extra attributes: the same files give the
# same archive.
zip_folder() {
  local folder=$1 archive=$2 epoch=$3
  find "$folder" -type f -exec chmod 644 {} + -exec env TZ=UTC touch -d "@$epoch" {} +
  rm -f "$archive"
  (cd "$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort \
    | TZ=UTC zip -X -D -q -9 "$archive" -@)
}

# The self-test pack: the shipped binaries as they are in the release
# archive, the end-to-end programs and selftest.cmd, which Windows wants with
# CR LF line ends.
package_selftest() {
  local arch=$1 stage=$2 epoch=$3 dir triple program
  dir=$(release_dir "$arch")
  triple=$(triple_of "$arch")
  SOURCE_DATE_EPOCH=$epoch cmake --build "$dir" -j "$(nproc)" \
    --target "${selftest_programs[@]}" selftest-run >&2
  mkdir -p "$stage/selftest"
  for program in "${shipped_binaries[@]}"; do cp "$stage/files/$program" "$stage/selftest/"; done
  for program in "${selftest_programs[@]}" selftest-run; do
    SOURCE_DATE_EPOCH=$epoch "$triple-strip" --strip-all -o "$stage/selftest/$program.exe" \
      "$dir/bin/$program.exe"
  done
  sed -e "s/@ARCH@/$arch/g" -e "s/@SIMKEY@/$simkey_packaged/g" \
    -e "s/@PROGRAMS@/${selftest_programs[*]}/g" -e 's/$/\r/' \
    "$here/tests/selftest/selftest.cmd" > "$stage/selftest/selftest.cmd"
  write_notices "$arch" "$stage/selftest/THIRD-PARTY-NOTICES.txt" selftest
}

package_arch() {
  local arch=$1 version=$2 epoch=$3 dist=$4
  local stage=$build/package/$arch
  rm -rf "$stage"
  package_binaries "$arch" "$stage/files" "$stage/symbols"
  cp "$here/docs/integration.md" "$stage/files/integration.md"
  mkdir -p "$stage/files/examples"
  cp "$here/docs/examples/parent.c" "$stage/files/examples/parent.c"
  cp "$build/package/MESSAGES.md" "$stage/files/MESSAGES.md"
  cp "$build/package/SIMULATED-KEY.md" "$stage/files/SIMULATED-KEY.md"
  write_notices "$arch" "$stage/files/THIRD-PARTY-NOTICES.txt"
  package_selftest "$arch" "$stage" "$epoch"
  zip_folder "$stage/files" "$dist/sorvi-$version-$arch.zip" "$epoch"
  zip_folder "$stage/symbols" "$dist/sorvi-$version-$arch-symbols.zip" "$epoch"
  zip_folder "$stage/selftest" "$dist/sorvi-$version-$arch-selftest.zip" "$epoch"
}

# cmd_package [DIR]: the archives in DIR (dist/).
cmd_package() {
  local epoch arch version dist
  epoch=$(release_epoch)
  ensure_packages zip
  ensure_jsoncpp
  dist=$(mkdir -p "${1:-$here/dist}" && cd "${1:-$here/dist}" && pwd)
  if [ -n "$(git -C "$here" status --porcelain 2>/dev/null)" ]; then
    say "the tree has changes not committed: they are packaged with the last commit's time"
  fi
  signing_setup
  rm -f "$dist"/sorvi-*.zip "$dist/SHA256SUMS"
  mkdir -p "$build/package"
  write_messages "$build/package/MESSAGES.md"
  write_simkey_doc "$build/package/SIMULATED-KEY.md"
  for arch in "${bitnesses[@]}"; do
    configure_release "$arch"
    version=$(project_version "$arch")
    package_arch "$arch" "$version" "$epoch" "$dist"
  done
  (cd "$dist" && LC_ALL=C sha256sum -- *.zip > SHA256SUMS)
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

# check_dist DIST [CA]: every archive is there, the self-test pack ships the
# release's own binaries, each debug link matches its debug file and, with a
# CA certificate, each binary's signature verifies against it.
check_dist() {
  local dist=$1 ca=${2:-} arch zip failed=0 unpacked name triple version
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
    for name in "${shipped_binaries[@]}"; do
      cmp -s "$unpacked/$arch/$name" "$unpacked/$arch-selftest/$name" \
        || { say "$arch: the self-test pack's $name is not the release's"; failed=1; }
      debuglink_matches "$unpacked/$arch/$name" "$unpacked/$arch-symbols/$name.debug" "$triple" \
        || { say "$arch: the debug link of $name does not match $name.debug"; failed=1; }
      if [ -n "$ca" ]; then
        osslsigncode verify -CAfile "$ca" -in "$unpacked/$arch/$name" >"$unpacked/verify.log" 2>&1 \
          || { cat "$unpacked/verify.log" >&2; say "$arch: $name does not verify"; failed=1; }
      fi
    done
  done
  [ -f "$dist/SHA256SUMS" ] || { say "no SHA256SUMS in $dist"; failed=1; }
  rm -rf "$unpacked"
  return $failed
}

# A throwaway code-signing key and self-signed certificate in $1, valid from
# long before any commit: signing times come from the commit.
make_test_signer() {
  local dir=$1
  cat >"$dir/cert.cnf" <<'EOF'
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
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
EOF
  (
    cd "$dir" || exit 1
    : >index.txt
    echo 01 >serial
    head -c 18 /dev/urandom | base64 >password
    openssl req -new -newkey rsa:2048 -nodes -keyout key.pem -config cert.cnf -out req.pem
    openssl ca -batch -selfsign -config cert.cnf -extensions codesign -keyfile key.pem \
      -startdate 20000101000000Z -enddate 20991231000000Z -in req.pem -out cert.pem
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
# verifies each binary against it. quick, for `dev.sh test`: this tree
# packaged signed twice in its own release trees at two times (every
# archive of both bitnesses), the x64 binaries built once more in a fresh
# clone in another folder, and the x64 self-test pack run in Wine.
cmd_repro() {
  local mode=${1:-full} signer="" root started
  ensure_packages zip unzip osslsigncode openssl locales libxml2-utils
  ensure_jsoncpp
  release_epoch >/dev/null
  root=$build/repro
  rm -rf "$root"
  mkdir -p "$root"
  started=$(date +%s)
  case $mode in
    full) ;;
    signed | quick)
      signer=$(mktemp -d)
      make_test_signer "$signer" || { rm -rf "$signer"; return 1; }
      ;;
    *) say "repro: full, signed or quick"; return 2 ;;
  esac
  local rc=0
  compare_packages "$mode" || rc=$?
  [ -z "$signer" ] || rm -rf "$signer"
  return $rc
}

compare_packages() {
  local mode=$1 failed=0
  if [ "$mode" = quick ]; then
    run_side first bash "$here/dev.sh" package "$root/first" || return 1
    run_side again bash "$here/dev.sh" package "$root/again" || return 1
    clone_tree "$root/other/folder/sorvi"
    run_side other env -u SORVI_BUILD bash "$root/other/folder/sorvi/dev.sh" package-binaries x64 \
      "$root/other/out" || return 1
    check_dist "$root/first" "$signer/cert.pem" || failed=1
    same_packages "$root/first" "$root/again" || return 1
    mkdir -p "$root/first-x64/files" "$root/first-x64/symbols"
    unzip -q "$root/first"/sorvi-*-x64.zip "${shipped_binaries[@]}" -d "$root/first-x64/files"
    unzip -q "$root/first"/sorvi-*-x64-symbols.zip -d "$root/first-x64/symbols"
    same_packages "$root/first-x64" "$root/other/out" || return 1
    say "two packages and the x64 binaries from another folder in $(( $(date +%s) - started )) s"
    [ "$failed" -eq 0 ] || { say "the packages are the same, but not sound; kept in $root"; return 1; }
    bash "$here/tests/selftest/check.sh" "$root/first" quick || { say "kept in $root"; return 1; }
    rm -rf "$root"
    say "identical, signed and verified; the x64 self-test pack passes"
    return 0
  fi
  local side sides=(first second/other-folder)
  for side in "${sides[@]}"; do clone_tree "$root/$side/sorvi"; done
  for side in "${sides[@]}"; do
    run_side "${side%%/*}" env -u SORVI_BUILD bash "$root/$side/sorvi/dev.sh" package || return 1
  done
  for side in "${sides[@]}"; do
    say "$side: $root/$side/sorvi/dist"
    (cd "$root/$side/sorvi/dist" && cat SHA256SUMS >&2)
    check_dist "$root/$side/sorvi/dist" "${signer:+$signer/cert.pem}" || failed=1
  done
  say "two packages in $(( $(date +%s) - started )) s"
  same_packages "$root/${sides[0]}/sorvi/dist" "$root/${sides[1]}/sorvi/dist" || return 1
  [ "$failed" -eq 0 ] || { say "the packages are the same, but not sound; kept in $root"; return 1; }
  say "identical${signer:+, signed and verified}"
  rm -rf "$root"
}

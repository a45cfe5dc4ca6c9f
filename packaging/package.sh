#!/usr/bin/env bash
# shellcheck disable=SC2154  # arch, strip, ...: the tree's facts (load_facts)
# Release packages: the archives of each build tree, made from what the
# tree's install components hold (sorvi_ship in cmake/modules.cmake,
# packaging/shipping.cmake, tests/selftest/CMakeLists.txt), taken from the
# very trees the tests ran on, and the checks of a finished package. All it
# knows of a tree it reads from the tree's packaging_facts.sh, which CMake
# writes: its bitness, its binutils and LLVM tools, its version, where its
# sources are and the archives' names.
#
#   package.sh dist DIST TREE...     the archives of the TREEs in DIST, and SHA256SUMS;
#                                    signed when SORVI_SIGN_PKCS12 and
#                                    SORVI_SIGN_PASSWORD_FILE name a key and its
#                                    password, which is checked before anything is built
#   package.sh binaries TREE DIR     the stripped binaries alone, in DIR/files, and their
#                                    symbol store in DIR/symbols (signed as above)
#   package.sh check DIST CA TREE... a package sound: see check_dist (CA empty: unsigned)
#   package.sh test-signer DIR       a throwaway code-signing key in DIR
#
# Sourced, it only defines its functions, for the tests of its parts.

say() { printf '[package] %s\n' "$*" >&2; }

# load_facts TREE: the tree's facts as this script's variables (arch,
# strip, objdump, readobj, pdbutil, source_dir, the archives' names,
# redist_folder, redist_files, selftest_shipped, notices).
load_facts() {
  local facts=$1/packaging_facts.sh
  [ -f "$facts" ] || { say "$1: no packaging_facts.sh (not a configured build tree)"; return 1; }
  # shellcheck source=/dev/null
  source "$facts"
}

# The one time stamped into binaries, signatures and archives: the commit's,
# so that a package does not depend on when or where it was made. A tree
# without history of its own may name the time in SOURCE_DATE_EPOCH.
release_epoch() {
  local here=$1 top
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

# archive_binaries DIR: the programs and libraries under DIR, by their paths
# relative to it, in a fixed order.
archive_binaries() {
  (cd "$1" && find . -type f \( -name '*.exe' -o -name '*.dll' \) -printf '%P\n' | LC_ALL=C sort)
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
# osslsigncode as a file, never on a command line or into a log. EPOCH is the
# signing time the certificate must be valid at.
sign_args=()
signing_setup() {
  local epoch=$1 variable
  sign_args=()
  if [ -z "${SORVI_SIGN_PKCS12:-}" ] && [ -z "${SORVI_SIGN_PASSWORD_FILE:-}" ]; then
    say "unsigned: SORVI_SIGN_PKCS12 and SORVI_SIGN_PASSWORD_FILE are not set"
    return 0
  fi
  for variable in SORVI_SIGN_PKCS12 SORVI_SIGN_PASSWORD_FILE; do
    if [ -z "${!variable:-}" ] || [ ! -r "${!variable}" ]; then
      say "$variable must name a readable file when signing"
      return 1
    fi
  done
  check_signer "$SORVI_SIGN_PKCS12" "$SORVI_SIGN_PASSWORD_FILE" "$epoch" || return 1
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

# stage_release TREE DIR: the release component of TREE, as built, in
# DIR/release, with the guide whose paragraph on the signature holds
# (signing_setup found a key or not), and the PDBs of its binaries (the pdb
# component) in DIR/pdb.
stage_release() {
  local tree=$1 stage=$2 guide='guide-unsigned'
  [ ${#sign_args[@]} -eq 0 ] || guide='guide-signed'
  rm -rf "$stage"
  cmake --install "$tree" --component release --prefix "$stage/release" >/dev/null &&
    cmake --install "$tree" --component "$guide" --prefix "$stage/release" >/dev/null &&
    cmake --install "$tree" --component pdb --prefix "$stage/pdb" >/dev/null
}

# How a store files a binary and its PDB: binary_key, debug_pdb, pdb_key,
# file_in_store.
# shellcheck source=packaging/symbol_store.sh
source "$(dirname "${BASH_SOURCE[0]}")/symbol_store.sh"

# store_symbols FILE PDBS STORE: FILE, as it ships, and the PDB its debug
# directory names, taken from the folder PDBS, in the symbol store STORE.
store_symbols() {
  local file=$1 pdbs=$2 store=$3 name pdb=""
  name=$(basename "$file")
  read -r pdb _ < <(debug_pdb "$file")
  [ -n "$pdb" ] || { say "$arch: $name names no PDB in its debug directory"; return 1; }
  [ -f "$pdbs/$pdb" ] || { say "$arch: no $pdb, the PDB $name names, in the tree's pdb component"; return 1; }
  file_in_store "$file" "$name" "$pdbs/$pdb" "$store" || { say "$arch: $name: no PE headers to read"; return 1; }
}

# package_binaries TREE STAGE OUT SYMBOLS [binaries]: stripped binaries of
# TREE in OUT, in the folders of the archive their sorvi_ship names, each
# padded to 8 bytes with its PE checksum written again (pe-pad.sh), then
# signed when signing_setup found a key, and filed as shipped, with its
# PDB, in the symbol store SYMBOLS (store_symbols); the rest of the release
# component in OUT too unless the last argument is "binaries". STAGE is
# where the components are installed first, from the tree as it is built
# (build_shipped). No two binaries may share a name (the self-test pack
# holds them in one folder) or a PDB's name (the PDBs come from one).
# binutils stamp PE files with SOURCE_DATE_EPOCH when it is set, else with
# the clock; strip keeps the debug directory that names the PDB.
package_binaries() {
  local tree=$1 stage=$2 out=$3 symbols=$4 what=${5:-all} path epoch shared
  load_facts "$tree" || return 1
  epoch=$(release_epoch "$source_dir") || return 1
  stage_release "$tree" "$stage" || return 1
  shared=$(archive_binaries "$stage/release" | xargs -r -n 1 basename | LC_ALL=C sort | uniq -d)
  if [ -n "$shared" ]; then
    say "$arch: two shipped binaries share a name, and the self-test pack holds them in one folder: ${shared//$'\n'/ }"
    return 1
  fi
  shared=$(archive_binaries "$stage/release" | while IFS= read -r path; do
    debug_pdb "$stage/release/$path" | cut -d ' ' -f 1; done | LC_ALL=C sort | uniq -d)
  if [ -n "$shared" ]; then
    say "$arch: two shipped binaries name the same PDB, and one would lose its own: ${shared//$'\n'/ }"
    return 1
  fi
  mkdir -p "$out" "$symbols"
  while IFS= read -r path; do
    mkdir -p "$out/$(dirname "$path")"
    SOURCE_DATE_EPOCH=$epoch "$strip" --strip-all -o "$out/$path" "$stage/release/$path"
    bash "$packaging/pe-pad.sh" "$out/$path" || return 1
    if [ ${#sign_args[@]} -gt 0 ]; then sign_file "$out/$path" "$epoch" || return 1; fi
    store_symbols "$out/$path" "$stage/pdb" "$symbols" || return 1
  done < <(archive_binaries "$stage/release")
  [ "$what" = binaries ] && return 0
  (cd "$stage/release" && find . -type f ! -name '*.exe' ! -name '*.dll' -exec cp --parents {} "$out/" \;)
}
packaging=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Fixed times, modes and order, no extra attributes: the same files give the
# same archive.
zip_folder() {
  local folder=$1 archive=$2 epoch=$3
  find "$folder" -type f -exec chmod 644 {} + -exec env TZ=UTC touch -d "@$epoch" {} +
  rm -f "$archive"
  (cd "$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort \
    | TZ=UTC zip -X -D -q -9 "$archive" -@)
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

# package_selftest TREE STAGE EPOCH: the self-test pack, in STAGE/selftest,
# from the tree's selftest component: the shipped binaries it holds as they
# are in the release archive (STAGE/files), the end-to-end programs
# stripped, and the rest (selftest.cmd, the notices) as installed.
package_selftest() {
  local tree=$1 stage=$2 epoch=$3 installed=$2/selftest-installed path name shipped
  rm -rf "$installed"
  cmake --install "$tree" --component selftest --prefix "$installed" >/dev/null || return 1
  mkdir -p "$stage/selftest"
  while IFS= read -r path; do
    name=$(basename "$path")
    case $name in
      *.exe | *.dll)
        shipped=$(find "$stage/files" -type f -name "$name" | head -n 1)
        if [ -n "$shipped" ]; then
          cp "$shipped" "$stage/selftest/$path"
        else
          SOURCE_DATE_EPOCH=$epoch "$strip" --strip-all -o "$stage/selftest/$path" "$installed/$path"
        fi
        ;;
      *) cp "$installed/$path" "$stage/selftest/$path" ;;
    esac
  done < <(cd "$installed" && find . -type f -printf '%P\n' | LC_ALL=C sort)
}

# build_shipped TREE [TARGET...]: what ships of TREE built, and TARGETs.
build_shipped() {
  local tree=$1
  shift
  cmake --build "$tree" --target sorvi_shipped "$@" >&2
}

# package_tree TREE EPOCH DIST: the tree's three archives in DIST, made in
# the tree's own package/ folder.
package_tree() {
  local tree=$1 epoch=$2 dist=$3 stage=$1/package
  load_facts "$tree" || return 1
  rm -rf "$stage"
  build_shipped "$tree" sorvi_selftest_pack || return 1
  package_binaries "$tree" "$stage/installed" "$stage/files" "$stage/symbols" || return 1
  check_redist "$stage/files" "$arch" || return 1
  package_selftest "$tree" "$stage" "$epoch" || return 1
  zip_folder "$stage/files" "$dist/$release_archive" "$epoch"
  zip_folder "$stage/symbols" "$dist/$symbols_archive" "$epoch"
  zip_folder "$stage/selftest" "$dist/$selftest_archive" "$epoch"
}

# package_dist DIST TREE...: the archives in DIST. They are made beside it
# and take the last release's place only once all are whole: a package that
# fails leaves DIST as it was.
package_dist() {
  local dist tree epoch file new
  dist=$(mkdir -p "$1" && cd "$1" && pwd)
  shift
  [ $# -gt 0 ] || { say "dist: the build trees to package wanted"; return 2; }
  load_facts "$1" || return 1
  epoch=$(release_epoch "$source_dir") || return 1
  if [ -n "$(git -C "$source_dir" status --porcelain 2>/dev/null)" ]; then
    say "the tree has changes not committed: they are packaged with the last commit's time"
  fi
  signing_setup "$epoch" || return 1
  new=$(mktemp -d "$(dirname "$dist")/.$(basename "$dist").new.XXXXXX")
  # shellcheck disable=SC2064  # the folder is known now
  trap "rm -rf '$new'" EXIT
  for tree in "$@"; do package_tree "$tree" "$epoch" "$new" || return 1; done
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

# check_symbols RELEASE STORE: each binary of the unpacked release archive
# RELEASE is in the unpacked symbols archive STORE where a debugger looks
# for it, the very bytes, and so is the PDB its debug directory names,
# holding the GUID and age named; STORE holds nothing else. One line for
# each fault.
check_symbols() {
  local release=$1 store=$2 path name file pdb key own held=() failed=0
  while IFS= read -r path; do
    name=$(basename "$path")
    file=$name/$(binary_key "$release/$path")/$name
    held+=("$file")
    if [ ! -f "$store/$file" ]; then
      say "$arch: the symbols archive lacks $file, the binary $path"
      failed=1
    elif ! cmp -s "$store/$file" "$release/$path"; then
      say "$arch: the symbols archive's $file is not the bytes of $path"
      failed=1
    fi
    pdb="" key=""
    read -r pdb key < <(debug_pdb "$release/$path")
    if [ -z "$pdb" ]; then
      say "$arch: $path names no PDB in its debug directory"
      failed=1
      continue
    fi
    file=$pdb/$key/$pdb
    held+=("$file")
    if [ ! -f "$store/$file" ]; then
      say "$arch: the symbols archive lacks $file, the PDB that $path names"
      failed=1
      continue
    fi
    own=$(pdb_key "$store/$file")
    if [ "$own" != "$key" ]; then
      say "$arch: the symbols archive's $file holds the GUID and age ${own:-of no PDB}, not $key as $path names them"
      failed=1
    fi
  done < <(archive_binaries "$release")
  while IFS= read -r file; do
    [ -n "$file" ] || continue
    say "$arch: the symbols archive holds $file, which no shipped binary names"
    failed=1
  done < <(LC_ALL=C comm -23 <(cd "$store" && find . -type f -printf '%P\n' | LC_ALL=C sort) \
    <(printf '%s\n' "${held[@]}" | LC_ALL=C sort -u))
  return $failed
}

# verify_binary FILE [CA]: FILE ends on 8 bytes and osslsigncode
# verify finds nothing to warn of: the checksum it calculates is the one
# the header holds, which objdump reads too. With a CA certificate FILE's
# signature verifies against it; without, FILE carries none. One line
# for each fault, then osslsigncode's output.
verify_binary() {
  local file=$1 ca=${2:-} size log rc=0 current calculated stored failed=0
  size=$(stat -c %s "$file")
  [ $((size % 8)) -eq 0 ] || { say "$file: $size bytes, not a multiple of 8"; failed=1; }
  log=$(osslsigncode verify ${ca:+-CAfile "$ca"} -in "$file" 2>&1) || rc=$?
  # Where the two agree it prints one line, "PE checksum   : ...".
  current=$(sed -n 's/^\(Current \)\{0,1\}PE checksum *: *\([0-9A-Fa-f]*\).*/\2/p' <<<"$log")
  calculated=$(sed -n 's/^\(Calculated \)\{0,1\}PE checksum *: *\([0-9A-Fa-f]*\).*/\2/p' <<<"$log")
  stored=$("$objdump" -p "$file" | sed -n 's/^CheckSum[[:space:]]*\([0-9a-fA-F]*\)$/\1/p')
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

# check_dist DIST CA TREE...: every archive of each TREE is there, each
# release archive's redistributable folder holds its files and nothing else
# (the notices the same in all), the self-test pack ships the release's own
# binaries, the symbols archive is their symbol store (check_symbols), each
# binary passes
# verify_binary (with a CA certificate, signed by it; with CA empty,
# unsigned) and each archive has its hash in SHA256SUMS.
check_dist() {
  local dist=$1 ca=$2 tree zip failed=0 unpacked name path notice="" kind
  shift 2
  unpacked=$(mktemp -d)
  for tree in "$@"; do
    load_facts "$tree" || { failed=1; continue; }
    for kind in release symbols selftest; do
      zip=${kind}_archive
      [ -f "$dist/${!zip}" ] || { say "no ${!zip} in $dist"; failed=1; continue; }
      mkdir -p "$unpacked/$arch-$kind"
      unzip -q "$dist/${!zip}" -d "$unpacked/$arch-$kind"
    done
    bash "$source_dir/tests/release/check_references.sh" "$unpacked/$arch-release" ||
      { say "$arch: a shipped document names what the archive does not hold"; failed=1; }
    check_redist "$unpacked/$arch-release" "$arch" || failed=1
    path=$unpacked/$arch-release/$redist_folder/$notices
    if [ -f "$path" ]; then
      if [ -z "$notice" ]; then notice=$path; elif ! cmp -s "$notice" "$path"; then
        say "$arch: $redist_folder/$notices is not the other archive's"
        failed=1
      fi
    fi
    for name in "${selftest_shipped[@]}"; do
      path=$(cd "$unpacked/$arch-release" && find . -type f -name "$name" -printf '%P\n' | head -n 1)
      [ -n "$path" ] || { say "$arch: the release archive holds no $name"; failed=1; continue; }
      cmp -s "$unpacked/$arch-release/$path" "$unpacked/$arch-selftest/$name" \
        || { say "$arch: the self-test pack's $name is not the release's $path"; failed=1; }
    done
    check_symbols "$unpacked/$arch-release" "$unpacked/$arch-symbols" || failed=1
    while IFS= read -r path; do
      verify_binary "$unpacked/$arch-release/$path" "$ca" || failed=1
    done < <(archive_binaries "$unpacked/$arch-release")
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

main() {
  local word=${1:-} epoch
  [ $# -gt 0 ] && shift
  case $word in
    dist) package_dist "$@" ;;
    binaries)
      [ $# -eq 2 ] || { say "binaries TREE DIR"; return 2; }
      load_facts "$1" && epoch=$(release_epoch "$source_dir") && signing_setup "$epoch" &&
        build_shipped "$1" && package_binaries "$1" "$2/installed" "$2/files" "$2/symbols" binaries && rm -rf "$2/installed"
      ;;
    check)
      [ $# -ge 3 ] || { say "check DIST CA TREE..."; return 2; }
      check_dist "$@"
      ;;
    test-signer) [ $# -eq 1 ] || return 2; make_test_signer "$1" ;;
    *) say "usage: package.sh dist|binaries|check|test-signer ..."; return 2 ;;
  esac
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -uo pipefail
  main "$@"
fi

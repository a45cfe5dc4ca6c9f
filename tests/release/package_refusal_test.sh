#!/usr/bin/env bash
# `dev.sh package` with a key that Windows would not accept: it stops before
# building anything, with one line that names what is wrong, and leaves the
# last release in its folder as it was. A sound key passes the same check.
# Usage: package_refusal_test.sh SOURCE_DIR BUILD_ROOT
set -u
source_dir=$1 build_root=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=packaging/package.sh
source "$source_dir/packaging/package.sh"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

signer() {  # NAME [EXTENDED-KEY-USAGE [FROM UNTIL]]
  mkdir -p "$work/$1"
  make_test_signer "$work/$1" "${@:2}" || { echo "cannot make the $1 signer"; exit 1; }
}
signer sound
signer expired codeSigning 20100101000000Z 20111231000000Z
signer not_yet codeSigning 20900101000000Z 20991231000000Z
signer tls_only serverAuth
openssl pkcs12 -export -nokeys -in "$work/sound/cert.pem" -passout "file:$work/sound/password" \
  -out "$work/sound/no-key.p12" 2>/dev/null
echo wrong >"$work/wrong-password"

epoch=$(git -C "$source_dir" log -1 --format=%ct)
check_signer "$work/sound/signer.p12" "$work/sound/password" "$epoch" ||
  fail "a sound code-signing key is refused"

# The last release, as packaging must leave it.
dist=$work/dist
mkdir -p "$dist"
echo old >"$dist/sorvi-0.9.0-x64.zip"
(cd "$dist" && sha256sum -- *.zip >SHA256SUMS)
listing() { (cd "$work" && find . -path ./dist -prune -o -name '.dist.*' -print; cd "$dist" && sha256sum -- *); }
before=$(listing)

refused() {  # NAME P12 PASSWORD_FILE WANTED
  local name=$1 rc=0 lines
  SORVI_BUILD=$build_root SORVI_SIGN_PKCS12=$2 SORVI_SIGN_PASSWORD_FILE=$3 \
    bash "$source_dir/dev.sh" package "$dist" >"$work/out" 2>"$work/err" || rc=$?
  lines=$(grep -c '^\[package\] signing: ' "$work/err")
  [ "$rc" -ne 0 ] || fail "$name: packaged (exit code 0)"
  [ "$lines" -eq 1 ] && grep -qF -- "$4" "$work/err" ||
    { fail "$name: not one line saying '$4':"; cat "$work/err"; }
  grep -q 'Building\|Linking' "$work/out" "$work/err" && fail "$name: something was built"
  [ "$(listing)" = "$before" ] || fail "$name: the last release was changed"
}
p=$work
refused expired "$p/expired/signer.p12" "$p/expired/password" \
  "is valid from 2010-01-01T00:00:00Z to 2011-12-31T00:00:00Z, not at the signing time"
refused not_yet "$p/not_yet/signer.p12" "$p/not_yet/password" "is valid from 2090-01-01T00:00:00Z"
refused tls_only "$p/tls_only/signer.p12" "$p/tls_only/password" \
  "may not sign code (its extended key usage: TLS Web Server Authentication)"
refused wrong_password "$p/sound/signer.p12" "$p/wrong-password" \
  "does not open with the password in $p/wrong-password"
refused no_key "$p/sound/no-key.p12" "$p/sound/password" "holds no private key"
[ "$failed" -eq 0 ] && echo "package refusals: all cases passed"
exit "$failed"

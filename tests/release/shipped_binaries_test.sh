#!/usr/bin/env bash
# The shipped binaries of a built tree as packaging makes them, unsigned
# and then signed with a throwaway key: each ends on 8 bytes and
# `osslsigncode verify` warns of nothing, its PE checksum the header's
# (verify_binary in packaging/package.sh). Everything packaging writes goes
# to a folder of the test's own, so that it runs beside `dev.sh package`;
# CTest runs on a built tree, so nothing is built.
# Usage: shipped_binaries_test.sh SOURCE_DIR TREE_DIR
set -u
source_dir=$1 tree=$2
# shellcheck source=tests/release/tree_test_setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/tree_test_setup.sh"
epoch=$(release_epoch "$source_dir") || exit 1
fail() { echo "FAIL: $*"; failed=1; }

make_test_signer "$work" >/dev/null || { echo "cannot make a signer"; exit 1; }
for kind in unsigned signed; do
  ca=""
  if [ "$kind" = signed ]; then
    export SORVI_SIGN_PKCS12=$work/signer.p12 SORVI_SIGN_PASSWORD_FILE=$work/password
    ca=$work/cert.pem
  fi
  (signing_setup "$epoch" && package_binaries "$tree" "$work/$kind/installed" "$work/$kind/files" \
    "$work/$kind/symbols" binaries) \
    >"$work/package.log" 2>&1 || { cat "$work/package.log"; fail "$kind: packaging failed"; continue; }
  count=0
  while IFS= read -r path; do
    verify_binary "$work/$kind/files/$path" "$ca" || fail "$kind: $path"
    count=$((count + 1))
  done < <(archive_binaries "$work/$kind/files")
  [ "$count" -gt 0 ] || fail "$kind: no binaries"
  echo "$kind: $count binaries checked"
done
[ "$failed" -eq 0 ] && echo "shipped binaries: unsigned and signed, all verified"
exit "$failed"

#!/usr/bin/env bash
# check_references.sh on its two fixture folders: one whose documents name
# only what it holds, in every form the check knows, and one with a fault of
# each kind, which must give exactly the lines of faulty.expected.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
check=$here/check_references.sh
fixture=$here/fixture
failed=0
expect() {  # NAME WANTED-CODE WANTED-OUTPUT-FILE|- FOLDER...
  local name=$1 wanted=$2 output=$3 got rc
  shift 3
  got=$(bash "$check" "$@" 2>&1) && rc=0 || rc=$?
  if [ "$rc" -ne "$wanted" ]; then
    echo "$name: exit code $rc, not $wanted"; failed=1
  fi
  if [ "$output" = - ]; then
    [ -z "$got" ] || { echo "$name: printed"; printf '%s\n' "$got"; failed=1; }
  elif ! diff -u "$output" <(printf '%s\n' "$got"); then
    echo "$name: not the lines of $output"; failed=1
  fi
}
expect clean 0 - "$fixture/clean"
expect clean_with_slash 0 - "$fixture/clean/"
expect faulty 1 "$fixture/faulty.expected" "$fixture/faulty"
usage=$(mktemp)
echo "usage: check_references.sh FOLDER (an unpacked release archive)" >"$usage"
expect no_folder 2 "$usage"
expect not_a_folder 2 "$usage" "$fixture/faulty.expected"
rm -f "$usage"
[ "$failed" -eq 0 ] && echo "check_references: all cases passed"
exit "$failed"

# shellcheck shell=bash
# Sourced by the tests that need a Wine prefix of their own, where they may
# register and change what the shared test prefix must keep as it is.

# skip_without DIR FILE...: the test is skipped (77) unless DIR holds each.
skip_without() {
  local dir=$1 file
  shift
  for file in "$@"; do
    [ -f "$dir/$file" ] || { echo "no $file in $dir: skipped"; exit 77; }
  done
}

# scratch_prefix NAME: a fresh prefix under TMPDIR, its server kept running
# and Wine's services started once; `prefix` names it. Both go when the
# test ends.
scratch_prefix() {
  prefix=$(mktemp -d "${TMPDIR:-/tmp}/sorvi-$1-prefix.XXXXXX")
  export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  trap 'wineserver -k 2>/dev/null; rm -rf "$prefix"' EXIT
  wineboot -i >"$prefix/boot.log" 2>&1
  wineserver -w
  wineserver -p 2>/dev/null
  wine cmd /c exit >/dev/null 2>&1
}

# What a case needs to run sorvi-call and check what it said.
#   call DIR CODE ARGS...     DIR's sorvi-call.exe, started in $from (the
#                             prefix unless a case sets it), ends with CODE;
#                             its outputs, without CR, in stdout.txt and
#                             stderr.txt of the prefix
#   expect_line LINE...       its standard output holds each LINE whole
#   expect_part TEXT...       ... or holds each TEXT somewhere
#   expect_err_line LINE...   its standard error holds each LINE whole
#   expect_err TEXT...        ... or holds each TEXT somewhere
# A failure is said at once and counted in `failed` and `case_failed`.
failed=0 case_failed=0
fail() { echo "FAIL: $*"; failed=1 case_failed=1; }
call() {
  local dir=$1 code=$2 rc=0
  shift 2
  (cd "${from:-$prefix}" && wine "$dir/sorvi-call.exe" "$@") >"$prefix/out.txt" 2>"$prefix/err.txt" ||
    rc=$?
  tr -d '\r' <"$prefix/out.txt" >"$prefix/stdout.txt"
  tr -d '\r' <"$prefix/err.txt" >"$prefix/stderr.txt"
  [ "$rc" -eq "$code" ] || fail "sorvi-call $*: exit code $rc, wanted $code"
}
# expect_in FILE FLAG WHAT TEXT...: FILE of the prefix holds each TEXT, a
# whole line with FLAG x; else WHAT and the text fail the case.
expect_in() {
  local file=$1 flag=$2 what=$3 text
  shift 3
  for text in "$@"; do grep -q"${flag}"F -- "$text" "$prefix/$file" || fail "$what: $text"; done
}
expect_line() { expect_in stdout.txt x "no line" "$@"; }
expect_part() { expect_in stdout.txt "" "nothing like" "$@"; }
expect_err_line() { expect_in stderr.txt x "no error line" "$@"; }
expect_err() { expect_in stderr.txt "" "no error like" "$@"; }

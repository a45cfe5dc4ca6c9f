# Sourced by the tests that need a Wine prefix of their own, where they may
# register and change what the shared test prefix must keep as it is.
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
expect_line() {
  local line
  for line in "$@"; do grep -qxF -- "$line" "$prefix/stdout.txt" || fail "no line: $line"; done
}
expect_part() {
  local part
  for part in "$@"; do grep -qF -- "$part" "$prefix/stdout.txt" || fail "nothing like: $part"; done
}
expect_err_line() {
  local line
  for line in "$@"; do grep -qxF -- "$line" "$prefix/stderr.txt" || fail "no error line: $line"; done
}
expect_err() {
  local part
  for part in "$@"; do grep -qF -- "$part" "$prefix/stderr.txt" || fail "no error like: $part"; done
}

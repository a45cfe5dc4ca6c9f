# shellcheck shell=bash
# Sourced by the tests that need a Wine prefix of their own, where they may
# register and change what the shared test prefix must keep as it is.

# The facts they share with the code (component_clsid, capture_clsid,
# simkey_password), made from their homes at configure time; CTest names
# the file (cmake/test_facts.cmake).
# shellcheck source=/dev/null
source "${SORVI_TEST_FACTS:?must name the test_facts.sh of a build tree}"

# shellcheck source=cmake/wine.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../cmake/wine.sh"
wine_fixed_layout bash "$0" "$@"

# skip_without DIR FILE...: the test is skipped (77) unless DIR holds each;
# in CI (SORVI_CI=ON), which builds every tree, it fails.
skip_without() {
  local dir=$1 file
  shift
  for file in "$@"; do
    [ -f "$dir/$file" ] && continue
    if [ "${SORVI_CI:-OFF}" = ON ]; then echo "no $file in $dir: build that tree first"; exit 1; fi
    echo "no $file in $dir: skipped"
    exit 77
  done
}

# scratch_prefix NAME: a fresh prefix under TMPDIR, a copy of the pristine
# one, its server kept running and Wine's services started once; `prefix`
# names it. Both go when the test ends.
scratch_prefix() {
  prefix=$(mktemp -d "${TMPDIR:-/tmp}/sorvi-$1-prefix.XXXXXX")
  export WINEPREFIX=$prefix
  trap 'wine_stop "$prefix"; rm -rf "$prefix"' EXIT
  wine_fresh_prefix "$prefix" "${SORVI_PRISTINE_PREFIX:?names the pristine prefix}" || exit 1
  wine_serve "$prefix"
}

# Many starts of a few programs: each Wine process these helpers spare is
# about 150 ms of CPU, which a 2-core machine feels.
#   win_path PATH             the Windows form of an absolute Unix PATH
#                             (wine_path)
#   run_exe EXE ARGS...       EXE started by Wine's loader of its bitness,
#                             directly, as the test programs are
win_path() { wine_path "$1" "$prefix"; }
run_exe() { "$(wine_loader_of "$1")" "$@"; }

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
  (cd "${from:-$prefix}" && run_exe "$dir/sorvi-call.exe" "$@") >"$prefix/out.txt" 2>"$prefix/err.txt" ||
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

# run_cases: each case_NAME function of the test script, in its order, with
# its time and `from` unset; a failing one shows what sorvi-call printed
# last. Ends the script with 1 when any case failed.
show() {
  echo "--- standard output:"; cat "$prefix/stdout.txt"
  echo "--- standard error:"; cat "$prefix/stderr.txt"
}
run_cases() {
  local name started
  for name in $(sed -n 's/^\(case_[a-z0-9_]*\)() {$/\1/p' "${BASH_SOURCE[1]}"); do
    echo "== ${name#case_}"
    from='' case_failed=0 started=$SECONDS
    "$name"
    [ "$case_failed" -eq 0 ] || show
    echo "   $((SECONDS - started)) s"
  done
  exit "$failed"
}

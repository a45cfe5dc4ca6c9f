#!/usr/bin/env bash
# sdk/node's tests under Wine:
#   run_node_tests.sh PREFIX WORK_DIR EXPECTED_EXE NODE_EXE NODE_ARGS...
# EXPECTED_EXE writes what the tests expect to WORK_DIR/expected.json, then
# node.exe runs NODE_ARGS, told the file by SORVI_TEST_EXPECTED. Both go
# through wine-run.sh, which gives each files for its output: under Wine
# node.exe cannot write its standard output to a pipe (EBADF).
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prefix=$1 work=$2 expected=$3
shift 3
wine_run() {  # [--marked] PROGRAM ARGS...
  local marked=()
  [ "$1" = --marked ] && { marked=(--marked); shift; }
  bash "$here/../../cmake/wine-run.sh" "${marked[@]}" "$prefix" "$@"
}
rm -rf "$work"
mkdir -p "$work"
windows_work=Z:${work//\//\\}
export SORVI_TEST_EXPECTED=$windows_work\\expected.json
wine_run --marked "$expected" "$SORVI_TEST_EXPECTED" || {
  echo "[sdk_node] $expected wrote no expected.json" >&2
  exit 1
}
[ -f "$1" ] || { echo "[sdk_node] no $1: ./dev.sh setup installs it" >&2; exit 1; }
output=$(wine_run "$@" 2>&1)
status=$?
printf '%s\n' "$output"
case $output in
  *"Node.js is only supported on Windows"*)
    printf '%s\n' "[sdk_node] this prefix reports a Windows older than node.exe takes:" \
      "dev.sh sets HKCU\\Software\\Wine\\AppDefaults\\node.exe's Version" >&2 ;;
esac
exit "$status"

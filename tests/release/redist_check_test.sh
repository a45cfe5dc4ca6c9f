#!/usr/bin/env bash
# check_redist, which packaging and check_dist run on each release archive:
# the folder a parent ships passes with exactly its files, and anything
# more, anything missing or a name spelt otherwise gives one line each and
# exit code 1.
# Usage: redist_check_test.sh SOURCE_DIR TREE_DIR (whose facts name the files)
set -u
source_dir=$1 tree=$2
# shellcheck source=tests/release/tree_test_setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/tree_test_setup.sh"

# case NAME WANTED-LINES ACTION...: a folder with the redistributable files,
# changed by the ACTIONs (+PATH adds a file, -PATH removes one, 'none'
# leaves no folder at all), then checked.
run_case() {
  local name=$1 wanted=$2 action folder rc=0 got
  shift 2
  folder=$work/$name
  mkdir -p "$folder/$redist_folder"
  for file in "${redist_files[@]}"; do echo "$file" >"$folder/$redist_folder/$file"; done
  for action in "$@"; do
    case $action in
      none) rm -rf "${folder:?}/$redist_folder" ;;
      +*) mkdir -p "$(dirname "$folder/$redist_folder/${action#+}")"
        echo extra >"$folder/$redist_folder/${action#+}" ;;
      -*) rm -f "$folder/$redist_folder/${action#-}" ;;
    esac
  done
  got=$(check_redist "$folder" x64 2>&1) || rc=$?
  if [ -z "$wanted" ]; then
    if [ "$rc" -ne 0 ] || [ -n "$got" ]; then echo "$name: exit code $rc, printed: $got"; failed=1; fi
  elif [ "$rc" -ne 1 ] || [ "$got" != "$wanted" ]; then
    echo "$name: exit code $rc, not 1, or not the lines wanted:"
    diff <(printf '%s\n' "$wanted") <(printf '%s\n' "$got")
    failed=1
  fi
}

holds() { printf '[test] x64: redist/ holds %s, which a parent does not ship' "$1"; }
lacks() { printf '[test] x64: redist/ lacks %s' "$1"; }
nl=$'\n'
run_case whole ""
run_case the_simulated_key "$(holds sorvi-simkey-SIMULATED.dll)" +sorvi-simkey-SIMULATED.dll
run_case the_tools "$(holds sorvi-call.exe)$nl$(holds sorvi-capture.dll)" \
  +sorvi-call.exe +sorvi-capture.dll
run_case a_folder "$(holds sdk/)$nl$(holds sdk/sorvi-standin.exe)" +sdk/sorvi-standin.exe
run_case a_document "$(holds SIMULATED-KEY.md)" +SIMULATED-KEY.md
run_case no_dll "$(lacks sorvi-client.dll)" -sorvi-client.dll
run_case no_notices "$(lacks THIRD-PARTY-NOTICES.txt)" -THIRD-PARTY-NOTICES.txt
run_case spelt_otherwise "$(holds sorvi.exe)$nl$(lacks Sorvi.exe)" -Sorvi.exe +sorvi.exe
run_case empty "$(lacks Sorvi.exe)$nl$(lacks THIRD-PARTY-NOTICES.txt)$nl$(lacks sorvi-client.dll)" \
  -Sorvi.exe -sorvi-client.dll -THIRD-PARTY-NOTICES.txt
run_case no_folder "[test] x64: no redist/ folder" none
[ "$failed" -eq 0 ] && echo "check_redist: all cases passed"
exit "$failed"

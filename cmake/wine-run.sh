#!/usr/bin/env bash
# Runs one test program under Wine, in PREFIX, through its bitness's loader:
#   wine-run.sh [--marked] PREFIX PROGRAM [ARGS...]
# Its output goes through files (a Wine program's output is never read
# through a pipe: Wine's services may hold it open). --marked: PROGRAM
# leaves the marker that tells its own code began (tests/support/run_marker.c),
# so only a start that Wine's loader gave up on before that, with nothing
# printed, is made again, and said (wine_run_marked); a run that printed or
# began is never run again, and anything else runs once.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=cmake/wine.sh
source "$here/wine.sh"
wine_fixed_layout bash "$0" "$@"
marked=0
if [ "${1:-}" = --marked ]; then marked=1; shift; fi
export WINEPREFIX=$1
shift
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
if [ "$marked" -eq 1 ]; then
  wine_run_marked "$out" "$err" "$@"
else
  "$(wine_loader_of "$1")" "$@" >"$out" 2>"$err"
fi
status=$?
cat "$out"
cat "$err" >&2
exit "$status"

#!/usr/bin/env bash
# A tree's Wine prefix as its tests need it, as CTest's fixture:
#   wine-prefix.sh start PREFIX PRISTINE CI SIMKEY_DLL...
#   wine-prefix.sh stop PREFIX
# start: the prefix made from the pristine one when it is none, its server
# running, and each simulated key registered. A key of the other bitness's
# tree that is not built yet is skipped, and its tests say what they miss,
# except in CI (CI=ON), where it fails.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=cmake/wine.sh
source "$here/wine.sh"
wine_fixed_layout bash "$0" "$@"

case ${1:-} in
  start)
    prefix=$2 pristine=$3 ci=$4
    shift 4
    wine_fresh_prefix "$prefix" "$pristine" || exit 1
    wine_node_version "$prefix"
    wine_serve "$prefix"
    status=0
    for dll in "$@"; do
      if [ ! -f "$dll" ]; then
        if [ "$ci" = ON ]; then
          echo "no $dll: build that tree first (CI runs both)"
          status=1
        else
          echo "no $dll: its bitness's tests are skipped or fail until that tree is built"
        fi
        continue
      fi
      WINEPREFIX=$prefix wine regsvr32 /s "$(wine_path "$dll" "$prefix")" </dev/null \
        >"$prefix/regsvr32.log" 2>&1 || { echo "regsvr32 $dll failed"; cat "$prefix/regsvr32.log"; status=1; }
    done
    [ "$status" -eq 0 ] && echo "prefix $prefix ready, its server running"
    exit "$status"
    ;;
  stop)
    wine_stop "$2"
    ;;
  *)
    echo "wine-prefix.sh start PREFIX PRISTINE CI DLL... | stop PREFIX" >&2
    exit 2
    ;;
esac

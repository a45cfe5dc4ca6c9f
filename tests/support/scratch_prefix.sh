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

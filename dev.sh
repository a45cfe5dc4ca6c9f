#!/usr/bin/env bash
# Sorvi's one developer entry point on Debian: it installs what is missing,
# builds both bitnesses with MinGW-w64 and runs everything under Wine.
#
#   ./dev.sh run [COMMAND [sorvi-call options]]   run one request (default: check)
#   ./dev.sh test                                 build and run every test
#   ./dev.sh bench                                build and print the benchmarks
#   ./dev.sh soak [N]                             N mixed requests through sorvi-call (10000)
#
# SORVI_BUILD chooses the build tree (default: ./build).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(mkdir -p "${SORVI_BUILD:-$here/build}" && cd "${SORVI_BUILD:-$here/build}" && pwd)
jsoncpp_version=1.9.5
jsoncpp_dir=$build/_deps/jsoncpp-$jsoncpp_version
bitnesses=(x64 x86)

export WINEPREFIX=$build/wine
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them and they cannot be downloaded.
export WINEDLLOVERRIDES="mscoree,mshtml="

say() { printf '[dev] %s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

ensure_packages() {
  local wanted=(cmake ninja-build dpkg-dev wine wine64 wine32:i386
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix "$@")
  local missing=() p
  for p in "${wanted[@]}"; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing: ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}

# Debian's sources list only binary packages here; add the matching source
# entries, derived from the machine's own list so no host is named by us.
ensure_source_entries() {
  local derived=/etc/apt/sources.list.d/sorvi-deb-src.sources
  [ -f "$derived" ] && return 0
  local f added=0
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    [ "$f" = "$derived" ] && continue
    if grep -q '^Types:.*\bdeb\b' "$f" && ! grep -q '^Types:.*deb-src' "$f"; then
      sed 's/^Types:.*$/Types: deb-src/' "$f" | as_root tee -a "$derived" >/dev/null
      echo | as_root tee -a "$derived" >/dev/null
      added=1
    fi
  done
  if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | as_root tee -a "$derived" >/dev/null
    added=1
  fi
  [ "$added" -eq 1 ] || { say "no Debian sources entry to derive deb-src from"; return 1; }
  as_root apt-get update -q
}

ensure_jsoncpp() {
  [ -f "$jsoncpp_dir/CMakeLists.txt" ] && return 0
  ensure_source_entries
  say "fetching jsoncpp $jsoncpp_version sources"
  local tmp
  tmp=$(mktemp -d "$build/_deps.XXXXXX")
  (cd "$tmp" && apt-get source -q --only-source libjsoncpp >/dev/null)
  local unpacked
  unpacked=$(find "$tmp" -maxdepth 1 -type d -name "libjsoncpp-$jsoncpp_version*" | head -n 1)
  [ -n "$unpacked" ] || { say "apt-get source gave no libjsoncpp-$jsoncpp_version tree"; return 1; }
  mkdir -p "$build/_deps"
  rm -rf "$jsoncpp_dir"
  mv "$unpacked" "$jsoncpp_dir"
  rm -rf "$tmp"
}

ensure_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    say "creating the Wine prefix $WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
}

setup() {
  ensure_packages "$@"
  ensure_jsoncpp
  ensure_prefix
}

preset_dir() { echo "$build/$1"; }

build_one() {
  local arch=$1 dir
  dir=$(preset_dir "$arch")
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake --preset "mingw-$arch" -S "$here" -B "$dir" \
      -DSORVI_JSONCPP_SOURCE_DIR="$jsoncpp_dir" >/dev/null
  fi
  cmake --build "$dir" -j "$(nproc)" >&2
}

# The simulated key is an in-process server: each bitness registers its own.
register_simkey() {
  local arch=$1 dll
  dll=$(preset_dir "$arch")/bin/sorvi-simkey.dll
  wine regsvr32 /s "$(winepath -w "$dll")"
}

build_all() {
  local arch
  for arch in "${bitnesses[@]}"; do build_one "$arch"; register_simkey "$arch"; done
}

# Wine's server exits with its last process; keep one alive for the run so
# each test does not pay Wine's start-up again.
start_server() {
  wineserver -p 2>/dev/null || true  # already running for this prefix
  trap 'wineserver -k 2>/dev/null || true' EXIT
  # Start Wine's own services once, alone: many processes starting them at
  # the same moment can leave one of them hanging.
  wine cmd /c exit
}

cmd_run() {
  setup
  build_one x64
  register_simkey x64
  local word=${1:-check}
  [ $# -gt 0 ] && shift
  wine "$(preset_dir x64)/bin/sorvi-call.exe" "$word" "$@"
}

cmd_test() {
  setup
  build_all
  start_server
  local arch failed=0
  for arch in "${bitnesses[@]}"; do
    say "tests, $arch"
    ctest --test-dir "$(preset_dir "$arch")" -j "$(nproc)" --output-on-failure \
      --timeout 300 || failed=1
  done
  return $failed
}

cmd_soak() {
  setup
  build_one x64
  register_simkey x64
  start_server
  wine "$(preset_dir x64)/bin/sorvi-soak.exe" "${1:-10000}"
}

cmd_bench() {
  setup
  build_all
  start_server
  bash "$here/bench/run.sh" "$build"
}

case "${1:-}" in
  run) shift; cmd_run "$@" ;;
  test) cmd_test ;;
  bench) cmd_bench ;;
  soak) shift; cmd_soak "$@" ;;
  setup) setup ;;
  *) sed -n '2,10p' "$0" >&2; exit 2 ;;
esac

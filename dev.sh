#!/usr/bin/env bash
# Sorvi's one developer entry point on Debian: it installs what is missing,
# builds both bitnesses with MinGW-w64 and runs everything under Wine.
#
#   ./dev.sh run [COMMAND [sorvi-call options]]   run one request (default: check),
#                                                 or `replay CAPTURE_FILE`
#   ./dev.sh test                                 format and lint checks, build, every test
#   ./dev.sh format                               clang-format our sources in place
#   ./dev.sh format-check                         only report what clang-format would change
#   ./dev.sh lint                                 format-check, then clang-tidy (x64 tree)
#   ./dev.sh bench                                build and print the benchmarks
#   ./dev.sh bench startup [PCT]                  each command's start-up against the
#                                                 floor, until known to PCT % (2)
#   ./dev.sh package                              release archives of both bitnesses in dist/
#   ./dev.sh repro                                package twice in two folders, compare hashes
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

# configure ARCH DIR [CMAKE ARGS...]: a build tree of that bitness, once.
configure() {
  local arch=$1 dir=$2
  shift 2
  [ -f "$dir/CMakeCache.txt" ] && return 0
  cmake --preset "mingw-$arch" -S "$here" -B "$dir" \
    -DSORVI_JSONCPP_SOURCE_DIR="$jsoncpp_dir" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >/dev/null
}

build_one() {
  local dir
  dir=$(preset_dir "$1")
  configure "$1" "$dir"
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
  local word=${1:-check}
  [ $# -gt 0 ] && shift
  local rc=0 exe=()
  if [ "$word" = replay ]; then
    # A capture of either bitness: both registered, and a 32-bit one replayed
    # with the x86 Sorvi.exe unless the caller names one.
    build_all
    if [ $# -gt 0 ] && head -n 1 "$1" 2>/dev/null | grep -q '"bits":32' \
      && ! printf '%s\n' "$@" | grep -qx -- --exe; then
      exe=(--exe "$(winepath -w "$(preset_dir x86)/bin/Sorvi.exe")")
    fi
  else
    build_one x64
    register_simkey x64
  fi
  wine "$(preset_dir x64)/bin/sorvi-call.exe" "$word" "$@" "${exe[@]}" || rc=$?
  # doctor ends with 1 when it found something that blocks a request.
  [ "$rc" -eq 0 ] || say "sorvi-call ended with exit code $rc (sorvi-call --help lists them)"
  return "$rc"
}

cmd_test() {
  setup
  local arch failed=0
  # The quick checks first; the tests run even when they find something.
  cmd_format_check || failed=1
  cmd_lint || failed=1
  build_all
  start_server
  for arch in "${bitnesses[@]}"; do
    say "tests, $arch"
    ctest --test-dir "$(preset_dir "$arch")" -j "$(nproc)" --output-on-failure \
      --timeout 300 || failed=1
  done
  say "reproducible build: the x64 binaries from two folders"
  cmd_repro quick || failed=1
  return $failed
}

cmd_soak() {
  setup
  build_one x64
  register_simkey x64
  start_server
  wine "$(preset_dir x64)/bin/sorvi-soak.exe" "${1:-10000}"
}

# A busy host steals time from a run's wall clock but not from its CPU time.
# Where we may make a control group (root, cgroup v1's cpuacct), the bench,
# the runs it starts, the server and Wine's services count their CPU time in
# one. The server must start inside it, so one already running is ended.
join_cpu_group() {
  local group=/sys/fs/cgroup/cpuacct/sorvi-bench
  mkdir -p "$group" 2>/dev/null && echo "$BASHPID" >"$group/cgroup.procs" 2>/dev/null || return 0
  wineserver -k 2>/dev/null || true
  export SORVI_BENCH_CPU=$group/cpuacct.usage
}

cmd_bench() {
  setup gnuplot-nox  # the bench report's plots
  build_all
  local arch
  for arch in "${bitnesses[@]}"; do
    package_binaries "$arch" "$build/bench/package-$arch/files" "$build/bench/package-$arch/symbols"
  done
  join_cpu_group
  start_server
  bash "$here/bench/run.sh" "$build" "$@"
}

# The format and lint checks cover our own sources only, never build/ or the
# third-party trees.
own_dirs=(app capture device exchange log sim client tools tests bench win docs/examples)

own_sources() {
  git -C "$here" ls-files --cached --others --exclude-standard -- "${own_dirs[@]}" \
    | grep -E '\.(c|cc|cpp|h|hpp)$'
}

cmd_format() {
  ensure_packages clang-format
  (cd "$here" && own_sources | xargs -r clang-format -i)
}

cmd_format_check() {
  ensure_packages clang-format
  (cd "$here" && own_sources | xargs -r clang-format --dry-run --Werror) \
    || { say "format: ./dev.sh format rewrites the files above"; return 1; }
  say "format: clean"
}

# The C++ include folders of the MinGW compiler, which clang does not find on
# its own for the -posix GCC.
mingw_cxx_includes() {
  x86_64-w64-mingw32-g++-posix -v -x c++ -E /dev/null 2>&1 >/dev/null \
    | sed -n '/^#include <\.\.\.>/,/^End of search/p' | sed -n 's/^ \(.*\/include\/c++.*\)$/\1/p'
}

# clang-tidy over the x64 tree's compile commands, one file per process.
cmd_lint() {
  ensure_packages clang-tidy
  ensure_jsoncpp
  local dir started extra=() include own
  dir=$(preset_dir x64)
  configure x64 "$dir"
  extra+=(--extra-arg-before=--target=x86_64-w64-mingw32)
  while read -r include; do extra+=("--extra-arg=-isystem$include"); done < <(mingw_cxx_includes)
  extra+=("--extra-arg=-include$here/tools/lint/source_location.h")
  own=$(printf '%s|' "${own_dirs[@]}")
  started=$(date +%s)
  sed -n 's/^  "file": "\(.*\)",\{0,1\}$/\1/p' "$dir/compile_commands.json" \
    | grep -E "^$here/(${own%|})/.*\.(c|cc|cpp)$" | sort -u \
    | xargs -r -P "$(nproc)" -n 1 bash -c '
        out=$(clang-tidy --quiet -p "$0" "${@:1:$#-1}" "${!#}" 2>&1) && exit 0
        printf "%s\n" "$out" | grep -v "warnings\{0,1\} generated\.$"; exit 1' \
      "$dir" "${extra[@]}" \
    || { say "lint: findings above"; return 1; }
  say "lint: clean ($(( $(date +%s) - started )) s)"
}

# Release packages. Each bitness has a release tree of its own beside the test
# trees; -g there only adds the debug information that the symbols archive
# keeps, the code is the same.
simkey_packaged=sorvi-simkey-SIMULATED.dll
message_begin='<!-- message-table:begin -->'
message_end='<!-- message-table:end -->'

release_dir() { echo "$build/release-$1"; }

configure_release() {
  configure "$1" "$(release_dir "$1")" -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g
}

triple_of() { [ "$1" = x64 ] && echo x86_64-w64-mingw32 || echo i686-w64-mingw32; }

source_date_epoch() {
  if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then echo "$SOURCE_DATE_EPOCH"; return; fi
  git -C "$here" log -1 --format=%ct 2>/dev/null \
    || { say "no SOURCE_DATE_EPOCH and no git history to take it from"; return 1; }
}

project_version() {
  sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$(release_dir "$1")/CMakeCache.txt"
}

# Stripped binaries of one bitness in $2, their debug information in $3,
# each binary linked to its debug file by name and CRC.
package_binaries() {
  local arch=$1 out=$2 symbols=$3 dir triple built name
  dir=$(release_dir "$arch")
  triple=$(triple_of "$arch")
  configure_release "$arch"
  cmake --build "$dir" -j "$(nproc)" --target Sorvi sorvi-call sorvi-simkey >&2
  mkdir -p "$out" "$symbols"
  for built in Sorvi.exe sorvi-call.exe sorvi-simkey.dll; do
    name=$built
    [ "$built" = sorvi-simkey.dll ] && name=$simkey_packaged
    "$triple-objcopy" --only-keep-debug "$dir/bin/$built" "$symbols/$name.debug"
    "$triple-strip" --strip-all -o "$out/$name" "$dir/bin/$built"
    (cd "$symbols" && "$triple-objcopy" --add-gnu-debuglink="$name.debug" "$out/$name")
  done
}

# The texts of everything linked into the binaries, from the sources and the
# Debian packages they were built with.
write_notices() {
  local arch=$1 file=$2 triple lib package
  triple=$(triple_of "$arch")
  {
    printf 'Third-party notices\n\nSorvi for %s links the following in statically.\n' "$arch"
    printf '\n==== jsoncpp %s ====\n\n' "$jsoncpp_version"
    cat "$jsoncpp_dir/LICENSE"
    for lib in "/usr/$triple/lib/libmingwex.a" \
      "$("$triple-g++-posix" -print-file-name=libstdc++.a)"; do
      package=$(dpkg -S "$(readlink -f "$lib")" | head -n 1 | cut -d: -f1)
      case $lib in
        *libmingwex.a) printf '\n==== MinGW-w64 runtime and winpthreads' ;;
        *) printf '\n==== GCC runtime libraries (libgcc, libstdc++, libssp)' ;;
      esac
      printf ', from the Debian package %s %s ====\n\n' "$package" \
        "$(dpkg-query -W -f='${Version}' "$package")"
      cat "$(readlink -f "/usr/share/doc/$package/copyright")"
    done
  } > "$file"
}

write_messages() {
  local file=$1
  if ! grep -qF "$message_begin" "$here/README.md" || ! grep -qF "$message_end" "$here/README.md"; then
    say "README.md has no message table between $message_begin and $message_end"
    return 1
  fi
  {
    printf '# Sorvi messages\n\n'
    sed -n "\\|$message_begin|,\\|$message_end|p" "$here/README.md" | sed '1d;$d'
  } > "$file"
}

# Fixed times, modes and order, no extra attributes: the same files give the
# same archive.
zip_folder() {
  local folder=$1 archive=$2 epoch=$3
  find "$folder" -type f -exec chmod 644 {} + -exec env TZ=UTC touch -d "@$epoch" {} +
  rm -f "$archive"
  (cd "$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort \
    | TZ=UTC zip -X -D -q -9 "$archive" -@)
}

package_arch() {
  local arch=$1 version=$2 epoch=$3 stage=$build/package/$arch
  rm -rf "$stage"
  package_binaries "$arch" "$stage/files" "$stage/symbols"
  cp "$here/docs/integration.md" "$stage/files/integration.md"
  mkdir -p "$stage/files/examples"
  cp "$here/docs/examples/parent.c" "$stage/files/examples/parent.c"
  cp "$build/package/MESSAGES.md" "$stage/files/MESSAGES.md"
  write_notices "$arch" "$stage/files/THIRD-PARTY-NOTICES.txt"
  zip_folder "$stage/files" "$here/dist/sorvi-$version-$arch.zip" "$epoch"
  zip_folder "$stage/symbols" "$here/dist/sorvi-$version-$arch-symbols.zip" "$epoch"
}

cmd_package() {
  ensure_packages zip
  ensure_jsoncpp
  local epoch arch version
  epoch=$(source_date_epoch)
  rm -rf "$here/dist"
  mkdir -p "$here/dist" "$build/package"
  write_messages "$build/package/MESSAGES.md"
  for arch in "${bitnesses[@]}"; do
    configure_release "$arch"
    version=$(project_version "$arch")
    package_arch "$arch" "$version" "$epoch"
  done
  (cd "$here/dist" && LC_ALL=C sha256sum -- *.zip > SHA256SUMS)
  say "dist/:"
  (cd "$here/dist" && ls -l -- * >&2 && cat SHA256SUMS >&2)
}

# The tracked and new files of this tree, as they stand, with the jsoncpp
# sources, in a folder of their own.
copy_tree() {
  local dest=$1
  mkdir -p "$dest/build/_deps"
  git -C "$here" ls-files -z --cached --others --exclude-standard \
    | (cd "$here" && tar --null --ignore-failed-read -T - -cf -) | tar -C "$dest" -xf -
  cp -a "$jsoncpp_dir" "$dest/build/_deps/"
}

# Two builds of this tree in two folders, one after the other; `quick` builds
# only the x64 binaries, the full form the whole of dist/.
cmd_repro() {
  local mode=${1:-full} epoch root side sides=(first second-folder) started
  ensure_packages zip
  ensure_jsoncpp
  epoch=$(source_date_epoch)
  root=$build/repro
  rm -rf "$root"
  started=$(date +%s)
  for side in "${sides[@]}"; do copy_tree "$root/$side/sorvi"; done
  for side in "${sides[@]}"; do
    if [ "$mode" = quick ]; then
      SOURCE_DATE_EPOCH=$epoch SORVI_BUILD="$root/$side/sorvi/build" \
        bash "$root/$side/sorvi/dev.sh" package-binaries x64 "$root/$side/out" \
        >"$root/$side/build.log" 2>&1 || { cat "$root/$side/build.log" >&2; return 1; }
    else
      SOURCE_DATE_EPOCH=$epoch SORVI_BUILD="$root/$side/sorvi/build" \
        bash "$root/$side/sorvi/dev.sh" package \
        >"$root/$side/build.log" 2>&1 || { cat "$root/$side/build.log" >&2; return 1; }
      mv "$root/$side/sorvi/dist" "$root/$side/out"
    fi
  done
  for side in "${sides[@]}"; do
    say "$side: $root/$side"
    (cd "$root/$side/out" && find . -type f | LC_ALL=C sort | xargs sha256sum >&2)
  done
  say "two builds in $(( $(date +%s) - started )) s"
  if diff -r "$root/${sides[0]}/out" "$root/${sides[1]}/out" >&2; then
    say "identical"
    rm -rf "$root"
  else
    say "the two builds differ; both are kept in $root"
    return 1
  fi
}

case "${1:-}" in
  run) shift; cmd_run "$@" ;;
  test) cmd_test ;;
  bench) shift; cmd_bench "$@" ;;
  soak) shift; cmd_soak "$@" ;;
  setup) setup ;;
  package) cmd_package ;;
  repro) shift; cmd_repro "$@" ;;
  format) cmd_format ;;
  format-check) cmd_format_check ;;
  lint) rc=0; cmd_format_check || rc=1; cmd_lint || rc=1; exit "$rc" ;;
  package-binaries) ensure_jsoncpp; package_binaries "$2" "$3/files" "$3/symbols" ;;
  *) sed -n '2,18p' "$0" >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# Sorvi's one developer entry point on Debian: it installs what is missing,
# builds both bitnesses with MinGW-w64 and runs everything under Wine.
# `./dev.sh help` lists its words.
#
# SORVI_BUILD chooses the build tree (default: ./build).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(mkdir -p "${SORVI_BUILD:-$here/build}" && cd "${SORVI_BUILD:-$here/build}" && pwd)
# The one jsoncpp version is vcpkg.json's; Debian's sources must carry it.
jsoncpp_version=$(sed -n 's/.*"name": *"jsoncpp", *"version": *"\([^"]*\)".*/\1/p' "$here/vcpkg.json")
jsoncpp_dir=$build/_deps/jsoncpp
bitnesses=(x64 x86)

# How Wine is driven: its environment, loaders, prefixes and locales.
# shellcheck source=cmake/wine.sh
source "$here/cmake/wine.sh"
wine_fixed_layout bash "$0" "$@"

say() { printf '[dev] %s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

ensure_packages() {
  # clang-19, lld-19 and llvm-19 build every tree (cmake/mingw-common.cmake)
  # against the -posix MinGW-w64 GCC's libraries, make the MSVC import
  # library of sorvi-client.dll and, with golang-go, build the parents that
  # test it; ccache keeps the compiler's results outside the tree, for the
  # next build;
  # osslsigncode and openssl sign and verify the shipped binaries; unzip
  # reads the support bundles the tests make.
  local wanted=(cmake ninja-build dpkg-dev wine wine64 wine32:i386
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix clang-19 lld-19 llvm-19
    locales golang-go ccache
    osslsigncode openssl unzip
    "$@")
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
  grep -qs "VERSION $jsoncpp_version " "$jsoncpp_dir/CMakeLists.txt" && return 0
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

# What sdk/node's tests run on (tests/sdk_node): Windows node.exe of both
# bitnesses, koffi with its win32 binaries and, on the Linux side,
# TypeScript. The versions are tests/sdk_node/package.json's and the koffi
# that sdk/node/package.json names; the binaries' packages take koffi's own.
node_dir=$build/_deps/node

node_packages() {
  # shellcheck disable=SC2016  # JavaScript's template, not the shell's
  node -e '
    const [sdk, tests] = process.argv.slice(1).map((file) => require(file));
    const koffi = sdk.dependencies.koffi;
    const wanted = { ...tests.devDependencies, koffi,
      "@koromix/koffi-win32-x64": koffi, "@koromix/koffi-win32-ia32": koffi };
    console.log(Object.entries(wanted).map(([name, version]) => `${name}@${version}`).sort().join(" "));
  ' "$here/sdk/node/package.json" "$here/tests/sdk_node/package.json"
}

ensure_node() {
  command -v npm >/dev/null || ensure_packages nodejs npm
  local wanted packages
  wanted=$(node_packages)
  [ "$(cat "$node_dir/installed" 2>/dev/null)" = "$wanted" ] && return 0
  say "installing from npm: $wanted"
  rm -rf "$node_dir.new"
  mkdir -p "$node_dir.new"
  # --force: npm refuses on Linux the packages made for win32 alone;
  # --ignore-scripts: koffi's install script would look for a Linux binary.
  read -r -a packages <<<"$wanted"
  (cd "$node_dir.new" && npm install --save-exact --force --ignore-scripts --omit=optional \
    --no-audit --no-fund --loglevel=error "${packages[@]}" >&2)
  echo "$wanted" >"$node_dir.new/installed"
  rm -rf "$node_dir"
  mv "$node_dir.new" "$node_dir"
}

# The facts the self-test pack's check shares with the code, made at
# configure time in the x64 tree (cmake/test_facts.cmake).
export SORVI_TEST_FACTS=$build/x64/test_facts.sh

setup() {
  ensure_packages "$@"
  ensure_jsoncpp
  ensure_node
}

# The trees, each a preset of CMakePresets.json (ci-TREE) in build/TREE:
# x64 and x86 are built once, tested, then packaged, so that what ships is
# what the tests ran on; x64-hardened is only tested; lint is only
# configured, for clang-tidy's compile commands. Here a warning stops the
# build.
preset_dir() { echo "$build/$1"; }

# cache_value TREE NAME: NAME's value in TREE's CMake cache, where the
# toolchain file sets where its Wine prefixes are.
cache_value() {
  sed -n "s/^$2:[A-Z]*=//p" "$(preset_dir "$1")/CMakeCache.txt"
}

# configure TREE: made from its preset once, and again when the presets
# changed since.
configure() {
  local tree=$1 dir
  dir=$(preset_dir "$tree")
  if [ -f "$dir/CMakeCache.txt" ] && [ "$dir/CMakeCache.txt" -nt "$here/CMakePresets.json" ]; then
    return 0
  fi
  cmake --preset "ci-$tree" -S "$here" -B "$dir" -DSORVI_JSONCPP_SOURCE_DIR="$jsoncpp_dir" >/dev/null
}

# build_tree TREE [TARGET...]: every core on one tree at a time, since a
# compiler takes up to 600 MB.
build_tree() {
  local tree=$1 targets=()
  shift
  configure "$tree"
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake --build "$(preset_dir "$tree")" -j "$(nproc)" "${targets[@]}" >&2
}

# ready_prefix [TREE...]: the x64 tree's prefix as its tests' fixture makes
# it (cmake/wine-prefix.sh), with the simulated keys of the trees named
# (x64 by default) registered; its server runs until dev.sh ends.
ready_prefix() {
  local tree dlls=()
  [ $# -gt 0 ] || set -- x64
  for tree in "$@"; do dlls+=("$(preset_dir "$tree")/bin/sorvi-simkey.dll"); done
  WINEPREFIX=$(cache_value x64 SORVI_WINEPREFIX)
  export WINEPREFIX
  bash "$here/cmake/wine-prefix.sh" start "$WINEPREFIX" "$(cache_value x64 SORVI_PRISTINE_PREFIX)" \
    ON "${dlls[@]}" >&2
  trap 'wine_stop "$WINEPREFIX"' EXIT
}

build_all() {
  local arch
  for arch in "${bitnesses[@]}"; do build_tree "$arch"; done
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
    ready_prefix x64 x86
    if [ $# -gt 0 ] && head -n 1 "$1" 2>/dev/null | grep -q '"bits":32' \
      && ! printf '%s\n' "$@" | grep -qx -- --exe; then
      exe=(--exe "$(winepath -w "$(preset_dir x86)/bin/Sorvi.exe")")
    fi
  else
    build_tree x64
    ready_prefix
  fi
  wine "$(preset_dir x64)/bin/sorvi-call.exe" "$word" "$@" "${exe[@]}" || rc=$?
  # doctor ends with 1 when it found something that blocks a request.
  [ "$rc" -eq 0 ] || say "sorvi-call ended with exit code $rc (sorvi-call --help lists them)"
  return "$rc"
}

# run_tests TREE: its test preset, every test at once as CTest's costs
# and fixtures order them.
run_tests() {
  ctest --preset "ci-$1" --test-dir "$(preset_dir "$1")" -j "$(nproc)"
}

# A test run's parts, with when each began and how long it took; the run
# ends with their table, so that a part that grows shows itself. step NAME
# COMMAND... runs COMMAND here; start_part NAME LOG COMMAND... runs it in
# the background with its output in the build tree's LOG.log, and
# wait_parts reports each, with its whole log when it failed.
# The CPU column is the time of the part's own processes, Wine's servers
# left out (they serve all parts at once).
run_started=$(date +%s)
steps_file=""
# children_ticks PID: the CPU time, in clock ticks, of the processes that
# process waited for (its stat's cutime and cstime, after the command's
# name, which may hold blanks).
children_ticks() {
  local stat i=0
  read -r -a stat <"/proc/$1/stat"
  while [ "${stat[$i]}" = "${stat[$i]%)}" ]; do i=$((i + 1)); done
  echo $((stat[i + 14] + stat[i + 15]))
}

record_step() {  # NAME BEGAN TICKS
  [ -z "$steps_file" ] || printf '%s\t%s\t%s\t%s\n' "$2" "$(date +%s)" "$3" "$1" >>"$steps_file"
}

# A step runs in a process of its own, so that its CPU time is its own.
step() {
  local name=$1 began
  shift
  began=$(date +%s)
  (
    rc=0 me=$BASHPID
    "$@" || rc=$?
    record_step "$name" "$began" "$(children_ticks "$me")"
    exit $rc
  )
}

part_names=() part_logs=() part_pids=()
start_part() {
  local name=$1 log=$build/$2.log
  shift 2
  say "$name: $log"
  step "$name" "$@" >"$log" 2>&1 &
  part_names+=("$name") part_logs+=("$log") part_pids+=("$!")
}

wait_parts() {
  local i failed=0
  for i in "${!part_pids[@]}"; do
    if wait "${part_pids[$i]}"; then
      say "${part_names[$i]}: passed"
      grep -E '^(100% tests passed|Total Test time|\[(dev|selftest)\])' "${part_logs[$i]}" >&2 || true
    else
      cat "${part_logs[$i]}" >&2
      say "${part_names[$i]}: FAILED, the whole log above (${part_logs[$i]})"
      failed=1
    fi
  done
  part_names=() part_logs=() part_pids=()
  return $failed
}

# The table ends with how many starts each tree's tests tried again (each
# retry prints a line "[retry] ..."), and the slowest of the x64 tree's
# checks of the whole source tree.
parts_table() {
  local began ended ticks name hz tree retries
  hz=$(getconf CLK_TCK)
  say "$(printf '%-66s %7s %7s %7s' part began took CPU)"
  sort -n "$steps_file" | while IFS=$'\t' read -r began ended ticks name; do
    say "$(printf '%-66s %5d s %5d s %5d s' "$name" $((began - run_started)) $((ended - began)) \
      $((ticks / hz)))"
  done
  say "$(printf '%-66s %7s %5d s' 'the whole run' '' $(($(date +%s) - run_started)))"
  grep -hE ' Test +#[0-9]+: (format_check|lint|include_graph|reproducible_packages|selftest_pack) ' \
    "$build/tests-x64.log" "$build/lint.log" 2>/dev/null | sed 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: /  x64 check: /' \
    | tr -s '.' | awk '!seen[$0]++' | while IFS= read -r name; do say "$name"; done
  for tree in "${test_trees[@]}"; do
    retries=$(cat "$(preset_dir "$tree")"/Testing/Temporary/LastTest*.log 2>/dev/null \
      | grep -c '^\[retry\]' || true)
    say "$(printf 'starts tried again in the %s tests: %s' "$tree" "${retries:-0}")"
  done
}

test_trees=(x64 x86 x64-hardened)

# The lint (the x64 tree's test `lint`) reads the lint tree's compile
# commands, which its configuration writes, so it needs no build and runs
# beside them, where it is the longest part on two cores.
beside_builds() {
  renice -n 10 -p "$BASHPID" >/dev/null
  ctest --preset ci-x64-lint --test-dir "$(preset_dir x64)"
}

# The whole proof: each tree of test_trees configured, built and tested
# from its presets, with CTest's fixtures readying its Wine prefix. The
# trees build one after another with every core (a compiler takes up to
# 600 MB), the lint beside them; a tree's tests start once it and the trees
# they borrow from are built (x64's and x86's use each other's), beside the
# next build. The x64 tree's tests include the checks of the whole source
# tree: format, the packages made twice and in another folder, the
# self-test pack. The tests run even when a build fails.
cmd_test() {
  local failed=0
  steps_file=$build/test-steps.tsv
  : >"$steps_file"
  # Here, where a failing command stops the run.
  local began=$run_started me=$BASHPID
  setup
  record_step "set-up: packages, jsoncpp, the npm packages" "$began" "$(children_ticks "$me")"
  step "configure the x64, x86, hardened and lint trees" configure_all || return 1
  start_part "the lint, beside the builds at a lower priority" lint beside_builds
  if step "build x64" build_tree x64 && step "build x86" build_tree x86; then
    start_part "tests, x64, and the checks of the whole source tree" tests-x64 run_tests x64
    start_part "tests, x86" tests-x86 run_tests x86
  else
    failed=1
  fi
  if step "build x64-hardened" build_tree x64-hardened; then
    start_part "tests, x64-hardened" tests-hardened run_tests x64-hardened
  else
    failed=1
  fi
  wait_parts || failed=1
  parts_table
  return $failed
}

configure_all() {
  local tree pids=() rc=0 pid
  for tree in "${test_trees[@]}" lint; do
    configure "$tree" &
    pids+=("$!")
  done
  for pid in "${pids[@]}"; do wait "$pid" || rc=1; done
  return $rc
}

cmd_soak() {
  setup
  build_tree x64
  ready_prefix
  wine "$(preset_dir x64)/bin/sorvi-soak.exe" "${1:-10000}"
}

# A busy host steals time from a run's wall clock but not from its CPU time.
# Where we may make a control group (root, cgroup v1's cpuacct), the bench,
# the runs it starts, the server and Wine's services count their CPU time in
# one. The server must start inside it, so one already running is ended.
join_cpu_group() {
  local group=/sys/fs/cgroup/cpuacct/sorvi-bench
  mkdir -p "$group" 2>/dev/null && echo "$BASHPID" >"$group/cgroup.procs" 2>/dev/null || return 0
  WINEPREFIX=$(cache_value x64 SORVI_WINEPREFIX) wineserver -k 2>/dev/null || true
  export SORVI_BENCH_CPU=$group/cpuacct.usage
}

cmd_bench() {
  setup gnuplot-nox  # the bench report's plots
  build_all
  local arch
  for arch in "${bitnesses[@]}"; do
    packaging binaries "$(preset_dir "$arch")" "$build/bench/package-$arch"
  done
  join_cpu_group
  ready_prefix x64 x86
  bash "$here/bench/run.sh" "$build" "$@"
}

# The format and lint checks cover our own sources only, never build/ or the
# third-party trees: the modules CMakeLists.txt adds, the guide's parent and
# the SDK's sources.
mapfile -t own_dirs < <(sed -n 's/^ *add_subdirectory(\([a-z]*\))$/\1/p' "$here/CMakeLists.txt")
own_dirs+=(docs/examples sdk)

own_sources() {
  git -C "$here" ls-files --cached --others --exclude-standard -- "${own_dirs[@]}" \
    | grep -E '\.(c|cc|cpp|h|hpp)$'
}

# The Go package of the SDK and the Go parent of the client DLL's tests, in
# gofmt's form.
own_go_sources() {
  git -C "$here" ls-files --cached --others --exclude-standard -- "${own_dirs[@]}" \
    | { grep -E '\.go$' || true; }
}

cmd_format() {
  ensure_packages clang-format
  (cd "$here" && own_sources | xargs -r clang-format -i)
  (cd "$here" && own_go_sources | xargs -r gofmt -w)
}

cmd_format_check() {
  ensure_packages clang-format
  local rc=0 unformatted
  (cd "$here" && own_sources | xargs -r clang-format --dry-run --Werror) || rc=1
  unformatted=$(cd "$here" && own_go_sources | xargs -r gofmt -l)
  if [ -n "$unformatted" ]; then
    printf '%s: not as gofmt writes it\n' $unformatted >&2
    rc=1
  fi
  [ $rc -eq 0 ] || { say "format: ./dev.sh format rewrites the files above"; return 1; }
  say "format: clean"
}

# clang-tidy over the lint tree's compile commands (lint/lint.sh): the
# x64 configuration in a tree of its own, which no build touches, so the
# lint runs beside the x64 build; clang-tidy of the trees' LLVM release.
cmd_lint() {
  ensure_packages clang-tidy-19 python3
  ensure_jsoncpp
  local dir
  dir=$(preset_dir lint)
  configure lint
  # Never built, so configured again here when a CMakeLists.txt changed:
  # that stages the headers and writes the compile commands.
  cmake --build "$dir" --target build.ninja >/dev/null
  SORVI_LINT_DIRS="${own_dirs[*]}" bash "$here/lint/lint.sh" "$here" "$dir"
}

# Release packages and the self-test pack: packaging/package.sh, given the
# build trees, which tell it all it needs of themselves.
packaging() { bash "$here/packaging/package.sh" "$@"; }

# check_dist DIST CA [TREE...]: the package in DIST sound (packaging's
# check), its archives named by the x64 and x86 trees, or the TREEs given.
check_dist() {
  local dist=$1 ca=$2
  shift 2
  [ $# -gt 0 ] || set -- "$(preset_dir x64)" "$(preset_dir x86)"
  packaging check "$dist" "$ca" "$@"
}

# cmd_package [DIR]: the archives of the x64 and x86 trees in DIR (dist/).
cmd_package() {
  local arch trees=()
  ensure_packages zip
  ensure_jsoncpp
  for arch in "${bitnesses[@]}"; do
    configure "$arch"
    trees+=("$(preset_dir "$arch")")
  done
  packaging dist "${1:-$here/dist}" "${trees[@]}"
}

# A clone of this repository at its commit in $1, with the files of this tree
# laid over it as they stand (changes not committed too) and the jsoncpp
# sources: what a fresh clone of the tree would hold.
clone_tree() {
  local dest=$1 gone
  git clone -q --no-checkout "$here" "$dest"
  git -C "$dest" checkout -q --detach "$(git -C "$here" rev-parse HEAD)"
  git -C "$here" ls-files -z --cached --others --exclude-standard \
    | (cd "$here" && tar --null --ignore-failed-read -T - -cf -) | tar -C "$dest" -xf -
  git -C "$here" ls-files -z --deleted | while IFS= read -r -d '' gone; do
    rm -f "$dest/$gone"
  done
  mkdir -p "$dest/build/_deps"
  cp -a "$jsoncpp_dir" "$dest/build/_deps/"
}

# side_env SIDE: the environment of a side of the comparison. Nothing is
# set that `dev.sh package` would need: the later side even gets a
# misleading SOURCE_DATE_EPOCH, another time zone and umask, none of which
# may show in the bytes. With a signer both sides sign with its key.
side_env() {
  unset SOURCE_DATE_EPOCH SORVI_SIGN_PKCS12 SORVI_SIGN_PASSWORD_FILE SORVI_SIGN_TIMESTAMP_URL
  if [ -n "$signer" ]; then
    export SORVI_SIGN_PKCS12=$signer/signer.p12 SORVI_SIGN_PASSWORD_FILE=$signer/password
  fi
  if [ "$1" != first ]; then
    export SOURCE_DATE_EPOCH=1 TZ=Pacific/Kiritimati
    umask 0077
  fi
}

# run_side NAME COMMAND...: COMMAND in side NAME's environment, its output
# in a log that is shown when it fails.
run_side() {
  local name=$1 log=$root/$1.log
  shift
  (side_env "$name" && "$@") >"$log" 2>&1 || { cat "$log" >&2; say "$name failed"; return 1; }
}

# Compares two folders of packages; both are kept when they differ.
same_packages() {
  if ! diff -r "$1" "$2" >&2; then
    say "the packages differ; both are kept in $root"
    return 1
  fi
}

# repro [full|signed|quick]. full and signed: this tree packaged twice with
# `dev.sh package` alone, each time in a fresh clone in a folder of its own,
# and all of dist/ compared; signed signs both with a throwaway key and
# verifies each binary against it. quick, the form `dev.sh test` runs in
# its own order: this tree's tested x64 and x86 trees packaged signed twice,
# at two times (every archive of both bitnesses compared), the x64 binaries
# built once more in a fresh clone in another folder and compared with the
# package's, and the x64 self-test pack run in Wine.
cmd_repro() {
  local mode=${1:-full} rc=0
  repro_begin "$mode" || return $?
  if [ "$mode" = quick ]; then
    # The build in another folder beside the packages: one compiles, the
    # other mostly zips and signs.
    local elsewhere
    repro_elsewhere &
    elsewhere=$!
    repro_packages || rc=1
    wait "$elsewhere" || rc=1
    [ "$rc" -ne 0 ] || repro_compare_elsewhere || rc=1
    # The packages of the tested trees, for the self-test pack's check.
    if [ "$rc" -eq 0 ]; then
      rm -rf "$build/repro-dist"
      mv "$root/first" "$build/repro-dist"
      say "the tested trees' packages: $build/repro-dist"
    fi
  else
    compare_clones || rc=1
  fi
  repro_end
  return $rc
}

# repro_begin MODE: a fresh $root and, to sign with, a throwaway $signer.
root="" signer="" repro_started=""
repro_begin() {
  ensure_packages zip unzip osslsigncode openssl locales libxml2-utils
  ensure_jsoncpp
  root=$build/repro signer=""
  rm -rf "$root"
  mkdir -p "$root"
  repro_started=$(date +%s)
  case $1 in
    full) ;;
    signed | quick)
      signer=$(mktemp -d)
      packaging test-signer "$signer" || { rm -rf "$signer"; signer=""; return 1; }
      ;;
    *) say "repro: full, signed or quick"; return 2 ;;
  esac
}

# What passed goes; what failed stays for a look.
repro_end() {
  [ -z "$signer" ] || rm -rf "$signer"
  signer=""
  if [ -e "$root/failed" ]; then say "kept in $root"; else rm -rf "$root"; fi
}

repro_failed() { say "$*"; : >"$root/failed"; return 1; }

# The tested trees packaged twice, the second time in another environment;
# both packages sound and alike; then the x64 self-test pack run.
repro_packages() {
  run_side first bash "$here/dev.sh" package "$root/first" || repro_failed "first package" || return 1
  run_side again bash "$here/dev.sh" package "$root/again" || repro_failed "second package" || return 1
  check_dist "$root/first" "$signer/cert.pem" "$(preset_dir x64)" "$(preset_dir x86)" ||
    repro_failed "the packages are not sound" || return 1
  same_packages "$root/first" "$root/again" || repro_failed "the two packages differ" || return 1
  say "two signed packages, identical and verified, in $(($(date +%s) - repro_started)) s"
}

# The shipped x64 binaries built in a fresh clone in another folder, every
# file compiled there: the compiler's cache, which would hand it the tested
# trees' objects, is only written (CCACHE_RECACHE), so that the compiler
# still sees the paths the cache gives it, relative to the source root.
repro_elsewhere() {
  clone_tree "$root/other/folder/sorvi"
  run_side other env -u SORVI_BUILD CCACHE_RECACHE=1 bash "$root/other/folder/sorvi/dev.sh" \
    package-binaries x64 "$root/other/out" || repro_failed "the build in another folder"
}

repro_compare_elsewhere() {
  [ -d "$root/first" ] || repro_failed "no first package to compare with" || return 1
  mkdir -p "$root/first-x64/files" "$root/first-x64/symbols"
  unzip -q "$root/first"/sorvi-*-x64.zip '*.exe' '*.dll' -d "$root/first-x64/files"
  unzip -q "$root/first"/sorvi-*-x64-symbols.zip -d "$root/first-x64/symbols"
  same_packages "$root/first-x64" "$root/other/out" ||
    repro_failed "the x64 binaries from another folder differ" || return 1
  say "the x64 binaries from another folder are the package's"
}

compare_clones() {
  local side sides=(first second/other-folder) failed=0
  for side in "${sides[@]}"; do clone_tree "$root/$side/sorvi"; done
  for side in "${sides[@]}"; do
    run_side "${side%%/*}" env -u SORVI_BUILD CCACHE_RECACHE=1 bash "$root/$side/sorvi/dev.sh" \
      package || repro_failed "${side%%/*} failed" || return 1
  done
  for side in "${sides[@]}"; do
    say "$side: $root/$side/sorvi/dist"
    (cd "$root/$side/sorvi/dist" && cat SHA256SUMS >&2)
    check_dist "$root/$side/sorvi/dist" "${signer:+$signer/cert.pem}" \
      "$root/$side/sorvi/build/x64" "$root/$side/sorvi/build/x86" || failed=1
  done
  say "two packages in $(($(date +%s) - repro_started)) s"
  same_packages "$root/${sides[0]}/sorvi/dist" "$root/${sides[1]}/sorvi/dist" ||
    repro_failed "the packages differ" || return 1
  [ "$failed" -eq 0 ] || repro_failed "the packages are the same, but not sound" || return 1
  say "identical${signer:+, signed and verified}"
}


cmd_selftest() {
  ensure_packages zip unzip locales libxml2-utils
  cmd_package
  bash "$here/tests/selftest/check.sh" "$here/dist" "$@"
}

usage() {
  cat <<'EOF'
Usage: ./dev.sh WORD [ARGUMENTS]

  setup                          install what is missing, fetch jsoncpp and the npm packages
                                 of sdk/node's tests, make the pristine Wine prefix and the
                                 x64 tree's (the tests' fixture makes each tree's)
  configure TREE...              configure trees (x64, x86, x64-hardened, lint) from their
                                 presets in build/TREE, for building single targets
  run [COMMAND [OPTIONS]]        build x64 and run one request through sorvi-call (check);
                                 the options are sorvi-call's (sorvi-call --help);
                                 `run replay CAPTURE_FILE` replays a field capture
  test                           the whole proof: the x64, x86 and hardened x64 trees
                                 built and tested from their presets (ctest --preset
                                 ci-TREE runs one tree's alone); the x64 tree's tests
                                 include format-check, lint, repro quick (the tested trees
                                 packaged and signed twice, compared, the shipped x64
                                 binaries built in another folder) and the x64 self-test
                                 pack; each part's log in the build tree, and a table of
                                 the parts at the end
  format                         clang-format (and gofmt) our sources in place
  format-check                   only report what clang-format (and gofmt) would change
  lint                           format-check, then clang-tidy (the x64 sources)
  bench                          build and print the benchmarks
  bench startup [PCT]            each command's start-up against the floor, until known
                                 to PCT % (2)
  bench seed                     what each random source for the stack guard's seed costs
                                 a fresh process
  soak [N]                       N mixed requests through sorvi-call (10000)
  package [DIR]                  dist/ (or DIR): release, symbols and self-test archives of both
                                 bitnesses and SHA256SUMS, from the x64 and x86 trees; signed
                                 when SORVI_SIGN_PKCS12 and SORVI_SIGN_PASSWORD_FILE name a
                                 key and its password, which is checked first
  package-binaries ARCH DIR      only the stripped binaries of one bitness, in DIR/files,
                                 and their symbol store (with the PDBs) in DIR/symbols
  repro [signed|quick]           package in two fresh clones in two folders and compare
                                 every archive; `signed` signs both with a throwaway key
                                 and verifies each binary; `quick` is the form that test
                                 runs (see cmd_repro)
  selftest [x64|x86|quick]       package, then run each self-test pack in a fresh Wine
                                 prefix: passing, failing, refusing, registry untouched
  help                           this text

SORVI_BUILD chooses the build tree (default: ./build).
EOF
}

case "${1:-}" in
  run) shift; cmd_run "$@" ;;
  test) cmd_test ;;
  bench) shift; cmd_bench "$@" ;;
  soak) shift; cmd_soak "$@" ;;
  setup)
    setup
    configure x64
    wine_fresh_prefix "$(cache_value x64 SORVI_WINEPREFIX)" "$(cache_value x64 SORVI_PRISTINE_PREFIX)"
    ;;
  configure)
    shift
    [ $# -gt 0 ] || { usage >&2; exit 2; }
    ensure_jsoncpp
    for tree in "$@"; do configure "$tree"; done ;;
  package) shift; cmd_package "$@" ;;
  repro) shift; cmd_repro "$@" ;;
  format) cmd_format ;;
  format-check) cmd_format_check ;;
  lint) rc=0; cmd_format_check || rc=1; cmd_lint || rc=1; exit "$rc" ;;
  package-binaries)
    [ $# -eq 3 ] || { usage >&2; exit 2; }
    ensure_jsoncpp; configure "$2"; packaging binaries "$(preset_dir "$2")" "$3" ;;
  selftest) shift; cmd_selftest "$@" ;;
  help | -h | --help) usage ;;
  *) usage >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# The self-test packs of dist/ run as on a PC, in a fresh Wine prefix of
# their own: check.sh DIST [x64|x86|quick|both]. For each bitness:
# - in a folder whose name holds & ^ ! ( ) and characters no ANSI code
#   page holds all of, under the C locale (C.UTF-8, which Wine takes as C),
#   every test passes, and it says that it registered and unregistered the
#   key and where the results go;
# - with a broken Sorvi.exe, under the German locale, it reports failures;
# - under the Chinese locale, in a read-only folder, every test passes or
#   says it does not apply, and the results go to the temporary folder;
# - a registration of the component by something else, its name and server
#   holding each of & | < > ^ % ! ( ) " or non-ASCII text, makes it refuse,
#   print them as they are and run nothing of them;
# - the steps it cannot do (no folder for the results, no key to register,
#   no selftest-run.exe) end with 2 and a line that names them;
# - a results folder or file that is a link is refused with a line naming
#   it, and nothing is written where it leads.
# Each time the exit code is checked, the summary selftest.xml read as XML,
# nothing else created, and both registry views end as they began; its
# output, to a file, is UTF-8 after one byte-order mark and names its folder
# intact under code pages 1252 (C, German) and 936 (Chinese).
# `quick` is the x64 pack alone.
set -u
dist=$1
case ${2:-both} in
  x64 | quick) arches=(x64) ;;
  x86) arches=(x86) ;;
  both) arches=(x64 x86) ;;
  *) echo "check.sh: x64, x86, quick or both" >&2; exit 2 ;;
esac

# The component's class, from the build tree's facts (cmake/test_facts.cmake),
# which dev.sh names.
# shellcheck source=/dev/null
source "${SORVI_TEST_FACTS:?must name the test_facts.sh of a build tree}"
clsid=$component_clsid
# shellcheck source=cmake/wine.sh
source "$(dirname "$0")/../../cmake/wine.sh"
wine_fixed_layout bash "$0" "$@"
prefix=$(mktemp -d "${TMPDIR:-/tmp}/sorvi-selftest.XXXXXX")
export WINEPREFIX=$prefix
trap 'wineserver -k 2>/dev/null; chmod -R u+w "$prefix" 2>/dev/null; rm -rf "$prefix"' EXIT
say() { printf '[selftest] %s\n' "$*" >&2; }

# Wine takes a Windows locale from the Unix one, and reads the names of
# files and arguments through its character set: a locale the system lacks
# leaves that ASCII. The German and Chinese ones are made for this run
# alone, from the sources of Debian's locales package.
export LC_ALL=C.UTF-8 LOCPATH=$prefix/locales
wine_locales "$LOCPATH" de_DE zh_CN || { say "FAIL: cannot make the locales"; exit 1; }

started=$(date +%s)
wine_fresh_prefix "$prefix" "${SORVI_PRISTINE_PREFIX:?names the pristine prefix}" || exit 1
# Wine's server makes the files its processes create, so a folder is
# read-only for them when it is for the server. Root passes over the mode
# bits unless its server runs without the capabilities that let it.
server=()
if [ "$(id -u)" -eq 0 ]; then
  drop=(setpriv --bounding-set=-dac_override,-dac_read_search,-fowner --)
  if "${drop[@]}" true 2>/dev/null; then server=("${drop[@]}"); fi
fi
"${server[@]}" wineserver -p 2>/dev/null
# Wine's services start once, alone, with their output in a file.
wine cmd /c exit >"$prefix/start.log" 2>&1

failed=0
fail() { say "FAIL: $*"; failed=1; }

# Both views of the class's keys, machine and user, as text.
snapshot() {
  local view root
  for view in 64 32; do
    for root in HKLM HKCU; do
      echo "== $root /reg:$view"
      wine reg query "$root\\Software\\Classes\\CLSID\\$clsid" /s "/reg:$view" \
        >"$prefix/query.txt" 2>/dev/null
      echo "exit $?"
      tr -d '\r' <"$prefix/query.txt"
    done
  done >"$1"
}

expect_registry_as() {  # BEFORE WHAT
  snapshot "$prefix/after.txt"
  diff "$1" "$prefix/after.txt" >&2 || fail "$2: the registry changed"
}

# Every file and folder of drive C but Wine's own.
listing() {
  (cd "$prefix/drive_c" && find . -path ./windows -prune -o -print | LC_ALL=C sort) >"$1"
}

# expect_created BEFORE WHAT [PATH...]: since BEFORE, drive C gained the
# PATHs (relative to it, ./x) and nothing else.
expect_created() {
  local before=$1 what=$2 path
  shift 2
  listing "$prefix/now.txt"
  for path in "$@"; do grep -qxF "$path" "$prefix/now.txt" || fail "$what: $path was not made"; done
  grep -vxFf <(cat "$before"; printf '%s\n' "$@") "$prefix/now.txt" >"$prefix/new.txt"
  if [ -s "$prefix/new.txt" ]; then
    cat "$prefix/new.txt" >&2
    fail "$what: made what is listed above"
  fi
}

# run_selftest FOLDER LOG [VARIABLE=VALUE...]: selftest.cmd's exit code.
# Its output is UTF-8 after a byte-order mark; LOG.txt has it without CRs
# and without the mark.
run_selftest() {
  local folder=$1 log=$2 rc=0
  shift 2
  (cd "$folder" && env "$@" wine cmd /c selftest.cmd) >"$log" 2>&1 || rc=$?
  tr -d '\r' <"$log" | sed '1s/^\xEF\xBB\xBF//' >"$log.txt"
  return $rc
}

# expect_output LOG WHAT FOLDER: LOG starts with the byte-order mark, holds
# no other, is UTF-8 throughout and its first line names FOLDER (Windows
# form) as it is.
expect_output() {
  local log=$1 what=$2 first
  [ "$(head -c 3 "$log" | od -An -tx1 | tr -d ' \n')" = efbbbf ] ||
    fail "$what: the output does not start with UTF-8's byte-order mark"
  [ "$(LC_ALL=C grep -c $'\xEF\xBB\xBF' "$log")" -eq 1 ] || fail "$what: not one byte-order mark"
  iconv -f UTF-8 -t UTF-8 "$log" >/dev/null 2>&1 || fail "$what: the output is not all UTF-8"
  first=$(head -n 1 "$log.txt")
  [ "$first" = "Sorvi self-test, $arch, in $3\\" ] || fail "$what: the first line is '$first'"
}

# expect_in_order LOG WHAT LINE...: each LINE is a whole line of LOG, after
# the one before.
expect_in_order() {
  local log=$1 what=$2 line at last=0
  shift 2
  for line in "$@"; do
    at=$(grep -nxF -- "$line" "$log" | head -n 1 | cut -d: -f1)
    if [ -z "$at" ] || [ "$at" -le "$last" ]; then
      fail "$what: no line '$line' after line $last"
      return
    fi
    last=$at
  done
}

closing_line() { grep -E '^[0-9]+ passed, [0-9]+ failed' "$1" | tail -n 1; }

# expect_summary XML WHAT XPATH TEXT: the summary is well-formed XML and
# the XPath's string is TEXT.
expect_summary() {
  local xml=$1 what=$2 got
  if [ ! -f "$xml" ] || ! xmllint --noout "$xml" 2>&1 >&2; then
    fail "$what: no well-formed summary at $xml"
    return
  fi
  got=$(xmllint --xpath "string($3)" "$xml" 2>/dev/null)
  [ "$got" = "$4" ] || fail "$what: $3 in the summary is '$got', not '$4'"
}

# The characters that mean something to cmd; Windows takes none of | < > "
# in a file name, so the folder's name holds the others but %.
shell_characters=('&' '|' '<' '>' '^' '%' '!' '(' ')' '"')

for arch in "${arches[@]}"; do
  pack=$(find "$dist" -maxdepth 1 -name "sorvi-*-$arch-selftest.zip" | head -n 1)
  [ -n "$pack" ] || { fail "no $arch self-test pack in $dist"; continue; }
  view=64
  [ "$arch" = x86 ] && view=32
  # Neither 1252 nor 936 holds all of its name: the test programs get
  # another form of the path of their results. No %: Wine's cmd expands it
  # once more in the value of %~dp0 (and fails on %CD%), Windows' does not.
  name="Sorvi self-test ($arch) R&D ^ !x! 文件夹 Prüfung 한"
  folder="$prefix/drive_c/$name"
  mkdir -p "$folder"
  unzip -q "$pack" -d "$folder"
  programs=$(sed -n 's/^"%~dp0selftest-run\.exe" [^ ]* \(.*\)\r$/\1/p' "$folder/selftest.cmd")
  simkey=$(sed -n 's/^"%~dp0selftest-run\.exe" \([^ ]*\) .*\r$/\1/p' "$folder/selftest.cmd")
  [ -n "$programs" ] || fail "$arch: selftest.cmd names no programs"
  windows="C:\\$name"
  key_lines=("Registered the simulated key $windows\\$simkey for $arch programs."
    "Unregistered the simulated key $windows\\$simkey for $arch programs.")
  summary="$folder/results/selftest.xml"
  snapshot "$prefix/before.txt"

  say "$arch: all pass, C locale, in \"$name\""
  t0=$(date +%s)
  listing "$prefix/listing.txt"
  rc=0
  run_selftest "$folder" "$prefix/pass-$arch.log" LC_ALL=C.UTF-8 || rc=$?
  line=$(closing_line "$prefix/pass-$arch.log.txt")
  if [ "$rc" -ne 0 ] || ! [[ $line =~ ^[1-9][0-9]*\ passed,\ 0\ failed$ ]]; then
    cat "$prefix/pass-$arch.log.txt" >&2
    fail "$arch: exit code $rc, closing line '$line'"
  fi
  expect_output "$prefix/pass-$arch.log" "$arch, passing" "$windows"
  expect_in_order "$prefix/pass-$arch.log.txt" "$arch, passing" \
    "The results go to $windows\\results\\ (made now)." "${key_lines[0]}" \
    "== ${programs%% *}" "${key_lines[1]}" "Summary: $windows\\results\\selftest.xml"
  made=("./$name/results" "./$name/results/selftest.xml")
  for program in $programs; do
    xml="$folder/results/$program.xml"
    made+=("./$name/results/$program.xml")
    if [ ! -f "$xml" ] || ! grep -q '<testsuites tests="[1-9][0-9]*" failures="0" disabled="[0-9]*" errors="0"' "$xml"; then
      fail "$arch: $program.xml is missing or holds failures"
    fi
  done
  expect_summary "$summary" "$arch, passing" '/testsuites/@failures + /testsuites/@errors' 0
  expect_created "$prefix/listing.txt" "$arch, passing" "${made[@]}"
  expect_registry_as "$prefix/before.txt" "$arch, after passing"
  say "$arch: $line ($(($(date +%s) - t0)) s)"

  say "$arch: a broken Sorvi.exe, German locale"
  t0=$(date +%s)
  cp "$folder/Sorvi.exe" "$prefix/Sorvi.exe.good"
  # A program that starts and answers nothing: the usage of selftest-run.
  cp "$folder/selftest-run.exe" "$folder/Sorvi.exe"
  rc=0
  run_selftest "$folder" "$prefix/broken-$arch.log" LC_ALL=de_DE.UTF-8 || rc=$?
  line=$(closing_line "$prefix/broken-$arch.log.txt")
  if [ "$rc" -ne 1 ] || ! [[ $line =~ ^[0-9]+\ passed,\ [1-9][0-9]*\ failed ]]; then
    cat "$prefix/broken-$arch.log.txt" >&2
    fail "$arch, broken: exit code $rc, closing line '$line'"
  fi
  expect_output "$prefix/broken-$arch.log" "$arch, broken" "$windows"
  expect_in_order "$prefix/broken-$arch.log.txt" "$arch, broken" \
    "The results go to $windows\\results\\." "${key_lines[@]}"
  grep -q '<failure' "$folder/results/run_tests.xml" 2>/dev/null \
    || fail "$arch, broken: run_tests.xml records no failure"
  expect_summary "$summary" "$arch, broken" "//testcase[@name='run_tests']/failure/@message" \
    "$(sed -n 's/^run_tests: //p' "$prefix/broken-$arch.log.txt")"
  cp "$prefix/Sorvi.exe.good" "$folder/Sorvi.exe"
  expect_registry_as "$prefix/before.txt" "$arch, after failing"
  say "$arch: broken: $line, exit code $rc ($(($(date +%s) - t0)) s)"

  # Each value would run hit.cmd, redirect or break a line where cmd read
  # it; hit.cmd stands in the folder, where cmd looks first.
  say "$arch: a registration of something else, with each of ${shell_characters[*]} and non-ASCII"
  t0=$(date +%s)
  printf '@echo ran>"%%~dp0hit-ran.txt"\r\n' >"$folder/hit.cmd"
  cases=()
  tab=$'\t'
  for c in "${shell_characters[@]}"; do
    cases+=("C.UTF-8${tab}Vendor ${c}hit${c} key${tab}C:\\Vendor${c}hit${c}\\key.dll${tab}${tab}")
  done
  # The ANSI code page is 1252 or 936: each holds the first part, none the
  # second, and the output shows both.
  cases+=("C.UTF-8${tab}Fournisseur Prüfung${tab}C:\\Prüfung\\clé.dll${tab} 한 ก")
  cases+=("de_DE.UTF-8${tab}Hersteller Größe${tab}C:\\Größe\\Schlüssel.dll${tab} 한 ก")
  cases+=("zh_CN.UTF-8${tab}厂商 密钥${tab}C:\\厂商\\密钥.dll${tab} 한 ก")
  for entry in "${cases[@]}"; do
    IFS=$tab read -r locale vendor_name vendor_server extra <<<"$entry"
    wine reg add "HKLM\\Software\\Classes\\CLSID\\$clsid" /ve /d "$vendor_name$extra" \
      /f "/reg:$view" >/dev/null 2>&1
    wine reg add "HKLM\\Software\\Classes\\CLSID\\$clsid\\InprocServer32" /ve \
      /d "$vendor_server$extra" /f "/reg:$view" >/dev/null 2>&1
    snapshot "$prefix/vendor.txt"
    # reg prints in the console's code page: the summary's exact text shows
    # that the others were made as meant.
    if [ "$locale" = C.UTF-8 ] && [ -z "$extra" ]; then
      grep -qF "REG_SZ    $vendor_server" "$prefix/vendor.txt" \
        || fail "$arch: the vendor entry $vendor_server was not made"
    fi
    rm -rf "$folder/results"
    listing "$prefix/listing.txt"
    rc=0
    run_selftest "$folder" "$prefix/refuse-$arch.log" "LC_ALL=$locale" || rc=$?
    refuse=$prefix/refuse-$arch.log.txt
    if [ "$rc" -ne 3 ] || ! grep -q '^Refused: ' "$refuse" \
      || ! grep -qxF "    name:   $vendor_name$extra" "$refuse" \
      || ! grep -qxF "    server: $vendor_server$extra" "$refuse"; then
      cat "$refuse" >&2
      fail "$arch, refusing '$vendor_server$extra' ($locale): exit code $rc, or it printed otherwise"
    fi
    expect_output "$prefix/refuse-$arch.log" "$arch, refusing ($locale)" "$windows"
    grep -qF "Registered the simulated key" "$refuse" && fail "$arch, refusing: it registered"
    expect_summary "$summary" "$arch, refusing '$vendor_server$extra'" '//testcase[1]/error/@message' \
      "Refused: the class is registered by something else: name $vendor_name$extra, server $vendor_server$extra"
    expect_created "$prefix/listing.txt" "$arch, refusing '$vendor_server$extra'" \
      "./$name/results" "./$name/results/selftest.xml"
    expect_registry_as "$prefix/vendor.txt" "$arch, after refusing '$vendor_server$extra'"
  done
  rm -f "$folder/hit.cmd"
  wine reg delete "HKLM\\Software\\Classes\\CLSID\\$clsid" /f "/reg:$view" >/dev/null 2>&1
  expect_registry_as "$prefix/before.txt" "$arch, after the vendor entry was removed"
  say "$arch: refused ${#cases[@]} times ($(($(date +%s) - t0)) s)"

  say "$arch: the steps it cannot do"
  t0=$(date +%s)
  mv "$folder/sorvi-simkey-SIMULATED.dll" "$prefix/simkey.dll"
  rm -rf "$folder/results"
  listing "$prefix/listing.txt"
  rc=0
  run_selftest "$folder" "$prefix/nokey-$arch.log" LC_ALL=C.UTF-8 || rc=$?
  if [ "$rc" -ne 2 ] || ! grep -q '^Could not register ' "$prefix/nokey-$arch.log.txt"; then
    cat "$prefix/nokey-$arch.log.txt" >&2
    fail "$arch, without the key: exit code $rc, or no line that says so"
  fi
  expect_summary "$summary" "$arch, without the key" \
    "count(//testcase[1]/error) + count(//skipped)" "$((1 + $(wc -w <<<"$programs")))"
  expect_created "$prefix/listing.txt" "$arch, without the key" \
    "./$name/results" "./$name/results/selftest.xml"
  mv "$prefix/simkey.dll" "$folder/sorvi-simkey-SIMULATED.dll"
  mv "$folder/selftest-run.exe" "$prefix/selftest-run.exe"
  rm -rf "$folder/results"
  listing "$prefix/listing.txt"
  rc=0
  run_selftest "$folder" "$prefix/norun-$arch.log" LC_ALL=C.UTF-8 || rc=$?
  if [ "$rc" -ne 2 ] || ! grep -q '^selftest-run.exe could not be started' "$prefix/norun-$arch.log.txt"; then
    cat "$prefix/norun-$arch.log.txt" >&2
    fail "$arch, without selftest-run.exe: exit code $rc, or no line that says so"
  fi
  expect_summary "$summary" "$arch, without selftest-run.exe" '//testcase[1]/error/@message' \
    'selftest-run.exe could not be started or did not finish'
  expect_created "$prefix/listing.txt" "$arch, without selftest-run.exe" \
    "./$name/results" "./$name/results/selftest.xml"
  # Its own summary replaces a link at selftest.xml, and goes into no results
  # folder that is a link: nothing is written where either leads.
  elsewhere=$prefix/drive_c/elsewhere-$arch
  for link in summary folder; do
    rm -rf "$folder/results" "$elsewhere"
    mkdir -p "$elsewhere"
    printf 'untouched\n' >"$elsewhere/selftest.xml"
    if [ "$link" = folder ]; then
      ln -s "../elsewhere-$arch" "$folder/results"
      expected='results\ here is a link or a junction, which the self-test does not follow: no summary written.'
    else
      mkdir "$folder/results"
      ln -s "../../elsewhere-$arch/selftest.xml" "$folder/results/selftest.xml"
      expected='Summary: results\selftest.xml'
    fi
    rc=0
    run_selftest "$folder" "$prefix/norun-$arch.log" LC_ALL=C.UTF-8 || rc=$?
    if [ "$rc" -ne 2 ] || ! grep -qxF "$expected" "$prefix/norun-$arch.log.txt"; then
      cat "$prefix/norun-$arch.log.txt" >&2
      fail "$arch, without selftest-run.exe, a link for $link: exit code $rc, or no line '$expected'"
    fi
    if [ "$(ls -A "$elsewhere")" != selftest.xml ] || [ "$(cat "$elsewhere/selftest.xml")" != untouched ]; then
      fail "$arch, without selftest-run.exe, a link for $link: something was written where it leads"
    fi
    if [ "$link" = summary ]; then
      [ -L "$folder/results/selftest.xml" ] && fail "$arch, without selftest-run.exe: the link stayed"
      expect_summary "$summary" "$arch, without selftest-run.exe, a link for $link" \
        '//testcase[1]/error/@message' 'selftest-run.exe could not be started or did not finish'
    fi
  done
  rm -rf "$folder/results" "$elsewhere"
  mv "$prefix/selftest-run.exe" "$folder/selftest-run.exe"
  expect_registry_as "$prefix/before.txt" "$arch, after the steps it could not do"
  say "$arch: steps not done ($(($(date +%s) - t0)) s)"

  # A link where it writes, made as a user would (Wine cannot make one):
  # results\ itself or selftest.xml in it, and the results go to the
  # temporary folder; a link to nothing at a program's results, which some
  # systems (Wine) show as nothing, and that program does not run. Nothing
  # goes where a link leads.
  say "$arch: a link for the results folder, for selftest.xml, and to nothing for run_tests.xml"
  t0=$(date +%s)
  temp=$(find "$prefix/drive_c/users" -mindepth 2 -maxdepth 2 -name Temp -type d | head -n 1)
  temp_name=${temp#"$prefix/drive_c/"}
  elsewhere=$prefix/drive_c/elsewhere-$arch
  refused="is a link or a junction, which the self-test does not follow."
  for link in folder summary program; do
    rm -rf "$folder/results" "$elsewhere" "$temp/sorvi-selftest-$arch"
    mkdir -p "$elsewhere"
    printf 'untouched\n' >"$elsewhere/selftest.xml"
    case $link in
      folder)
        ln -s "../elsewhere-$arch" "$folder/results"
        why="The results cannot go to $windows\\results: it $refused" ;;
      summary)
        mkdir "$folder/results"
        ln -s "../../elsewhere-$arch/selftest.xml" "$folder/results/selftest.xml"
        why="The results cannot go to $windows\\results: $windows\\results\\selftest.xml $refused" ;;
      program)
        mkdir "$folder/results"
        ln -s "../../elsewhere-$arch/run_tests.xml" "$folder/results/run_tests.xml"
        why="run_tests: its results file cannot be made anew: $windows\\results\\run_tests.xml is held by something that is no file, such as a link to nothing" ;;
    esac
    (cd "$elsewhere" && find . | LC_ALL=C sort) >"$prefix/elsewhere.txt"
    rc=0
    run_selftest "$folder" "$prefix/link-$arch.log" LC_ALL=C.UTF-8 || rc=$?
    log=$prefix/link-$arch.log.txt
    expected_rc=0
    [ "$link" = program ] && expected_rc=1
    if [ "$rc" -ne "$expected_rc" ] || ! grep -qxF "$why" "$log"; then
      cat "$log" >&2
      fail "$arch, a link for $link: exit code $rc, or no line '$why'"
    fi
    if [ "$link" != program ] &&
      ! grep -q "^They go to .*sorvi-selftest-$arch instead (made now)\.$" "$log"; then
      fail "$arch, a link for $link: the results did not go to the temporary folder"
    fi
    expect_output "$prefix/link-$arch.log" "$arch, a link for $link" "$windows"
    if [ "$link" = program ]; then
      expect_summary "$folder/results/selftest.xml" "$arch, a link for $link" \
        "//testcase[@name='run_tests']/failure/@message" "${why#run_tests: }"
    else
      expect_summary "$temp/sorvi-selftest-$arch/selftest.xml" "$arch, a link for $link" \
        '/testsuites/@failures + /testsuites/@errors' 0
    fi
    [ "$(cat "$elsewhere/selftest.xml")" = untouched ] ||
      fail "$arch, a link for $link: the selftest.xml where it leads changed"
    (cd "$elsewhere" && find . | LC_ALL=C sort) | cmp -s - "$prefix/elsewhere.txt" ||
      fail "$arch, a link for $link: something was made where it leads"
    expect_registry_as "$prefix/before.txt" "$arch, after a link for $link"
  done
  rm -rf "$folder/results" "$elsewhere" "$temp/sorvi-selftest-$arch"
  say "$arch: links refused ($(($(date +%s) - t0)) s)"

  if [ ${#server[@]} -eq 0 ] && [ "$(id -u)" -eq 0 ]; then
    say "$arch: NOT TRIED: a read-only folder (root, and setpriv cannot drop what lets it write)"
    continue
  fi
  say "$arch: all pass or do not apply, Chinese locale, in a read-only folder"
  t0=$(date +%s)
  ro_name="Sorvi self-test ($arch) 只读"
  ro_folder="$prefix/drive_c/$ro_name"
  mkdir -p "$ro_folder"
  unzip -q "$pack" -d "$ro_folder"
  chmod a-w "$ro_folder"
  listing "$prefix/listing.txt"
  rc=0
  run_selftest "$ro_folder" "$prefix/readonly-$arch.log" LC_ALL=zh_CN.UTF-8 || rc=$?
  line=$(closing_line "$prefix/readonly-$arch.log.txt")
  if [ "$rc" -ne 0 ] || ! [[ $line =~ ^[1-9][0-9]*\ passed,\ 0\ failed(,\ [0-9]+\ skipped)?$ ]] \
    || ! grep -q "^They go to .*sorvi-selftest-$arch instead (made now)\.$" "$prefix/readonly-$arch.log.txt"; then
    cat "$prefix/readonly-$arch.log.txt" >&2
    fail "$arch, read-only: exit code $rc, closing line '$line'"
  fi
  made=("./$temp_name/sorvi-selftest-$arch" "./$temp_name/sorvi-selftest-$arch/selftest.xml")
  for program in $programs; do made+=("./$temp_name/sorvi-selftest-$arch/$program.xml"); done
  expect_output "$prefix/readonly-$arch.log" "$arch, read-only" "C:\\$ro_name"
  expect_summary "$temp/sorvi-selftest-$arch/selftest.xml" "$arch, read-only" \
    '/testsuites/@failures + /testsuites/@errors' 0
  expect_created "$prefix/listing.txt" "$arch, read-only" "${made[@]}"
  expect_registry_as "$prefix/before.txt" "$arch, after the read-only folder"
  say "$arch: read-only: $line ($(($(date +%s) - t0)) s)"

  say "$arch: no folder for the results"
  rm -rf "$temp/sorvi-selftest-$arch"
  chmod a-w "$temp"
  listing "$prefix/listing.txt"
  rc=0
  run_selftest "$ro_folder" "$prefix/nowhere-$arch.log" LC_ALL=C.UTF-8 || rc=$?
  if [ "$rc" -ne 2 ] || ! grep -q '^Could not write the results anywhere' "$prefix/nowhere-$arch.log.txt"; then
    cat "$prefix/nowhere-$arch.log.txt" >&2
    fail "$arch, no folder for the results: exit code $rc, or no line that says so"
  fi
  expect_created "$prefix/listing.txt" "$arch, no folder for the results"
  expect_registry_as "$prefix/before.txt" "$arch, after finding no folder for the results"
  chmod u+w "$temp" "$ro_folder"
done

say "$( [ "$failed" -eq 0 ] && echo passed || echo FAILED ): ${arches[*]} in $(($(date +%s) - started)) s"
exit $failed

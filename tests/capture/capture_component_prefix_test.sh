#!/usr/bin/env bash
# The capture component registered for real, between Sorvi and the
# simulated key, in a scratch Wine prefix of its own: the shared test
# prefix's registration must stay as every other test needs it. For each
# bitness, every request is run without and with the capture and must give
# the same bytes; each capture file is replayed and must give them again,
# with every recorded call made. A caller of the tests' own, not Sorvi, is
# run the same way, against the simulated key and against a component of
# the tests' own. Usage: capture_component_prefix_test.sh BIN64 BIN86.
set -u
bin64=$1 bin86=$2
# shellcheck source=tests/support/scratch_prefix.sh
source "$(dirname "$0")/../support/scratch_prefix.sh"
for bin in "$bin64" "$bin86"; do
  skip_without "$bin" sorvi-capture.dll sorvi-simkey.dll sorvi-call.exe Sorvi.exe \
    capture_probe_caller.exe capture-test-component.dll
done
scratch_prefix capture
work=$prefix/work
mkdir -p "$work"

classes='HKLM\Software\Classes\CLSID'
device=$component_clsid
failed=0
fail() { echo "FAIL: $*"; failed=1; }

reg_add() {  # VIEW KEY ARGS...
  local view=$1 key=$2
  shift 2
  wine reg add "$key" "$@" /f "/reg:$view" >/dev/null 2>&1 || fail "reg add $key $*"
}
# The capture turned on and off as support staff do, with the sorvi-call of
# that bitness beside its sorvi-capture.dll.
capture() {  # on|off BITS [FOLDER [--redact-texts]]
  local word=$1 bits=$2 tool=$bin64 words=()
  [ "$bits" = 32 ] && tool=$bin86
  words=(capture "$word" --bitness "$bits")
  [ "$word" = on ] && words+=(--folder "$(win_path "$3")" "${@:4}")
  local rc=0
  run_exe "$tool/sorvi-call.exe" "${words[@]}" >"$work/capture.out" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || fail "sorvi-call ${words[*]}: exit code $rc: $(cat "$work/capture.out")"
}
# The simulated key as the real component, or another DLL of BIN.
register() {  # VIEW BIN [DLL]
  local view=$1 bin=$2 dll=${3:-sorvi-simkey.dll}
  reg_add "$view" "$classes\\$device\\InprocServer32" /ve /d "$(win_path "$bin/$dll")"
  reg_add "$view" "$classes\\$device\\InprocServer32" /v ThreadingModel /d Apartment
}

# Case N: its sorvi-call words (one per line) and its scenario.
cases=0
add_case() {  # SCENARIO WORD...
  cases=$((cases + 1))
  printf '%s\n' "$1" >"$work/case$cases.scenario"
  shift
  printf '%s\n' "$@" >"$work/case$cases.words"
}

# run_case N PASS: sorvi-call with the case's words and scenario; its
# output, exit code and the key's journal go to files named for the pass.
run_case() {
  local n=$1 pass=$2 words=() rc=0
  mapfile -t words <"$work/case$n.words"
  # Through the capture, the block's name tells the case's file.
  [ "$pass" = capture ] && words+=(--memory "sorvi-case-$n")
  rm -f "$work/case$n.$pass.journal"
  SORVI_SIMKEY_SCENARIO=$(win_path "$work/case$n.scenario") \
    SORVI_SIMKEY_JOURNAL=$(win_path "$work/case$n.$pass.journal") \
    run_exe "$bin/sorvi-call.exe" "${words[@]}" >"$work/case$n.$pass.out" \
    2>"$work/case$n.$pass.err" || rc=$?
  echo "$rc" >"$work/case$n.$pass.rc"
}

# replay_case N: the case's capture file replayed.
replay_case() {
  local n=$1 rc=0
  run_exe "$bin/sorvi-call.exe" replay "$(win_path "$work/case$n.jsonl")" \
    >"$work/case$n.replay.out" 2>"$work/case$n.replay.err" || rc=$?
  echo "$rc" >"$work/case$n.replay.rc"
}

# FUNCTION PASS N...: four at a time.
in_parallel() {
  local run=$1 pass=$2 n
  shift 2
  for n in "$@"; do
    "$run" "$n" "$pass" &
    while [ "$(jobs -rp | wc -l)" -ge 4 ]; do wait -n; done
  done
  wait
}

describe() { tr '\n' ' ' <"$work/case$1.words"; cat "$work/case$1.scenario"; }

# The method lines of a journal as "METHOD N": the Nth call of that method.
numbered_calls() {
  sed -n 's/^{"slot":[0-9]*,"method":"\([A-Za-z]*\)".*/\1/p' "$1" | awk '{print $1, ++n[$1]}'
}

# The calls the key saw, without the process ids.
key_calls() { sed -n 's/,"pid":[0-9]*}$/}/; /^{"slot"/p' "$1" 2>/dev/null; }

# Each wrapper made the real object once and released it once, and the
# capture file says the same.
check_lifetime() {  # N FILE
  local journal=$work/case$1.capture.journal made released extra
  made=$(grep -c '^{"event":"Create"' "$journal")
  released=$(grep -c '^{"event":"Release","instance":[0-9]*,"count":0,' "$journal")
  extra=$(grep -Ec '^{"event":"(AddRef|QueryInterface)"|"violation"' "$journal")
  [ "$made" -eq "$released" ] && [ "$extra" -eq 0 ] ||
    fail "case $1 ($(describe "$1")): $made made, $released released, $extra other lines in the key's journal"
  [ "$(grep -Ec '^{"event":"create","instance":[1-9]' "$2")" -eq "$made" ] &&
    [ "$(grep -c '^{"event":"release",' "$2")" -eq "$made" ] ||
    fail "case $1: the capture file's creations and releases are not the key's"
}

for bits in 64 32; do
  if [ "$bits" = 64 ]; then bin=$bin64; else bin=$bin86; fi
  folder=$prefix/drive_c/captures$bits
  mkdir -p "$folder"
  register "$bits" "$bin"
  rm -f "$work"/case*
  cases=0
  echo "== $bits-bit: the requests"
  add_case '{}' check
  add_case '{}' valid --pwd "$simkey_password"
  add_case '{}' valid --pwd wrong
  add_case '{"error_text": null}' valid --pwd wrong
  add_case '{}' valid
  add_case '{}' valid --pwd ''
  add_case '{"open_status": [87, 0]}' hello --pwd "$simkey_password"
  add_case '{}' hello --pwd wrong
  add_case '{}' auth --pwd "$simkey_password" --input 'data to sign'
  add_case '{}' auth --pwd wrong --input 'data to sign'
  add_case '{}' auth --input 'data to sign'
  add_case '{"create_hr": "0x80040154"}' check
  add_case '{"create_hr": "0x80004005"}' valid --pwd "$simkey_password"
  in_parallel run_case plain $(seq 1 "$cases")
  # Each call position of each successful check, valid, hello and auth
  # failed once.
  given=$cases
  for base in 1 2 7 9; do
    words=()
    mapfile -t words <"$work/case$base.words"
    while read -r method call; do
      add_case "{\"fail\": [{\"method\": \"$method\", \"call\": $call, \"hr\": \"0x80004005\"}]}" "${words[@]}"
    done < <(numbered_calls "$work/case$base.plain.journal")
  done
  in_parallel run_case plain $(seq $((given + 1)) "$cases")
  echo "$cases requests"

  echo "== $bits-bit: the same requests through the capture"
  capture on "$bits" "$folder"
  in_parallel run_case capture $(seq 1 "$cases")
  for n in $(seq 1 "$cases"); do
    files=()
    mapfile -t files < <(grep -lF "\"memory=sorvi-case-$n\"" "$folder"/capture-*-"$bits".jsonl)
    [ "${#files[@]}" -le 1 ] || fail "case $n: ${#files[@]} capture files"
    [ "${#files[@]}" -eq 0 ] || mv "${files[0]}" "$work/case$n.jsonl"
  done
  left=("$folder"/*)
  [ ! -e "${left[0]}" ] || fail "capture files of no request: ${left[*]}"
  echo "== $bits-bit: the forwarder, through the probe slot"
  rm -f "$folder"/* "$work/probe.journal"
  SORVI_SIMKEY_JOURNAL=$(win_path "$work/probe.journal") run_exe "$bin/capture_probe_caller.exe" \
    >"$work/probe.out" 2>&1 || fail "the probe caller: $(cat "$work/probe.out")"
  grep -qF '{"slot":530,"method":"ForwardProbe","args":[11,-22,33,2147483647,-2147483648],"hr":"0x00000000"' \
    "$work/probe.journal" || { fail "the probe's arguments did not arrive"; cat "$work/probe.journal"; }
  grep -qxF '{"call":1,"instance":1,"slot":530,"forwarded":true}' "$folder"/capture-*.jsonl ||
    fail "the capture file has no forwarded line"
  echo "== $bits-bit: redacted"
  capture off "$bits"
  capture on "$bits" "$folder" --redact-texts
  rm -f "$folder"/*
  add_case '{}' valid --pwd "$simkey_password"
  redacted=$cases
  run_case "$redacted" capture
  mv "$folder"/capture-*.jsonl "$work/case$redacted.jsonl" 2>/dev/null
  capture off "$bits"

  echo "== $bits-bit: a caller of its own, not Sorvi"
  # A key that takes a password that is no BSTR, and echoes it in its error
  # text, and as ANSI bytes packed two to a unit in its hello: "wrong
  # password [S3cret!pw]".
  printf '%s\n' '{"strict": false, "error_text": "wrong password [S3cret!pw]",
    "hello": "\u7277\u6e6f\u2067\u6170\u7373\u6f77\u6472\u5b20\u3353\u7263\u7465\u7021\u5d77",
    "fail": [{"method": "ReadOutput", "call": 2, "hr": "0x80004005"}]}' >"$work/own.scenario"
  # own_caller PASS MODE [ARGS...]: its output and exit code, and for the
  # capture pass its one capture file, in files named for the mode and pass.
  own_caller() {
    local pass=$1 mode=$2 files=()
    rm -f "$folder"/*
    SORVI_SIMKEY_SCENARIO=$(win_path "$work/own.scenario") \
      run_exe "$bin/capture_probe_caller.exe" "${@:2}" >"$work/own-$mode.$pass.out" 2>/dev/null
    echo $? >"$work/own-$mode.$pass.rc"
    [ "$pass" = capture ] || return 0
    files=("$folder"/capture-*-"$bits".jsonl)
    [ -f "${files[0]}" ] && [ "${#files[@]}" -eq 1 ] || { fail "$mode: no one capture file"; return 0; }
    mv "${files[0]}" "$work/own-$mode.jsonl"
  }
  for pass in plain capture; do
    [ "$pass" = capture ] && capture on "$bits" "$folder"
    own_caller "$pass" secrets --pin=S3cret!pw
    register "$bits" "$bin" capture-test-component.dll
    own_caller "$pass" aggregate
    own_caller "$pass" raise
    register "$bits" "$bin"
  done
  capture off "$bits"
  for mode in secrets aggregate raise; do
    cmp -s "$work/own-$mode.plain.out" "$work/own-$mode.capture.out" &&
      cmp -s "$work/own-$mode.plain.rc" "$work/own-$mode.capture.rc" ||
      fail "$mode: another answer through the capture: $(cat "$work/own-$mode.plain.out") / $(cat "$work/own-$mode.capture.out")"
  done
  grep -q 'ReadOutput 0x80004005 left as it was' "$work/own-secrets.plain.out" &&
    grep -q '^aggregated 0x00000000' "$work/own-aggregate.plain.out" &&
    grep -q '^exception 0xE06D7363 flags 1 0x19930520 0x1234 0x5678' "$work/own-raise.plain.out" ||
    fail "the caller of its own: $(cat "$work"/own-*.plain.out)"
  file=$work/own-secrets.jsonl
  for line in '"program":"capture_probe_caller.exe","command":"","arguments":[],"password":"absent"' \
    '"method":"SetCertPassword","args":[{"password":"given"}],"hr":"0x00000000","out":null}' \
    '"method":"ReadErrorText","args":[],"hr":"0x00000000","out":"wrong password [***]"}' \
    '"method":"ReadOutput","args":[],"hr":"0x80004005","out":null}' \
    $'"method":"ReadOutput","args":[],"hr":"0x00000000","out":"\xe7\x89\xb7\xe6\xb9\xaf\xe2\x81\xa7\xe6\x85\xb0\xe7\x8d\xb3\xe6\xbd\xb7\xe6\x91\xb2\xe5\xac\xa0\xe2\xa8\xaa\xe5\xb4\xaa"}'; do
    grep -qF "$line" "$file" || fail "no $line in $(cat "$file")"
  done
  # The secret in no form: as it stands, or as its packed units "S3" "cr".
  if grep -qF -e S3cret -e -pin -e $'\xe3\x8d\x93\xe7\x89\xa3' "$file"; then
    fail "the secret in the capture file: $(cat "$file")"
  fi
  grep -qxF '{"event":"aggregated","hr":"0x00000000"}' "$work/own-aggregate.jsonl" ||
    fail "no aggregated creation in $(cat "$work/own-aggregate.jsonl")"
  grep -qxF '{"call":1,"instance":1,"slot":489,"method":"ReadOutput","args":[],"exception":"0xE06D7363"}' \
    "$work/own-raise.jsonl" || fail "no line for the call that raised in $(cat "$work/own-raise.jsonl")"
  # Each file is one the reader takes, of a program no replay makes.
  run_exe "$bin/sorvi-call.exe" replay "$(win_path "$file")" >"$work/own-replay.out" 2>&1
  rc=$?
  [ "$rc" -eq 2 ] && grep -q 'the capture is of capture_probe_caller.exe, not of Sorvi.exe' "$work/own-replay.out" ||
    fail "the caller's capture replayed ($rc): $(cat "$work/own-replay.out")"

  echo "== $bits-bit: each document the same, each capture replayed"
  replayed=()
  for n in $(seq 1 "$cases"); do
    [ "$n" -ne "$redacted" ] && [ -f "$work/case$n.jsonl" ] && replayed+=("$n")
  done
  in_parallel replay_case - "${replayed[@]}"
  for n in $(seq 1 "$cases"); do
    [ "$n" -eq "$redacted" ] && continue
    cmp -s "$work/case$n.plain.out" "$work/case$n.capture.out" &&
      cmp -s "$work/case$n.plain.rc" "$work/case$n.capture.rc" ||
      fail "case $n ($(describe "$n")): another answer through the capture"
    [ "$(key_calls "$work/case$n.plain.journal")" = "$(key_calls "$work/case$n.capture.journal")" ] ||
      fail "case $n ($(describe "$n")): the key saw other calls through the capture"
    if ! grep -q '^{"slot"\|^{"event":"Create"' "$work/case$n.plain.journal" 2>/dev/null; then
      [ ! -f "$work/case$n.jsonl" ] || fail "case $n: a capture file, yet no component was made"
      continue
    fi
    [ -f "$work/case$n.jsonl" ] || { fail "case $n ($(describe "$n")): no capture file"; continue; }
    check_lifetime "$n" "$work/case$n.jsonl"
    rc=$(cat "$work/case$n.replay.rc")
    [ "$rc" -eq 0 ] || fail "case $n ($(describe "$n")): replay ended with $rc: $(cat "$work/case$n.replay.err")"
    cmp -s "$work/case$n.plain.out" "$work/case$n.replay.out" ||
      fail "case $n ($(describe "$n")): the replay gave another answer"
  done
  file=$work/case$redacted.jsonl
  grep -q '"redacted":true' "$file" && ! grep -q 'SIMULATED' "$file" ||
    fail "the redacted capture holds the key's texts"
  run_exe "$bin/sorvi-call.exe" replay "$(win_path "$file")" >"$work/redacted.out" 2>&1 ||
    fail "the redacted capture's replay: $(cat "$work/redacted.out")"
  grep -qF '"nsrsh" : "99999999XXX9999999"' "$work/redacted.out" ||
    fail "the redacted replay: $(cat "$work/redacted.out")"
  # The passwords the requests gave, in no capture file.
  if grep -lF -e "$simkey_password" -e wrong "$work"/case*.jsonl; then fail "a capture file holds a password"; fi
done

echo "== a component whose file is gone"
register 64 "$bin64"
reg_add 64 "$classes\\$device\\InprocServer32" /ve /d 'C:\gone\sorvi-simkey.dll'
bin=$bin64
add_case '{}' check
run_case "$cases" plain
capture on 64 "$prefix/drive_c/captures64"
rm -f "$prefix"/drive_c/captures64/*
run_case "$cases" capture
capture off 64
cmp -s "$work/case$cases.plain.out" "$work/case$cases.capture.out" ||
  fail "a missing component answers otherwise through the capture"
grep -qF '{"event":"create","instance":0,"hr":"0x8007007E","error":"LoadLibraryExW C:\\gone\\sorvi-simkey.dll: ' \
  "$prefix"/drive_c/captures64/capture-*.jsonl || fail "no failed creation in the capture file"

exit $failed

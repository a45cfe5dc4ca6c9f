#!/usr/bin/env bash
# sorvi-call doctor --bundle against real requests, a real capture and a
# real log, in a scratch Wine prefix of its own (capture on changes the
# registration every other test needs as it is). Usage:
# bundle_prefix_test.sh BIN64 BIN86 (the two bin folders).
#
# Each case is a function named case_*, run in the order written. Helpers:
#   app BITS                  a folder with that bitness's Sorvi.exe, test.ini,
#                             sorvi-call.exe, sorvi-client.dll and
#                             sorvi-capture.dll; prints it (Unix path)
#   unpack ZIP DIR            ZIP tested and unpacked into DIR by Debian's unzip
#   expect_absent DIR TEXT    no file under DIR holds TEXT in UTF-8, UTF-16LE
#                             or as a JSON string holds it
#   call, expect_line, expect_err_line and the rest: see scratch_prefix.sh
set -u
bin64=$1 bin86=$2
# shellcheck source=tests/support/scratch_prefix.sh
source "$(dirname "$0")/../support/scratch_prefix.sh"
skip_without "$bin86" sorvi-simkey.dll sorvi-call.exe Sorvi.exe sorvi-capture.dll
skip_without "$bin64" sorvi-capture.dll
command -v unzip >/dev/null || { echo "no unzip: install Debian's unzip"; exit 1; }
scratch_prefix bundle

wine regsvr32 /s "$(win_path "$bin64/sorvi-simkey.dll")" >/dev/null 2>&1
wine regsvr32 /s "$(win_path "$bin86/sorvi-simkey.dll")" >/dev/null 2>&1

# A password with what JSON escapes, and an auth input: neither may show
# anywhere in a bundle. The key is told to take that password, and in a
# second scenario to refuse it with a text that echoes it.
secret='Kv8"Tq\Zp3'
input='Sign-Me 4Fh'
redacted_input='Xxxx*Xx*9Xx'
drive=$prefix/drive_c
printf '{"password": "Kv8\\"Tq\\\\Zp3"}' >"$drive/takes.json"
printf '{"password": "other-Pw1", "error_text": "bad password Kv8\\"Tq\\\\Zp3 for this key"}' \
  >"$drive/echoes.json"
takes=$(win_path "$drive/takes.json")
echoes=$(win_path "$drive/echoes.json")
mkdir -p "$drive/out"

bin_of() { if [ "$1" = 32 ]; then echo "$bin86"; else echo "$bin64"; fi; }
app() {
  local dir=$drive/app-$1 file
  if [ ! -d "$dir" ]; then
    mkdir -p "$dir"
    for file in Sorvi.exe sorvi-call.exe sorvi-client.dll sorvi-capture.dll; do
      cp "$(bin_of "$1")/$file" "$dir/"
    done
    : >"$dir/test.ini"
  fi
  echo "$dir"
}
unpack() {
  unzip -tq "$1" >"$prefix/unzip.txt" 2>&1 || { fail "unzip -t $1: $(cat "$prefix/unzip.txt")"; return; }
  rm -rf "$2" && mkdir -p "$2" && unzip -q "$1" -d "$2" || fail "unzip $1"
}
# \xHH for each byte of standard input: a pattern grep -P takes whatever the bytes.
hex_pattern() { od -An -tx1 -v | tr -s ' \n' ' ' | sed 's/^ //; s/ $//; s/\([0-9a-f][0-9a-f]\)/\\x\1/g; s/ //g'; }
expect_absent() {  # DIR TEXT
  local form json
  json=$(printf '%s' "$2" | sed 's/\\/\\\\/g; s/"/\\"/g')
  for form in "$(printf '%s' "$2" | hex_pattern)" \
    "$(printf '%s' "$2" | iconv -f UTF-8 -t UTF-16LE | hex_pattern)" \
    "$(printf '%s' "$json" | hex_pattern)"; do
    if LC_ALL=C grep -rlaP -- "$form" "$1" >"$prefix/found.txt"; then
      fail "$2 ($form) is in $(tr '\n' ' ' <"$prefix/found.txt")"
    fi
  done
}
expect_present() {  # DIR TEXT: the search above finds what is there
  LC_ALL=C grep -rlaP -- "$(printf '%s' "$2" | hex_pattern)" "$1" >/dev/null ||
    fail "the search finds no $2 in $1"
}
# Real requests with the password and an auth input, logged (test.ini) and
# captured, then the bundle: neither secret anywhere in it, in any form,
# though the capture's own files hold the auth input. Links in the log and
# capture folders are left out, never followed (each names a file holding
# the password), and so are logs beyond the bounds.
case_secrets_nowhere() {
  local bits dir work zip unpacked folder captures log file
  printf 'the password %s\n' "$secret" >"$drive/holds-secret.txt"
  for bits in 64 32; do
    dir=$(app "$bits")
    work=$drive/work-$bits
    folder="C:\\captures-$bits"
    captures=$drive/captures-$bits
    zip="C:\\out\\bundle-$bits.zip"
    unpacked=$prefix/unpacked-$bits
    mkdir -p "$work"
    call "$dir" 0 capture on --folder "$folder"
    export SORVI_SIMKEY_SCENARIO=$takes
    from=$work call "$dir" 0 valid --pwd "$secret"
    from=$work call "$dir" 0 auth --pwd "$secret" --input "$input"
    grep -qF '"suc" : true' "$prefix/stdout.txt" || fail "auth did not succeed"
    SORVI_SIMKEY_SCENARIO=$echoes from=$work call "$dir" 0 valid --pwd "$secret"
    # The block's document holds the echo as a JSON string.
    expect_part 'bad password Kv8\"Tq\\Zp3 for this key'
    expect_present "$captures" "$input"
    log=$work/log
    [ -n "$(ls "$log"/Sorvi_*.log 2>/dev/null)" ] || fail "no log in $log"
    # Two old logs beyond the count, one too large and newest, one a link.
    printf 'old\r\n' >"$log/Sorvi_Main_202001010000_000001_000.log"
    printf 'old\r\n' >"$log/Sorvi_Main_202001010001_000001_000.log"
    touch -d '2020-01-01 00:00' "$log"/Sorvi_Main_20200101000[01]_000001_000.log
    head -c 1048577 /dev/zero | tr '\0' x >"$log/Sorvi_Main_209901010000_000002_000.log"
    touch -d '2099-01-01 00:00' "$log/Sorvi_Main_209901010000_000002_000.log"
    ln -s "$drive/holds-secret.txt" "$log/Sorvi_Main_209901010000_000003_000.log"
    ln -s "$drive/holds-secret.txt" "$captures/capture-20991231T000000.000Z-1-$bits.jsonl"

    from=$work call "$dir" 0 doctor --pwd "$secret" --bundle "$zip"
    expect_line "Bundle written to $zip: $(unzip -Z1 "$drive/out/bundle-$bits.zip" | wc -l) files, $(stat -c %s "$drive/out/bundle-$bits.zip") bytes."
    unpack "$drive/out/bundle-$bits.zip" "$unpacked"
    expect_absent "$unpacked" "$secret"
    expect_absent "$unpacked" "$input"
    for file in doctor.txt doctor.json manifest.json left-out.txt; do
      [ -f "$unpacked/$file" ] || fail "no $file in the bundle"
    done
    # The report doctor printed, byte for byte, before the bundle's lines.
    grep -q '^ok      Sorvi.exe at ' "$unpacked/doctor.txt" || fail "doctor.txt is no report"
    cmp -s <(head -c "$(stat -c %s "$unpacked/doctor.txt")" "$prefix/stdout.txt") \
      "$unpacked/doctor.txt" || fail "doctor.txt is not the report doctor printed"
    [ "$(find "$unpacked/logs" -name 'Sorvi_*.log' | wc -l)" -eq 5 ] || fail "not the newest 5 logs"
    grep -qF 'valid start' "$unpacked"/logs/* || fail "no request's log in the bundle"
    grep -qF "\"method\":\"CreateAuth\",\"args\":[\"$redacted_input\"]" "$unpacked"/captures/* ||
      fail "no CreateAuth with its input redacted"
    grep -qF 'bad password *** for this key' "$unpacked"/captures/* || fail "no echo masked"
    grep -qF '"out":"SIMULATED-CERTIFICATE"' "$unpacked"/captures/* || fail "the key's texts went"
    expect_in "unpacked-$bits/left-out.txt" x "not left out" \
      "  C:\\work-$bits\\log\\Sorvi_Main_202001010000_000001_000.log: too many: the bundle takes the newest 5 log files" \
      "  C:\\work-$bits\\log\\Sorvi_Main_202001010001_000001_000.log: too many: the bundle takes the newest 5 log files" \
      "  C:\\work-$bits\\log\\Sorvi_Main_209901010000_000002_000.log: too large: 1048577 bytes, the bundle takes log files of 1048576 bytes at most" \
      "  C:\\work-$bits\\log\\Sorvi_Main_209901010000_000003_000.log: a link: the bundle follows none" \
      "  $folder\\capture-20991231T000000.000Z-1-$bits.jsonl: a link: the bundle follows none"
    expect_line "  $folder\\capture-20991231T000000.000Z-1-$bits.jsonl: a link: the bundle follows none"
    expect_in "unpacked-$bits/manifest.json" "" "not in the manifest" \
      '"password" : "given"' '"role" : "the capture component, '"$bits"'-bit view"' \
      '"role" : "sorvi-client.dll beside Sorvi.exe"' "\"folder\" : \"C:\\\\captures-$bits\""
    unset SORVI_SIMKEY_SCENARIO
    call "$dir" 0 capture off
  done
}

# --redact-texts: the bundled capture files' texts redacted as capture on
# --redact-texts redacts them; the files in the folder stay as they are.
case_redact_texts() {
  local dir work=$drive/work-64 unpacked=$prefix/unpacked-redacted
  dir=$(app 64)
  call "$dir" 0 capture on --folder 'C:\captures-redact'
  from=$work call "$dir" 0 check
  from=$work call "$dir" 0 doctor --bundle 'C:\out\redacted.zip' --redact-texts
  unpack "$drive/out/redacted.zip" "$unpacked"
  grep -qF '"out":"SIMULATED-CERTIFICATE"' "$drive"/captures-redact/* || fail "the capture redacted"
  grep -qF 'SIMULATED-CERTIFICATE' "$unpacked"/captures/* && fail "a key's text in the bundle"
  grep -qF '"out":"XXXXXXXXX*XXXXXXXXXXX"' "$unpacked"/captures/* || fail "no redacted text"
  grep -qF '"redacted":true' "$unpacked"/captures/* || fail "not marked redacted"
  call "$dir" 0 capture off
}

# A FILE that stands, a link, a folder that is a link or is missing:
# refused in one line before doctor runs, nothing written or changed; a
# dangling link, which Wine shows as nothing, refused when it is written.
case_refusals() {
  local dir out=$drive/out
  dir=$(app 64)
  printf 'kept' >"$out/stands.zip"
  ln -s "$drive/holds-secret.txt" "$out/link.zip"
  ln -s "$drive/nowhere.zip" "$out/dangling.zip"
  ln -s "$out" "$drive/out-link"
  call "$dir" 12 doctor --bundle 'C:\out\stands.zip'
  expect_err_line 'sorvi-call: C:\out\stands.zip stands already: a bundle never overwrites a file; name a new one.'
  [ -s "$prefix/stdout.txt" ] && fail "doctor ran before the refusal"
  [ "$(cat "$out/stands.zip")" = kept ] || fail "stands.zip changed"
  call "$dir" 12 doctor --bundle 'C:\out\link.zip'
  expect_err_line 'sorvi-call: C:\out\link.zip is a link: a bundle is never written through one; name a new file.'
  grep -qxF "the password $secret" "$drive/holds-secret.txt" || fail "the link's file changed"
  call "$dir" 12 doctor --bundle 'C:\out-link\new.zip'
  expect_err_line 'sorvi-call: The folder of C:\out-link\new.zip is a link: a bundle is never written through one; name a file in another folder.'
  [ -e "$out/new.zip" ] && fail "written through the folder's link"
  call "$dir" 12 doctor --bundle 'C:\out\missing\new.zip'
  expect_err_line 'sorvi-call: The folder of C:\out\missing\new.zip does not exist: make it, or name a file in another folder.'
  [ -s "$prefix/stdout.txt" ] && fail "doctor ran before the refusal"
  # Wine shows a link to nothing as nothing: CREATE_NEW refuses it.
  call "$dir" 12 doctor --bundle 'C:\out\dangling.zip'
  expect_err_line 'sorvi-call: C:\out\dangling.zip stands already: a bundle never overwrites a file; name a new one.'
  [ -e "$drive/nowhere.zip" ] && fail "written through a dangling link"
}

# The log folder itself a link: left out whole, its files never read. With
# --json standard output stays the one document; the bundle's lines go to
# standard error.
case_log_folder_link() {
  local dir work=$drive/work-link unpacked=$prefix/unpacked-link
  dir=$(app 64)
  mkdir -p "$work" "$drive/elsewhere"
  ln -s "$drive/elsewhere" "$work/log"
  from=$work call "$dir" 0 doctor --json --bundle 'C:\out\folder-link.zip'
  [ "$(tail -n 1 "$prefix/stdout.txt")" = "}" ] || fail "standard output is not the document alone"
  expect_err_line '  C:\work-link\log\: a link: the bundle follows none'
  unpack "$drive/out/folder-link.zip" "$unpacked"
  expect_in unpacked-link/left-out.txt x "not left out" \
    '  C:\work-link\log\: a link: the bundle follows none'
  [ -d "$unpacked/logs" ] && fail "logs through a link"
}

# The binaries' facts: a signed sorvi-client.dll beside Sorvi.exe shows its
# signature and the trust check's answer (Wine's trusts a throwaway
# certificate; Windows would not), an unsigned Sorvi.exe none.
case_signatures() {
  local dir=$drive/app-signed keys=$prefix/keys
  if ! command -v osslsigncode >/dev/null || ! command -v openssl >/dev/null; then
    echo "   no osslsigncode or openssl: signatures not tried"
    return
  fi
  mkdir -p "$dir" "$keys"
  cp "$(app 64)"/* "$dir/"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$keys/key.pem" -out "$keys/cert.pem" \
    -subj /CN=sorvi-bundle-test -days 2 -addext extendedKeyUsage=codeSigning >/dev/null 2>&1 ||
    fail "openssl made no certificate"
  osslsigncode sign -certs "$keys/cert.pem" -key "$keys/key.pem" -in "$bin64/sorvi-client.dll" \
    -out "$dir/sorvi-client.dll.signed" >/dev/null 2>&1 || fail "osslsigncode signed nothing"
  mv "$dir/sorvi-client.dll.signed" "$dir/sorvi-client.dll"
  from=$drive/work-64 call "$dir" 0 doctor --bundle 'C:\out\signed.zip'
  unzip -p "$drive/out/signed.zip" manifest.json | tr -d '\n ' >"$prefix/manifest.txt"
  expect_in manifest.txt "" "not in the manifest" \
    '"path":"C:\\app-signed\\sorvi-client.dll","role":"sorvi-client.dllbesideSorvi.exe","signature":"present","verifies":"yes"' \
    '"path":"C:\\app-signed\\Sorvi.exe","role":"Sorvi.exe","signature":"absent","verifies":null,"version":"1.0.0.0"'
}

run_cases

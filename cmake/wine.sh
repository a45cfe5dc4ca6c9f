# shellcheck shell=bash
# How this project drives Wine, in one place: the environment, each
# bitness's loader, a fresh prefix made from the pristine one, the locales
# Wine takes other code pages from, and the one start tried again: a test
# program's that Wine's loader gave up on before its first line. dev.sh,
# the CTest fixtures and every test script source it.

# wine_fixed_layout COMMAND...: called first thing, before the calling
# script has done anything, it replaces that script's process with COMMAND
# (exec, once) under the kernel's address randomisation off, for it and
# everything it starts, unless it is off already. Nothing runs twice. This Wine runs without a preloader:
# with randomisation the kernel now and then puts a 64-bit loader's first
# heap over 0x7ffe0000, where Wine must map the shared user data, and that
# process dies before any code of its program: a start refused with 1359,
# or a loader that gives up without a word (about one in 10,000 starts
# here; none in 76,800 with randomisation off). Callers pass `bash "$0" "$@"`.
wine_fixed_layout() {
  local personality
  personality=$(cat /proc/self/personality 2>/dev/null) || return 0
  (((0x$personality & 0x0040000) != 0)) && return 0
  command -v setarch >/dev/null || return 0
  exec setarch "$(uname -m)" -R "$@"
}

# No Mono or Gecko: nothing here needs them and they cannot be downloaded.
export WINEDLLOVERRIDES="mscoree,mshtml="
# A caller may ask for channels of its own (the heap check does).
export WINEDEBUG=${WINEDEBUG:--all}

# wine_loader x64|x86: the loader of that bitness, called directly: Debian's
# `wine` script picks one on every start, which costs more than many a test.
wine_loader() {
  local loader=/usr/lib/wine/wine
  [ "$1" = x64 ] && loader=/usr/lib/wine/wine64
  if [ -x "$loader" ]; then echo "$loader"; else command -v wine; fi
}

# wine_loader_of EXE: the loader for EXE's machine, read from its PE header.
wine_loader_of() {
  local offset machine
  offset=$(od -An -tu4 -j 60 -N 4 "$1" | tr -d ' ')
  machine=$(od -An -tx2 -j $((offset + 4)) -N 2 "$1" | tr -d ' ')
  if [ "$machine" = 8664 ]; then wine_loader x64; else wine_loader x86; fi
}

# wine_path PATH [PREFIX]: the Windows form of an absolute Unix PATH as
# `winepath -w` gives it, without a Wine process (about 150 ms of CPU each):
# PREFIX's drive_c is C:, all else is on Z:, the root of the Unix tree.
wine_path() {
  local path=$1 prefix=${2:-${WINEPREFIX:-}}
  case $path in
    "$prefix"/drive_c/*) path=C:/${path#"$prefix"/drive_c/} ;;
    *) path=Z:$path ;;
  esac
  printf '%s\n' "${path//\//\\}"
}

# wine_pristine PRISTINE: a prefix as wineboot makes it, made once and never
# used: a fresh prefix is a copy of it, a second where wineboot takes a
# dozen. Several trees' fixtures may ask at once; one makes it.
wine_pristine() {
  local pristine=$1
  [ -f "$pristine/system.reg" ] && return 0
  mkdir -p "$(dirname "$pristine")"
  (
    flock 9
    [ -f "$pristine/system.reg" ] && exit 0
    echo "[wine] creating the pristine prefix $pristine" >&2
    rm -rf "$pristine.new"
    WINEPREFIX=$pristine.new wineboot -i </dev/null >/dev/null 2>&1 || true
    # A crash ends its process with its code, as the tests of crashes
    # expect, instead of starting Wine's debugger, which takes its time over
    # the shipped binaries' debug information.
    local view
    for view in 64 32; do
      WINEPREFIX=$pristine.new wine reg add \
        'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f \
        "/reg:$view" </dev/null >/dev/null 2>&1
    done
    wine_node_version "$pristine.new"
    WINEPREFIX=$pristine.new wineserver -w
    [ -f "$pristine.new/system.reg" ] || { echo "[wine] wineboot made no prefix" >&2; exit 1; }
    mv "$pristine.new" "$pristine"
  ) 9>"$pristine.lock"
}

# Node.js refuses to start on the Windows version a new prefix reports
# (Windows 7); Wine tells node.exe alone the Windows 10 it wants, and
# node.exe's own check of it still runs.
wine_node_version() {  # PREFIX
  grep -qs 'AppDefaults\\\\node.exe' "$1/user.reg" && return 0
  WINEPREFIX=$1 wine reg add 'HKCU\Software\Wine\AppDefaults\node.exe' /v Version /d win10 /f \
    </dev/null >/dev/null 2>&1
}

# wine_fresh_prefix PREFIX PRISTINE: PREFIX as a copy of PRISTINE, unless it
# is a prefix already.
wine_fresh_prefix() {
  [ -f "$1/system.reg" ] && return 0
  wine_pristine "$2" || return 1
  mkdir -p "$1"
  cp -a "$2/." "$1/"
}

# wine_serve PREFIX: PREFIX's server kept running (Wine's server exits with
# its last process, and each start would pay for a new one), and Wine's own
# services started once, alone: many processes starting them at once can
# leave one hanging. They inherit the standard handles of the process that
# starts them, so those are files, never a pipe a caller waits on.
wine_serve() {
  WINEPREFIX=$1 wineserver -p </dev/null >/dev/null 2>&1 || true  # running already
  WINEPREFIX=$1 wine cmd /c exit </dev/null >"$1/services.log" 2>&1
}

wine_stop() { WINEPREFIX=$1 wineserver -k </dev/null >/dev/null 2>&1 || true; }

# wine_locales DIR NAME...: the UTF-8 locales NAME (zh_CN, de_DE ...) made
# in DIR, for LOCPATH: Wine takes a process's code pages from its Unix
# locale, and one the system lacks leaves them ASCII's.
wine_locales() {
  local dir=$1 name
  shift
  mkdir -p "$dir"
  for name in "$@"; do
    [ -f "$dir/$name.UTF-8/LC_CTYPE" ] && continue
    if ! command -v localedef >/dev/null || [ ! -f "/usr/share/i18n/locales/$name" ]; then
      echo "[wine] no localedef or no locale source $name: install Debian's locales package" >&2
      return 1
    fi
    rm -rf "$dir/$name.UTF-8.part"
    # localedef warns about what it cannot check and still writes the locale.
    localedef -i "$name" -c -f UTF-8 "$dir/$name.UTF-8.part" >/dev/null 2>&1 || true
    [ -f "$dir/$name.UTF-8.part/LC_CTYPE" ] || { echo "[wine] localedef made no $name" >&2; return 1; }
    rm -rf "$dir/$name.UTF-8"
    mv "$dir/$name.UTF-8.part" "$dir/$name.UTF-8"
  done
}

# wine_run_marked OUT ERR PROGRAM ARGS...: PROGRAM, a test program that
# creates the file SORVI_RUN_MARKER names as the first thing its own code
# does and waits for its other threads' end as its last
# (tests/support/run_marker.c), started by its loader with its output in
# OUT and ERR. Only a start that failed with no output and no marker is
# made again: Wine's loader gave up on it before any code of the program
# ran (a crash of the program itself ends with its exception's code, after
# the marker). A run that printed or left the marker is never run again.
# Each new start prints a line "[retry] ..." on standard error, which
# dev.sh test's table counts; three starts at most. Ends with the last
# start's code.
wine_run_marked() {
  local out=$1 err=$2 loader marker status try
  shift 2
  loader=$(wine_loader_of "$1")
  marker=$(mktemp "${TMPDIR:-/tmp}/sorvi-run.XXXXXX")
  for try in 1 2 3; do
    rm -f "$marker"
    # The loader takes this shell's process id, which the program's last
    # code reads (SORVI_UNIX_PID) to wait for its other threads' end.
    SORVI_RUN_MARKER=$(wine_path "$marker") bash -c 'export SORVI_UNIX_PID=$$; exec "$@"' \
      wine-run "$loader" "$@" >"$out" 2>"$err"
    status=$?
    if [ "$status" -eq 0 ] || [ -e "$marker" ] || [ -s "$out" ] || [ -s "$err" ] || [ "$try" -eq 3 ]; then
      break
    fi
    echo "[retry] $1: Wine's loader ended with $status before the program's own code ran, try $((try + 1)) of 3" >&2
    sleep 1
  done
  rm -f "$marker"
  return "$status"
}

#!/usr/bin/env bash
# clang-tidy over our own sources in a tree's compile commands, one file per
# process. A clean verdict is kept outside the clone under a key over all
# that decides it, so a run after a small change lints only what it touched;
# a file with findings is linted again every time.
# Usage: lint.sh SOURCE_ROOT COMPILE_COMMANDS_DIR [JOBS]
# SORVI_LINT_DIRS: our own folders, relative to SOURCE_ROOT (dev.sh's list).
# SORVI_CACHE_DIR chooses the cache's home (default: ~/.cache/sorvi).
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ] || [ -z "${SORVI_LINT_DIRS:-}" ]; then
  echo "usage: SORVI_LINT_DIRS='DIR...' $0 SOURCE_ROOT COMPILE_COMMANDS_DIR [JOBS]" >&2
  exit 2
fi
started=$(date +%s)
root=$(cd "$1" && pwd)
dir=$(cd "$2" && pwd)
jobs=${3:-$(nproc)}
cache=${SORVI_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/sorvi}/clang-tidy
mkdir -p "$cache"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A path of this clone or of its tree as the same token in every clone, so
# clones in different folders share their keys. The tree first: it may lie
# inside the clone.
sed_literal() { printf '%s' "$1" | sed 's/[][\\.*^$|]/\\&/g'; }
tokens="s|$(sed_literal "$dir")|@TREE@|g; s|$(sed_literal "$root")|@ROOT@|g"

# One job per file of ours, holding each of its compile commands (a file that
# several targets compile has several, and clang-tidy checks it under each):
# the command itself for the key, and the command that preprocesses the file
# as clang-tidy parses it (the command's own compiler, comments and macro
# definitions kept: a NOLINT and a macro's body count). Beside them, the
# compilers of those commands.
mkdir "$tmp/jobs"
read -r -a own_dirs <<<"$SORVI_LINT_DIRS"
python3 - "$dir" "$root" "$tmp/jobs" "$tmp/compilers" "${own_dirs[@]}" <<'EOF'
import json, os, shlex, sys

tree, root, jobs, compilers = sys.argv[1:5]
own = tuple(os.path.join(root, d) + "/" for d in sys.argv[5:])

def token(text):
    return text.replace(tree, "@TREE@").replace(root, "@ROOT@")

def preprocess(args):
    command = [args[0]]
    skip = False
    for arg in args[1:]:
        if skip:
            skip = False
        elif arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif arg not in ("-c", "-MD", "-MMD"):
            command.append(arg)
    return command + ["-E", "-CC", "-dD"]

with open(os.path.join(tree, "compile_commands.json")) as f:
    entries = json.load(f)
commands = {}
for entry in entries:
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    file = os.path.join(entry["directory"], entry["file"])
    if file.startswith(own) and file.endswith((".c", ".cc", ".cpp")):
        commands.setdefault(file, []).append((entry["directory"], args))
with open(compilers, "w") as f:
    f.write("".join(c + "\n" for c in sorted({a[0] for e in commands.values() for _, a in e})))
for number, file in enumerate(sorted(commands)):
    fields = [file, str(len(commands[file]))]
    for directory, args in commands[file]:
        pp = preprocess(args)
        fields += [directory, json.dumps([token(directory)] + [token(a) for a in args]),
                   str(len(pp)), *pp]
    with open(os.path.join(jobs, str(number)), "w") as f:
        f.write("\0".join(fields) + "\0")
EOF

# clang-tidy of the compilers' own LLVM release, beside them, so that it reads
# their commands as they do.
mapfile -t compilers <"$tmp/compilers"
tidy=${compilers[0]%/*}/clang-tidy
if [ ! -x "$tidy" ]; then
  echo "$0: no $tidy beside the tree's compiler" >&2
  exit 2
fi

# What every file's verdict hangs on alike: the tools' versions.
for tool in "$tidy" "${compilers[@]}"; do "$tool" --version; done | sed "$tokens" >"$tmp/common"

# The .clang-tidy files that apply to a file: its folder's and its parents'
# while each inherits.
configs() {
  local d=${1%/*}
  while :; do
    if [ -f "$d/.clang-tidy" ]; then
      printf '%s/.clang-tidy\n' "${d/#"$root"/@ROOT@}"
      cat "$d/.clang-tidy"
      grep -q InheritParentConfig "$d/.clang-tidy" || return 0
    fi
    [ -n "$d" ] || return 0
    d=${d%/*}
  done
}

# A job's key; fails when a command does not preprocess, and then the file is
# linted but its verdict not kept.
key_of() {
  local fields i e argc
  mapfile -d '' -t fields <"$1"
  (
    set -o pipefail
    cat "$tmp/common"
    configs "${fields[0]}"
    i=2
    for ((e = 0; e < fields[1]; e++)); do
      printf '%s\n' "${fields[i + 1]}"
      argc=${fields[i + 2]}
      (cd "${fields[i]}" && "${fields[@]:i+3:argc}" 2>/dev/null) | sed "$tokens" || exit 1
      i=$((i + 3 + argc))
    done
  ) | sha256sum | cut -d ' ' -f 1
}

# One job's file, linted unless its key is in the cache. After a clean verdict
# the key is read again, so that a file changed while it was linted keeps
# nothing.
lint_one() {
  local job=$1 file key out
  set -o pipefail
  file=$(head -z -n 1 "$job" | tr -d '\0')
  key=$(key_of "$job") || key=
  if [ -n "$key" ] && [ -e "$cache/$key" ]; then
    echo "$file" >>"$tmp/hits"
    return 0
  fi
  if ! out=$("$tidy" --quiet -p "$dir" "$file" 2>&1); then
    printf '%s\n' "$out" | grep -v 'warnings\{0,1\} generated\.$'
    return 1
  fi
  if [ -n "$key" ] && [ "$(key_of "$job" || true)" = "$key" ]; then
    : >"$cache/$key"
  fi
}

export root dir cache tmp tokens tidy
export -f configs key_of lint_one
: >"$tmp/hits"
total=$(find "$tmp/jobs" -type f | wc -l)
rc=0
# shellcheck disable=SC2016 # expanded by the shell that xargs starts
find "$tmp/jobs" -type f -print0 | xargs -0 -r -P "$jobs" -n 1 bash -c 'lint_one "$1"' lint || rc=1
hits=$(wc -l <"$tmp/hits")
took=$(($(date +%s) - started))
if [ $rc -ne 0 ]; then
  echo "lint: findings above ($took s; $hits of $total files from the cache)" >&2
  exit 1
fi
echo "lint: clean ($took s; $hits of $total files from the cache)" >&2

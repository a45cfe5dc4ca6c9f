#!/usr/bin/env bash
# Fails on an include between our modules that the targets' links do not let
# through, or that breaks the layers. A module is what the top-level
# CMakeLists.txt adds; tests and bench stand outside and may include what
# they link. Every include names its module: a bare "x.h" or "../x.h" would
# find a neighbour through the including file's own folder, past what the
# build lets through.
# Usage: include_graph.sh SOURCE_DIR ARROWS
# ARROWS is the build tree's include_arrows.txt (sorvi_write_include_arrows
# in cmake/modules.cmake): "module header" a line, made from the links.
set -euo pipefail
arrows=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
cd "$1"

# The modules lowest first, as CMakeLists.txt adds them: every arrow points
# down the list but device's to the argument table, which device's command
# branches read.
mapfile -t order < <(sed -n 's/^ *add_subdirectory(\([a-z]*\))$/\1/p' CMakeLists.txt)
upward="device app/argument_table.h"
# The program itself: no module over it includes an app/ header, since the
# wire's words are protocol/'s (a link for the stack guard is no include).
# The stand-in for a parent's tests is a second front end of the program:
# it reads its command line as Sorvi does.
program=" protocol win log exchange device app standin "
outside=" tests bench "
# Made at configure time beside the build, not a module's header.
generated="version.h"

declare -A rank=()
for i in "${!order[@]}"; do rank[${order[$i]}]=$i; done

bad=0
modules=$(printf '%s\n' "${order[@]}" | grep -vxE 'tests|bench' | sort)
filtered=$(sed -n "s/^HeaderFilterRegex: '\/(\([a-z|]*\))\/.*$/\1/p" .clang-tidy | tr '|' '\n' |
  grep -vxE 'docs|tests|bench' | sort)
if [ "$modules" != "$filtered" ]; then
  echo ".clang-tidy's header filter names $(echo $filtered), CMakeLists.txt adds $(echo $modules)"
  bad=1
fi

declare -A allowed=()
while read -r module header; do
  [ -n "$module" ] || continue
  allowed["$module $header"]=1
  case $outside in *" $module "*) continue ;; esac
  target=${header%%/*}
  if [ "${rank[$target]:-0}" -gt "${rank[$module]:-0}" ] && [ "$module $header" != "$upward" ]; then
    echo "$module/ links $target/ for $header, which CMakeLists.txt adds above it"
    bad=1
  fi
done <"$arrows"

for dir in */; do
  module=${dir%/}
  [ -f "$module/CMakeLists.txt" ] || continue
  case $outside in *" $module "*) anywhere=1 ;; *) anywhere=0 ;; esac
  if [ "$anywhere" -eq 0 ] && [ -z "${rank[$module]+set}" ]; then
    echo "$module/: a module CMakeLists.txt does not add"
    bad=1
    continue
  fi
  while IFS= read -r hit; do
    file=${hit%%:*}
    included=$(sed -E 's/^[^"]*"([^"]*)".*/\1/' <<<"${hit#*:}")
    target=${included%%/*}
    ok=0
    if [ "$included" = "$generated" ]; then
      ok=1
    elif [ "$target" != "$included" ] && [ "${included#*..}" = "$included" ]; then
      if [ "$anywhere" -eq 1 ] || [ "$target" = "$module" ] ||
        [ -n "${allowed["$module $included"]+set}" ]; then
        ok=1
      fi
    fi
    if [ "$ok" -eq 0 ]; then
      echo "$file: \"$included\" is not an include $module/'s links let through"
      bad=1
    elif [ "$target" = app ] && [ "$anywhere" -eq 0 ] && [ "${program#* "$module" }" = "$program" ]; then
      echo "$file: \"$included\": outside the program the words are protocol/'s"
      bad=1
    fi
  done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$module" \
    --include='*.h' --include='*.cpp' --include='*.c' --include='*.rc' --include='*.in' || true)
done
[ "$bad" -eq 0 ] && echo "include graph: every arrow allowed"
exit "$bad"

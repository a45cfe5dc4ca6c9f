#!/usr/bin/env bash
# Fails on an include between our modules that the layers below do not allow.
# A module is a top-level folder with a CMakeLists.txt; tests and bench stand
# outside and may include what they link. Every include names its module:
# a bare "x.h" or "../x.h" would find a neighbour through the including
# file's own folder, past what the build lets through.
# Usage: include_graph.sh SOURCE_DIR
set -euo pipefail
cd "$1"

# What each module may include besides itself: a module, or one header of
# one. Lowest first: win, runtime (what every binary takes at its start),
# log, exchange, device, app. The one arrow upwards
# is device's to the argument table; sim knows the component's contract
# alone, and the client, the parent library, knows the message texts, the
# argument table's keys and the document's. The capture component knows the
# contract and reads the command line as Sorvi does; the simulated key
# replays its files. The support tools stand over the client and what they read alike of
# the machine (registry views, PE facts, elevation), which builds on win
# alone: the capture's switch turns the capture on and off, doctor reads it
# and the simulated key's mark, the bundle packs doctor's report with the
# logs and the capture files it cleans, and the tools, sorvi-call, run all of them,
# name the simulated key's password and rebuild a recorded request with the
# argument table's keys. The stand-in for a parent's tests reads its command
# line and its block as Sorvi does and writes Sorvi's documents.
declare -A allowed=(
  [win]=""
  [runtime]=""
  [log]="win"
  [exchange]="win log"
  [device]="win log exchange app/argument_table.h"
  [app]="win log exchange device"
  [sim]="win device/cert_contract.h capture"
  [capture]="win device/cert_contract.h app/argument_table.h"
  [client]="win device/messages.h app/argument_table.h exchange/document_keys.h"
  [machine]="win"
  [capturectl]="win machine device/cert_contract.h capture/capture_facts.h"
  [doctor]="win machine client capturectl device/cert_contract.h app/argument_table.h
    exchange/document_keys.h capture/capture_facts.h sim/simulated_key.h"
  [bundle]="win machine client capturectl doctor capture device/cert_contract.h"
  [tools]="win client machine capturectl doctor bundle app/argument_table.h sim/simulated_key.h capture"
  [standin]="win exchange app/argument_table.h device/messages.h"
)
outside=" tests bench "
# Made at configure time beside the build, not a module's header.
generated="version.h"

bad=0
# The modules are what the top-level CMakeLists.txt adds; the layers above
# and .clang-tidy's header filter must name the same, no more, no fewer.
modules=$(sed -n 's/^ *add_subdirectory(\([a-z]*\))$/\1/p' CMakeLists.txt | sort)
layered=$(printf '%s\n' "${!allowed[@]}" $outside | sort)
if [ "$modules" != "$layered" ]; then
  echo "the layers name $(echo $layered), CMakeLists.txt adds $(echo $modules)"
  bad=1
fi
filtered=$(sed -n "s/^HeaderFilterRegex: '\/(\([a-z|]*\))\/.*$/\1/p" .clang-tidy | tr '|' '\n' |
  grep -vx docs | sort)
if [ "$modules" != "$filtered" ]; then
  echo ".clang-tidy's header filter names $(echo $filtered), CMakeLists.txt adds $(echo $modules)"
  bad=1
fi
for dir in */; do
  module=${dir%/}
  [ -f "$module/CMakeLists.txt" ] || continue
  case $outside in *" $module "*) anywhere=1 ;; *) anywhere=0 ;; esac
  if [ "$anywhere" -eq 0 ] && [ -z "${allowed[$module]+set}" ]; then
    echo "$module/: a module with no place among the layers"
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
      ok=$anywhere
      for entry in "$module" ${allowed[$module]-}; do
        if [ "$included" = "$entry" ] || [ "$target" = "$entry" ]; then ok=1; fi
      done
    fi
    if [ "$ok" -eq 0 ]; then
      echo "$file: \"$included\" is not an include $module/ may have"
      bad=1
    fi
  done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$module" \
    --include='*.h' --include='*.cpp' --include='*.c' --include='*.rc' --include='*.in' || true)
done
[ "$bad" -eq 0 ] && echo "include graph: every arrow allowed"
exit "$bad"

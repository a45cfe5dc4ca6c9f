# shellcheck shell=bash
# What a release test on a built tree starts with, sourced after it has set
# source_dir and tree: a work folder removed at the end, packaging's
# functions, the tree's facts, and `failed` at 0.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=packaging/package.sh
source "${source_dir:?}/packaging/package.sh"
say() { printf '[test] %s\n' "$*" >&2; }
load_facts "${tree:?}" || exit 1
failed=0

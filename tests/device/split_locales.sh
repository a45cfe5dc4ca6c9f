#!/usr/bin/env bash
# Makes the two locales that split Wine's code pages, into a folder of the
# build's own (LOCPATH), since the machine may have none generated: a
# process that starts with LC_CTYPE=zh_CN.UTF-8 and LC_MESSAGES=en_US.UTF-8
# gets the system code page 936 and the user's 1252. Usage:
# split_locales.sh FOLDER
set -eu
# shellcheck source=cmake/wine.sh
source "$(dirname "$0")/../../cmake/wine.sh"
wine_locales "$1" zh_CN en_US

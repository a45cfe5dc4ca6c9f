#!/usr/bin/env bash
# Makes the two locales that split Wine's code pages, into a folder of the
# build's own (LOCPATH), since the machine may have none generated: a
# process that starts with LC_CTYPE=zh_CN.UTF-8 and LC_MESSAGES=en_US.UTF-8
# gets the system code page 936 and the user's 1252. Usage:
# split_locales.sh FOLDER
set -eu
folder=$1
mkdir -p "$folder"
for name in zh_CN en_US; do
  [ -f "$folder/$name.UTF-8/LC_CTYPE" ] && continue
  if ! command -v localedef >/dev/null || [ ! -f "/usr/share/i18n/locales/$name" ]; then
    echo "no localedef or no locale source $name: install Debian's locales package" >&2
    exit 1
  fi
  rm -rf "$folder/$name.UTF-8.part"
  # localedef warns about what it cannot check and still writes the locale.
  localedef -i "$name" -f UTF-8 "$folder/$name.UTF-8.part" >/dev/null 2>&1 || true
  [ -f "$folder/$name.UTF-8.part/LC_CTYPE" ] || { echo "localedef made no $name" >&2; exit 1; }
  rm -rf "$folder/$name.UTF-8"
  mv "$folder/$name.UTF-8.part" "$folder/$name.UTF-8"
done

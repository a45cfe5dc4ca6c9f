#!/usr/bin/env bash
# A shipped document may point its reader only at what the archive holds: a
# file, a folder, or a section of one of its documents. Given the folder of
# an unpacked release archive, this reads every Markdown document and C
# source in it and prints one line for each reference to something else:
#
#   DOC:LINE: names WHAT, which the archive does not hold
#   DOC:LINE: names the section "TITLE", which DOC does not have
#
# What counts as a reference, outside code blocks unless said otherwise:
# - a link target, and its #anchor (as headings' anchors are made);
# - a code span that is a relative path (`dir/file.h`, `dir/`), from the
#   document's own folder or from the archive's top, a file name with a
#   document or source extension (`notes.md`, `x.h`), anywhere in the
#   archive, or a command run from the folder (`./tool.sh`, also at the
#   start of a code block line);
# - such a file name in plain text;
# - see "Title" (a section of this document, or of the one named just after,
#   as in: see "Title" in other.md, by its path or, when no other document
#   has its name, by its name alone), and see Title unquoted;
# - the word README (unless the archive holds one), and "the sources" or
#   "the project's sources".
#
# Usage: check_references.sh FOLDER. Exit code 0: every reference holds;
# 1: at least one does not; 2: usage.
set -u
if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: check_references.sh FOLDER (an unpacked release archive)" >&2
  exit 2
fi
folder=${1%/}
files=()
while IFS= read -r doc; do files+=("$folder/$doc"); done < <(
  cd "$folder" && find . -type f \( -name '*.md' -o -name '*.c' \) -printf '%P\n' | LC_ALL=C sort)
[ ${#files[@]} -gt 0 ] || exit 0
paths=$(mktemp)
trap 'rm -f "$paths"' EXIT
(cd "$folder" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \)) >"$paths"

set -o pipefail
LC_ALL=C awk -v folder="$folder/" -v paths="$paths" '
function rel(name) { return substr(name, length(folder) + 1) }
function title_of(text) {
  sub(/^#+[ \t]*/, "", text)
  sub(/[ \t]+$/, "", text)
  return text
}
# A heading as a reference names it: no number in front, no backticks.
function heading(text) {
  text = title_of(text)
  sub(/^[0-9]+\.[ \t]+/, "", text)
  gsub(/`/, "", text)
  return text
}
# The anchor a heading gets: lower case, ASCII punctuation but - and _
# dropped, blanks made hyphens.
function slug(text) {
  text = tolower(title_of(text))
  gsub(/[!-,.\/:-@[-^`{-~]/, "", text)
  gsub(/ /, "-", text)
  return text
}
function bad(what) { print doc ":" at ": " what; failed = 1 }
function missing(what) { bad("names " what ", which the archive does not hold") }
function filler(n,    text) {
  text = ""
  while (length(text) < n) text = text "\001"
  return text
}
# A path relative to the folder: "./" and "dir/.." taken out.
function tidy(path,    n, i, part, out, kept) {
  n = split(path, part, "/")
  kept = 0
  for (i = 1; i <= n; i++) {
    if (part[i] == "." || (part[i] == "" && i < n)) continue
    if (part[i] == "..") { if (kept > 0) kept--; continue }
    out[++kept] = part[i]
  }
  path = ""
  for (i = 1; i <= kept; i++) path = path (i > 1 ? "/" : "") out[i]
  return path
}
function holds(path) { return (path in present) || ((path "/") in present) }
function held_anywhere(name,    p) {
  if (holds(name)) return 1
  for (p in present) if (substr(p, length(p) - length(name)) == "/" name) return 1
  return 0
}
function check_file(name) { if (!held_anywhere(name)) missing(name) }
function folder_of(name) { return name ~ /\// ? substr(name, 1, match(name, /[^\/]*$/) - 1) : "" }
# A path from the folder of the document, or from the top of the archive.
function check_path(path) {
  if (!holds(tidy(folder_of(doc) path)) && !holds(tidy(path))) missing(path)
}
# The document a reference names: by its path from the folder of the
# document or the top of the archive, else by its name when one document
# alone has it.
function document_named(name,    key, split_, found, count_) {
  if ((tidy(folder_of(doc) name), "") in seen) return tidy(folder_of(doc) name)
  if ((tidy(name), "") in seen) return tidy(name)
  count_ = 0
  for (key in seen) {
    split(key, split_, SUBSEP)
    if (split_[2] == "" && (split_[1] == name || substr(split_[1], length(split_[1]) - length(name)) == "/" name)) {
      found = split_[1]
      count_++
    }
  }
  return count_ == 1 ? found : name
}
function check_section(title, in_doc,    i) {
  gsub(/`/, "", title)
  gsub(/[ \t]+/, " ", title)
  in_doc = document_named(in_doc)
  if (!((in_doc, "") in seen)) return  # no document of the archive: named as a file
  for (i = 1; i <= count[in_doc]; i++) {
    if (substr(head[in_doc, i], 1, length(title)) == title) return
  }
  bad("names the section \"" title "\", which " in_doc " does not have")
}
function check_link(target,    hash, path, anchor, target_doc) {
  if (target ~ /^[a-zA-Z][a-zA-Z0-9+.-]*:/) return  # a URL
  hash = index(target, "#")
  path = hash ? substr(target, 1, hash - 1) : target
  anchor = hash ? substr(target, hash + 1) : ""
  target_doc = doc
  if (path != "") {
    target_doc = tidy((doc ~ /\// ? substr(doc, 1, match(doc, /[^\/]*$/) - 1) : "") path)
    if (!holds(target_doc)) { missing(path); return }
  }
  if (anchor != "" && ((target_doc, "") in seen) && !((target_doc, anchor) in anchors))
    bad("names the section #" anchor ", which " target_doc " does not have")
}
# A code span, or a line of a code block.
function check_code(span,    word) {
  sub(/^[ \t]+/, "", span)
  word = span
  sub(/[ \t].*/, "", word)
  # A command run from the folder; not a path with <placeholders> in it.
  if (word ~ /^\.\/[A-Za-z0-9_.\/-]+$/) { check_path(word); return }
  if (word != span) return
  if (span ~ /^[A-Za-z0-9_.-]+(\/[A-Za-z0-9_.-]*)+$/) check_path(span)
  else if (span ~ /^[A-Za-z0-9_-][A-Za-z0-9_.-]*\.(md|txt|c|h|cpp|hpp|sh|cmake|ps1)$/) check_file(span)
}
# The line of the paragraph that position `pos` of its text falls on.
function line_of(pos,    text) {
  text = substr(para, 1, pos - 1)
  return para_line + gsub(/\n/, "", text)
}
# A paragraph: its text with its line breaks as blanks, so that a reference
# may go on in the next line. What is checked is blotted out, keeping every
# position, so that no later rule reads it again.
function check_prose(    flat, rest, base, title, after, word, in_doc, from, length_) {
  flat = para
  gsub(/\n/, " ", flat)
  rest = flat; base = 0
  while (match(rest, /[Ss]ee "[^"]+"/)) {
    at = line_of(base + RSTART)
    title = substr(rest, RSTART + 5, RLENGTH - 6)
    after = substr(rest, RSTART + RLENGTH)
    base += RSTART + RLENGTH - 1
    in_doc = doc
    if (match(after, /^ in `?[A-Za-z0-9_.\/-]+\.md`?/)) {
      in_doc = substr(after, 5, RLENGTH - 4)
      gsub(/`/, "", in_doc)
    }
    check_section(title, in_doc)
    rest = after
  }
  # The checks call match() too: the place is kept first.
  while (match(flat, /\]\([^)]*\)/)) {
    from = RSTART; length_ = RLENGTH
    at = line_of(from)
    check_link(substr(flat, from + 2, length_ - 3))
    flat = substr(flat, 1, from) filler(length_ - 1) substr(flat, from + length_)
  }
  while (match(flat, /`[^`]+`/)) {
    from = RSTART; length_ = RLENGTH
    at = line_of(from)
    check_code(substr(flat, from + 1, length_ - 2))
    flat = substr(flat, 1, from - 1) filler(length_) substr(flat, from + length_)
  }
  check_words(flat, para_line)
  while (match(flat, /"[^"]*"/)) {  # titles, checked above
    flat = substr(flat, 1, RSTART - 1) filler(RLENGTH) substr(flat, RSTART + RLENGTH)
  }
  rest = flat; base = 0
  while (match(rest, /[Ss]ee [A-Z][A-Za-z0-9-]*( [A-Z][A-Za-z0-9-]*)*/)) {
    at = line_of(base + RSTART)
    word = substr(rest, RSTART + 4, RLENGTH - 4)
    after = substr(rest, RSTART + RLENGTH)
    base += RSTART + RLENGTH - 1
    if (after !~ /^\.[A-Za-z]/) check_section(word, doc)
    rest = after
  }
  rest = flat; base = 0
  while (match(rest, /[A-Za-z0-9_.\/-]*[A-Za-z0-9_-]\.(md|txt|c|h|cpp|hpp|sh|cmake|ps1)([^A-Za-z0-9_]|$)/)) {
    at = line_of(base + RSTART)
    word = substr(rest, RSTART, RLENGTH)
    base += RSTART + RLENGTH - 1
    rest = substr(rest, RSTART + RLENGTH)
    sub(/[^A-Za-z0-9_]$/, "", word)
    if (word ~ /\//) check_path(word); else check_file(word)
  }
}
# What names no file but still sends the reader out of the archive, each
# time it stands in `text`.
function check_words(text, first,    lower, rest, base) {
  rest = text; base = 0
  while (!has_readme && match(rest, /(^|[^A-Za-z0-9_])README([^A-Za-z0-9_]|$)/)) {
    at = first == "" ? FNR : line_of(base + RSTART + 1)
    base += RSTART + RLENGTH - 2
    rest = substr(rest, RSTART + RLENGTH - 1)
    missing("a README")
  }
  rest = tolower(text); base = 0
  while (match(rest, /(^|[^a-z])the (project.s )?sources([^a-z]|$)/)) {
    at = first == "" ? FNR : line_of(base + RSTART + 1)
    base += RSTART + RLENGTH - 2
    rest = substr(rest, RSTART + RLENGTH - 1)
    missing("\"the sources\"")
  }
}
function flush() {
  if (para != "") check_prose()
  para = ""
}
function add(line) {
  if (para == "") para_line = FNR
  para = para == "" ? line : para "\n" line
}
BEGIN {
  while ((getline p < paths) > 0) {
    present[p] = 1
    if (p ~ /(^|\/)README[^\/]*$/) has_readme = 1
  }
}
FNR == 1 {
  if (pass == 2) flush()
  doc = rel(FILENAME)
  pass = (doc, "") in seen ? 2 : 1
  seen[doc, ""] = 1
  markdown = doc ~ /\.md$/
  fenced = 0; code = 0; blank = 1; comment = 0
}
pass == 1 {
  if (markdown && $0 ~ /^[ \t]*```/) fenced = !fenced
  else if (markdown && !fenced && $0 ~ /^#+[ \t]/) {
    head[doc, ++count[doc]] = heading($0)
    anchors[doc, slug($0)] = 1
  }
  next
}
# A C source: only what names no file, line by line (its includes name the
# system'"'"'s headers).
!markdown { check_words($0, ""); next }
/^[ \t]*```/ { flush(); fenced = !fenced; code = 0; blank = 0; next }
fenced { at = FNR; check_code($0); next }
comment || /<!--/ {
  flush()
  comment = $0 !~ /-->/
  blank = 0
  next
}
/^[ \t]*$/ { flush(); blank = 1; next }
/^(    |\t)/ && (blank || code) {
  flush()
  code = 1
  at = FNR
  check_code($0)
  next
}
{
  code = 0; blank = 0
  # Headings, table rows and list items stand alone.
  if ($0 ~ /^(#|\||[ \t]*([-*+]|[0-9]+\.)[ \t])/) flush()
  add($0)
  if ($0 ~ /^(#|\|)/) flush()
}
END { flush(); exit failed }
' "${files[@]}" "${files[@]}" | LC_ALL=C sort -t: -k1,1 -k2,2n -s

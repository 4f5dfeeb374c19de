#!/usr/bin/env bash
# A program's manual page, as the build writes it ("PROGRAM --man-page"):
# groff with every warning on and man -l render it without one, and the
# rendered page names the program and its summary. Exits 77 (skipped)
# without groff or man.
# Usage: man_page_test.sh program
set -euo pipefail
program=$1
name=$(basename "$program")
command -v groff > /dev/null && command -v man > /dev/null || { echo "skipped: groff or man is not installed"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

page=$scratch/$name.1
"$program" --man-page > "$page"
groff -ww -man -Tutf8 -z "$page" 2> "$scratch/groff"
[ ! -s "$scratch/groff" ] || { cat "$scratch/groff"; fail "groff warns about the page of $name"; }
MANWIDTH=80 man --warnings -l "$page" > "$scratch/text" 2> "$scratch/man"
[ ! -s "$scratch/man" ] || { cat "$scratch/man"; fail "man warns about the page of $name"; }
grep -q "^NAME" "$scratch/text" || fail "no NAME section in the page of $name"
grep -A1 "^NAME" "$scratch/text" | grep -qE "^ +$name +- +[a-z]" || fail "the NAME line of $name"
grep -q "^OPTIONS" "$scratch/text" || fail "no OPTIONS section in the page of $name"
echo "$name: $(wc -l < "$page") lines of roff, $(wc -l < "$scratch/text") rendered"

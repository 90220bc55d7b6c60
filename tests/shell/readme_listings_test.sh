#!/usr/bin/env bash
# A script the README lists is the script as it stands: a plain listing right
# after an example that runs a script (`scripts/run --script FILE`) must be
# FILE's text, line for line, so a reader who follows the listing meets what
# the example does.
#   readme_listings_test.sh SOURCE_DIR
set -uo pipefail
cd "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each listing goes to a file of its own, named by the script it shows.
awk -v out="$work" '
  /^```sh$/ { block = "sh"; n = 0; script = ""; next }
  /^```$/ && block == "sh" { block = ""; pending = (n == 1 && script != "") ? script : ""; next }
  /^```$/ && block == "" && pending != "" { block = "listing"; file = out "/" ++count; print pending > (file ".name"); printf "" > file; next }
  /^```$/ && block == "listing" { block = ""; pending = ""; next }
  block == "sh" {
    if ($0 ~ /^[[:space:]]*$/) next
    ++n
    if (match($0, /scripts\/run --script [^ ]+/)) script = substr($0, RSTART + 21, RLENGTH - 21)
    next
  }
  block == "listing" { print >> file; next }
  /[^[:space:]]/ { pending = "" }
' README.md
failures=0
listings=0
for name in "$work"/*.name; do
  [ -e "$name" ] || continue
  listings=$((listings + 1))
  listing=${name%.name}
  script=$(cat "$name")
  if ! diff -u "$script" "$listing" >"$work/diff"; then
    echo "FAILED: README's listing of $script differs from the file:" >&2
    cat "$work/diff" >&2
    failures=$((failures + 1))
  fi
done
[ "$listings" -gt 0 ] || { echo "FAILED: README lists no script" >&2; exit 1; }
[ "$failures" -eq 0 ] || exit 1
echo "$listings listing(s) of README match their scripts"

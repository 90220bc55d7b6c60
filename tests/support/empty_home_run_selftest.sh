#!/usr/bin/env bash
# shellcheck disable=SC2016  # the programs below expand their own HOME and TMPDIR
# empty_home_run.sh, which every whole-executable run goes through: a program
# that leaves something in its HOME or TMPDIR fails, with what it left named;
# one that leaves nothing passes, and one that fails keeps its status. The
# program sees two new empty private folders and no CORVANE_HOME, and both
# folders are gone afterwards.
#   empty_home_run_selftest.sh
set -euo pipefail
wrapper=$(cd "$(dirname "$0")" && pwd)/empty_home_run.sh
outer=$(mktemp -d)
trap 'rm -rf "$outer"' EXIT
export TMPDIR=$outer CORVANE_HOME=$outer/not-for-tests
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

status=0
said=$("$wrapper" sh -c 'mkdir -p "$HOME/.local/share/corvane/Library" "$HOME/.local/share/corvane/Documents"
  echo x >"$HOME/.local/share/corvane/Library/device_identifier"
  echo x >"$TMPDIR/left.txt"' 2>&1) || status=$?
[[ $status -eq 1 ]] || fail "a program that left files: status $status, not 1"
for expected in "empty_home_run: sh left in its HOME:" "  .local/share/corvane/Library/device_identifier" \
  "  .local/share/corvane/Documents" "empty_home_run: sh left in its TMPDIR:" "  left.txt"; do
  grep -qxF -- "$expected" <<<"$said" || fail "a program that left files: \"$expected\" not said in: $said"
done

# What the program sees: two new, empty, private folders, no CORVANE_HOME.
"$wrapper" sh -c '
  [ "$HOME" != "$TMPDIR" ] || exit 11
  for folder in "$HOME" "$TMPDIR"; do
    case $folder in "$0"/*) ;; *) exit 12 ;; esac
    [ -z "$(ls -A "$folder")" ] || exit 13
    [ "$(stat -c %a "$folder")" = 700 ] || exit 14
  done
  [ -z "${CORVANE_HOME+set}" ] || exit 15
  echo x >"$HOME/made-and-removed"
  rm "$HOME/made-and-removed"' "$outer" || fail "a program that leaves nothing: status $?"

status=0
"$wrapper" sh -c 'exit 3' 2>/dev/null || status=$?
[[ $status -eq 3 ]] || fail "a program that failed with 3: status $status"

left=$(ls -A "$outer")
[[ -z $left ]] || fail "folders left in the outer temporary folder: $left"
echo "empty_home_run.sh names what is left, passes a clean run, keeps a failure's status and cleans up"

#!/usr/bin/env bash
# What scripts/run answers before it sets anything up: --help says what it
# takes and what the application takes, and a script it cannot read is
# refused; neither checks packages, builds or starts a service. It runs as a
# copy in a throw-away tree whose set-up only notes that it was called.
#   run_options_test.sh SOURCE_DIR CORVANE
set -uo pipefail
source_dir=$1 corvane=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
mkdir -p "$work/tree/scripts" "$work/scripts"
cp "$source_dir/scripts/run" "$source_dir/scripts/build_progress" "$work/tree/scripts/"
printf '#!/bin/sh\necho "$@" >>"%s/setup-called"\nexit 1\n' "$work" >"$work/tree/scripts/setup"
chmod +x "$work/tree/scripts/setup"
run=$work/tree/scripts/run

# expect STATUS ARGS...: scripts/run ends with STATUS and starts nothing.
expect() {
  local want=$1
  shift
  rm -f "$work/setup-called"
  (cd "$work" && "$run" "$@") >"$work/out" 2>"$work/err"
  local status=$?
  [ "$status" -eq "$want" ] || fail "scripts/run $* ended with $status, not $want: $(cat "$work/err")"
  [ ! -e "$work/setup-called" ] || fail "scripts/run $* set up the packages first"
  [ ! -e "$work/tree/build" ] || fail "scripts/run $* made a build folder"
  ! grep -q 'service at\|starting the application' "$work/err" || fail "scripts/run $* started services"
}

for help in --help -h; do
  expect 0 "$help"
  for says in 'usage: scripts/run' '--script FILE' '--home DIR' '--camera PICTURES' CORVANE_JOBS CORVANE_RUN_PREBUILT \
    CORVANE_LOCATION CORVANE_MICROPHONE build/run/home build/run/build.log; do
    grep -qF -- "$says" "$work/out" || fail "scripts/run $help does not say $says"
  done
  # The application's usage, as the program itself prints it.
  grep -qxF -- "$("$corvane" --help)" "$work/out" || fail "scripts/run $help lacks the line: $("$corvane" --help)"
done
# Help wins wherever it stands, but as the value of an option.
expect 0 --home "$work/home" --help
grep -q '^usage: scripts/run' "$work/out" || fail "scripts/run --home DIR --help printed no usage"

# A script it cannot read: missing, a folder, relative to the current folder.
mkdir -p "$work/scripts/folder"
expect 2 --script scripts/none.corvane
grep -qF 'run: cannot read the script scripts/none.corvane' "$work/err" || fail "no reason for a missing script: $(cat "$work/err")"
expect 2 --home "$work/home" --script "$work/scripts/folder"
grep -qF "run: the script $work/scripts/folder is a folder" "$work/err" || fail "no reason for a folder: $(cat "$work/err")"

# A script that is there goes on to the set-up.
printf 'show\n' >"$work/scripts/show.corvane"
(cd "$work" && "$run" --script scripts/show.corvane) >/dev/null 2>&1
[ -e "$work/setup-called" ] || fail "scripts/run --script with a readable script did not go on to the set-up"

[ "$failures" -eq 0 ] || exit 1
echo "scripts/run answered --help and refused unreadable scripts without starting anything"

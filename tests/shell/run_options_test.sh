#!/usr/bin/env bash
# What scripts/run answers before it sets anything up: --help says what it
# takes and what the application takes, and every option the program would
# refuse is refused at once, with the program's own reason and status; none
# checks packages, builds or starts a service. It runs as a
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
  for says in 'usage: scripts/run' '--script FILE' '--home DIR' '--camera PICTURES' '--strings FILE' CORVANE_JOBS \
    CORVANE_RUN_PREBUILT CORVANE_QUILL_SCENARIO CORVANE_LARK_SCENARIO CORVANE_LOCATION_FILE \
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

# Every refusal of the program, answered before anything starts, with the
# reason the program itself gives for the same arguments (it runs beside, in
# a home of its own where none is named) and its status.
echo "#" >"$work/a-file"
printf 'show\n' >"$work/scripts/show.corvane"
# same_refusal ARGS...: scripts/run ARGS refuses with status 2, starting
# nothing, and its reason is the program's; a wrong option adds the usage.
same_refusal() {
  expect 2 "$@"
  (cd "$work" && CORVANE_HOME=$work/program-home "$corvane" "$@") >/dev/null 2>"$work/program-err" </dev/null
  local status=$?
  [ "$status" -eq 2 ] || fail "the program did not refuse $* (status $status): $(cat "$work/program-err")"
  local ours theirs
  ours=$(sed -n '1s/^run: //p' "$work/err")
  theirs=$(sed -n '1s/^corvane: //p' "$work/program-err")
  if [ -z "$ours" ] || [ "$ours" != "$theirs" ]; then
    fail "scripts/run $* said \"$ours\", the program \"$theirs\""
  fi
  if grep -q '^usage:' "$work/program-err"; then
    grep -q '^usage: scripts/run' "$work/err" || fail "scripts/run $* gave no usage: $(cat "$work/err")"
  fi
}
same_refusal --script
same_refusal --home
same_refusal --script scripts/show.corvane --camera
same_refusal --hme "$work/home"
same_refusal --home "$work/home" --verbose --help
same_refusal --home "$work/a-file" --script scripts/show.corvane
same_refusal --home "$work/a-file/home"
same_refusal --strings "$work/none.strings"
same_refusal --strings "$work/scripts/folder"
same_refusal --script scripts/show.corvane --camera "$work/none.png"
same_refusal --camera "$work/scripts/folder:$work/a-file"
same_refusal --camera "$work/a-file"
CORVANE_CAMERA=$work/none.png same_refusal --script scripts/show.corvane
same_refusal --script scripts/none.corvane
same_refusal --script ''
same_refusal --home '' --script scripts/show.corvane
same_refusal --script "$work/a-file/show.corvane"
# The home comes first, as in the program.
same_refusal --camera "$work/none.png" --home "$work/a-file"
if [ "$(id -u)" -ne 0 ]; then
  # Permissions hold for everyone but root.
  printf 'show\n' >"$work/locked.corvane" && chmod 0200 "$work/locked.corvane"
  cp "$source_dir/tests/barcode/fixtures/qr_other.png" "$work/locked.png" && chmod 0200 "$work/locked.png"
  mkdir -p "$work/locked-home" && chmod 0500 "$work/locked-home"
  same_refusal --script "$work/locked.corvane"
  same_refusal --camera "$work/locked.png"
  same_refusal --home "$work/locked-home"
  chmod 0700 "$work/locked-home"
fi

# The settings --help lists, refused at once with the reason (the program's
# where it reads the setting itself), before anything is set up or built.
# refused_setting SETTING=VALUE REASON: scripts/run --script with SETTING
# ends with status 2 saying REASON, with no set-up and no build folder.
refused_setting() {
  rm -f "$work/setup-called"
  (cd "$work" && env "$1" "$run" --script scripts/show.corvane) >/dev/null 2>"$work/err" </dev/null
  local status=$?
  [ "$status" -eq 2 ] || fail "scripts/run with $1 ended with $status, not 2: $(cat "$work/err")"
  grep -qxF -- "run: $2" "$work/err" || fail "scripts/run with $1 did not say \"run: $2\": $(cat "$work/err")"
  [ ! -e "$work/setup-called" ] || fail "scripts/run with $1 set up the packages first"
  [ ! -e "$work/tree/build" ] || fail "scripts/run with $1 made a build folder"
}
for jobs in abc 0 -3 2x; do
  refused_setting "CORVANE_JOBS=$jobs" "CORVANE_JOBS \"$jobs\" is not a number of jobs (1 to 9999)"
done
refused_setting CORVANE_QUILL_SCENARIO=bogus 'CORVANE_QUILL_SCENARIO "bogus" is none of: ok bare-me no-expiry denied empty-token page-unreachable me-error me-without-openid me-garbage user-info-error user-info-false user-info-empty'
refused_setting CORVANE_LARK_SCENARIO=me-error 'CORVANE_LARK_SCENARIO "me-error" is none of: ok no-expiry denied page-error page-unreachable token-error token-without-uid token-garbage user-error user-garbage'
refused_setting CORVANE_RUN_PREBUILT=/nonexist \
  'CORVANE_RUN_PREBUILT /nonexist is no build tree of this project (it has no Classes/shell/corvane)'
# The program's own settings, with the program's reasons.
CORVANE_HOME=$work/program-home "$corvane" --check 2>/dev/null || fail "the program refuses to start with no settings"
for setting in CORVANE_LOCATION=abc "CORVANE_LOCATION=30.1 x" "CORVANE_LOCATION_FILE=$work/none.txt" \
  "CORVANE_LOCATION_FILE=$work/scripts/folder" "CORVANE_MICROPHONE=$work/none.raw" \
  "CORVANE_MICROPHONE=:$work/scripts/folder"; do
  reason=$(env "$setting" CORVANE_HOME="$work/program-home" "$corvane" --check 2>&1 >/dev/null)
  [ -n "$reason" ] || fail "the program takes $setting"
  refused_setting "$setting" "${reason#corvane: }"
done

# What is there goes on to the set-up: a readable script, a picture for the
# camera, a home to be made.
expect_setup() {
  rm -f "$work/setup-called"
  (cd "$work" && "$run" "$@") >/dev/null 2>"$work/err"
  [ -e "$work/setup-called" ] || fail "scripts/run $* did not go on to the set-up: $(cat "$work/err")"
}
expect_setup --script scripts/show.corvane
expect_setup --script scripts/show.corvane --home "$work/new/home" \
  --camera "$source_dir/tests/barcode/fixtures/qr_other.png::$source_dir/tests/barcode/fixtures/qr_link_held.png"
[ -d "$work/new/home" ] || fail "scripts/run --home did not make the home"

[ "$failures" -eq 0 ] || exit 1
echo "scripts/run answered --help and refused what the program refuses without starting anything"

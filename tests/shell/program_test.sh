#!/usr/bin/env bash
# The program as a person starts it: what it refuses before the first screen
# (exit status 2, one message naming the reason), what a script's mistakes
# say (the line and the reason, exit status 1), and the splash's notice when
# the community cannot be reached. Each group is a test of its own, since
# every case starts the whole program.
#   program_test.sh CORVANE options|home|files|scripts
set -uo pipefail
corvane=$1
group=$2
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# Runs the program; its status, standard output and error land in $status,
# $work/out and $work/err.
run() {
  "$corvane" "$@" >"$work/out" 2>"$work/err" </dev/null
  status=$?
}

# expect_refusal STATUS MESSAGE ARGS...: the program ends with STATUS, says
# MESSAGE on one line of standard error and shows no screen.
expect_refusal() {
  local want=$1 message=$2
  shift 2
  run "$@"
  [ "$status" -eq "$want" ] || fail "$* ended with $status, not $want"
  grep -qF -- "$message" "$work/err" || fail "$* did not say \"$message\": $(cat "$work/err")"
  [ ! -s "$work/out" ] || fail "$* showed a screen: $(head -3 "$work/out")"
}

echo "#" >"$work/a-file"
mkdir -p "$work/scripts"
printf 'show\n' >"$work/show.corvane"

case $group in
  options)
    expect_refusal 2 'unknown option "--hme"' --hme "$work/home"
    expect_refusal 2 'usage: corvane' --verbose
    expect_refusal 2 '--script needs a value' --script
    ;;
  home)
    # A home it cannot use: a file, a folder below a file, a folder it cannot write in.
    expect_refusal 2 "cannot keep the application's files in $work/a-file: it is not a folder" \
      --home "$work/a-file" --script "$work/show.corvane"
    expect_refusal 2 "cannot keep the application's files in $work/a-file/home: it cannot be made" \
      --home "$work/a-file/home" --script "$work/show.corvane"
    if [ "$(id -u)" -ne 0 ]; then
      mkdir -p "$work/locked" && chmod 0500 "$work/locked"
      expect_refusal 2 "$work/locked: nothing can be written in it" --home "$work/locked" --script "$work/show.corvane"
    fi
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "a refused home takes more than one line: $(cat "$work/err")"
    ;;
  files)
    # A string table or a camera picture it cannot read: one line says which
    # and why (the device log does not say it again).
    for table in "$work/none.strings" "$work/scripts"; do
      expect_refusal 2 "cannot read the string table $table: " --home "$work/home" --strings "$table" \
        --script "$work/show.corvane"
      [ "$(wc -l <"$work/err")" -eq 1 ] || fail "a refused string table takes more than one line: $(cat "$work/err")"
    done
    expect_refusal 2 "cannot use the camera picture $work/a-file: " --home "$work/home" --camera "$work/a-file" \
      --script "$work/show.corvane"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "a refused camera picture takes more than one line: $(cat "$work/err")"
    ;;
  scripts)
    # Scripts it cannot read.
    expect_refusal 2 "the script $work/scripts is a folder" --home "$work/home" --script "$work/scripts"
    expect_refusal 2 "cannot read the script $work/none.corvane" --home "$work/home" --script "$work/none.corvane"

    # Without the string table the community's host cannot be reached: the splash
    # stays, and its notice is on the screen the session starts from.
    run --home "$work/home" --script "$work/show.corvane"
    [ "$status" -eq 0 ] || fail "show on the splash ended with $status: $(cat "$work/err")"
    grep -q '^screen SplashViewController' "$work/out" || fail "no splash: $(cat "$work/out")"
    grep -qF '"网络不给力，请稍后再试"' "$work/out" || fail "the splash's notice is not shown: $(cat "$work/out")"

    # A script that starts with a byte-order mark, then a malformed action: the
    # failure names its line and the reason, nothing after it runs.
    printf '\xef\xbb\xbf# the splash stays\nshow\n\ntap @1.5\nshow\n' >"$work/bad.corvane"
    run --home "$work/home" --script "$work/bad.corvane"
    [ "$status" -eq 1 ] || fail "a failing script ended with $status"
    grep -qF '! line 4: tap: "@1.5" is not an element number' "$work/out" || fail "no line and reason: $(cat "$work/out")"
    [ "$(grep -c '^> show' "$work/out")" -eq 1 ] || fail "actions ran after the failure: $(cat "$work/out")"

    printf 'help\n' >"$work/help.corvane"
    run --home "$work/home" --script "$work/help.corvane"
    grep -qF 'drag @N DX DY' "$work/out" || fail "help does not list the actions: $(cat "$work/out")"
    ;;
  *)
    echo "usage: program_test.sh CORVANE options|home|files|scripts" >&2
    exit 2
    ;;
esac

[ "$failures" -eq 0 ] || exit 1
echo "all $group refusals as expected"

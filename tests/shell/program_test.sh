#!/usr/bin/env bash
# The program as a person starts it: what it refuses before the first screen
# (exit status 2, one message naming the reason), what a script's mistakes
# say (the line and the reason, exit status 1), and the splash's notice when
# the community cannot be reached. Each group is a test of its own, since
# every case starts the whole program.
#   program_test.sh CORVANE options|home|files|scripts|settings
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
    # An empty value is no value: it would run without the option, unasked.
    expect_refusal 2 '--script needs a value, not an empty one' --script ''
    expect_refusal 2 '--home needs a value, not an empty one' --home '' --script "$work/show.corvane"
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
    # Tables given one after another, each read as it is (the first in
    # UTF-16 with its mark): a later table's entry wins, an entry only an
    # earlier one has stays. The splash's notice shows which one it took.
    { printf '\xff\xfe'; printf '"ERR_NETWORK" = "第一张表";\n' | iconv -f UTF-8 -t UTF-16LE; } >"$work/first.strings"
    printf '"MSG_OTHER" = "x";\n' >"$work/other.strings"
    printf '"ERR_NETWORK" = "last table";\n' >"$work/last.strings"
    while read -r second notice; do
      run --home "$work/home" --strings "$work/first.strings" --strings "$work/$second" --script "$work/show.corvane"
      [ "$status" -eq 0 ] || fail "two tables ($second) ended with $status: $(cat "$work/err")"
      grep -qF "\"$notice\"" "$work/out" || fail "with $second the notice is not \"$notice\": $(grep -F label "$work/out")"
    done <<'TABLES'
other.strings 第一张表
last.strings last table
TABLES
    # A table past its bound is not read at all (a sparse file: no disk, and
    # the program would parse 20 MiB of zeros).
    truncate -s 20M "$work/huge.strings"
    expect_refusal 2 "cannot read the string table $work/huge.strings: it is larger than 16 MiB" --home "$work/home" \
      --strings "$work/huge.strings" --script "$work/show.corvane"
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

    # A line past the bound fails the script at once, without gathering the
    # rest of it (a file without line ends is no script).
    { printf 'show\n'; head -c 100000 /dev/zero | tr '\0' x; printf '\nshow\n'; } >"$work/long.corvane"
    run --home "$work/home" --script "$work/long.corvane"
    [ "$status" -eq 1 ] || fail "a script with a 100 kB line ended with $status"
    grep -qxF '! line 2: the line is longer than 64 KiB' "$work/out" || fail "no line and reason: $(tail -3 "$work/out")"
    [ "$(grep -c '^> show' "$work/out")" -eq 1 ] || fail "actions ran after the long line: $(cat "$work/out")"

    printf 'help\n' >"$work/help.corvane"
    run --home "$work/home" --script "$work/help.corvane"
    grep -qF 'drag @N DX DY' "$work/out" || fail "help does not list the actions: $(cat "$work/out")"
    ;;
  settings)
    # The device's inputs the environment names, refused before the first
    # screen rather than placing the device elsewhere or recording silence.
    printf 'hello, this is no sound\n' >"$work/text.raw"
    printf 'no position here\n' >"$work/nowhere.txt"
    CORVANE_LOCATION=abc expect_refusal 2 'CORVANE_LOCATION "abc" is no position: latitude,longitude[,accuracy]' \
      --home "$work/home" --script "$work/show.corvane"
    CORVANE_LOCATION=91,120 expect_refusal 2 'CORVANE_LOCATION "91,120" is no position' --home "$work/home" \
      --script "$work/show.corvane"
    for file in "$work/none.txt" "$work/scripts" "$work/nowhere.txt"; do
      CORVANE_LOCATION_FILE=$file expect_refusal 2 "cannot use the position file $file: " --home "$work/home" \
        --script "$work/show.corvane"
    done
    for sound in "$work/none.raw" "$work/text.raw"; do
      CORVANE_MICROPHONE=$sound expect_refusal 2 "the microphone cannot hear $sound: " --home "$work/home" \
        --script "$work/show.corvane"
    done
    grep -qF 'it is text' "$work/err" || fail "a text file is not said to be text: $(cat "$work/err")"
    # --check answers as a start would and starts nothing: a picture that is a
    # PNG signature only, a table that does not parse.
    printf '\x89PNG\r\n\x1a\n' >"$work/signature.png"
    printf '"URL_login" = \n' >"$work/broken.strings"
    expect_refusal 2 "cannot use the camera picture $work/signature.png: " --home "$work/home" \
      --camera "$work/signature.png" --check
    expect_refusal 2 "cannot read the string table $work/broken.strings: " --home "$work/home" \
      --strings "$work/broken.strings" --check
    CORVANE_LOCATION=30.26618,120.13977,65 run --home "$work/home" --script "$work/show.corvane" --check
    [ "$status" -eq 0 ] || fail "--check of what starts ended with $status: $(cat "$work/err")"
    [ ! -s "$work/out" ] && [ ! -s "$work/err" ] || fail "--check said something: $(cat "$work/out" "$work/err")"
    ;;
  *)
    echo "usage: program_test.sh CORVANE options|home|files|scripts|settings" >&2
    exit 2
    ;;
esac

[ "$failures" -eq 0 ] || exit 1
echo "all $group refusals as expected"

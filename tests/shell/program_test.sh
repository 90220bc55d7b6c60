#!/usr/bin/env bash
# The program as a person starts it: what it refuses before the first screen
# (exit status 2, one message naming the reason), what a script's mistakes
# say (the line and the reason, exit status 1), and the splash's notice when
# the community cannot be reached. Each group is a test of its own, since
# every case starts the whole program.
#   program_test.sh CORVANE options|home|files|scripts|settings|setting_table|thread_limit [PART/PARTS]
# PART/PARTS: only that part of the setting table's rows (tests/shell/parts.sh;
# some 90 rows, most of them two programs).
set -uo pipefail
corvane=$1
group=$2
source "$(dirname "$0")/parts.sh"
take_part "${3:-}"
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# Runs the program (as the user the array `as` names, when set); its status,
# standard output and error land in $status, $work/out and $work/err.
as=()
run() {
  "${as[@]}" "$corvane" "$@" >"$work/out" 2>"$work/err" </dev/null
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
# Names that are no regular file: a FIFO nobody writes to (a reader that
# opened it without care would wait for ever), a loop of symbolic links.
mkfifo "$work/fifo"
ln -s "$work/loop-b" "$work/loop-a" && ln -s "$work/loop-a" "$work/loop-b"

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
    # A check changes nothing: a home that is not there yet is judged by the
    # folder it would be made in, and is not made.
    run --home "$work/new/home" --check
    [ "$status" -eq 0 ] || fail "--check of a new home ended with $status: $(cat "$work/err")"
    [ ! -e "$work/new" ] || fail "--check made the new home $work/new/home"
    expect_refusal 2 "cannot keep the application's files in $work/a-file/home: it cannot be made" \
      --home "$work/a-file/home" --check
    # A home on a loop of symbolic links: the check answers as the start does.
    for check in --check ''; do
      expect_refusal 2 "cannot keep the application's files in $work/loop-a: it cannot be made: Too many levels" \
        --home "$work/loop-a" --script "$work/show.corvane" $check
    done

    # Homes that are not the user's to use, as root and as another user
    # (nobody): another user's folder, one reached through a link another
    # user planted in a folder everyone writes in (as /tmp), and the user's
    # own home whose Library is a link. Each is refused in one line by a
    # check and a start alike, and nothing is made or written where the
    # links point. The user's own home reached through its own or root's
    # link in that folder is taken.
    if [ "$(id -u)" -ne 0 ]; then
      echo "SKIPPED: homes of other users and a user with no entry in the password database (not root)"
    elif ! setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
      echo "SKIPPED: homes of other users (setpriv cannot become uid 65534 here)"
    else
      # The third user, who plants the links: one with no entry in the
      # password database (it plays the user without a home below, too).
      other=
      for uid in 4242 54321 65533 61234; do
        getent passwd "$uid" >/dev/null || { other=$uid; break; }
      done
      [ -n "$other" ] || fail "no uid without an entry in the password database to play another user"
      as_other=(setpriv --reuid="$other" --regid="$other" --clear-groups)
      chmod 0711 "$work" && chmod 0644 "$work/show.corvane"
      setpriv --reuid=65534 --regid=65534 --clear-groups test -r "$work/show.corvane" ||
        fail "uid 65534 cannot reach $work: a folder above it is closed to others"
      mkdir -m 1777 "$work/shared"
      mkdir -m 0755 "$work/root-folder" "$work/theirs" "$work/theirs-too"
      chown "$other:$other" "$work/theirs" "$work/theirs-too"
      "${as_other[@]}" ln -s "$work/root-folder" "$work/theirs/Library"
      "${as_other[@]}" ln -s "$work/theirs-too" "$work/shared/.local"
      for runner in root nobody; do
        as=()
        [ "$runner" = root ] || as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
        uid=$("${as[@]}" id -u)
        mkdir -m 0700 "$work/mine-$runner" "$work/mine-$runner-linked"
        chown "$uid:$uid" "$work/mine-$runner" "$work/mine-$runner-linked"
        "${as[@]}" ln -s "$work/root-folder" "$work/mine-$runner-linked/Library"
        "${as[@]}" ln -s "$work/mine-$runner" "$work/shared/own-$runner"
        ln -s "$work/mine-$runner" "$work/shared/root-$runner"
        while IFS='|' read -r home reason; do
          for check in --check ''; do
            if [ -z "$reason" ]; then
              run --home "$home" --script "$work/show.corvane" $check
              [ "$status" -eq 0 ] || fail "$runner: the home $home ${check:-(a start)} ended with $status: $(cat "$work/err")"
              continue
            fi
            expect_refusal 2 "corvane: cannot keep the application's files in $home: $reason" \
              --home "$home" --script "$work/show.corvane" $check
            [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$runner: the refusal of $home is not one line: $(cat "$work/err")"
          done
        done <<HOMES
$work/theirs|it belongs to another user (uid $other)
$work/shared/.local/share/corvane|the way to it passes through $work/shared/.local, a symbolic link of another user (uid $other) in a folder others can write in
$work/mine-$runner-linked|its folder Library is a symbolic link
$work/shared/own-$runner|
$work/shared/root-$runner|
HOMES
        [ -f "$work/mine-$runner/Library/Preferences/user_defaults.dat" ] ||
          fail "$runner: the home reached through links kept no user defaults: $(cd "$work/mine-$runner" && find .)"
      done
      as=()
      for folder in root-folder theirs-too; do
        [ -z "$(ls -A "$work/$folder")" ] || fail "a run wrote through a link into $folder: $(cd "$work/$folder" && find .)"
      done
      [ "$(ls -A "$work/theirs")" = Library ] || fail "a run wrote in another user's home: $(ls -A "$work/theirs")"
      # A user with no HOME and no entry in the password database: no
      # folder every user shares stands in for a home, the program asks for
      # one. (In a /tmp of its own where the system allows one: a program
      # that fell back on /tmp would write nothing in the machine's; not
      # where the program itself lies in /tmp, which that would hide.)
      private_tmp=()
      case $(realpath -- "$corvane") in
        "$(realpath /tmp)"/*) ;;
        *)
          if unshare --mount sh -c 'mount -t tmpfs tmpfs /tmp' 2>/dev/null; then
            private_tmp=(unshare --mount sh -c 'mount -t tmpfs tmpfs /tmp && exec "$@"' _)
          fi
          ;;
      esac
      as=(env -u HOME -u CORVANE_HOME "${private_tmp[@]}" "${as_other[@]}")
      for check in --check ''; do
        expect_refusal 2 "corvane: cannot tell where to keep the application's files: HOME is not set and this user (uid $other) has no entry in the password database; name a home with --home DIR (or HOME)" $check
        [ "$(wc -l <"$work/err")" -eq 1 ] || fail "the refusal without a home is not one line: $(cat "$work/err")"
      done
      as=()
    fi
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
    # Pictures named by --camera are refused as the option's, alone or over
    # a setting that names a good one (the setting table refuses the
    # setting's own as its own).
    for setting in '' "$root/tests/barcode/fixtures/qr_other.png"; do
      for check in --check ''; do
        CORVANE_CAMERA=$setting expect_refusal 2 "corvane: --camera \":\" names no picture (paths separated by ':')" \
          --home "$work/home" --camera : --script "$work/show.corvane" $check
      done
    done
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
    # A one-line table without its ';' is refused at that line, not the next.
    printf '"ERR_NETWORK" = "x"\n' >"$work/unended.strings"
    expect_refusal 2 "cannot read the string table $work/unended.strings: line 1: expected ';'" --home "$work/home" \
      --strings "$work/unended.strings" --script "$work/show.corvane"
    # A FIFO is refused at once, not waited on (the time-out only ends a hung run).
    status=0
    timeout 60 "$corvane" --home "$work/home" --strings "$work/fifo" --check >"$work/out" 2>"$work/err" </dev/null || status=$?
    [ "$status" -eq 2 ] || fail "a string table that is a FIFO ended with $status, not 2"
    grep -qF "cannot read the string table $work/fifo: it is a FIFO, not a regular file" "$work/err" ||
      fail "a string table that is a FIFO was not said to be one: $(cat "$work/err")"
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

    # A script file with a line the session would refuse (past the bound, a
    # NUL byte, bytes that are not UTF-8) is refused whole before the first
    # screen, by a start as by --check, with the line and the reason.
    { printf 'show\n'; head -c 100000 /dev/zero | tr '\0' x; printf '\nshow\n'; } >"$work/long.corvane"
    printf '\xef\xbb\xbfshow\nshow \0\n' >"$work/nul.corvane"
    printf 'show\n\n# \xe5\x8f\nshow\n' >"$work/latin.corvane"
    while IFS='|' read -r name reason; do
      for check in --check ''; do
        expect_refusal 2 "the script $work/$name cannot be run: $reason" --home "$work/home" --script "$work/$name" $check
      done
    done <<'LINES'
long.corvane|line 2: the line is longer than 64 KiB
nul.corvane|line 2: the line holds a NUL byte
latin.corvane|line 3: the line is not UTF-8
LINES
    # The same line from a stream is refused when the session reads it.
    status=0
    printf 'show\nshow \xff\nshow\n' | timeout 120 "$corvane" --home "$work/home" --script /dev/stdin >"$work/out" \
      2>"$work/err" || status=$?
    [ "$status" -eq 1 ] || fail "a piped script with bytes that are not UTF-8 ended with $status, not 1"
    grep -qxF '! line 2: the line is not UTF-8' "$work/out" || fail "no line and reason: $(tail -3 "$work/out")"
    # A script that can be read once (a FIFO) is the run's: --check opens
    # nothing of it (it answers without a writer), and the run that follows
    # reads every line the writer writes.
    status=0
    timeout 60 "$corvane" --home "$work/home" --script "$work/fifo" --check >"$work/out" 2>"$work/err" </dev/null ||
      status=$?
    [ "$status" -eq 0 ] || fail "--check of a script that is a FIFO ended with $status: $(cat "$work/err")"
    (printf 'show\nshow\n' >"$work/fifo") &
    writer=$!
    status=0
    timeout 60 "$corvane" --home "$work/home" --script "$work/fifo" >"$work/out" 2>"$work/err" </dev/null || status=$?
    [ "$status" -eq 0 ] || fail "a script from a FIFO ended with $status: $(cat "$work/err")"
    [ "$(grep -c '^> show' "$work/out")" -eq 2 ] || fail "the FIFO's lines did not all run: $(grep '^>' "$work/out")"
    kill "$writer" 2>/dev/null
    wait "$writer" 2>/dev/null

    # Streams without line ends: refused as soon as the line passes the bound,
    # not read for ever (the time-out only ends a hung run). The pipe's
    # writer, this shell, stays: the stream never ends by itself.
    mkfifo "$work/endless"
    exec {writer}<>"$work/endless"
    (head -c 70000 /dev/zero | tr '\0' x >&"$writer") &
    feeder=$!
    status=0
    timeout 120 "$corvane" --home "$work/home" --script "$work/endless" >"$work/out" 2>"$work/err" </dev/null || status=$?
    [ "$status" -eq 1 ] || fail "a script of a FIFO without line ends ended with $status"
    grep -qxF '! line 1: the line is longer than 64 KiB' "$work/out" || fail "FIFO: no reason: $(tail -c 300 "$work/out")"
    wait "$feeder"
    exec {writer}>&-
    # A device that is no terminal is judged before the first screen, by a
    # start as by --check: one answer from both. Noise (/dev/urandom) fails
    # at one of the lines it holds at once, whatever its first line is.
    while IFS='|' read -r device reason; do
      for check in --check ''; do
        status=0
        timeout 120 "$corvane" --home "$work/home" --script "$device" $check >"$work/out" 2>"$work/err" </dev/null ||
          status=$?
        [ "$status" -eq 2 ] || fail "${check:-a start} of a script of $device ended with $status, not 2"
        grep -qxE "corvane: the script $device cannot be run: $reason" "$work/err" ||
          fail "${check:-a start} of $device: no reason: $(cat "$work/err")"
        [ ! -s "$work/out" ] || fail "${check:-a start} of $device showed a screen: $(head -c 300 "$work/out")"
      done
    done <<'DEVICES'
/dev/zero|line 1: the line is longer than 64 KiB
/dev/urandom|line [0-9]+: the line (holds a NUL byte|is not UTF-8)
DEVICES

    # A line is echoed with its control characters escaped, as the failure
    # line escapes them: a script cannot set the terminal's title or clear it.
    printf 'show \033]0;title\007\033[2J\n' >"$work/controls.corvane"
    run --home "$work/home" --script "$work/controls.corvane"
    grep -qxF '> show \x1b]0;title\x07\x1b[2J' "$work/out" || fail "the line is not echoed escaped: $(grep '^>' "$work/out" | od -c | head)"
    ! grep -q $'\033' "$work/out" || fail "a control character reached the terminal: $(grep -a '^>' "$work/out" | od -c | head)"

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
      CORVANE_LOCATION_FILE=$file expect_refusal 2 "CORVANE_LOCATION_FILE: cannot use the position file $file: " \
        --home "$work/home" --script "$work/show.corvane"
    done
    for sound in "$work/none.raw" "$work/text.raw"; do
      CORVANE_MICROPHONE=$sound expect_refusal 2 "CORVANE_MICROPHONE: the microphone cannot hear $sound: " \
        --home "$work/home" --script "$work/show.corvane"
    done
    grep -qF 'it is text' "$work/err" || fail "a text file is not said to be text: $(cat "$work/err")"
    # A folder of pictures this user cannot read is refused: the program
    # reads it to judge it, so root, who reads any folder, runs it as nobody
    # here, in a folder nobody can reach.
    open=$work/open
    chmod 0711 "$work" && mkdir -m 0711 "$open"
    mkdir -m 0700 "$open/home"
    mkdir -m 0 "$open/photos"
    cp "$work/show.corvane" "$open/show.corvane" && chmod 0644 "$open/show.corvane"
    as=()
    [ "$(id -u)" -ne 0 ] || as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    # The home is the user's own: one of another user's is refused first.
    [ "${#as[@]}" -eq 0 ] || chown 65534:65534 "$open/home"
    if [ "${#as[@]}" -gt 0 ] && ! command -v setpriv >/dev/null; then
      echo "SKIPPED: an unreadable folder of pictures (root, and no setpriv to run as nobody)"
    else
      for check in --check ''; do
        env CORVANE_PHOTOS="$open/photos" "${as[@]}" "$corvane" --home "$open/home" --script "$open/show.corvane" \
          $check >"$work/out" 2>"$work/err" </dev/null
        status=$?
        [ "$status" -eq 2 ] || fail "an unreadable CORVANE_PHOTOS ${check:-(a start)} ended with $status, not 2"
        grep -qxF "corvane: CORVANE_PHOTOS $open/photos is no folder of pictures: it cannot be read: Permission denied" \
          "$work/err" || fail "an unreadable CORVANE_PHOTOS ${check:-(a start)}: $(cat "$work/err")"
      done
    fi
    as=()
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
  setting_table)
    # Every setting the README names, judged at the start and by --check
    # alike: a bad value is refused with status 2, at once (a FIFO is not
    # waited on: the time-out only ends a hung run), with a reason naming the
    # setting on one line that quotes the value as the outline escapes it; a
    # good one is taken. SETTING=VALUE|what the refusal says, the setting
    # with printf's escapes.
    png=$root/tests/barcode/fixtures/qr_other.png
    printf '30.2,120.1,5\n30.2,120.1,-5\n' >"$work/negative.txt"
    printf '30.2,120.1,5\n\n30.3, 120.2\n' >"$work/track.txt"
    printf '\xef\xbb\xbf30.26618,120.13977\n' >"$work/marked.txt"
    printf '30.26618,120.13977\n' | iconv -f UTF-8 -t UTF-16 >"$work/wide.txt"
    : >"$work/empty.vcf"
    while IFS='|' read -r setting message; do
      mine || continue
      printf -v setting '%b' "$setting"
      for check in --check ''; do
        env "$setting" timeout 60 "$corvane" --home "$work/home" --script "$work/show.corvane" $check \
          >"$work/out" 2>"$work/err" </dev/null
        status=$?
        [ "$status" -eq 2 ] || fail "$setting ${check:-(a start)} ended with $status, not 2"
        grep -qF -- "$message" "$work/err" || fail "$setting ${check:-(a start)} did not say \"$message\": $(cat "$work/err")"
        [ "$(wc -l <"$work/err")" -eq 1 ] && ! tr -d '\n' <"$work/err" | LC_ALL=C grep -q '[[:cntrl:]]' &&
          iconv -f UTF-8 -t UTF-8 "$work/err" >/dev/null 2>&1 ||
          fail "$setting ${check:-(a start)}: the refusal is not one line of text: $(od -c "$work/err" | head -5)"
        [ ! -s "$work/out" ] || fail "$setting ${check:-(a start)} showed a screen"
      done
    done <<TABLE
CORVANE_CONTACTS=$work/none.vcf|CORVANE_CONTACTS $work/none.vcf is no contacts file: there is no such file
CORVANE_CONTACTS=$work/scripts|CORVANE_CONTACTS $work/scripts is no contacts file: it is a folder
CORVANE_CONTACTS=$work/fifo|CORVANE_CONTACTS $work/fifo is no contacts file: it is a FIFO, not a regular file
CORVANE_CONTACTS=/dev/zero|CORVANE_CONTACTS /dev/zero is no contacts file: it is a device, not a regular file
CORVANE_CONTACTS=$work/loop-a|CORVANE_CONTACTS $work/loop-a is no contacts file: it is a loop of symbolic links
CORVANE_CONTACTS=$png|CORVANE_CONTACTS $png is no contacts file: it holds no card
CORVANE_PHOTOS=$work/none|CORVANE_PHOTOS $work/none is no folder of pictures: there is no such folder
CORVANE_PHOTOS=$work/a-file|CORVANE_PHOTOS $work/a-file is no folder of pictures: it is a file
CORVANE_PHOTOS=$work/loop-a|CORVANE_PHOTOS $work/loop-a is no folder of pictures: it is a loop of symbolic links
CORVANE_PHOTOS=$work/scripts\\n|CORVANE_PHOTOS $work/scripts\\n is no folder of pictures: there is no such folder
CORVANE_NETWORK=nonsense|CORVANE_NETWORK "nonsense" is none of: wifi, cellular, offline
CORVANE_NETWORK=wifi\\n|CORVANE_NETWORK "wifi\\n" is none of: wifi, cellular, offline
CORVANE_NETWORK=wi\\xfffi|CORVANE_NETWORK "wi�fi" is none of
CORVANE_LOCATION=30.2,120.1,-5|CORVANE_LOCATION "30.2,120.1,-5" is no position: accuracy -5 is no distance
CORVANE_LOCATION=30.2,120.1,inf|accuracy inf is no distance in metres
CORVANE_LOCATION=30.2,120.1,nan|accuracy nan is no distance in metres
CORVANE_LOCATION=30.2,120.1,5,7|CORVANE_LOCATION "30.2,120.1,5,7" is no position: a fourth field
CORVANE_LOCATION=30,,120|CORVANE_LOCATION "30,,120" is no position: an empty field
CORVANE_LOCATION=30 , , 120|CORVANE_LOCATION "30 , , 120" is no position: an empty field
CORVANE_LOCATION=30.2,120.1,|is no position: an empty field
CORVANE_LOCATION=91,120|CORVANE_LOCATION "91,120" is no position: latitude 91 is out of range (-90 to 90)
CORVANE_LOCATION=30,-181|longitude -181 is out of range (-180 to 180)
CORVANE_LOCATION=30.1 x|"x" is not a number
CORVANE_LOCATION=1e400,120|CORVANE_LOCATION "1e400,120" is no position: latitude 1e400 is out of range
CORVANE_LOCATION=30.2,120.1\\n|CORVANE_LOCATION "30.2,120.1\\n" is no position: one line
CORVANE_LOCATION_FILE=$work/negative.txt|CORVANE_LOCATION_FILE: cannot use the position file $work/negative.txt: line 2 is no position: accuracy -5
CORVANE_LOCATION_FILE=$work/fifo|CORVANE_LOCATION_FILE: cannot use the position file $work/fifo: it is a FIFO, not a regular file
CORVANE_LOCATION_FILE=$work/wide.txt|CORVANE_LOCATION_FILE: cannot use the position file $work/wide.txt: it is UTF-16
CORVANE_MICROPHONE=$work/fifo|CORVANE_MICROPHONE: the microphone cannot hear $work/fifo: it is a FIFO, not a regular file
CORVANE_CAMERA=$work/fifo|cannot use the camera picture $work/fifo: it is a FIFO, not a regular file
CORVANE_MICROPHONE=:|CORVANE_MICROPHONE ":" names no audio file
CORVANE_CAMERA=:|CORVANE_CAMERA ":" names no picture
CORVANE_CARRIER_CODE=abc|CORVANE_CARRIER_CODE "abc" is no carrier code
CORVANE_CARRIER_CODE=4600|CORVANE_CARRIER_CODE "4600" is no carrier code
CORVANE_CARRIER_CODE=46001\\r\\n|CORVANE_CARRIER_CODE "46001\\r\\n" is no carrier code
CORVANE_SMS=maybe|CORVANE_SMS "maybe" is none of: on, off
CORVANE_SMS_LOG=$work/scripts|CORVANE_SMS_LOG $work/scripts cannot be written: it is a folder
CORVANE_SMS_LOG=$work/none/sms.log|CORVANE_SMS_LOG $work/none/sms.log cannot be written: there is no folder $work/none
CORVANE_SMS_LOG=/proc/version|CORVANE_SMS_LOG /proc/version cannot be written: 
CORVANE_SMS_LOG=/proc/new.log|CORVANE_SMS_LOG /proc/new.log cannot be written: the folder /proc takes no new files
CORVANE_CONTACTS_ACCESS=maybe|CORVANE_CONTACTS_ACCESS "maybe" is none of: granted, denied, restricted
CORVANE_PROXY_AUTOCONFIG_URL=notaurl|CORVANE_PROXY_AUTOCONFIG_URL "notaurl" is no file://, http:// or https:// address
CORVANE_PROXY_AUTOCONFIG_URL=ftp://host/proxy.pac|CORVANE_PROXY_AUTOCONFIG_URL "ftp://host/proxy.pac" is no file://
CORVANE_PROXY_AUTOCONFIG_URL=http:///proxy.pac|CORVANE_PROXY_AUTOCONFIG_URL "http:///proxy.pac" is no file://
CORVANE_FONT=$work/a-file|CORVANE_FONT cannot be used: 
CORVANE_FONT=$work/scripts|CORVANE_FONT cannot be used: cannot read the font file $work/scripts: it is a folder
CORVANE_FONT=$work/fifo|CORVANE_FONT cannot be used: cannot read the font file $work/fifo: it is a FIFO, not a regular file
TABLE
    # Good values of the same settings: --check takes them, says nothing and
    # makes nothing.
    while read -r setting; do
      mine || continue
      env "$setting" "$corvane" --home "$work/home" --script "$work/show.corvane" --check \
        >"$work/out" 2>"$work/err" </dev/null
      status=$?
      [ "$status" -eq 0 ] || fail "$setting was refused ($status): $(cat "$work/err")"
      [ ! -s "$work/out" ] && [ ! -s "$work/err" ] || fail "$setting: --check said something: $(cat "$work/out" "$work/err")"
    done <<TABLE
CORVANE_CONTACTS=$root/tests/account/fixtures/contacts.vcf
CORVANE_CONTACTS=$work/empty.vcf
CORVANE_PHOTOS=$root/tests/share/fixtures/photos
CORVANE_NETWORK=wifi
CORVANE_NETWORK=cellular
CORVANE_NETWORK=offline
CORVANE_LOCATION=30.2,120.1,0
CORVANE_LOCATION=30.2 , 120.1
CORVANE_LOCATION=-30.2 120.1 5
CORVANE_LOCATION_FILE=$work/track.txt
CORVANE_MICROPHONE=$root/tests/speech_vsc/fixtures/utterance_16k.raw
CORVANE_CARRIER_CODE=46001
CORVANE_CARRIER_CODE=310260
CORVANE_SMS=on
CORVANE_SMS=off
CORVANE_SMS_LOG=$work/sms.log
CORVANE_CONTACTS_ACCESS=granted
CORVANE_CONTACTS_ACCESS=denied
CORVANE_CONTACTS_ACCESS=restricted
CORVANE_PROXY_AUTOCONFIG_URL=file:///etc/proxy.pac
CORVANE_PROXY_AUTOCONFIG_URL=http://127.0.0.1:9/proxy.pac
CORVANE_LOCATION_FILE=$work/marked.txt
CORVANE_SMS_LOG=/dev/null
CORVANE_NETWORK=
CORVANE_SMS=
CORVANE_CONTACTS_ACCESS=
CORVANE_LOCATION=
CORVANE_LOCATION_FILE=
CORVANE_CARRIER_CODE=
CORVANE_CONTACTS=
CORVANE_PHOTOS=
CORVANE_MICROPHONE=
CORVANE_CAMERA=
CORVANE_FONT=
CORVANE_SMS_LOG=
CORVANE_PROXY_AUTOCONFIG_URL=
TABLE
    [ ! -e "$work/sms.log" ] || fail "--check made the SMS log"
    ;;
  thread_limit)
    # The system's own limit on threads (RLIMIT_NPROC, which binds only an
    # unprivileged user, so root runs the program as nobody here): with every
    # thread refused, the program cannot read its commands. It says so in one
    # line and ends with status 3, and what an earlier run stored stays.
    as=()
    [ "$(id -u)" -ne 0 ] || as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    if [ "${#as[@]}" -gt 0 ] && ! command -v setpriv >/dev/null; then
      echo "SKIPPED: a limit on threads (root, and no setpriv to run as nobody)"
      exit 0
    fi
    command -v prlimit >/dev/null || { echo "SKIPPED: a limit on threads (no prlimit)"; exit 0; }
    open=$work/open
    chmod 0711 "$work" && mkdir -m 0777 "$open" && mkdir -m 0700 "$open/home"
    [ "${#as[@]}" -eq 0 ] || chown 65534:65534 "$open/home"
    cp "$work/show.corvane" "$open/show.corvane" && chmod 0644 "$open/show.corvane"
    "${as[@]}" "$corvane" --home "$open/home" --script "$open/show.corvane" >"$work/out" 2>"$work/err" </dev/null
    status=$?
    [ "$status" -eq 0 ] || fail "the run before the limit ended with $status: $(cat "$work/err")"
    stored=$(cd "$open/home" && find . -type f | sort)
    [ -n "$stored" ] || fail "the run before the limit stored nothing to keep"
    message='corvane: cannot run without a thread to read the commands: Resource temporarily unavailable'
    # One process (every thread refused) up to a few threads: wherever the
    # refusals fall, the program runs the script or ends so, never by a signal.
    for limit in 1 1 2 3 4 5 6 7 8; do
      "${as[@]}" prlimit --nproc="$limit" "$corvane" --home "$open/home" --script "$open/show.corvane" \
        >"$work/out" 2>"$work/err" </dev/null
      status=$?
      if [ "$status" -eq 0 ] && [ "$limit" -gt 1 ]; then
        grep -qxF '> show' "$work/out" || fail "under $limit it ended with 0 without the script: $(cat "$work/out")"
        continue
      fi
      [ "$status" -eq 3 ] || fail "under $limit the program ended with $status, not 3: $(cat "$work/err")"
      [ "$(grep -cxF "$message" "$work/err")" -eq 1 ] ||
        fail "under $limit it did not say once why it ends: $(cat "$work/err")"
      if grep -q '^> ' "$work/out"; then fail "under $limit an action ran: $(cat "$work/out")"; fi
    done
    # Nothing stored is lost or left damaged: the next run finds it all and
    # reads it without a word (a damaged file is named on standard error).
    [ "$(cd "$open/home" && find . -type f | sort)" = "$stored" ] ||
      fail "the files stored before changed under the limit: $(cd "$open/home" && find . -type f)"
    "${as[@]}" "$corvane" --home "$open/home" --script "$open/show.corvane" >"$work/out" 2>"$work/err" </dev/null
    status=$?
    [ "$status" -eq 0 ] && [ ! -s "$work/err" ] ||
      fail "the run after the limit ended with $status: $(cat "$work/err")"
    ;;
  *)
    echo "usage: program_test.sh CORVANE options|home|files|scripts|settings|setting_table|thread_limit [PART/PARTS]" >&2
    exit 2
    ;;
esac

[ "$part_rows" -eq 0 ] || part_said
[ "$failures" -eq 0 ] || exit 1
echo "all $group refusals as expected"

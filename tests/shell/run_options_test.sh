#!/usr/bin/env bash
# What scripts/run answers before it starts a program: --help says what it
# takes and what the application takes; the options, which it must know
# before it builds, it judges as the program does, with the program's own
# reason and status; its own settings it judges alone; its temporary folder
# and the home its own program (corvane_run) takes once the programs are
# built, the home with the program's reasons; the rest it leaves to the
# program. It runs as a copy in a throw-away tree whose set-up only notes
# that it was called, or with stand-ins for the programs built
# (run_stand_ins.sh) where it must go on past the build.
#   run_options_test.sh SOURCE_DIR CORVANE [PART/PARTS]
# PART/PARTS: only that part of the rows (tests/shell/parts.sh): each row runs
# scripts/run and most the program too, some 100 rows in all.
set -uo pipefail
source_dir=$1 corvane=$2
source "$source_dir/tests/shell/parts.sh"
source "$source_dir/tests/shell/run_stand_ins.sh"
take_part "${3:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
mkdir -p "$work/tree/scripts" "$work/scripts"
cp "$source_dir/scripts/run" "$source_dir/scripts/build_progress" "$source_dir/scripts/lock.sh" "$source_dir/scripts/root.sh" \
  "$work/tree/scripts/"
printf '#!/bin/sh\necho "$@" >>"%s/setup-called"\nexit 1\n' "$work" >"$work/tree/scripts/setup"
chmod +x "$work/tree/scripts/setup"
run=$work/tree/scripts/run
make_stand_ins "$work/programs"

# expect STATUS ARGS...: scripts/run ends with STATUS and starts nothing (a
# row: false when it is another part's).
expect() {
  mine || return 1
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
  expect 0 "$help" || continue
  for says in 'usage: scripts/run' '--script FILE' '--home DIR' '--camera PICTURES' '--strings FILE' CORVANE_JOBS \
    CORVANE_RUN_PREBUILT CORVANE_HOME CORVANE_QUILL_SCENARIO CORVANE_LARK_SCENARIO CORVANE_LOCATION_FILE \
    CORVANE_LOCATION CORVANE_MICROPHONE build/run/home build/run/build.log; do
    grep -qF -- "$says" "$work/out" || fail "scripts/run $help does not say $says"
  done
  # The application's usage, as the program itself prints it.
  grep -qxF -- "$("$corvane" --help)" "$work/out" || fail "scripts/run $help lacks the line: $("$corvane" --help)"
done
# Help wins wherever it stands, but as the value of an option.
expect 0 --home "$work/home" --help &&
  { grep -q '^usage: scripts/run' "$work/out" || fail "scripts/run --home DIR --help printed no usage"; }

# What scripts/run and the program both judge (the options, the home), held
# to the same answers; what only the program judges, left to it after the
# build. The program runs beside, with --check (in a home of its own where
# none is named).
#   row KIND ARGS...: scripts/run ARGS (with the row's settings) and
#   corvane --check ARGS, where KIND is
#     at-once      both refuse with status 2 and the same reason, scripts/run
#                  before it sets up anything (a wrong option adds the usage);
#     home         both refuse with status 2 and the same reason, scripts/run
#                  once its programs are built (the stand-ins), before any
#                  of them starts, leaving nothing of the home it made;
#     after-build  scripts/run goes on to the set-up, the program refuses;
#     good         the program takes it, and so does scripts/run: its run
#                  on the stand-ins ends with status 0.
# A row of another part runs nothing and is false.
echo "#" >"$work/a-file"
mkfifo "$work/fifo"
ln -s "$work/loop-b" "$work/loop-a" && ln -s "$work/loop-a" "$work/loop-b"
printf 'show\n' >"$work/scripts/show.corvane"
mkdir -p "$work/scripts/folder"
row() {
  mine || return 1
  local kind=$1
  shift
  rm -f "$work/setup-called"
  local built=()
  case $kind in home | good) built=(CORVANE_RUN_PREBUILT="$work/programs") ;; esac
  (cd "$work" && env "${built[@]}" "$run" "$@") >"$work/out" 2>"$work/err" </dev/null
  local status=$?
  # (What the run says of the programs it uses is no answer.)
  sed -i '1{/^run: using the programs built in /d}' "$work/err"
  # (A FIFO is refused at once, not waited on: the time-out only ends a hung check.)
  (cd "$work" && CORVANE_HOME=${CORVANE_HOME:-$work/program-home} timeout 60 "$corvane" --check "$@") >/dev/null \
    2>"$work/program-err" </dev/null
  local program_status=$?
  local ours theirs
  ours=$(sed -n '1s/^run: //p' "$work/err")
  theirs=$(sed -n '1s/^corvane: //p' "$work/program-err")
  case $kind in
    at-once | home)
      [ "$status" -eq 2 ] && [ "$program_status" -eq 2 ] ||
        fail "scripts/run $* ended with $status, the program with $program_status, not both 2: $(cat "$work/err" "$work/program-err")"
      [ -n "$ours" ] && [ "$ours" = "$theirs" ] || fail "scripts/run $* said \"$ours\", the program \"$theirs\""
      # One line of valid text, whatever the value (its usage aside).
      [ "$(grep -vc '^usage: \|^       scripts/run ' "$work/err")" -eq 1 ] && iconv -f UTF-8 -t UTF-8 "$work/err" >/dev/null 2>&1 ||
        fail "scripts/run $* refused in other than one line of valid UTF-8: $(cat -A "$work/err")"
      [ ! -e "$work/setup-called" ] || fail "scripts/run $* set up the packages first"
      [ ! -e "$work/tree/build" ] || fail "scripts/run $* made a build folder"
      ! grep -q '^usage:' "$work/program-err" || grep -q '^usage: scripts/run' "$work/err" ||
        fail "scripts/run $* gave no usage: $(cat "$work/err")"
      ;;
    good)
      [ "$status" -eq 0 ] || fail "scripts/run $* ended with $status: $(cat "$work/err")"
      [ "$program_status" -eq 0 ] || fail "the program refused $*: $(cat "$work/program-err")"
      ;;
    after-build)
      [ -e "$work/setup-called" ] || fail "scripts/run $* did not go on to the set-up: $(cat "$work/err")"
      [ "$program_status" -eq 2 ] && [ -n "$theirs" ] || fail "the program took $* ($program_status)"
      ;;
  esac
  case $kind in
    home) ! grep -q 'service at\|starting the application' "$work/err" || fail "scripts/run $* started services" ;;
  esac
  rm -rf "$work/tree/build"
  return 0
}
show=scripts/show.corvane
png=$source_dir/tests/barcode/fixtures/qr_other.png
row at-once --script
row at-once --home
row at-once --script $show --camera
row at-once --hme "$work/home"
# A value is quoted on one line, by both alike: line ends and other control
# characters escaped, bytes that are not UTF-8 as U+FFFD (one for each broken
# sequence).
row at-once $'--hme\n"x"\t'
row at-once $'--\xff\xfe'
row at-once $'--a\xe6\x97b\xed\xa0\x80\xf4\x90\xc2\x9b\x1b\xc3\xa9\xf0\x9f\x98\x80\xe6\x9d\xad'
row home --home $'/proc/x\ny' --script $show
row home --home $'/proc/\xff\r'
row at-once --home "$work/home" --verbose --help
row at-once --script ''
row at-once --home '' --script $show
row home --home "$work/a-file" --script $show
row home --home "$work/a-file/home"
row home --home "$work/loop-a" --script $show
row home --home /proc --script $show &&
  { grep -qxF "run: cannot keep the application's files in /proc: nothing can be written in it: it takes no new files" \
    "$work/err" || fail "a home that takes no files was not said so: $(cat "$work/err")"; }
# The home comes first, as in the program (the stand-in takes any camera).
row home --camera "$work/none.png" --home "$work/a-file"
# The home CORVANE_HOME names is taken as --home (which wins over it).
CORVANE_HOME=$work/a-file row home --script $show
CORVANE_HOME=$work/env-home row good --script $show &&
  { [ -d "$work/env-home" ] || fail "scripts/run did not make the home CORVANE_HOME names"; }
CORVANE_HOME=$work/a-file row good --script $show --home "$work/new/home"
row good --script $show
row good --script $show --home "$work/new/home" --camera "$png::$source_dir/tests/barcode/fixtures/qr_link_held.png" &&
  { [ -d "$work/new/home" ] || fail "scripts/run --home did not make the home"; }
row good --home "$work/odd home [1]" --script $show
# A home named like an option is a folder of that name, to the program as to
# the run.
for name in -x - --; do
  row good --home "$name" --script $show &&
    { [ -f "$work/$name/.corvane-run.lock" ] || fail "scripts/run --home $name took no lock in the folder $name"; }
done
CORVANE_HOME=-x row good --script $show
row after-build --script scripts/none.corvane
row after-build --home "$work/home" --script "$work/scripts/folder"
row after-build --script "$work/a-file/show.corvane"
row after-build --strings "$work/none.strings"
row after-build --strings "$work/scripts/folder"
row after-build --script $show --camera "$work/none.png"
row after-build --camera "$work/scripts/folder:$work/a-file"
row after-build --camera "$work/a-file"
CORVANE_CAMERA=$work/none.png row after-build --script $show
# Among them the settings that were once judged in the shell apart from the
# program, and disagreed, or not judged at all.
for setting in CORVANE_LOCATION=abc "CORVANE_LOCATION=30.1 x" CORVANE_LOCATION=91,120 CORVANE_LOCATION=30,,120 \
  "CORVANE_LOCATION=30 , , 120" CORVANE_LOCATION=30.2,120.1,-5 CORVANE_NETWORK=nonsense \
  "CORVANE_CONTACTS=$work/none.vcf" "CORVANE_PHOTOS=$work/a-file" CORVANE_SMS=maybe CORVANE_MICROPHONE=: \
  "CORVANE_LOCATION_FILE=$work/none.txt" "CORVANE_LOCATION_FILE=$work/scripts/folder" \
  "CORVANE_MICROPHONE=$work/none.raw" "CORVANE_MICROPHONE=:$work/scripts/folder" \
  "CORVANE_LOCATION_FILE=$work/fifo" "CORVANE_FONT=$work/fifo" "CORVANE_CONTACTS=$work/fifo" \
  CORVANE_SMS_LOG=/proc/version; do
  export "${setting?}"
  row after-build --script $show
  unset "${setting%%=*}"
done
# An empty setting is taken as unset, by the run (CORVANE_LOCATION gets its
# default) and the program alike.
for setting in CORVANE_NETWORK CORVANE_SMS CORVANE_CONTACTS_ACCESS CORVANE_LOCATION CORVANE_CARRIER_CODE \
  CORVANE_LOCATION_FILE CORVANE_JOBS; do
  export "$setting="
  row good --script $show
  unset "$setting"
done
if [ "$(id -u)" -ne 0 ]; then
  # Permissions hold for everyone but root.
  printf 'show\n' >"$work/locked.corvane" && chmod 0200 "$work/locked.corvane"
  cp "$png" "$work/locked.png" && chmod 0200 "$work/locked.png"
  mkdir -p "$work/locked-home" && chmod 0500 "$work/locked-home"
  row after-build --script "$work/locked.corvane"
  row after-build --script $show --camera "$work/locked.png"
  row home --home "$work/locked-home"
  chmod 0700 "$work/locked-home"
fi

# Its own settings, refused at once with the reason, before anything is set
# up or built: refused_setting SETTING=VALUE REASON [ARGS...] (ARGS by
# default --script FILE). Run by "${there[@]}" where that is set, which notes
# in $work/left what the run left behind, and with the settings "${built[@]}"
# (the stand-ins as the programs built, for what the run judges after the
# build). A row.
there=() built=()
refused_setting() {
  mine || return 1
  local setting=$1 reason=$2
  shift 2
  [ $# -gt 0 ] || set -- --script $show
  rm -f "$work/setup-called" "$work/left"
  (cd "$work" && "${there[@]}" env "$setting" "${built[@]}" "$run" "$@") >/dev/null 2>"$work/err" </dev/null
  local status=$?
  # (What the run says of the programs it uses is no answer.)
  [ ${#built[@]} -eq 0 ] || sed -i '1{/^run: using the programs built in /d}' "$work/err"
  [ "$status" -eq 2 ] || fail "scripts/run $* with $setting ended with $status, not 2: $(cat "$work/err")"
  grep -qxF -- "run: $reason" "$work/err" && [ "$(wc -l <"$work/err")" -eq 1 ] ||
    fail "scripts/run $* with $setting did not say \"run: $reason\" alone: $(cat "$work/err")"
  [ ! -e "$work/setup-called" ] || fail "scripts/run $* with $setting set up the packages first"
  [ ! -e "$work/tree/build" ] || fail "scripts/run $* with $setting made a build folder"
  [ ! -s "$work/left" ] || fail "scripts/run $* with $setting left: $(cat "$work/left")"
}
for jobs in abc 0 -3 2x 10000 $'4\n'; do
  refused_setting "CORVANE_JOBS=$jobs" "CORVANE_JOBS \"${jobs//$'\n'/\\n}\" is not a number of jobs (1 to 9999)"
done
# A prebuilt tree: none, one whose program cannot run, one without services.
mkdir -p "$work/prebuilt/Classes/shell"
refused_setting CORVANE_RUN_PREBUILT=/nonexist 'CORVANE_RUN_PREBUILT /nonexist is no folder'
refused_setting $'CORVANE_RUN_PREBUILT=/none\nx\xff' $'CORVANE_RUN_PREBUILT /none\\nx\xef\xbf\xbd is no folder'
refused_setting "CORVANE_RUN_PREBUILT=$work/prebuilt" \
  "CORVANE_RUN_PREBUILT $work/prebuilt is no build tree of this project with its services: it has no corvane"
printf '#!/bin/sh\n' >"$work/prebuilt/Classes/shell/corvane"
refused_setting "CORVANE_RUN_PREBUILT=$work/prebuilt" \
  "CORVANE_RUN_PREBUILT $work/prebuilt: $work/prebuilt/Classes/shell/corvane is no program it can run"
chmod +x "$work/prebuilt/Classes/shell/corvane"
refused_setting "CORVANE_RUN_PREBUILT=$work/prebuilt" \
  "CORVANE_RUN_PREBUILT $work/prebuilt is no build tree of this project with its services: it has no community_service"

# Its temporary folder, which its own program makes before anything else
# once the programs are built: a TMPDIR in which it cannot make one is
# refused, the reason the system's. Then the home, which it takes.
built=(CORVANE_RUN_PREBUILT="$work/programs")
for tmpdir in none a-file $'no\nne'; do
  reason="cannot make the run's temporary folder in ${work//$'\n'/\\n}/${tmpdir//$'\n'/\\n} (TMPDIR)"
  case $tmpdir in
    a-file) reason+=": Not a directory" ;;
    *) reason+=": No such file or directory" ;;
  esac
  refused_setting "TMPDIR=$work/$tmpdir" "$reason"
done
# A file system that is full or read-only, in a space of the test's own (its
# own user and mounts): $work/full a full one, $work/ro one that takes
# nothing. The run's TMPDIR is $work/tmp; what it leaves there or on the two
# (but the filling) is noted in $work/left.
on_mounts() {
  mkdir -p "$work/full" "$work/ro" "$work/tmp"
  # shellcheck disable=SC2016
  unshare --user --map-root-user --mount bash -c '
    mount -t tmpfs -o size=64k tmpfs "$1/full" && mount --bind "$1/ro" "$1/ro" && mount -o remount,bind,ro "$1/ro" || exit 99
    head -c 1M /dev/zero >"$1/full/filling" 2>/dev/null
    (export TMPDIR=$1/tmp && shift && exec "$@")
    status=$?
    find "$1/full" "$1/ro" "$1/tmp" -mindepth 1 ! -name filling >"$1/left"
    exit "$status"' _ "$work" "$@"
}
if unshare --user --map-root-user --mount true 2>/dev/null; then
  there=(on_mounts)
  refused_setting "TMPDIR=$work/ro" "cannot make the run's temporary folder in $work/ro (TMPDIR): Read-only file system"
  # A home on a full file system: the run makes its folders and the lock
  # file, but cannot write in it; it leaves none of them.
  full="cannot keep the application's files in $work/full"
  refused_setting CORVANE_HOME= "$full/new/home: nothing can be written in it: No space left on device" \
    --home "$work/full/new/home" --script $show
  refused_setting "CORVANE_HOME=$work/full" "$full: nothing can be written in it: No space left on device"
  # A folder it made whose name ends in a line end goes as well.
  refused_setting CORVANE_HOME= "$full/a\\n/b: nothing can be written in it: No space left on device" \
    --home "$work/full/a"$'\n/b' --script $show
  there=()
else
  echo "(no mounts of its own here: a full or read-only file system is not tried)" >&2
fi

# ---- A home's name ending in a line end, and a full TMPDIR ----
# A home whose name ends in a line end is the program's to take, and the
# run's too: its lock file is in that folder, not beside it.
row good --home "$work/line end"$'\n' --script $show &&
  { [ -e "$work/line end"$'\n/.corvane-run.lock' ] || fail "the run took no lock in the home whose name ends in a line end"; }
# A lock file that is no regular file is refused as the run refuses a home,
# the name escaped.
mkdir -p "$work/locked"$'\n/.corvane-run.lock'
refused_setting CORVANE_HOME= \
  "cannot keep the application's files in $work/locked\\n: its lock file .corvane-run.lock is a folder, not a regular file" \
  --home "$work/locked"$'\n' --script $show
if unshare --user --map-root-user --mount true 2>/dev/null; then
  # A TMPDIR on a full file system takes the run's folder but nothing in it:
  # refused as TMPDIR, the folder gone.
  there=(on_mounts)
  refused_setting "TMPDIR=$work/full" "cannot make the run's temporary folder in $work/full (TMPDIR): No space left on device"
  there=()
fi

built=()
part_said
[ "$failures" -eq 0 ] || exit 1
echo "scripts/run answered --help, judged its options and home as the program does and left the rest to it"

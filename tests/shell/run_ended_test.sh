#!/usr/bin/env bash
# scripts/run ended from outside, as a supervisor or a person ends it: SIGTERM,
# SIGINT or SIGKILL to the run's process alone, while it waits for another
# build of its tree, during its build or while the application runs, leaves
# no process of the run behind; a signal the run
# takes says so and ends it with the signal's status, and SIGINT reaches the
# application at once. A program of the run that ends on its own is named on
# a "run:" line with how it ended: the application (the run ends), a service
# (at once, the run goes on). After a link that was cut off, the next run's
# build is one step, and said so. The build is a stand-in and the programs
# those of a build tree (see run_tree.sh).
#   run_ended_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1 build_dir=$2
source "$source_dir/tests/shell/run_tree.sh"
work=$(mktemp -d)
runner= holder=
trap '[ -z "$runner" ] || kill -KILL -- "-$runner" 2>/dev/null; [ -z "$holder" ] || kill "$holder"; rm -rf "$work"' EXIT
make_run_tree "$source_dir" "$build_dir" "$work"
run=$work/tree/scripts/run
# Every process of a run names this folder: its scripts, the stand-in build,
# its temporary folder (TMPDIR), the application's home and the services'
# tables.
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
unset CORVANE_RUN_PREBUILT

# start ARGS...: starts scripts/run ARGS in a session of its own (only its own
# process gets the signals below), reading the pipe $work/in, held open.
start() {
  rm -f "$work/in" "$work/out" "$work/err"
  mkfifo "$work/in"
  (cd "$work" && exec setsid "$run" "$@") <"$work/in" >"$work/out" 2>"$work/err" &
  runner=$!
  exec {input}>"$work/in"
}
# finished: waits for the run; its status is left in $status.
finished() {
  wait "$runner" 2>/dev/null
  status=$?
  runner=
  exec {input}>&-
}
# leftovers: the processes of the run still there (none once all have ended).
leftovers() { pgrep -af -- "$work/" | grep -v '^[0-9]* pgrep ' || true; }
none_left() { [ -z "$(leftovers)" ]; }
program_pid() { pgrep -f -- "Classes/shell/corvane --home $work/" | head -1; }
service_pid() { pgrep -f -- "$1 --host 127.0.0.1 --port 0 --strings-overlay $TMPDIR/" | head -1; }

# The build folder's lock, and who holds it open besides the other build
# ("waiting" below): a run that waits for it holds it too.
lock=$(cd "$work/tree/build/run" && pwd -P)/.build.lock
lock_users() { find /proc/[0-9]*/fd -lname "$lock" 2>/dev/null | cut -d/ -f3 | sort -u | grep -vx "${holder:-0}"; }
no_lock_users() { [ -z "$(lock_users)" ]; }

# SIGNAL WHEN STATUS SAYS: the run, ended by SIGNAL while it waits for
# another build, during its build or once the application runs, ends with
# STATUS, says SAYS (a line of its standard error, empty for none) and leaves
# nothing running (nor anything that holds the build folder's lock).
while read -r signal when want says; do
  rm -f "$work/go"
  if [ "$when" = waiting ]; then
    bash -c 'exec 9>>"$1" && flock 9 && exec sleep 300' _ "$lock" &
    holder=$!
    waits_until bash -c '! flock -n "$1" true' _ "$lock"
  fi
  start --home "$work/home"
  case $when in
    waiting) waits_for "$work/err" 'waiting for it$' || fail "the run did not wait for the build: $(cat "$work/err")" ;;
    build) waits_until test -d "$work/building" || fail "the run did not build: $(cat "$work/err")" ;;
    running)
      touch "$work/go"
      waits_for "$work/err" '^run: starting the application' || fail "the run did not start the application: $(cat "$work/err")"
      printf 'show\n' >&"$input"
      waits_for "$work/out" '^screen ' || fail "the application showed nothing: $(cat "$work/out")"
      ;;
  esac
  kill "-$signal" "$runner"
  finished
  [ "$status" -eq "$want" ] || fail "the run ended by SIG$signal during its $when ended with $status, not $want: $(tail -3 "$work/err")"
  if [ "$says" != - ]; then
    grep -qxF -- "${says//_/ }" "$work/err" || fail "the run ended by SIG$signal during its $when did not say \"${says//_/ }\": $(tail -3 "$work/err")"
  fi
  # Well within the minute that a wait for the lock left behind would take.
  for _ in $(seq 300); do no_lock_users && break; sleep 0.05; done
  no_lock_users || fail "the run ended by SIG$signal during its $when left the build lock held: $(lock_users)"
  waits_until none_left || fail "the run ended by SIG$signal during its $when left: $(leftovers)"
  [ -z "$holder" ] || { kill "$holder" && wait "$holder" 2>/dev/null; }
  holder=
  rmdir "$work/building" 2>/dev/null
done <<'EOF'
TERM waiting 143 run:_the_run_was_interrupted_(SIGTERM)
KILL waiting 137 -
TERM build 143 run:_the_run_was_interrupted_(SIGTERM)
INT build 130 run:_the_run_was_interrupted_(SIGINT)
KILL build 137 -
TERM running 143 run:_the_run_was_interrupted_(SIGTERM)
INT running 130 run:_the_run_was_interrupted_(SIGINT)
KILL running 137 -
EOF
touch "$work/go"

# A service that ends while the application runs is named at once; the run
# goes on to its quit.
start --home "$work/home"
waits_for "$work/err" '^run: starting the application' || fail "the run did not start the application: $(cat "$work/err")"
tile=$(service_pid tile_service)
kill -KILL "$tile"
says="^run: the tile service was ended by SIGKILL \\(process $tile\\) while the application runs \\(log: .*/tile.log\\)$"
waits_for "$work/err" "$says" || fail "the run did not name the ended tile service: $(tail -3 "$work/err")"
printf 'show\nquit\n' >&"$input"
finished
[ "$status" -eq 0 ] || fail "the run whose service ended ended with $status: $(tail -3 "$work/err")"
waits_until none_left || fail "the run whose service ended left: $(leftovers)"

# The application killed: the run says so and ends with its status.
start --home "$work/home"
waits_for "$work/err" '^run: starting the application' || fail "the run did not start the application: $(cat "$work/err")"
waits_until test -n "$(program_pid)"
app=$(program_pid)
kill -KILL "$app"
finished
[ "$status" -eq 137 ] || fail "the run whose application was killed ended with $status"
grep -qxF "run: the application was ended by SIGKILL (process $app)" "$work/err" ||
  fail "the run did not say its application was killed: $(tail -3 "$work/err")"
waits_until none_left || fail "the run whose application was killed left: $(leftovers)"

# After a link that was cut off (the application's program is not there) the
# build is one step, and no long one is announced.
rm "$work/tree/build/run/Classes/shell/corvane"
touch "$work/link"
start --home "$work/home"
printf 'quit\n' >&"$input"
finished
rm -f "$work/link"
[ "$status" -eq 0 ] || fail "the run after a cut link ended with $status: $(tail -3 "$work/err")"
grep -qxF 'run: 1 step to build' "$work/err" && ! grep -qi 'first build\|long build' "$work/err" ||
  fail "the run after a cut link did not say one step: $(grep '^run: ' "$work/err")"

[ "$failures" -eq 0 ] || exit 1
echo "runs ended from outside left nothing running and said how they ended"

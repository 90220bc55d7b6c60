#!/usr/bin/env bash
# scripts/run ended from outside, as a supervisor or a person ends it: SIGTERM,
# SIGINT or SIGKILL to the run's process alone or to its whole group (a closed
# terminal, a Ctrl-C, `timeout`), while it waits for another build of its
# tree, during its build or while the application runs, ends the run, leaves
# no process of the run behind, its home free and its temporary folder gone;
# a signal the run takes says so and ends it with the signal's status, and
# SIGINT reaches the application at once, also where the run was started with
# SIGINT ignored (in the background of a script). A program of the run that
# ends on its own is named on a "run:" line with how it ended: the
# application (the run ends), a service (at once, the run goes on). After a
# link that was cut off, the next run's build is one step, and said so. The
# build is a stand-in and the programs those of a build tree (see
# run_tree.sh). The runs, and two burners of the test's own, share two CPUs:
# a run's processes meet a signal while they wait for a CPU, as on a busy
# machine.
# Its rows (each try of the table below, each block after it) are dealt round
# parts (parts.sh).
#   run_ended_test.sh SOURCE_DIR BUILD_DIR [PART/PARTS]
set -uo pipefail
source_dir=$1 build_dir=$2
source "$source_dir/tests/shell/run_tree.sh"
source "$source_dir/tests/shell/parts.sh"
take_part "${3:-}"
work=$(mktemp -d)
runner= holder= burners=()
cleanup() {
  local burner
  [ -z "$runner" ] || kill -KILL -- "-$runner" 2>/dev/null
  [ -z "$holder" ] || kill "$holder"
  for burner in "${burners[@]}"; do kill "$burner"; done
  rm -rf "$work"
}
trap cleanup EXIT
make_run_tree "$source_dir" "$build_dir" "$work"
# The first two CPUs this test may use, kept busy.
allowed=()
IFS=, read -ra ranges < <(taskset -pc $$ | sed 's/.*: //')
for range in "${ranges[@]}"; do
  for ((cpu = ${range%-*}; cpu <= ${range#*-}; cpu++)); do allowed+=("$cpu"); done
done
cpus=${allowed[0]},${allowed[1]:-${allowed[0]}}
for _ in 1 2; do
  taskset -c "$cpus" bash -c 'while :; do :; done' &
  burners+=("$!")
done
run=$work/tree/scripts/run
# Every process of a run names this folder: its scripts, the stand-in build,
# its temporary folder (TMPDIR), the application's home and the services'
# tables.
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
unset CORVANE_RUN_PREBUILT

# start [HOW] ARGS...: starts scripts/run ARGS on the busy CPUs, in a session
# of its own ($runner its process and group), reading the pipe $work/in, held
# open. HOW: "timeout", under `timeout` (which then leads the session);
# "ignored", with SIGINT ignored, as a script starts what it runs in the
# background; "namespace", in a process-number space of its own (under a
# shell that is its first process), where the test can give a number that
# has come free to a process of its choice (hold below).
start() {
  local how=()
  case $1 in
    timeout) how=(timeout 600) && shift ;;
    ignored) how=(env --ignore-signal=INT) && shift ;;
    namespace) how=("${in_namespace[@]}" bash -c '"$@"; exit' _) && shift ;;
  esac
  rm -f "$work/in" "$work/out" "$work/err"
  mkfifo "$work/in"
  (cd "$work" && exec setsid taskset -c "$cpus" "${how[@]}" "$run" "$@") <"$work/in" >"$work/out" 2>"$work/err" &
  runner=$!
  exec {input}>"$work/in"
}
# finished: waits for the run (run_ends: at most a minute, then it is killed
# outright with what it runs, and said so); its status is left in $status.
finished() {
  run_ends "the run" "$runner"
  runner=
  exec {input}>&-
}
# (Each by its own command line, which starts with its program: the run's
# supervision names them all in its own.)
program_pid() { pgrep -f -- "^[^ ]*/Classes/shell/corvane --home $work/" | head -1; }
service_pid() { pgrep -f -- "^[^ ]*/$1 --host 127.0.0.1 --port 0 .*--strings-overlay $TMPDIR/" | head -1; }

# The build folder's lock, and who holds it open besides the other build
# ("waiting" below): a run that waits for it holds it too.
lock=$(cd "$work/tree/build/run" && pwd -P)/.build.lock
lock_users() { find /proc/[0-9]*/fd -lname "$lock" 2>/dev/null | cut -d/ -f3 | sort -u | grep -vx "${holder:-0}"; }
no_lock_users() { [ -z "$(lock_users)" ]; }

# SIGNAL TO WHEN STATUS SAYS TIMES: the run, ended by SIGNAL while it waits
# for another build, during its build or once the application runs, ends with
# STATUS, says SAYS (a line of its standard error, - for none), names no
# program as ended on its own and leaves nothing running (nor anything that
# holds the build folder's lock, its home or its temporary folder), each of
# TIMES tries. TO: "run", its process alone; "group", its whole group;
# "timeout", the group by `timeout` (its time up: SIGALRM to it); "ignored",
# its group, the run started with SIGINT ignored.
while read -r signal to when want says times; do
  for ((try = 1; try <= times; try++)); do
    mine || continue
    rm -f "$work/go"
    if [ "$when" = waiting ]; then
      bash -c 'exec 9>>"$1" && flock 9 && exec sleep 300' _ "$lock" &
      holder=$!
      waits_until bash -c '! flock -n "$1" true' _ "$lock"
    fi
    case $to in
      timeout | ignored) start "$to" --home "$work/home" ;;
      *) start --home "$work/home" ;;
    esac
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
    case $to in
      run) kill "-$signal" "$runner" ;;
      timeout) kill -ALRM "$runner" ;;
      *) kill "-$signal" -- "-$runner" ;;
    esac
    finished
    row="the run ended by SIG$signal to its $to during its $when (try $try)"
    [ "$status" -eq "$want" ] || fail "$row ended with $status, not $want: $(tail -3 "$work/err")"
    if [ "$says" != - ]; then
      grep -qxF -- "${says//_/ }" "$work/err" || fail "$row did not say \"${says//_/ }\": $(tail -3 "$work/err")"
    fi
    ! grep -q 'ended with status\|was ended by\|unbound' "$work/err" ||
      fail "$row said more: $(grep 'ended with status\|was ended by\|unbound' "$work/err")"
    # Well within the minute that a wait for the lock left behind would take.
    for _ in $(seq 300); do no_lock_users && break; sleep 0.05; done
    no_lock_users || fail "$row left the build lock held: $(lock_users)"
    left_nothing "$row"
    # (A run ended before its program took the home has not made it.)
    [ ! -e "$work/home" ] || waits_until flock -n "$work/home" true || fail "$row left its home in use"
    [ -z "$holder" ] || { kill "$holder" && wait "$holder" 2>/dev/null; }
    holder=
    rmdir "$work/building" 2>/dev/null
  done
done <<'EOF'
TERM run waiting 143 run:_the_run_was_interrupted_(SIGTERM) 1
KILL run waiting 137 - 1
TERM run build 143 run:_the_run_was_interrupted_(SIGTERM) 1
INT run build 130 run:_the_run_was_interrupted_(SIGINT) 1
KILL run build 137 - 1
TERM group build 143 run:_the_run_was_interrupted_(SIGTERM) 1
TERM run running 143 run:_the_run_was_interrupted_(SIGTERM) 1
INT run running 130 run:_the_run_was_interrupted_(SIGINT) 1
KILL run running 137 - 1
TERM group running 143 run:_the_run_was_interrupted_(SIGTERM) 5
TERM timeout running 124 run:_the_run_was_interrupted_(SIGTERM) 5
HUP group running 129 run:_the_run_was_interrupted_(SIGHUP) 1
INT ignored running 130 run:_the_run_was_interrupted_(SIGINT) 2
EOF
touch "$work/go"

# A service that ends while the application runs is named at once; the run
# goes on to its quit. Its number, once the run has reaped it, is free, and
# another process takes it (the run in a number space of its own, where the
# test hands that number out): the run's end leaves that process alone.
if mine; then
  in_namespace=(unshare --user --map-root-user --pid --fork --mount-proc)
  if "${in_namespace[@]}" true 2>/dev/null; then
    start namespace --home "$work/home"
  else
    echo "(no process-number space of its own here: the run's reaped service is not reused)" >&2
    start --home "$work/home"
  fi
  waits_for "$work/err" '^run: starting the application' || fail "the run did not start the application: $(cat "$work/err")"
  tile=$(service_pid tile_service)
  # (As the run knows it: its number in its own space.)
  tile_there=$(sed -n 's/^NSpid:.*[[:space:]]//p' "/proc/$tile/status")
  kill -KILL "$tile"
  says="^run: the tile service was ended by SIGKILL \\(process $tile_there\\) while the application runs \\(log: .*/tile.log\\)$"
  waits_for "$work/err" "$says" || fail "the run did not name the ended tile service: $(tail -3 "$work/err")"
  if [ "$tile_there" != "$tile" ]; then
    # hold PID MARK (in the run's space): a process of the test's takes the
    # number PID and notes in MARK that it holds it and each SIGTERM it gets.
    # The next number given out is set just below PID. The run's programs
    # start threads and processes of their own at any moment, and one that
    # came in between would take PID and might keep it to the end; so every
    # other process of the space is stopped (and seen stopped) while the
    # number is set and taken, and let go at once after.
    # shellcheck disable=SC2016
    hold='stopped() { local s l; for s in /proc/[0-9]*/task/*/stat; do
          case $s in /proc/1/*|/proc/$$/*) continue ;; esac
          { read -r l <"$s"; } 2>/dev/null || continue
          [[ ${l##*) } == [TtZX]* ]] || return 1
        done; }
      for ((end = SECONDS + 120; SECONDS < end; )); do
        kill -STOP -1
        until stopped; do :; done
        echo $(($1 - 1)) >/proc/sys/kernel/ns_last_pid
        ( [ "$BASHPID" = "$1" ] || exit
          trap "echo SIGTERM >>\"\$2\"; exit" TERM
          echo holds >>"$2"
          sleep 600 & wait $! ) &
        kill -CONT -1
        [ "$!" != "$1" ] || { wait; exit; }
        wait
      done'
    # (It ends with the run's space, by SIGKILL.)
    { nsenter --target "$(pgrep -P "$runner")" --user --pid --mount bash -c "$hold" _ "$tile_there" "$work/stand-in" || :; } &
    stand_in=$!
    waits_for "$work/stand-in" '^holds$' || fail "no process took the tile service's number $tile_there"
  fi
  printf 'show\nquit\n' >&"$input"
  finished
  [ "$status" -eq 0 ] || fail "the run whose service ended ended with $status: $(tail -3 "$work/err")"
  ! grep -q SIGTERM "$work/stand-in" 2>/dev/null ||
    fail "the run's end signalled the process that took its reaped tile service's number: $(grep '^run: ' "$work/err" | tail -2)"
  ! grep -q 'did not end within' "$work/err" || fail "the run named another's process as its own: $(tail -2 "$work/err")"
  left_nothing "the run whose service ended"
  [ -z "${stand_in:-}" ] || wait "$stand_in" 2>/dev/null
fi

# The application killed: the run says so and ends with its status.
if mine; then
  start --home "$work/home"
  waits_for "$work/err" '^run: starting the application' || fail "the run did not start the application: $(cat "$work/err")"
  waits_until test -n "$(program_pid)"
  app=$(program_pid)
  kill -KILL "$app"
  finished
  [ "$status" -eq 137 ] || fail "the run whose application was killed ended with $status"
  grep -qxF "run: the application was ended by SIGKILL (process $app)" "$work/err" ||
    fail "the run did not say its application was killed: $(tail -3 "$work/err")"
  left_nothing "the run whose application was killed"
fi

# A program that does not end on its SIGTERM is killed outright 10 s later,
# by the clock, and said so: the run ends all the same. (A leak check at a
# program's exit can hang so when `timeout` sends its SIGCONT to the group.)
# Its wait is stretched as load stretches it: each of the run's pauses in it
# takes 0.5 s. By the clock, 10 s hold at most 21 of them (each counted in
# $work/pauses); 200 counted passes would take 100 s.
if mine; then
sleeps=$(command -v sleep)
cat >"$work/stubborn" <<STUB
#!/usr/bin/env bash
for arg; do [ "\$arg" != --check ] || exit 0; done
trap '' TERM INT HUP
exec -a "$work/stubborn-app" $sleeps 600
STUB
chmod +x "$work/stubborn"
ln -sf "$work/stubborn" "$work/tree/build/run/Classes/shell/corvane"
# (In place before the run starts: it finds a command once.)
cat >"$work/bin/sleep" <<STUB
#!/bin/sh
if [ -e "$work/slow" ] && grep -qaF -- "$run" "/proc/\$PPID/cmdline" 2>/dev/null; then
  echo >>"$work/pauses"
  exec $sleeps 0.5
fi
exec $sleeps "\$@"
STUB
chmod +x "$work/bin/sleep"
start --home "$work/home"
waits_until pgrep -f -- "^$work/stubborn-app" >/dev/null || fail "the stubborn application did not start: $(tail -3 "$work/err")"
app=$(pgrep -f -- "^$work/stubborn-app")
: >"$work/pauses"
touch "$work/slow"
kill -TERM -- "-$runner"
finished
rm "$work/slow" "$work/bin/sleep"
[ "$status" -eq 143 ] || fail "the run whose application ignores SIGTERM ended with $status: $(tail -3 "$work/err")"
grep -qxF "run: the application (process $app) did not end within 10 s of its SIGTERM: it was killed outright" "$work/err" ||
  fail "the run did not say it killed its application: $(tail -3 "$work/err")"
pauses=$(wc -l <"$work/pauses")
[ "$pauses" -le 21 ] || fail "the run's 10 s wait for its application held $pauses pauses of 0.5 s"
left_nothing "the run whose application ignores SIGTERM"
waits_until flock -n "$work/home" true || fail "the run whose application ignores SIGTERM left its home in use"
ln -sf "$build_dir/Classes/shell/corvane" "$work/tree/build/run/Classes/shell/"
fi

# After a link that was cut off (the application's program is not there) the
# build is one step, and no long one is announced.
if mine; then
  rm "$work/tree/build/run/Classes/shell/corvane"
  touch "$work/link"
  start --home "$work/home"
  printf 'quit\n' >&"$input"
  finished
  rm -f "$work/link"
  [ "$status" -eq 0 ] || fail "the run after a cut link ended with $status: $(tail -3 "$work/err")"
  grep -qxF 'run: 1 step to build' "$work/err" && ! grep -qi 'first build\|long build' "$work/err" ||
    fail "the run after a cut link did not say one step: $(grep '^run: ' "$work/err")"
fi

part_said
[ "$failures" -eq 0 ] || exit 1
echo "runs ended from outside left nothing running and said how they ended"

# shellcheck shell=bash
# Stand-ins for the programs of a build, for the tests of scripts/run whose
# runs need none of the real ones (sourced):
#
#   make_stand_ins DIR
#
# lays out in DIR, where a build tree keeps them, an application and the six
# local services that each take any --check. The application shows a screen
# and then ends at once with status 0 when given a script, else waits; a
# service writes an empty table where --strings-overlay says, says where it
# listens and waits. Each ends on its SIGTERM. The run's supervision is the
# real one, the program CORVANE_RUN_SUPERVISOR names (ctest gives it). DIR
# then serves make_run_tree (run_tree.sh) as its BUILD_DIR.
#
# Switches, read from the environment the run gives its programs:
#   STAND_IN_NOTES=DIR  each program, its checks too, notes as it starts what
#       it was given: DIR/PROGRAM.PID (PROGRAM-check.PID for a check) holds its
#       descriptors (ls -l of /proc/PID/fd) and its SigIgn line
#   STAND_IN_APPLICATION=HOW  the application, instead:
#       status-1   ends with status 1, as a script whose action failed
#       core-dump  is ended by SIGSEGV, dumping a core where the system lets it
#       signals    waits, noting in DIR/application.signals "ready" and then
#                  each SIGINT, SIGTERM or SIGHUP it gets, and ends on it
#       gate       waits until DIR/application.go exists, then ends with 0
#   STAND_IN_SERVICE="PROGRAM HOW"  the service PROGRAM (tile_service, ...):
#       fails     says why on its standard error and ends with status 1
#       halting   writes its "listening on" line in two parts, 1 s apart

make_stand_ins() {
  local dir=$1 service
  mkdir -p "$dir/Classes/shell" "$dir/tools/corvane_run"
  ln -s "${CORVANE_RUN_SUPERVISOR:?the program corvane_run, as ctest gives it}" "$dir/tools/corvane_run/corvane_run"
  # (Each program's first lines: its notes, and its check.)
  # shellcheck disable=SC2016
  local first='check=
for arg; do [ "$arg" != --check ] || check=-check; done
if [ -n "${STAND_IN_NOTES:-}" ]; then
  { ls -l "/proc/$$/fd"; grep "^SigIgn:" "/proc/$$/status"; } >"$STAND_IN_NOTES/${0##*/}$check.$$"
fi
[ -z "$check" ] || exit 0'
  cat >"$dir/Classes/shell/corvane" <<EOF
#!/bin/sh
$first
EOF
  cat >>"$dir/Classes/shell/corvane" <<'EOF'
echo 'screen "stand-in"'
case ${STAND_IN_APPLICATION:-} in
  status-1) exit 1 ;;
  core-dump)
    ulimit -c unlimited 2>/dev/null
    kill -SEGV $$
    ;;
  signals)
    said=$STAND_IN_NOTES/application.signals
    for signal in INT TERM HUP; do
      # shellcheck disable=SC2064
      trap "echo $signal >>'$said'; kill \$!; exit 1" "$signal"
    done
    sleep 600 &
    echo ready >>"$said"
    wait
    ;;
  gate)
    while [ ! -e "$STAND_IN_NOTES/application.go" ]; do sleep 0.05; done
    exit 0
    ;;
esac
for arg; do [ "$arg" != --script ] || exit 0; done
exec sleep 600
EOF
  chmod +x "$dir/Classes/shell/corvane"
  for service in community_service analytics_collector quill_service lark_service recognition_service tile_service; do
    mkdir -p "$dir/tools/$service"
    cat >"$dir/tools/$service/$service" <<EOF
#!/bin/sh
$first
EOF
    cat >>"$dir/tools/$service/$service" <<'EOF'
how=
case ${STAND_IN_SERVICE:-} in "${0##*/} "*) how=${STAND_IN_SERVICE#* } ;; esac
if [ "$how" = fails ]; then
  echo "${0##*/}: cannot listen on 127.0.0.1: address in use" >&2
  exit 1
fi
while [ $# -gt 1 ] && [ "$1" != --strings-overlay ]; do shift; done
: >"$2"
if [ "$how" = halting ]; then
  printf 'listening on http://127.0.0.1'
  sleep 1
  echo ':9'
else
  echo "listening on http://127.0.0.1:9"
fi
exec sleep 600
EOF
    chmod +x "$dir/tools/$service/$service"
  done
}

# stand_in_run SOURCE_DIR WORK: lays out WORK/tree (run_tree.sh) with the
# stand-ins as its programs and a build that ends at once; run is its
# scripts/run.
stand_in_run() {
  make_stand_ins "$2/programs"
  make_run_tree "$1" "$2/programs" "$2"
  touch "$2/go"
  run=$2/tree/scripts/run
}

# stand_in_trials SOURCE_DIR: for a test that starts runs one at a time
# (runner: the one under way, in a session of its own): makes its folder
# (work), lays out the stand-in run there (stand_in_run) with the
# environment's run settings left out, and at the test's end kills what is
# left of the run under way and removes the folder.
stand_in_trials() {
  work=$(mktemp -d)
  runner=
  trap stand_in_trials_end EXIT
  stand_in_run "$1" "$work"
  unset CORVANE_RUN_PREBUILT CORVANE_HOME
}
stand_in_trials_end() {
  [ -z "$runner" ] || kill -KILL -- "-$runner" 2>/dev/null
  rm -rf "$work"
}
# trial_starts ARGS...: starts the run with ARGS in the tree's folder, in the
# background and a session of its own (runner), with no standard input or
# output and its standard error in WORK/err, which is gone until the run opens
# it anew.
trial_starts() {
  rm -f "$work/err"
  (cd "$work" && exec setsid "$run" "$@") </dev/null >/dev/null 2>"$work/err" &
  runner=$!
}
# trial_ends ROW: the run under way, sent its signal, ends within a minute by
# the clock, or fails ROW named with its state (and is killed); status is then
# how it ended.
trial_ends() {
  if ! ends_in_a_minute "$runner"; then
    fail "$1: the run never ended: $(signal_state "$runner"): $(tail -3 "$work/err")"
    kill -KILL -- "-$runner"
  fi
  wait "$runner" 2>/dev/null
  status=$?
  runner=
}

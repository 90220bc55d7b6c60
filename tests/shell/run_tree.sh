# shellcheck shell=bash
# A throw-away tree for the tests of scripts/run and scripts/test, sourced:
#
#   make_run_tree SOURCE_DIR BUILD_DIR WORK
#
# lays out WORK/tree with copies of scripts/run, scripts/test and
# scripts/build_progress, whose set-up, layer and format checks do nothing,
# the source's tools/ and tests/ (the services' fixtures, the microphone's
# recording), and in build/run the programs of BUILD_DIR (a build tree of the
# project with the tests), so scripts/run finds its programs built. On
# WORK/bin (put first on PATH) a cmake that builds nothing and a ctest that
# tests nothing: while a build runs WORK/building exists, a build that meets
# another one (or a test run) notes it in WORK/overlaps, and a build ends once
# WORK/go exists; while WORK/link exists a build is the one step that links
# the application again. While WORK/hold-tests exists a test run waits
# (WORK/testing exists meanwhile) until WORK/go-tests does; while WORK/leak
# exists a test run leaves a process behind (its pid in WORK/leaked), as a
# test that leaks one does.
#
# fail MESSAGE: says MESSAGE as a failure and counts it in $failures.

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

make_run_tree() {
  local source_dir=$1 build_dir=$2 work=$3 stub
  local tree=$work/tree
  mkdir -p "$tree/scripts" "$tree/build/run/Classes/shell" "$tree/net" "$tree/platform" "$work/bin"
  cp "$source_dir/scripts/run" "$source_dir/scripts/test" "$source_dir/scripts/build_progress" \
    "$source_dir/scripts/lock.sh" "$source_dir/scripts/root.sh" "$tree/scripts/"
  for stub in setup layers format; do
    printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/$stub"
    chmod +x "$tree/scripts/$stub"
  done
  ln -s "$source_dir/tools" "$source_dir/tests" "$tree/"
  ln -s "$build_dir/Classes/shell/corvane" "$tree/build/run/Classes/shell/"
  ln -s "$build_dir/tools" "$build_dir/tests" "$tree/build/run/"
  cat >"$work/bin/cmake" <<EOF
#!/usr/bin/env bash
[ "\$1" = --build ] || exit 0
mkdir "$work/building" 2>/dev/null || echo "\$PPID: \$*" >>"$work/overlaps"
[ ! -e "$work/testing" ] || echo "\$PPID: \$* during a test run" >>"$work/overlaps"
for _ in \$(seq 1200); do
  [ -e "$work/go" ] && break
  sleep 0.05
done
rmdir "$work/building" 2>/dev/null
if [ -e "$work/link" ]; then
  echo "[1/1] Linking CXX executable Classes/shell/corvane"
  ln -sf "$build_dir/Classes/shell/corvane" "$tree/build/run/Classes/shell/"
else
  echo "ninja: no work to do."
fi
EOF
  cat >"$work/bin/ctest" <<EOF
#!/usr/bin/env bash
if [ -e "$work/leak" ]; then
  sleep 300 &
  echo "\$!" >"$work/leaked"
fi
[ -e "$work/hold-tests" ] || exit 0
mkdir "$work/testing"
for _ in \$(seq 1200); do
  [ -e "$work/go-tests" ] && break
  sleep 0.05
done
rmdir "$work/testing"
EOF
  chmod +x "$work/bin/cmake" "$work/bin/ctest"
  PATH=$work/bin:$PATH
}

# leftovers: the processes of the runs still there, those that name the
# test's folder (WORK); none_left: none is.
leftovers() { pgrep -af -- "$work/" | grep -v '^[0-9]* pgrep ' || true; }
none_left() { [ -z "$(leftovers)" ]; }
# no_temporary_folder: TMPDIR holds nothing (a run's watcher removes its
# folder a moment after the run has ended).
no_temporary_folder() { [ -z "$(ls -A "$TMPDIR")" ]; }

# kill_outliving WHAT PID...: each PID that has not ended fails, WHAT and
# its command line named, and is killed outright.
kill_outliving() {
  local what=$1 pid
  shift
  for pid; do
    ended "$pid" || {
      fail "$what: $(tr '\0' ' ' <"/proc/$pid/cmdline")"
      kill -KILL "$pid"
    }
  done
}

# kill_run PID: kills outright a run that hung, PID, with the group it leads,
# its children and the processes of the runs (leftovers), so that nothing of
# it holds on past the test; but for the watcher of its temporary folder
# (run by flock), which then removes the folder.
kill_run() {
  local victims
  victims=$(pgrep -P "$1"; leftovers | grep -v '^[0-9]* bash -c flock ' | cut -d' ' -f1)
  kill -KILL -- "-$1" 2>/dev/null
  # shellcheck disable=SC2086
  kill -KILL "$1" $victims 2>/dev/null
}
# run_ends ROW PID: waits until the run PID, a child of the test, ends, a
# minute at most by the clock; one that does not fails ROW, named with its
# state, and is killed (kill_run). status is then how it ended.
run_ends() {
  if ! ends_in_a_minute "$2"; then
    fail "$1: the run never ended: $(signal_state "$2")"
    kill_run "$2"
  fi
  wait "$2" 2>/dev/null
  status=$?
}
# left_nothing ROW: the runs left no process and, where TMPDIR is the test's
# own, no temporary folder; what they left fails ROW and is killed and
# removed, so that the rows after it start clean.
left_nothing() {
  local killed=
  if ! waits_until none_left; then
    fail "$1: the run left: $(leftovers)"
    # shellcheck disable=SC2046
    kill -KILL $(leftovers | cut -d' ' -f1) 2>/dev/null
    killed=1
  fi
  case ${TMPDIR:-} in "$work"/*) ;; *) return 0 ;; esac
  # (Its watcher among what was killed, the folder stays.)
  if [ -n "$killed" ]; then
    rm -rf "${TMPDIR:?}"/*
  elif ! waits_until no_temporary_folder; then
    fail "$1: the run left its temporary folder: $(ls "$TMPDIR")"
    rm -rf "${TMPDIR:?}"/*
  fi
}

# waits_until COMMAND...: waits (at most a minute) until COMMAND succeeds.
waits_until() {
  local _
  for _ in $(seq 1200); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

# waits_for FILE PATTERN: waits until a line of FILE matches the extended
# PATTERN.
waits_for() { waits_until grep -qE -- "$2" "$1" 2>/dev/null; }

# ended PID: the process PID has ended (it is gone, or a zombie not yet waited
# for). (One look: a process reaped between two would seem to run on.)
ended() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
  [[ $stat =~ ^[0-9]+\ \(.*\)\ Z ]]
}

# ends_in_a_minute PID: waits until the process PID has ended, a minute at
# most by the clock (on a busy machine a minute of polls takes far longer).
ends_in_a_minute() {
  local end
  for ((end = SECONDS + 60; SECONDS < end; )); do
    ! ended "$1" || return 0
    sleep 0.05
  done
  ended "$1"
}

# signal_state PID: how the process PID stands towards signals, for a failure
# message: its state, what it waits in, and its pending, blocked, ignored and
# caught signals (hexadecimal masks; bit N-1 is signal N, SIGTERM 0x4000).
signal_state() {
  local line state=()
  { while read -r line; do
    case $line in State:* | SigPnd:* | ShdPnd:* | SigBlk:* | SigIgn:* | SigCgt:*) state+=("${line//$'\t'/ }") ;; esac
  done <"/proc/$1/status"; } 2>/dev/null
  echo "process $1: ${state[*]:-gone}; waiting in $(cat "/proc/$1/wchan" 2>/dev/null)"
}

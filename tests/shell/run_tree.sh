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

# ended PID: the process PID has ended (it is gone, or a zombie not yet waited for).
ended() { [ ! -e "/proc/$1" ] || grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null; }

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

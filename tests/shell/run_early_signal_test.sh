#!/usr/bin/env bash
# A SIGTERM, SIGHUP or SIGINT in scripts/run's first moments, to its process
# alone or to its whole group, ends the run within seconds with the signal's
# status (143, 129, 130), says it was interrupted and leaves nothing running,
# its home free and its temporary folder gone. The run starts in the
# background, in a session of its own, through a subshell's exec, which gives
# SIGINT back (run_restart_signal_test.sh starts it with SIGINT ignored). A
# trial's moment counts from when the shell that takes the run's signals
# has the script open and holds them back (no script can answer a signal
# before that: until then, as the run starts itself again to hold them, a
# signal ends it as the system ends a process), and falls in its first
# 200 ms, most of them in the first few, where its first steps are. The build is
# run_tree.sh's stand-in, the programs those of run_stand_ins.sh.
# Each trial costs a run; TRIALS of each signal to each target (200 of them
# by hand: run_early_signal_test.sh SOURCE_DIR 200).
#   run_early_signal_test.sh SOURCE_DIR [TRIALS]   (TRIALS: 1 by default)
set -uo pipefail
source_dir=$1 trials=${2:-1}
source "$source_dir/tests/shell/run_tree.sh"
source "$source_dir/tests/shell/run_stand_ins.sh"
stand_in_trials "$source_dir"
# A pipe no one writes in: a wait of a given time that starts no process.
mkfifo "$work/never"
exec {never}<>"$work/never"
pause() { read -r -t "$1" -u "$never" || true; }

# Seconds since the epoch, to the microsecond.
now() { echo "${EPOCHREALTIME/./}"; }
# started PID: waits (at most a minute) until PID is the shell that takes the
# run's signals and has the script open: it holds SIGINT, SIGTERM and SIGHUP
# back and ignores SIGINT no more (else the run has yet to start itself
# again).
started() {
  local deadline=$(($(now) + 60000000)) field value ignored held fd
  while (($(now) < deadline)); do
    ignored='' held=''
    { while read -r field value; do
      case $field in SigIgn:) ignored=$value ;; SigBlk:) held=$value ;; esac
    done <"/proc/$1/status"; } 2>/dev/null
    if [ -n "$ignored" ] && [ -n "$held" ] && ! (((16#$ignored >> 1) & 1)) && (((16#$held & 0x4003) == 0x4003)); then
      for fd in "/proc/$1/fd/"*; do [ ! "$fd" -ef "$run" ] || return 0; done
    fi
    [ -e "/proc/$1" ] || return 1
    pause 0.0001
  done
  return 1
}
# leftovers: the processes of the run still there: those of its session, and
# those that name its folders (the watcher of its temporary folder has a
# session of its own).
leftovers() {
  { pgrep -as "$runner" && pgrep -af -- "$work/"; } | grep -v '^[0-9]* pgrep ' || true
}

declare -A status_of=([TERM]=143 [HUP]=129 [INT]=130)
declare -A ended_well=()
signals=(TERM HUP INT) targets=(process group)
longest=0
for ((trial = 0; trial < trials * 6; trial++)); do
  signal=${signals[trial % 3]} to=${targets[trial / 3 % 2]}
  # (A folder of its own for each trial's temporary folder, so that one left
  # fails its trial alone.)
  export TMPDIR=$work/tmp/$trial
  mkdir -p "$TMPDIR"
  rm -f "$work/err"
  mkfifo "$work/in"
  (cd "$work" && exec setsid "$run" --home "$work/home") <"$work/in" >/dev/null 2>"$work/err" &
  runner=$!
  exec {input}>"$work/in"
  # A moment of the first 200 ms, the cube of a uniform fraction of it: a
  # fifth of them in the first 2 ms.
  fraction=$(((RANDOM * 32768 + RANDOM) >> 10))
  delay=$((((fraction * fraction * fraction) >> 30) * 200000 >> 30))
  row="trial $((trial + 1)): SIG$signal to the run's $to, ${delay} µs after its start"
  sent=$(now)
  if ! started "$runner"; then
    fail "$row: the run never started: $(tail -3 "$work/err")"
  else
    pause "$((delay / 1000000)).$(printf %06d $((delay % 1000000)))"
    case $to in
      process) kill "-$signal" "$runner" ;;
      group) kill "-$signal" -- "-$runner" ;;
    esac
    sent=$(now)
    # A minute at most (a lost signal leaves the stand-in application waiting
    # for its ten).
    if ! waits_until ended "$runner"; then
      fail "$row: the run never ended: $(tail -3 "$work/err")"
      kill -KILL -- "-$runner"
    fi
  fi
  took=$(($(now) - sent))
  ((took <= longest)) || longest=$took
  wait "$runner" 2>/dev/null
  status=$?
  exec {input}>&-
  rm -f "$work/in"
  failed=$failures
  [ "$status" -eq "${status_of[$signal]}" ] ||
    fail "$row: the run ended with $status, not ${status_of[$signal]}: $(tail -3 "$work/err")"
  grep -qxF "run: the run was interrupted (SIG$signal)" "$work/err" ||
    fail "$row: the run did not say it was interrupted: $(tail -3 "$work/err")"
  waits_until none_left || fail "$row: the run left: $(leftovers)"
  runner=
  waits_until no_temporary_folder || fail "$row: the run left its temporary folder: $(ls "$TMPDIR")"
  [ ! -e "$work/home" ] || flock -n "$work/home" true || fail "$row: the run left its home in use"
  [ "$failures" -ne "$failed" ] || ended_well[$signal/$to]=$((${ended_well[$signal/$to]:-0} + 1))
  [ "$failures" -lt 5 ] || break
done

for signal in "${signals[@]}"; do
  for to in "${targets[@]}"; do
    echo "SIG$signal to the run's $to: ${ended_well[$signal/$to]:-0} of $trials runs ended with ${status_of[$signal]}, said so and left nothing"
  done
done
echo "the longest took $((longest / 1000)) ms from its signal to its end"
[ "$failures" -eq 0 ]

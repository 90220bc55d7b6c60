#!/usr/bin/env bash
# A run a script starts in the background, where SIGINT is ignored, starts
# itself again to take SIGINT back, and holds SIGINT, SIGTERM and SIGHUP
# back as it does so: a signal that comes before it holds them ends it as
# the system ends a process, and none that comes after is lost. Each trial
# watches the run from its first instant and sends SIGTERM the moment it
# first holds SIGTERM back: the run has started itself again by then (it
# ignores SIGINT no more), and answers the signal it finds pending, so it
# ends with 143 and says so. The build is run_tree.sh's stand-in, the
# programs those of run_stand_ins.sh.
#   run_restart_signal_test.sh SOURCE_DIR [TRIALS]   (TRIALS: 20 by default)
set -uo pipefail
source_dir=$1 trials=${2:-20}
source "$source_dir/tests/shell/run_tree.sh"
source "$source_dir/tests/shell/run_stand_ins.sh"
stand_in_trials "$source_dir"
# masks PID: sets held and ignored to the signal masks of PID, as numbers
# (bit N-1 is signal N), once PID runs the run's script (before that it is
# the test's own shell forked, then env and setsid: held stays 0, as while
# a look fails, which it may while the process starts a program); fails once
# PID has ended.
masks() {
  local line lines=() args stat
  held=0 ignored=0
  if ! { read -r stat <"/proc/$1/stat"; } 2>/dev/null; then
    [ ! -e "/proc/$1" ] || return 0
    return 1
  fi
  [[ $stat != *") Z "* ]] || return 1
  { mapfile -d '' args <"/proc/$1/cmdline"; } 2>/dev/null || return 0
  case " ${args[*]} " in *" $run "*) ;; *) return 0 ;; esac
  # (In one read of the file, which then holds both masks of one moment: the
  # system makes the file anew for a read that starts anywhere else, and the
  # run may start itself again between two lines read one by one.)
  { mapfile -t lines <"/proc/$1/status"; } 2>/dev/null
  for line in "${lines[@]}"; do
    case $line in
      SigBlk:*) held=$((16#${line//[!0-9a-f]/})) ;;
      SigIgn:*) ignored=$((16#${line//[!0-9a-f]/})) ;;
    esac
  done
  # (Both masks of one look, or neither.)
  ((held)) || ignored=0
}
term=$((1 << 14)) int=$((1 << 1))
for ((trial = 1; trial <= trials; trial++)); do
  export TMPDIR=$work/tmp/$trial
  mkdir -p "$TMPDIR"
  rm -f "$work/err"
  # (SIGINT ignored as a shell's "run &" leaves it; a subshell's exec would
  # give it back.)
  (cd "$work" && exec env --ignore-signal=INT setsid "$run" --home "$work/home") </dev/null >/dev/null 2>"$work/err" &
  runner=$!
  # (By the clock: a run that never holds SIGTERM back is named within a minute.)
  gone=0
  for ((end = SECONDS + 60; SECONDS < end; )); do
    masks "$runner" || { gone=1 && break; }
    ((!(held & term))) || break
  done
  kill -TERM "$runner"
  row="trial $trial"
  if ((gone)); then
    fail "$row: the run ended before it held SIGTERM back: $(tail -3 "$work/err")"
  elif ((!(held & term))); then
    fail "$row: the run never held SIGTERM back: $(signal_state "$runner")"
  elif ((ignored & int)); then
    fail "$row: the run held SIGTERM back while it still ignored SIGINT, before it started itself again: $(signal_state "$runner")"
  fi
  trial_ends "$row"
  [ "$status" -eq 143 ] || fail "$row: the run ended with $status, not 143: $(tail -3 "$work/err")"
  grep -qxF 'run: the run was interrupted (SIGTERM)' "$work/err" ||
    fail "$row: the run did not say it was interrupted: $(tail -3 "$work/err")"
  [ "$failures" -lt 5 ] || break
done

[ "$failures" -eq 0 ] || exit 1
echo "$trials runs started in the background and sent SIGTERM as soon as they held it back each had started themselves again, ended with 143 and said so"

#!/usr/bin/env bash
# A SIGTERM to scripts/run's process alone, at any moment of its start-up or
# once the application runs, ends the run within seconds with the status the
# README gives (143), says so once it has said anything, and leaves nothing
# running, its home free and its temporary folder gone. Each trial is cheap:
# the build is run_tree.sh's stand-in, the application and the services
# those of run_stand_ins.sh.
# Odd trials send the signal at a random moment between the run's start and
# the application's (as long as the last trial took to get there), even ones
# at a random moment of its first tenth of a second once it runs.
#   run_sigterm_test.sh SOURCE_DIR [TRIALS]   (TRIALS: 40 by default)
set -uo pipefail
source_dir=$1 trials=${2:-40}
source "$source_dir/tests/shell/run_tree.sh"
source "$source_dir/tests/shell/run_stand_ins.sh"
stand_in_trials "$source_dir"

# Seconds since the epoch, to the microsecond.
now() { echo "${EPOCHREALTIME/./}"; }
startup=300000
for ((trial = 1; trial <= trials; trial++)); do
  # (A folder of its own for each trial's temporary folder, so that one left
  # fails its trial alone.)
  export TMPDIR=$work/tmp/$trial
  mkdir -p "$TMPDIR"
  rm -f "$work/err"
  mkfifo "$work/in" 2>/dev/null
  (cd "$work" && exec setsid "$run" --home "$work/home") <"$work/in" >/dev/null 2>"$work/err" &
  runner=$!
  exec {input}>"$work/in"
  started=$(now)
  if ((trial % 2)); then
    moment="start-up"
    delay=$(((RANDOM * 32768 + RANDOM) % startup))
  else
    moment="steady state"
    waits_for "$work/err" '^run: starting the application' || fail "trial $trial: the run did not start the application: $(tail -3 "$work/err")"
    startup=$(($(now) - started))
    delay=$((RANDOM % 100000))
  fi
  sleep "$((delay / 1000000)).$(printf %06d $((delay % 1000000)))"
  said=$(grep -c '^run: ' "$work/err")
  kill -TERM "$runner"
  row="trial $trial: SIGTERM in the $moment, ${delay} µs on"
  trial_ends "$row"
  exec {input}>&-
  rm -f "$work/in"
  [ "$status" -eq 143 ] || fail "$row: the run ended with $status, not 143: $(tail -3 "$work/err")"
  # (What it had said before the signal shows that its traps were set.)
  if [ "$said" -gt 0 ] && ! grep -qxF 'run: the run was interrupted (SIGTERM)' "$work/err"; then
    fail "$row: the run did not say it was interrupted: $(tail -3 "$work/err")"
  fi
  waits_until none_left || fail "$row: the run left: $(leftovers)"
  waits_until no_temporary_folder || fail "$row: the run left its temporary folder: $(ls "$TMPDIR")"
  [ ! -e "$work/home" ] || flock -n "$work/home" true || fail "$row: the run left its home in use"
  [ "$failures" -lt 5 ] || break
done

[ "$failures" -eq 0 ] || exit 1
echo "$trials runs sent SIGTERM in their start-up or once running each ended with 143 and left nothing"

#!/usr/bin/env bash
# scripts/run killed outright (SIGKILL to its process alone) at any moment of
# its start leaves nothing it made: its temporary folder goes (with a
# script's fresh home and the services' tables in it) once the programs it
# started have ended with it, and its home is free. The moments: before its
# own program starts, as it makes the folder and takes the home, as it
# starts the programs. The programs are those of run_stand_ins.sh.
#   run_killed_test.sh SOURCE_DIR [TRIALS]   (TRIALS: 32 by default)
set -uo pipefail
source_dir=$1 trials=${2:-32}
source "$source_dir/tests/shell/run_tree.sh"
source "$source_dir/tests/shell/run_stand_ins.sh"
stand_in_trials "$source_dir"
export CORVANE_RUN_PREBUILT=$work/programs TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
printf 'show\n' >"$work/show.corvane"

for ((trial = 0; trial < trials; trial++)); do
  # Every other trial a script in a fresh home (in the temporary folder).
  if ((trial % 2)); then args=(--script show.corvane); else args=(--home "$work/home"); fi
  trial_starts "${args[@]}"
  # Every 15 ms of its first 360, then from a few ms before the run's own
  # program starts to a few ms after.
  if ((trial < 24)); then
    sleep "$(printf '0.%03d' $((trial * 15)))"
  else
    waits_for "$work/err" '^run: using the programs built' || fail "trial $trial: the run said nothing"
    sleep "0.00$((trial - 24))"
  fi
  kill -KILL "$runner"
  wait "$runner" 2>/dev/null
  runner=
  row="trial $trial: the run killed outright ($(tail -1 "$work/err"))"
  waits_until none_left || fail "$row: its programs ran on: $(leftovers)"
  waits_until no_temporary_folder || fail "$row: it left in TMPDIR: $(ls -A "$TMPDIR")"
  [ ! -e "$work/home" ] || flock -n "$work/home" true || fail "$row: it left its home in use"
  pkill -KILL -f -- "$work/" 2>/dev/null
  rm -rf "${TMPDIR:?}"/*
  [ "$failures" -lt 3 ] || break
done

[ "$failures" -eq 0 ] || exit 1
echo "$trials runs killed outright as they started left nothing they made"

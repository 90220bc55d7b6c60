#!/usr/bin/env bash
# scripts/run killed outright (SIGKILL to its process alone) at a random
# moment of its first half second, its start-up, leaves nothing it made in
# its temporary folder's place (TMPDIR) and nothing running. The build is
# run_tree.sh's stand-in, the programs those of run_stand_ins.sh.
#   run_killed_test.sh SOURCE_DIR [TRIALS]   (TRIALS: 16 by default)
set -uo pipefail
source_dir=$1 trials=${2:-16}
source "$source_dir/tests/shell/run_tree.sh"
source "$source_dir/tests/shell/run_stand_ins.sh"
stand_in_trials "$source_dir"

for ((trial = 1; trial <= trials; trial++)); do
  # (A folder of its own for each trial's temporary folder, so that one left
  # fails its trial alone.)
  export TMPDIR=$work/tmp/$trial
  mkdir -p "$TMPDIR"
  (cd "$work" && exec setsid "$run" --home "$work/home") </dev/null >/dev/null 2>"$work/err" &
  runner=$!
  delay=$((RANDOM % 500))
  sleep "0.$(printf %03d "$delay")"
  kill -KILL "$runner"
  row="trial $trial: SIGKILL ${delay} ms on"
  trial_ends "$row"
  waits_until none_left || fail "$row: the run left: $(leftovers)"
  waits_until test -z "$(ls -A "$TMPDIR")" || fail "$row: the run left in TMPDIR: $(ls -A "$TMPDIR")"
  [ "$failures" -lt 3 ] || break
done

[ "$failures" -eq 0 ] || exit 1
echo "$trials runs killed outright in their start-up left nothing in TMPDIR and nothing running"

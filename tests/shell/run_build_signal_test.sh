#!/usr/bin/env bash
# A SIGTERM to scripts/run's process alone in the first moments of its build
# step (as the step is being started) ends the build with the run: the run
# ends well within the 10 s it gives a step that lingers, its build gone. The
# build is run_tree.sh's stand-in, held until the run ends.
#   run_build_signal_test.sh SOURCE_DIR [TRIALS]   (TRIALS: 20 by default)
set -uo pipefail
source_dir=$1 trials=${2:-20}
source "$source_dir/tests/shell/run_tree.sh"
source "$source_dir/tests/shell/run_stand_ins.sh"
stand_in_trials "$source_dir"
rm -f "$work/go"
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

for ((trial = 1; trial <= trials; trial++)); do
  trial_starts --home "$work/home"
  waits_for "$work/err" '^run: building ' || fail "trial $trial: the run did not build: $(tail -3 "$work/err")"
  delay=$((RANDOM % 16))
  sleep "0.0$(printf %02d "$delay")"
  kill -TERM "$runner"
  sent=$SECONDS
  row="trial $trial: SIGTERM ${delay} ms after the build began"
  trial_ends "$row"
  # (Not the 10 s of a step that lingers: an answer, on however busy a machine.)
  [ $((SECONDS - sent)) -lt 8 ] || fail "$row: the run ended $((SECONDS - sent)) s after its signal"
  [ "$status" -eq 143 ] || fail "$row: the run ended with $status, not 143: $(tail -3 "$work/err")"
  waits_until none_left || fail "$row: the run left: $(leftovers)"
  rmdir "$work/building" 2>/dev/null
  [ "$failures" -lt 3 ] || break
done

[ "$failures" -eq 0 ] || exit 1
echo "$trials runs sent SIGTERM as their build began ended it with them"

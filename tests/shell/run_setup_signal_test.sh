#!/usr/bin/env bash
# A signal to scripts/run alone while its set-up runs is answered at once,
# not once the set-up ends: SIGTERM, SIGHUP and SIGINT end the run with
# their status, said, and the set-up with it; a run killed outright
# (SIGKILL) leaves no set-up running either. The set-up is a stand-in that
# never ends by itself; the build is run_tree.sh's stand-in, the programs
# those of run_stand_ins.sh.
#   run_setup_signal_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
source "$source_dir/tests/shell/run_tree.sh"
source "$source_dir/tests/shell/run_stand_ins.sh"
stand_in_trials "$source_dir"
cat >"$work/tree/scripts/setup" <<EOF
#!/bin/sh
echo "\$\$" >"$work/setup"
exec sleep 600
EOF

declare -A status_of=([TERM]=143 [HUP]=129 [INT]=130 [KILL]=137)
for signal in TERM HUP INT KILL; do
  row="SIG$signal to the run alone as it sets up"
  export TMPDIR=$work/tmp/$signal
  mkdir -p "$TMPDIR"
  rm -f "$work/setup"
  trial_starts --home "$work/home"
  if ! waits_until test -s "$work/setup"; then
    fail "$row: the set-up never started: $(tail -3 "$work/err")"
    kill -KILL -- "-$runner"
    runner=
    continue
  fi
  setup=$(cat "$work/setup")
  kill "-$signal" "$runner"
  trial_ends "$row"
  [ "$status" -eq "${status_of[$signal]}" ] ||
    fail "$row: the run ended with $status, not ${status_of[$signal]}: $(tail -3 "$work/err")"
  [ "$signal" = KILL ] || grep -qxF "run: the run was interrupted (SIG$signal)" "$work/err" ||
    fail "$row: the run did not say it was interrupted: $(tail -3 "$work/err")"
  waits_until ended "$setup" || {
    fail "$row: the set-up went on after the run ended"
    kill -KILL "$setup"
  }
  [ "$failures" -lt 5 ] || break
done

[ "$failures" -eq 0 ] || exit 1
echo "SIGTERM, SIGHUP, SIGINT and SIGKILL to the run as it set up each ended it at once and its set-up with it"

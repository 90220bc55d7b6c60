#!/usr/bin/env bash
# A SIGTERM to scripts/run's process alone while it starts its services ends
# every service it started, one that ignores SIGTERM too (killed outright 10 s
# on): however soon after a service's start the signal comes, nothing of the
# run runs on after it has ended. The build is run_tree.sh's stand-in, the
# programs those of run_stand_ins.sh, every service holding on through SIGTERM.
#   run_starting_services_test.sh SOURCE_DIR [TRIALS]   (TRIALS: 6 by default)
set -uo pipefail
source_dir=$1 trials=${2:-6}
source "$source_dir/tests/shell/run_tree.sh"
source "$source_dir/tests/shell/run_stand_ins.sh"
stand_in_trials "$source_dir"
for service in community_service analytics_collector quill_service lark_service recognition_service tile_service; do
  cat >"$work/programs/tools/$service/$service" <<EOF2
#!/usr/bin/env bash
for arg; do [ "\$arg" != --check ] || exit 0; done
trap '' TERM
while [ \$# -gt 1 ] && [ "\$1" != --strings-overlay ]; do shift; done
: >"\$2"
echo "listening on http://127.0.0.1:9"
exec -a "$work/stubborn-$service" sleep 600
EOF2
done
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

for ((trial = 1; trial <= trials; trial++)); do
  trial_starts --home "$work/home"
  # From the first service's start on, within what the starting takes.
  waits_until pgrep -f -- "^$work/stubborn-" >/dev/null ||
    fail "trial $trial: no service started: $(tail -3 "$work/err")"
  sleep "0.0$((RANDOM % 10))"
  kill -TERM "$runner"
  row="trial $trial: a SIGTERM while the run starts its services"
  trial_ends "$row"
  [ "$status" -eq 143 ] || fail "$row: the run ended with $status, not 143: $(tail -3 "$work/err")"
  waits_until none_left || fail "$row: the run ended, and left: $(leftovers)"
  pkill -KILL -f -- "$work/" 2>/dev/null
  waits_until none_left
  [ "$failures" -lt 3 ] || break
done

[ "$failures" -eq 0 ] || exit 1
echo "$trials runs sent SIGTERM while they started their services left none of them running"

#!/usr/bin/env bash
# A SIGTERM that comes while scripts/run ends, in the 10 s it gives a program
# that did not end on its SIGTERM, cuts nothing of that end short: the
# program is still killed outright and said so, the temporary folder goes,
# and the run then ends with the signal's status (143) and says it was
# interrupted. The build is run_tree.sh's stand-in, the programs those of
# run_stand_ins.sh, but for two services' that note their process numbers:
# the tile service's takes no SIGTERM.
#   run_ending_signal_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
source "$source_dir/tests/shell/run_tree.sh"
source "$source_dir/tests/shell/run_stand_ins.sh"
work=$(mktemp -d)
runner=
cleanup() {
  [ -z "$runner" ] || kill -KILL -- "-$runner" 2>/dev/null
  # (A run that left it running.)
  [ ! -s "$work/tile_service.pid" ] || kill -KILL "$(cat "$work/tile_service.pid")" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

make_stand_ins "$work/programs"
for service in community_service tile_service; do
  deaf=''
  [ "$service" != tile_service ] || deaf="trap '' TERM"
  cat >"$work/programs/tools/$service/$service" <<EOF
#!/bin/sh
for arg; do [ "\$arg" != --check ] || exit 0; done
$deaf
echo \$\$ >"$work/$service.pid"
while [ \$# -gt 1 ] && [ "\$1" != --strings-overlay ]; do shift; done
: >"\$2"
echo "listening on http://127.0.0.1:9"
exec sleep 600
EOF
done
make_run_tree "$source_dir" "$work/programs" "$work"
touch "$work/go"
unset CORVANE_RUN_PREBUILT CORVANE_HOME
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
leftovers() {
  { pgrep -as "$runner" && pgrep -af -- "$work/"; } | grep -v '^[0-9]* pgrep ' || true
}

# The stand-in application ends at once on a script: the run ends as it
# should, and asks its services to end.
(cd "$work" && exec setsid "$work/tree/scripts/run" --script /dev/null) </dev/null >/dev/null 2>"$work/err" &
runner=$!
waits_until test -s "$work/tile_service.pid" || fail "the run started no tile service: $(tail -3 "$work/err")"
tile=$(cat "$work/tile_service.pid")
community=$(cat "$work/community_service.pid")
# (Asked in one go with the tile service.)
waits_until ended "$community" || fail "the run did not end its community service: $(tail -3 "$work/err")"
! ended "$tile" || fail "the tile service ended before the run's SIGTERM"
kill -TERM "$runner"
run_ends "the run sent SIGTERM as it ended" "$runner"
[ "$status" -eq 143 ] || fail "the run ended with $status, not 143: $(tail -3 "$work/err")"
for says in "run: the tile service (process $tile) did not end within 10 s of its SIGTERM: it was killed outright" \
  "run: the run was interrupted (SIGTERM)"; do
  grep -qxF -- "$says" "$work/err" || fail "the run did not say \"$says\": $(tail -3 "$work/err")"
done
ended "$tile" || fail "the run left its tile service running (process $tile)"
left_nothing "the run sent SIGTERM as it ended"
runner=

[ "$failures" -eq 0 ] || exit 1
echo "a run sent SIGTERM while it ended still killed the service that ignored its own, removed its folder and ended with 143"

#!/usr/bin/env bash
# The program end to end: the local community service on a free port, the
# application against it with a walkthrough script, in a throw-away home.
#   [WALKTHROUGH_TILE_SERVICE=TILE_SERVICE] walkthrough_test.sh CORVANE COMMUNITY_SERVICE FIXTURES SCRIPT [EXPECTED...]
# Each EXPECTED is a grep pattern (basic) that some line of the output must
# match; without any, the shell walkthrough's own checks apply.
set -euo pipefail
corvane=$1 service=$2 fixtures=$3 script=$4
shift 4
. "$(dirname "$0")/../support/end_to_end.sh"
start_community "$work" "$service" "$fixtures"
# The community's mobile site is served there too, as scripts/run points the
# application at it.
address=$(sed -n 's/.*listening on //p' "$work/service.out" | head -1)
echo "\"MOBILE_SITE\" = \"$address/m/\";" >>"$work/overlay.strings"
# With WALKTHROUGH_TILE_SERVICE the local tile service too, for a script that
# visits a map and waits for its tiles, and the device among the seed shops
# (the map's city is the device's), as scripts/run places it.
if [ -n "${WALKTHROUGH_TILE_SERVICE:-}" ]; then
  start "$work/tiles.out" "$WALKTHROUGH_TILE_SERVICE" --host 127.0.0.1 --port 0 --fixtures "$fixtures" \
    --strings-overlay "$work/overlay.strings"
  export CORVANE_LOCATION=${CORVANE_LOCATION:-30.26618,120.13977,65}
fi
status=0
"$corvane" --home "$work/home" --strings "$work/overlay.strings" --script "$script" >"$work/out.txt" || status=$?
cat "$work/out.txt"
[ "$status" -eq 0 ] || fail "the walkthrough stopped with status $status"
head -1 "$work/out.txt" | grep -q "screen SplashViewController"
# Standard output carries the screens only: the device log goes to standard error.
! grep -E 'corvane\[[0-9]+\] (DEBUG|INFO|WARNING|ERROR) ' "$work/out.txt" || fail "log lines on standard output"
if [ $# -eq 0 ]; then
  # The home tab (titled or not); share while logged out opens the login screen.
  set -- '^screen "杭州"' '^screen "更多"' '^screen "登录"'
fi
for expected in "$@"; do
  grep -q -- "$expected" "$work/out.txt" || fail "missing from the walkthrough: $expected"
done

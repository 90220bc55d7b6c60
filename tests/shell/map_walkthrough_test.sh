#!/usr/bin/env bash
# The map end to end: the local community and tile services on free ports, as
# scripts/run starts them, the device among the seed shops, and the
# application running a map script in a throw-away folder; the script's
# last snapshot must be a whole PNG of the phone's screen.
#   map_walkthrough_test.sh CORVANE COMMUNITY_SERVICE TILE_SERVICE FIXTURES SCRIPT [EXPECTED...]
set -euo pipefail
corvane=$1 service=$2 tiles=$3 fixtures=$4 script=$5
shift 5
end_to_end_name=map-walkthrough
. "$(dirname "$0")/../support/end_to_end.sh"
start_community "$work" "$service" "$fixtures"
start "$work/tiles.out" "$tiles" --host 127.0.0.1 --port 0 --fixtures "$fixtures" --strings-overlay "$work/overlay.strings"
status=0
(cd "$work" && CORVANE_LOCATION=30.26618,120.13977,65 \
  "$corvane" --home "$work/home" --strings "$work/overlay.strings" --script "$script" >"$work/out.txt") || status=$?
cat "$work/out.txt"
[ "$status" -eq 0 ] || fail "the walkthrough stopped with status $status"
for expected in "$@"; do
  grep -q -- "$expected" "$work/out.txt" || fail "missing from the walkthrough: $expected"
done
# Every snapshot is taken of a screen with nothing on its way: the screen
# printed before it lists no map still awaiting tiles ("busy").
awk '/^> snapshot/ { if (busy) exit 1 } /^> / { busy = 0; next } /^ +busy$/ { busy = 1 }' "$work/out.txt" ||
  fail "a snapshot was taken while the map was busy"
# The script's last snapshot: a PNG signature, then the header chunk: 640 x 960
# pixels (320 x 480 points at 2x).
png=$(sed -n 's/^snapshot  *//p' "$script" | tail -1)
[ -n "$png" ] || fail "the script takes no snapshot"
[ -s "$work/$png" ] || fail "no snapshot was written"
[ "$(head -c 8 "$work/$png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "the snapshot is not a PNG"
[ "$(head -c 24 "$work/$png" | tail -c 8 | od -An -tx1 | tr -d ' \n')" = "00000280000003c0" ] ||
  fail "the snapshot is not 640 x 960 pixels"

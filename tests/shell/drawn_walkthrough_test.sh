#!/usr/bin/env bash
# What the snapshot draws against what the outline lists, on the screens the
# README's examples visit: the local community, tile and recognition
# services on free ports, as scripts/run starts them, the device among the
# seed shops and the microphone hearing a spoken recording; the script checks
# each screen with "drawn", and the first screen that shows nothing of an
# element it lists stops it.
#   drawn_walkthrough_test.sh CORVANE COMMUNITY_SERVICE TILE_SERVICE RECOGNITION_SERVICE FIXTURES SCRIPT MICROPHONE PHOTOS
set -euo pipefail
corvane=$1 service=$2 tiles=$3 recognition=$4 fixtures=$5 script=$6 microphone=$7 photos=$8
end_to_end_name=drawn-walkthrough
. "$(dirname "$0")/../support/end_to_end.sh"
# Each service appends its entries to the overlay, so they start one after the other.
start_community "$work" "$service" "$fixtures"
start "$work/tiles.out" "$tiles" --host 127.0.0.1 --port 0 --fixtures "$fixtures" --strings-overlay "$work/overlay.strings"
# The recogniser holds its result back until the check of the dialog that
# waits for it has passed: the first "drawn" after "wait for 正在获取结果".
start "$work/recognition.out" "$recognition" --host 127.0.0.1 --port 0 --strings-overlay "$work/overlay.strings" \
  --hold-until "$work/release"
(
  for _ in $(seq 1200); do
    if [ -f "$work/out.txt" ] && awk '/^> wait for 正在获取结果$/ { held = 1 } held && /^> drawn$/ { found = 1 } END { exit !found }' "$work/out.txt"; then
      break
    fi
    sleep 0.05
  done
  touch "$work/release"
) &
pids+=($!)
status=0
(cd "$work" && CORVANE_NETWORK=wifi CORVANE_LOCATION=30.26618,120.13977,65 CORVANE_MICROPHONE=$microphone \
  CORVANE_PHOTOS=$photos "$corvane" --home "$work/home" --strings "$work/overlay.strings" --script "$script" \
  >"$work/out.txt") || status=$?
cat "$work/out.txt"
[ "$status" -eq 0 ] || fail "the walkthrough stopped with status $status"
# Every screen was checked: the script's last check passed.
checks=$(grep -c '^drawn' "$script")
[ "$(grep -c '^> drawn' "$work/out.txt")" -eq "$checks" ] || fail "not every screen was checked"

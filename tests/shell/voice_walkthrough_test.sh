#!/usr/bin/env bash
# Voice input end to end: the local community and recognition services on free
# ports, the application against them with the microphone hearing a spoken
# recording, in a throw-away home.
#   voice_walkthrough_test.sh CORVANE COMMUNITY_SERVICE RECOGNITION_SERVICE FIXTURES SCRIPT MICROPHONE [EXPECTED...]
set -euo pipefail
corvane=$1 service=$2 recognition=$3 fixtures=$4 script=$5 microphone=$6
shift 6
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# start OUT COMMAND...: runs a service until it says it listens (each appends
# its entries to the overlay, so they start one after the other).
start() {
  local out=$1
  shift
  "$@" >"$out" 2>&1 &
  pids+=("$!")
  for _ in $(seq 200); do
    grep -q "listening on" "$out" && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || { cat "$out"; exit 1; }
    sleep 0.05
  done
  cat "$out"
  exit 1
}
start "$work/service.out" "$service" --host 127.0.0.1 --port 0 --fixtures "$fixtures" \
  --strings-overlay "$work/overlay.strings"
start "$work/recognition.out" "$recognition" --host 127.0.0.1 --port 0 --strings-overlay "$work/overlay.strings"
status=0
CORVANE_NETWORK=wifi CORVANE_MICROPHONE=$microphone \
  "$corvane" --home "$work/home" --strings "$work/overlay.strings" --script "$script" >"$work/out.txt" || status=$?
cat "$work/out.txt"
[ "$status" -eq 0 ] || { echo "the walkthrough stopped with status $status"; exit 1; }
for expected in "$@"; do
  grep -q -- "$expected" "$work/out.txt" || { echo "missing from the walkthrough: $expected"; exit 1; }
done

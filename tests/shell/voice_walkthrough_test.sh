#!/usr/bin/env bash
# Voice input end to end: the local community and recognition services on free
# ports, the application against them with the microphone hearing a spoken
# recording, in a throw-away home. A sanitizer report of either service fails it.
#   voice_walkthrough_test.sh CORVANE COMMUNITY_SERVICE RECOGNITION_SERVICE FIXTURES SCRIPT MICROPHONE [EXPECTED...]
set -euo pipefail
corvane=$1 service=$2 recognition=$3 fixtures=$4 script=$5 microphone=$6
shift 6
end_to_end_name=voice
. "$(dirname "$0")/../support/end_to_end.sh"
# Each service appends its entries to the overlay, so they start one after the other.
start_community "$work" "$service" "$fixtures"
start "$work/recognition.out" "$recognition" --host 127.0.0.1 --port 0 --strings-overlay "$work/overlay.strings"
status=0
CORVANE_NETWORK=wifi CORVANE_MICROPHONE=$microphone \
  "$corvane" --home "$work/home" --strings "$work/overlay.strings" --script "$script" >"$work/out.txt" || status=$?
cat "$work/out.txt"
[ "$status" -eq 0 ] || fail "the walkthrough stopped with status $status"
for expected in "$@"; do
  grep -q -- "$expected" "$work/out.txt" || fail "missing from the walkthrough: $expected"
done
# The walkthrough ends on the screen the dialog leaves behind, not on the dialog.
awk '/^> /{last = ""} {last = last $0 "\n"} END {printf "%s", last}' "$work/out.txt" >"$work/last.txt"
if grep -qE '"(请说出内容|正在获取结果)"' "$work/last.txt"; then
  fail "the walkthrough ended with the voice dialog still shown"
fi

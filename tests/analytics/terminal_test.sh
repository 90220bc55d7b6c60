#!/usr/bin/env bash
# The program end to end: a terminal session whose application goes to the
# background stores its session, and the next launch uploads it (gzip JSON) to
# the local analytics collector. The link is Wi-Fi (the application uploads
# over Wi-Fi only).
#   terminal_test.sh CORVANE COMMUNITY_SERVICE FIXTURES COLLECTOR
set -euo pipefail
corvane=$1 service=$2 fixtures=$3 collector=$4
end_to_end_name="analytics session"
. "$(dirname "$0")/../support/end_to_end.sh"
mkdir -p "$work/uploads"
start_community "$work" "$service" "$fixtures"
start "$work/collector.out" "$collector" --host 127.0.0.1 --port 0 --strings-overlay "$work/overlay.strings" \
  --dump "$work/uploads"
printf 'wait 1\ntap 帮助\ntap 更多\nbackground\nwait 1\nforeground\nquit\n' >"$work/first.corvane"
printf 'wait 1\nquit\n' >"$work/second.corvane"
export CORVANE_NETWORK=wifi
"$corvane" --home "$work/home" --strings "$work/overlay.strings" --script "$work/first.corvane" >/dev/null
"$corvane" --home "$work/home" --strings "$work/overlay.strings" --script "$work/second.corvane" >/dev/null
cat "$work/collector.out"
# One upload per launch; the second carries the session the first stored, with its end time
# and the first launch's successful upload counted in it.
[ "$(ls "$work/uploads" | wc -l)" -eq 2 ]
grep -q '"pr":\[{"s":[0-9]*,"e":[0-9]*,"i":"[0-9]*","p":\[\],"c":1}\]' "$work/uploads/upload-2.json"
grep -q '"he":{"t":[0-9]*,' "$work/uploads/upload-2.json"
grep -q '"k":"7c3e9a0b5d"' "$work/uploads/upload-2.json"
grep -q '"c":"kqv"' "$work/uploads/upload-2.json"

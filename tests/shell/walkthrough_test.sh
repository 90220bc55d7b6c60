#!/usr/bin/env bash
# The program end to end: the local community service on a free port, the
# application against it with a walkthrough script, in a throw-away home.
#   walkthrough_test.sh CORVANE COMMUNITY_SERVICE FIXTURES SCRIPT [EXPECTED...]
# Each EXPECTED is a grep pattern (basic) that some line of the output must
# match; without any, the shell walkthrough's own checks apply.
set -euo pipefail
corvane=$1 service=$2 fixtures=$3 script=$4
shift 4
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
"$service" --host 127.0.0.1 --port 0 --fixtures "$fixtures" --strings-overlay "$work/overlay.strings" \
  >"$work/service.out" 2>&1 &
pid=$!
for _ in $(seq 200); do
  grep -q "listening on" "$work/service.out" && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/service.out"; exit 1; }
  sleep 0.05
done
status=0
"$corvane" --home "$work/home" --strings "$work/overlay.strings" --script "$script" >"$work/out.txt" || status=$?
cat "$work/out.txt"
[ "$status" -eq 0 ] || { echo "the walkthrough stopped with status $status"; exit 1; }
head -1 "$work/out.txt" | grep -q "screen SplashViewController"
if [ $# -eq 0 ]; then
  # The home tab (titled or not); share while logged out opens the login screen.
  set -- '^screen "\{0,1\}NearViewController' '^screen "更多"' '^screen "登录"'
fi
for expected in "$@"; do
  grep -q -- "$expected" "$work/out.txt" || { echo "missing from the walkthrough: $expected"; exit 1; }
done

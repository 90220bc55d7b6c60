#!/usr/bin/env bash
# The program end to end: the local community service on a free port, the
# application against it with the walkthrough script, in a throw-away home.
#   walkthrough_test.sh CORVANE COMMUNITY_SERVICE FIXTURES SCRIPT
set -euo pipefail
corvane=$1 service=$2 fixtures=$3 script=$4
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
"$corvane" --home "$work/home" --strings "$work/overlay.strings" --script "$script" >"$work/out.txt"
cat "$work/out.txt"
# The splash first, then the home tab; share while logged out opens the login screen.
head -1 "$work/out.txt" | grep -q "screen SplashViewController"
grep -q '^screen "NearViewController"' "$work/out.txt"
grep -q '^screen "更多"' "$work/out.txt"
grep -q '^screen "登录"' "$work/out.txt"

#!/usr/bin/env bash
# Quill sign-in end to end from the terminal session, once per reply shape of
# the local Quill service: a good one signs in, each failure shows its alert.
#   quill_walkthrough_test.sh CORVANE COMMUNITY_SERVICE QUILL_SERVICE FIXTURES SCRIPT [SCENARIO]
# With SCENARIO only that reply shape runs (the suite runs each as a test of its own).
set -euo pipefail
corvane=$1 community=$2 quill=$3 fixtures=$4 script=$5 only=${6:-}
end_to_end_name="quill walkthrough"
. "$(dirname "$0")/../support/end_to_end.sh"
# run SCENARIO EXPECTED: the walkthrough against a fresh pair of services.
run() {
  local scenario=$1 expected=$2 dir=$work/$1
  [ -z "$only" ] || [ "$only" = "$scenario" ] || return 0
  ran=1
  mkdir -p "$dir"
  start_community "$dir" "$community" "$fixtures"
  start "$dir/quill.out" "$quill" --host 127.0.0.1 --port 0 --scenario "$scenario" \
    --strings-overlay "$dir/overlay.strings"
  CORVANE_NETWORK=wifi "$corvane" --home "$dir/home" --strings "$dir/overlay.strings" --script "$script" \
    >"$dir/out.txt" || fail "$scenario: the script stopped"
  tail -n 30 "$dir/out.txt" | grep -q "$expected" || { cat "$dir/out.txt"; fail "$scenario: no $expected"; }
}
run ok '"退出登录"'
run denied '^alert "登录失败"'
run me-without-openid '^alert "登录失败"'
run page-unreachable '^alert "网络不给力'
run user-info-error '^alert "操作失败"'
[ -n "${ran:-}" ] || fail "no scenario $only"

#!/usr/bin/env bash
# Lark sign-in end to end from the terminal session, once per reply shape of
# the local Lark service: a good one signs in and keeps the authorisation in
# the credential store, each failure shows its alert, the user's refusal
# leaves the login screen as it was.
#   lark_walkthrough_test.sh CORVANE COMMUNITY_SERVICE LARK_SERVICE FIXTURES SCRIPT [SCENARIO]
# With SCENARIO only that reply shape runs (the suite runs each as a test of its own).
set -euo pipefail
corvane=$1 community=$2 lark=$3 fixtures=$4 script=$5 only=${6:-}
end_to_end_name="lark walkthrough"
. "$(dirname "$0")/../support/end_to_end.sh"
# run SCENARIO EXPECTED [UNEXPECTED]: the walkthrough against a fresh pair of services.
run() {
  local scenario=$1 expected=$2 unexpected=${3:-} dir=$work/$1
  [ -z "$only" ] || [ "$only" = "$scenario" ] || return 0
  ran=1
  mkdir -p "$dir"
  start_community "$dir" "$community" "$fixtures"
  start "$dir/lark.out" "$lark" --host 127.0.0.1 --port 0 --scenario "$scenario" \
    --strings-overlay "$dir/overlay.strings"
  CORVANE_NETWORK=wifi "$corvane" --home "$dir/home" --strings "$dir/overlay.strings" --script "$script" \
    >"$dir/out.txt" || fail "$scenario: the script stopped"
  local last
  last=$(awk '/^> show/{n=NR} {l[NR]=$0} END{for(i=n;i<=NR;i++) print l[i]}' "$dir/out.txt")
  grep -q "$expected" <<<"$last" || { cat "$dir/out.txt"; fail "$scenario: no $expected"; }
  if [ -n "$unexpected" ] && grep -q "$unexpected" <<<"$last"; then
    cat "$dir/out.txt"
    fail "$scenario: $unexpected shown"
  fi
}
run ok '"退出登录"'
if [ -z "$only" ] || [ "$only" = ok ]; then
  # The authorisation is kept in the credential file, private to the user, never in the defaults.
  store=$work/ok/home/Library/Credentials/credentials.dat
  [ -f "$store" ] || fail "ok: no credential store"
  [ "$(stat -c %a "$store")" = 600 ] || fail "ok: the credential store is not private"
  grep -q "LK_3917460285_LarkServiceName" "$store" || fail "ok: the authorisation is not in the credential store"
  ! grep -rq "LTOKEN" "$work/ok/home/Library/Preferences" || fail "ok: the token reached the user defaults"
fi
run no-expiry '"退出登录"'
run denied 'screen "登录"' '^alert'
run page-error '^alert "登录失败"'
run token-error '^alert "登录失败"'
run token-without-uid '^alert "登录失败"'
run user-error '^alert "登录失败"'
run page-unreachable '^alert "网络不给力'
[ -n "${ran:-}" ] || fail "no scenario $only"

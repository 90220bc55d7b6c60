#!/usr/bin/env bash
# The account screens from the terminal session: the program against the
# local community service with the account walkthrough, in a throw-away home.
#   walkthrough_test.sh CORVANE COMMUNITY_SERVICE FIXTURES SCRIPT
set -euo pipefail
corvane=$1 service=$2 fixtures=$3 script=$4
end_to_end_name="walkthrough"
. "$(dirname "$0")/../support/end_to_end.sh"
start_community "$work" "$service" "$fixtures"
status=0
"$corvane" --home "$work/home" --strings "$work/overlay.strings" --script "$script" >"$work/out.txt" || status=$?
cat "$work/out.txt"
[ "$status" -eq 0 ] || fail "the script stopped with status $status"
# Each screen of the account area is visited, and the seed account logs in and out.
for title in 更多 登录 关于我们 应用推荐 二维码扫描 注册新用户; do
  grep -q "^screen \"$title\"" "$work/out.txt" || fail "the screen \"$title\" was not shown"
done
grep -q '"退出登录"' "$work/out.txt" || fail "the seed account did not log in"
grep -q '^alert "软件更新" "您的应用是最新版"' "$work/out.txt" || fail "the version check did not answer"
grep -q '^alert "确定是否退出登录？"' "$work/out.txt" || fail "logout did not ask"
[ "$(tail -n +2 "$work/out.txt" | grep -c '"登录Corvane"')" -ge 2 ] || fail "the menu did not return to logged out"

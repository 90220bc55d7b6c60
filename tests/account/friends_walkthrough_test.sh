#!/usr/bin/env bash
# Invitations, binding, contacts, friends and feedback from the terminal
# session: the program against the local community service with the friends
# walkthrough, a contacts file as the phone book and the SMS composer's record
# in a file, in a throw-away home.
#   friends_walkthrough_test.sh CORVANE COMMUNITY_SERVICE FIXTURES SCRIPT CONTACTS
set -euo pipefail
corvane=$1 service=$2 fixtures=$3 script=$4 contacts=$5
end_to_end_name="walkthrough"
. "$(dirname "$0")/../support/end_to_end.sh"
start_community "$work" "$service" "$fixtures"
status=0
CORVANE_CONTACTS="$contacts" CORVANE_SMS_LOG="$work/sms.log" \
  "$corvane" --home "$work/home" --strings "$work/overlay.strings" --script "$script" >"$work/out.txt" || status=$?
cat "$work/out.txt"
[ "$status" -eq 0 ] || fail "the script stopped with status $status"
for title in 邀请好友 绑定手机 手机通讯录匹配 新信息 Vaspo好友 意见反馈; do
  grep -q "^screen \"$title\"" "$work/out.txt" || fail "the screen \"$title\" was not shown"
done
grep -q '^    "小明"' "$work/out.txt" || fail "the invited friends were not listed"
grep -q '^"138-0000-1111"' "$work/out.txt" || fail "the number was not bound"
grep -q '"勾选六 赵"' "$work/out.txt" || fail "the contacts file was not matched"
grep -q 'button "勾选[^"]*" selected' "$work/out.txt" || fail "a ticked contact does not show its tick"
grep -q '^alert "邀请短信发送成功。"' "$work/out.txt" || fail "the contacts were not invited"
# The success is told once the composer has sent, not before.
[ "$(grep -n '^alert "邀请短信发送成功。"' "$work/out.txt" | head -1 | cut -d: -f1)" -gt \
  "$(grep -n '^> tap 发送' "$work/out.txt" | head -1 | cut -d: -f1)" ] || fail "the success was told before the message was sent"
grep -q '"recipients":\["13900000006","13900000007"\]' "$work/sms.log" || fail "the SMS was not composed"
grep -q '^alert "邀请私信发送成功！"' "$work/out.txt" || fail "the friend was not invited"
grep -q '"希望能加上夜间模式\\n手机型号：' "$work/out.txt" || fail "the feedback did not reach the thread"

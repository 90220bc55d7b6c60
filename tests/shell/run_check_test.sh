#!/usr/bin/env bash
# What only the program can tell (a picture that does not decode, a table
# that does not parse, a sound that is text, a position file without a
# position) scripts/run asks the program, and refuses with its reason before
# any service starts; so do the sign-in services for their scenarios. A string
# table of the user's own goes under the services' addresses. With the programs of a build tree (see run_tree.sh).
#   run_check_test.sh SOURCE_DIR BUILD_DIR [PART/PARTS]
# PART/PARTS: only that part of the rows (tests/shell/parts.sh), each a run or
# two, three of them with the services and the application.
set -uo pipefail
source_dir=$1 build_dir=$2
source "$source_dir/tests/shell/run_tree.sh"
source "$source_dir/tests/shell/parts.sh"
take_part "${3:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_run_tree "$source_dir" "$build_dir" "$work"
export CORVANE_RUN_PREBUILT=$build_dir
run=$work/tree/scripts/run
corvane=$build_dir/Classes/shell/corvane
printf 'show\n' >"$work/show.corvane"
printf '\x89PNG\r\n\x1a\n' >"$work/signature.png"
printf '"URL_login" = \n' >"$work/broken.strings"
printf 'hello, this is no sound\n' >"$work/text.raw"
printf 'no position here\n' >"$work/nowhere.txt"

mkfifo "$work/fifo"

# refused SETTING ARGS...: scripts/run ARGS (with SETTING in its environment)
# ends with status 2 and the program's own reason, and starts no service. (A
# FIFO is refused at once: the time-outs only end a hung run.) A row.
refused() {
  mine || return 1
  local setting=$1
  shift
  (cd "$work" && env "$setting" timeout 120 "$run" --script "$work/show.corvane" "$@") </dev/null >"$work/out" 2>"$work/err"
  local status=$?
  local reason
  reason=$(cd "$work" && env "$setting" CORVANE_HOME="$work/program-home" timeout 60 "$corvane" \
    --script "$work/show.corvane" "$@" --check 2>&1 >/dev/null)
  [ "$status" -eq 2 ] || fail "scripts/run $setting $* ended with $status, not 2: $(cat "$work/err")"
  [ -n "$reason" ] || fail "the program takes $setting $*"
  grep -qxF -- "run: ${reason#corvane: }" "$work/err" || fail "scripts/run $setting $* did not say \"$reason\": $(cat "$work/err")"
  ! grep -q 'service at\|logs are in' "$work/err" || fail "scripts/run $setting $* started services: $(cat "$work/err")"
}
refused CORVANE_NETWORK=wifi --camera "$work/signature.png"
refused CORVANE_NETWORK=wifi --strings "$work/broken.strings"
refused CORVANE_MICROPHONE="$work/text.raw"
refused CORVANE_LOCATION_FILE="$work/nowhere.txt"
refused CORVANE_LOCATION=91,120
refused CORVANE_LOCATION=30,,120
refused CORVANE_LOCATION=30.2,120.1,-5
refused CORVANE_NETWORK=nonsense
refused CORVANE_SMS_LOG=/proc/version
refused CORVANE_CONTACTS="$work/fifo"
# A UTF-16 table the program cannot read (a lone surrogate).
printf '\xff\xfe"\0K\0"\0 \0=\0 \0"\0\0\xd8"\0;\0' >"$work/lone.strings"
refused CORVANE_NETWORK=wifi --strings "$work/lone.strings"

# The sign-in services judge their scenarios themselves, and list them: the
# one list the run, the README and this test take.
for service in quill lark; do
  program=$build_dir/tests/fakes/$service/${service}_service
  setting=CORVANE_${service^^}_SCENARIO
  names=$("$program" --scenarios | paste -sd' ')
  [ -n "$names" ] || fail "the $service service lists no scenarios"
  # A name it does not play, quoted on one line as the program quotes a value.
  given=(bogus $'denied\n' $'ok\xff')
  shown=('"bogus"' '"denied\n"' $'"ok\xef\xbf\xbd"')
  for ((i = 0; i < ${#given[@]}; i++)); do
    mine || continue
    (cd "$work" && env "$setting=${given[i]}" "$run" --script "$work/show.corvane") </dev/null >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" -eq 2 ] || fail "scripts/run with $setting=${shown[i]} ended with $status, not 2: $(cat "$work/err")"
    grep -qxF "run: $setting: the scenario ${shown[i]} is none of: $names" "$work/err" && ! grep -qv '^run: ' "$work/err" ||
      fail "scripts/run with $setting=${shown[i]} did not name the scenarios in one line: $(cat -A "$work/err")"
    ! grep -q 'service at\|logs are in' "$work/err" || fail "scripts/run with $setting=${shown[i]} started services"
  done
  # The README names every scenario but ok, in the sentence on the setting.
  documented=$(tr '\n' ' ' <"$source_dir/README.md" | grep -oE "\`$setting\` picks another reply shape[^;]*" |
    grep -oE '`[a-z-]+`' | tr -d '`' | sort | paste -sd' ')
  [ "$documented" = "$(tr ' ' '\n' <<<"$names" | grep -vx ok | sort | paste -sd' ')" ] ||
    fail "the README's $setting scenarios ($documented) are not the service's ($names)"
done
# Each scenario the service lists is one the run plays.
if mine; then
  (cd "$work" && CORVANE_LARK_SCENARIO=$(tail -1 < <("$build_dir/tests/fakes/lark/lark_service" --scenarios)) \
    "$run" --script "$work/show.corvane") </dev/null >"$work/out" 2>"$work/err" ||
    fail "a run with a listed scenario failed: $(tail -3 "$work/err")"
fi

# The user's tables under the services': their own addresses give way to the
# run's, so the application reaches the community. Each goes to the program as
# it is: a UTF-16 one of 12 MiB that in UTF-8 would pass the program's bound
# of 16 MiB, and a last line without its end.
if mine; then
  printf '"URL_login" = "http://127.0.0.1:9/";\n// a last line without its end' >"$work/mine.strings"
  {
    printf '\xff\xfe'
    awk 'BEGIN {
      value = "附近的咖啡"
      for (j = 0; j < 8; j++) value = value value
      for (i = 0; i < 5000; i++) printf "\"KEY_%d\" = \"%s\";\n", i, value
      print "\"URL_login\" = \"http://127.0.0.1:9/\";"
    }' | iconv -f UTF-8 -t UTF-16LE
  } >"$work/wide.strings"
  [ "$(stat -c %s "$work/wide.strings")" -gt $((12 << 20)) ] && [ "$(stat -c %s "$work/wide.strings")" -lt $((16 << 20)) ] ||
    fail "the UTF-16 table is not between 12 and 16 MiB"
  (cd "$work" && "$run" --strings "$work/mine.strings" --strings "$work/wide.strings" --script "$work/show.corvane") \
    </dev/null >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq 0 ] || fail "a run with tables of its own ended with $status: $(tail -5 "$work/err")"
  grep -q '^screen "杭州"' "$work/out" || fail "a run with tables of its own did not reach the community: $(tail -20 "$work/out")"
fi

# A script that can be read once (a FIFO with a writer) is read by the
# application alone: the check before the services opens nothing of it, and
# the run shows every line the writer wrote.
if mine; then
  (printf 'show\nshow\n' >"$work/fifo") &
  writer=$!
  (cd "$work" && timeout 300 "$run" --script "$work/fifo") </dev/null >"$work/out" 2>"$work/err"
  status=$?
  kill "$writer" 2>/dev/null
  wait "$writer" 2>/dev/null
  [ "$status" -eq 0 ] || fail "a run of a script from a FIFO ended with $status: $(tail -3 "$work/err")"
  [ "$(grep -c '^> show' "$work/out")" -eq 2 ] || fail "a run of a script from a FIFO lost its lines: $(grep '^>' "$work/out")"
fi

part_said
[ "$failures" -eq 0 ] || exit 1
echo "scripts/run refused what the program refuses before starting a service, and kept the services over a table"

#!/usr/bin/env bash
# scripts/run twice at once, as two terminals run it: with two homes each run
# has its own services (addresses) and logs; on one home the second run is
# refused at once, naming the first's process, and the first goes on
# unharmed; a run killed outright leaves its home free. The runs are
# interactive, reading actions from pipes this test holds open, with the
# programs of a build tree (see run_tree.sh).
# Its rows (each pass of a loop below, each other block) are dealt round parts
# (parts.sh).
#   run_twice_test.sh SOURCE_DIR BUILD_DIR [PART/PARTS]
set -uo pipefail
source_dir=$1 build_dir=$2
source "$source_dir/tests/shell/run_tree.sh"
source "$source_dir/tests/shell/parts.sh"
take_part "${3:-}"
work=$(mktemp -d)
declare -A pid=()
cleanup() {
  local p
  for p in "${pid[@]}"; do kill -KILL -- "-$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
make_run_tree "$source_dir" "$build_dir" "$work"
touch "$work/go"
run=$work/tree/scripts/run
printf 'show\n' >"$work/show.corvane"

# start NAME ARGS...: starts scripts/run ARGS in a process group of its own,
# reading the pipe $work/NAME.in (held open on the descriptor in $opened);
# waits until it starts the application.
start() {
  local name=$1
  shift
  rm -f "$work/$name".{in,out,err}
  mkfifo "$work/$name.in"
  (cd "$work" && exec setsid "$run" "$@") <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
  pid[$name]=$!
  exec {opened}>"$work/$name.in"
  waits_for "$work/$name.err" '^run: (starting the application|the script runs in)' ||
    fail "$name ($*) did not start the application: $(cat "$work/$name.err")"
}

# finish NAME FD: ends the run with quit; it must end with status 0 after a
# screen.
finish() {
  local name=$1 fd=$2
  printf 'show\nquit\n' >&"$fd"
  exec {fd}>&-
  run_ends "$name" "${pid[$name]}"
  unset "pid[$name]"
  [ "$status" -eq 0 ] || fail "$name ended with $status: $(tail -5 "$work/$name.err")"
  grep -q '^screen ' "$work/$name.out" || fail "$name showed no screen"
}

# once NAME ARGS...: scripts/run ARGS to its end (run_ends), in a process
# group of its own, reading nothing; its output in $work/NAME.out and
# $work/NAME.err, status how it ended.
once() {
  local name=$1
  shift
  (cd "$work" && exec setsid "$run" "$@") </dev/null >"$work/$name.out" 2>"$work/$name.err" &
  run_ends "$name ($*)" "$!"
}

# Where a run's services listen, and their logs, as it says them.
addresses() { grep -oE '^run: [^(]* at http://127\.0\.0\.1:[0-9]+' "$1" | sed 's/.* at //' | sort; }
logs() { grep ' at http' "$1" | grep -oE '\(log: [^;)]*|listed in [^)]*' | sed 's/^(log: //; s/^listed in //' | sort; }

# Two homes, both in the build's own folder and with a build tree's programs.
for prebuilt in "" "$build_dir"; do
  export CORVANE_RUN_PREBUILT=$prebuilt
  mine || continue
  start a --home "$work/homes/a"
  a_in=$opened
  start b --home "$work/homes/b"
  b_in=$opened
  if [ "$(addresses "$work/a.err" | wc -l)" -ne 6 ] || [ "$(logs "$work/a.err" | wc -l)" -ne 6 ]; then
    fail "a named not six services and their logs: $(cat "$work/a.err")"
  fi
  [ -z "$(comm -12 <(addresses "$work/a.err") <(addresses "$work/b.err"))" ] ||
    fail "two runs share services${prebuilt:+ (programs of $prebuilt)}: $(comm -12 <(addresses "$work/a.err") <(addresses "$work/b.err"))"
  [ -z "$(comm -12 <(logs "$work/a.err") <(logs "$work/b.err"))" ] ||
    fail "two runs share logs${prebuilt:+ (programs of $prebuilt)}: $(comm -12 <(logs "$work/a.err") <(logs "$work/b.err"))"
  # Each run's community log says the address that run gave its application.
  for name in a b; do
    log=$(sed -n 's/^run: community service at .*(log: \([^;]*\);.*/\1/p' "$work/$name.err")
    address=$(sed -n 's/^run: community service at \([^ ]*\) .*/\1/p' "$work/$name.err")
    grep -qF "listening on $address" "$log" 2>/dev/null || fail "$name's log $log does not say its address $address"
  done
  finish a "$a_in"
  finish b "$b_in"
done

# One home: the second run is refused before it starts a program, whether
# the home is named or both runs are interactive in the default one; the
# first goes on.
unset CORVANE_RUN_PREBUILT
for home in "$work/homes/shared" ""; do
  mine || continue
  start first ${home:+--home "$home"}
  first_in=$opened
  once second ${home:+--home "$home"} ${home:+--script "$work/show.corvane"}
  [ "$status" -eq 2 ] || fail "a second run on ${home:-the default home} ended with $status, not 2"
  grep -qxF "run: the home ${home:-$work/tree/build/run/home} is in use by process ${pid[first]}; --home DIR runs in another folder" \
    "$work/second.err" || fail "the second run did not name the home and the first run: $(cat "$work/second.err")"
  ! grep -q 'service at\|starting the application' "$work/second.err" ||
    fail "the refused run went on: $(cat "$work/second.err")"
  finish first "$first_in"
done

# A run killed outright, its services and application with it, leaves the
# home free (its lock file names a process that is gone).
export CORVANE_RUN_PREBUILT=$build_dir
if mine; then
  start killed --home "$work/homes/killed"
  kill -KILL -- "-${pid[killed]}"
  wait "${pid[killed]}" 2>/dev/null
  unset "pid[killed]"
  exec {opened}>&-
  once after --home "$work/homes/killed" --script "$work/show.corvane"
  [ "$status" -eq 0 ] || fail "a run after a killed one ended with $status: $(cat "$work/after.err")"
fi

# The run alone killed outright, as kill -9 of its process does: the program
# and the services end with it, its temporary folder goes, and its home is
# free at once, interactive or a script (in a fresh home of its own).
export TMPDIR=$work/tmp
printf 'show\nwait 60\n' >"$work/slow.corvane"
kids_ended() {
  local kid
  for kid in $kids; do ended "$kid" || return 1; done
}
if mine; then
  for how in interactive script; do
    rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
    if [ "$how" = script ]; then start killed --script "$work/slow.corvane"; else start killed --home "$work/homes/killed"; fi
    waits_until pgrep -P "${pid[killed]}" -f shell/corvane >/dev/null || fail "the $how run started no program"
    kids=$(ps -o pid= --ppid "${pid[killed]}")
    kill -KILL "${pid[killed]}"
    wait "${pid[killed]}" 2>/dev/null
    unset "pid[killed]"
    exec {opened}>&-
    # (Each one that outlives it is killed: nothing of it holds on past the
    # row, and the other way to run is not tried, within ctest's time.)
    if ! waits_until kids_ended; then
      # shellcheck disable=SC2086  # one number a word
      kill_outliving "the killed $how run was outlived by" $kids
      left_nothing "the killed $how run"
      break
    fi
    left_nothing "the killed $how run"
  done
  once after --home "$work/homes/killed" --script "$work/show.corvane"
  [ "$status" -eq 0 ] || fail "a run after a killed one ended with $status: $(cat "$work/after.err")"
fi
unset TMPDIR

# A home held by a program its ended run left is refused naming that
# program, never the run that is gone; its name is a name, not a pattern.
if mine; then
  held="$work/homes/held [1]"
  mkdir -p "$held"
  sleep 0 &
  dead=$!
  wait "$dead"
  echo "$dead" >"$held/.corvane-run.lock"
  bash -c 'exec 9<"$1" && flock 9 && exec sleep 60' _ "$held" &
  pid[holder]=$!
  waits_until bash -c '! flock -n "$1" true' _ "$held"
  once held --home "$held" --script "$work/show.corvane"
  named=$(sed -n 's/^run: the home .* is in use by process \([0-9]*\);.*/\1/p' "$work/held.err")
  [ "$status" -eq 2 ] && [ "$named" = "${pid[holder]}" ] ||
    fail "a home held after its run ended was not refused naming a living process: $(cat "$work/held.err")"
  kill "${pid[holder]}"
  unset "pid[holder]"
fi

part_said
[ "$failures" -eq 0 ] || exit 1
echo "two runs at once kept apart, one home refused to the second, a killed run left its home free"

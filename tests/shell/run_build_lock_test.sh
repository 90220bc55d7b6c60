#!/usr/bin/env bash
# Two builds of one tree take turns: a scripts/run, or a scripts/test on the
# same build folder, started while a scripts/run builds says that it waits,
# and builds only once the first build is done. The build is a stand-in that
# notes two builds at once (see run_tree.sh).
#   run_build_lock_test.sh SOURCE_DIR BUILD_DIR [PART/PARTS]
# PART/PARTS: only that part of the rows (tests/shell/parts.sh), most of them
# runs with the services and the application.
set -uo pipefail
source_dir=$1 build_dir=$2
source "$source_dir/tests/shell/run_tree.sh"
source "$source_dir/tests/shell/parts.sh"
take_part "${3:-}"
work=$(mktemp -d)
first= holder=
trap '[ -z "$first" ] || kill "$first" 2>/dev/null; [ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
make_run_tree "$source_dir" "$build_dir" "$work"
tree=$work/tree
printf 'show\n' >"$work/show.corvane"
unset CORVANE_RUN_PREBUILT

waiting_or_overlapping() { grep -qE -- "$1" "$work/second.err" 2>/dev/null || [ -e "$work/overlaps" ]; }

# in_background NAME [SETTING=VALUE...] COMMAND...: starts COMMAND in $work,
# writing to $work/NAME.out and $work/NAME.err; its process is in $started.
# The files are emptied here, before it starts: a child that runs late must
# not leave what an earlier command wrote there to be read as its own words.
in_background() {
  local name=$1
  shift
  : >"$work/$name.out"
  : >"$work/$name.err"
  (cd "$work" && exec env "$@") </dev/null >"$work/$name.out" 2>"$work/$name.err" &
  started=$!
}

# The second comer: its command and the prefix of what it says.
for second in "run:$tree/scripts/run --script $work/show.corvane" "test:$tree/scripts/test"; do
  mine || continue
  prefix=${second%%:*}
  rm -f "$work/go" "$work/overlaps"
  in_background first "$tree/scripts/run" --script "$work/show.corvane"
  first=$started
  waits_until test -d "$work/building" || fail "the first run did not build: $(cat "$work/first.err")"
  # shellcheck disable=SC2086  # the command's words
  in_background second "CORVANE_BUILD_DIR=$tree/build/run" ${second#*:}
  later=$started
  says="^$prefix: another build (or test run )?of this tree is under way \(process $first\); waiting for it$"
  waits_until waiting_or_overlapping "$says"
  grep -qE -- "$says" "$work/second.err" || fail "$prefix did not say it waits for the build: $(cat "$work/second.err")"
  touch "$work/go"
  wait "$first"
  status=$?
  first=
  [ "$status" -eq 0 ] || fail "the first run ended with $status: $(tail -3 "$work/first.err")"
  wait "$later"
  status=$?
  [ "$status" -eq 0 ] || fail "the later $prefix ended with $status: $(tail -3 "$work/second.err")"
  [ ! -e "$work/overlaps" ] || fail "$prefix built beside scripts/run: $(cat "$work/overlaps")"
done

# From here on a build ends at once.
touch "$work/go"

# A test run holds the folder too: a second scripts/test builds only once the
# first one's tests are done.
if mine; then
  rm -f "$work/overlaps" "$work/go-tests"
  touch "$work/hold-tests"
  in_background first "CORVANE_BUILD_DIR=$tree/build/run" "$tree/scripts/test"
  first=$started
  waits_until test -d "$work/testing" || fail "the first scripts/test ran no tests: $(cat "$work/first.err")"
  in_background second "CORVANE_BUILD_DIR=$tree/build/run" "$tree/scripts/test"
  later=$started
  says="^test: another build or test run of this tree is under way \(process $first\); waiting for it$"
  waits_until waiting_or_overlapping "$says"
  grep -qE -- "$says" "$work/second.err" || fail "scripts/test did not wait for the test run: $(cat "$work/second.err")"
  touch "$work/go-tests"
  wait "$first"
  first=
  wait "$later" || fail "the later scripts/test failed: $(tail -3 "$work/second.err")"
  [ ! -e "$work/overlaps" ] || fail "scripts/test built during a test run: $(cat "$work/overlaps")"
  rm -f "$work/hold-tests"
fi

# A waiting build names only a living process: the one that still holds the
# lock when the run that wrote it has ended, for scripts/run and scripts/test.
sleep 0 &
dead=$!
wait "$dead"
for second in "run:$tree/scripts/run --script $work/show.corvane" "test:$tree/scripts/test"; do
  mine || continue
  prefix=${second%%:*}
  echo "$dead" >"$tree/build/run/.build.lock"
  bash -c 'exec 9>>"$1" && flock 9 && exec sleep 60' _ "$tree/build/run/.build.lock" &
  holder=$!
  waits_until bash -c '! flock -n "$1" true' _ "$tree/build/run/.build.lock"
  # shellcheck disable=SC2086  # the command's words
  in_background second "CORVANE_BUILD_DIR=$tree/build/run" ${second#*:}
  later=$started
  waits_until grep -q 'another build' "$work/second.err"
  line=$(grep 'another build' "$work/second.err")
  [[ $line == "$prefix: "*"(its run, process $dead, has ended; process $holder goes on); waiting for it" ]] ||
    fail "$prefix did not name the living holder $holder of an ended run's build: $line"
  kill "$holder"
  holder=
  wait "$later" || fail "the $prefix after the ended build failed: $(tail -3 "$work/second.err")"
done

# A test process that outlives its test run holds nothing: the next build
# goes on at once.
if mine; then
  touch "$work/leak"
  (cd "$work" && CORVANE_BUILD_DIR=$tree/build/run exec "$tree/scripts/test") </dev/null >"$work/first.out" 2>"$work/first.err" ||
    fail "the leaking scripts/test failed: $(tail -3 "$work/first.err")"
  rm -f "$work/leak"
  holder=$(cat "$work/leaked")
  in_background second "$tree/scripts/run" --script "$work/show.corvane"
  later=$started
  waits_until bash -c '! kill -0 "$1" 2>/dev/null || grep -q "another build" "$2"' _ "$later" "$work/second.err"
  ! grep -q 'another build' "$work/second.err" || fail "a process a test run left kept the build folder: $(cat "$work/second.err")"
  kill "$later" 2>/dev/null
  wait "$later" || fail "the run after a leaking test run failed: $(tail -3 "$work/second.err")"
  kill "$holder"
  holder=
fi

# The logs of the twenty latest runs are kept, this one's among them.
if mine; then
  rm -rf "$tree/build/run/logs"
  for n in $(seq 10 34); do mkdir -p "$tree/build/run/logs/20000101-0000$n-$dead"; done
  (cd "$work" && "$tree/scripts/run" --script "$work/show.corvane") </dev/null >"$work/logs.out" 2>"$work/logs.err" ||
    fail "the run with old logs failed: $(tail -3 "$work/logs.err")"
  kept=$(find "$tree/build/run/logs" -mindepth 1 -maxdepth 1 -type d | wc -l)
  [ "$kept" -eq 20 ] || fail "$kept runs' logs kept, not 20"
  [ -d "$tree/build/run/logs/20000101-000016-$dead" ] && [ ! -d "$tree/build/run/logs/20000101-000015-$dead" ] ||
    fail "not the latest runs' logs were kept: $(ls "$tree/build/run/logs")"
fi

part_said
[ "$failures" -eq 0 ] || exit 1
echo "a second build of the tree waited for the first, and for a test run"

#!/usr/bin/env bash
# Two builds of one tree take turns: a scripts/run, or a scripts/test on the
# same build folder, started while a scripts/run builds says that it waits,
# and builds only once the first build is done. The build is a stand-in that
# notes two builds at once (see run_tree.sh).
#   run_build_lock_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1 build_dir=$2
source "$source_dir/tests/shell/run_tree.sh"
work=$(mktemp -d)
first=
trap '[ -z "$first" ] || kill "$first" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
make_run_tree "$source_dir" "$build_dir" "$work"
tree=$work/tree
printf 'show\n' >"$work/show.corvane"
unset CORVANE_RUN_PREBUILT

waiting_or_overlapping() { grep -qE -- "$1" "$work/second.err" 2>/dev/null || [ -e "$work/overlaps" ]; }

# The second comer: its command and the prefix of what it says.
for second in "run:$tree/scripts/run --script $work/show.corvane" "test:$tree/scripts/test"; do
  prefix=${second%%:*}
  rm -f "$work/go" "$work/overlaps"
  (cd "$work" && exec "$tree/scripts/run" --script "$work/show.corvane") </dev/null >"$work/first.out" 2>"$work/first.err" &
  first=$!
  waits_until test -d "$work/building" || fail "the first run did not build: $(cat "$work/first.err")"
  # shellcheck disable=SC2086  # the command's words
  (cd "$work" && CORVANE_BUILD_DIR=$tree/build/run exec ${second#*:}) </dev/null >"$work/second.out" 2>"$work/second.err" &
  later=$!
  says="^$prefix: another build of this tree is under way \(process $first\); waiting for it$"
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

[ "$failures" -eq 0 ] || exit 1
echo "a second build of the tree waited for the first"

#!/usr/bin/env bash
# The README's examples that are typed at the prompt ("scripts/run ...   #
# then: tap A, tap B"), run as a person types them on a first launch: the
# example's command line through scripts/run, with the actions after "then:"
# (a remark in parentheses left out) as its script. Each must end with
# status 0.
#   readme_typed_example_test.sh SOURCE_DIR BUILD_DIR
# The programs come from BUILD_DIR instead of a build of scripts/run's own.
set -uo pipefail
source_dir=$1 build_dir=$2
cd "$source_dir"
export CORVANE_RUN_PREBUILT=$build_dir
work=$build_dir/readme_examples/typed
rm -rf "$work"
mkdir -p "$work"
for entry in "$source_dir"/*; do ln -s "$entry" "$work/"; done

# Each example's line inside a ```sh block: the command, a tab, the actions.
awk '
  /^```sh/ { inside = 1; next }
  /^```/ { inside = 0; next }
  !inside || !/^scripts\/run .*# then: / { next }
  {
    command = $0; sub(/[[:space:]]*#.*/, "", command)
    actions = $0; sub(/.*# then: /, "", actions)
    printf "%s\t%s\n", command, actions
  }' README.md >"$work/examples"
[ -s "$work/examples" ] || { echo "FAILED: README has no example typed at the prompt" >&2; exit 1; }

failures=0
n=0
while IFS=$'\t' read -r command actions; do
  n=$((n + 1))
  script=$work/typed-$n.corvane
  printf '%s\n' "$actions" | sed 's/ ([^)]*)//g; s/, /\n/g' >"$script"
  echo "example: $command, then: $(paste -sd'|' "$script")"
  (cd "$work" && bash -c "$command --script $script") >"$work/typed-$n.out" 2>&1
  status=$?
  if [ "$status" -ne 0 ]; then
    cat "$work/typed-$n.out"
    echo "FAILED: the example ($command, then: $actions) ended with status $status" >&2
    failures=$((failures + 1))
  fi
done <"$work/examples"
[ "$failures" -eq 0 ] || exit 1
echo "$n example(s) typed at the prompt passed on a first launch"

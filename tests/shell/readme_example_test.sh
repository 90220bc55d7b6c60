#!/usr/bin/env bash
# One example of the README, run as a person runs it: the README's own command
# line (with its settings), through scripts/run in its default home, twice in
# a row; both runs must end with status 0.
#   readme_example_test.sh SOURCE_DIR BUILD_DIR SCRIPT
# SCRIPT is the script the example names (tests/shell/browse.corvane); the
# programs come from BUILD_DIR instead of a build of scripts/run's own.
set -uo pipefail
source_dir=$1 build_dir=$2 script=$3
cd "$source_dir"

# The README's command for SCRIPT: its lines inside a ```sh block, continued
# lines joined.
command=$(awk -v script="$script" '
  /^```sh/ { inside = 1; next }
  /^```/ { inside = 0; next }
  !inside { next }
  {
    line = pending $0
    if (line ~ /\\$/) { pending = substr(line, 1, length(line) - 1) " "; next }
    pending = ""
    if (index(line, "scripts/run --script " script " ") || line ~ ("scripts/run --script " script "$")) print line
  }' README.md)
if [ -z "$command" ]; then
  echo "README: no example runs $script" >&2
  exit 1
fi
if [ "$(printf '%s\n' "$command" | wc -l)" -ne 1 ]; then
  echo "README: more than one example runs $script:" >&2
  printf '%s\n' "$command" >&2
  exit 1
fi
echo "example: $command"

export CORVANE_RUN_PREBUILT=$build_dir
# The example runs in a folder of its own that shows the source tree, so what
# it writes in the current folder (a snapshot) stays out of the tree.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for entry in "$source_dir"/*; do ln -s "$entry" "$work/"; done
out=$work/example.out
for run in 1 2; do
  (cd "$work" && bash -c "$command") >"$out" 2>&1
  status=$?
  if [ "$status" -ne 0 ]; then
    cat "$out"
    echo "FAILED: run $run of the example ended with status $status" >&2
    exit 1
  fi
  grep -q '^screen ' "$out" || { cat "$out"; echo "FAILED: run $run showed no screen" >&2; exit 1; }
done
tail -5 "$out"
echo "the example passed twice in a row"

#!/usr/bin/env bash
# One example of the README, run as a person runs it: the README's own command
# line (with its settings), through scripts/run in its default home; it must
# end with status 0 and show a screen.
#   readme_example_test.sh SOURCE_DIR BUILD_DIR SCRIPT first|again
# "first" runs it in a fresh folder; "again" runs it a second time in the
# folder the first run left (what that run wrote, a snapshot, is still there),
# as a person runs an example twice in a row.
# SCRIPT is the script the example names (tests/shell/browse.corvane); the
# programs come from BUILD_DIR instead of a build of scripts/run's own.
set -uo pipefail
source_dir=$1 build_dir=$2 script=$3 launch=${4:-first}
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
name=$(basename "$script")
work=$build_dir/readme_examples/${name%.*}
case $launch in
  first)
    rm -rf "$work"
    mkdir -p "$work"
    for entry in "$source_dir"/*; do ln -s "$entry" "$work/"; done
    ;;
  again)
    [ -d "$work" ] || { echo "FAILED: no folder of a first run ($work)" >&2; exit 1; } ;;
  *)
    echo "readme_example_test: first or again, not $launch" >&2
    exit 2
    ;;
esac
out=$work/example-$launch.out
(cd "$work" && bash -c "$command") >"$out" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
  cat "$out"
  echo "FAILED: the $launch run of the example ended with status $status" >&2
  exit 1
fi
grep -q '^screen ' "$out" || { cat "$out"; echo "FAILED: the $launch run showed no screen" >&2; exit 1; }
tail -5 "$out"
echo "the example's $launch run passed"

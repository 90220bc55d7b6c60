#!/usr/bin/env bash
# Every unit of the tree that sets a struct by designators (Options{.x = ...})
# compiles warning-free with g++, the compiler of scripts/bench and scripts/run.
# g++ warns of each member such a list leaves out that has no initializer of
# its own, and clang (the test build's compiler) never does, so without this
# a warning would show only in the Release builds nobody runs in CI. The
# compiler reads the units (-fsyntax-only): no objects, a few seconds.
#   designated_initializers_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
if ! command -v g++ >/dev/null; then
  echo "skipped: no g++ here"
  exit 77
fi
# A designator opens the list ("{.x =") or a line of its own ("    .x =").
mapfile -t units < <(grep -rlE '(\{ *|^ *)\.[A-Za-z_][A-Za-z0-9_]* *= ' --include='*.cpp' \
  platform net map speech barcode analytics Classes tools bench | sort)
if [ "${#units[@]}" -eq 0 ]; then
  echo "FAILED: no unit of the tree sets a struct by designators (has the pattern gone stale?)" >&2
  exit 1
fi
failures=0
for unit in "${units[@]}"; do
  if ! g++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I. "$unit"; then
    echo "FAILED: $unit does not compile warning-free with g++ (see above)" >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "${#units[@]} units set structs by designators, each member given or initialised"

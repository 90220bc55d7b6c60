#!/usr/bin/env bash
# The thread owner check against a folder of small sources: it must report
# exactly the starts marked "// flagged" there (each way a thread's function
# reaches what it does not hold, and each comment that does not count), and
# none of the others (captures the lambda holds itself, named cases, code in
# comments and strings).
#   thread_owner_rule_selftest.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fixture=$here/thread_owner_rule_fixture
expected=$(grep -n '// flagged$' "$fixture"/*.cpp "$fixture"/*.h | cut -d: -f1,2 | sort)
if actual=$("$here/thread_owner_rule_test.sh" --files "$fixture" 2>&1); then
  echo "FAILED: the check passed a folder with starts that must be reported" >&2
  exit 1
fi
reported=$(grep -o -E '^[^:]*\.(cpp|h):[0-9]*' <<<"$actual" | grep "^$fixture/" | sort)
# The starts the check cannot place are reported once, inside a standard
# header that made them: there when one is marked "// flagged in the standard
# header".
placed_elsewhere=$(grep -c -E '^/[^:]*:[0-9]+: made inside a standard call' <<<"$actual" || true)
marked_elsewhere=$(cat "$fixture"/*.cpp "$fixture"/*.h | grep -c '// flagged in the standard header$' || true)
[ "$marked_elsewhere" -gt 1 ] && marked_elsewhere=1
if [ "$reported" != "$expected" ] || [ "$placed_elsewhere" != "$marked_elsewhere" ]; then
  echo "$actual" >&2
  echo "FAILED: the check reported other starts than the ones marked // flagged:" >&2
  diff <(echo "$expected") <(echo "$reported") >&2 || true
  echo "(reported inside a standard header: $placed_elsewhere, marked so: $marked_elsewhere)" >&2
  exit 1
fi
echo "the check reports exactly the marked starts ($(wc -l <<<"$expected"))"

#!/usr/bin/env bash
# A thread's function that reaches its owner through `this` is safe only in
# the cases docs/ARCHITECTURE.md names ("Exit: nothing another thread reaches
# is destroyed"). Every start of a thread whose function captures `this` says
# which case it is in a comment "Through this: CASE." just above it, so a new
# one cannot slip in without the question being asked.
#   thread_owner_rule_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
cases='never destroyed|joined before it goes|checks released\(\)'
# One awk over every file: a start whose lambda captures this (startThread(NAME,
# [..this..] on one line, or a lifecycle body [..this..](...Run& run)) needs the
# comment within the eight lines above it.
out=$(find "$source_dir"/{Classes,platform,net,map,speech,barcode,analytics} \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 awk -v cases="$cases" '
    FNR == 1 { delete line }
    { line[FNR] = $0 }
    /startThread\([^,]*,[ ]*\[([^]]*[ ,])?this([ ,][^]]*)?\]/ || /\[([^]]*[ ,])?this([ ,][^]]*)?\][ ]*\(([a-z]+::)*(RestartableThread::)?Run&/ {
      ok = 0
      for (i = FNR - 1; i >= 1 && i >= FNR - 8; --i)
        if (line[i] ~ ("// Through this: (" cases ")")) { ok = 1; break }
      if (!ok) printf "%s:%d: %s\n", FILENAME, FNR, $0
    }')
if [ -n "$out" ]; then
  echo "$out" >&2
  echo "FAILED: the thread starts above reach their owner through this without a comment" \
    "\"// Through this: never destroyed|joined before it goes|checks released().\" naming the case" >&2
  exit 1
fi
echo "every thread start that reaches its owner through this names its case"

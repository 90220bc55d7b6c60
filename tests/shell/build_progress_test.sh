#!/usr/bin/env bash
# scripts/run's build progress as a person watches it: each progress line and
# each line of the build log comes while the build is still running, not when
# it ends. The build is played through a pipe kept open, one ninja line at a
# time, and every line must show before the next is written.
#   build_progress_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
reader=
trap '[ -z "$reader" ] || kill "$reader" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

mkfifo "$work/build"
"$source_dir/scripts/build_progress" "$work/build.log" <"$work/build" 2>"$work/err" &
reader=$!
exec 3>"$work/build"

# shows FILE TEXT: waits (at most 10 seconds) until FILE holds a line TEXT.
shows() {
  local file=$1 text=$2
  for _ in $(seq 200); do
    grep -qxF -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# feed LINE [PROGRESS]: writes a line of the build; the log must show it, and
# standard error PROGRESS, while the pipe is still open (the first that does
# not ends the test: the later ones would only wait in vain).
feed() {
  printf '%s\n' "$1" >&3
  shows "$work/build.log" "$1" || { fail "the log did not show \"$1\" while the build ran"; exit 1; }
  if [ $# -gt 1 ] && ! shows "$work/err" "$2"; then
    fail "no \"$2\" after \"$1\" while the build ran: $(cat "$work/err")"
    exit 1
  fi
}

feed "[0/2] Re-checking globbed directories..."
feed "[1/40] Building CXX object platform/foundation/CMakeFiles/a.dir/a.cpp.o" "run: 40 steps to build"
feed "[2/40] Building CXX object platform/foundation/CMakeFiles/a.dir/b.cpp.o" "run: built 2 of 40 steps"
feed "[3/40] Building CXX object platform/foundation/CMakeFiles/a.dir/c.cpp.o"
feed "warning: a compiler's note between the steps"
feed "[4/40] Building CXX object platform/foundation/CMakeFiles/a.dir/d.cpp.o" "run: built 4 of 40 steps"
feed "[40/40] Linking CXX executable Classes/shell/corvane" "run: built 40 of 40 steps"
feed "ninja: no work to do." "run: nothing to build, the programs are up to date"
exec 3>&-
wait "$reader"
reader=
# Every twentieth of the way and the last step, each once; the check of the
# build files counts no steps of the build.
[ "$(grep -c '^run: built' "$work/err")" -eq 3 ] || fail "progress lines: $(cat "$work/err")"
grep -q "2 steps to build" "$work/err" && fail "the check of the build files was counted: $(cat "$work/err")"
[ "$(wc -l <"$work/build.log")" -eq 8 ] || fail "the log lost lines: $(cat "$work/build.log")"

# The count as a person reads it: one step, a few, many; no time is
# foretold, since cached steps take a moment (150 of them some seconds).
while IFS='|' read -r first says; do
  printf '%s\n' "$first" | "$source_dir/scripts/build_progress" "$work/count.log" 2>"$work/count.err"
  # shellcheck disable=SC2053  # a pattern
  [[ $(head -1 "$work/count.err") == $says ]] || fail "after \"$first\" it said: $(cat "$work/count.err")"
done <<'EOF'
[1/1] Linking CXX executable Classes/shell/corvane|run: 1 step to build
[1/40] Building CXX object a.cpp.o|run: 40 steps to build
[1/150] Building CXX object a.cpp.o|run: 150 steps to build
[1/409] Building CXX object a.cpp.o|run: 409 steps to build
EOF

[ "$failures" -eq 0 ] || exit 1
echo "the build's progress came as it went"

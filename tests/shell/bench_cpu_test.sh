#!/usr/bin/env bash
# scripts/bench pins every case to a CPU of the set it was given: the last
# one, unless CORVANE_BENCH_CPU names another. The script runs as it is, in a
# copy of its folder where the setup and cmake are stand-ins and the one
# benchmark program lists two cases and writes down the CPUs it may use.
#   bench_cpu_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
if ! command -v taskset >/dev/null; then
  echo "skipped: no taskset here"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
mkdir -p "$work/tree/scripts" "$work/tree/build/bench/bench" "$work/path"
cp "$source_dir/scripts/bench" "$work/tree/scripts/bench"
printf '#!/bin/sh\nexit 0\n' >"$work/tree/scripts/setup"
printf '#!/bin/sh\nexit 0\n' >"$work/path/cmake"
cat >"$work/tree/build/bench/bench/bench_pin" <<'PROGRAM'
#!/usr/bin/env bash
case "$1" in
  --benchmark_list_tests=true) printf 'BM_Pin_Ours\nBM_Pin_Peer\n' ;;
  *) sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/$$/status >>"$BENCH_PIN_LOG" ;;
esac
PROGRAM
chmod +x "$work/tree/scripts/bench" "$work/tree/scripts/setup" "$work/path/cmake" \
  "$work/tree/build/bench/bench/bench_pin"

# The CPUs this test may use, lowest first ("0-2,5" is 0 1 2 5).
allowed=()
for part in $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' ' '); do
  for ((c = ${part%-*}; c <= ${part#*-}; c++)); do allowed+=("$c"); done
done
first=${allowed[0]} last=${allowed[-1]}
# Sets whose count names no CPU of theirs: the last alone, the first and the
# last, and all of them as a range, each with its expected CPU; and the one
# asked for.
rows=("$last|$last|" "$first,$last|$last|" "$first-$last|$last|" "$first-$last|$first|$first")
checked=0
for row in "${rows[@]}"; do
  IFS='|' read -r set expected asked <<<"$row"
  log=$work/pins-$checked
  : >"$log"
  if ! out=$(cd "$work" && PATH="$work/path:$PATH" BENCH_PIN_LOG=$log CORVANE_BENCH_CPU=$asked \
    taskset -c "$set" "$work/tree/scripts/bench" 2>&1); then
    fail "scripts/bench under taskset -c $set ended with an error: $out"
  fi
  grep -q "^1 benchmark programs run (pinned to CPU $expected," <<<"$out" ||
    fail "under taskset -c $set${asked:+ with CORVANE_BENCH_CPU=$asked}, not pinned to CPU $expected: $out"
  [ "$(sort -u "$log")" = "$expected" ] ||
    fail "under taskset -c $set, the cases ran on CPUs $(sort -u "$log" | tr '\n' ' ')rather than $expected"
  [ "$(wc -l <"$log")" -eq 2 ] || fail "under taskset -c $set, $(wc -l <"$log") of the 2 cases ran"
  checked=$((checked + 1))
done
echo "scripts/bench pinned to the CPU expected under $checked sets"

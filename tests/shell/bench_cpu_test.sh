#!/usr/bin/env bash
# scripts/bench pins every case to a CPU of the set it was given: the last
# one, unless CORVANE_BENCH_CPU names another. It refuses a name that is no
# benchmark of the tree, and answers --help, before it sets up or builds
# anything; two of one tree at once take turns at the build folder. The
# script runs as it is, in a copy of its folder where the setup and cmake are
# stand-ins (each notes that it ran; a build meeting another one notes that
# too, and holds on while $work/hold is there) and the one benchmark program
# lists two cases and writes down the CPUs it may use.
# With BENCH_MAP_NET (the program), its service "apart" runs on another CPU
# of the set it is given, or on the bench CPU where the set holds one alone.
#   bench_cpu_test.sh SOURCE_DIR [BENCH_MAP_NET]
set -uo pipefail
source_dir=$1 map_net=${2:-}
if ! command -v taskset >/dev/null; then
  echo "skipped: no taskset here"
  exit 77
fi
work=$(mktemp -d)
first_bench=''
trap '[ -z "$first_bench" ] || kill "$first_bench" 2>/dev/null; rm -rf "$work"' EXIT
source "$source_dir/tests/shell/run_tree.sh"  # waits_until
# A failure here ends the test at once (run_tree.sh's fail counts and goes on).
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
tree=$work/tree
mkdir -p "$tree/scripts" "$tree/bench/pin" "$tree/build/bench/bench" "$work/path"
cp "$source_dir/scripts/bench" "$source_dir/scripts/lock.sh" "$source_dir/scripts/root.sh" "$tree/scripts/"
printf 'add_executable(bench_pin bench_pin.cpp)\n' >"$tree/bench/pin/CMakeLists.txt"
cat >"$tree/scripts/setup" <<EOF
#!/bin/sh
echo "setup \$*" >>"$work/calls"
EOF
cat >"$work/path/cmake" <<EOF
#!/usr/bin/env bash
echo "cmake \$*" >>"$work/calls"
[ "\$1" = --build ] || exit 0
mkdir "$work/building" 2>/dev/null || echo "\$PPID: \$*" >>"$work/overlaps"
for _ in \$(seq 1200); do
  [ -e "$work/hold" ] || break
  sleep 0.05
done
rmdir "$work/building" 2>/dev/null
EOF
cat >"$tree/build/bench/bench/bench_pin" <<'PROGRAM'
#!/usr/bin/env bash
case "$1" in
  --benchmark_list_tests=true) printf 'BM_Pin_Ours\nBM_Pin_Peer\n' ;;
  *) sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/$$/status >>"$BENCH_PIN_LOG" ;;
esac
PROGRAM
chmod +x "$tree/scripts/bench" "$tree/scripts/setup" "$work/path/cmake" "$tree/build/bench/bench/bench_pin"
export PATH=$work/path:$PATH BENCH_PIN_LOG=$work/pins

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
  : >"$work/pins"
  if ! out=$(cd "$work" && CORVANE_BENCH_CPU=$asked taskset -c "$set" "$tree/scripts/bench" 2>&1); then
    fail "scripts/bench under taskset -c $set ended with an error: $out"
  fi
  grep -q "^1 benchmark programs run (pinned to CPU $expected," <<<"$out" ||
    fail "under taskset -c $set${asked:+ with CORVANE_BENCH_CPU=$asked}, not pinned to CPU $expected: $out"
  [ "$(sort -u "$work/pins")" = "$expected" ] ||
    fail "under taskset -c $set, the cases ran on CPUs $(sort -u "$work/pins" | tr '\n' ' ')rather than $expected"
  [ "$(wc -l <"$work/pins")" -eq 2 ] || fail "under taskset -c $set, $(wc -l <"$work/pins") of the 2 cases ran"
  checked=$((checked + 1))
done
echo "scripts/bench pinned to the CPU expected under $checked sets"

# A name of the tree runs that program; any other name (mistyped, a part of
# one, an option) is refused in one line, before the set-up or a build, and
# --help answers at once, whatever else is named.
: >"$work/pins"
out=$(cd "$work" && "$tree/scripts/bench" bench_pin 2>&1) || fail "scripts/bench bench_pin ended with an error: $out"
grep -q "^1 benchmark programs run" <<<"$out" || fail "scripts/bench bench_pin ran no program: $out"
refusals=(
  'bench_jsn|bench: "bench_jsn" is no benchmark of this tree; there are: bench_pin'
  'pin|bench: "pin" is no benchmark of this tree; there are: bench_pin'
  '--fast|bench: unknown option "--fast" (scripts/bench --help says what it takes)'
)
for row in "${refusals[@]}"; do
  name=${row%%|*} said=${row#*|}
  rm -f "$work/calls"
  out=$(cd "$work" && "$tree/scripts/bench" bench_pin "$name" 2>&1)
  status=$?
  [ "$status" -eq 2 ] || fail "scripts/bench bench_pin $name ended with $status, not 2: $out"
  [ "$out" = "$said" ] || fail "scripts/bench bench_pin $name said \"$out\", not \"$said\""
  [ ! -e "$work/calls" ] || fail "scripts/bench bench_pin $name ran $(cat "$work/calls") before its refusal"
done
for help in --help -h; do
  rm -f "$work/calls"
  out=$(cd "$work" && "$tree/scripts/bench" bench_jsn "$help" 2>&1) || fail "scripts/bench $help ended with $?: $out"
  [[ $out == "usage: scripts/bench [bench_name ...]"* ]] || fail "scripts/bench $help said: $out"
  [ ! -e "$work/calls" ] || fail "scripts/bench $help ran $(cat "$work/calls")"
done
echo "scripts/bench refused ${#refusals[@]} names and answered --help before any build"

# Two of one tree at once: the later says that it waits for the earlier, and
# builds once that one is done.
touch "$work/hold"
rm -f "$work/overlaps"
(cd "$work" && exec "$tree/scripts/bench") </dev/null >"$work/first.out" 2>"$work/first.err" &
first_bench=$!
waits_until test -d "$work/building" || fail "the first scripts/bench did not build: $(cat "$work/first.err")"
(cd "$work" && exec "$tree/scripts/bench") </dev/null >"$work/second.out" 2>"$work/second.err" &
second_bench=$!
says="^bench: another build or test run of this tree is under way \(process $first_bench\); waiting for it$"
waits_until eval 'grep -qE -- "$says" "$work/second.err" || [ -e "$work/overlaps" ]'
[ ! -e "$work/overlaps" ] || fail "two scripts/bench built side by side: $(cat "$work/overlaps")"
grep -qE -- "$says" "$work/second.err" || fail "the later scripts/bench did not say it waits: $(cat "$work/second.err")"
rm "$work/hold"
wait "$first_bench" || fail "the first scripts/bench ended with $?: $(cat "$work/first.err")"
first_bench=''
wait "$second_bench" || fail "the later scripts/bench ended with $?: $(cat "$work/second.err")"
[ ! -e "$work/overlaps" ] || fail "two scripts/bench built side by side: $(cat "$work/overlaps")"
grep -q "^1 benchmark programs run" "$work/second.out" || fail "the later scripts/bench ran nothing: $(cat "$work/second.out")"
echo "two scripts/bench of one tree took turns"

[ -n "$map_net" ] || exit 0
# The service apart: the CPU below the bench CPU in the set (the first, in a
# set of the first and the last, where the one below the last may be no CPU
# of the set), or the bench CPU itself in a set of one, said on standard error.
server_cpu() {  # SET: the server_cpu counter of the "apart" case under taskset -c SET
  env -u CORVANE_BENCH_CPU -u CORVANE_BENCH_SERVER_CPU taskset -c "$1" "$map_net" \
    --benchmark_filter='^BM_SearchRoundTripServerApart_Engine/' --benchmark_min_time=0.01 \
    --benchmark_format=json >"$work/map_net.json" 2>"$work/map_net.err" ||
    fail "bench_map_net under taskset -c $1 ended with $?: $(cat "$work/map_net.err")"
  ! grep -q '"error_occurred": true' "$work/map_net.json" ||
    fail "bench_map_net under taskset -c $1: $(grep '"error_message"' "$work/map_net.json")"
  awk '/"server_cpu":/ { v = $2; sub(/,$/, "", v); printf "%d\n", v + 0 }' "$work/map_net.json"
}
rows=("$last|$last")
[ "$first" = "$last" ] || rows+=("$first,$last|$first")
alone="bench_map_net: CPU $last is the only one this process may use: the service \"apart\" shares it"
for row in "${rows[@]}"; do
  IFS='|' read -r set expected <<<"$row"
  got=$(server_cpu "$set")
  [ "$got" = "$expected" ] || fail "under taskset -c $set the service apart ran on CPU ${got:-(none)}, not $expected"
  if [ "$set" = "$last" ]; then
    grep -qxF -- "$alone" "$work/map_net.err" || fail "under taskset -c $set it did not say so: $(cat "$work/map_net.err")"
  elif grep -qF "is the only one" "$work/map_net.err"; then
    fail "under taskset -c $set it said it had one CPU alone: $(cat "$work/map_net.err")"
  fi
done
echo "bench_map_net's service apart on the CPU expected under ${#rows[@]} sets"

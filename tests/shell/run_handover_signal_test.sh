#!/usr/bin/env bash
# A SIGTERM that comes as the run's process becomes another program (the
# script becoming the run's own program, and every other exec of the run's
# process once it holds its signals) is answered as any other: the run says
# it was interrupted, ends with 143 and leaves nothing. strace holds the run
# at the exec's start for 4 s, the test sends the signal meanwhile, and the
# system hands it over as the new program takes its first step, before the
# program could hold it back itself. Only the execs until the run holds its
# signals are left out (its start, and the exec of env that starts it again
# to hold them): a signal until then ends the run as the system ends a
# process, before it has made anything. The build is run_tree.sh's stand-in,
# the programs those of run_stand_ins.sh.
#   run_handover_signal_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
source "$source_dir/tests/shell/run_tree.sh"
source "$source_dir/tests/shell/run_stand_ins.sh"
stand_in_trials "$source_dir"
if ! command -v strace >/dev/null; then
  echo "SKIPPED: no strace here to send a signal at an exec"
  exit 77
fi
: >"$work/show"

# (LeakSanitizer, in a sanitizer build of the run's own program, cannot
# work under strace, and says so with a failure.)
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
# The execs of the run's process alone (no -f), as strace lists them: tried
# (failed ones too, as strace counts them for a delay, from the second: the
# first, which starts the run, is under way as strace takes the run up) and
# done.
if ! (cd "$work" && exec strace -q -q -v -s 4096 -o "$work/execs" -e trace=execve -e signal=none \
  "$run" --home "$work/home" --script "$work/show") </dev/null >/dev/null 2>"$work/err"; then
  if grep -q '^strace: ' "$work/err"; then
    echo "SKIPPED: strace cannot trace here: $(grep '^strace: ' "$work/err" | head -1)"
    exit 77
  fi
  fail "the run without a signal failed: $(tail -3 "$work/err")"
fi
mapfile -t execs < <(grep '^execve(' "$work/execs")
# The run holds its signals from the program its restart starts (env's,
# naming the run's script), else from the shell that runs the script.
start=0
for ((k = 1; k <= ${#execs[@]}; k++)); do
  exec_line=${execs[k - 1]}
  [[ $exec_line == *') = 0' && $exec_line == *"\"$run\""* ]] || continue
  start=$k
  done_before=${exec_line#execve(\"}
  done_before=${done_before%%\"*}
  [[ $done_before != */env ]] || break
done
rows=0
for ((k = start + 1; k <= ${#execs[@]}; k++)); do
  exec_line=${execs[k - 1]}
  [[ $exec_line == *') = 0' ]] || continue
  program=${exec_line#execve(\"}
  program=${program%%\"*}
  before=$done_before
  done_before=$program
  row="SIGTERM at the run's exec $k ($program)"
  rows=$((rows + 1))
  export TMPDIR=$work/tmp/$k
  mkdir -p "$TMPDIR"
  (cd "$work" && exec setsid strace -q -q -o /dev/null -e trace=execve -e signal=none \
    -e inject=execve:delay_enter=4s:when="$((k - 1))" "$run" --home "$work/home" --script "$work/show") \
    </dev/null >/dev/null 2>"$work/err" &
  runner=$!
  # (The run: strace's child, held at its exec: in the system call 59 for
  # a second on end, which no exec strace merely lists takes.)
  in_exec() { grep -qs '^59 ' "/proc/$1/syscall"; }
  held_at_exec() {
    local kid
    for kid in $(pgrep -P "$runner"); do
      in_exec "$kid" && sleep 1 && in_exec "$kid" && held=$kid && return 0
    done
    return 1
  }
  if waits_until held_at_exec; then
    # (Held at this exec: what the process runs until then is the exec before.)
    was=$(readlink "/proc/$held/exe")
    [ "$was" -ef "$before" ] || fail "$row: the run was held in $was, not in $before"
    kill -TERM "$held"
  else
    fail "$row: the run was never held at that exec: $(tail -3 "$work/err")"
    kill -TERM "$runner"
  fi
  trial_ends "$row"
  [ "$status" -eq 143 ] || fail "$row: the run ended with $status, not 143: $(tail -3 "$work/err")"
  grep -qxF 'run: the run was interrupted (SIGTERM)' "$work/err" ||
    fail "$row: the run did not say it was interrupted: $(tail -3 "$work/err")"
  waits_until none_left || fail "$row: the run left: $(leftovers)"
  waits_until no_temporary_folder || fail "$row: the run left its temporary folder: $(ls -A "$TMPDIR")"
  [ ! -e "$work/home" ] || flock -n "$work/home" true || fail "$row: the run left its home in use"
done
[ "$rows" -gt 0 ] || fail "no exec of the run's process to send a signal at: $(cut -c1-120 "$work/execs")"

[ "$failures" -eq 0 ] || exit 1
echo "$rows runs sent SIGTERM as their process became another program each said so, ended with 143 and left nothing"

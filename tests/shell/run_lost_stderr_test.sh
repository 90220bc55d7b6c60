#!/usr/bin/env bash
# A run whose standard error can no longer be written (a pipe whose reader
# has gone, as `scripts/run 2>&1 | cat` after a Ctrl-C; a standard error
# closed, as a terminal that was closed fails each write) still ends whole on
# its signal: its application, which ignores SIGTERM, is killed outright 10 s
# on, the run ends with the signal's status, and nothing of it runs on. The
# build is run_tree.sh's stand-in, the services those of run_stand_ins.sh.
#   run_lost_stderr_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
source "$source_dir/tests/shell/run_tree.sh"
source "$source_dir/tests/shell/run_stand_ins.sh"
stand_in_trials "$source_dir"
# An application that holds on through SIGTERM, SIGINT and SIGHUP.
cat >"$work/programs/Classes/shell/corvane" <<EOF2
#!/usr/bin/env bash
for arg; do [ "\$arg" != --check ] || exit 0; done
trap '' TERM INT HUP
echo 'screen "stand-in"'
exec -a "$work/stubborn-app" sleep 600
EOF2
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

# The run, its standard error lost HOW, once its application runs:
# "pipe": a pipe whose reader has gone, then SIGINT to the run;
# "terminal": a terminal that is closed (its run then gets SIGHUP, and each
# write to it fails).
for how in pipe terminal; do
  row="a run with its standard error a $how"
  mkfifo "$work/in"
  rm -f "$work/said" "$work/pid"
  if [ "$how" = pipe ]; then
    # (The reader goes once the application starts.)
    (cd "$work" && echo "$BASHPID" >"$work/pid" && exec "$run" --home "$work/home" 2>&1 <"$work/in" >/dev/null) |
      { grep -m1 '^run: starting the application' >"$work/said"; } &
  else
    (cd "$work" && SHELL=$BASH exec setsid script -qfec "echo \$\$ >'$work/pid' && exec '$run' --home '$work/home'" /dev/null \
      <"$work/in" >/dev/null 2>&1) &
  fi
  runner=$!
  exec {input}>"$work/in"
  waits_until pgrep -f -- "^$work/stubborn-app" >/dev/null || fail "$row: its application did not start"
  run_pid=$(cat "$work/pid" 2>/dev/null)
  if [ "$how" = pipe ]; then
    waits_until test -s "$work/said" || fail "$row: the reader saw no start"
    kill -INT "$run_pid"
  else
    kill -KILL "$runner"
  fi
  # (The run is no child of the test: its end is waited for by its number.
  # One that hangs ends the test, within ctest's time.)
  hung=
  if ! ends_in_a_minute "$run_pid"; then
    fail "$row: the run never ended: $(signal_state "$run_pid")"
    kill_run "$run_pid"
    hung=1
  fi
  wait "$runner" 2>/dev/null
  status=$?
  [ "$how" != pipe ] || [ "$status" -eq 130 ] || fail "$row: the run ended with $status, not 130"
  runner=
  exec {input}>&-
  rm -f "$work/in"
  left_nothing "$row"
  [ -z "$hung" ] || break
done

[ "$failures" -eq 0 ] || exit 1
echo "runs whose standard error was lost ended whole on their signal"

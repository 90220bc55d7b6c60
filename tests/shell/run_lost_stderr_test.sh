#!/usr/bin/env bash
# A run whose standard error can no longer be written (a pipe whose reader
# has gone, as `scripts/run 2>&1 | cat` after a Ctrl-C; a standard error
# closed, as a terminal that was closed fails each write) still ends whole on
# its signal: its application, which ignores SIGTERM, is killed outright 10 s
# on, the run ends with the signal's status, and nothing of it runs on; so
# too while it builds. The build is run_tree.sh's stand-in, the services
# those of run_stand_ins.sh.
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
# run_ended: the run (run_pid, no child of the test: its end is waited for
# by its number) ends within a minute, else it fails the row and is killed
# (hung is then set, and the test ends within ctest's time); status is then
# how its starter (runner) ended.
run_ended() {
  hung=
  if ! ends_in_a_minute "$run_pid"; then
    fail "$row: the run never ended: $(signal_state "$run_pid")"
    kill_run "$run_pid"
    hung=1
  fi
  wait "$runner" 2>/dev/null
  status=$?
}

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
  run_ended
  [ "$how" != pipe ] || [ "$status" -eq 130 ] || fail "$row: the run ended with $status, not 130"
  runner=
  exec {input}>&-
  rm -f "$work/in"
  left_nothing "$row"
  [ -z "$hung" ] || break
done

# The same while the run builds, before its own program takes over (the
# script's part): "pipe", then SIGINT, ends with 130; "terminal", a
# pseudo-terminal whose other side is closed (the run gets SIGHUP, and each
# write to it fails), with 129, as its starter, a small program that holds
# the other side, reads.
rm -f "$work/go"
for how in pipe terminal; do
  row="a run in its build with its standard error a $how"
  rm -rf "$work/building" "$work/said" "$work/pid" "$work/status"
  if [ "$how" = pipe ]; then
    (cd "$work" && echo "$BASHPID" >"$work/pid" && exec "$run" --home "$work/home" 2>&1 </dev/null >/dev/null) |
      { grep -m1 '^run: building' >"$work/said"; } &
  else
    python3 - "$run" "$work" >"$work/status" <<'EOF2' &
import os, pty, sys, time
run, work = sys.argv[1], sys.argv[2]
pid, side = pty.fork()
if pid == 0:
    os.chdir(work)
    os.execv(run, [run, "--home", work + "/home"])
with open(work + "/pid.new", "w") as f:
    f.write(str(pid))
os.rename(work + "/pid.new", work + "/pid")
seen = b""
while b"run: building" not in seen:
    try:
        chunk = os.read(side, 4096)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
for _ in range(1200):
    if os.path.isdir(work + "/building"):
        break
    time.sleep(0.05)
os.close(side)
print(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
EOF2
  fi
  runner=$!
  waits_until test -d "$work/building" || fail "$row: the run did not build"
  run_pid=$(cat "$work/pid" 2>/dev/null)
  if [ "$how" = pipe ]; then
    waits_until test -s "$work/said" || fail "$row: the reader saw no build"
    kill -INT "$run_pid"
  fi
  run_ended
  [ "$how" = pipe ] || status=$(cat "$work/status")
  want=130
  [ "$how" = pipe ] || want=129
  [ "$status" = "$want" ] || fail "$row: the run ended with $status, not $want"
  runner=
  left_nothing "$row"
  [ -z "$hung" ] || break
done
touch "$work/go"

[ "$failures" -eq 0 ] || exit 1
echo "runs whose standard error was lost ended whole on their signal"

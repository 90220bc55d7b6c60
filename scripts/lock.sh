# shellcheck shell=bash disable=SC2006  # output in backquotes, as scripts/run says why
# The locks of scripts/run and scripts/test (sourced): a home one run uses,
# a build folder one build uses. A lock is a flock on a file that names, in
# it, the process that took it (a home's, on the folder itself, the file
# .corvane-run.lock in it naming the run); the lock itself goes with the last
# process that holds it open, which may be a program the taker left.

# lock_holder FILE [RECORDED]: a living process that holds FILE (a lock file,
# or a folder locked itself; its full path, without symbolic links) open, the
# caller's own processes left out: RECORDED when it is one of them, else the
# first found, else nothing. The path is compared as it is, never as a
# pattern, and may hold any character (a line end too).
lock_holder() {
  local self=$BASHPID
  { printf '%s\0' "$BASHPID" && exec find /proc/[0-9]*/fd -maxdepth 1 -type l -printf '%l\0%p\0' 2>/dev/null; } | {
    local finder target link pid first=""
    IFS= read -r -d '' finder || exit 0
    while IFS= read -r -d '' target && IFS= read -r -d '' link; do
      [ "$target" = "$1" ] || continue
      pid=${link#/proc/}
      pid=${pid%%/*}
      case " $$ $self $BASHPID $finder " in *" $pid "*) continue ;; esac
      if [ "$pid" = "${2:-}" ]; then
        echo "$pid"
        exit 0
      fi
      first=${first:-$pid}
    done
    [ -z "$first" ] || echo "$first"
  } || true
}

# ends_with PARENT COMMAND...: becomes COMMAND, which ends (SIGTERM) when
# PARENT, the process that started it, dies, however it dies (killed outright
# too): the system signals it then. One whose parent died before that was
# asked for does not start (status 2): it finds another parent.
ends_with() {
  exec setpriv --pdeathsig TERM -- bash -c '[ "$PPID" = "$1" ] || exit 2; shift; exec "$@"' ends_with "$@"
}

# await_build_lock FD FILE PREFIX: takes the build folder's lock FILE (its
# full path), open on FD, and writes this process in it. While another build
# or test run holds it, it says so on a line starting PREFIX, naming the
# living holder, and says again each minute that it still waits and for whom.
await_build_lock() {
  local fd=$1 file=$2 prefix=$3 recorded holder self=$BASHPID
  if ! flock -n "$fd"; then
    recorded=`cat "$file" 2>/dev/null || true`
    holder=`lock_holder "$file" "$recorded"`
    if [ -n "$recorded" ] && [ "$holder" != "$recorded" ]; then
      # Its run ended; the programs it started build or test on.
      echo "$prefix: another build or test run of this tree is under way (its run, process $recorded, has ended${holder:+; process $holder goes on}); waiting for it" >&2
    else
      echo "$prefix: another build or test run of this tree is under way${holder:+ (process $holder)}; waiting for it" >&2
    fi
    # In the background, so that a signal to the waiting script is taken at
    # once; and ended by the system when the script ends, however it ends, so
    # that nothing of an ended run waits on (holding what the run held open).
    until (ends_with "$self" flock -w 60 "$fd") & wait $!; do
      recorded=`cat "$file" 2>/dev/null || true`
      holder=`lock_holder "$file" "$recorded"`
      echo "$prefix: still waiting for ${holder:+process $holder, }the build or test run that holds $file" >&2
    done
  fi
  echo "$$" >"$file"
}

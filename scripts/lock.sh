# shellcheck shell=bash disable=SC2016  # eval's commands expand as they run
# The locks of scripts/run and scripts/test, and how the two take a command's
# output (sourced; it turns lastpipe on, which capture needs): a home one run
# uses, a build folder one build uses. A lock is a flock on a file that names,
# in it, the process that took it (a home's, on the folder itself, the file
# .corvane-run.lock in it naming the run); the lock itself goes with the last
# process that holds it open, which may be a program the taker left.

# capture NAME COMMAND [ARG...]: NAME takes what COMMAND (a program, a
# function, or a shell command through eval) writes, less its last line ends,
# and the status is COMMAND's; COMMAND runs in a subshell without set -e. That
# is what a command substitution gives, without its two ways to lose a signal
# the script traps: bash parses a $(...) (a <(...) and >(...) too) as it runs
# the command that holds it, and runs a trap that is due by then in the middle
# of that parse, where the trap fails to parse; and while it waits for the
# end of a substituted command that has written all it will, bash drops a
# SIGINT sent to the script alone, taking it for one the command got and
# handled. Here the script itself reads the output, the last part of a
# pipeline, and for a part it waits for bash runs the SIGINT trap once the
# part ends.
# (The output is read with nothing set for the read alone, IFS say: a trap
# that runs in the middle of it would run with that setting.)
shopt -s lastpipe
capture() {
  local name_=$1 parts_=() taken_ status_=0
  shift
  { set +e; "$@"; } | mapfile -d '' parts_ || status_=$?
  printf -v taken_ %s "${parts_[@]}"
  while [[ $taken_ == *$'\n' ]]; do taken_=${taken_%$'\n'}; done
  printf -v "$name_" %s "$taken_"
  return "$status_"
}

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
# asked for does not start (status 2): it finds another parent. COMMAND
# holds no signal back, whatever its parent holds (scripts/run holds SIGINT,
# SIGTERM and SIGHUP back, and a process starts with its parent's); one held
# back as the parent died comes once it no longer is. (perl, which every
# Debian system has, unblocks them: no shell can.)
ends_with() {
  local unblocked='use POSIX; sigprocmask(SIG_SETMASK, POSIX::SigSet->new) or die "ends_with: $!\n";
exec { $ARGV[0] } @ARGV or die "ends_with: $ARGV[0]: $!\n";'
  exec setpriv --pdeathsig TERM -- bash -c '[ "$PPID" = "$1" ] || exit 2; exec perl -e "$2" -- "${@:3}"' \
    ends_with "$1" "$unblocked" "${@:2}"
}

# ours PID: PID is still a program this shell started and has not reaped: a
# child of it that has not ended. A script signals nothing else: once the
# shell has reaped a program (in a wait, or on its own as the program ends)
# its number is free, and may be another process's by now.
ours() {
  local stat parent
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  # (After its name, which may hold anything: its state, its parent.)
  stat=${stat##*) }
  parent=${stat#* }
  [ "${stat%% *}" != Z ] && [ "${parent%% *}" = "$BASHPID" ]
}

# held_signal: held names the signal (HUP, INT or TERM, the lowest first, as
# the system hands them over) sent to this process while it holds it back,
# and held_status the status a process ended by it has; else both are empty.
# scripts/run holds the three back from its start (a script cannot take a
# signal at every instant, a program can: a trap runs only between commands,
# and one due as the shell replaces itself is lost), so a signal sent to it
# waits until it looks, and is never lost: what it hands over to starts with
# the signal still pending.
held_signal() {
  local field value pending=0
  { while read -r field value; do
    case $field in SigPnd: | ShdPnd:) pending=$((pending | 16#$value)) ;; esac
  done <"/proc/$$/status"; } 2>/dev/null || true
  held='' held_status=''
  if ((pending & 1)); then
    held=HUP held_status=129
  elif ((pending & 2)); then
    held=INT held_status=130
  elif ((pending & 1 << 14)); then
    held=TERM held_status=143
  fi
}

# await PID: waits for the end of PID, a child of this shell, and has its
# status; a signal held back for the script meanwhile (held_signal), or as
# PID ended, is answered within a tenth of a second: the script's function
# interrupted is called (held and held_status name the signal), which ends
# it; a script without one ends with the signal's status.
await() {
  local status=0
  while held_signal && [ -z "$held" ] && ours "$1"; do sleep 0.1; done
  if [ -z "$held" ]; then
    wait "$1" || status=$?
    held_signal
  fi
  if [ -n "$held" ]; then
    ! declare -F interrupted >/dev/null || interrupted
    exit "$held_status"
  fi
  return "$status"
}

# await_build_lock FD FILE PREFIX: takes the build folder's lock FILE (its
# full path), open on FD, and writes this process in it. While another build
# or test run holds it, it says so on a line starting PREFIX, naming the
# living holder, and says again each minute that it still waits and for whom.
await_build_lock() {
  local fd=$1 file=$2 prefix=$3 recorded holder self=$BASHPID
  if ! flock -n "$fd"; then
    capture recorded eval 'cat "$file" 2>/dev/null' || true
    capture holder lock_holder "$file" "$recorded"
    if [ -n "$recorded" ] && [ "$holder" != "$recorded" ]; then
      # Its run ended; the programs it started build or test on.
      echo "$prefix: another build or test run of this tree is under way (its run, process $recorded, has ended${holder:+; process $holder goes on}); waiting for it" >&2 2>/dev/null || true
    else
      echo "$prefix: another build or test run of this tree is under way${holder:+ (process $holder)}; waiting for it" >&2 2>/dev/null || true
    fi
    # In the background, so that a signal to the waiting script is taken at
    # once; and ended by the system when the script ends, however it ends, so
    # that nothing of an ended run waits on (holding what the run held open).
    # (lock_waiter: the wait under way, which a script's clean-up ends first.)
    until (ends_with "$self" flock -w 60 "$fd") & lock_waiter=$! && await "$lock_waiter"; do
      capture recorded eval 'cat "$file" 2>/dev/null' || true
      capture holder lock_holder "$file" "$recorded"
      echo "$prefix: still waiting for ${holder:+process $holder, }the build or test run that holds $file" >&2 2>/dev/null || true
    done
    lock_waiter=''
  fi
  echo "$$" >"$file"
}

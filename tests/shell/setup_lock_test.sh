#!/usr/bin/env bash
# scripts/setup installs one at a time under a lock that no other user can
# take, and opens nothing by a name in a folder others may write in:
# - a link, a dangling link or a FIFO planted in $TMPDIR under the name of a
#   lock file there is left as it is, nothing is made through it, and setup
#   does not wait on it;
# - another user (as root) can neither open its lock folder nor hold it back
#   by a lock on /var/lib/dpkg;
# - while another set-up holds the lock, setup says so, naming the holder,
#   and installs once it is free; a set-up killed outright, waiting or
#   installing, leaves nothing of its own behind;
# - what stands in the lock folder's place and is not a folder of root's
#   alone is refused and left as it is;
# - a user for whom sudo does not bring root is told so.
# Stand-ins answer for dpkg-query (nothing is installed), apt-get (each call
# written down) and sudo (which brings no root). Setup is started through a
# link to it in another folder, with CDPATH set. The test runs in a mount
# space of its own with a /run of its own, where setup's lock folder is made;
# not as root, in a user space of its own too, without the other user.
#   setup_lock_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
if [[ ${2:-} != inside ]]; then
  for space in "--mount --propagation private" "--user --map-root-user --mount"; do
    # shellcheck disable=SC2086  # the options, one word each
    ! unshare $space true 2>/dev/null || exec unshare $space -- "$BASH" "$0" "$source_dir" inside
  done
  echo "skipped: no mount space of its own here, as root or in a user space: setup locks as root alone"
  exit 77
fi
mount -t tmpfs -o mode=755 tmpfs /run || exit 1
# Another user's rows need the real root.
other=()
if [[ -n $(awk '$2 == 0 && $1 == 0' /proc/self/uid_map) ]]; then
  other=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
else
  echo "(not root: another user's rows are not tried)" >&2
fi

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# within SECONDS COMMAND...: COMMAND succeeds within SECONDS, by the clock.
within() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.05
  done
}
chmod 755 "$work"
mkdir -p "$work/bin" "$work/tmp" "$work/elsewhere"
ln -s "$source_dir/scripts/setup" "$work/elsewhere/setup"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/dpkg-query"
cat >"$work/bin/apt-get" <<EOF
#!/bin/sh
echo "apt-get \$*" >>"$work/calls"
[ "\$1" = install ] && [ -e "$work/hang" ] || exit 0
echo "\$\$" >"$work/installing"
exec sleep 300
EOF
printf '#!/bin/sh\n[ "$1" != -- ] || shift\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get" "$work/bin/sudo"
lock=/run/corvane-setup

# start_setup [COMMAND...]: starts setup in the background (through COMMAND),
# its output in $work/out; setup is its process.
start_setup() {
  : >"$work/calls"
  (cd "$work" && PATH=$work/bin:$PATH TMPDIR=$work/tmp CDPATH=.: exec "$@" elsewhere/setup) >"$work/out" 2>&1 &
  setup=$!
  pids+=("$setup")
}
# ends STATUS ROW: setup ends within 20 s with STATUS.
ends() {
  within 20 gone "$setup" || { fail "$2: setup never ended: $(cat "$work/out")"; return 1; }
  wait "$setup"
  local status=$?
  [[ $status -eq $1 ]] || { fail "$2: setup ended with $status, not $1: $(cat "$work/out")"; return 1; }
}
# installs ROW: setup ends within 20 s, having installed.
installs() {
  ends 0 "$1" || return
  grep -q '^apt-get install ' "$work/calls" || fail "$1: setup installed nothing: $(cat "$work/calls")"
}
setup_with() {
  start_setup
  installs "$1"
}
# held_by PID: PID is the one process of this mount space that holds the
# lock folder open.
held_by() {
  local folder pid found=()
  while read -r folder; do
    pid=${folder#/proc/}
    pid=${pid%/fd}
    [[ /proc/$pid/ns/mnt -ef /proc/self/ns/mnt ]] && found+=("$pid")
  done < <(find /proc/[0-9]*/fd -maxdepth 1 -lname "$lock" -printf '%h\n' 2>/dev/null | sort -u)
  [[ ${found[*]} == "$1" ]]
}
# gone PID: the process PID has ended (a zombie too).
gone() { [[ ! -e /proc/$1 ]] || grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null; }

planted=$work/tmp/corvane-setup.lock
echo precious >"$work/target"
ln -s "$work/target" "$planted"
setup_with "a link to a file"
[[ $(cat "$work/target") == precious ]] || fail "the file the link names was written: $(cat "$work/target")"
[[ -L $planted ]] || fail "the link is gone"
rm "$work/target"
setup_with "a dangling link"
[[ ! -e $work/target ]] || fail "setup made the file a dangling link names"
rm "$planted"
mkfifo "$planted"
setup_with "a FIFO"
[[ -p $planted ]] || fail "the FIFO is gone"

[[ $(stat -c '%u %a %F' "$lock") == "0 700 directory" ]] ||
  fail "the lock folder is not root's alone: $(stat -c '%u %a %F' "$lock")"
if ((${#other[@]})); then
  "${other[@]}" flock -n "$lock" true 2>/dev/null && fail "another user took the lock"
  # Another user holds what anyone may open and lock: the package database's folder.
  "${other[@]}" bash -c 'exec 9</var/lib/dpkg && flock 9 && exec sleep 300' &
  dpkg_holder=$!
  pids+=("$dpkg_holder")
  within 20 eval '! flock -n /var/lib/dpkg true' || fail "the other user never held /var/lib/dpkg"
  setup_with "another user holding /var/lib/dpkg"
  kill "$dpkg_holder"
  wait "$dpkg_holder"
fi

# Another set-up holds the lock: one setup waits, says for whom, and is
# killed outright; a second one waits too and installs once the lock is free.
bash -c 'exec 9<"$1" && flock 9 && exec sleep 300' _ "$lock" &
holder=$!
pids+=("$holder")
within 20 eval '! flock -n "$lock" true' || fail "the holder never held the lock"
waiting="setup: another set-up is installing packages (process $holder); waiting for it"
start_setup
within 20 grep -qxF "$waiting" "$work/out" || fail "the waiting setup did not say so: $(cat "$work/out")"
{ kill -KILL "$setup" && wait "$setup"; } 2>/dev/null
within 20 held_by "$holder" || fail "a setup killed as it waited left a process that holds its lock folder"
start_setup
within 20 grep -qxF "$waiting" "$work/out" || fail "the second waiting setup did not say so: $(cat "$work/out")"
! grep -q '^apt-get ' "$work/calls" || fail "setup installed while another held the lock"
kill "$holder"
installs "a setup that waited for another"

# Killed outright as it installs: the install ends with it.
touch "$work/hang"
rm -f "$work/installing"
start_setup
within 20 test -s "$work/installing" || fail "the install never started: $(cat "$work/out")"
{ kill -KILL "$setup" && wait "$setup"; } 2>/dev/null
installing=$(cat "$work/installing")
within 20 gone "$installing" || fail "the install went on after its setup was killed"
rm "$work/hang"

# What stands in the lock folder's place: each is refused and left as it is.
refused() {
  start_setup
  ends 1 "$1" || return
  grep -qF "setup: $lock, the lock that one set-up at a time takes, $2; it must be a folder of root's alone (mode 0700): remove it" "$work/out" ||
    fail "$1: setup did not say why: $(cat "$work/out")"
  ! grep -q '^apt-get ' "$work/calls" || fail "$1: setup installed"
}
rm -rf "$lock"
mkdir -m 755 "$work/open"
ln -s "$work/open" "$lock"
refused "a link to a folder" "is a symbolic link"
[[ -L $lock ]] || fail "the link is gone"
rm "$lock"
mkdir -m 755 "$lock"
refused "a folder others may open" "is a folder of user 0's with mode 0755"
rmdir "$lock"
: >"$lock"
refused "a file" "is no folder"
rm "$lock"
if ((${#other[@]})); then
  mkdir -m 700 "$lock"
  chown 65534 "$lock"
  refused "another user's folder" "is a folder of user 65534's with mode 0700"
  rmdir "$lock"
  # A sudo that brings no root.
  start_setup "${other[@]}"
  if ends 1 "sudo without root"; then
    grep -qxF "setup: sudo did not make setup root" "$work/out" ||
      fail "setup did not say sudo brought no root: $(cat "$work/out")"
  fi
fi

[[ $failures -eq 0 ]] || exit 1
echo "setup installed under its own lock, waited for another set-up and said so, and left every planted name as it was"

#!/usr/bin/env bash
# scripts/run and the lock on its home. The run opens, makes and writes
# nothing through a name in the home that is no regular file of its own: a
# .corvane-run.lock that is a link (to a file, or to nothing), a FIFO, a
# device or a folder is refused before any program starts, in one line with
# status 2, and left as it is, with nothing made where it points; another
# user who owns the home and swaps the file for a link and back while runs
# start never gets a run to write or make anything through the link; a home
# reached through another user's link in a folder others write in is refused
# before anything is made there. A run interrupted at any moment as it takes
# its home leaves nothing it made, or the home it holds. A home in use is
# refused naming the process that holds it: the run, or the program its
# killed run left holding it, never one that merely has the folder open.
# The programs are those of run_stand_ins.sh.
#   run_home_lock_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
source "$source_dir/tests/shell/run_tree.sh"
source "$source_dir/tests/shell/run_stand_ins.sh"
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
# (The other user must reach the folder it writes in.)
chmod 0755 "$work"
stand_in_run "$source_dir" "$work"
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
unset CORVANE_HOME
printf 'show\n' >"$work/show.corvane"
echo precious >"$work/precious"
mkdir -p "$work/kinds"

# script_run HOME: scripts/run --script in HOME, on the stand-ins (killed
# after a minute, as a run that waits on a FIFO would never end); its status
# in $status, what it said in $work/err but its line on the programs it uses.
export CORVANE_RUN_PREBUILT=$work/programs
script_run() {
  (cd "$work" && timeout -s KILL 60 "$run" --home "$1" --script show.corvane) </dev/null >/dev/null 2>"$work/err"
  status=$?
  sed -i '1{/^run: using the programs built in /d}' "$work/err"
}

# ---- A lock file that is no regular file ----
# kind WHAT COMMAND...: a home holding .corvane-run.lock as COMMAND makes it
# (given the path last), refused naming WHAT, the file left as it was,
# nothing else in the home and nothing made where a link points.
kinds=0
kind() {
  local what=$1 home before after
  shift
  kinds=$((kinds + 1))
  home=$work/kinds/$kinds
  mkdir -p "$home"
  "$@" "$home/.corvane-run.lock" || { fail "could not make $what"; return; }
  before=$(stat -c '%F %t:%T %N' "$home/.corvane-run.lock")
  script_run "$home"
  [ "$status" -eq 2 ] && [ "$(cat "$work/err")" = \
    "run: cannot keep the application's files in $home: its lock file .corvane-run.lock is $what, not a regular file" ] ||
    fail "a lock file that is $what: the run ended with $status: $(cat "$work/err")"
  after=$(stat -c '%F %t:%T %N' "$home/.corvane-run.lock")
  [ "$after" = "$before" ] || fail "a lock file that is $what was changed: $after, not $before"
  [ "$(ls -A "$home")" = .corvane-run.lock ] || fail "the run refused for $what left in the home: $(ls -A "$home")"
  [ "$(cat "$work/precious")" = precious ] || {
    fail "the run in a home whose lock file is $what wrote through it: $(cat "$work/precious")"
    echo precious >"$work/precious"
  }
  [ ! -e "$work/made" ] || { fail "the run in a home whose lock file is $what made the file it names"; rm -rf "$work/made"; }
}
socket() { python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$1"; }
device() { mknod "$1" c 1 3; }
kind "a symbolic link" ln -s "$work/precious"
kind "a symbolic link" ln -s "$work/made"
kind "a FIFO" mkfifo
kind "a folder" mkdir
if command -v python3 >/dev/null; then
  kind "a socket" socket
else
  echo "(no python3 here to make a socket: a socket is not tried)" >&2
fi
if [ "$(id -u)" -eq 0 ]; then
  kind "a device" device
else
  echo "(not root: a device is not tried, as only root makes one)" >&2
fi

# ---- Another user swaps the lock file for a link, and back ----
# The home is root's but every user writes in it, in a sticky folder everyone
# writes in (as a home in /tmp may be; one of the other user's own is
# refused outright); while the other user swaps a regular file, a link to a
# file of root's and a link to nothing in a loop, runs start there one after
# another. Each is taken or refused; none writes or makes anything through a
# link.
if [ "$(id -u)" -ne 0 ]; then
  echo "(not root: another user cannot be played, so the swapped lock file is not tried)" >&2
elif ! setpriv --reuid 65534 --regid 65534 --clear-groups true 2>/dev/null; then
  echo "(setpriv cannot become user 65534 here: the swapped lock file is not tried)" >&2
else
  mkdir -m 1777 "$work/shared"
  home=$work/shared/home
  other=(setpriv --reuid 65534 --regid 65534 --clear-groups)
  mkdir -m 0777 "$home"
  # (Each name is put in place by a rename, so the lock file is always there.
  # It ends with the test, however the test ends.)
  # shellcheck disable=SC2016
  "${other[@]}" bash -c '
    cd "$1" || exit 1
    while [ -d "$1" ] && [ -e "/proc/$4" ]; do
      echo 1 >file.new && mv -fT file.new .corvane-run.lock
      ln -sfn "$2" link.new && mv -fT link.new .corvane-run.lock
      echo 1 >file.new && mv -fT file.new .corvane-run.lock
      ln -sfn "$3" link.new && mv -fT link.new .corvane-run.lock
    done' _ "$home" "$work/precious" "$work/made" "$$" 2>/dev/null &
  swapper=$!
  pids+=("$swapper")
  taken=0 refused=0
  for try in $(seq 12); do
    script_run "$home"
    case $status in
      0) taken=$((taken + 1)) ;;
      2)
        refused=$((refused + 1))
        grep -qxE "run: cannot keep the application's files in $home: its lock file \.corvane-run\.lock (is a symbolic link, not a regular file|cannot be replaced: .*)" \
          "$work/err" || fail "try $try in the swapped home was refused for another reason: $(cat "$work/err")"
        ;;
      *) fail "try $try in the swapped home ended with $status: $(cat "$work/err")" ;;
    esac
    [ "$(cat "$work/precious")" = precious ] || {
      fail "try $try in the swapped home wrote through the link: $(cat "$work/precious")"
      echo precious >"$work/precious"
    }
    [ ! -e "$work/made" ] || { fail "try $try in the swapped home made the file the link names"; rm -f "$work/made"; }
  done
  kill "$swapper"
  wait "$swapper" 2>/dev/null
  echo "(the swapped home: $taken runs taken, $refused refused)"

  # ---- Another user's link on the way, in a folder others write in ----
  # A --home through it is refused before anything is made where it points
  # (a folder of the run's own user), in one line naming the link: a run of
  # root's through a link of user 65534, and a run of user 65534 (its
  # temporary folder in the shared folder) through one of user 65533.
  printf 'show\n' >"$work/shared/show.corvane"
  chmod 0644 "$work/shared/show.corvane"
  for as in root 65534; do
    if [ "$as" = root ]; then
      owner=65534 by=()
    else
      owner=65533 by=(env "TMPDIR=$work/shared/$as" "${other[@]}")
      "${other[@]}" mkdir "$work/shared/$as"
    fi
    mkdir -m 0700 "$work/target-$as"
    [ "$as" = root ] || chown 65534 "$work/target-$as"
    setpriv --reuid "$owner" --regid "$owner" --clear-groups ln -s "$work/target-$as" "$work/shared/link-$as"
    for named in new a/b ''; do
      home=$work/shared/link-$as${named:+/$named}
      (cd "$work/shared" && timeout -s KILL 60 "${by[@]}" "$run" --home "$home" --script show.corvane) </dev/null \
        >/dev/null 2>"$work/err"
      status=$?
      sed -i '1{/^run: using the programs built in /d}' "$work/err"
      [ "$status" -eq 2 ] && [ "$(cat "$work/err")" = "run: cannot keep the application's files in $home: the way to it passes through $work/shared/link-$as, a symbolic link of another user (uid $owner) in a folder others can write in" ] ||
        fail "a run of $as through another user's link (${named:-the link}) ended with $status: $(cat "$work/err")"
      [ -z "$(ls -A "$work/target-$as")" ] ||
        fail "a run of $as through another user's link (${named:-the link}) made in the folder it points to: $(ls -A "$work/target-$as")"
    done
  done
fi

# ---- A run interrupted as it takes its home ----
# A SIGTERM at moments from just before to just after the run's program
# starts (it takes the home first): each run ends with 143, leaving either
# nothing of the home or the home it holds, with no more than its lock file.
mkdir -p "$work/steps"
for ((at = 0; at < 20; at++)); do
  rm -rf "$work/steps/a"
  (cd "$work" && exec setsid "$run" --home "$work/steps/a/b/home" --script show.corvane) </dev/null >/dev/null 2>"$work/err" &
  runner=$!
  pids+=("$runner")
  waits_for "$work/err" '^run: using the programs built' || fail "step $at: the run said nothing: $(cat "$work/err")"
  sleep "0.00$((at / 2))"
  kill -TERM "$runner"
  waits_until ended "$runner" || { fail "step $at: the run never ended"; kill -KILL -- "-$runner"; }
  wait "$runner" 2>/dev/null
  status=$?
  unset 'pids[-1]'
  [ "$status" -eq 143 ] || { fail "step $at: the run ended with $status: $(cat "$work/err")"; break; }
  left=$(cd "$work/steps" && find . -mindepth 1 | sort | tr '\n' ' ')
  if [ -n "$left" ] && [ "$left" != "./a ./a/b ./a/b/home ./a/b/home/.corvane-run.lock " ]; then
    fail "step $at: the run interrupted left $left"
  fi
done

# ---- A home held by the program of a killed run ----
# The run is killed outright; its application, which ignores SIGTERM, still
# holds the home, and another process merely has the folder open: a second
# run names the application.
home=$work/carried
mkdir -p "$home"
sleep 120 3<"$home" &
pids+=("$!")
stubborn=$work/stubborn
make_stand_ins "$stubborn"
cat >"$stubborn/Classes/shell/corvane" <<'EOF'
#!/usr/bin/env bash
for arg; do [ "$arg" != --check ] || exit 0; done
trap '' TERM
echo 'screen "stand-in"'
exec sleep 120
EOF
mkfifo "$work/carried.in"
(cd "$work" && CORVANE_RUN_PREBUILT=$stubborn exec setsid "$run" --home "$home") <"$work/carried.in" >/dev/null \
  2>"$work/carried.err" &
carrier=$!
pids+=("$carrier")
exec {opened}>"$work/carried.in"
waits_for "$work/carried.err" '^run: starting the application' ||
  fail "the run of the stubborn application did not start it: $(cat "$work/carried.err")"
app=$(pgrep -P "$carrier" -f -- "^sleep 120$" || true)
kill -KILL "$carrier"
exec {opened}>&-
script_run "$home"
[ "$status" -eq 2 ] && [ -n "$app" ] &&
  [ "$(cat "$work/err")" = "run: the home $home is in use by process $app; --home DIR runs in another folder" ] ||
  fail "a home its killed run's application holds ended with $status (application ${app:-not found}): $(cat "$work/err")"
[ -z "$app" ] || kill -KILL "$app"

# ---- A home whose name holds a line end, in use ----
home=$work/line$'\n'end
mkfifo "$work/first.in"
(cd "$work" && exec setsid "$run" --home "$home") <"$work/first.in" >/dev/null 2>"$work/first.err" &
first=$!
pids+=("$first")
exec {opened}>"$work/first.in"
waits_for "$work/first.err" '^run: starting the application' ||
  fail "the first run in the home with a line end did not start: $(cat "$work/first.err")"
script_run "$home"
[ "$status" -eq 2 ] && [ "$(cat "$work/err")" = \
  "run: the home $work/line\\nend is in use by process $first; --home DIR runs in another folder" ] ||
  fail "the second run in the home with a line end ended with $status: $(cat "$work/err")"
exec {opened}>&-
kill -TERM "$first"
waits_until ended "$first" || fail "the first run did not end on its SIGTERM"
wait "$first" 2>/dev/null

[ "$failures" -eq 0 ] || exit 1
echo "scripts/run refused a lock file that is no regular file, wrote through no link, left nothing when interrupted and named who holds a home"

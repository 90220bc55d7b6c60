#!/usr/bin/env bash
# scripts/run sets each of its variables before it reads it: one that the
# environment brings in is never taken for something the run made, used or
# must remove. Every name that scripts/run and the scripts it sources read or
# set (taken from their text, so that a new one is covered too) is put in the
# environment of each run below, naming a file of the test's that must
# survive; each run must end as it would without them and say nothing else.
# The build is run_tree.sh's stand-in, the programs those of run_stand_ins.sh.
#   run_variables_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
source "$source_dir/tests/shell/run_tree.sh"
source "$source_dir/tests/shell/run_stand_ins.sh"
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -KILL -- "-$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
stand_in_run "$source_dir" "$work"
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR" "$work/keep"
unset CORVANE_RUN_PREBUILT CORVANE_HOME

# The names: each $name, ${name...} and name= (or +=) of scripts/run and of
# what it sources; the settings (upper case) are the run's to read.
sources=("$source_dir/scripts/run")
while read -r sourced; do sources+=("$source_dir/scripts/$sourced"); done < <(
  sed -n 's|^source "$root/scripts/\([^"]*\)"$|\1|p' "$source_dir/scripts/run")
mapfile -t names < <(grep -ohE '\$\{?[#!]?[a-z_][a-z0-9_]*|(^|[^[:alnum:]_$.-])[a-z_][a-z0-9_]*\+?=' "${sources[@]}" |
  sed -E 's/^[^a-z_]*//; s/\+?=$//' | grep -vx _ | sort -u)
[ "${#names[@]}" -gt 40 ] && printf '%s\n' "${names[@]}" | grep -qx lock_waiter ||
  fail "the names taken from scripts/run are not its variables: ${names[*]}"
environment=()
for name in "${names[@]}"; do
  echo keep >"$work/keep/$name"
  environment+=("$name=$work/keep/$name")
done
# survived WHAT: every file the names named is still there as it was.
survived() {
  local name kept
  for name in "${names[@]}"; do
    kept=''
    { read -r kept <"$work/keep/$name"; } 2>/dev/null
    [ "$kept" = keep ] || {
      fail "$1 with the names in its environment removed or changed the file that $name named"
      echo keep >"$work/keep/$name"
    }
  done
}
# said_only WHAT: the run said nothing but its "run:" lines (no shell error).
said_only() {
  local more
  more=$(grep -v '^run: \|^usage: \|^       scripts/run ' "$work/$1.err")
  [ -z "$more" ] || fail "$1 with the names in its environment said more than its own lines: $more"
}
# start NAME ARGS...: scripts/run ARGS in a session of its own, the names in
# its environment, reading the pipe $work/NAME.in (held open).
start() {
  local name=$1
  shift
  mkfifo "$work/$name.in"
  (cd "$work" && exec setsid env "${environment[@]}" "$run" "$@") <"$work/$name.in" >"$work/$name.out" \
    2>"$work/$name.err" &
  pids+=("$!")
  # shellcheck disable=SC2034  # held open: the run reads it
  exec {opened}>"$work/$name.in"
}
# finished PID: the status the run PID ended with, in $status (it is killed
# when it has not ended within a minute).
finished() {
  waits_until ended "$1" || { fail "the run $1 never ended"; kill -KILL -- "-$1"; }
  wait "$1" 2>/dev/null
  status=$?
}

# Refusals before anything is made or built: an option, named as the program
# names it; a home on a full file system (in a space of the test's own) whose
# lock file was there before.
start option --home "$work/home" $'--verbose\x1b'
finished "${pids[-1]}"
[ "$status" -eq 2 ] && grep -qxF 'run: unknown option "--verbose\x1b"' "$work/option.err" ||
  fail "the unknown option ended with $status: $(cat "$work/option.err")"
survived "a refused option"
said_only option
if unshare --user --map-root-user --mount true 2>/dev/null; then
  mkdir -p "$work/full"
  # shellcheck disable=SC2016
  (cd "$work" && unshare --user --map-root-user --mount bash -c '
    mount -t tmpfs -o size=64k tmpfs "$1" || exit 99
    : >"$1/.corvane-run.lock"
    head -c 1M /dev/zero >"$1/filling" 2>/dev/null
    shift
    exec env "$@"' _ "$work/full" "${environment[@]}" "$run" --home "$work/full" --script show.corvane) \
    >/dev/null 2>"$work/full.err" </dev/null
  status=$?
  [ "$status" -eq 2 ] && grep -qxF "run: cannot keep the application's files in $work/full: nothing can be written in it: No space left on device" "$work/full.err" ||
    fail "the home on a full file system ended with $status: $(cat "$work/full.err")"
  survived "a home refused on a full file system"
  said_only full
else
  echo "(no mounts of its own here: a full file system is not tried)" >&2
fi

# A run that waits for another build of its tree, builds, starts its services
# and the application; a second one on its home is refused; the first is
# ended by SIGTERM; a script's run ends on its own.
lock=$(cd "$work/tree/build/run" && pwd -P)/.build.lock
bash -c 'exec 9>>"$1" && flock 9 && exec sleep 300' _ "$lock" &
holder=$!
pids+=("$holder")
waits_until bash -c '! flock -n "$1" true' _ "$lock"
start first --home "$work/home"
first=${pids[-1]}
waits_for "$work/first.err" 'waiting for it$' || fail "the run did not wait for the build: $(cat "$work/first.err")"
kill "$holder"
waits_for "$work/first.err" '^run: starting the application' ||
  fail "the run did not start the application: $(cat "$work/first.err")"
start second --home "$work/home"
finished "${pids[-1]}"
[ "$status" -eq 2 ] && grep -q "^run: the home $work/home is in use by process $first;" "$work/second.err" ||
  fail "the second run on the home ended with $status: $(cat "$work/second.err")"
survived "a run refused a home in use"
said_only second
kill -TERM "$first"
finished "$first"
[ "$status" -eq 143 ] && grep -qxF 'run: the run was interrupted (SIGTERM)' "$work/first.err" ||
  fail "the run ended by SIGTERM ended with $status: $(tail -3 "$work/first.err")"
survived "a run ended by SIGTERM"
said_only first
printf 'show\n' >"$work/show.corvane"
start script --home "$work/home" --script show.corvane
finished "${pids[-1]}"
[ "$status" -eq 0 ] || fail "the script's run ended with $status: $(tail -3 "$work/script.err")"
survived "a script's run"
said_only script
waits_until no_temporary_folder || fail "the runs left their temporary folders: $(ls "$TMPDIR")"

[ "$failures" -eq 0 ] || exit 1
echo "scripts/run with its ${#names[@]} names in the environment touched none of what they named"

#!/usr/bin/env bash
# A signal that comes while scripts/run waits for the output of one command,
# in a line that has more output to take, is answered: the run says it was
# interrupted and ends with the signal's status. (bash runs a trap that is
# due when it comes to parse a $(...) or <(...) in the middle of a command,
# as part of it: the trap fails to parse and the signal is lost, so the run
# and the scripts it sources take output in backquotes only.)
#
# The row: CORVANE_RUN_PREBUILT names a tree whose application is no program,
# and the refusal names both in one line, each escaped by a command whose
# stand-in (od, first on PATH) sends the run a SIGTERM and answers 0.2 s later.
#   run_substitution_signal_test.sh SOURCE_DIR
set -uo pipefail
shopt -s extglob
source_dir=$1
work=$(mktemp -d)
runner=
cleanup() {
  [ -z "$runner" ] || kill -KILL "$runner" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# The rule itself: no $(...), <(...) or >(...) in the run and what it sources
# (comments aside), but for the one process substitution that stands alone in
# its command (the watcher of the temporary folder, started by exec).
for file in scripts/run scripts/lock.sh; do
  while IFS= read -r line; do
    case $line in
      [0-9]*:*([[:space:]])'#'* | *'exec {alive}> >(exec setsid --fork bash -c '*) ;;
      *) fail "$file takes output by a substitution that bash parses as it runs: $line" ;;
    esac
  done < <(grep -nE '\$\([^(]|\$\($|[<>]\(' "$source_dir/$file")
done

mkdir -p "$work/bin" "$work/prebuilt/Classes/shell"
: >"$work/prebuilt/Classes/shell/corvane"
real_od=$(command -v od)
cat >"$work/bin/od" <<EOF
#!/usr/bin/env bash
if mkdir "$work/signalled" 2>/dev/null; then
  for _ in \$(seq 100); do [ -s "$work/runner" ] && break; sleep 0.05; done
  kill -TERM "\$(cat "$work/runner")"
  sleep 0.2
fi
exec "$real_od" "\$@"
EOF
chmod +x "$work/bin/od"

PATH=$work/bin:$PATH CORVANE_RUN_PREBUILT=$work/prebuilt "$source_dir/scripts/run" </dev/null >/dev/null 2>"$work/err" &
runner=$!
echo "$runner" >"$work/runner"
ended=''
for _ in $(seq 600); do
  kill -0 "$runner" 2>/dev/null || {
    ended=1
    break
  }
  sleep 0.05
done
[ -n "$ended" ] || fail "the run did not end within 30 s of its SIGTERM: $(tail -3 "$work/err")"
wait "$runner"
status=$?
runner=
[ -e "$work/signalled" ] || fail "the stand-in was never called: $(tail -3 "$work/err")"
[ "$status" -eq 143 ] || fail "the run ended with $status, not 143: $(tail -3 "$work/err")"
grep -qxF "run: the run was interrupted (SIGTERM)" "$work/err" ||
  fail "the run did not say it was interrupted: $(tail -3 "$work/err")"
[ "$failures" -eq 0 ]

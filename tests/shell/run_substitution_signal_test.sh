#!/usr/bin/env bash
# A signal that comes while scripts/run waits for the output of one command
# is answered: the run says it was interrupted and ends with the signal's
# status. bash loses it two ways in a command or process substitution: it
# runs a trap that is due when it comes to parse a $(...), <(...) or >(...)
# in the middle of a command as part of that parse, where the trap fails to
# parse; and it drops a SIGINT to it alone that comes while it waits for the
# end of a backquoted command that has written all it will. So the run and
# the scripts it sources take output by capture (scripts/lock.sh) only.
#
# The rows:
# - SIGTERM in a refusal: CORVANE_RUN_PREBUILT names a tree whose
#   application is no program, and the refusal names both in one line, each
#   escaped by a command whose stand-in (od, first on PATH) sends the run a
#   SIGTERM and answers 0.2 s later.
# - SIGINT to the run alone once a command has written all it will: the
#   stand-in run (run_stand_ins.sh) asks nproc how many jobs to build with,
#   and a stand-in nproc answers, closes its output, sends the run a SIGINT
#   and ends 0.3 s later.
#   run_substitution_signal_test.sh SOURCE_DIR
set -uo pipefail
shopt -s extglob
source_dir=$1
source "$source_dir/tests/shell/run_tree.sh"
source "$source_dir/tests/shell/run_stand_ins.sh"
work=$(mktemp -d)
runner=
cleanup() {
  [ -z "$runner" ] || kill -KILL -- "-$runner" 2>/dev/null || kill -KILL "$runner" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# ends_interrupted SIGNAL STATUS STAND_IN: the run under way, sent SIGNAL by
# the stand-in STAND_IN (which leaves $work/STAND_IN when it does), ends within
# a minute with STATUS and says it was interrupted.
ends_interrupted() {
  local status
  if ! ends_in_a_minute "$runner"; then
    fail "the run never answered the SIG$1 the stand-in $3 sent: $(signal_state "$runner"): $(tail -3 "$work/err")"
    kill -KILL -- "-$runner" 2>/dev/null || kill -KILL "$runner"
  fi
  wait "$runner"
  status=$?
  runner=
  [ -e "$work/$3" ] || fail "the stand-in $3 was never called: $(tail -3 "$work/err")"
  [ "$status" -eq "$2" ] || fail "the run ended with $status, not $2: $(tail -3 "$work/err")"
  grep -qxF "run: the run was interrupted (SIG$1)" "$work/err" ||
    fail "the run did not say it was interrupted by SIG$1: $(tail -3 "$work/err")"
}

# The rule itself: no `...`, $(...), <(...) or >(...) in the run and what it
# sources (comments aside). One standing alone in its command is no
# exception: the signal may come while that command starts.
for file in scripts/run scripts/lock.sh; do
  while IFS= read -r line; do
    case $line in
      [0-9]*:*([[:space:]])'#'*) ;;
      *) fail "$file takes output by a substitution: $line" ;;
    esac
  done < <(grep -nE '`|\$\([^(]|\$\($|[<>]\(' "$source_dir/$file")
done

mkdir -p "$work/bin" "$work/prebuilt/Classes/shell"
: >"$work/prebuilt/Classes/shell/corvane"
real_od=$(command -v od)
cat >"$work/bin/od" <<EOF
#!/usr/bin/env bash
if mkdir "$work/od" 2>/dev/null; then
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
ends_interrupted TERM 143 od

# ---- SIGINT to the run alone once a command has written all it will ----
stand_in_run "$source_dir" "$work/stand-in"
unset CORVANE_RUN_PREBUILT CORVANE_HOME CORVANE_JOBS
real_nproc=$(command -v nproc)
rm -f "$work/runner"
cat >"$work/bin/nproc" <<EOF
#!/usr/bin/env bash
"$real_nproc" "\$@"
exec >&-
if mkdir "$work/nproc" 2>/dev/null; then
  kill -INT "\$(cat "$work/runner")"
  sleep 0.3
fi
EOF
chmod +x "$work/bin/nproc"
mkdir -p "$work/tmp"
(cd "$work" && PATH=$work/bin:$PATH TMPDIR=$work/tmp exec env --default-signal=INT setsid "$run" --home "$work/home") \
  </dev/null >/dev/null 2>"$work/err" &
runner=$!
echo "$runner" >"$work/runner"
ends_interrupted INT 130 nproc
TMPDIR=$work/tmp waits_until no_temporary_folder || fail "the run left its temporary folder: $(ls "$work/tmp")"
[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# What scripts/run gives the programs it runs once built, and how it reads
# and says their ends: no program inherits the run's own descriptors (only
# the application its home's lock) nor its ignored signals; the application's
# status 1 is its own to say, a core-dumping end is an end by a signal; a
# service's standard error is its log, said after "did not start:"; a
# "listening on" line is taken once whole; the application hears the run's
# own signal; a signal seen with a program's end is taken first; a signal
# during the last clean-up still decides the status; a program whose run
# was killed before it took the run's end as its own does not start. The
# build is run_tree.sh's stand-in, the programs those of run_stand_ins.sh,
# with their switches.
# Its rows (each block below) are dealt round parts (parts.sh).
#   run_programs_test.sh SOURCE_DIR [PART/PARTS]
set -uo pipefail
source_dir=$1
source "$source_dir/tests/shell/run_tree.sh"
source "$source_dir/tests/shell/run_stand_ins.sh"
source "$source_dir/tests/shell/parts.sh"
take_part "${2:-}"
stand_in_trials "$source_dir"
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
unset STAND_IN_NOTES STAND_IN_APPLICATION STAND_IN_SERVICE

# start ARGS...: scripts/run ARGS in a session of its own (runner), its
# output in $work/out and $work/err, its programs' notes in a fresh
# $work/notes.
start() {
  rm -rf "$work/notes" "$work/out" "$work/err"
  mkdir "$work/notes"
  (cd "$work" && exec setsid "$run" "$@") </dev/null >"$work/out" 2>"$work/err" &
  runner=$!
}
# children: the processes the run has started and not yet reaped.
children() {
  local kids=
  read -r kids <"/proc/$runner/task/$runner/children" 2>/dev/null
  echo "$kids"
}
all_seven() { [ "$(wc -w <<<"$(children)")" -eq 7 ]; }
stopped() { grep -q '^[0-9]* ([^)]*) T' "/proc/$runner/stat"; }
all_ended() {
  local kid
  for kid in $(children); do ended "$kid" || return 1; done
}
# row_ends ROW WANT: the run ends (trial_ends) with status WANT and leaves
# nothing running and no temporary folder (left_nothing).
row_ends() {
  trial_ends "$1"
  [ "$status" -eq "$2" ] || fail "$1: the run ended with $status, not $2: $(tail -3 "$work/err")"
  left_nothing "$1"
}
says() { grep -qxF -- "$2" "$work/err" || fail "$1: the run did not say \"$2\": $(tail -3 "$work/err")"; }
no_end_said() {
  ! grep -q '^run: the application \(ended with status\|was ended by\)' "$work/err" ||
    fail "$1: the run said: $(grep '^run: the application' "$work/err")"
}

# Every program, each check too, as it starts: none holds the run's signal
# or process descriptors (the application neither), only the application
# the home's lock (a descriptor of the home), and none has a signal the run
# takes, nor SIGQUIT or SIGPIPE, ignored (the run ignores SIGPIPE itself).
if mine; then
  row="the programs as they start"
  export STAND_IN_NOTES=$work/notes
  mkdir -p "$work/home"
  home=$(cd "$work/home" && pwd -P)
  start --home "$work/home" --script /dev/null
  row_ends "$row" 0
  unset STAND_IN_NOTES
  programs=0
  for note in "$work/notes"/*; do
    [ -e "$note" ] || break
    programs=$((programs + 1))
    program=${note##*/}
    program=${program%.*}
    held=$(sed -n 's/.* -> //p' "$note")
    if grep -q '^anon_inode:' <<<"$held"; then
      fail "$row: the $program holds the run's $(grep '^anon_inode:' <<<"$held" | tr '\n' ' ')"
    fi
    if grep -qxF "$home" <<<"$held"; then
      [ "$program" = corvane ] || fail "$row: the $program holds the home's lock"
    else
      [ "$program" != corvane ] || fail "$row: the application holds no descriptor of its home: $held"
    fi
    ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' "$note")
    # (SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM: bits 0, 1, 2, 12, 14.)
    (((16#${ignored:-0} & 0x5007) == 0)) || fail "$row: the $program starts with signals ignored: SigIgn $ignored"
  done
  # The application, its check, the two sign-in checks, the six services.
  [ "$programs" -eq 10 ] || fail "$row: $programs programs noted, not 10: $(ls "$work/notes")"
fi

# The application's own end: status 1 is a script's failed action, which the
# application says itself; an end by a signal with a core dump is an end by
# that signal, as one without. (The core goes into the test's folder, where
# the system writes cores as files there; elsewhere the row is left out.)
pattern=$(cat /proc/sys/kernel/core_pattern)
while read -r how want says; do
  mine || continue
  row="an application that ends by $how"
  if [ "$how" = core-dump ] && [[ $pattern == [/\|]* ]]; then
    echo "($row: the system takes cores elsewhere, $pattern; left out)" >&2
    continue
  fi
  export STAND_IN_APPLICATION=$how
  start --script /dev/null
  row_ends "$row" "$want"
  unset STAND_IN_APPLICATION
  if [ "$says" = - ]; then
    no_end_said "$row"
  else
    grep -qE -- "^run: the application ${says//_/ } \\(process [0-9]+\\)$" "$work/err" ||
      fail "$row: the run did not say \"${says//_/ }\": $(tail -3 "$work/err")"
  fi
  rm -f "$work"/core*
done <<'EOF'
status-1 1 -
core-dump 139 was_ended_by_SIGSEGV
EOF

# A service that fails at once says why on its standard error: the run says
# it after its "did not start:" line. A service whose "listening on" line is
# written in two parts is taken at the whole address.
if mine; then
  row="a service that fails on its standard error"
  export STAND_IN_SERVICE="tile_service fails"
  start --script /dev/null
  row_ends "$row" 1
  said=$(grep -A1 -xF 'run: the tile service did not start:' "$work/err" | tail -n +2)
  [ "$said" = "tile_service: cannot listen on 127.0.0.1: address in use" ] ||
    fail "$row: its reason is not said after \"did not start:\": $(cat "$work/err")"
fi
if mine; then
  row="a service that writes its address in two parts"
  export STAND_IN_SERVICE="tile_service halting"
  start --script /dev/null
  row_ends "$row" 0
  grep -q '^run: tile service at http://127\.0\.0\.1:9: ' "$work/err" ||
    fail "$row: the run took another address: $(grep '^run: tile service' "$work/err")"
fi
unset STAND_IN_SERVICE

# SIGINT to the run's process alone reaches the application as SIGINT.
if mine; then
  row="SIGINT to the run alone"
  export STAND_IN_NOTES=$work/notes STAND_IN_APPLICATION=signals
  start --home "$work/home"
  waits_for "$work/notes/application.signals" '^ready$' || fail "$row: the application did not start: $(tail -3 "$work/err")"
  kill -INT "$runner"
  row_ends "$row" 130
  unset STAND_IN_NOTES STAND_IN_APPLICATION
  [ "$(sed -n 2p "$work/notes/application.signals")" = INT ] ||
    fail "$row: the application heard $(tail -n +2 "$work/notes/application.signals" | tr '\n' ' ')before SIGINT"
fi

# A signal and the ends it brings, seen in one wait: the run stopped, SIGINT
# to its group, every program it runs ended by it (not yet reaped), the run
# let go on. It takes the signal first: interrupted, 130, and no program
# named as ended on its own.
if mine; then
  row="SIGINT to the group of a stopped run"
  start --home "$work/home"
  waits_for "$work/err" '^run: starting the application' || fail "$row: the run did not start the application: $(tail -3 "$work/err")"
  # (The six services and the application.)
  waits_until all_seven || fail "$row: the run runs not its seven programs: $(children)"
  kill -STOP "$runner"
  waits_until stopped || fail "$row: the run did not stop: $(signal_state "$runner")"
  kill -INT -- "-$runner"
  waits_until all_ended || fail "$row: the run's programs did not end on SIGINT: $(children)"
  kill -CONT "$runner"
  row_ends "$row" 130
  says "$row" "run: the run was interrupted (SIGINT)"
  ! grep -q 'ended with status\|was ended by' "$work/err" ||
    fail "$row: the run said: $(grep 'ended with status\|was ended by' "$work/err")"
fi

# A signal that comes once every program has been reaped, while the run
# removes its temporary folder (made long to remove: 10000 files), decides
# the status. A try counts where the folder was still there once the signal
# was sent; the first that counts decides.
if mine; then
  row="SIGTERM during the last clean-up"
  counted=
  for ((try = 1; try <= 5; try++)); do
    waits_until no_temporary_folder || fail "$row: a run left its temporary folder: $(ls "$TMPDIR")"
    # (Its application waits for the files to be made.)
    export STAND_IN_NOTES=$work/notes STAND_IN_APPLICATION=gate
    start --script /dev/null
    unset STAND_IN_NOTES STAND_IN_APPLICATION
    waits_for "$work/err" '^run: the script runs in' || fail "$row: the run did not start the application: $(tail -3 "$work/err")"
    folder=$(echo "$TMPDIR"/tmp.*)
    mkdir "$folder/files" && (cd "$folder/files" && seq 10000 | xargs touch)
    touch "$work/notes/application.go"
    # (No wait between the look and the signal: each look is the shell's own.)
    kids=x
    until [ -z "$kids" ]; do
      kids=
      read -r kids <"/proc/$runner/task/$runner/children" 2>/dev/null
    done
    kill -TERM "$runner"
    [ -d "$folder" ] && counted=$try
    trial_ends "$row (try $try)"
    [ -z "$counted" ] || break
  done
  if [ -z "$counted" ]; then
    fail "$row: in 5 tries no signal came before the folder was gone"
  else
    row="$row (try $counted)"
    [ "$status" -eq 143 ] || fail "$row: the run ended with $status, not 143: $(tail -3 "$work/err")"
    says "$row" "run: the run was interrupted (SIGTERM)"
  fi
  waits_until no_temporary_folder || fail "$row: the run left its temporary folder: $(ls "$TMPDIR")"
fi

# The run killed outright while the services it forked have not yet taken
# its end as their own (each held in that step, prctl(PR_SET_PDEATHSIG), for
# 3 s by strace, which takes the run up during its build): none of them
# starts.
if mine; then
  row="the run killed as its services start"
  if ! command -v strace >/dev/null; then
    echo "($row: no strace here to hold a program in that step; not shown)" >&2
  else
    export STAND_IN_NOTES=$work/notes
    rm -f "$work/go"
    start --home "$work/home"
    unset STAND_IN_NOTES
    waits_until test -d "$work/building" || fail "$row: the run did not build: $(tail -3 "$work/err")"
    strace -f -q -q -o /dev/null -e trace=prctl -e inject=prctl:delay_enter=3s -p "$runner" 2>"$work/strace.err" &
    tracer=$!
    traced() { ! grep -q '^TracerPid:[[:space:]]*0$' "/proc/$runner/status"; }
    if ! waits_until traced; then
      echo "($row: strace could not take the run up: $(cat "$work/strace.err"); not shown)" >&2
      kill "$tracer"
      touch "$work/go"
      kill -TERM "$runner"
      trial_ends "$row"
    else
      touch "$work/go"
      # held: the run's programs held as they ask to end with it; a check is
      # asked alone, the services side by side.
      held() {
        local kid
        for kid in $(children); do grep -qs '^[0-9]* 0x1 0xf ' "/proc/$kid/syscall" && echo "$kid"; done
      }
      two_held() { [ "$(held | wc -l)" -ge 2 ]; }
      waits_until two_held || fail "$row: no two services held: $(tail -3 "$work/err")"
      services=$(held)
      supervision=$(readlink "/proc/$runner/exe")
      kill -KILL "$runner"
      # past: each has ended, or become a program of its own (one that is
      # ending has none).
      past() {
        local p program
        for p in $services; do
          ended "$p" && continue
          program=$(readlink "/proc/$p/exe") && [ -n "$program" ] && [ "$program" != "$supervision" ] || return 1
        done
      }
      waits_until past || fail "$row: the services were held for more than a minute"
      # shellcheck disable=SC2086  # one number a word
      kill_outliving "$row: a service started after its run was killed" $services
      trial_ends "$row"
      wait "$tracer"
    fi
    waits_until no_temporary_folder || fail "$row: the run left its temporary folder: $(ls "$TMPDIR")"
  fi
fi

part_said
[ "$failures" -eq 0 ] || exit 1
echo "the run's programs started with nothing of the run's, and their ends were read and said as they came"

#!/usr/bin/env bash
# The scripts start as people start them: by a relative name with CDPATH in
# the environment (where a cd to a relative folder may go elsewhere and
# prints where it went), and through a link to them in another folder. Each
# of scripts/run (a script's run), scripts/test and .ci/run, in run_tree.sh's
# tree with its stand-in build and the programs of run_stand_ins.sh, and
# scripts/layers, on the source itself, must end as it does when started
# plainly.
#   run_start_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
source "$source_dir/tests/shell/run_tree.sh"
source "$source_dir/tests/shell/run_stand_ins.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stand_in_run "$source_dir" "$work"
unset CORVANE_RUN_PREBUILT CORVANE_HOME CORVANE_BUILD_DIR
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR" "$work/tree/.ci" "$work/elsewhere"
cp "$source_dir/.ci/run" "$work/tree/.ci/run"
printf 'show\n' >"$work/show.corvane"

# starts ROW FOLDER COMMAND...: COMMAND, started in FOLDER, ends with 0
# within ten minutes.
starts() {
  local row=$1 folder=$2 status
  shift 2
  (cd "$folder" && exec timeout 600 "$@") </dev/null >"$work/out" 2>&1
  status=$?
  [ "$status" -eq 0 ] || fail "$row ended with $status: $(tail -5 "$work/out")"
}
# Each as named from its tree's top, and the same through a link.
rows=(
  "scripts/run|$work/tree|--script $work/show.corvane"
  "scripts/test|$work/tree|"
  ".ci/run|$work/tree|"
  "scripts/layers|$source_dir|"
)
for entry in "${rows[@]}"; do
  IFS='|' read -r script top arguments <<<"$entry"
  read -r -a arguments <<<"$arguments"
  CDPATH=.: starts "$script with CDPATH=.:" "$top" "$script" "${arguments[@]}"
  link=$work/elsewhere/${script//\//-}
  ln -s "$top/$script" "$link"
  starts "$script through a link in another folder" "$work" "elsewhere/${link##*/}" "${arguments[@]}"
done

[ "$failures" -eq 0 ] || exit 1
echo "scripts/run, scripts/test, .ci/run and scripts/layers each started with CDPATH set and through a link in another folder"

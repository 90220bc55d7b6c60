#!/usr/bin/env bash
# The program's `snapshot FILE` under the user's umask: a new picture follows
# it, as any file a program makes; a file of the user's that a picture
# replaces keeps its own mode.
#   snapshot_mode_test.sh CORVANE
set -uo pipefail
corvane=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# umask, then the modes of a new picture, of one over a 0600 file and of one over a 0640 file.
for row in "022 644 600 640" "077 600 600 640" "002 664 600 640"; do
  read -r mask new over600 over640 <<<"$row"
  dir=$work/$mask
  mkdir -p "$dir"
  printf 'an older picture' >"$dir/over600.png" && chmod 0600 "$dir/over600.png"
  printf 'an older picture' >"$dir/over640.png" && chmod 0640 "$dir/over640.png"
  printf 'snapshot %s\n' "$dir/new.png" "$dir/over600.png" "$dir/over640.png" >"$dir/shots.corvane"
  (umask "$mask" && exec "$corvane" --home "$work/home" --script "$dir/shots.corvane") \
    >"$dir/out" 2>"$dir/err" </dev/null
  status=$?
  [ "$status" -eq 0 ] || fail "umask $mask: the script ended with $status: $(cat "$dir/err")"
  for expected in "new.png $new" "over600.png $over600" "over640.png $over640"; do
    read -r name mode <<<"$expected"
    got=$(stat -c %a "$dir/$name" 2>&1)
    [ "$got" = "$mode" ] || fail "umask $mask: $name has mode $got, not $mode"
  done
done
[ "$failures" -eq 0 ] || exit 1
echo "snapshot modes: all passed"

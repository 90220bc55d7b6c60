#!/usr/bin/env bash
# scripts/setup, when it installs, opens nothing by a name in a folder others
# may write in: a link, a dangling link or a FIFO planted in $TMPDIR under
# the name of a lock file there is left as it is, nothing is made through it,
# and setup does not wait on it. Stand-ins answer for dpkg-query (nothing is
# installed), apt-get and sudo (each call written down).
#   setup_lock_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
mkdir -p "$work/bin" "$work/tmp"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\necho "apt-get $*" >>"%s/calls"\n' "$work" >"$work/bin/apt-get"
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get" "$work/bin/sudo"

# setup_with ROW: runs setup with the stand-ins; it must end within 20 s and
# have installed.
setup_with() {
  : >"$work/calls"
  PATH=$work/bin:$PATH TMPDIR=$work/tmp timeout 20 "$source_dir/scripts/setup" >"$work/out" 2>&1
  local status=$?
  [[ $status -eq 0 ]] || fail "$1: setup ended with $status: $(cat "$work/out")"
  grep -q '^apt-get install ' "$work/calls" || fail "$1: setup installed nothing: $(cat "$work/calls")"
}

lock=$work/tmp/corvane-setup.lock
echo precious >"$work/target"
ln -s "$work/target" "$lock"
setup_with "a link to a file"
[[ $(cat "$work/target") == precious ]] || fail "the file the link names was written: $(cat "$work/target")"
[[ -L $lock ]] || fail "the link is gone"

rm "$work/target"
setup_with "a dangling link"
[[ ! -e $work/target ]] || fail "setup made the file a dangling link names"

rm "$lock"
mkfifo "$lock"
setup_with "a FIFO"
[[ -p $lock ]] || fail "the FIFO is gone"
echo "setup left each planted name as it was"

#!/usr/bin/env bash
# Runs a test program with HOME and TMPDIR each a new empty folder of its own
# (mkdtemp, mode 0700) and CORVANE_HOME unset, so an application home that a
# test did not make for itself falls inside HOME. Fails when the program fails,
# or when it leaves anything in either folder, naming what it left; removes
# both folders either way.
#   empty_home_run.sh PROGRAM [ARGUMENT...]
set -uo pipefail
[[ $# -gt 0 ]] || { echo "usage: empty_home_run.sh PROGRAM [ARGUMENT...]" >&2; exit 2; }
outer=${TMPDIR:-/tmp}
home=$(mktemp -d "$outer/corvane-test-home-XXXXXX") || exit 1
temporary=$(mktemp -d "$outer/corvane-test-tmp-XXXXXX") || { rm -rf "$home"; exit 1; }
trap 'rm -rf "$home" "$temporary"' EXIT
# The program ends with this script (a ctest limit that ends the script
# would otherwise leave it running).
HOME=$home TMPDIR=$temporary setpriv --pdeathsig KILL -- env -u CORVANE_HOME "$@"
status=$?
left=0
for pair in "HOME:$home" "TMPDIR:$temporary"; do
  name=${pair%%:*}
  folder=${pair#*:}
  # What is left: each file, and each folder with nothing in it.
  mapfile -t entries < <(cd "$folder" && find . -mindepth 1 \( -type d -empty -o ! -type d \) | sed 's|^\./||' | sort)
  [[ ${#entries[@]} -eq 0 ]] && continue
  left=1
  echo "empty_home_run: $(basename "$1") left in its $name:" >&2
  printf '  %s\n' "${entries[@]:0:40}" >&2
  [[ ${#entries[@]} -le 40 ]] || echo "  ... and $((${#entries[@]} - 40)) more" >&2
done
[[ $status -ne 0 ]] && exit "$status"
exit "$left"

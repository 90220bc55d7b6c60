# shellcheck shell=bash
# A test's part of its rows, sourced by the tests that run programs row after
# row. Such a test costs the sum of its rows, and on a crowded machine (some
# 17 times slower than alone) it must still end within half of ctest's limit:
# so its rows are dealt round its parts, each a ctest test of its own given
# PART/PARTS (every PARTS-th row, from row PART).
#
#   take_part [PART/PARTS]  this test's part (1/1, every row, by default); any
#                           other word ends the test with status 2
#   mine                    counts the next row: true when it is this part's
#   part_said               "part PART/PARTS: N of M rows", for the last line
#                           (the parts' N add up to M)

take_part() {
  part=${1:-1/1}
  if ! [[ $part =~ ^([1-9][0-9]*)/([1-9][0-9]*)$ ]] || ((BASH_REMATCH[1] > BASH_REMATCH[2])); then
    echo "$(basename "$0"): \"$part\" is no part of the rows (PART/PARTS, PART from 1 to PARTS)" >&2
    exit 2
  fi
  part_rows=0 part_mine=0
}
mine() {
  part_rows=$((part_rows + 1))
  [ $(((part_rows - 1) % ${part#*/} + 1)) -eq "${part%/*}" ] || return 1
  part_mine=$((part_mine + 1))
}
part_said() { echo "part $part: $part_mine of $part_rows rows"; }

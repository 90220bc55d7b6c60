# shellcheck shell=bash
# The tree a script of scripts/ belongs to, sourced first thing as
#   source "$(dirname -- "$(readlink -f -- "$0")")/root.sh"
# by its full path, every link resolved: a script may be started through a
# link to it in another folder, where nothing of the tree lies beside the
# link. root: the tree's top folder.
# CDPATH goes, for the script and what it starts: with it a cd to a relative
# folder goes to one of that name in CDPATH's folders first, and says where it
# went on standard output, where a $(cd ... && pwd) takes it in as its answer.
unset CDPATH
root=${BASH_SOURCE[0]%/*}
root=${root%/*}

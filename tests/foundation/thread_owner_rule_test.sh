#!/usr/bin/env bash
# A thread's function that reaches its owner is safe only in the cases
# docs/ARCHITECTURE.md names ("Exit: nothing another thread reaches is
# destroyed"). Every start of a thread whose function can reach what it does
# not hold itself says which case it is in a comment "Through this: CASE." at
# most eight lines above it, so a new one cannot slip in without the question
# being asked.
#   thread_owner_rule_test.sh SOURCE_DIR BUILD_DIR   the tree's library sources, parsed
#                                                    with BUILD_DIR/compile_commands.json
#   thread_owner_rule_test.sh --files DIR            the sources in DIR (its own test),
#                                                    compiled against the tree's headers
#
# The compiler reads the code (clang-query), so what the thread's function
# holds is its type, wherever the function was written: a lambda stored in a
# variable before the start, a capture lines below the call, a bound call.
#
# A start is a call of platform::startThread, a construction of a
# platform::RestartableThread (directly, with new, or through a standard call
# that forwards to its constructor: std::make_unique, a container's emplace;
# read where its lambda is), VoxWorkerSet::start, a std::thread or
# std::jthread, and CVThread::CreateThread, ispthread_create or
# pthread_create. The starts inside those functions themselves (and inside
# RestartableThread) hand on what their caller gave: their callers are the
# starts checked.
#
# The function's type decides. It reaches what it does not hold when it holds,
# itself or in what it holds (a lambda's captures, a struct's fields, a
# container's elements; five levels deep):
#   - a pointer, `this` included, that is not a function's: [this], [=] or [&]
#     using a member, [self] with Owner* self, [p = owner_] with a raw owner
#     pointer kept as a member, [p = &member_], std::bind(&C::f, this);
#   - a reference: [&x], [&], [&x = ..];
#   - a function it cannot see into (std::function, std::packaged_task): the
#     start that made it is not this one;
#   - a standard type not known to hold what it reaches (a bound call, an
#     iterator, a view); the known ones are the smart pointers, the strings and
#     the containers, whose elements are checked in turn;
# or, for CreateThread, ispthread_create and pthread_create, when it is handed
# an argument other than null. Shared pointers, copies and *this (when what it
# copies holds nothing of the above), plain functions and numbers need no
# comment.
#
# What it does not see: what is held more than five levels down; a start in
# a template that is never made with real types (its types are not known);
# a start written inside a macro of the headers that declare the starts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
command -v clang-query >/dev/null || {
  echo "FAILED: clang-query is missing (scripts/setup clang installs it)" >&2
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Three clang-querys at once: what tests/test_costs.txt tells ctest this test costs.
jobs=3

# The units that can hold a start. A start names its function or its type
# in the code (comments aside) of the unit or of a header it includes (the
# headers that only declare the starts aside), except where it starts a
# member or a base: a thread member is made in its class's constructors or
# where the class is made, and a worker set's start is called on it. So a
# unit is read when its own code names a start; or when it reaches (through
# our own headers, all included from the root) a header that names one, and
# names a class or struct declared there, or calls a start( where that
# header holds a worker set; and each such header is read through one unit
# at least (its inline code, its members' initialisers).
select_units() {
  local top=$1
  shift
  (cd "$top" && find "$@" \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z | xargs -0 awk -v root="$top" '
    FNR == 1 { f = FILENAME; sub(/^\.\//, "", f); all[f] = 1 }
    /^[ \t]*#[ \t]*include[ \t]*"/ { s = $0; sub(/^[^"]*"/, "", s); sub(/".*/, "", s); inc[f] = inc[f] " " s }
    { t = $0; sub(/\/\/.*/, "", t); code[f] = code[f] "\n" t }
    t ~ /startThread|RestartableThread|VoxWorkerSet|CreateThread|ispthread_create|pthread_create|std::j?thread([^A-Za-z0-9_:]|$)|std::async|using namespace std/ &&
      f !~ /^(platform\/foundation\/(thread|restartable_thread)|map\/engine\/runtime\/vmutex|speech\/vsc\/port\/isp_thread|speech\/Source\/other\/worker_set)\.h$/ {
      named[f] = 1
    }
    t ~ /VoxWorkerSet/ { workers[f] = 1 }
    f ~ /\.h$/ {
      while (match(t, /(class|struct)[ \t]+[A-Za-z_][A-Za-z0-9_]*/)) {
        c = substr(t, RSTART, RLENGTH); sub(/^(class|struct)[ \t]+/, "", c); classes[f] = classes[f] " " c
        t = substr(t, RSTART + RLENGTH)
      }
    }
    END {
      for (f in all) {
        if (f !~ /\.cpp$/) continue
        take = (f in named)
        split("", seen); stack[1] = f; sp = 1; seen[f] = 1
        while (sp > 0) {
          g = stack[sp--]
          if (g in named) {
            reaches[g] = f
            if ((g in workers) && code[f] ~ /start[ \t]*\(/) take = 1
            m = split(classes[g], cl, " ")
            for (k = 1; k <= m && !take; ++k) if (code[f] ~ ("(^|[^A-Za-z0-9_])" cl[k] "([^A-Za-z0-9_]|$)")) take = 1
          }
          m = split(inc[g], list, " ")
          for (k = 1; k <= m; ++k) if (!(list[k] in seen)) { seen[list[k]] = 1; stack[++sp] = list[k] }
        }
        if (take) { unit[f] = 1; for (g in seen) read[g] = 1 }
      }
      for (g in reaches) if (!(g in read)) unit[reaches[g]] = 1
      for (f in unit) print root "/" f
    }' | sort)
}

if [ "${1:-}" = --files ]; then
  scope=$(cd "$2" && pwd)
  mapfile -t units < <(select_units "$scope" .)
  printf '[' >"$work/compile_commands.json"
  sep=
  for unit in "${units[@]}"; do
    printf '%s\n{\n  "directory": "%s",\n  "command": "clang++ -I%s -I%s -std=c++20 -c %s",\n  "file": "%s"\n}' \
      "$sep" "$scope" "$scope" "$root" "$unit" "$unit" >>"$work/compile_commands.json"
    sep=,
  done
  printf ']\n' >>"$work/compile_commands.json"
  database=$work
  dirs=("$scope")
else
  source_dir=$(cd "$1" && pwd)
  database=$(cd "$2" && pwd)
  [ -f "$database/compile_commands.json" ] || {
    echo "FAILED: no $database/compile_commands.json (configure the build first)" >&2
    exit 1
  }
  dirs=("$source_dir"/{Classes,platform,net,map,speech,barcode,analytics})
  mapfile -t units < <(select_units "$source_dir" Classes platform net map speech barcode analytics)
  # Each of them must be in the build, or its starts would go unread.
  for unit in "${units[@]}"; do
    grep -qF "\"file\": \"$unit\"" "$database/compile_commands.json" || {
      echo "FAILED: $unit is not in $database/compile_commands.json" >&2
      exit 1
    }
  done
fi

# The query, one command a line: named matchers for what a type holds, up to
# five levels down (KIND0 is the leaf itself, KIND1 a type holding it in a
# field, a base or an element, KIND5 the same five times over), then one pass
# over each unit with a match for each start and reason it has.
known='"shared_ptr", "weak_ptr", "unique_ptr", "default_delete", "basic_string", "char_traits", "allocator",
  "vector", "deque", "list", "forward_list", "map", "multimap", "set", "multiset", "unordered_map",
  "unordered_multimap", "unordered_set", "unordered_multiset", "queue", "stack", "priority_queue", "optional",
  "variant", "pair", "tuple", "array", "atomic", "less", "greater", "hash", "equal_to", "ratio",
  "function", "packaged_task", "move_only_function"'
containers='"vector", "deque", "list", "forward_list", "map", "multimap", "set", "multiset", "unordered_map",
  "unordered_multimap", "unordered_set", "unordered_multiset", "queue", "stack", "priority_queue", "optional",
  "variant", "pair", "tuple", "array", "atomic"'
declare -A leaf=(
  [pointer]='pointerType(unless(pointee(functionType())))'
  [reference]='referenceType()'
  [function]='recordType(hasDeclaration(cxxRecordDecl(isInStdNamespace(), hasAnyName("function", "packaged_task", "move_only_function"))))'
  [unknown]="recordType(hasDeclaration(cxxRecordDecl(isInStdNamespace(), unless(hasAnyName($known)))))"
)
restartable='cxxRecordDecl(hasName("::platform::RestartableThread"))'
function='cxxConstructExpr(hasDeclaration(cxxConstructorDecl(ofClass(hasName("::std::function")))))'
# The function handed to a start as argument INDEX: the argument, or what the
# std::function parameter was made from.
handed() {
  echo "hasArgument($1, expr(anyOf(ignoringImplicit(expr(unless($function), hasType($2))),
    ignoringImplicit(cxxConstructExpr($function,
      hasArgument(0, ignoringImplicit(expr(hasType($2)))))))))"
}
# A RestartableThread made through a standard call that forwards its
# arguments (std::make_unique, std::make_shared, a container's emplace) is
# made inside a standard header: it is placed where its lambda was written
# (bound as "via"); another function handed on that way cannot be placed and
# is reported where it was made.
lambda='qualType(hasCanonicalType(recordType(hasDeclaration(cxxRecordDecl(isLambda()).bind("via")))))'
starts() {
  echo "expr(anyOf(
    callExpr(callee(functionDecl(hasName(\"::platform::startThread\"))), $(handed 1 "$1")),
    cxxConstructExpr(hasDeclaration(cxxConstructorDecl(ofClass($restartable))), $(handed 1 "$1"),
      optionally(allOf(isExpansionInSystemHeader(), $(handed 1 "$lambda")))),
    cxxMemberCallExpr(callee(cxxMethodDecl(hasName(\"start\"), ofClass(hasName(\"::VoxWorkerSet\")))), $(handed 1 "$1")),
    cxxConstructExpr(hasDeclaration(cxxConstructorDecl(ofClass(hasAnyName(\"::std::thread\", \"::std::jthread\")))),
      hasAnyArgument(ignoringImplicit(expr(hasType($1))))),
    callExpr(callee(functionDecl(hasName(\"::std::async\"))), hasAnyArgument(ignoringImplicit(expr(hasType($1)))))))"
}
# The starts inside the start functions themselves hand on their caller's
# function (RestartableThread's members include its nested classes'; one
# made through a forwarding call is theirs when its lambda was written there).
wrapper='functionDecl(anyOf(hasAnyName("::platform::startThread", "::ispthread_create",
  "::mapengine::CVThread::CreateThread", "::VoxWorkerSet::start"),
  cxxMethodDecl(ofClass(matchesName("^::platform::RestartableThread(::|$)")))))'
outside="unless(anyOf(forFunction($wrapper), cxxConstructExpr(isExpansionInSystemHeader(),
  $(handed 1 "qualType(hasCanonicalType(recordType(hasDeclaration(cxxRecordDecl(isLambda(),
    hasDeclContext($wrapper))))))"))))"
# What can be a start at all, checked first: the rest is read only there.
gate='anyOf(callExpr(callee(functionDecl(hasAnyName("::platform::startThread", "::std::async", "::mapengine::CVThread::CreateThread", "::ispthread_create", "::pthread_create")))),
  cxxMemberCallExpr(callee(cxxMethodDecl(hasName("start"), ofClass(hasName("::VoxWorkerSet"))))),
  cxxConstructExpr(hasDeclaration(cxxConstructorDecl(unless(isCopyConstructor()), unless(isMoveConstructor()),
    ofClass(hasAnyName("::platform::RestartableThread", "::std::thread", "::std::jthread"))))))'
null='ignoringParenImpCasts(anyOf(cxxNullPtrLiteralExpr(), gnuNullExpr(), integerLiteral(equals(0))))'
# (One command a line: each is written on several and flattened.)
flat() {
  tr -s ' \n' '  '
  echo
}
{
  echo "set output diag"
  echo "set bind-root false"
  for kind in pointer reference function unknown; do
    echo "let ${kind}0 qualType(hasCanonicalType(${leaf[$kind]}))" | flat
    for depth in 1 2 3 4 5; do
      inner=$kind$((depth - 1))
      echo "let $kind$depth qualType(anyOf(hasCanonicalType(${leaf[$kind]}),
        hasCanonicalType(recordType(hasDeclaration(classTemplateSpecializationDecl(isInStdNamespace(),
          hasAnyName($containers), hasAnyTemplateArgument(refersToType($inner)))))),
        hasCanonicalType(recordType(hasDeclaration(cxxRecordDecl(unless(isInStdNamespace()),
          isSameOrDerivedFrom(cxxRecordDecl(has(fieldDecl(hasType($inner)))))))))))" | flat
    done
  done
  {
    printf 'match expr(anyOf(unless(isExpansionInSystemHeader()), cxxConstructExpr(hasDeclaration(cxxConstructorDecl(ofClass(%s))))),
      %s, %s, eachOf(' "$restartable" "$gate" "$outside"
  sep=
  for kind in pointer reference function unknown; do
    printf '%s %s.bind("%s")' "$sep" "$(starts "${kind}5")" "$kind"
    sep=,
  done
  printf ', callExpr(callee(functionDecl(hasAnyName("::mapengine::CVThread::CreateThread", "::ispthread_create"))),
    hasArgument(1, unless(%s))).bind("argument")' "$null"
  printf ', callExpr(callee(functionDecl(hasName("::pthread_create"))), hasArgument(3, unless(%s))).bind("argument")' "$null"
  printf '))'
  } | flat
} >"$work/query"

# The standard headers, read once into a precompiled header with the first
# unit's options, spare each unit most of its reading. A batch of units it
# does not fit (other options) is read again without it.
printf '#include <%s>\n' algorithm array atomic chrono condition_variable cstdint cstdio cstdlib cstring deque \
  functional list map memory mutex optional set string string_view thread tuple unordered_map unordered_set utility \
  variant vector >"$work/std.h"
flags=$(awk -v unit="${units[0]}" '
  /"command":/ { command = $0 }
  /"file":/ && index($0, "\"" unit "\"") { print command; exit }' "$database/compile_commands.json" |
  sed 's/^ *"command": "[^ ]*//; s/",$//; s/ -o [^ ]*//; s/ -c [^ ]*//')
# shellcheck disable=SC2086 # the unit's options, one word each
clang++ $flags -x c++-header "$work/std.h" -o "$work/std.pch" 2>/dev/null || rm -f "$work/std.pch"
# Every unit read, a few at a time; a unit that does not parse fails the check.
printf '%s\0' "${units[@]}" | xargs -0 -n 4 -P "$jobs" sh -c \
  'w=$0 db=$1; shift; out=$(mktemp "$w/out.XXXXXX")
   if [ -f "$w/std.pch" ] && clang-query -p "$db" --extra-arg=-include-pch "--extra-arg=$w/std.pch" -f "$w/query" \
      "$@" >"$out" 2>&1 && ! grep -q -E "(^|[^a-z])error:" "$out"; then exit 0; fi
   clang-query -p "$db" -f "$w/query" "$@" >"$out" 2>&1 || echo "clang-query exit $?" >>"$out"' \
  "$work" "$database" || true
# (A command of the query it cannot read is reported as LINE:COLUMN: why.)
if grep -h -E '(^|[^a-z])error:|^[0-9]+:[0-9]+: |^clang-query exit' "$work"/out.* >&2; then
  echo "FAILED: the code above could not be read whole: its starts are unknown" >&2
  exit 1
fi
cases='never destroyed|joined before it goes|checks released\(\)'
# file:line:why, the first reason of each start (a header's start is seen from
# every unit including it; a forwarded one is placed at its lambda).
out=$(awk '
    function flush() {
      if (why != "") print (via != "" ? via : at) ":" rank[why] ":" why
      why = ""; via = ""
    }
    BEGIN { rank["pointer"] = 1; rank["reference"] = 2; rank["function"] = 3; rank["unknown"] = 4; rank["argument"] = 5 }
    /^Match #/ { flush() }
    /^\/[^:]*:[0-9]+:[0-9]+: note: "[a-z]+" binds here$/ {
      split($0, part, ":"); name = $0; sub(/^[^"]*"/, "", name); sub(/".*/, "", name)
      if (name == "via") via = part[1] ":" part[2]
      else { why = name; at = part[1] ":" part[2] }
    }
    END { flush() }' "$work"/out.* |
  sort -u -t: -k1,1 -k2,2n -k3,3n | cut -d: -f1,2,4 |
  awk -F: -v cases="$cases" -v dirs="$(printf '%s\n' "${dirs[@]}")" -v top="$root" '
    BEGIN {
      n = split(dirs, dir, "\n")
      why["pointer"] = "its function holds a pointer (this, or a raw pointer it captured, bound or keeps)"
      why["reference"] = "its function holds a reference (a capture by reference)"
      why["function"] = "its function holds a function the check cannot see into (a std::function)"
      why["unknown"] = "its function holds a standard type not known to hold what it reaches (a bound call, an iterator, a view)"
      why["argument"] = "it hands its function a pointer as the argument"
    }
    {
      inside = 0
      for (k = 1; k <= n; ++k) if (index($1, dir[k] "/") == 1) inside = 1
      # (Outside the tree: made in a standard header, not placed.)
      if ((!inside && index($1, top "/") == 1) || ($1 ":" $2) in done) next
      done[$1 ":" $2] = 1
      named = 0; j = 0
      while ((getline text < $1) > 0) {
        line[++j] = text
        if (j >= $2) break
      }
      close($1)
      for (j = $2 - 1; j >= 1 && j >= $2 - 8; --j)
        if (line[j] ~ ("// Through this: (" cases ")")) named = 1
      text = line[$2]; sub(/^[ \t]+/, "", text)
      if (named) next
      if (inside) {
        printf "%s:%d: %s: %s\n", $1, $2, why[$3], text
      } else if (!elsewhere++) {
        printf "%s:%d: made inside a standard call that forwards a function which is not a lambda, so it is" \
          " read where nobody can name its case (make the thread with its function where it can be read)\n", $1, $2
      }
    }')
if [ -n "$out" ]; then
  echo "$out" >&2
  echo "FAILED: the thread starts above can reach what their function does not hold (their owner, a" \
    "reference, a raw pointer) without naming the case that makes it safe in a comment" \
    "\"// Through this: never destroyed|joined before it goes|checks released().\" at most eight lines" \
    "above (docs/ARCHITECTURE.md, \"Exit: nothing another thread reaches is destroyed\")" >&2
  exit 1
fi
echo "every thread start that reaches what it does not hold names its case (${#units[@]} units read)"

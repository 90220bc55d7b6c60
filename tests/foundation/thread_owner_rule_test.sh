#!/usr/bin/env bash
# A thread's function that reaches its owner is safe only in the cases
# docs/ARCHITECTURE.md names ("Exit: nothing another thread reaches is
# destroyed"). Every start of a thread whose function can reach what it does
# not hold itself says which case it is in a comment "Through this: CASE." at
# most eight lines above it, so a new one cannot slip in without the question
# being asked.
#   thread_owner_rule_test.sh SOURCE_DIR     the tree's sources
#   thread_owner_rule_test.sh --files DIR    every source below DIR (its own test)
#
# A start is startThread(NAME, [..]..), a worker set's .start(NAME, [..]..), a
# lifecycle body [..](Run& ..), or CVThread::CreateThread / ispthread_create
# handed an argument. Its function can reach what it does not hold when
#   - the lambda takes this: [this], [=] or [&] (the defaults take it in a
#     member), [x = this];
#   - it holds a reference or a pointer into what another owns: [&x],
#     [x = &member_], [p = owner.get()], [&x = ..];
#   - it captures a raw pointer declared as one in the enclosing function
#     (Owner* self = a.get(); .. [self]); a char* or void* is not an owner
#     (text, or an argument handed on to the start that names its case);
#   - CreateThread / ispthread_create hands it an argument other than null.
# Captures of what the lambda holds itself (shared_ptrs, copies, *this) need
# no comment.
set -euo pipefail
if [ "${1:-}" = --files ]; then
  dirs=("$2")
else
  dirs=("$1"/{Classes,platform,net,map,speech,barcode,analytics})
fi
cases='never destroyed|joined before it goes|checks released\(\)'
out=$(find "${dirs[@]}" \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
  xargs -0 awk -v cases="$cases" '
    function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
    # The text from position p (an opening bracket) to its closing one.
    function bracketed(s, p,   depth, k, ch) {
      depth = 0
      for (k = p; k <= length(s); ++k) {
        ch = substr(s, k, 1)
        if (ch == "[" || ch == "(" || ch == "{") ++depth
        else if (ch == "]" || ch == ")" || ch == "}") { if (--depth == 0) return substr(s, p + 1, k - p - 1) }
      }
      return substr(s, p + 1)
    }
    # Splits s at its top-level commas into part[1..n]; returns n.
    function parts(s, part,   n, depth, k, ch, from) {
      n = 0; depth = 0; from = 1
      for (k = 1; k <= length(s); ++k) {
        ch = substr(s, k, 1)
        if (ch == "[" || ch == "(" || ch == "{" || ch == "<") ++depth
        else if (ch == "]" || ch == ")" || ch == "}" || (ch == ">" && substr(s, k - 1, 1) != "-")) --depth
        else if (ch == "," && depth == 0) { part[++n] = trim(substr(s, from, k - from)); from = k + 1 }
      }
      part[++n] = trim(substr(s, from))
      return n
    }
    # Whether name is declared as a raw pointer (not char* or void*) in the
    # function around line i: looked for back to the end of the previous
    # top-level definition.
    function rawPointer(name, i,   j, re, pre) {
      re = "[A-Za-z0-9_>][ ]*\\*[ ]*(const[ ]+)?" name "[ ]*[=;,)]"
      for (j = i; j >= 1; --j) {
        if (j < i && code[j] ~ /^}/) return 0
        if (match(code[j], re)) {
          pre = substr(code[j], 1, RSTART)
          if (pre !~ /(^|[^A-Za-z0-9_])(void|char)$/) return 1
        }
        if (code[j] ~ ("auto[ ]+" name "[ ]*=[ ]*(this([^A-Za-z0-9_]|$)|&|.*\\.get\\(\\))")) return 1
      }
      return 0
    }
    # Why a lambda with these captures reaches what it does not hold, or "".
    function reach(caps, i,   part, n, k, c, expr) {
      n = parts(caps, part)
      for (k = 1; k <= n; ++k) {
        c = part[k]
        if (c == "&") return "captures by reference by default ([&])"
        if (c == "=") return "captures by copy by default ([=]), which takes this"
        if (c == "this") return "captures this"
        if (c ~ /^&/) return "captures " c " by reference"
        if (c ~ /^[A-Za-z_][A-Za-z0-9_]*[ ]*[={]/) {
          expr = c; sub(/^[A-Za-z_][A-Za-z0-9_]*[ ]*[={][ ]*/, "", expr); sub(/}$/, "", expr)
          if (expr ~ /^&/ || expr ~ /\.get\(\)$/) return "captures a pointer (" c ")"
          if (expr != "*this" && expr ~ /(^|[^A-Za-z0-9_])this([^A-Za-z0-9_]|$)/) return "captures this (" c ")"
          if (expr ~ /^[A-Za-z_][A-Za-z0-9_]*$/ && rawPointer(expr, i)) return "captures the raw pointer " expr " (" c ")"
        } else if (c ~ /^[A-Za-z_][A-Za-z0-9_]*$/ && rawPointer(c, i)) {
          return "captures the raw pointer " c
        }
      }
      return ""
    }
    function report(i, why,   j) {
      if (why == "" || (i in reported)) return
      reported[i] = 1
      for (j = i - 1; j >= 1 && j >= i - 8; --j)
        if (line[j] ~ ("// Through this: (" cases ")")) return
      printf "%s:%d: %s: %s\n", file, i, why, trim(line[i])
    }
    function scan(   i, t, p, rest, ch, arg, n) {
      # The code alone: no string or character literal, no comment.
      for (i = 1; i <= lines; ++i) {
        t = line[i]
        gsub(/"([^"\\]|\\.)*"/, "\"\"", t)
        gsub(/'\''([^'\''\\]|\\.)'\''/, "0", t)
        sub(/\/\/.*/, "", t)
        code[i] = t
      }
      for (i = 1; i <= lines; ++i) {
        # A start and what follows it on the next two lines.
        t = code[i] " " code[i + 1] " " code[i + 2]
        # (A call that begins on a later line is taken when its line comes.)
        if (match(t, /(startThread|[.>]start)\(/) && RSTART <= length(code[i])) {
          rest = substr(t, RSTART + RLENGTH)
          if (match(rest, /^[^;[]*,[ ]*\[/))
            report(i, reach(bracketed(rest, RLENGTH), i))
        }
        if (match(code[i], /\][ ]*\((const[ ]+)?([A-Za-z_]+::)*Run&/)) {
          # Back from the closing bracket to its opening one.
          n = 0
          for (p = RSTART; p >= 1; --p) {
            ch = substr(code[i], p, 1)
            if (ch == "]") ++n
            else if (ch == "[" && --n == 0) break
          }
          if (p >= 1) report(i, reach(bracketed(code[i], p), i))
        }
        if (match(t, /(CreateThread|ispthread_create)\(/) && RSTART <= length(code[i])) {
          rest = substr(t, RSTART + RLENGTH - 1)
          n = parts(bracketed(rest, 1), arg)
          if (n >= 2 && arg[2] !~ /^(nullptr|NULL|0)$/ && arg[2] !~ /^void[ ]*\*/)
            report(i, "hands its function the pointer " arg[2])
        }
      }
      split("", reported)
      split("", code)
    }
    FNR == 1 && lines > 0 { scan(); split("", line) }
    { line[FNR] = $0; lines = FNR; file = FILENAME }
    END { if (lines > 0) scan() }')
if [ -n "$out" ]; then
  echo "$out" >&2
  echo "FAILED: the thread starts above can reach what their function does not hold (their owner, a" \
    "reference, a raw pointer) without naming the case that makes it safe in a comment" \
    "\"// Through this: never destroyed|joined before it goes|checks released().\" at most eight lines" \
    "above (docs/ARCHITECTURE.md, \"Exit: nothing another thread reaches is destroyed\")" >&2
  exit 1
fi
echo "every thread start that reaches what it does not hold names its case"

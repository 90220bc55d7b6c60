# Sourced by the program's end-to-end scripts: a throw-away folder ($work),
# services started on free ports of 127.0.0.1 and stopped on exit, and fail.
#   end_to_end_name=NAME; . end_to_end.sh
# A sanitizer report from any service (written to its output, often only as
# it ends) fails the walkthrough: the services are ended and waited for
# before their outputs are read.
work=$(mktemp -d)
pids=()
outs=()
end_to_end_cleanup() {
  local status=$? out
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  for out in "${outs[@]}"; do
    if grep -qE "$sanitizer_report" "$out" 2>/dev/null; then
      cat "$out" >&2
      echo "${end_to_end_name:-walkthrough}: a service reported a sanitizer finding: $out" >&2
      status=1
    fi
  done
  rm -rf "$work"
  exit "$status"
}
trap end_to_end_cleanup EXIT
sanitizer_report='^(==[0-9]+==ERROR: |WARNING: ThreadSanitizer|SUMMARY: (Address|Thread|UndefinedBehavior|Leak)Sanitizer)|: runtime error: '

fail() {
  echo "${end_to_end_name:-walkthrough}: $*" >&2
  exit 1
}

# start OUT COMMAND...: starts a service writing to OUT and waits until it listens.
start() {
  local out=$1
  shift
  "$@" >"$out" 2>&1 &
  pids+=($!)
  outs+=("$out")
  for _ in $(seq 200); do
    grep -q "listening on" "$out" && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || { cat "$out"; fail "$out: the service ended"; }
    sleep 0.05
  done
  fail "$out did not start"
}

# start_community DIR SERVICE FIXTURES: the community service, its addresses
# written to DIR/overlay.strings for the application.
start_community() {
  start "$1/service.out" "$2" --host 127.0.0.1 --port 0 --fixtures "$3" --strings-overlay "$1/overlay.strings"
}

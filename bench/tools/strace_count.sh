#!/bin/sh
# Count a digipeater's system calls over one run of the bench:
#   strace_count.sh OUTFILE COMMAND [ARGS...]
# runs COMMAND under "strace -c -f -o OUTFILE". fake_tnc.py ends the run with
# SIGTERM to the process it started; this script passes that signal on to
# the traced program instead, so strace outlives it and writes the summary.
#   fake_tnc.py load ... --exec "bench/tools/strace_count.sh /tmp/k.strace bench/korvante-bench.sh {port}"
out=$1
shift
strace -c -f -o "$out" "$@" &
tracer=$!
stop() {
    kill -TERM $(cat /proc/$tracer/task/$tracer/children 2>/dev/null) 2>/dev/null
}
trap stop TERM INT
wait $tracer
wait $tracer

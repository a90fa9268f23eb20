#!/bin/sh
# The harness floor under the KISS TCP bench: builds kiss_echo.c when needed
# and runs it against 127.0.0.1:$1 (the bench's {port}).
#   bench/tools/bench_digi.sh OUT N0DIG-1 "bench/tools/kiss-echo.sh {port}" burst window
here=$(cd "$(dirname "$0")" && pwd)
bin=${KISS_ECHO_BINARY:-/tmp/kiss_echo-$(id -u)}
if [ ! -x "$bin" ] || [ "$here/kiss_echo.c" -nt "$bin" ]; then
    cc -O2 -o "$bin" "$here/kiss_echo.c" || exit 1
fi
exec "$bin" "${1:-8001}"

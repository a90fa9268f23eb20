#!/bin/sh
# Starts the peer digipeater aprx (Debian package aprx) under the KISS TCP
# bench, with aprx-bench.conf connecting to 127.0.0.1:$1 (the bench's {port}).
#   bench/tools/bench_digi.sh OUT N0DIG-1 "bench/tools/aprx-bench.sh {port}"
here=$(cd "$(dirname "$0")" && pwd)
port=${1:-8001}
conf=/tmp/aprx-bench-$port.conf
sed -e "s/127.0.0.1 8001/127.0.0.1 $port/" -e "s/aprx-bench\./aprx-bench-$port./g" \
    "$here/aprx-bench.conf" > "$conf"
rm -f "/tmp/aprx-bench-$port.pid"
exec "${APRX_BINARY:-aprx}" -i -f "$conf"

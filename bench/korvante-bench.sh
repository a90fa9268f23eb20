#!/bin/sh
# Starts korvante as the digipeater under the KISS TCP bench, connecting to
# 127.0.0.1:$1 (the bench's {port}).
#   bench/tools/bench_digi.sh OUT N0DIG-1 "bench/korvante-bench.sh {port}"
here=$(cd "$(dirname "$0")" && pwd)
port=${1:-8001}
ini=/tmp/korvante-bench-$port.ini
sed "s/127.0.0.1:8001/127.0.0.1:$port/" "$here/bench-digi.ini" > "$ini"
exec "${KORVANTE_BINARY:-$here/../build/korvante}" "$ini"

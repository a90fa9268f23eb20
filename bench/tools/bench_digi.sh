#!/bin/bash
# Run the standard digipeater measurements with fake_tnc.py, each twice, every
# run against a freshly started digipeater.
#
#   bench_digi.sh OUTDIR CALL "DIGIPEATER COMMAND" [what...]
#
# The command is started by fake_tnc.py (and stopped by its PID) for every
# run; it must connect as a KISS TCP client to 127.0.0.1:$PORT (default 8001;
# "{port}" in the command is replaced by the port) and digipeat WIDEn-N on that
# one port.  CALL is the digipeater's own call, used in the expected paths.
# what: any of paths dupes idle single gapped window burst rate (default: all).
# Results: OUTDIR/results.jsonl (one JSON record per run), OUTDIR/*.txt (reports),
# OUTDIR/*.log (digipeater output).  Knobs (environment):
#   PORT=8001  REPEAT=2  IDLE_S=30  SINGLE_N=500  GAP=0.05 (gapped: idle between frames)
#   WINDOW=32  WINDOW_N=200000  WINDOW_S=60  BURST_N=500  RATE=18 RATE_S=60
#   LOAD_OPTS="--quickack"   extra options for every load run (see fake_tnc.py load --help)
#   PIN_HARNESS=4 PIN_CLIENT=6   run fake_tnc.py and the digipeater each on its own CPU
#                                (taskset -c): steadier figures on a shared machine
set -u
OUT=$1; CALL=$2; CMD=$3; shift 3
WHAT=${*:-paths dupes idle single gapped window burst rate}
PORT=${PORT:-8001}; REPEAT=${REPEAT:-2}
IDLE_S=${IDLE_S:-30}; SINGLE_N=${SINGLE_N:-500}; GAP=${GAP:-0.05}
WINDOW=${WINDOW:-32}; WINDOW_N=${WINDOW_N:-200000}; WINDOW_S=${WINDOW_S:-60}
BURST_N=${BURST_N:-500}; RATE=${RATE:-18}; RATE_S=${RATE_S:-60}; LOAD_OPTS=${LOAD_OPTS:-}
PIN_HARNESS=${PIN_HARNESS:-}; PIN_CLIENT=${PIN_CLIENT:-}
HERE=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$OUT"
HARNESS=(python3)
[ -n "$PIN_HARNESS" ] && HARNESS=(taskset -c "$PIN_HARNESS" python3)
[ -n "$PIN_CLIENT" ] && CMD="taskset -c $PIN_CLIENT $CMD"
J="$OUT/results.jsonl"

run() {  # name, subcommand and options...
    local name=$1; shift
    local argv=("${HARNESS[@]}" "$HERE/fake_tnc.py" "$@" --listen-port "$PORT" --exec "$CMD"
                --exec-log "$OUT/$name.log" --json "$J" --label "$name")
    { printf '### %s:' "$name"; printf ' %q' "${argv[@]}"; echo; } | tee -a "$OUT/commands.txt"
    "${argv[@]}" > "$OUT/$name.txt" 2>&1
    echo "    exit $?" >> "$OUT/$name.txt"
    grep -E '^(frames|throughput|latency|client|==|[0-9]+ passed)' "$OUT/$name.txt" | sed 's/^/    /'
}

for w in $WHAT; do
  for r in $(seq "$REPEAT"); do
    case $w in
      paths)  run "paths-$r" probe --call "$CALL" --file "$HERE/cases/standard-paths.txt" --wait 1 ;;
      dupes)  run "dupes-$r" probe --call "$CALL" --file "$HERE/cases/duplicates.txt" --wait 1
              [ "$r" = 1 ] && run "dupes-timed" probe --call "$CALL" --file "$HERE/cases/duplicates-timed.txt" --wait 1 ;;
      idle)   run "idle-$r" idle --duration "$IDLE_S" --settle 5 ;;
      single) run "single-$r" load $LOAD_OPTS --mode single --count "$SINGLE_N" ;;
      gapped) run "gapped-$r" load $LOAD_OPTS --mode single --count "$SINGLE_N" --gap "$GAP" ;;
      window) run "window-$r" load $LOAD_OPTS --mode window --window "$WINDOW" --count "$WINDOW_N" \
                  --duration "$WINDOW_S" --frame-timeout 2 ;;
      burst)  run "burst-$r" load $LOAD_OPTS --mode window --window "$BURST_N" --count "$BURST_N" --frame-timeout 2 ;;
      rate)   run "rate-$r" load $LOAD_OPTS --mode rate --rate "$RATE" --count $(python3 -c "print(int($RATE*$RATE_S))") \
                  --duration "$RATE_S" --frame-timeout 2 ;;
      *) echo "unknown measurement $w" >&2; exit 2 ;;
    esac
  done
done

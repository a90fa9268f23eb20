#!/bin/bash
# KORVANTE, the peer aprx and the harness floor measured in one session, one
# after the other, with the standard set of bench_digi.sh:
#
#   bench/tools/compare.sh OUTDIR [what...]     (what: as bench_digi.sh; default all)
#
# Results: OUTDIR/korvante, OUTDIR/aprx, OUTDIR/floor (each with results.jsonl),
# then one table of all runs. The floor (kiss_echo) is measured for the load runs
# only: it echoes whatever it is sent, so the path and duplicate cases mean nothing
# for it. Knobs: those of bench_digi.sh, and KORVANTE_BINARY, APRX_BINARY.
set -u
OUT=$1; shift
WHAT=${*:-paths dupes idle single gapped window burst rate}
HERE=$(cd "$(dirname "$0")" && pwd)
BENCH=$(cd "$HERE/.." && pwd)
CALL=N0DIG-1
mkdir -p "$OUT"
echo "## KORVANTE"
"$HERE/bench_digi.sh" "$OUT/korvante" "$CALL" "$BENCH/korvante-bench.sh {port}" $WHAT
if command -v "${APRX_BINARY:-aprx}" > /dev/null; then
    echo "## aprx"
    "$HERE/bench_digi.sh" "$OUT/aprx" "$CALL" "$HERE/aprx-bench.sh {port}" $WHAT
else
    echo "## aprx: not installed (apt-get install aprx), skipped"
fi
FLOOR=""
for w in $WHAT; do
    case $w in single|gapped|window|burst|rate) FLOOR="$FLOOR $w" ;; esac
done
if [ -n "$FLOOR" ]; then
    echo "## floor (kiss_echo)"
    "$HERE/bench_digi.sh" "$OUT/floor" "$CALL" "$HERE/kiss-echo.sh {port}" $FLOOR
fi
python3 "$HERE/bench_summary.py" "$OUT"/*/results.jsonl

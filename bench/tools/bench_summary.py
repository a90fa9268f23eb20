#!/usr/bin/env python3
"""Print a Markdown table of fake_tnc.py --json records (results.jsonl files).

    bench_summary.py results.jsonl [more.jsonl ...]
"""
import json
import os
import sys


def fmt(v, f="%.3f"):
    return "" if v is None else f % v


def main(paths):
    rows = []
    for p in paths:
        with open(p) as fh:
            tag = os.path.basename(os.path.dirname(os.path.abspath(p)))
            for line in fh:
                if line.strip():
                    r = json.loads(line)
                    r["label"] = "%s/%s" % (tag, r.get("label") or r.get("mode"))
                    rows.append(r)
    print("| run | sent | recv | lost | frames/s | lat median ms | lat p99 ms | client CPU s "
          "| CPU s / 10k recv | peak RSS kB | wakeups/s | load avg |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        c = r.get("client") or {}
        if r.get("kind") == "idle":
            print("| %s | | | | | | | %.4f | | %s | %.2f | %s |" % (
                r["label"], c["run_s"], c["VmHWM_kB"], c["ctxsw"] / c["wall_s"], " ".join(r["loadavg"])))
            continue
        L = r["lat_ms"]
        print("| %s | %d | %d | %d | %.1f | %s | %s | %s | %s | %s | | %s |" % (
            r["label"], r["sent"], r["received"], r["lost"], r["throughput_fps"],
            fmt(L["median"]), fmt(L["p99"]), fmt(c.get("run_s"), "%.3f"),
            fmt(c.get("cpu_s_per_10k_received"), "%.3f"), c.get("VmHWM_kB", ""),
            " ".join(r.get("loadavg", []))))


if __name__ == "__main__":
    main(sys.argv[1:])

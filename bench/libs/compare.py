#!/usr/bin/env python3
"""Runs the string and math library benchmark (bench_libs), python3 and
node --jitless on the same six programs, checks that all three compute the
same result, and prints the fastest times of several runs and the ratios.
The goal: every program at least as fast as python3.

usage: bench/libs/compare.py [path/to/bench_libs] [runs]
"""
import json
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
reference = os.path.join(here, "..", "reference")
bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "build-rel", "bench", "bench_libs")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
programs = [("hexconcat", "BM_HexConcat"), ("find", "BM_Find"), ("replacesplit", "BM_ReplaceSplit"),
            ("case", "BM_Case"), ("format", "BM_Format"), ("math", "BM_Math")]


def ours():
    out = subprocess.run([bench, "--benchmark_format=json", "--benchmark_repetitions=%d" % runs],
                         check=True, capture_output=True, text=True).stdout
    best, result = {}, {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        name = b["name"].split("/")[0]
        t = b["real_time"] / 1000.0  # milliseconds to seconds
        best[name] = min(best.get(name, t), t)
        result[name] = b["result"]
    return best, result


def reference_run(cmd):
    best, value = None, None
    for _ in range(runs):
        out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.split()
        t, value = float(out[-1]), float(out[-2])
        best = t if best is None else min(best, t)
    return best, value


def same(a, b):
    return abs(a - b) <= 1e-12 * max(1.0, abs(a), abs(b))


mine, mine_result = ours()
print("%-13s %9s %10s %9s %12s %10s  %s" % ("program", "ours s", "python3 s", "node s", "python/ours", "node/ours",
                                             "results"))
ok = True
for name, bm in programs:
    py, py_result = reference_run(["python3", os.path.join(reference, "libs_%s.py" % name)])
    js, js_result = reference_run(["node", "--jitless", os.path.join(reference, "libs_%s.js" % name)])
    t, r = mine[bm], mine_result[bm]
    agree = same(r, py_result) and same(r, js_result)
    ok = ok and t <= py and agree
    print("%-13s %9.3f %10.3f %9.3f %12.2f %10.2f  %s" % (name, t, py, js, py / t, js / t,
                                                         "agree (%.17g)" % r if agree else
                                                         "DIFFER: ours %.17g, python %.17g, node %.17g" %
                                                         (r, py_result, js_result)))
print("goal (as fast as python3 or faster, same results):", "met" if ok else "NOT met")
sys.exit(0 if ok else 1)

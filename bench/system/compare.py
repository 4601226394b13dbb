#!/usr/bin/env python3
"""Runs the Sort benchmark (bench_system) and python3's sorted on the same
10^5 words, checks that both put them in the same order, and prints the
fastest times of several runs and the ratios. The goal: Sort at most as slow
as python3, without a compare function against sorted(key=str.lower), with a
script compare function against sorted with functools.cmp_to_key of a python
one.

usage: bench/system/compare.py [path/to/bench_system] [runs]
"""
import json
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
reference = os.path.join(here, "..", "reference")
bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "build-rel", "bench", "bench_system")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
programs = [("sort", "BM_Sort"), ("sort_compare", "BM_SortCompare")]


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


def reference_run(script):
    best, value = None, None
    for _ in range(runs):
        out = subprocess.run(["python3", script], check=True, capture_output=True, text=True,
                             cwd=reference).stdout.split()
        t, value = float(out[-1]), float(out[-2])
        best = t if best is None else min(best, t)
    return best, value


mine, mine_result = ours()
print("%-13s %9s %10s %12s  %s" % ("program", "ours s", "python3 s", "python/ours", "results"))
ok = True
for name, bm in programs:
    py, py_result = reference_run(os.path.join(reference, "system_%s.py" % name))
    t, r = mine[bm], mine_result[bm]
    agree = r == py_result
    ok = ok and t <= py and agree
    print("%-13s %9.3f %10.3f %12.2f  %s" % (name, t, py, py / t, "agree (%d)" % r if agree else
                                            "DIFFER: ours %d, python %d" % (r, py_result)))
print("goal (as fast as python3 or faster, same order):", "met" if ok else "NOT met")
sys.exit(0 if ok else 1)

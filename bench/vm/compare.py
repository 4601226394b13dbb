#!/usr/bin/env python3
"""Runs the interpreter benchmark (bench_vm), python3 and node --jitless on the
same five programs and prints the time ratios. Each program runs several
times; the fastest run counts (the machines are shared).

usage: bench/vm/compare.py [path/to/bench_vm] [runs]
"""
import json
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
reference = os.path.join(here, "..", "reference")
bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "build-rel", "bench", "bench_vm")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
programs = [("fib", "BM_Fib"), ("loop", "BM_Loop"), ("table", "BM_Table"), ("strings", "BM_Strings"),
            ("methods", "BM_Methods")]


def ours():
    out = subprocess.run([bench, "--benchmark_format=json", "--benchmark_repetitions=%d" % runs],
                         check=True, capture_output=True, text=True).stdout
    best = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        name = b["name"].split("/")[0]
        t = b["real_time"] / 1000.0  # milliseconds to seconds
        best[name] = min(best.get(name, t), t)
    return best


def reference_time(cmd):
    best = None
    for _ in range(runs):
        out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.split()
        t = float(out[-1])
        best = t if best is None else min(best, t)
    return best


mine = ours()
print("%-8s %10s %10s %10s %12s %12s" % ("program", "ours s", "python3 s", "node s", "python/ours", "node/ours"))
ok = True
for name, bm in programs:
    py = reference_time(["python3", os.path.join(reference, name + ".py")])
    js = reference_time(["node", "--jitless", os.path.join(reference, name + ".js")])
    t = mine[bm]
    ok = ok and t < py and t <= js
    print("%-8s %10.3f %10.3f %10.3f %12.2f %12.2f" % (name, t, py, js, py / t, js / t))
for bm, what in (("BM_LoopLineHook", "an empty line hook on every line"),
                 ("BM_LoopShutGate", "the empty hook behind a shut gate"),
                 ("BM_LoopPlayerPump", "the player's gated event pump")):
    print("loop with %s: %.3f s, %.3f x the loop without" % (what, mine[bm], mine[bm] / mine["BM_Loop"]))
pump = mine["BM_LoopPlayerPump"] / mine["BM_Loop"]
print("line hook goal (the player's pump at most 10 % slower):", "met" if pump <= 1.10 else "NOT met")
print("goal (faster than python3, no slower than node --jitless):", "met" if ok else "NOT met")

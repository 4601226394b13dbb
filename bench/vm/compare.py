#!/usr/bin/env python3
"""Runs the interpreter benchmark (bench_vm), python3 and node --jitless on the
same programs, checks that all three compute the same result, and prints the
fastest time of each side and the ratios. Both sides are measured the same
way: N whole runs of each program (one process of bench_vm running it once,
one reference process), interleaved round by round, each timing the
program's main function without the interpreter's start-up, and the fastest
of the N counts (the machines are shared). The goal: every program at least 1.25 times as fast as
node --jitless and faster than python3. Exits with status 1 when a result
differs or the goal is not met.

usage: bench/vm/compare.py [path/to/bench_vm] [runs]
"""
import json
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
reference = os.path.join(here, "..", "reference")
bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "build-rel", "bench", "bench_vm")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
programs = [("fib", "BM_Fib"), ("loop", "BM_Loop"), ("table", "BM_Table"), ("strings", "BM_Strings"),
            ("methods", "BM_Methods"), ("methodargs", "BM_MethodArgs"), ("methodown", "BM_MethodOwn")]
NODE_GOAL = 1.25  # node --jitless time / ours, at least


def ours(bm):
    out = subprocess.run([bench, "--benchmark_format=json", "--benchmark_filter=^%s/" % bm],
                         check=True, capture_output=True, text=True).stdout
    b = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") != "aggregate"][0]
    return b["real_time"] / 1000.0, b.get("result")  # milliseconds to seconds


def reference_run(cmd):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.split()
    return float(out[-1]), float(out[-2])


# The rounds interleave the three sides, so that a change in the machine's
# load during the measurement reaches all of them alike.
hooks = ["BM_LoopLineHook", "BM_LoopShutGate", "BM_LoopPlayerPump"]
best = {}
results = {}
for _ in range(runs):
    for name, bm in programs:
        for side, cmd in (("ours", None), ("python3", ["python3", os.path.join(reference, name + ".py")]),
                          ("node", ["node", "--jitless", os.path.join(reference, name + ".js")])):
            t, r = ours(bm) if cmd is None else reference_run(cmd)
            key = (name, side)
            best[key] = min(best.get(key, t), t)
            results[key] = r
    for bm in hooks:
        t, _ = ours(bm)
        best[(bm, "ours")] = min(best.get((bm, "ours"), t), t)

print("%-10s %8s %10s %8s %12s %10s  %s" % ("program", "ours s", "python3 s", "node s", "python/ours", "node/ours",
                                            "goal, results"))
ok = True
for name, bm in programs:
    t, py, js = best[(name, "ours")], best[(name, "python3")], best[(name, "node")]
    r, py_result, js_result = results[(name, "ours")], results[(name, "python3")], results[(name, "node")]
    agree = r is not None and r == py_result == js_result
    met = t < py and js / t >= NODE_GOAL
    ok = ok and agree and met
    print("%-10s %8.3f %10.3f %8.3f %12.2f %10.2f  %s, %s" %
          (name, t, py, js, py / t, js / t, "met" if met else "NOT met",
           "agree (%.17g)" % r if agree else "DIFFER: ours %s, python %.17g, node %.17g" % (r, py_result, js_result)))
for bm, what in (("BM_LoopLineHook", "an empty line hook on every line"),
                 ("BM_LoopShutGate", "the empty hook behind a shut gate"),
                 ("BM_LoopPlayerPump", "the player's gated event pump")):
    t = best[(bm, "ours")]
    print("loop with %s: %.3f s, %.3f x the loop without" % (what, t, t / best[("loop", "ours")]))
pump = best[("BM_LoopPlayerPump", "ours")] / best[("loop", "ours")]
print("line hook goal (the player's pump at most 10 % slower):", "met" if pump <= 1.10 else "NOT met")
print("goal (every program faster than python3 and at least %.2f x as fast as node --jitless, same results):" %
      NODE_GOAL, "met" if ok else "NOT met")
sys.exit(0 if ok else 1)

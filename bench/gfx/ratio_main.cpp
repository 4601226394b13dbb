// Runs the benchmarks, then prints each goal as the ratio of our kernel's time
// to its baseline's, so one run answers every speed goal of the pixel engine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "ratios.h"

namespace {

class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;  // per iteration
  // With repetitions (--benchmark_repetitions, best interleaved) a goal
  // takes each side's fastest repetition: on a loaded machine the slower
  // ones measure the other programs.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        double t = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
        auto [at, fresh] = seconds.emplace(r.benchmark_name(), t);
        if (!fresh && t < at->second) at->second = t;
      }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\n%-44s %10s %10s %8s  %s\n", "goal", "ours ms", "base ms", "ratio", "target");
  for (const bench_gfx::Goal& g : bench_gfx::goals()) {
    auto a = collector.seconds.find(g.ours);
    if (a == collector.seconds.end()) continue;
    auto b = g.baseline ? collector.seconds.find(g.baseline) : collector.seconds.end();
    if (g.budget_ms <= 0 && b == collector.seconds.end()) continue;
    double ours = a->second * 1e3, base = b != collector.seconds.end() ? b->second * 1e3 : 0;
    if (g.budget_ms > 0)
      std::printf("%-44s %10.3f %10s %8.2f  <= 1.00 of %.1f ms %s\n", g.name, ours, "-", ours / g.budget_ms,
                  g.budget_ms, ours <= g.budget_ms ? "met" : "MISSED");
    else
      std::printf("%-44s %10.3f %10.3f %8.2f  %s %.2f %s\n", g.name, ours, base, g.speed ? base / ours : ours / base,
                  g.speed ? ">=" : "<=", g.target,
                  (g.speed ? base / ours >= g.target : ours / base <= g.target) ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  return 0;
}

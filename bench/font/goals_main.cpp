// Runs the benchmarks, then prints each goal of the text engine as the ratio
// of our time to its baseline's (a baseline may be the sum of several
// benchmarks, all measured in this run).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Goal {
  const char* name;
  // This and the baseline entries are lookup keys, so they must equal the reported benchmark
  // names, arguments included, as in "BM_PrintLines/1".
  const char* ours;
  std::vector<const char*> baseline;  // their times add up
  double target;                      // ours / baseline <= target
};

const std::vector<Goal> kGoals = {
    {"10 KB paragraph, 16 px, anti-aliased: format + render",
     "BM_FormatParagraph/1",
     {"BM_FreeTypeAdvances/1", "BM_BlitParagraphPicture/1"},
     1.5},
    {"10 KB paragraph, 16 px, plain: format + render",
     "BM_FormatParagraph/0",
     {"BM_FreeTypeAdvances/0", "BM_BlitParagraphPicture/0"},
     1.5},
    {"Print 1000 lines, built-in font: vs FreeType + blits", "BM_PrintLines/0", {"BM_FreeTypeLinesBlit/0"}, 1.5},
    {"Print 1000 lines, DejaVu 16 cached: vs FreeType + blits", "BM_PrintLines/1", {"BM_FreeTypeLinesBlit/1"}, 1.5},
    {"1-bit edge square e = 8 vs cv::dilate", "BM_DilateMask/8", {"BM_CvDilate/8"}, 2.0},
    {"1-bit edge square e = 64 vs cv::dilate", "BM_DilateMask/64", {"BM_CvDilate/64"}, 2.0},
};

class Collector : public benchmark::ConsoleReporter {
 public:
  // Keyed by full benchmark name; a repeated name keeps its latest run.
  std::map<std::string, double> seconds;  // per iteration
  void ReportRuns(const std::vector<Run>& runs) override {
    // Aggregate rows and failed runs are left out. The adjusted time is per iteration in the run's
    // own unit, so dividing by the unit's multiplier gives seconds: 2.5 ms / 1000 = 0.0025.
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred)
        seconds[r.benchmark_name()] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    // The override replaces the base method, so this call keeps the normal console table.
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\n%-56s %10s %10s %8s  %s\n", "goal", "ours ms", "base ms", "ratio", "target");
  for (const Goal& g : kGoals) {
    auto a = collector.seconds.find(g.ours);
    // A benchmark filtered out on the command line has no entry, and its goal is skipped.
    if (a == collector.seconds.end()) continue;
    double base = 0;
    bool complete = true;
    for (const char* b : g.baseline) {
      auto it = collector.seconds.find(b);
      // A partial sum would inflate the ratio, so one absent part drops the whole goal.
      if (it == collector.seconds.end()) complete = false;
      else base += it->second;
    }
    if (!complete || base <= 0) continue;
    double ours = a->second * 1e3;
    base *= 1e3;
    // With 3 ms against 1.5 + 0.5 ms the ratio is 1.50, which still meets a target of 1.5.
    std::printf("%-56s %10.3f %10.3f %8.2f  <= %.2f %s\n", g.name, ours, base, ours / base, g.target,
                ours / base <= g.target ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  return 0;
}

// Reporters of the benchmark programs that print their own goals: each
// keeps what it measured per benchmark while the console shows the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vxbench {

// The real time per iteration of each benchmark's run, in seconds.
class RunCollector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;  // per iteration
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        seconds[r.benchmark_name()] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
};

// The fastest repetition of each benchmark, by its name up to the first
// '/', in seconds; runs that failed are left out.
class FastestCollector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred) {
        double s = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
        std::string name = r.benchmark_name().substr(0, r.benchmark_name().find('/'));
        auto it = seconds.find(name);
        if (it == seconds.end() || s < it->second) seconds[name] = s;
      }
    ConsoleReporter::ReportRuns(runs);
  }
};

// The times of every run of each benchmark, by its name up to the first
// '/', in the order they ran; failed runs are left out.
class SampleCollector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::vector<double>> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred) {
        std::string name = r.benchmark_name().substr(0, r.benchmark_name().find('/'));
        seconds[name].push_back(r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit));
      }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace vxbench

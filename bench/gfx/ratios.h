// The speed goals: pairs of benchmark names and how they compare.
#pragma once

#include <vector>

namespace bench_gfx {

struct Goal {
  const char* name;
  const char* ours;
  const char* baseline;  // or none with a budget
  bool speed;            // true: baseline time / ours >= target (a share of the baseline's speed)
  double target;         // false: ours / baseline <= target (a time ratio)
  double budget_ms = 0;  // when set: ours must fit in this time
};

const std::vector<Goal>& goals();

}  // namespace bench_gfx

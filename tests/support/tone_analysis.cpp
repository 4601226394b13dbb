#include "support/tone_analysis.h"

#include <cmath>

namespace vxtest {

Sounded sounded(const std::vector<float>& x, int rate, float loud) {
  const size_t kGap = 16;
  const float kQuiet = 1e-4f;
  Sounded s;
  bool any = false;
  for (size_t i = 0; i < x.size(); ++i)
    if (std::fabs(x[i]) > loud) {
      if (!any) s.first = i;
      s.last = i;
      any = true;
    }
  if (!any) return s;
  // The frames outside the gaps: each loud enough frame, with the quiet run
  // before it when that run is too short to be a gap.
  size_t run = 0;
  for (size_t i = s.first; i <= s.last; ++i) {
    if (std::fabs(x[i]) < kQuiet) {
      ++run;
    } else {
      s.frames += 1 + (run < kGap ? run : 0);
      run = 0;
    }
  }
  // The periods between rising crossings that no gap interrupts.
  size_t previous = 0, longest = 0, period_frames = 0, periods = 0;
  run = 0;
  for (size_t i = s.first + 1; i <= s.last; ++i) {
    run = std::fabs(x[i]) < kQuiet ? run + 1 : 0;
    if (run > longest) longest = run;
    // A drop into a gap is no crossing: the tone has to go on rising.
    bool rises = x[i] > 0 || (i < s.last && x[i] == 0 && x[i + 1] > 0);
    if (x[i - 1] < 0 && rises) {
      if (previous && longest < kGap) {
        period_frames += i - previous;
        ++periods;
      }
      previous = i;
      longest = 0;
    }
  }
  if (period_frames) s.frequency = double(periods) * rate / double(period_frames);
  return s;
}

}  // namespace vxtest

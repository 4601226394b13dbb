// Reading a tone back from recorded output. The mixer plays a buffer of
// silence rather than wait when it finds the channels' mutex busy, and a
// music half the feeder filled late plays as silence: on a loaded machine
// or under a sanitizer a recording can hold such gaps. What a tone sounded
// is measured around them, so a gap neither stretches its length nor lowers
// its frequency.
#pragma once

#include <cstddef>
#include <vector>

namespace vxtest {

struct Sounded {
  size_t first = 0, last = 0;  // the first and the last frame louder than `loud`
  size_t frames = 0;           // the frames of [first, last] outside the gaps
  double frequency = 0;        // rising zero crossings a second outside the gaps
};

// A gap is a run of at least 16 frames quieter than 1e-4.
Sounded sounded(const std::vector<float>& x, int rate, float loud = 1e-4f);

}  // namespace vxtest

// Feeds arbitrary bytes to the MPEG bit-rate reader as a file's contents:
// the ID3v2 length, the frame header and the variable-rate search must stay
// inside what was read, whatever the tag claims.
#include "osdep/sdl/bit_rate.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Memory {
  const uint8_t* data;
  size_t size;
};

size_t read_at(void* context, int64_t offset, uint8_t* buffer, size_t n) {
  auto* m = static_cast<Memory*>(context);
  if (offset < 0 || uint64_t(offset) >= m->size) return 0;
  size_t left = m->size - size_t(offset);
  if (n > left) n = left;
  std::memcpy(buffer, m->data + offset, n);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Memory m{data, size};
  vxBitRateScan scan;
  scan_bit_rate(read_at, &m, int64_t(size), &scan);
  if (scan.audio_start < 0 || scan.audio_length < 0 || scan.bit_rate < 0 || scan.bit_rate > 448) __builtin_trap();
  if (reported_bit_rate(scan, int64_t(size) / 4 + 1, 44100) < 0) __builtin_trap();
  if (size >= 4) {
    uint32_t word = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
    if (mpeg_header_bit_rate(word) > 448) __builtin_trap();
  }
  return 0;
}

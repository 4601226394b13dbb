// MPEG audio bit rates (see bit_rate.h).
#include "osdep/sdl/bit_rate.h"

#include <cstring>
#include <vector>

namespace {

constexpr size_t kScanBytes = 16384;
// A file that small holds no frame worth measuring.
constexpr size_t kLeastBytes = 1024;

// kbit/s by bit-rate index: MPEG-1 layers I, II, III, MPEG-2 layer I, and
// MPEG-2 layers II and III, which share one table.
constexpr int kRates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};

uint32_t peek_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool has_vbr_header(const uint8_t* data, size_t n) {
  if (n < 32) return false;
  for (size_t i = 0; i + 32 <= n; ++i) {
    if (std::memcmp(data + i, "Xing", 4) == 0 || std::memcmp(data + i, "VBRI", 4) == 0) return true;
  }
  return false;
}

}  // namespace

int64_t id3v2_length(const uint8_t* d, size_t n) {
  if (n < 10 || std::memcmp(d, "ID3", 3) != 0 || d[3] == 255 || d[4] == 255) return 0;
  if ((d[6] | d[7] | d[8] | d[9]) & 0x80) return 0;
  int64_t size = int64_t(d[6]) << 21 | int64_t(d[7]) << 14 | int64_t(d[8]) << 7 | d[9];
  size += 10;
  if (d[5] & 0x10) size += 10;  // the footer
  return size;
}

int mpeg_header_bit_rate(uint32_t h) {
  if ((h >> 21) != 0x7FF) return 0;
  int version = int(h >> 19) & 3;  // 3 MPEG-1, 2 MPEG-2
  int layer = int(h >> 17) & 3;    // 3 layer I, 2 layer II, 1 layer III
  int index = int(h >> 12) & 15;
  if (layer == 0 || (version != 3 && version != 2)) return 0;
  int table;
  if (version == 3) table = 3 - layer;  // I 0, II 1, III 2
  else table = layer == 3 ? 3 : 4;
  return kRates[table][index];
}

void scan_bit_rate(vxReadAtFn read, void* context, int64_t file_size, vxBitRateScan* out) {
  *out = vxBitRateScan{0, file_size > 0 ? file_size : 0, 0, 0};
  std::vector<uint8_t> buffer(kScanBytes);
  size_t n = read(context, 0, buffer.data(), buffer.size());
  if (n > buffer.size()) n = buffer.size();
  if (n <= kLeastBytes) return;
  int64_t start = id3v2_length(buffer.data(), n);
  const uint8_t* at = nullptr;
  if (start + 4 <= int64_t(n)) {
    at = buffer.data() + start;
  } else {
    // A long tag: the header is read where the audio begins, and that read
    // is what the variable-rate header is looked for in.
    n = read(context, start, buffer.data(), buffer.size());
    if (n > buffer.size()) n = buffer.size();
    if (n >= 4) at = buffer.data();
  }
  out->audio_start = start;
  out->audio_length = file_size - start > 0 ? file_size - start : 0;
  if (at) out->bit_rate = mpeg_header_bit_rate(peek_be32(at));
  out->variable = has_vbr_header(buffer.data(), n);
}

int reported_bit_rate(const vxBitRateScan& scan, int64_t frames, int rate) {
  if (!scan.variable) return scan.bit_rate;
  if (frames <= 0 || rate <= 0) return 0;
  double seconds = double(frames) / double(rate);
  double kbits = double(scan.audio_length) / seconds / 128.0;
  return kbits > 2147483647.0 ? 2147483647 : int(kbits);
}

// Bitplane conversions and ILBM BODY readers, shared by the ILBM reader and
// the IFF ANIM decoder.
#include <algorithm>
#include <array>
#include <cstring>

#include "gfx/codec_common.h"
#include "gfx/ilbm.h"

namespace {

// spread[b]: eight bytes in memory order, byte i = bit (7 - i) of b, so one
// plane byte becomes the 0/1 contributions of its eight pixels; shifting the
// word left by k < 8 moves every byte's bit to bit k without crossing bytes.
const std::array<uint64_t, 256>& spread_table() {
  static const std::array<uint64_t, 256> table = [] {
    std::array<uint64_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
      uint8_t bytes[8];
      for (int i = 0; i < 8; ++i) bytes[i] = uint8_t((b >> (7 - i)) & 1);
      std::memcpy(&t[size_t(b)], bytes, 8);
    }
    return t;
  }();
  return table;
}

inline uint64_t gather(const uint8_t* const* rows, int first, int count, int64_t bx, const uint64_t* spread) {
  uint64_t acc = 0;
  for (int k = 0; k < count; ++k) acc |= spread[rows[first + k][bx]] << k;
  return acc;
}

}  // namespace

void planar_to_chunky(const uint8_t* planes, int width, int height, int plane_count, int bytes_per_plane_row,
                      void* output, int output_bytes_per_row) {
  if (width <= 0 || height <= 0) return;
  if (!((plane_count >= 1 && plane_count <= 8) || plane_count == 24)) return;
  const uint64_t* spread = spread_table().data();
  const int64_t plane_bytes = int64_t(height) * bytes_per_plane_row;
  const int64_t whole = width / 8;
  const int tail = width % 8;
  const uint8_t* rows[24];
  for (int y = 0; y < height; ++y) {
    for (int k = 0; k < plane_count; ++k) rows[k] = planes + k * plane_bytes + int64_t(y) * bytes_per_plane_row;
    uint8_t* out_row = static_cast<uint8_t*>(output) + int64_t(y) * output_bytes_per_row;
    if (plane_count <= 8) {
      for (int64_t bx = 0; bx < whole; ++bx) {
        uint64_t acc = gather(rows, 0, plane_count, bx, spread), old;
        std::memcpy(&old, out_row + bx * 8, 8);
        old |= acc;
        std::memcpy(out_row + bx * 8, &old, 8);
      }
      if (tail) {
        uint8_t bytes[8];
        uint64_t acc = gather(rows, 0, plane_count, whole, spread);
        std::memcpy(bytes, &acc, 8);
        for (int i = 0; i < tail; ++i) out_row[whole * 8 + i] |= bytes[i];
      }
    } else {
      auto* out = reinterpret_cast<uint32_t*>(out_row);
      auto put = [&](int64_t bx, int n) {
        uint8_t r[8], g[8], b[8];
        uint64_t rr = gather(rows, 0, 8, bx, spread), gg = gather(rows, 8, 8, bx, spread),
                 bb = gather(rows, 16, 8, bx, spread);
        std::memcpy(r, &rr, 8);
        std::memcpy(g, &gg, 8);
        std::memcpy(b, &bb, 8);
        for (int i = 0; i < n; ++i) out[bx * 8 + i] = uint32_t(r[i]) << 16 | uint32_t(g[i]) << 8 | b[i];
      };
      for (int64_t bx = 0; bx < whole; ++bx) put(bx, 8);
      if (tail) put(whole, tail);
    }
  }
}

namespace {

// HAM: the top two bits of each index choose between a palette entry and
// the modification of one channel (1 blue, 2 red, 3 green) by the low bits.
template <int IndexBits>
void ham_to_argb(const uint8_t* indices, uint32_t* output, const uint32_t* palette, int width, int height) {
  constexpr int shift = IndexBits - 2;
  constexpr uint32_t low = (1u << shift) - 1;
  constexpr int up = 8 - shift;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = indices + int64_t(y) * width;
    uint32_t* out = output + int64_t(y) * width;
    uint32_t r = 0, g = 0, b = 0;
    for (int x = 0; x < width; ++x) {
      uint32_t i = in[x];
      uint32_t v = (i & low) << up;
      switch ((i >> shift) & 3) {
        case 0: {
          uint32_t c = palette[i & low];
          r = (c >> 16) & 0xFF;
          g = (c >> 8) & 0xFF;
          b = c & 0xFF;
          break;
        }
        case 1: b = v; break;
        case 2: r = v; break;
        default: g = v; break;
      }
      out[x] = r << 16 | g << 8 | b;
    }
  }
}

}  // namespace

void ham6_to_argb(const uint8_t* indices, uint32_t* output, const uint32_t* palette, int width, int height) {
  ham_to_argb<6>(indices, output, palette, width, height);
}

void ham8_to_argb(const uint8_t* indices, uint32_t* output, const uint32_t* palette, int width, int height) {
  ham_to_argb<8>(indices, output, palette, width, height);
}

void palette_to_argb(const uint8_t* indices, uint32_t* output, const uint32_t* palette, int width, int height) {
  const int64_t n = int64_t(width) * height;
  for (int64_t i = 0; i < n; ++i) output[i] = palette[indices[i]] & 0xFFFFFF;
}

void ilbm_apply_ehb(uint32_t* palette) {
  for (int i = 0; i < 32; ++i) palette[32 + i] = (palette[i] >> 1) & 0x7F7F7F;
}

int ilbm_read_body(vxCodecReader* reader, uint8_t* planes, int width, int height, int plane_count, int masking) {
  const int64_t bpr = ilbm_plane_row_bytes(width);
  const int64_t plane_bytes = bpr * height;
  for (int y = 0; y < height; ++y) {
    for (int k = 0; k < plane_count; ++k)
      if (reader->read(planes + k * plane_bytes + y * bpr, size_t(bpr)) != size_t(bpr)) return 0;
    if (masking == 1) {
      reader->skip(uint64_t(bpr));
      if (reader->ended()) return 0;
    }
  }
  return 1;
}

namespace {

// One ByteRun1 row: a control byte n, 0..127 copies n + 1 bytes, -1..-127
// repeats the next byte 1 - n times, -128 does nothing. A packet running past
// the row's end is cut there (the rest of a literal is read and dropped).
bool unpack_row(vxCodecReader* r, uint8_t* out, int64_t n) {
  int64_t i = 0;
  while (i < n) {
    int c = r->getc();
    if (c < 0) return false;
    if (c < 128) {
      int64_t count = c + 1, take = std::min(count, n - i);
      if (r->read(out + i, size_t(take)) != size_t(take)) return false;
      i += take;
      if (count > take) r->skip(uint64_t(count - take));
    } else if (c != 128) {
      int64_t count = 257 - c, take = std::min(count, n - i);
      int v = r->getc();
      if (v < 0) return false;
      std::memset(out + i, v, size_t(take));
      i += take;
    }
  }
  return true;
}

}  // namespace

int ilbm_read_body_byterun1(vxCodecReader* reader, uint8_t* planes, int width, int height, int plane_count,
                            int masking) {
  const int64_t bpr = ilbm_plane_row_bytes(width);
  const int64_t plane_bytes = bpr * height;
  std::vector<uint8_t> mask_row(masking == 1 ? size_t(bpr) : 0);
  for (int y = 0; y < height; ++y) {
    for (int k = 0; k < plane_count; ++k)
      if (!unpack_row(reader, planes + k * plane_bytes + y * bpr, bpr)) return 0;
    if (masking == 1 && !unpack_row(reader, mask_row.data(), bpr)) return 0;
  }
  return 1;
}

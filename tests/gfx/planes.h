// Test planes: bitmap records over test buffers of any pixel size, so that the
// 24- and 16-bit kernel members (never used by real bitmaps, which are all
// ARGB32) are reached through the same entry points and locks.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/bitmap.h"
#include "gfx/pixel_format.h"

namespace gfxtest {

struct TestBitmap {
  std::vector<uint32_t> store;  // word storage keeps every pixel size aligned
  vxBitmap bm{};

  TestBitmap(int w, int h, int format, uint8_t fill = 0) {
    int bpp = pixel_format_bytes(format);
    size_t bytes = size_t(w) * bpp * h;
    store.assign((bytes + 3) / 4 + 1, 0);
    std::memset(store.data(), fill, store.size() * 4);
    bm = vxBitmap{w, h, store.data(), w * bpp, bpp, format};
  }
  TestBitmap(const TestBitmap& o) : store(o.store), bm(o.bm) { bm.pixels = store.data(); }
  TestBitmap& operator=(const TestBitmap& o) {
    store = o.store;
    bm = o.bm;
    bm.pixels = store.data();
    return *this;
  }
  uint8_t* at(int x, int y) { return static_cast<uint8_t*>(bm.pixels) + y * bm.bytes_per_row + x * bm.bytes_per_pixel; }
  uint32_t rgb(int x, int y) {
    uint8_t c[3];
    pixel_read_rgb(at(x, y), bm.format, c);
    return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
  }
  void set_rgb(int x, int y, uint32_t colour) {
    uint8_t c[3] = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
    pixel_write_rgb(at(x, y), bm.format, c);
  }
  // The pixel's raw value as the kernels compare it.
  uint32_t raw(int x, int y) {
    uint8_t* p = at(x, y);
    switch (bm.bytes_per_pixel) {
      case 4: {
        uint32_t w;
        std::memcpy(&w, p, 4);
        return w;
      }
      case 3: return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      default: {
        uint16_t w;
        std::memcpy(&w, p, 2);
        return w;
      }
    }
  }
  void set_raw(int x, int y, uint32_t v) {
    uint8_t* p = at(x, y);
    switch (bm.bytes_per_pixel) {
      case 4: std::memcpy(p, &v, 4); break;
      case 3: p[0] = uint8_t(v >> 16), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v); break;
      default: {
        uint16_t w = uint16_t(v);
        std::memcpy(p, &w, 2);
      } break;
    }
  }
  // Fills every pixel with a distinct raw value.
  void pattern(uint32_t seed) {
    for (int y = 0; y < bm.height; ++y)
      for (int x = 0; x < bm.width; ++x) set_raw(x, y, (seed + uint32_t(y * 977 + x * 131)) * 2654435761u);
  }
};

struct TestMask {
  std::vector<uint8_t> data;
  vxMask m{};
  TestMask(int w, int h, uint8_t fill = 0) {
    int bpr = mask_bytes_per_row(w);
    data.assign(size_t(bpr) * h, fill);
    m = vxMask{data.data(), w, h, bpr, 1};
  }
  TestMask(const TestMask& o) : data(o.data), m(o.m) { m.data = data.data(); }
  bool bit(int x, int y) const { return (data[y * m.bytes_per_row + x / 8] >> (7 - x % 8)) & 1; }
  void set(int x, int y, bool on) {
    uint8_t b = uint8_t(0x80 >> (x % 8));
    if (on) data[y * m.bytes_per_row + x / 8] |= b;
    else data[y * m.bytes_per_row + x / 8] &= uint8_t(~b);
  }
};

// The three pixel sizes, one format each, for table-driven family tests.
inline const int kFormatsBySize[] = {ARGB32, RGB24, RGB16};

// Names the tests run over kFormatsBySize by their format.
struct FormatName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    switch (info.param) {
      case ARGB32: return "ARGB32";
      case RGB24: return "RGB24";
      case RGB16: return "RGB16";
    }
    return std::to_string(info.param);
  }
};

}  // namespace gfxtest

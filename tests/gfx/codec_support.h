// Helpers of the codec tests: fixture paths, PPM pictures (what netpbm
// prints and what the fixtures keep as expected pictures) and running the
// netpbm programs that check our written files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/mem.h"
#include "core/types.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace codectest {

inline std::string fixture(const std::string& name) { return std::string(VX_TEST_DATA) + "/gfx/" + name; }

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB
  bool ok() const { return width > 0; }
};

// Parses a binary PPM (P6) or PGM (P5) with maxval 255, or PBM (P4, set
// bits black), starting at *at; *at moves behind it (several pictures may
// follow each other).
inline Picture parse_pnm(const std::string& data, size_t* at) {
  Picture p;
  size_t& pos = *at;
  auto field = [&]() -> std::string {
    for (;;) {
      while (pos < data.size() && std::isspace(uint8_t(data[pos]))) ++pos;
      if (pos < data.size() && data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    size_t start = pos;
    while (pos < data.size() && !std::isspace(uint8_t(data[pos]))) ++pos;
    return data.substr(start, pos - start);
  };
  std::string magic = field();
  if (magic != "P6" && magic != "P5" && magic != "P4") return p;
  int w = std::atoi(field().c_str()), h = std::atoi(field().c_str());
  int maxval = magic == "P4" ? 1 : std::atoi(field().c_str());
  ++pos;
  if (w <= 0 || h <= 0 || (maxval != 255 && magic != "P4")) return p;
  p.pixels.resize(size_t(w) * h);
  auto byte = [&](size_t i) { return uint32_t(uint8_t(data[pos + i])); };
  if (magic == "P6") {
    if (data.size() < pos + size_t(w) * h * 3) return p;
    for (size_t i = 0; i < p.pixels.size(); ++i)
      p.pixels[i] = byte(3 * i) << 16 | byte(3 * i + 1) << 8 | byte(3 * i + 2);
    pos += size_t(w) * h * 3;
  } else if (magic == "P5") {
    if (data.size() < pos + size_t(w) * h) return p;
    for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = byte(i) * 0x010101u;
    pos += size_t(w) * h;
  } else {
    size_t row = (size_t(w) + 7) / 8;
    if (data.size() < pos + row * h) return p;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        p.pixels[size_t(y) * w + x] = (byte(y * row + x / 8) >> (7 - x % 8) & 1) ? 0 : 0xFFFFFF;
    pos += row * h;
  }
  p.width = w;
  p.height = h;
  return p;
}

inline Picture parse_pnm(const std::string& data) {
  size_t at = 0;
  return parse_pnm(data, &at);
}
inline Picture read_pnm(const std::string& path) { return parse_pnm(vxtest::read_file(path)); }
// Frame k of a stack of frames kept top to bottom in one picture.
inline std::vector<uint32_t> frame_of(const Picture& stack, int frames, int k) {
  size_t n = stack.pixels.size() / size_t(frames);
  return std::vector<uint32_t>(stack.pixels.begin() + long(n * k), stack.pixels.begin() + long(n * (k + 1)));
}

// The full path of a program in the usual places, or "".
inline std::string program_path(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    std::string p = std::string(dir) + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}
inline bool have_program(const std::string& name) { return !program_path(name).empty(); }

// Runs a netpbm decoder on a file and parses what it prints.
inline Picture netpbm_decode(std::vector<std::string> argv) {
  argv[0] = program_path(argv[0]);
  vxtest::ProcessResult r = vxtest::run_process(argv);
  if (r.exit_status != 0) return Picture{};
  return parse_pnm(r.out);
}

// A picture read by one of the decoders' (path, &w, &h, &pixels) entry
// points.
struct Loaded {
  vxErrorCode rc = -1;
  int w = 0, h = 0;
  std::vector<uint32_t> px;
};
template <typename Decoder>
Loaded load_with(Decoder decoder, const std::string& path) {
  Loaded l;
  uint32_t* p = nullptr;
  l.rc = decoder(path.c_str(), &l.w, &l.h, &p);
  if (!l.rc) l.px.assign(p, p + size_t(l.w) * l.h);
  mem_free(p);
  return l;
}

// The first differing pixel, for messages.
inline std::string first_difference(const uint32_t* got, const std::vector<uint32_t>& want, int width) {
  for (size_t i = 0; i < want.size(); ++i)
    if (got[i] != want[i]) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "pixel (%d, %d): got %06X, want %06X", int(i % width), int(i / width),
                    unsigned(got[i]), unsigned(want[i]));
      return buf;
    }
  return "";
}

// The block structure of a GIF file, as far as the tests look at it.
struct GifImage {
  size_t start = 0;  // offset of the image descriptor
  int left = 0, top = 0, width = 0, height = 0, packed = 0;
  int control_packed = -1, delay = 0, transparent_index = 0;  // -1: no control block
  bool loop_block_before = false;
  int min_code_size = 0;
  std::vector<int> block_sizes;
};
struct GifFile {
  bool ok = false;
  int width = 0, height = 0, packed = 0, background = 0, aspect = 0;
  std::string global_table;
  std::vector<GifImage> images;
  bool trailer = false;
};

inline GifFile parse_gif(const std::string& d) {
  GifFile g;
  if (d.size() < 13 || d.compare(0, 6, "GIF89a") != 0) return g;
  auto u8 = [&](size_t o) { return o < d.size() ? int(uint8_t(d[o])) : -1; };
  auto u16 = [&](size_t o) { return u8(o) | u8(o + 1) << 8; };
  g.width = u16(6), g.height = u16(8), g.packed = u8(10), g.background = u8(11), g.aspect = u8(12);
  size_t p = 13;
  if (g.packed & 0x80) {
    size_t n = size_t(3) << ((g.packed & 7) + 1);
    g.global_table = d.substr(p, n);
    p += n;
  }
  GifImage pending;
  auto skip_blocks = [&](std::vector<int>* sizes) {
    while (p < d.size()) {
      int n = u8(p++);
      if (sizes) sizes->push_back(n);
      if (n == 0) return;
      p += size_t(n);
    }
  };
  while (p < d.size()) {
    int c = u8(p++);
    if (c == 0x3B) {
      g.trailer = true;
      break;
    }
    if (c == 0x21) {
      int label = u8(p++);
      if (label == 0xF9) {
        pending.control_packed = u8(p + 1);
        pending.delay = u16(p + 2);
        pending.transparent_index = u8(p + 4);
      } else if (label == 0xFF && d.compare(p + 1, 11, "NETSCAPE2.0") == 0) {
        pending.loop_block_before = true;
      }
      skip_blocks(nullptr);
      continue;
    }
    if (c != 0x2C) return g;
    GifImage im = pending;
    pending = GifImage{};
    im.start = p - 1;
    im.left = u16(p), im.top = u16(p + 2), im.width = u16(p + 4), im.height = u16(p + 6), im.packed = u8(p + 8);
    p += 9;
    if (im.packed & 0x80) p += size_t(3) << ((im.packed & 7) + 1);
    im.min_code_size = u8(p++);
    skip_blocks(&im.block_sizes);
    g.images.push_back(im);
  }
  g.ok = true;
  return g;
}

}  // namespace codectest

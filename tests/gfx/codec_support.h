// Helpers of the codec tests: fixture paths, PPM pictures (what netpbm
// prints and what the fixtures keep as expected pictures) and running the
// netpbm programs that check our written files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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

// Parses a binary PPM (P6) or PGM (P5) with maxval 255, or PBM (P4).
inline Picture parse_pnm(const std::string& data) {
  Picture p;
  size_t pos = 0;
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
    for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = byte(3 * i) << 16 | byte(3 * i + 1) << 8 | byte(3 * i + 2);
  } else if (magic == "P5") {
    if (data.size() < pos + size_t(w) * h) return p;
    for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = byte(i) * 0x010101u;
  } else {
    size_t row = (size_t(w) + 7) / 8;
    if (data.size() < pos + row * h) return p;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        p.pixels[size_t(y) * w + x] = (byte(y * row + x / 8) >> (7 - x % 8) & 1) ? 0 : 0xFFFFFF;
  }
  p.width = w;
  p.height = h;
  return p;
}

inline Picture read_pnm(const std::string& path) { return parse_pnm(vxtest::read_file(path)); }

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

}  // namespace codectest

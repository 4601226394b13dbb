// Feeds arbitrary bytes to the BMP reader.
#include "gfx/bmp.h"

#include <cstdint>

#include "codec_input.h"
#include "core/mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzzcodec::write_input(data, size, "bmp");
  int w = 0, h = 0;
  // Without a pixel pointer only the size is asked for, so a picture above 1048576 pixels is
  // dropped before its pixels are requested.
  if (bmp_load(path.c_str(), &w, &h, nullptr) || int64_t(w) * h > fuzzcodec::kMaxFuzzPixels) return 0;
  uint32_t* px = nullptr;
  if (bmp_load(path.c_str(), &w, &h, &px)) return 0;
  // Pixels must be plain 0xRRGGBB, with the top byte zero.
  for (int64_t i = 0; i < int64_t(w) * h; ++i)
    if (px[i] >> 24) __builtin_trap();
  mem_free(px);
  return 0;
}

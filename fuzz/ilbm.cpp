// Feeds arbitrary bytes to the ILBM reader; a picture that decodes must
// come back unchanged through the ILBM writer.
#include "gfx/ilbm.h"

#include <cstdint>
#include <cstring>

#include "codec_input.h"
#include "core/mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzzcodec::write_input(data, size, "ilbm");
  int w = 0, h = 0;
  if (ilbm_load(path.c_str(), &w, &h, nullptr) || int64_t(w) * h > fuzzcodec::kMaxFuzzPixels) return 0;
  uint32_t* px = nullptr;
  if (ilbm_load(path.c_str(), &w, &h, &px)) return 0;
  for (int64_t i = 0; i < int64_t(w) * h; ++i)
    if (px[i] >> 24) __builtin_trap();  // the top byte is always 0
  if (int64_t(w) * h <= 65536) {
    const std::string& out = fuzzcodec::write_input(nullptr, 0, "ilbm-out");
    if (ilbm_save(out.c_str(), px, w, h) == 0) {
      int w2 = 0, h2 = 0;
      uint32_t* back = nullptr;
      if (ilbm_load(out.c_str(), &w2, &h2, &back) || w2 != w || h2 != h ||
          std::memcmp(back, px, size_t(w) * h * 4) != 0)
        __builtin_trap();
      mem_free(back);
    }
  }
  mem_free(px);
  return 0;
}

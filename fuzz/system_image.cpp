// Feeds arbitrary bytes to the picture loader's path through the system
// decoder (PNG, JPEG, TIFF and GIF): the header reader that checks the size
// before decoding, the decoding itself and the conversion with alpha, GIF
// screens and TIFF colours. Seeds: small PNG, GIF, TIFF and JPEG fixtures.
#include <cstdint>

#include "codec_input.h"
#include "core/mem.h"
#include "gfx/bitmap.h"
#include "gfx/image_load.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzzcodec::write_input(data, size, "system-image");
  int w = 0, h = 0, has_alpha = 0;
  if (load_image_file(path.c_str(), nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, &w, &h, &has_alpha) ||
      int64_t(w) * h > fuzzcodec::kMaxFuzzPixels)
    return 0;
  for (int want_alpha : {0, 1}) {
    uint32_t* px = nullptr;
    vxAlphaChannel* alpha = nullptr;
    int lw = 0, lh = 0;
    if (load_image_file(path.c_str(), nullptr, 0, 0, want_alpha, &px, &alpha, nullptr, nullptr, &lw, &lh)) continue;
    // The size the header gave is the size decoded.
    if (lw != w || lh != h) __builtin_trap();
    for (int64_t i = 0; i < int64_t(lw) * lh; ++i)
      if (px[i] >> 24) __builtin_trap();
    if (alpha && (alpha->width != lw || alpha->height != lh || !want_alpha)) __builtin_trap();
    if (alpha) alpha->data[int64_t(lh - 1) * alpha->bytes_per_row + lw - 1] ^= 1;  // the last byte is there
    alpha_free(alpha);
    mem_free(px);
  }
  return 0;
}

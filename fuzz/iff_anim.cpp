// Feeds arbitrary bytes to the IFF ANIM decoder and asks for frames in
// order, backwards and again forwards.
#include <cstdint>
#include <cstring>

#include "codec_input.h"
#include "core/byteorder.h"
#include "core/mem.h"
#include "gfx/anim_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // GIF files have a target of their own.
  if (size >= 3 && std::memcmp(data, "GIF", 3) == 0) return 0;
  // Skip inputs whose first frame would be huge (any BMHD will do).
  for (size_t i = 0; i + 12 <= size; ++i)
    if (std::memcmp(data + i, "BMHD", 4) == 0 &&
        int64_t(peek_u16_be(data + i + 8)) * peek_u16_be(data + i + 10) > fuzzcodec::kMaxFuzzPixels)
      return 0;
  const std::string& path = fuzzcodec::write_input(data, size, "anim");
  vxAnimFile* a = nullptr;
  int w = 0, h = 0, frames = 0;
  if (animfile_open(path.c_str(), &a, &w, &h, &frames)) return 0;
  const int last = frames < 40 ? frames - 1 : 39;
  for (int n = 0; n <= last; ++n) mem_free(animfile_get_frame(a, n));
  for (int n = last; n >= 0 && n > last - 4; --n) mem_free(animfile_get_frame(a, n));
  const int more[] = {1, 2, 1, 0, frames, frames - 1};
  for (int n : more) {
    mem_free(animfile_get_frame(a, n));
    animfile_frame_delay(a, n);
  }
  animfile_free(a);
  return 0;
}

// Feeds arbitrary bytes to the GIF anim decoder and asks for frames in
// order, backwards and beyond the end; a decoded first frame, quantised and
// written by the GIF writer, must decode to the colours it was given.
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec_input.h"
#include "core/mem.h"
#include "gfx/anim_decoder.h"
#include "gfx/gif_decoder.h"
#include "gfx/gif_writer.h"
#include "gfx/pixel_format.h"
#include "gfx/quantise.h"

namespace {

void round_trip(const uint32_t* px, int w, int h) {
  std::vector<uint8_t> idx(size_t(w) * h);
  uint32_t pal[256];
  int count = 256;
  if (!quantize_colors(px, ARGB32, 4, w, h, w, idx.data(), pal, &count, -1, 1, 1)) return;
  std::vector<uint32_t> want(idx.size());
  for (size_t i = 0; i < idx.size(); ++i) want[i] = pal[idx[i]] & 0xFFFFFF;
  const std::string& out = fuzzcodec::write_input(nullptr, 0, "gif-out");
  vxGifWriter* wr = nullptr;
  if (gif_write_open(out.c_str(), w, h, &wr)) return;
  gif_write_frame(wr, idx.data(), w, h, 10, pal, count, -1, 1);
  // The same frame again: the unchanged-frame rectangle.
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = 0;
  if (!quantize_colors(px, ARGB32, 4, w, h, w, idx.data(), pal, &count, -1, 1, 0)) return;
  std::vector<uint32_t> want2(idx.size());
  for (size_t i = 0; i < idx.size(); ++i) want2[i] = pal[idx[i]] & 0xFFFFFF;
  gif_write_frame(wr, idx.data(), w, h, 10, pal, count, -1, 1);
  gif_write_close(wr);
  vxAnimFile* a = nullptr;
  int w2, h2, frames;
  if (animfile_open(out.c_str(), &a, &w2, &h2, &frames) || frames != 2 || w2 != w || h2 != h) __builtin_trap();
  for (int k = 0; k < 2; ++k) {
    uint32_t* f = animfile_get_frame(a, k);
    if (!f || std::memcmp(f, (k ? want2 : want).data(), want.size() * 4) != 0) __builtin_trap();
    mem_free(f);
  }
  animfile_free(a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzzcodec::write_input(data, size, "gif");
  int w = 0, h = 0, frames = 0;
  vxGifDecoder* probe = nullptr;
  if (gif_decoder_open(path.c_str(), &w, &h, nullptr, 1, &probe) || int64_t(w) * h > fuzzcodec::kMaxFuzzPixels)
    return 0;
  // Every frame is decoded twice, once with whole-image buffers and once row
  // by row: both ways must give the same pictures.
  if (!animfile_probe(path.c_str())) return 0;
  {
    vxAnimFile* a = nullptr;
    animfile_open(path.c_str(), &a, &w, &h, &frames);
    animfile_free(a);
  }
  const int order[] = {0, 1, 2, frames - 1, frames, 1, 0, 3, frames + 5};
  std::vector<std::vector<uint32_t>> seen;
  for (int pass = 0; pass < 2; ++pass) {
    gif_decoder_whole_image_limit(pass ? 0 : -1);
    vxAnimFile* a = nullptr;
    if (animfile_open(path.c_str(), &a, &w, &h, &frames)) {
      if (pass) __builtin_trap();
      return 0;
    }
    for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i) {
      int n = order[i];
      uint32_t* f = animfile_get_frame(a, n);
      animfile_frame_delay(a, n);
      std::vector<uint32_t> got;
      if (f) got.assign(f, f + size_t(w) * h);
      if (pass == 0) seen.push_back(got);
      else if (seen[i] != got) __builtin_trap();
      // The quantiser is slow next to the decoder: one input in eight.
      if (f && n == 0 && pass == 0 && int64_t(w) * h <= 16384 && (data[size - 1] & 7) == 0) round_trip(f, w, h);
      mem_free(f);
    }
    animfile_free(a);
  }
  gif_decoder_whole_image_limit(-1);
  return 0;
}

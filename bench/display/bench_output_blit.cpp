// A 640 x 480 picture through the output blit into a display's picture
// buffer (what DisplayBrush does with layers off), against memcpy of the
// same bytes; the shaped clip region shows that the scratch plane is reused.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/mem.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/output.h"
#include "gfx/bitmap.h"
#include "gfx/mask_ops.h"

namespace {

constexpr int W = 640, H = 480;

// Owns the pictures, the planes and the display record. The constructor makes its record current
// and the destructor clears that again, so two of these must not be alive at once.
struct Scene {
  vxDisplay* d = new_display_record();
  vxBitmap* picture = bitmap_new(W, H);
  vxBitmap* source = bitmap_new(W, H);
  vxMask* mask = mask_new(nullptr, W, H, 1);
  vxAlphaChannel* alpha = alpha_new(W, H, 0);
  Scene() {
    d->pictureBuffer = picture;
    d->outputMode = OUTPUT_DISPLAY;
    current_display = d;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        bitmap_plot_pixel(source, x, y, uint32_t(x * 7 ^ y * 13) & 0xFFFFFF, 0);
        // A checkerboard: (0,0) stays clear, (1,0) and (0,1) are set, so no run of equal mask
        // pixels in a row or column is longer than one.
        if ((x ^ y) & 1) bitmap_plot_pixel(mask, x, y, MASKVISIBLE, 1);
        // The sum wraps at 256, so x + y = 300 stores 44 and the plane holds every value from 0 to
        // 255.
        alpha->data[size_t(y) * alpha->bytes_per_row + x] = uint8_t(x + y);
      }
  }
  ~Scene() {
    current_display = nullptr;
    // The record only borrows the picture, which is freed on its own below.
    d->pictureBuffer = nullptr;
    mem_free(d);
    bitmap_free(picture);
    bitmap_free(source);
    mask_free(mask);
    alpha_free(alpha);
  }
  void blit(vxMask* m, vxAlphaChannel* a, vxClipRegion* clip) {
    SAFEBLT(source, 0, 0, picture, 0, 0, W, H, W, H, W, H, SAFEBLT_NOSPRITES | SAFEBLT_EXPLICIT, m, a, clip);
  }
};

void BM_Memcpy(benchmark::State& state) {
  // 307,200 words each, both written here, so the loop does not pay for first touching the pages.
  std::vector<uint32_t> a(W * H, 1), b(W * H);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size() * 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * W * H * 4);
}

void BM_OutputBlitPlain(benchmark::State& state) {
  Scene s;
  for (auto _ : state) {
    s.blit(nullptr, nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * W * H * 4);
}

void BM_OutputBlitMasked(benchmark::State& state) {
  Scene s;
  for (auto _ : state) s.blit(s.mask, nullptr, nullptr);
}

void BM_OutputBlitAlpha(benchmark::State& state) {
  Scene s;
  for (auto _ : state) s.blit(nullptr, s.alpha, nullptr);
}

void BM_OutputBlitShapedClip(benchmark::State& state) {
  Scene s;
  // The fields not set below stay zero; the shape remains the scene's to free.
  vxClipRegion clip{};
  clip.width = W;
  clip.height = H;
  clip.shape = s.mask;
  for (auto _ : state) s.blit(nullptr, nullptr, &clip);
  // Freed after the loop, not inside it, so that later iterations can find the scratch plane
  // already there.
  free_safeblt_scratch();
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_OutputBlitPlain);
BENCHMARK(BM_OutputBlitMasked);
BENCHMARK(BM_OutputBlitAlpha);
BENCHMARK(BM_OutputBlitShapedClip);

}  // namespace

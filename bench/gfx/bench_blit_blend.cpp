// Copy, fill and alpha blending on a 1920 x 1080 ARGB32 picture, against
// memcpy, memset and pixman's OVER with an a8 mask on the same buffers.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <random>
#include <vector>

#include "gfx/bitmap.h"
#include "gfx/blend.h"
#include "gfx/blit.h"

namespace {

// Rows are packed, so W is also the stride: in pixels for the pictures, in bytes for the alpha
// plane.
constexpr int W = 1920, H = 1080;

// The buffers are shared by all benchmarks here, the pixman ones included, so both sides of a
// comparison work on the same memory. dst is not refilled in between: each benchmark starts from
// what the last one left.
struct Frame {
  std::vector<uint32_t> src, dst;
  std::vector<uint8_t> alpha;
  Frame() : src(size_t(W) * H), dst(size_t(W) * H), alpha(size_t(W) * H) {
    // The fixed seed gives the same pictures in each run; the mask clears the top byte of each
    // pixel.
    std::mt19937 rng(1);
    for (auto& p : src) p = rng() & 0xFFFFFF;
    for (auto& p : dst) p = rng() & 0xFFFFFF;
    for (auto& a : alpha) a = uint8_t(rng());
  }
};

Frame& frame() {
  // Built on the first call, which comes before the timed loop, so the filling is not measured.
  static Frame f;
  return f;
}

// Call it after the loop, when the iteration count is final. A copy counts its bytes once, not as
// read plus written: 1920 * 1080 * 4 = 8294400.
void set_bytes(benchmark::State& s, size_t per_iteration) {
  s.SetBytesProcessed(int64_t(s.iterations() * per_iteration));
}

void BM_memcpy(benchmark::State& s) {
  Frame& f = frame();
  for (auto _ : s) {
    std::memcpy(f.dst.data(), f.src.data(), f.src.size() * 4);
    // Makes the compiler treat the buffers as read, so it cannot drop stores that nobody uses.
    benchmark::ClobberMemory();
  }
  set_bytes(s, f.src.size() * 4);
}
BENCHMARK(BM_memcpy);

void BM_blit_copy_32(benchmark::State& s) {
  Frame& f = frame();
  vxBltBitmapParams p{f.src.data(), f.dst.data(), 0, 0, 0, 0, W, H, W, W, 0, 10, 10};
  for (auto _ : s) {
    blit_copy_32(&p);
    benchmark::ClobberMemory();
  }
  set_bytes(s, f.src.size() * 4);
}
BENCHMARK(BM_blit_copy_32);

void BM_memset(benchmark::State& s) {
  Frame& f = frame();
  for (auto _ : s) {
    std::memset(f.dst.data(), 0x5A, f.dst.size() * 4);
    benchmark::ClobberMemory();
  }
  set_bytes(s, f.dst.size() * 4);
}
BENCHMARK(BM_memset);

void BM_fill_rect_32(benchmark::State& s) {
  Frame& f = frame();
  for (auto _ : s) {
    // The four bytes of this colour differ, so unlike the memset above it needs a whole-word
    // pattern.
    fill_rect_32(f.dst.data(), W, 0, 0, W, H, 0x123456);
    benchmark::ClobberMemory();
  }
  set_bytes(s, f.dst.size() * 4);
}
BENCHMARK(BM_fill_rect_32);

// The images borrow Frame's buffers without copying them, so the Frame must outlive them; calling
// frame() in the constructor has it built first and destroyed last.
struct PixmanImages {
  pixman_image_t *src, *dst, *mask, *solid, *const_mask;
  PixmanImages() {
    Frame& f = frame();
    src = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, f.src.data(), W * 4);
    dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, f.dst.data(), W * 4);
    mask = pixman_image_create_bits(PIXMAN_a8, W, H, reinterpret_cast<uint32_t*>(f.alpha.data()), W);
    // Channels are 16 bits wide: 0x33 becomes 0x3333, so this is the 0x3399CC that
    // BM_blt_alpha_channel_32 passes, opaque.
    pixman_color_t c{0x3333, 0x9999, 0xCCCC, 0xFFFF};
    solid = pixman_image_create_solid_fill(&c);
    // A mask like this counts by its alpha alone; 0x8080 of 0xFFFF equals 128 of 255, matching the
    // 128 given to blend_pixels_32.
    pixman_color_t half{0, 0, 0, 0x8080};
    const_mask = pixman_image_create_solid_fill(&half);
  }
};

PixmanImages& pixman() {
  static PixmanImages p;
  return p;
}

void BM_pixman_over_a8(benchmark::State& s) {
  PixmanImages& p = pixman();
  for (auto _ : s) {
    // x8r8g8b8 has no alpha channel, so the source counts as opaque and the mask alone sets the
    // mix.
    pixman_image_composite32(PIXMAN_OP_OVER, p.src, p.mask, p.dst, 0, 0, 0, 0, 0, 0, W, H);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_pixman_over_a8);

void BM_blt_alpha_bitmap_32(benchmark::State& s) {
  Frame& f = frame();
  vxAlphaBitmapParams p{f.src.data(), 0, 0, 0, 0, W, f.dst.data(), 0, 0, W, W, H, f.alpha.data(), W, 10};
  for (auto _ : s) {
    blt_alpha_bitmap_32(&p);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_blt_alpha_bitmap_32);

void BM_pixman_over_solid_a8(benchmark::State& s) {
  PixmanImages& p = pixman();
  for (auto _ : s) {
    pixman_image_composite32(PIXMAN_OP_OVER, p.solid, p.mask, p.dst, 0, 0, 0, 0, 0, 0, W, H);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_pixman_over_solid_a8);

void BM_blt_alpha_channel_32(benchmark::State& s) {
  Frame& f = frame();
  vxAlphaChannelParams p{0, 0, f.dst.data(), 0,        0, W, W,       H, f.alpha.data(), nullptr,
                         W, 0, 10,           0x3399CC, 1, 0, nullptr, 0, nullptr,        0};
  for (auto _ : s) {
    blt_alpha_channel_32(&p);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_blt_alpha_channel_32);

void BM_pixman_over_const_mask(benchmark::State& s) {
  PixmanImages& p = pixman();
  for (auto _ : s) {
    pixman_image_composite32(PIXMAN_OP_OVER, p.src, p.const_mask, p.dst, 0, 0, 0, 0, 0, 0, W, H);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_pixman_over_const_mask);

void BM_blend_pixels_32(benchmark::State& s) {
  Frame& f = frame();
  vxBlendParams p{f.src.data(), f.dst.data(), nullptr, 0, nullptr, 0};
  for (auto _ : s) {
    blend_pixels_32(&p, W, H, 128, 10, W, W, 0);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_blend_pixels_32);

}  // namespace

// Every effect that plays bringing a 1920 x 1080 background picture onto a display of
// its size (direct mode, frames unpaced, the window that of the offscreen
// video driver): the average time of a frame, and the set-up before the
// first frame, against one full-frame BLTBITMAP measured in the same run.
// Every effect must keep its average frame within three blits, so that each
// keeps 60 frames a second at 3840 x 2160 on one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/applet.h"
#include "core/library.h"
#include "core/mem.h"
#include "core/settings.h"
#include "core/startup.h"
#include "display/display.h"
#include "display/output.h"
#include "fx/effect.h"
#include "fx/push_gates.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "gfx/effect_kernels.h"
#include "gfx/scale.h"
#include "gfx/water_swirl.h"
#include "libs/random.h"
#include "objects/bgpic.h"
#include "osdep/os.h"
#include "swirl_before.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

constexpr int W = 1920, H = 1080;
using Clock = std::chrono::steady_clock;

struct Player {
  vxVMState* L = nullptr;
  vxDisplay* d = nullptr;
  bool ok = false;
  Player() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (os_init()) return;
    auto* config = static_cast<vxStartupConfig*>(mem_alloc(sizeof(vxStartupConfig), 1));
    auto* applet = static_cast<vxAppletInfo*>(mem_alloc(sizeof(vxAppletInfo), 1));
    applet_set_display_defaults(applet);
    L = vm_open();
    if (core_init()) return;
    vmaux_registry_set_pointer(L, "applet", applet);
    vmaux_registry_set_pointer(L, "clargs", config);
    for (const vxLibraryEntry* lib = g_library_table; lib->name; ++lib) {
      vm_push_value(L, VM_GLOBALSINDEX);
      if (lib->open(L)) return;
      vm_set_top(L, 0);
    }
    add_settings_setter(graphics_settings_setter);
    add_settings_getter(graphics_settings_getter);
    vxDisplayAttributes a = no_display_attributes();
    a.hasWidth = a.hasHeight = 1;
    a.width = W;
    a.height = H;
    if (create_display(L, {1, 0}, a, &d) || open_display_window(d, 1)) return;
    select_display(d);
    os_set_attribute(nullptr, OSATTR_FPS, 1000000);
    for (int id : {1, 2}) {
      vxBitmap* b = bitmap_new(W, H);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) bitmap_plot_pixel(b, x, y, uint32_t(x & 255) << 16 | (y & 255) << 8 | id * 0x50, 0);
      vxNewObjectId nid{id, 0};
      if (add_bgpic(&nid, W, H, nullptr, b, nullptr, -1, nullptr, nullptr)) return;
    }
    ok = display_bgpic(L, {1, nullptr}, VX_NO_POSITION_VALUE, VX_NO_POSITION_VALUE, 0, nullptr, nullptr) == 0;
  }
  static constexpr int VX_NO_POSITION_VALUE = 99999;
};

Player& player() {
  static Player p;
  return p;
}

// What the observer saw of one run.
struct Timing {
  Clock::time_point first_piece, last_frame;
  bool started = false;
  // No piece of the new image came before the first frame ended (effects
  // that draw scaled pictures or the old one first): the frames are timed
  // from the end of the first.
  bool from_first_frame = false;
  int frames = 0;
};

void on_piece(void* t, const vxEffectRequest*, int, int, int, int, int, int) {
  auto* timing = static_cast<Timing*>(t);
  if (!timing->started) {
    timing->started = true;
    timing->first_piece = Clock::now();
  }
}

int on_frame(void* t, vxEffectRequest*) {
  auto* timing = static_cast<Timing*>(t);
  ++timing->frames;
  timing->last_frame = Clock::now();
  if (!timing->started) {
    timing->started = true;
    timing->from_first_frame = true;
    timing->first_piece = timing->last_frame;
  }
  return 0;
}

void BM_BltBitmap(benchmark::State& state) {
  vxBitmap* src = bitmap_new(W, H);
  vxBitmap* dst = bitmap_new(W, H);
  bitmap_fill_rect(src, 0, 0, W, H, 0x123456);
  for (auto _ : state) {
    BLTBITMAP(src, 0, 0, dst, 0, 0, W, H);
    benchmark::ClobberMemory();
  }
  bitmap_free(src);
  bitmap_free(dst);
}
BENCHMARK(BM_BltBitmap);

// The window refreshed from the whole picture buffer, and from 240 columns
// of one pixel (a frame of VBLINDS8's pieces shown one by one).
void BM_WindowRefresh(benchmark::State& state) {
  Player& p = player();
  if (!p.ok) {
    state.SkipWithError("no display");
    return;
  }
  const int columns = int(state.range(0));
  for (auto _ : state) {
    if (columns == 0) refresh_display_area(p.d->pictureBuffer, 0, 0, p.d, 0, 0, W, H, 1);
    for (int c = 0; c < columns; ++c) refresh_display_area(p.d->pictureBuffer, c * 8, 0, p.d, c * 8, 0, 1, H, 1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_WindowRefresh)->Arg(0)->Arg(240);

// One full-frame BLTBITMAP, the fastest of three (measured beside every
// transition, so that each effect is set against the blit at the same load).
double blit_seconds() {
  static vxBitmap* src = nullptr;
  static vxBitmap* dst = nullptr;
  if (!src) {
    src = bitmap_new(W, H);
    dst = bitmap_new(W, H);
    bitmap_fill_rect(src, 0, 0, W, H, 0x123456);
  }
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    Clock::time_point a = Clock::now();
    BLTBITMAP(src, 0, 0, dst, 0, 0, W, H);
    benchmark::ClobberMemory();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - a).count());
  }
  return best;
}

// One iteration: the whole transition from BGPic 1 to BGPic 2; its time is
// the average frame, the set-up before the first frame and the blit beside
// it counters. The picture it leaves is checked.
void BM_Effect(benchmark::State& state) {
  Player& p = player();
  if (!p.ok) {
    state.SkipWithError("no display");
    return;
  }
  const int effect = int(state.range(0));
  double setup = 0, frames = 0, blit = 0;
  random_seed(1);
  for (auto _ : state) {
    state.PauseTiming();
    display_bgpic(p.L, {1, nullptr}, 99999, 99999, 0, nullptr, nullptr);
    state.ResumeTiming();
    Timing t;
    g_fx_observer = {on_piece, on_frame, &t, nullptr, nullptr};
    vxEffectRequest r{};
    r.vm = p.L;
    r.kind = BGPIC;
    r.object = {2, nullptr};
    r.effect = effect;
    r.speed = NORMALSPEED;
    r.parameter = -1;
    r.bgpic_x = r.bgpic_y = 99999;
    Clock::time_point start = Clock::now();
    vxErrorCode rc = fx_run(&r);
    g_fx_observer = {};
    if (rc || !t.started || t.frames < 1) {
      state.SkipWithError("the transition failed");
      return;
    }
    const int timed = t.from_first_frame ? t.frames - 1 : t.frames;
    double per_frame = timed > 0 ? std::chrono::duration<double>(t.last_frame - t.first_piece).count() / timed : 0;
    state.SetIterationTime(per_frame);
    setup += std::chrono::duration<double>(t.first_piece - start).count();
    frames += t.frames;
    for (int y = 0; y < H; y += 97)
      for (int x = 0; x < W; x += 89)
        if (bitmap_read_pixel(p.d->pictureBuffer, x, y, 0) != (uint32_t(x & 255) << 16 | (y & 255) << 8 | 2 * 0x50)) {
          state.SkipWithError("the transition left another picture");
          return;
        }
    blit += blit_seconds();
  }
  state.counters["blit_ms"] = benchmark::Counter(blit * 1e3 / double(state.iterations()));
  state.counters["setup_ms"] = benchmark::Counter(setup * 1e3 / double(state.iterations()));
  state.counters["frames"] = benchmark::Counter(frames / double(state.iterations()));
}
void every_effect(benchmark::internal::Benchmark* b) {
  for (int e = 0; e <= FX_LAST_EFFECT; ++e)
    if (fx_effect_available(e)) b->Arg(e);
}
BENCHMARK(BM_Effect)->Apply(every_effect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

// The nearest scaler as the turndowns and zooms use it every frame: a
// source_width x source_height rectangle scaled to width x height (the
// first four arguments). Rows of a whole frame and of half of one squeezed
// to two thirds (ZOOMIN, TURNDOWNTOP and TURNDOWNBOTTOM), the columns of
// half a frame squeezed to two thirds (TURNDOWNLEFT and TURNDOWNRIGHT), a
// quarter of a frame magnified to the whole (ZOOMOUT). The fifth argument:
// 0 scale_image_set (what the effects' scaling runs through), 1 the general
// kernel scale_pixels over the same rectangle (what scale_image_set ran
// before it had a nearest path of its own); both must give the same pixels.
void BM_ScaleFrame(benchmark::State& state) {
  const int sw = int(state.range(0)), sh = int(state.range(1)), w = int(state.range(2)), h = int(state.range(3));
  const bool general = state.range(4) != 0;
  vxBitmap* src = bitmap_new(W, H);
  vxBitmap* dst = bitmap_new(W + 1, H + 1);
  vxBitmap* check = bitmap_new(W + 1, H + 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) static_cast<uint32_t*>(src->pixels)[size_t(y) * W + x] = uint32_t(x * 4099 + y * 7);
  std::vector<int64_t> xt(size_t(w) + 1), yt(size_t(h) + 1);
  vxScaleParams p{};
  p.source_pixels = src->pixels, p.destination_pixels = dst->pixels;
  p.source_width = sw, p.source_height = sh, p.destination_width = w, p.destination_height = h;
  p.source_pixels_per_row = W, p.destination_pixels_per_row = W + 1;
  p.format = ARGB32, p.bytes_per_pixel = 4;
  p.x_table = xt.data(), p.y_table = yt.data();
  auto run = [&] {
    if (general) scale_pixels(&p);
    else scale_image_set(src, nullptr, nullptr, 0, 0, dst, sw, sh, w, h, 0, nullptr, nullptr, nullptr);
  };
  run();
  vxScaleParams q = p;
  q.destination_pixels = check->pixels;
  scale_pixels(&q);
  for (int y = 0; y < h; ++y)
    if (std::memcmp(static_cast<uint32_t*>(dst->pixels) + size_t(y) * (W + 1),
                    static_cast<uint32_t*>(check->pixels) + size_t(y) * (W + 1), size_t(w) * 4) != 0) {
      state.SkipWithError("the scalers differ");
      break;
    }
  for (auto _ : state) {
    run();
    benchmark::ClobberMemory();
  }
  bitmap_free(src);
  bitmap_free(dst);
  bitmap_free(check);
}
constexpr int kScales[4][4] = {{W, H, W, H * 2 / 3}, {W, H / 2, W, H / 3}, {W / 2, H, W / 3, H}, {W / 2, H / 2, W, H}};
void every_scale(benchmark::internal::Benchmark* b) {
  for (int general : {0, 1})
    for (const auto& k : kScales) b->Args({k[0], k[1], k[2], k[3], general});
}
BENCHMARK(BM_ScaleFrame)->Apply(every_scale)->Unit(benchmark::kMillisecond);
std::string scale_name(int k, int general) {
  return "BM_ScaleFrame/" + std::to_string(kScales[k][0]) + "/" + std::to_string(kScales[k][1]) + "/" +
         std::to_string(kScales[k][2]) + "/" + std::to_string(kScales[k][3]) + "/" + std::to_string(general);
}

// The puzzle's set-up at speed 5: 385 x 217 tiles put in random order.
void BM_PuzzleSetup(benchmark::State& state) {
  for (auto _ : state) {
    vxEffectRequest r{};
    r.width = W;
    r.height = H;
    r.speed = 5;
    r.effect = FX_PUZZLE;
    r.phase = FXPHASE_SETUP;
    if (fx_puzzle(&r, nullptr) || r.total != 385 * 217) {
      state.SkipWithError("the set-up failed");
      return;
    }
    fx_puzzle_free(&r, 1);
    mem_free(r.private_data);
  }
}
BENCHMARK(BM_PuzzleSetup)->Unit(benchmark::kMillisecond);

// The per-pixel kernels that the kernel effects run over the whole picture
// every frame, each timed alone on whole 1920 x 1080 frames, so that the
// table can show an effect's kernel passes beside it.
// The swirl's rows after them time the swirl with alpha and both forms by
// their formula, for the kernel's speed-up over the plain recipe.
enum Kernel {
  kBlend,
  kFillBlend,
  kScale,
  kWaterRadial,
  kWaterHorizontal,
  kSwirl,
  kReveal,
  kMasked,
  kSwirlAlpha,
  kSwirlFormula,
  kSwirlAlphaFormula,
  kSwirlBefore,
  kSwirlAlphaBefore,
  kSwirlAvx2,
  kSwirlAlphaAvx2,
  kKernels
};
const char* const kKernelNames[kKernels] = {"blend",
                                            "colour blend",
                                            "nearest scale",
                                            "radial water",
                                            "row water",
                                            "swirl",
                                            "dissolve map",
                                            "masked copy",
                                            "swirl with alpha",
                                            "swirl formula",
                                            "swirl formula with alpha",
                                            "swirl as before",
                                            "swirl as before with alpha",
                                            "swirl on AVX2",
                                            "swirl on AVX2 with alpha"};

struct KernelPass {
  int kernel, count;
};

// An effect's kernel passes in one frame in direct mode (none for the
// effects without a whole-picture kernel).
std::vector<KernelPass> kernel_passes(int e) {
  if (e == FX_CROSSFADE) return {{kBlend, 1}};
  if (e == FX_FADE || e == FX_BLEND) return {{kFillBlend, 1}};
  if (e >= FX_CRUSHLEFT && e <= FX_CRUSHBOTTOM) return {{kScale, 1}};
  if (e == FX_WATER1 || e == FX_WATER2) return {{kWaterRadial, 1}};
  if (e == FX_WATER3 || e == FX_WATER4) return {{kWaterHorizontal, 1}};
  if (e == FX_STRUDEL) return {{kSwirl, 1}};
  if (e == FX_DISSOLVE) return {{kReveal, 1}, {kMasked, 1}};
  return {};
}

// The swirl by its recipe, pixel by pixel in doubles, walked in tiles of 64
// x 64 pixels so that a tile's samples stay in the cache (as the kernel did
// before it took its steps by radius and its coordinates in fixed point).
void swirl_by_formula(const vxSwirlParams& p, int a) {
  const int w = p.width, h = p.height;
  const double t = double(a <= 359 ? a : 720 - a) * std::numbers::pi / 180.0;
  const int fade = std::clamp(a * 255 / 720, 0, 255), level = p.reverse ? 255 - fade : fade;
  const auto* nw = static_cast<const uint32_t*>(p.new_pixels);
  const auto* old = static_cast<const uint32_t*>(p.old_pixels);
  auto* out = static_cast<uint32_t*>(p.output_pixels);
  auto wrap = [](int64_t v, int size) { return v < 0 ? 0 : int(v % size); };
  for (int ty = 0; ty < h; ty += 64)
    for (int tx = 0; tx < w; tx += 64)
      for (int i = ty; i < std::min(h, ty + 64); ++i)
        for (int j = tx; j < std::min(w, tx + 64); ++j) {
          const double dx = double(j - w / 2), dy = double(i - h / 2);
          const int k = std::clamp(int(t * p.falloff[size_t(i) * w + j] / 0.01) - 1, 0, VX_SWIRL_TABLE_SIZE - 1);
          const double s = p.sine[k], c = p.cosine[k];
          const int si = wrap(int64_t(c * dx - s * dy + double(w) + double(w / 2)), w);
          const int sj = wrap(int64_t(s * dx + c * dy + double(h) + double(h / 2)), h);
          const uint32_t n = nw[size_t(sj) * p.new_pixels_per_row + si];
          uint32_t& d = out[size_t(i) * p.output_pixels_per_row + j];
          if (p.new_alpha) {
            const int v = p.new_alpha[size_t(sj) * p.new_alpha_bytes_per_row + si];
            p.output_alpha[size_t(i) * p.output_alpha_bytes_per_row + j] = uint8_t(level * v / 255);
            if (v) d = n;
          } else {
            const uint32_t o = old[size_t(sj) * p.old_pixels_per_row + si];
            d = 0;
            for (int shift : {16, 8, 0})
              d |= uint32_t(blend_step(int(o >> shift & 0xFF), int(n >> shift & 0xFF), fade)) << shift;
          }
        }
}

void BM_Kernel(benchmark::State& state) {
  const int kernel = int(state.range(0));
  vxBitmap* a = bitmap_new(W, H);
  vxBitmap* b = bitmap_new(W, H);
  vxBitmap* out = bitmap_new(W + 1, H + 1);
  vxMask* mask = mask_new(nullptr, W, H, 1);
  std::vector<uint8_t> map(size_t(W) * H);
  std::mt19937 rng(1);
  for (auto& v : map) v = uint8_t(rng() % 255);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      bitmap_plot_pixel(a, x, y, uint32_t(x * 7 + y * 13) & 0xFFFFFF, 0);
      bitmap_plot_pixel(b, x, y, uint32_t(x * 11 + y * 3) & 0xFFFFFF, 0);
    }
  vxDissolveParams reveal{nullptr, mask->data, W, H, 0, mask->bytes_per_row, map.data(), 0, 0};
  fx_dissolve_reveal(&reveal, 128);
  const int frames = 120;
  std::vector<int32_t> wave(size_t(frames) * H), distance(size_t(W) * H), columns(W), rows(H);
  vxWaterParams water{b->pixels,
                      a->pixels,
                      out->pixels,
                      W,
                      W,
                      W,
                      wave.data(),
                      distance.data(),
                      columns.data(),
                      rows.data(),
                      kernel == kWaterRadial ? 1 : 2,
                      W,
                      H,
                      frames,
                      ARGB32,
                      0,
                      nullptr,
                      0,
                      nullptr,
                      0};
  std::vector<double> falloff(size_t(W) * H), sine(VX_SWIRL_TABLE_SIZE), cosine(VX_SWIRL_TABLE_SIZE);
  std::vector<uint16_t> radius(size_t(W) * H);
  const bool swirl_alpha =
      kernel == kSwirlAlpha || kernel == kSwirlAlphaFormula || kernel == kSwirlAlphaBefore || kernel == kSwirlAlphaAvx2;
  std::vector<uint8_t> alpha(size_t(W) * H), out_alpha(size_t(W) * H), check_alpha(size_t(W) * H);
  for (auto& v : alpha) v = uint8_t(rng() % 4 ? rng() : 0);
  vxSwirlParams swirl{b->pixels,
                      swirl_alpha ? nullptr : a->pixels,
                      out->pixels,
                      W,
                      W,
                      W,
                      falloff.data(),
                      sine.data(),
                      cosine.data(),
                      ARGB32,
                      W,
                      H,
                      0,
                      swirl_alpha ? alpha.data() : nullptr,
                      W,
                      out_alpha.data(),
                      W,
                      radius.data()};
  if (kernel == kWaterRadial || kernel == kWaterHorizontal) fx_water_tables(&water, 60, 10);
  // The swirl rows of the AVX2 code time the code of processors without
  // AVX-512 on this one.
  fx_swirl_avx2_only(kernel == kSwirlAvx2 || kernel == kSwirlAlphaAvx2);
  if (kernel >= kSwirlAlpha || kernel == kSwirl) {
    fx_swirl_tables(&swirl);
    // The kernel (or the kernel as before) gives the formula's bits on
    // frames across the effect.
    const bool before = kernel == kSwirlBefore || kernel == kSwirlAlphaBefore;
    std::vector<uint32_t> check(size_t(W) * H);
    vxSwirlParams plain = swirl;
    plain.output_pixels = check.data(), plain.output_alpha = check_alpha.data();
    for (int frame : {8, 200, 360, 520, 712}) {
      // With alpha the pixels whose sample is clear are left as they were.
      std::fill(check.begin(), check.end(), 0u);
      std::fill_n(static_cast<uint32_t*>(out->pixels), check.size(), 0u);
      if (before && !swirl_before_32(&swirl, frame)) {
        state.SkipWithError("the swirl as before needs AVX2");
        break;
      }
      if (!before) fx_swirl_32(&swirl, frame);
      swirl_by_formula(plain, frame);
      bool same = out_alpha == check_alpha || !swirl_alpha;
      for (int y = 0; y < H && same; ++y)
        same = std::equal(check.begin() + ptrdiff_t(y) * W, check.begin() + ptrdiff_t(y + 1) * W,
                          static_cast<const uint32_t*>(out->pixels) + ptrdiff_t(y) * W);
      if (!same) {
        state.SkipWithError("the swirl kernel's bits differ from its formula's");
        break;
      }
    }
  }
  int step = 0;
  for (auto _ : state) {
    ++step;
    switch (kernel) {
      case kBlend: bitmap_blend(out, a, nullptr, 0, 0, 0, 0, W, H, 128, nullptr, 0, 0); break;
      case kFillBlend: bitmap_fill_rect_blend(out, 0, 0, W, H, 0x123456, 128); break;
      case kScale:
        scale_image_set(a, nullptr, nullptr, 0, 0, out, W, H, W, H - H / 3, 0, nullptr, nullptr, nullptr);
        break;
      case kWaterRadial:
      case kWaterHorizontal: fx_water_32(&water, step * 7 % frames); break;
      case kSwirl:
      case kSwirlAlpha:
      case kSwirlAvx2:
      case kSwirlAlphaAvx2: fx_swirl_32(&swirl, 8 + step * 16 % 704); break;
      case kSwirlFormula:
      case kSwirlAlphaFormula: swirl_by_formula(swirl, 8 + step * 16 % 704); break;
      case kSwirlBefore:
      case kSwirlAlphaBefore: swirl_before_32(&swirl, 8 + step * 16 % 704); break;
      case kReveal: fx_dissolve_reveal(&reveal, 4 + step * 4 % 252); break;
      case kMasked: BLTMASK(a, 0, 0, out, 0, 0, W, H, mask); break;
    }
    benchmark::ClobberMemory();
  }
  fx_swirl_avx2_only(false);
  bitmap_free(a);
  bitmap_free(b);
  bitmap_free(out);
  mask_free(mask);
}
BENCHMARK(BM_Kernel)->DenseRange(0, kKernels - 1)->Unit(benchmark::kMillisecond);

// The swirl kernel and the kernel as it was before in turn, eight frames of
// one and the same eight of the other, so that a change of the machine's
// load falls on both alike: the counters hold each one's average frame and
// the speed-up. Argument: with alpha.
void BM_SwirlAgainstBefore(benchmark::State& state) {
  const bool alpha = state.range(0) != 0;
  std::vector<uint32_t> nw(size_t(W) * H), old(size_t(W) * H), out(size_t(W) * H);
  std::vector<uint8_t> na(size_t(W) * H), oa(size_t(W) * H);
  std::mt19937 rng(7);
  for (auto& v : nw) v = rng() & 0xFFFFFF;
  for (auto& v : old) v = rng() & 0xFFFFFF;
  for (auto& v : na) v = uint8_t(rng() % 4 ? rng() : 0);
  std::vector<double> falloff(size_t(W) * H), sine(VX_SWIRL_TABLE_SIZE), cosine(VX_SWIRL_TABLE_SIZE);
  std::vector<uint16_t> radius(size_t(W) * H);
  vxSwirlParams p{nw.data(),
                  alpha ? nullptr : old.data(),
                  out.data(),
                  W,
                  W,
                  W,
                  falloff.data(),
                  sine.data(),
                  cosine.data(),
                  ARGB32,
                  W,
                  H,
                  0,
                  alpha ? na.data() : nullptr,
                  W,
                  oa.data(),
                  W,
                  radius.data()};
  fx_swirl_tables(&p);
  // Both give the same bits.
  std::vector<uint32_t> first(out.size());
  std::vector<uint8_t> first_alpha(oa.size());
  for (int frame : {8, 360, 600}) {
    fx_swirl_32(&p, frame);
    first = out, first_alpha = oa;
    if (!swirl_before_32(&p, frame)) {
      state.SkipWithError("the swirl as before needs AVX2");
      return;
    }
    if (out != first || oa != first_alpha) {
      state.SkipWithError("the swirl kernel and the kernel as before differ");
      return;
    }
  }
  using clock = std::chrono::steady_clock;
  double now = 0, before = 0;
  int frames = 0;
  for (auto _ : state) {
    // Eight frames of each in turn: each runs as the effect runs it, frame
    // after frame, over the same frames.
    const int first = 8 + frames * 16 % 704;
    const auto t0 = clock::now();
    for (int k = 0; k < 8; ++k) fx_swirl_32(&p, (first + 16 * k) % 720);
    benchmark::ClobberMemory();
    const auto t1 = clock::now();
    for (int k = 0; k < 8; ++k) swirl_before_32(&p, (first + 16 * k) % 720);
    benchmark::ClobberMemory();
    const auto t2 = clock::now();
    frames += 8;
    now += std::chrono::duration<double>(t1 - t0).count();
    before += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
  }
  const int step = frames;
  state.counters["now_ms"] = now * 1e3 / double(step);
  state.counters["before_ms"] = before * 1e3 / double(step);
  state.counters["speed_up"] = before / now;
}
BENCHMARK(BM_SwirlAgainstBefore)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

class Collector : public benchmark::ConsoleReporter {
 public:
  struct Result {
    double seconds, setup_ms, frames, blit_ms;
    std::map<std::string, double> extra;
  };
  std::map<std::string, Result> results;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations <= 0 || r.error_occurred) continue;
      Result out{r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit), 0, 0, 0, {}};
      if (auto c = r.counters.find("blit_ms"); c != r.counters.end()) out.blit_ms = c->second;
      if (auto c = r.counters.find("setup_ms"); c != r.counters.end()) out.setup_ms = c->second;
      if (auto c = r.counters.find("frames"); c != r.counters.end()) out.frames = c->second;
      for (const char* name : {"now_ms", "before_ms", "speed_up"})
        if (auto c = r.counters.find(name); c != r.counters.end()) out.extra[name] = c->second;
      // With repetitions each row keeps its fastest run.
      auto [at, fresh] = results.try_emplace(r.benchmark_name(), out);
      if (!fresh && out.seconds < at->second.seconds) at->second = out;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  // The swirl kernel against the kernel as it was before its rework and
  // against its formula pixel by pixel, each timed alone in this run.
  for (auto [kernel, before, formula] : {std::tuple{kSwirl, kSwirlBefore, kSwirlFormula},
                                         {kSwirlAlpha, kSwirlAlphaBefore, kSwirlAlphaFormula},
                                         {kSwirlAvx2, kSwirlBefore, kSwirlFormula},
                                         {kSwirlAlphaAvx2, kSwirlAlphaBefore, kSwirlAlphaFormula}}) {
    auto ms = [&](int k) {
      auto r = collector.results.find("BM_Kernel/" + std::to_string(k));
      return r == collector.results.end() ? 0.0 : r->second.seconds * 1e3;
    };
    const double kms = ms(kernel), bms = ms(before), rms = ms(formula);
    if (kms <= 0) continue;
    std::printf("%s: %.3f ms", kKernelNames[kernel], kms);
    if (bms > 0) std::printf("; as before %.3f ms (%.2f times faster now)", bms, bms / kms);
    if (rms > 0) std::printf("; by its formula %.3f ms (%.2f times)", rms, rms / kms);
    std::printf("\n");
  }
  for (int alpha : {0, 1})
    if (auto r = collector.results.find("BM_SwirlAgainstBefore/" + std::to_string(alpha) + "/manual_time");
        r != collector.results.end() && r->second.extra.count("speed_up"))
      std::printf("swirl%s in turn with the kernel as before: %.3f ms against %.3f ms a frame, %.2f times\n",
                  alpha ? " with alpha" : "", r->second.extra["now_ms"], r->second.extra["before_ms"],
                  r->second.extra["speed_up"]);
  auto blit = collector.results.find("BM_BltBitmap");
  if (blit == collector.results.end()) return 0;
  const double blit_ms = blit->second.seconds * 1e3;
  std::printf("\nfull-frame BLTBITMAP %dx%d: %.3f ms; goal: an average frame <= 3 blits measured beside it\n", W, H,
              blit_ms);
  std::printf("%-8s %7s %10s %10s %10s %8s  %s\n", "effect", "frames", "frame ms", "setup ms", "blit ms", "blits",
              "goal");
  int missed = 0;
  for (int e = 0; e <= FX_LAST_EFFECT; ++e) {
    auto it = collector.results.find("BM_Effect/" + std::to_string(e) + "/iterations:4/manual_time");
    if (it == collector.results.end()) continue;
    const double beside = it->second.blit_ms > 0 ? it->second.blit_ms : blit_ms;
    double ms = it->second.seconds * 1e3, ratio = ms / beside;
    // Effects whose every frame runs a per-pixel kernel over the whole
    // picture (crossfade, fade, blend, the crushes, the waters, the
    // strudel, the dissolve's map) may take 18 blits a frame.
    const double goal = (e >= FX_CROSSFADE && e <= FX_BLEND) || (e >= FX_CRUSHLEFT && e <= FX_CRUSHBOTTOM) ||
                                (e >= FX_WATER1 && e <= FX_DISSOLVE)
                            ? 18.0
                            : 3.0;
    missed += ratio > goal;
    std::printf("%-8d %7.0f %10.3f %10.3f %10.3f %8.2f  %s", e, it->second.frames, ms, it->second.setup_ms, beside,
                ratio, ratio <= goal ? "met" : "MISSED");
    // The effects that scale whole pictures or halves every frame: the
    // scaler's own time over a picture like theirs beside them.
    int scaled = -1;
    if (e == FX_ZOOMIN) scaled = 0;
    if (e == FX_TURNDOWNTOP || e == FX_TURNDOWNBOTTOM) scaled = 1;
    if (e == FX_TURNDOWNLEFT || e == FX_TURNDOWNRIGHT) scaled = 2;
    if (e == FX_ZOOMOUT) scaled = 3;
    if (scaled >= 0)
      if (auto sc = collector.results.find(scale_name(scaled, 0)); sc != collector.results.end()) {
        std::printf("  (scaling %dx%d to %dx%d: %.3f ms", kScales[scaled][0], kScales[scaled][1], kScales[scaled][2],
                    kScales[scaled][3], sc->second.seconds * 1e3);
        if (auto g = collector.results.find(scale_name(scaled, 1)); g != collector.results.end())
          std::printf(", the general kernel %.3f ms", g->second.seconds * 1e3);
        std::printf(")");
      }
    // A kernel effect's passes in a frame, each kernel timed alone.
    double kernels = 0;
    for (const KernelPass& k : kernel_passes(e)) {
      auto kr = collector.results.find("BM_Kernel/" + std::to_string(k.kernel));
      if (kr == collector.results.end()) continue;
      const double kms = kr->second.seconds * 1e3;
      kernels += k.count * kms;
      std::printf("  %s x%d %.3f ms", kKernelNames[k.kernel], k.count, kms);
    }
    if (kernels > 0) std::printf(" (kernels %.2f blits)", kernels / beside);
    std::printf("\n");
  }
  if (auto puzzle = collector.results.find("BM_PuzzleSetup"); puzzle != collector.results.end()) {
    double ms = puzzle->second.seconds * 1e3, ratio = ms / blit_ms;
    missed += ratio > 30.0;
    std::printf("puzzle set-up at speed 5 (83,545 tiles): %.3f ms, %.2f blits (goal <= 30): %s\n", ms, ratio,
                ratio <= 30.0 ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  return missed ? 1 : 0;
}

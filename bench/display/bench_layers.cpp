// The layer engine on a 1920 x 1080 display with layers on (window not
// open), each goal measured against its baseline in the same run:
// - moving one of 500 layers of 64 x 64 brushes (plain, masked, alpha, at
//   seeded random places) by a few pixels, with its refresh, against the
//   pixel kernels blitting once the background's and every visible layer's
//   pixels inside the same damaged rectangle;
// - REDRAW of the whole picture under 50 full-screen layers with random alpha
//   planes, against 50 pixman OVER composites of the same pictures (x8r8g8b8
//   source, its alpha plane as a8 mask, x8r8g8b8 destination).
// Before timing, each side's picture is checked: the moved layer's
// rectangle against the kernels' composition, the full redraw against the
// blend step per pixel (and pixman's within rounding of it).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../collector.h"
#include "core/mem.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/layer_refs.h"

namespace {

constexpr int W = 1920, H = 1080;

// A display record with its buffers and picture, current, layers on.
struct Display {
  vxDisplay* d = new_display_record();
  vxBGPic* bgpic = nullptr;
  Display() {
    vxBitmap* picture = bitmap_new(W, H);
    std::mt19937 rng(1);
    auto* px = static_cast<uint32_t*>(picture->pixels);
    for (size_t i = 0; i < size_t(W) * H; ++i) px[i] = rng() & 0xFFFFFF;
    vxNewObjectId nid{0, 1};
    add_bgpic(&nid, W, H, nullptr, picture, nullptr, -1, nullptr, nullptr, &bgpic);
    d->width = W;
    d->height = H;
    d->bgpic = bgpic;
    d->layersOn = 1;
    d->outputMode = OUTPUT_DISPLAY;
    load_display_background(d, bgpic, 1);
    use();
  }
  // Both scenes live through the run; the one measured is made current.
  void use() {
    current_display = d;
    current_bgpic = bgpic;
  }
  ~Display() {
    current_display = nullptr;
    current_bgpic = nullptr;
    bitmap_free(d->pictureBuffer);
    bitmap_free(d->backBuffer);
    mem_free(d);
    free_all_bgpics();
    free_all_brushes();
  }
};

vxBrush* random_brush(int n, int w, int h, int kind, std::mt19937& rng) {
  vxBitmap* b = bitmap_new(w, h);
  auto* px = static_cast<uint32_t*>(b->pixels);
  for (size_t i = 0; i < size_t(w) * h; ++i) px[i] = rng() & 0xFFFFFF;
  vxMask* mask = nullptr;
  vxAlphaChannel* alpha = nullptr;
  if (kind == 1) {
    mask = mask_new(nullptr, w, h, 0);
    for (size_t i = 0; i < size_t(mask->bytes_per_row) * h; ++i) mask->data[i] = uint8_t(rng());
  } else if (kind == 2) {
    alpha = alpha_new(w, h, 0);
    for (size_t i = 0; i < size_t(w) * h; ++i) alpha->data[i] = uint8_t(rng());
  }
  vxNewObjectId nid{n, 0};
  vxBrush* out = nullptr;
  add_brush(&nid, w, h, nullptr, b, -1, mask, alpha, &out);
  return out;
}

// --- moving one layer --------------------------------------------------------

struct MoveScene {
  Display display;
  std::vector<vxBrush*> brushes;
  vxLayer* moved = nullptr;
  int from_x = 0, y = 0;
  MoveScene() {
    std::mt19937 rng(7);
    for (int i = 0; i < 500; ++i) brushes.push_back(random_brush(i + 1, 64, 64, i % 3, rng));
    for (int i = 0; i < 500; ++i) {
      int x = int(rng() % (W - 64)), ly = int(rng() % (H - 64));
      insert_brush_layer(nullptr, BRUSH, {i + 1, nullptr}, 0, 0, x, ly, 64, 64, nullptr, nullptr, nullptr, nullptr,
                         nullptr, -1, 0);
    }
    // One from the middle of the stack: layers lie above and below it.
    moved = get_layer_by_index(display.bgpic, 250);
    from_x = moved->content->requestedX;
    y = moved->content->requestedY;
  }
  // Moves the layer to x (with its refresh); the damaged rectangle comes back.
  void move(int x) {
    display.use();
    move_layer(moved, nullptr, x, y, 0, nullptr);
  }
  // The kernels' composition of the rectangle into the destination: the
  // background, then every visible layer's part.
  void compose(vxBitmap* dst, int rx, int ry, int rw, int rh) {
    BLTBITMAP(display.bgpic->curBitmap, rx, ry, dst, rx, ry, rw, rh);
    for (vxLayer* l = first_layer(&display.bgpic->layers); l; l = next_layer(l)) {
      vxLayerParams* r = l->display;
      int x1 = std::max(rx, r->x), y1 = std::max(ry, r->y);
      int x2 = std::min(rx + rw, r->x + r->width), y2 = std::min(ry + rh, r->y + r->height);
      if (x2 <= x1 || y2 <= y1) continue;
      vxBrush* b = brushes[size_t(l->source.id - 1)];
      int sx = x1 - r->x, sy = y1 - r->y;
      if (b->mask) BLTMASK(b->bitmap, sx, sy, dst, x1, y1, x2 - x1, y2 - y1, b->mask);
      else if (b->alpha) BLTALPHABITMAP(b->bitmap, sx, sy, dst, x1, y1, x2 - x1, y2 - y1, b->alpha);
      else BLTBITMAP(b->bitmap, sx, sy, dst, x1, y1, x2 - x1, y2 - y1);
    }
  }
};

MoveScene& move_scene() {
  static MoveScene s;
  return s;
}

// Both positions alternate, so every iteration damages the same rectangle.
constexpr int kStep = 3;

void BM_layer_move(benchmark::State& state) {
  MoveScene& s = move_scene();
  int i = 0;
  for (auto _ : state) {
    s.move(s.from_x + ((++i & 1) ? kStep : 0));
    benchmark::ClobberMemory();
  }
  s.move(s.from_x);
}
BENCHMARK(BM_layer_move);

void BM_layer_move_kernels(benchmark::State& state) {
  MoveScene& s = move_scene();
  vxBitmap* back = s.display.d->backBuffer;
  for (auto _ : state) {
    s.compose(back, s.from_x, s.y, 64 + kStep, 64);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_layer_move_kernels);

// --- full redraw ------------------------------------------------------------------

constexpr int kFullLayers = 50, kPictures = 8, kFirstId = 1001;  // beside the 500 brushes above

struct FullScene {
  Display display;
  std::vector<vxBrush*> brushes;
  std::vector<pixman_image_t*> sources, masks;
  std::vector<uint32_t> target;
  pixman_image_t* dst = nullptr;
  FullScene() {
    std::mt19937 rng(11);
    for (int i = 0; i < kPictures; ++i) brushes.push_back(random_brush(kFirstId + i, W, H, 2, rng));
    for (int i = 0; i < kFullLayers; ++i)
      insert_brush_layer(nullptr, BRUSH, {kFirstId + i % kPictures, nullptr}, 0, 0, 0, 0, W, H, nullptr, nullptr,
                         nullptr, nullptr, nullptr, -1, 0);
    for (vxBrush* b : brushes) {
      sources.push_back(
          pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, static_cast<uint32_t*>(b->bitmap->pixels), W * 4));
      masks.push_back(pixman_image_create_bits(PIXMAN_a8, W, H, reinterpret_cast<uint32_t*>(b->alpha->data), W));
    }
    target.assign(size_t(W) * H, 0);
    dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, target.data(), W * 4);
  }
  ~FullScene() {
    for (auto* i : sources) pixman_image_unref(i);
    for (auto* i : masks) pixman_image_unref(i);
    pixman_image_unref(dst);
  }
  void redraw() {
    display.use();
    REDRAW(display.d, display.bgpic, display.d->backBuffer, 0, 0, W, H, 0, 0);
  }
  void pixman_layers() {
    for (int i = 0; i < kFullLayers; ++i)
      pixman_image_composite32(PIXMAN_OP_OVER, sources[size_t(i % kPictures)], masks[size_t(i % kPictures)], dst, 0, 0,
                               0, 0, 0, 0, W, H);
  }
};

FullScene& full_scene() {
  static FullScene s;
  return s;
}

void BM_full_redraw(benchmark::State& state) {
  FullScene& s = full_scene();
  for (auto _ : state) {
    s.redraw();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_full_redraw)->Unit(benchmark::kMillisecond);

void BM_full_pixman(benchmark::State& state) {
  FullScene& s = full_scene();
  for (auto _ : state) {
    s.pixman_layers();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_full_pixman)->Unit(benchmark::kMillisecond);

// --- checks ------------------------------------------------------------------------

uint32_t alpha_step(uint32_t d, uint32_t s, int a) {
  if (a == 0) return d;
  if (a == 255) return s;
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    int dc = int((d >> shift) & 0xFF), sc = int((s >> shift) & 0xFF);
    out |= uint32_t((dc + ((a * (sc - dc)) >> 8)) & 0xFF) << shift;
  }
  return out;
}

bool check_move() {
  MoveScene& s = move_scene();
  s.move(s.from_x + kStep);
  vxBitmap* want = bitmap_new(W, H);
  s.compose(want, s.from_x, s.y, 64 + kStep, 64);
  int wrong = 0;
  for (int y = s.y; y < s.y + 64; ++y)
    for (int x = s.from_x; x < s.from_x + 64 + kStep; ++x)
      wrong += bitmap_read_pixel(s.display.d->backBuffer, x, y, 0) != bitmap_read_pixel(want, x, y, 0);
  bitmap_free(want);
  s.move(s.from_x);
  if (wrong) std::printf("CHECK FAILED: the moved layer's rectangle differs in %d pixels\n", wrong);
  return wrong == 0;
}

bool check_full() {
  FullScene& s = full_scene();
  s.redraw();
  std::copy(static_cast<uint32_t*>(s.display.bgpic->curBitmap->pixels),
            static_cast<uint32_t*>(s.display.bgpic->curBitmap->pixels) + size_t(W) * H, s.target.begin());
  s.pixman_layers();
  std::mt19937 rng(3);
  int wrong = 0, far = 0;
  for (int n = 0; n < 2000; ++n) {
    int x = int(rng() % W), y = int(rng() % H);
    size_t k = size_t(y) * W + x;
    uint32_t want = static_cast<uint32_t*>(s.display.bgpic->curBitmap->pixels)[k];
    for (int i = 0; i < kFullLayers; ++i) {
      vxBrush* b = s.brushes[size_t(i % kPictures)];
      want = alpha_step(want, static_cast<uint32_t*>(b->bitmap->pixels)[k], b->alpha->data[k]);
    }
    uint32_t got = bitmap_read_pixel(s.display.d->backBuffer, x, y, 0);
    wrong += got != want;
    for (int shift = 0; shift <= 16; shift += 8)
      far += std::abs(int((got >> shift) & 0xFF) - int((s.target[k] >> shift) & 0xFF)) > 12;
  }
  if (wrong) std::printf("CHECK FAILED: the full redraw differs from the blend steps in %d samples\n", wrong);
  if (far) std::printf("CHECK FAILED: pixman's picture is far from ours in %d samples\n", far);
  return wrong == 0 && far == 0;
}

using Collector = vxbench::RunCollector;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!check_move() || !check_full()) return 1;
  Collector c;
  benchmark::RunSpecifiedBenchmarks(&c);
  struct Goal {
    const char* name;
    const char* ours;
    const char* base;
    double target;
  } goals[] = {
      {"moving one of 500 layers vs the kernels", "BM_layer_move", "BM_layer_move_kernels", 2.0},
      {"REDRAW under 50 alpha layers vs 50 pixman OVER", "BM_full_redraw", "BM_full_pixman", 1.2},
  };
  std::printf("\n%-48s %10s %10s %8s  %s\n", "goal", "ours ms", "base ms", "ratio", "target");
  for (const Goal& g : goals) {
    if (!c.seconds.count(g.ours) || !c.seconds.count(g.base)) continue;
    double ours = c.seconds[g.ours] * 1e3, base = c.seconds[g.base] * 1e3;
    bool met = ours / base <= g.target;
    std::printf("%-48s %10.4f %10.4f %8.2f  <= %.2f %s\n", g.name, ours, base, ours / base, g.target,
                met ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  return 0;
}

// Sprites on a 1920 x 1080 display with layers off (its window not open):
// 1,000 masked 32 x 32 sprites, each moved a few pixels per frame with
// DisplaySprite called through the script machine's library interface, so
// that a frame is every call's look-ups, refresh and redraw; against the
// pixel kernels blitting, for each sprite, its old rectangle from the
// background (a copy) and its new rectangle (a masked blit) once. The
// sprites stand on a grid of 48 x 43 cells and sway by 2 pixels a frame,
// so that none overlaps another and both sides draw the same pixels.
// Before timing, the back buffer after a frame is checked against the
// kernels' composition of the whole picture. After the table the goal is
// printed with its ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../collector.h"
#include "core/applet.h"
#include "core/library.h"
#include "core/settings.h"
#include "core/startup.h"
#include "display/display.h"
#include "display/output.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/sprite.h"
#include "osdep/os.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

constexpr int W = 1920, H = 1080, kSize = 32, kColumns = 40, kRows = 25, kCellW = 48, kCellH = 43;
constexpr int kSprites = kColumns * kRows;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bench_sprites: %s\n", what);
  std::exit(1);
}

// The player's libraries over a script machine, as a run opens them.
struct Machine {
  vxVMState* L = nullptr;
  vxAppletInfo applet{};
  vxStartupConfig config{};
  Machine() {
    if (os_init() != 0) fail("the platform does not start");
    applet_set_display_defaults(&applet);
    L = vm_open();
    core_init();
    vmaux_registry_set_pointer(L, "applet", &applet);
    vmaux_registry_set_pointer(L, "clargs", &config);
    for (const vxLibraryEntry* lib = g_library_table; lib->name; ++lib) {
      vm_push_value(L, VM_GLOBALSINDEX);
      if (lib->open(L) != 0) fail(lib->name);
      vm_set_top(L, 0);
    }
    add_settings_setter(graphics_settings_setter);
    add_settings_getter(graphics_settings_getter);
    set_setting(L, SETTING_QUIET, 1);
  }
  ~Machine() {
    for (size_t i = 0; i < g_library_teardown_count; ++i) g_library_teardowns[i].fn();
    core_free();
    vm_close(L);
    os_shutdown();
  }
  // A global function (by its lower-case name) called with numbers and a
  // table of number fields.
  vxErrorCode call(const char* name, const std::vector<double>& numbers,
                   const std::vector<std::pair<const char*, double>>& table = {}) {
    vm_push_string(L, name);
    vm_get_table(L, VM_GLOBALSINDEX);
    for (double v : numbers) vm_push_number(L, v);
    int n = int(numbers.size());
    if (!table.empty()) {
      vm_new_table(L);
      for (auto& [key, value] : table) {
        vm_push_string(L, key);
        vm_push_number(L, value);
        vm_set_table(L, -3);
      }
      ++n;
    }
    vxErrorCode rc = vm_pcall(L, n, 0, 0);
    vm_set_top(L, 0);
    return rc;
  }
};

// Where sprite i stands in frame t.
int sprite_x(int i, int t) { return (i % kColumns) * kCellW + 4 + (t & 3) * 2; }
int sprite_y(int i, int t) { return (i / kColumns) * kCellH + 4 + ((t >> 1) & 1) * 2; }

struct Scene {
  Machine m;
  vxDisplay* d = nullptr;
  vxBitmap* background = nullptr;  // the picture as the display shows it without sprites
  vxBitmap* frames = nullptr;      // the sheet of four 32 x 32 frames the sprites are cut from
  vxMask* mask = nullptr;
  // Each sprite's own frame planes, which both sides draw from.
  std::vector<vxBitmap*> frame_bitmaps;
  std::vector<vxMask*> frame_masks;
  int t = 0;
  Scene() {
    if (m.call("createdisplay", {1}, {{"width", W}, {"height", H}})) fail("CreateDisplay");
    if (find_display({1, nullptr}, &d) != 0) fail("the display");
    select_display(d);
    vxBGPic* b = d->bgpic;
    // The window stays closed: the display's buffers are made as opening it
    // would make them.
    if (!b || load_display_background(d, b, 1) != 0 || !d->pictureBuffer || !d->backBuffer)
      fail("the display has no buffers");
    std::mt19937 rng(5);
    auto* px = static_cast<uint32_t*>(d->pictureBuffer->pixels);
    for (size_t i = 0; i < size_t(W) * H; ++i) px[i] = rng() & 0xFFFFFF;
    BLTBITMAP(d->pictureBuffer, 0, 0, d->backBuffer, 0, 0, W, H);
    background = d->pictureBuffer;
    // Four frames of random pixels, each with a disc of a mask.
    frames = bitmap_new(kSize * 4, kSize);
    auto* fp = static_cast<uint32_t*>(frames->pixels);
    for (size_t i = 0; i < size_t(kSize) * 4 * kSize; ++i) fp[i] = rng() & 0xFFFFFF;
    mask = mask_new(nullptr, kSize * 4, kSize, 1);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize * 4; ++x) {
        int cx = x % kSize - 16, cy = y - 16;
        if (cx * cx + cy * cy < 15 * 15) bitmap_plot_pixel(mask, x, y, MASKVISIBLE, 1);
      }
    vxNewObjectId nid{1, 0};
    vxBitmap* sheet = nullptr;
    vxMask* sheet_mask = nullptr;
    bitmap_copy_region(frames, mask, nullptr, 0, 0, kSize * 4, kSize, &sheet, &sheet_mask, nullptr);
    if (add_brush(&nid, kSize * 4, kSize, nullptr, sheet, -1, sheet_mask, nullptr) != 0) fail("the brush");
    for (int i = 0; i < kSprites; ++i)
      if (m.call("createsprite", {double(i + 1), BRUSH, 1, kSize, kSize, 4, 4, 0, 0}) != 0) fail("CreateSprite");
    for (int i = 0; i < kSprites; ++i)
      if (m.call("displaysprite", {double(i + 1), double(sprite_x(i, 0)), double(sprite_y(i, 0))}) != 0)
        fail("DisplaySprite");
    for (int i = 0; i < kSprites; ++i) {
      vxSprite* sp = nullptr;
      if (find_sprite({i + 1, nullptr}, &sp, 0) != 0) fail("a sprite");
      for (int f = 0; f < 4; ++f) {
        vxBitmap* fb = nullptr;
        vxMask* fm = nullptr;
        get_sprite_frame(sp, f, &fb, &fm, nullptr);
        frame_bitmaps.push_back(fb);
        frame_masks.push_back(fm);
      }
    }
  }
  ~Scene() {
    bitmap_free(frames);
    mask_free(mask);
  }
  // One frame: every sprite to its next place and frame, through the
  // library.
  void frame() {
    ++t;
    vxVMState* L = m.L;
    for (int i = 0; i < kSprites; ++i) {
      vm_push_string(L, "displaysprite");
      vm_get_table(L, VM_GLOBALSINDEX);
      vm_push_number(L, i + 1);
      vm_push_number(L, sprite_x(i, t));
      vm_push_number(L, sprite_y(i, t));
      if (vm_pcall(L, 3, 0, 0) != 0) fail("DisplaySprite");
    }
  }
  // The kernels' share of one frame: each sprite's old rectangle from the
  // background, its new one through its own frame's mask, into the back
  // buffer.
  void kernels(int tk) {
    vxBitmap* dst = d->backBuffer;
    for (int i = 0; i < kSprites; ++i) {
      int ox = sprite_x(i, tk - 1), oy = sprite_y(i, tk - 1), nx = sprite_x(i, tk), ny = sprite_y(i, tk);
      size_t f = size_t(i) * 4 + size_t(tk & 3);
      BLTBITMAP(background, ox, oy, dst, ox, oy, kSize, kSize);
      BLTMASK(frame_bitmaps[f], 0, 0, dst, nx, ny, kSize, kSize, frame_masks[f]);
    }
  }
};

Scene* g_scene = nullptr;

// The back buffer after a frame against the whole picture composed by the
// kernels: the background, each sprite's current frame through its mask.
bool check() {
  Scene& s = *g_scene;
  s.frame();
  vxBitmap* want = bitmap_new(W, H);
  BLTBITMAP(s.background, 0, 0, want, 0, 0, W, H);
  for (int i = 0; i < kSprites; ++i) {
    vxSpriteInstance* in = nullptr;
    if (find_sprite_instance({i + 1, nullptr}, &in) != 0) return false;
    BLTMASK(s.frames, (in->frame - 1) * kSize, 0, want, sprite_x(i, s.t), sprite_y(i, s.t), kSize, kSize, s.mask);
  }
  long wrong = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      wrong += bitmap_read_pixel(want, x, y, 0) != bitmap_read_pixel(s.d->backBuffer, x, y, 0);
  bitmap_free(want);
  if (wrong) std::printf("CHECK FAILED: the back buffer differs from the composition in %ld pixels\n", wrong);
  return wrong == 0;
}

void BM_sprites_frame(benchmark::State& state) {
  for (auto _ : state) g_scene->frame();
  benchmark::DoNotOptimize(g_scene->d->backBuffer->pixels);
}
BENCHMARK(BM_sprites_frame)->Unit(benchmark::kMillisecond);

void BM_sprites_kernels(benchmark::State& state) {
  int t = g_scene->t;
  for (auto _ : state) g_scene->kernels(++t);
  benchmark::DoNotOptimize(g_scene->d->backBuffer->pixels);
}
BENCHMARK(BM_sprites_kernels)->Unit(benchmark::kMillisecond);

using Collector = vxbench::RunCollector;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_scene = new Scene();
  if (!check()) return 1;
  Collector c;
  benchmark::RunSpecifiedBenchmarks(&c);
  const char* ours = "BM_sprites_frame";
  const char* base = "BM_sprites_kernels";
  if (c.seconds.count(ours) && c.seconds.count(base)) {
    double o = c.seconds[ours] * 1e3, b = c.seconds[base] * 1e3;
    std::printf("\n%-52s %10s %10s %8s  %s\n", "goal", "ours ms", "base ms", "ratio", "target");
    std::printf("%-52s %10.4f %10.4f %8.2f  <= 2.00 %s\n", "a frame of 1,000 sprites vs the kernels' blits", o, b,
                o / b, o / b <= 2.0 ? "met" : "MISSED");
  }
  delete g_scene;
  benchmark::Shutdown();
  return 0;
}

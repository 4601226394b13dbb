// A display with layers on for layer tests: a 64 x 48 background picture
// with a pattern, 8 x 8 plain, masked and alpha brushes (1, 2, 3) made here,
// and the reference picture of layers over that background
// (support/layer_reference.h).
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "display/display.h"
#include "display/layer_engine.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "support/layer_reference.h"
#include "support/library_harness.h"
#include "support/window_probe.h"

namespace layertest {

using vxtest::Arg;

constexpr int kW = 64, kH = 48, kB = 8;

inline uint32_t px(vxBitmap* b, int x, int y) { return bitmap_read_pixel(b, x, y, 0); }

inline uint32_t step(uint32_t c, uint32_t n, int level) { return vxtest::blend_step(c, n, level); }

// The 8 x 8 brushes as the reference reads them.
struct Picture : vxtest::RefPicture {
  Picture() { width = height = kB; }
};
using vxtest::RefLayer;

inline uint32_t background(int x, int y) { return uint32_t(((x * 4) << 16) | ((y * 5) << 8) | ((x + y) * 2)); }

// The picture after drawing the layers bottom to top.
inline std::vector<uint32_t> reference(const std::vector<RefLayer>& layers) {
  std::vector<uint32_t> out(kW * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) out[y * kW + x] = background(x, y);
  for (const RefLayer& l : layers) vxtest::draw_ref_layer(out, kW, kH, l);
  return out;
}

struct LayerDisplay : ::testing::Test {
  vxtest::Player p;
  vxDisplay* d = nullptr;
  Picture plain, masked, alpha;
  // Display 1 with layers on (and the extra display options), showing
  // picture 2 with the pattern; brushes 1 to 3.
  void open(std::vector<std::pair<std::string, Arg>> options = {}) {
    options.push_back({"width", kW});
    options.push_back({"height", kH});
    options.push_back({"layers", 1});
    ASSERT_EQ(p.call("CreateDisplay", {1, Arg::table(options)}).code, 0);
    ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
    d = current_display;
    ASSERT_EQ(p.call("CreateBGPic", {2, kW, kH}).code, 0);
    vxBGPic* b = nullptr;
    ASSERT_EQ(find_bgpic({2, nullptr}, &b, 0), 0);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) bitmap_plot_pixel(b->curBitmap, x, y, background(x, y), 0);
    ASSERT_EQ(p.call("DisplayBGPic", {2}).code, 0);
    for (int k = 0; k < kB * kB; ++k) {
      int x = k % kB, y = k / kB;
      plain.colour.push_back(0xF0A000u + uint32_t(x * 16 + y));
      masked.colour.push_back(0x2040F0u + uint32_t(y << 8));
      masked.mask.push_back((x + y) % 3 != 0);
      alpha.colour.push_back(0xFFFFFFu - uint32_t(x * 0x101010));
      alpha.alpha.push_back(k * 4 > 255 ? 255 : k * 4);
    }
    add_brush_of(1, plain);
    add_brush_of(2, masked);
    add_brush_of(3, alpha);
    vxtest::take_window_rects(d);
  }
  void add_brush_of(int n, const Picture& pic) {
    vxBitmap* bitmap = bitmap_new(kB, kB);
    vxMask* mask = pic.mask.empty() ? nullptr : mask_new(nullptr, kB, kB, 1);
    vxAlphaChannel* a = pic.alpha.empty() ? nullptr : alpha_new(kB, kB, 1);
    for (int k = 0; k < kB * kB; ++k) {
      bitmap_plot_pixel(bitmap, k % kB, k / kB, pic.colour[k], 0);
      if (mask && pic.mask[k]) bitmap_plot_pixel(mask, k % kB, k / kB, MASKVISIBLE, 1);
      if (a) a->data[k] = uint8_t(pic.alpha[k]);
    }
    vxNewObjectId nid{n, 0};
    ASSERT_EQ(add_brush(&nid, kB, kB, nullptr, bitmap, -1, mask, a), 0);
  }
  // Compares a bitmap with the reference picture, scaled up by an integer
  // factor (each reference pixel a factor x factor block).
  void expect_picture(vxBitmap* b, const std::vector<uint32_t>& want, const char* what, int factor = 1) {
    int wrong = 0;
    for (int y = 0; y < kH * factor; ++y)
      for (int x = 0; x < kW * factor; ++x) {
        uint32_t expected = want[(y / factor) * kW + x / factor];
        if (px(b, x, y) != expected && wrong++ < 3)
          ADD_FAILURE() << what << " at " << x << "," << y << ": " << std::hex << px(b, x, y) << " != " << expected;
      }
    EXPECT_EQ(wrong, 0) << what;
  }
  // The back buffer and a redraw of the whole picture both show the layers.
  void expect_redraw(const std::vector<RefLayer>& layers) {
    std::vector<uint32_t> want = reference(layers);
    expect_picture(d->backBuffer, want, "back buffer");
    vxBitmap* out = bitmap_new(kW, kH);
    bitmap_fill_rect(out, 0, 0, kW, kH, 0);
    REDRAW(d, d->bgpic, out, 0, 0, kW, kH, 0, 0);
    expect_picture(out, want, "redraw");
    bitmap_free(out);
  }
};

}  // namespace layertest

// Drawing-context primitives and the coverage canvas.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "gfx/bitmap.h"
#include "gfx/coverage_canvas.h"
#include "gfx/draw_context.h"
#include "planes.h"

using namespace gfxtest;

namespace {

// The context borrows t's pixels, so t must outlive it. Zero initialisation leaves texture, clip,
// alpha target and mask target at zero, and each test sets just the ones it needs.
vxDrawContext context(TestBitmap& t, uint32_t colour) {
  vxDrawContext dc{};
  dc.target = t.bm.pixels;
  dc.target_pixels_per_row = t.bm.width;
  dc.bytes_per_pixel = t.bm.bytes_per_pixel;
  dc.line_width = 1;
  dc.format = t.bm.format;
  dc.colour = colour;
  dc.colour_value = rgb_to_pixel(colour, t.bm.format);
  dc.level = 255;
  dc.master_level = 255;
  // Two-byte pixels hold 5, 6 and 5 bits, so the channels are cut to what the pixel can store:
  // white becomes 248, 252, 248.
  uint32_t c = t.bm.bytes_per_pixel == 2 ? colour & 0xF8FCF8 : colour;
  dc.red = int(c >> 16), dc.green = int((c >> 8) & 0xFF), dc.blue = int(c & 0xFF);
  return dc;
}

TEST(DrawContext, PlotLevelsAlphaAndClip) {
  for (int format : kFormatsBySize) {
    TestBitmap t(4, 2, format);
    t.set_rgb(0, 0, 0x000000);
    vxDrawContext dc = context(t, 0xFFFFFF);
    dc.level = 128;
    dc_plot(&dc, 0, 0);
    // White at level 128 over black gives 255 * 128 / 256 = 127. In 16 bits red is 248 * 128 /
    // 2048 = 15, or 0x78 once shifted up by 3, and green is 252 * 128 / 1024 = 31, or 0x7C once
    // shifted up by 2.
    uint32_t half = t.bm.bytes_per_pixel == 2 ? 0x787C78 : 0x7F7F7F;  // 5/6-bit fields move by level / 2048 and / 1024
    EXPECT_EQ(t.rgb(0, 0), half) << format;
    // With an alpha target the full colour goes in and the level lands in the plane.
    uint8_t alpha[8] = {};
    dc.alpha_target = alpha;
    dc.alpha_bytes_per_row = 4;
    dc_plot(&dc, 1, 1);
    EXPECT_EQ(t.raw(1, 1), rgb_to_pixel(0xFFFFFF, format));
    EXPECT_EQ(alpha[5], 128);
    // A clear clip-mask bit changes neither the pixel nor the planes.
    uint8_t clip[2] = {0x40, 0xFF};  // rows of one byte: (1, 0) visible only on row 0
    // Clip bits are counted from the rectangle's corner: target x = 2 less clip_x = 1 is bit 1,
    // the 0x40 of the first byte.
    dc.clip_on = 1, dc.clip_x = 1, dc.clip_y = 0, dc.clip_width = 2, dc.clip_height = 2;
    dc.clip_mask = clip, dc.clip_mask_bytes_per_row = 1;
    TestBitmap before = t;
    dc_plot(&dc, 1, 0);  // clip bit (0, 0) clear
    dc_plot(&dc, 0, 0);  // outside the clip rectangle
    EXPECT_EQ(t.store, before.store);
    EXPECT_EQ(alpha[1], 0);
    dc_plot(&dc, 2, 0);  // clip bit (1, 0) set
    EXPECT_EQ(alpha[2], 128);
  }
}

TEST(DrawContext, TextureBelowFullLevel) {
  TestBitmap t(2, 1, ARGB32), tex(2, 1, ARGB32);
  t.set_raw(1, 0, 0x000000);
  tex.set_raw(1, 0, 0xFF4080C0);
  vxDrawContext dc = context(t, 0x123456);
  dc.texture = tex.bm.pixels;
  dc.texture_pixels_per_row = 2;
  dc.level = 255;
  dc_plot(&dc, 1, 0);
  EXPECT_EQ(t.raw(1, 0), 0xFF4080C0u);  // bytes as they are
  // The pixel is cleared again because below level 255 the texture is blended over what is there:
  // 0x80 * 128 / 256 = 0x40 over black.
  t.set_raw(1, 0, 0);
  dc.level = 128;
  dc_plot(&dc, 1, 0);
  EXPECT_EQ(t.raw(1, 0), 0x204060u);
  EXPECT_EQ(dc.red, 0x40);  // the texture's channels were taken over
}

TEST(DrawContext, MaskModes) {
  TestBitmap t(8, 1, ARGB32);
  vxDrawContext dc = context(t, 0xFFFFFF);
  // Fill 0x0F leaves pixels 0 to 3 clear and 4 to 7 set, so XOR starts from a clear bit, and the
  // last check, on pixel 1, shows MASKVISIBLE setting a clear one.
  TestMask m(8, 1, 0x0F);
  dc.mask_target = m.data.data();
  dc.mask_bytes_per_row = 1;
  dc.mask_mode = MASKXOR;
  dc_plot(&dc, 0, 0);
  EXPECT_TRUE(m.bit(0, 0));
  dc_plot(&dc, 0, 0);
  EXPECT_FALSE(m.bit(0, 0));
  for (auto [mode, want] : {std::pair{MASKINVISIBLE, false}, {MASKAND, true}, {MASKVISIBLE, true}}) {
    // The bit is set anew for each mode, so the result does not hang on the mode before it.
    m.set(5, 0, true);
    dc.mask_mode = mode;
    dc_plot(&dc, 5, 0);
    EXPECT_EQ(m.bit(5, 0), want) << mode;
  }
  // A target of no known pixel size still gets its planes.
  dc.bytes_per_pixel = 1;
  dc.mask_mode = MASKVISIBLE;
  dc_plot(&dc, 1, 0);
  EXPECT_TRUE(m.bit(1, 0));
}

// Records the plots of a primitive as level per pixel through an alpha target.
std::map<std::pair<int, int>, int> plots(void (*draw)(vxDrawContext*), int master = 255, int width = 1) {
  TestBitmap t(16, 16, ARGB32);
  std::vector<uint8_t> alpha(256, 0);
  std::vector<uint8_t> mask(16 * 3, 0);
  vxDrawContext dc = context(t, 0xFFFFFF);
  dc.mask_target = mask.data(), dc.mask_bytes_per_row = 3, dc.mask_mode = MASKVISIBLE;
  dc.alpha_target = alpha.data(), dc.alpha_bytes_per_row = 16;
  dc.master_level = master;
  dc.line_width = width;
  draw(&dc);
  std::map<std::pair<int, int>, int> out;
  // A pixel enters the map by its mask bit, not its level, so a plot at level 0 would show up as
  // an entry and is told from no plot.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (mask[y * 3 + x / 8] & (0x80 >> (x % 8))) out[{x, y}] = alpha[y * 16 + x];
  return out;
}

TEST(DrawContext, BresenhamLines) {
  auto a = plots([](vxDrawContext* dc) { dc_line(dc, 0, 0, 5, 2); });
  EXPECT_EQ(a.size(), 6u);
  for (int x = 0; x <= 5; ++x) {
    int n = 0;
    for (auto& [p, l] : a) n += p.first == x;
    EXPECT_EQ(n, 1) << x;
  }
  EXPECT_TRUE(a.count({0, 0}) && a.count({5, 2}));
  EXPECT_EQ(plots([](vxDrawContext* dc) { dc_line(dc, 0, 0, 0, 0); }).size(), 1u);
  // Width 3 across a horizontal line: rows 4 to 6 at each column.
  auto thick = plots([](vxDrawContext* dc) { dc_line(dc, 0, 5, 10, 5); }, 255, 3);
  EXPECT_EQ(thick.size(), 33u);
  for (int x = 0; x <= 10; ++x)
    for (int y = 4; y <= 6; ++y) EXPECT_TRUE(thick.count({x, y})) << x << "," << y;
  // Steep, upwards: the same pixels as downwards.
  auto up = plots([](vxDrawContext* dc) { dc_line(dc, 3, 9, 1, 0); });
  auto down = plots([](vxDrawContext* dc) { dc_line(dc, 1, 0, 3, 9); });
  EXPECT_EQ(up, down);
  EXPECT_EQ(up.size(), 10u);
}

TEST(DrawContext, WuLines) {
  auto flat = plots([](vxDrawContext* dc) { dc_line_aa(dc, 0, 0, 4, 0); });
  // Indexing a std::map adds a missing key with value 0, so a pixel checked with count must not
  // have been indexed before.
  for (int x = 0; x <= 4; ++x) EXPECT_EQ(flat[(std::pair{x, 0})], 255) << x;
  EXPECT_EQ(flat.count({2, 1}), 0u);  // the level-0 partner is not plotted
  // The ideal line has y = x / 2. At x = 2 it hits row 1 exactly; at x = 1 it lies midway, and
  // rows 0 and 1 share 255 as 127 and 128.
  auto slope = plots([](vxDrawContext* dc) { dc_line_aa(dc, 0, 0, 4, 2); });
  EXPECT_EQ(slope[(std::pair{2, 1})], 255);
  EXPECT_EQ(slope.count({2, 2}), 0u);
  EXPECT_EQ(slope[(std::pair{1, 0})], 127);
  EXPECT_EQ(slope[(std::pair{1, 1})], 128);
  auto scaled = plots([](vxDrawContext* dc) { dc_line_aa(dc, 0, 0, 4, 2); }, 128);
  EXPECT_EQ(scaled[(std::pair{1, 1})], 128 * 128 / 255);
  EXPECT_EQ(plots([](vxDrawContext* dc) { dc_line_aa(dc, 3, 3, 3, 3); }, 100)[(std::pair{3, 3})], 100);
  // Steep: pixel and its right neighbour per row.
  auto steep = plots([](vxDrawContext* dc) { dc_line_aa(dc, 0, 0, 2, 4); });
  EXPECT_EQ(steep[(std::pair{1, 2})], 255);
  EXPECT_EQ(steep[(std::pair{0, 1})], 127);
  EXPECT_EQ(steep[(std::pair{1, 1})], 128);
}

TEST(DrawContext, CompositeCoverage) {
  const uint8_t cov[2 * 4] = {0, 100, 255, 0, 7, 0, 0, 0};
  // With plain set, nonzero coverage plots at the context's level, so 100 and 7 both give 200.
  // Otherwise the coverage replaces the level and is scaled by the master: 100 * 128 / 255 = 50.
  for (auto [plain, master, want100] : {std::tuple{1, 255, 200}, {0, 255, 100}, {0, 128, 50}}) {
    TestBitmap t(6, 4, ARGB32);
    std::vector<uint8_t> alpha(24, 0);
    vxDrawContext dc = context(t, 0xFFFFFF);
    dc.alpha_target = alpha.data(), dc.alpha_bytes_per_row = 6;
    dc.level = 200, dc.master_level = master;
    dc_composite_coverage(cov, 1, 1, &dc, 3, 2, 4, plain);
    EXPECT_EQ(alpha[1 * 6 + 2], want100) << plain << " " << master;
    EXPECT_EQ(alpha[1 * 6 + 1], 0);
    EXPECT_EQ(alpha[2 * 6 + 1], plain ? 200 : master == 255 ? 7 : 7 * 128 / 255);
    EXPECT_EQ(alpha[1 * 6 + 4], 0);  // beyond the width given
  }
}

TEST(CoverageCanvas, LinesAndPolygons) {
  vxCoverageImage* img = nullptr;
  uint8_t* data = nullptr;
  int step = 0;
  coverage_image_create(5, 3, &img, &data, &step);
  ASSERT_NE(img, nullptr);
  // Rows are padded, 5 bytes to 8 here, so pixels are addressed through step and not the width.
  EXPECT_EQ(step, 8);
  coverage_image_release(img);
  coverage_image_create(0, 3, &img, &data, &step);
  EXPECT_EQ(img, nullptr);

  coverage_image_create(40, 30, &img, &data, &step);
  ASSERT_NE(img, nullptr);
  // The lambda captures data and step by reference and thus follows each newly created image.
  auto snapshot = [&] { return std::vector<uint8_t>(data, data + step * 30); };
  const auto empty = snapshot();
  coverage_draw_line(img, 0, 0, 39, 29, 0, 300);  // too thick: nothing
  coverage_draw_line(img, 0, 0, 39, 29, 0, 0);    // refused by OpenCV, caught
  coverage_draw_line(img, 0, 0, 39, 29, 1, -1);
  EXPECT_EQ(snapshot(), empty);
  coverage_draw_line(img, 0, 15, 39, 15, 0, 3);
  EXPECT_EQ(data[15 * step + 20], 255);
  EXPECT_EQ(data[14 * step + 20], 255);
  EXPECT_EQ(data[10 * step + 20], 0);
  coverage_image_release(img);

  coverage_image_create(40, 30, &img, &data, &step);
  // Points are x, y pairs and the count passed is in points; thickness 0 fills. The triangle's
  // area is 639 / 2, about 319 pixels, so asking for more than 200 full ones leaves room for the
  // partly covered edge.
  const int32_t tri[] = {5, 5, 35, 8, 12, 27};
  coverage_draw_polygon(img, tri, 3, 1, 0);
  int full = 0, partial = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      full += data[y * step + x] == 255;
      partial += data[y * step + x] > 0 && data[y * step + x] < 255;
    }
  EXPECT_GT(full, 200);
  EXPECT_GT(partial, 10);  // anti-aliased edges
  for (int y = 0; y < 30; ++y) EXPECT_EQ(data[y * step + 39], 0);
  coverage_image_release(img);

  coverage_image_create(40, 30, &img, &data, &step);
  const auto blank = snapshot();
  coverage_draw_polygon(img, tri, 3, 0, 256);
  coverage_draw_polygon(img, tri, 0, 0, 1);
  coverage_draw_polygon(img, nullptr, 3, 0, 1);
  EXPECT_EQ(snapshot(), blank);
  coverage_draw_polygon(img, tri, 3, 0, 1);  // closed outline: the edge from the last point back
  // Halfway along the edge from (12, 27) back to (5, 5), at row 16, x is 8.5.
  EXPECT_EQ(data[16 * step + 8], 255);
  EXPECT_EQ(data[15 * step + 20], 0);  // inside stays empty
  // Coordinate differences here reach 4000000000, past 32 bits. No pixel is checked: the calls
  // just have to return.
  const int32_t far[] = {-2000000000, 0, 2000000000, 29, 0, 2000000000};
  coverage_draw_polygon(img, far, 3, 1, 0);
  coverage_draw_line(img, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 1, 2);
  coverage_image_release(img);
}

}  // namespace

// Saving brushes and snapshots: the BMP writer byte by byte, round trips
// through every format checked with netpbm, snapshots, IsPicture and the
// gfx cache.
#include "display/image_save.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/errors.h"
#include "core/mem.h"
#include "display/display.h"
#include "display/gfx_cache.h"
#include "gfx/bitmap.h"
#include "gfx/codec_support.h"
#include "objects/brush.h"
#include "support/library_harness.h"
#include "support/temp_dir.h"

namespace {

using codectest::fixture;
using codectest::netpbm_decode;
using codectest::Picture;
using vxtest::Arg;

// Callers use this only after a LoadBrush into that number has succeeded.
vxBrush* brush(int n) {
  vxBrush* b = nullptr;
  find_brush({n, nullptr}, &b, 0);
  return b;
}

// Collects pixels row by row from the top left, so the result compares directly with the pixels of
// a decoded Picture.
std::vector<uint32_t> brush_pixels(vxBrush* b) {
  std::vector<uint32_t> out;
  for (int y = 0; y < b->height; ++y)
    for (int x = 0; x < b->width; ++x) out.push_back(bitmap_read_pixel(b->bitmap, x, y, 0));
  return out;
}

// Peak signal-to-noise ratio in decibels over the three colour channels; bits above the low 24 are
// ignored. The first vector must not be empty and the second must be at least as long. If every
// channel is off by 1, the mean squared error is 1 and the result about 48.
double psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int s = 0; s <= 16; s += 8) {
      double d = double((a[i] >> s) & 255) - double((b[i] >> s) & 255);
      se += d * d;
    }
  double mse = se / (a.size() * 3.0);
  // Equal pictures would divide by zero, so they get 99, well above the limit the tests ask for.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Each test gets its own player, temporary directory and open 64 x 48 display. The snapshot test
// relies on both the width and the background colour.
struct Saving : ::testing::Test {
  vxtest::Player p;
  vxtest::TempDir dir;
  void SetUp() override {
    ASSERT_EQ(p.call("CreateDisplay", {1, Arg::table({{"width", 64}, {"height", 48}, {"color", 0x102030}})}).code, 0);
    ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
  }
};

TEST_F(Saving, BmpLayout) {
  ASSERT_EQ(p.call("CreateBrush", {1, 1, 1, 0x112233}).code, 0);
  ASSERT_EQ(p.call("SaveBrush", {1, dir.file("one.bmp")}).code, 0);
  std::string f = vxtest::read_file(dir.file("one.bmp"));
  // 14 bytes of file header, 40 of info header and one row: 3 bytes of pixel padded to 4.
  ASSERT_EQ(f.size(), 58u);
  EXPECT_EQ(f.substr(0, 2), "BM");
  // The header fields are little-endian and these values fit in a byte, so the low byte is enough:
  // file size, offset of the pixels, info header size, bits per pixel.
  EXPECT_EQ(uint8_t(f[2]), 58);
  EXPECT_EQ(uint8_t(f[10]), 54);
  EXPECT_EQ(uint8_t(f[14]), 40);
  EXPECT_EQ(uint8_t(f[28]), 24);
  // Blue, green, red, then the padding byte. The explicit length keeps that final zero in the
  // string.
  EXPECT_EQ(f.substr(54), std::string("\x33\x22\x11\x00", 4));
  // Five pixels make a row of 16 bytes.
  ASSERT_EQ(p.call("CreateBrush", {2, 5, 2, 0}).code, 0);
  ASSERT_EQ(p.call("SaveBrush", {2, dir.file("five.bmp")}).code, 0);
  EXPECT_EQ(vxtest::read_file(dir.file("five.bmp")).size(), 54u + 2 * 16);
  // Hidden pixels are written in the key colour.
  ASSERT_EQ(p.call("CreateBrush", {3, 4, 4, 0x00FF00, Arg::table({{"mask", 1}, {"clear", 1}})}).code, 0);
  // The brush is green, so magenta in the decoded file can only come from the colour passed here.
  ASSERT_EQ(p.call("SaveBrush", {3, dir.file("key.bmp"), 0xFF00FF}).code, 0);
  Picture key = netpbm_decode({"bmptopnm", dir.file("key.bmp")});
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key.pixels[0], 0xFF00FFu);
  // An unknown format is a usage error, while a known format with an impossible path is a write
  // error.
  EXPECT_EQ(p.call("SaveBrush", {1, dir.file("x"), 0, 9}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("SaveBrush", {1, dir.file("no/such/dir/x.bmp")}).code, ERR_WRITE_FILE);
}

// Each saved file is read twice, by a netpbm decoder and by LoadBrush, so a mistake shared by the
// player's own writer and reader still shows up.
TEST_F(Saving, RoundTripsThroughEveryFormat) {
  struct Case {
    const char* source;
    const char* expected;
    int format;
    const char* decoder;
    double min_psnr;  // 0: exact (GIF: a picture of few colours)
  } cases[] = {
      {"png_rgb.png", "src.ppm", 0, "bmptopnm", 0},
      {"png_rgb.png", "src.ppm", 1, "pngtopnm", 0},
      {"bmp_24bpp.bmp", "src.ppm", 4, "ilbmtoppm", 0},
      {"../objects/q16.gif", "q16.ppm", 3, "giftopnm", 0},
      {"../objects/smooth.png", "../objects/smooth.ppm", 2, "jpegtopnm", 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " as " + std::to_string(c.format));
    ASSERT_EQ(p.call("LoadBrush", {1, fixture(c.source)}).code, 0);
    Picture expected = codectest::read_pnm(fixture(c.expected));
    ASSERT_TRUE(expected.ok());
    std::vector<uint32_t> loaded = brush_pixels(brush(1));
    // Checked before saving, so that a later mismatch cannot come from loading the source.
    ASSERT_EQ(loaded, expected.pixels);
    std::string out = dir.file("out" + std::to_string(c.format));
    ASSERT_EQ(p.call("SaveBrush", {1, out, 0, c.format}).code, 0);
    Picture written = netpbm_decode({c.decoder, out});
    ASSERT_TRUE(written.ok());
    // The sizes must agree before psnr walks both vectors with one index.
    ASSERT_EQ(written.width, expected.width);
    ASSERT_EQ(written.height, expected.height);
    ASSERT_EQ(p.call("LoadBrush", {2, out}).code, 0);
    if (c.min_psnr == 0) {
      EXPECT_EQ(written.pixels, expected.pixels);
      EXPECT_EQ(brush_pixels(brush(2)), expected.pixels);
    } else {
      // 35 dB allows a mean squared error of about 20, or roughly 4.5 levels per channel.
      EXPECT_GT(psnr(written.pixels, expected.pixels), c.min_psnr);
      EXPECT_GT(psnr(brush_pixels(brush(2)), expected.pixels), c.min_psnr);
    }
  }
}

TEST_F(Saving, SnapshotsAndPictureQueries) {
  ASSERT_EQ(p.call("CreateBrush", {1, 8, 8, 0xFF0000}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {1, 4, 4}).code, 0);
  ASSERT_EQ(p.call("SaveSnapshot", {dir.file("display.bmp"), 1}).code, 0);
  Picture shot = netpbm_decode({"bmptopnm", dir.file("display.bmp")});
  ASSERT_EQ(shot.width, 64);
  EXPECT_EQ(shot.pixels[0], 0x102030u);
  // The index is y * 64 + x. The brush covers 4 to 11 on both axes, so 5,5 is inside it and pixel
  // 0 is still background.
  EXPECT_EQ(shot.pixels[5 * 64 + 5], 0xFF0000u);
  // The window is grabbed from what the player's own window shows.
  ASSERT_EQ(p.call("SaveSnapshot", {dir.file("window.png"), 0, 1}).code, 0);
  // First an unknown format with a valid source, then an unknown source.
  EXPECT_EQ(p.call("SaveSnapshot", {dir.file("x.bmp"), 0, 9}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("SaveSnapshot", {dir.file("x.bmp"), 7}).code, ERR_WRONG_USAGE);
  // While double buffering the front buffer is what the display shows.
  ASSERT_EQ(p.call("BeginDoubleBuffer").code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {1, 20, 20}).code, 0);
  ASSERT_EQ(p.call("SaveSnapshot", {dir.file("front.bmp"), 1}).code, 0);
  // 21,21 lies inside the brush just drawn at 20,20 and outside the earlier one at 4,4. It must
  // stay 0 until Flip brings the drawing to the front.
  EXPECT_EQ(netpbm_decode({"bmptopnm", dir.file("front.bmp")}).pixels[21 * 64 + 21], 0u);
  ASSERT_EQ(p.call("Flip").code, 0);
  ASSERT_EQ(p.call("SaveSnapshot", {dir.file("front.bmp"), 1}).code, 0);
  EXPECT_EQ(netpbm_decode({"bmptopnm", dir.file("front.bmp")}).pixels[21 * 64 + 21], 0xFF0000u);
  ASSERT_EQ(p.call("EndDoubleBuffer").code, 0);
  ASSERT_EQ(p.call("CloseDisplay", {1}).code, 0);
  EXPECT_EQ(p.call("SaveSnapshot", {dir.file("x.bmp"), 0}).code, ERR_DISPLAY_CLOSED);

  // IsPicture is asked after CloseDisplay, so it has to work without an open display. A file that
  // is no picture is an answer of 0 with zeroed fields, not an error.
  auto text = p.call("IsPicture", {dir.write("t.txt", "not a picture")});
  ASSERT_EQ(text.code, 0);
  EXPECT_EQ(text[0].number, 0);
  EXPECT_EQ(text[1]["width"].number, 0);
  EXPECT_EQ(text[1]["alpha"].number, 0);
  auto png = p.call("IsPicture", {fixture("png_rgba.png")});
  EXPECT_EQ(png[0].number, 1);
  EXPECT_EQ(png[1]["width"].number, 37);
  EXPECT_NE(png[1]["alpha"].number, 0);
}

TEST_F(Saving, LoadAlphaOfTransparentPicturesGivesTheBrushAnAlphaChannel) {
  // A transparent index, palette entry or colour is the brush's alpha.
  struct Case {
    const char* file;
    int width;
    int transparent_x, transparent_y;  // a pixel of alpha 0
  } cases[] = {
      {"gif_transparent.gif", 9, 0, 0},  // outside the image on the screen
      {"png_palette_key.png", 5, 1, 0},
      {"png_rgb_trns.png", 5, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(p.call("LoadBrush", {1, fixture(c.file), Arg::table({{"loadalpha", 1}})}).code, 0);
    vxBrush* b = brush(1);
    // Stops the test here if there is no alpha channel, because the lines below dereference it.
    ASSERT_NE(b->alpha, nullptr);
    EXPECT_EQ(b->width, c.width);
    // Rows are bytes_per_row apart, which need not equal the width.
    EXPECT_EQ(b->alpha->data[c.transparent_y * b->alpha->bytes_per_row + c.transparent_x], 0);
    EXPECT_EQ(p.call("IsPicture", {fixture(c.file)})[1]["alpha"].number, 1);
  }
  EXPECT_EQ(p.call("LoadBrush", {1, fixture("gif_offset.gif"), Arg::table({{"loadalpha", 1}})}).code, 1170);
}

TEST_F(Saving, ANamedPipeIsNoPicture) {
  // LoadBrush and IsPicture of a named pipe answer at once.
  std::string pipe = dir.fifo("pipe.png");
  vxtest::CallResult load, query;
  // Opening a pipe for reading normally blocks until a writer appears. The results are captured by
  // reference and checked once both calls have returned.
  EXPECT_TRUE(vxtest::returns_without_waiting_on(pipe, [&] {
    load = p.call("LoadBrush", {1, pipe});
    query = p.call("IsPicture", {pipe});
  }));
  // LoadBrush reports an error for the pipe, while IsPicture simply answers no.
  EXPECT_EQ(load.code, 1045);
  EXPECT_EQ(query[0].number, 0);
}

// Needs no player or display: the cache functions are called directly.
TEST(GfxCache, NamesAreComparedExactly) {
  uint32_t argb[4] = {1, 2, 3, 4};
  ASSERT_EQ(put_gfx_cache_image("Pic.png", 2, 2, argb, nullptr), 0);
  int w = 0, h = 0;
  uint32_t* out = nullptr;
  EXPECT_EQ(get_gfx_cache_image("pic.png", 0, &w, &h, &out, nullptr), ERR_GFX_CACHE);
  ASSERT_EQ(get_gfx_cache_image("Pic.png", 0, &w, &h, &out, nullptr), 0);
  EXPECT_EQ(out[3], 4u);
  // The caller owns the pixels it is handed and releases them with mem_free.
  mem_free(out);
  vxAlphaChannel* a = nullptr;
  EXPECT_EQ(get_gfx_cache_image("Pic.png", 1, &w, &h, &out, &a), ERR_GFX_CACHE);  // no alpha kept
  // Emptying the cache must make the name that was just found unknown again.
  free_gfx_cache();
  EXPECT_EQ(get_gfx_cache_image("Pic.png", 0, &w, &h, &out, nullptr), ERR_GFX_CACHE);
}

}  // namespace

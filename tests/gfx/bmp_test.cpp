// The BMP reader: netpbm- and ImageMagick-made fixtures, row padding, the
// run-length escapes, and files it refuses.
#include "gfx/bmp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_support.h"
#include "core/mem.h"
#include "gfx/codec_common.h"

using codectest::fixture;

namespace {

std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string le16(uint32_t v) { return {char(v), char(v >> 8)}; }

// A BMP with a 40-byte header, the palette (B, G, R, 0 entries) and data.
std::string bmp(int w, int h, int bpp, uint32_t compression, const std::vector<uint32_t>& palette,
                const std::string& data, uint32_t header_size = 40) {
  std::string pal;
  for (uint32_t c : palette) pal += std::string{char(c), char(c >> 8), char(c >> 16), '\0'};
  uint32_t offset = 14 + header_size + uint32_t(pal.size());
  std::string info = le32(header_size) + le32(uint32_t(w)) + le32(uint32_t(h)) + le16(1) + le16(uint32_t(bpp)) +
                     le32(compression) + le32(uint32_t(data.size())) + le32(2835) + le32(2835) +
                     le32(uint32_t(palette.size())) + le32(0);
  info.resize(header_size, '\0');
  return "BM" + le32(offset + uint32_t(data.size())) + le32(0) + le32(offset) + info + pal + data;
}

using codectest::Loaded;
Loaded load(const std::string& path) { return codectest::load_with(bmp_load, path); }

TEST(Bmp, FixturesDecodeToTheirPictures) {
  struct Case {
    const char* file;
    const char* expected;
  } cases[] = {
      {"bmp_1bpp.bmp", "q2.ppm"},
      {"bmp_4bpp.bmp", "q16.ppm"},
      {"bmp_8bpp.bmp", "q256.ppm"},
      {"bmp_24bpp.bmp", "src.ppm"},
      {"bmp_rle8.bmp", "q256.ppm"},
      {"bmp_rle8_escapes.bmp", "bmp_rle8_escapes.ppm"},
      // A 124-byte header: the palette follows it at byte 138.
      {"bmp_v5_palette.bmp", "q16.ppm"},
      {"bmp_32bpp.bmp", "src.ppm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    codectest::Picture want = codectest::read_pnm(fixture(c.expected));
    ASSERT_TRUE(want.ok());
    Loaded l = load(fixture(c.file));
    ASSERT_EQ(l.rc, 0);
    ASSERT_EQ(l.w, want.width);
    ASSERT_EQ(l.h, want.height);
    EXPECT_EQ(codectest::first_difference(l.px.data(), want.pixels, l.w), "");
  }
}

TEST(Bmp, RowsArePaddedToFourBytes) {
  vxtest::TempDir dir;
  // 5 x 2 at 24 bits: 15 bytes and 1 pad byte per row; bottom row first.
  std::string rows;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 5; ++x) rows += std::string{char(x), char(y), char(0x80)};
    rows += '\xEE';
  }
  Loaded l = load(dir.write("a.bmp", bmp(5, 2, 24, 0, {}, rows)));
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.px[0], 0x800100u);  // top row = file row 1
  EXPECT_EQ(l.px[9], 0x800004u);
  // 9 x 2 at 1 bit: 2 bytes and 2 pad bytes per row.
  std::string mono = std::string("\x80\x80\xFF\xFF", 4) + std::string("\x01\x00\xFF\xFF", 4);
  l = load(dir.write("b.bmp", bmp(9, 2, 1, 0, {0x000000, 0xFFFFFF}, mono)));
  ASSERT_EQ(l.rc, 0);
  std::vector<uint32_t> want(18, 0);
  want[7] = 0xFFFFFF;      // top row: 01 00
  want[9 + 0] = 0xFFFFFF;  // bottom row: 80 80
  want[9 + 8] = 0xFFFFFF;
  EXPECT_EQ(l.px, want);
  // 3 x 1 at 4 bits: the odd pixel takes the high nibble of the second byte.
  l = load(dir.write("c.bmp", bmp(3, 1, 4, 0, {1, 2, 3, 4}, std::string("\x12\x30\0\0", 4))));
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.px, (std::vector<uint32_t>{2, 3, 4}));
  // 16 bits 5-5-5.
  l = load(dir.write("d.bmp", bmp(2, 1, 16, 0, {}, le16(0x7C00) + le16(0x001F))));
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.px, (std::vector<uint32_t>{0xFF0000, 0x0000FF}));
}

TEST(Bmp, BitFieldMasks) {
  // 32 bits with masks: blue in the top byte, a 3-bit red field with a hole
  // (0x0000000D spans 4 bits), green 0x0000FF00.
  vxtest::TempDir dir;
  std::string masks = le32(0x0000000D) + le32(0x0000FF00) + le32(0xFF000000);
  std::string file = bmp(2, 1, 32, 3, {}, le32(0xFF00800D) + le32(0x00004004));
  file.insert(54, masks);
  // The data moved by the 12 mask bytes.
  file[10] = char(54 + 12);
  Loaded l = load(dir.write("f.bmp", file));
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.px, (std::vector<uint32_t>{0xDD80FF, 0x444000}));
}

TEST(Bmp, RunLengthDataEndingEarlyLeavesRowsAtIndexZero) {
  // Row 0 is ended and stored; row 1 is still open when the data ends.
  vxtest::TempDir dir;
  Loaded l =
      load(dir.write("e.bmp", bmp(2, 2, 8, 1, {0x111111, 0x222222}, std::string("\x02\x01\x00\x00\x02\x01", 6))));
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.px, (std::vector<uint32_t>{0x111111, 0x111111, 0x222222, 0x222222}));
}

TEST(Bmp, FilesItDoesNotReadAreRefused) {
  const std::string row(4, '\0');
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"top-down", bmp(1, -1, 24, 0, {}, row)},
      {"width 0", bmp(0, 1, 24, 0, {}, row)},
      {"negative width", bmp(-3, 1, 24, 0, {}, row)},
      {"too many pixels", bmp(70000, 70000, 24, 0, {}, row)},
      {"2 bits", bmp(1, 1, 2, 0, {}, row)},
      {"RLE4", bmp(1, 1, 4, 2, {}, row)},
      {"compressed 24 bits", bmp(1, 1, 24, 1, {}, row)},
      {"OS/2 header", bmp(1, 1, 24, 0, {}, row, 12)},
      {"rows end early", bmp(4, 4, 24, 0, {}, std::string(20, '\0'))},
      {"not BM", "BX" + bmp(1, 1, 24, 0, {}, row).substr(2)},
      {"short header", "BM\0\0"},
  };
  vxtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(load(dir.write("bad.bmp", c.file)).rc, ERR_IMAGE_FORMAT);
  }
  EXPECT_EQ(load(dir.file("missing.bmp")).rc, ERR_READ_FILE);
}

TEST(Bmp, SizeQuery) {
  int w = 0, h = 0;
  EXPECT_EQ(bmp_load(fixture("bmp_8bpp.bmp").c_str(), &w, &h, nullptr), 0);
  EXPECT_EQ(w, 37);
  EXPECT_EQ(h, 21);
}

}  // namespace

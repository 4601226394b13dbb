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

TEST(Bmp, RunLengthDataMustReachThePicturesEnd) {
  // 2 x 2, palette {0x111111, 0x222222}; rows are file rows, bottom first.
  struct Case {
    const char* what;
    std::string data;
    vxErrorCode rc;
    std::vector<uint32_t> px;
  } cases[] = {
      {"every row ended",
       std::string("\x02\x01\x00\x00\x01\x00\x01\x01\x00\x00", 10),
       0,
       {0x111111, 0x222222, 0x222222, 0x222222}},
      // End of picture early: the rows not decoded are index 0.
      {"end of picture", std::string("\x02\x01\x00\x01", 4), 0, {0x111111, 0x111111, 0x222222, 0x222222}},
      // The last row filled, its closing escape missing: nothing is lost.
      {"last row filled", std::string("\x02\x01\x00\x00\x02\x01", 6), 0, {0x222222, 0x222222, 0x222222, 0x222222}},
      {"ends after the first row", std::string("\x02\x01\x00\x00", 4), ERR_IMAGE_FORMAT, {}},
      {"ends inside a row", std::string("\x02\x01\x00\x00\x01\x01", 6), ERR_IMAGE_FORMAT, {}},
      {"ends inside a literal", std::string("\x02\x01\x00\x00\x00\x03\x01", 7), ERR_IMAGE_FORMAT, {}},
      {"ends inside a move", std::string("\x00\x02\x01", 3), ERR_IMAGE_FORMAT, {}},
      {"ends after a count", std::string("\x02\x01\x00\x00\x02", 5), ERR_IMAGE_FORMAT, {}},
  };
  vxtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded l = load(dir.write("e.bmp", bmp(2, 2, 8, 1, {0x111111, 0x222222}, c.data)));
    ASSERT_EQ(l.rc, c.rc);
    EXPECT_EQ(l.px, c.px);
  }
}

TEST(Bmp, PicturesBeyondTheSizeLimitAreRefusedBeforeAllocating) {
  vxtest::TempDir dir;
  // A few bytes of run-length data claiming 40000 x 40000 or 1 x 2e9 pixels,
  // and uncompressed rows the file cannot hold: refused at once, nothing of
  // the claimed size is allocated.
  const std::string eop("\x00\x01", 2);
  struct Case {
    const char* what;
    std::string file;
    vxErrorCode rc;
  } cases[] = {
      {"40000 x 40000 RLE8", bmp(40000, 40000, 8, 1, {0, 1}, eop), ERR_OUT_OF_MEMORY},
      {"1 x 2000000000 RLE8", bmp(1, 2000000000, 8, 1, {0, 1}, eop), ERR_OUT_OF_MEMORY},
      {"16385 x 16384", bmp(16385, 16384, 24, 0, {}, eop), ERR_OUT_OF_MEMORY},
      {"16384 x 16384, data for one row", bmp(16384, 16384, 24, 0, {}, std::string(16384 * 3, '\0')), ERR_IMAGE_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.write("big.bmp", c.file);
    EXPECT_EQ(load(path).rc, c.rc);
    int w = 0, h = 0;
    // The size query refuses what cannot be loaded too; the limit itself is
    // a picture.
    if (c.rc == ERR_OUT_OF_MEMORY) {
      EXPECT_EQ(bmp_load(path.c_str(), &w, &h, nullptr), c.rc);
    }
  }
  int w = 0, h = 0;
  EXPECT_EQ(bmp_load(dir.write("limit.bmp", bmp(16384, 16384, 8, 1, {0, 1}, eop)).c_str(), &w, &h, nullptr), 0);
  EXPECT_EQ(int64_t(w) * h, kMaxPicturePixels);
}

TEST(Bmp, APaletteCutShortByTheFileIsRefused) {
  vxtest::TempDir dir;
  // 8 bits per pixel, colours used 0: 256 entries of 4 bytes from byte 54.
  // The pixel data points into the palette, and the file ends after two
  // entries: the other 254 are not black, they are missing.
  std::string whole = bmp(1, 1, 8, 0, std::vector<uint32_t>(256, 0x123456), std::string("\x01\0\0\0", 4));
  whole[46] = 0;  // colours used 0
  Loaded l = load(dir.write("whole.bmp", whole));
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.px, (std::vector<uint32_t>{0x123456}));
  std::string cut = whole.substr(0, 54 + 8);
  cut[10] = 54;  // data offset
  cut[11] = 0;
  EXPECT_EQ(load(dir.write("cut.bmp", cut)).rc, ERR_IMAGE_FORMAT);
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

/*
 * Checks the conversions between 0xRRGGBB colours and the pixel layouts, first against fixed
 * values and then by writing and reading back random colours in formats 0 to 12. The round trip
 * ties the functions together: what pixel_write_rgb stores must equal what rgb_to_pixel returns,
 * and pixel_read_rgb must recover it up to the bits the format lacks. The blend step is tested
 * separately on single channels.
 */
#include "gfx/pixel_format.h"

#include <gtest/gtest.h>

#include <random>

#include "planes.h"

namespace {

// The colour's top byte is ignored, and the unknown formats 13 and -1 give 0. The PC formats swap
// the two bytes of a 16-bit pixel: red is 0x7C00 in RGB15 and 0x007C in RGB15PC.
TEST(PixelFormat, RgbToPixelTable) {
  struct Case {
    uint32_t colour;
    int format;
    uint32_t pixel;
  } cases[] = {
      {0xFFFFFF, RGB16, 0xFFFF},
      {0xFF0000, RGB15, 0x7C00},
      {0x00FF00, BGR16, 0x07E0},
      {0x123456, BGR24, 0x00563412},
      {0x123456, RGBA32, 0x12345600},
      {0x123456, BGRA32, 0x56341200},
      {0x123456, 13, 0},
      {0xFF123456, ARGB32, 0x123456},
      {0xFF123456, RGB24, 0x123456},
      {0x0000FF, BGR15, 0x7C00},
      {0xFF0000, RGB15PC, 0x007C},
      {0xFF0000, RGB16PC, 0x00F8},
      {0x0000FF, BGR16PC, 0x00F8},
      {0x0000FF, BGR15PC, 0x007C},
      {0x123456, -1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rgb_to_pixel(c.colour, c.format), c.pixel) << std::hex << c.colour << " format " << std::dec << c.format;
}

// Narrow channels are shifted up with zeros below, so white reads as 248, 252, 248 and not 255. An
// unknown format leaves the output alone.
TEST(PixelFormat, ReadRgbSpotValues) {
  uint16_t white16 = 0xFFFF;
  uint8_t rgb[3];
  pixel_read_rgb(&white16, RGB16, rgb);
  EXPECT_EQ(rgb[0], 248);
  EXPECT_EQ(rgb[1], 252);
  EXPECT_EQ(rgb[2], 248);
  uint32_t bgra = 0x11223344;
  pixel_read_rgb(&bgra, BGRA32, rgb);
  EXPECT_EQ(rgb[0], 0x33);
  EXPECT_EQ(rgb[1], 0x22);
  EXPECT_EQ(rgb[2], 0x11);
  uint8_t untouched[3] = {1, 2, 3};
  pixel_read_rgb(&bgra, 13, untouched);
  EXPECT_EQ(untouched[0], 1);
}

// A write followed by a read keeps 24- and 32-bit colours and drops only the
// low bits of the 16-bit ones; the written value is rgb_to_pixel's.
TEST(PixelFormat, WriteReadRoundTripAllFormats) {
  std::mt19937 rng(7);
  for (int format = 0; format <= 12; ++format) {
    for (int n = 0; n < 200; ++n) {
      uint32_t colour = rng() & 0xFFFFFF;
      uint8_t in[3] = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)}, out[3];
      // Starting from nonzero bytes shows that 32-bit writes also replace the unused byte, since
      // the whole word is compared.
      uint32_t word = 0xA5A5A5A5;
      pixel_write_rgb(&word, format, in);
      pixel_read_rgb(&word, format, out);
      int bytes = pixel_format_bytes(format);
      uint32_t expect_word = rgb_to_pixel(colour, format);
      uint32_t stored = word & (bytes == 2 ? 0xFFFFu : bytes == 3 ? 0xFFFFFFu : 0xFFFFFFFFu);
      if (bytes == 3) {  // memory order b0, b1, b2 as the 24-bit value
        auto* b = reinterpret_cast<uint8_t*>(&word);
        stored = uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
      }
      ASSERT_EQ(stored, expect_word) << "format " << format;
      // This relies on the numbering of the constants: among the two-byte formats, those up to
      // BGR15PC have five green bits and later ones six.
      bool five_green = format <= BGR15PC;
      uint8_t rmask = bytes == 2 ? 0xF8 : 0xFF, gmask = bytes == 2 ? (five_green ? 0xF8 : 0xFC) : 0xFF;
      ASSERT_EQ(out[0], in[0] & rmask) << "format " << format;
      ASSERT_EQ(out[1], in[1] & gmask) << "format " << format;
      ASSERT_EQ(out[2], in[2] & rmask) << "format " << format;
    }
  }
}

// The results fit c + ((n - c) * level >> 8), rounded down. Level 255 therefore stops at 254 on
// the way up from 0, yet reaches 0 on the way down from 255.
TEST(PixelFormat, BlendStep) {
  struct Case {
    int c, n, level, result;
  } cases[] = {{0, 255, 0, 0},     {0, 255, 128, 127}, {0, 255, 255, 254}, {255, 0, 0, 255},
               {255, 0, 128, 127}, {255, 0, 255, 0},   {10, 11, 255, 10},  {11, 10, 1, 10}};
  for (const Case& c : cases) EXPECT_EQ(blend_step(c.c, c.n, c.level), c.result) << c.c << " " << c.n << " " << c.level;
}

}  // namespace

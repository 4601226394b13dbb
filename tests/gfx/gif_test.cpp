// The colour quantiser and the GIF writer: palette properties, the file's
// bytes, and our GIF files decoded by netpbm and by our own decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "codec_support.h"
#include "core/mem.h"
#include "gfx/anim_decoder.h"
#include "gfx/codec_common.h"
#include "gfx/gif_writer.h"
#include "gfx/pixel_format.h"
#include "gfx/quantise.h"

using codectest::fixture;

namespace {

// Result of one quantise() call. count goes in as the number of colours wanted and comes back as
// the number used. The palette starts zeroed, so two results can be compared over all 256 entries,
// the unused ones included.
struct Quantised {
  int ok = 0;
  int count = 0;
  std::vector<uint8_t> indices;
  uint32_t palette[256] = {};
};

Quantised quantise(const std::vector<uint32_t>& px, int w, int h, int count, int32_t transparent, int reserve,
                   int dither) {
  Quantised q;
  // 0xEE is 238, above the count in each palette size test, so a pixel the quantiser never wrote
  // fails the index check there instead of passing as entry 0.
  q.indices.assign(px.size(), 0xEE);
  q.count = count;
  // The row length is given in pixels, not bytes: the RGB24 call further down passes the same w
  // with three bytes a pixel.
  q.ok = quantize_colors(px.data(), ARGB32, 4, w, h, w, q.indices.data(), q.palette, &q.count, transparent, reserve,
                         dither);
  return q;
}

// Five colours in blocks.
std::vector<uint32_t> five_colours(int w, int h) {
  // Blocks are 3 wide and 2 high. At a width of 15, x / 3 runs from 0 to 4, so each row holds all
  // five colours.
  const uint32_t c[5] = {0x102030, 0xF0E0D0, 0x20C040, 0x8000FF, 0xFFFF00};
  std::vector<uint32_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[size_t(y * w + x)] = c[(x / 3 + y / 2) % 5];
  return px;
}

// True if palette entry and pixel differ by at most 4 in red and blue and 2 in green. The
// quantiser may return a slightly shifted colour, so the tests don't ask for equality.
bool near_cell(uint32_t a, uint32_t b) {
  auto d = [](uint32_t x, uint32_t y, int s) { return std::abs(int(x >> s & 255) - int(y >> s & 255)); };
  return d(a, b, 16) <= 4 && d(a, b, 8) <= 2 && d(a, b, 0) <= 4;
}

TEST(Quantise, PaletteCountReserveAndTransparency) {
  const int w = 15, h = 8;
  std::vector<uint32_t> px = five_colours(w, h);
  // want_count covers the extra entry too. Reserving adds one to the five colours, giving 6. With
  // 0x8000FF transparent, only four colours are left for ordinary entries, and the transparent one
  // brings the count back to 5.
  struct Case {
    const char* what;
    int wanted;
    int32_t transparent;
    int reserve;
    int want_count;
  } cases[] = {
      {"plenty", 256, -1, 0, 5},           {"reserve", 256, -1, 1, 6}, {"transparent colour", 256, 0x8000FF, 0, 5},
      {"fewer than present", 3, -1, 0, 3}, {"one", 1, -1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Quantised q = quantise(px, w, h, c.wanted, c.transparent, c.reserve, 0);
    ASSERT_EQ(q.ok, 1);
    ASSERT_EQ(q.count, c.want_count);
    const bool extra = c.reserve || c.transparent != -1;
    // Number of entries open to ordinary pixels. The reserved or transparent entry comes last, so
    // this is also its index: with a count of 6 and one reserved, pixels use 0 to 4 and entry 5 is
    // the extra.
    const int boxes = q.count - (extra ? 1 : 0);
    for (size_t i = 0; i < px.size(); ++i) {
      int idx = q.indices[i];
      ASSERT_LT(idx, q.count);
      if (c.transparent != -1 && px[i] == uint32_t(c.transparent)) {
        ASSERT_EQ(idx, boxes);
        continue;
      }
      ASSERT_LT(idx, boxes);  // the reserved entry is nobody's colour
      // With 3 or 1 entries, different colours have to share one, so closeness can only be asked
      // for when there is room for all five.
      if (q.count >= 5) {
        ASSERT_TRUE(near_cell(q.palette[idx], px[i])) << std::hex << px[i];
      }
    }
    if (c.reserve) {
      EXPECT_EQ(q.palette[boxes], 0u);
    }
    if (c.transparent != -1) {
      EXPECT_EQ(q.palette[boxes], uint32_t(c.transparent));
    }
  }
}

TEST(Quantise, OtherPixelFormatsGiveTheSameResult) {
  const int w = 15, h = 8;
  std::vector<uint32_t> px = five_colours(w, h);
  std::vector<uint8_t> rgb24;
  // The three bytes of a pixel go in as red, green, blue. Alpha is zero in the source, so nothing
  // is lost by leaving it out.
  for (uint32_t p : px) rgb24.insert(rgb24.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
  // Dithering is on for both calls, so the way errors spread to neighbours has to match between
  // the formats as well as the palette.
  Quantised a = quantise(px, w, h, 256, -1, 0, 1);
  Quantised b;
  b.indices.resize(px.size());
  b.count = 256;
  ASSERT_EQ(quantize_colors(rgb24.data(), RGB24, 3, w, h, w, b.indices.data(), b.palette, &b.count, -1, 0, 1), 1);
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(a.indices, b.indices);
  EXPECT_EQ(std::memcmp(a.palette, b.palette, sizeof a.palette), 0);
}

TEST(Quantise, DitheringKeepsAreaColoursCloser) {
  // A smooth ramp reduced to 16 colours: with dithering, 8 x 8 block
  // averages come closer to the picture's own (errors are limited, so far
  // fewer colours gain less).
  const int w = 128, h = 32;
  std::vector<uint32_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[size_t(y * w + x)] = uint32_t(x * 2) << 16 | uint32_t(255 - x * 2) << 8 | uint32_t(y * 8);
  // Sums, over all blocks and the three channels, how far a block's mean colour is from the
  // source's. Differences are taken after adding up the 64 pixels, so errors of opposite sign
  // within a block cancel; a pixel by pixel sum would count dithering noise as error.
  auto block_error = [&](const Quantised& q) {
    double total = 0;
    for (int by = 0; by < h; by += 8)
      for (int bx = 0; bx < w; bx += 8)
        for (int s = 0; s < 24; s += 8) {
          double a = 0, b = 0;
          for (int y = by; y < by + 8; ++y)
            for (int x = bx; x < bx + 8; ++x) {
              a += px[size_t(y * w + x)] >> s & 255;
              b += q.palette[q.indices[size_t(y * w + x)]] >> s & 255;
            }
          total += std::abs(a - b) / 64;
        }
    return total;
  };
  Quantised plain = quantise(px, w, h, 16, -1, 0, 0), dithered = quantise(px, w, h, 16, -1, 0, 1);
  ASSERT_EQ(plain.count, 16);
  ASSERT_EQ(dithered.count, 16);
  EXPECT_LT(block_error(dithered), block_error(plain) * 0.6);
  // The index maps must differ too, or the dither argument would have had no effect.
  EXPECT_NE(plain.indices, dithered.indices);
}

// Writes frames; returns the file's bytes.
struct Written {
  std::string path;
  std::string bytes;
};

// Turns indices back into colours, the form the decoders return. The top byte is masked off so
// that only red, green and blue are compared.
std::vector<uint32_t> colours_of(const Quantised& q) {
  std::vector<uint32_t> v(q.indices.size());
  for (size_t i = 0; i < v.size(); ++i) v[i] = q.palette[q.indices[i]] & 0xFFFFFF;
  return v;
}

// Opens the file afresh for each call, so a frame is decoded without help from an earlier call.
// Any failure gives an empty vector, which then fails the caller's comparison. The frame's pixels
// belong to the caller and are released with mem_free, apart from the file handle.
std::vector<uint32_t> decode_frame(const std::string& path, int n) {
  vxAnimFile* h = nullptr;
  int w = 0, hh = 0, frames = 0;
  if (animfile_open(path.c_str(), &h, &w, &hh, &frames)) return {};
  uint32_t* p = animfile_get_frame(h, n);
  std::vector<uint32_t> v;
  if (p) v.assign(p, p + size_t(w) * hh);
  mem_free(p);
  animfile_free(h);
  return v;
}

TEST(GifWriter, StillPictureFileAndNetpbm) {
  codectest::Picture src = codectest::read_pnm(fixture("src.ppm"));
  const int w = src.width, h = src.height;
  Quantised q = quantise(src.pixels, w, h, 256, -1, 0, 0);
  ASSERT_EQ(q.ok, 1);
  // The expected picture is the quantised one, not the source, so colours lost in quantising don't
  // count against the writer.
  const std::vector<uint32_t> want = colours_of(q);
  vxtest::TempDir dir;
  std::string path = dir.file("still.gif");
  vxGifWriter* wr = nullptr;
  ASSERT_EQ(gif_write_open(path.c_str(), w, h, &wr), 0);
  ASSERT_EQ(gif_write_frame(wr, q.indices.data(), w, h, 0, q.palette, q.count, -1, 0), 0);
  ASSERT_EQ(gif_write_close(wr), 0);

  std::string bytes = vxtest::read_file(path);
  codectest::GifFile g = codectest::parse_gif(bytes);
  ASSERT_TRUE(g.ok);
  EXPECT_TRUE(g.trailer);
  EXPECT_EQ(g.width, w);
  // In binary 1111 0111: a global table is present, and the low three bits, 7, give it 2 to the
  // power 8 = 256 entries, hence the 768 bytes checked below.
  EXPECT_EQ(g.packed, 0xF7);
  EXPECT_EQ(g.background, 0);
  EXPECT_EQ(g.aspect, 0);
  ASSERT_EQ(g.global_table.size(), 768u);
  const std::string text("\x41\x6D\x69\x67\x61\x20\x72\x75\x6C\x65\x73\x21", 12);
  // The global table holds a fixed text and zeros, not the palette. The decoded colours can
  // therefore only be right if the image brings a local table.
  EXPECT_EQ(g.global_table.substr(0, 12), text);
  EXPECT_EQ(g.global_table.find_first_not_of('\0', 12), std::string::npos);
  ASSERT_EQ(g.images.size(), 1u);
  const codectest::GifImage& im = g.images[0];
  EXPECT_TRUE(im.loop_block_before);
  // Without a transparent index nothing is transparent, not even the last
  // colour.
  EXPECT_EQ(im.control_packed, 0x04);
  EXPECT_EQ(im.min_code_size, 8);
  // GIF lets a data sub-block hold 255 bytes, but this writer stops at 254. The list ends with the
  // zero length that closes the image data.
  for (int n : im.block_sizes) EXPECT_LE(n, 254);
  EXPECT_EQ(im.block_sizes.back(), 0);

  EXPECT_EQ(decode_frame(path, 0), want);
  // Without netpbm this second opinion is left out and the test still passes on our own decoder
  // alone.
  if (codectest::have_program("giftopnm")) {
    codectest::Picture np = codectest::netpbm_decode({"giftopnm", path});
    ASSERT_TRUE(np.ok());
    EXPECT_EQ(codectest::first_difference(np.pixels.data(), want, w), "");
  }
}

TEST(GifWriter, SmallPalettesDelaysAndTransparency) {
  vxtest::TempDir dir;
  std::string path = dir.file("two.gif");
  std::vector<uint8_t> idx = {0, 1, 1, 0, 1, 0};
  // The array needs all 256 entries although two are used: gif_write_frame fills the rest of the
  // caller's palette with 0xFFFFFFFF, as checked after the first call.
  uint32_t pal[256] = {0x112233, 0xFFEEDD};
  vxGifWriter* wr = nullptr;
  ASSERT_EQ(gif_write_open(path.c_str(), 3, 2, &wr), 0);
  ASSERT_EQ(gif_write_frame(wr, idx.data(), 3, 2, 125, pal, 2, -1, 0), 0);
  EXPECT_EQ(pal[2], 0xFFFFFFFFu);
  EXPECT_EQ(pal[255], 0xFFFFFFFFu);
  ASSERT_EQ(gif_write_frame(wr, idx.data(), 3, 2, 40, pal, 2, 1, 0), 0);
  ASSERT_EQ(gif_write_close(wr), 0);
  codectest::GifFile g = codectest::parse_gif(vxtest::read_file(path));
  ASSERT_EQ(g.images.size(), 2u);
  EXPECT_EQ(g.images[0].packed & 0x87, 0x80);  // local table of 2 entries
  // One bit would do for two colours, but GIF's LZW coding starts at a code size of 2.
  EXPECT_EQ(g.images[0].min_code_size, 2);
  // Delays go in as milliseconds and are stored in hundredths of a second, rounded down: 125
  // becomes 12, and 40 becomes 4 in the second image.
  EXPECT_EQ(g.images[0].delay, 12);
  EXPECT_TRUE(g.images[0].loop_block_before);
  EXPECT_FALSE(g.images[1].loop_block_before);
  // 0x09 is the transparency flag plus disposal method 2, which clears the image's area to the
  // background before the next one.
  EXPECT_EQ(g.images[1].control_packed, 0x09);
  EXPECT_EQ(g.images[1].transparent_index, 1);
  EXPECT_EQ(g.images[1].delay, 4);
  EXPECT_EQ(decode_frame(path, 0), (std::vector<uint32_t>{0x112233, 0xFFEEDD, 0xFFEEDD, 0x112233, 0xFFEEDD, 0x112233}));

  uint32_t one = 0;
  EXPECT_EQ(gif_write_open("/nonexistent-dir/x.gif", 1, 1, &wr), ERR_WRITE_FILE);
  (void)one;
}

// Frames of a moving picture whose colours change from frame to frame, so
// every frame gets a palette of its own.
std::vector<uint32_t> moving_frame(int w, int h, int k) {
  std::vector<uint32_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t base = ((x / 4 + y / 3) & 1) ? 0x204060 : 0xC0A080;
      px[size_t(y * w + x)] = base;
    }
  // The block moves three right and one down per frame and changes colour: frame 0 gets 0x10203 *
  // 40 = 0x285078.
  for (int y = 2 + k; y < 6 + k && y < h; ++y)
    for (int x = 3 * k; x < 3 * k + 7 && x < w; ++x) px[size_t(y * w + x)] = 0x10203u * uint32_t(17 * k + 40);
  // Changes in frame 3 now reach from the corner to the block's far edge, columns 0 to 15 and rows
  // 0 to 8, with much unchanged picture in between that must survive.
  if (k == 3) px[0] = 0xFF0000;  // a lone pixel far from the moving block
  return px;
}

TEST(GifWriter, OptimisedAnimsDecodeToEveryFrame) {
  const int w = 24, h = 12, frames = 6;
  vxtest::TempDir dir;
  std::string path = dir.file("anim.gif");
  vxGifWriter* wr = nullptr;
  ASSERT_EQ(gif_write_open(path.c_str(), w, h, &wr), 0);
  std::vector<std::vector<uint32_t>> want;
  for (int k = 0; k < frames; ++k) {
    // Frame 4 repeats frame 3: nothing changed.
    Quantised q = quantise(moving_frame(w, h, k == 4 ? 3 : k), w, h, 256, -1, 1, 0);
    ASSERT_EQ(q.ok, 1);
    // One entry was reserved in the palette, so no pixel uses it and the writer has an index free
    // to mark unchanged pixels as transparent.
    want.push_back(colours_of(q));
    ASSERT_EQ(gif_write_frame(wr, q.indices.data(), w, h, 60, q.palette, q.count, -1, 1), 0);
  }
  ASSERT_EQ(gif_write_close(wr), 0);

  codectest::GifFile g = codectest::parse_gif(vxtest::read_file(path));
  ASSERT_EQ(g.images.size(), size_t(frames));
  EXPECT_EQ(g.images[0].width, w);
  // Frame 0 has no predecessor and is stored at full width; each later image must cover less than
  // the whole picture.
  for (int k = 1; k < frames; ++k) EXPECT_LT(g.images[k].width * g.images[k].height, w * h) << k;
  // The repeated frame still gets an image, a tiny one at the origin, so the file keeps one image
  // per frame.
  EXPECT_EQ(g.images[4].left, 0);
  EXPECT_EQ(g.images[4].top, 0);
  EXPECT_EQ(g.images[4].width, 2);
  EXPECT_EQ(g.images[4].height, 1);
  for (int k = 0; k < frames; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    // Transparency flag plus disposal method 1: each image stays in place and the next shows it
    // through its transparent pixels.
    EXPECT_EQ(g.images[k].control_packed, 0x05);
    EXPECT_EQ(decode_frame(path, k), want[size_t(k)]);
  }

  // netpbm decodes each image on its own; laid over each other they give
  // the same frames.
  if (!codectest::have_program("giftopnm")) return;
  std::string alpha = dir.file("alpha.pbm");
  vxtest::ProcessResult r =
      vxtest::run_process({codectest::program_path("giftopnm"), "--image=all", "-alphaout=" + alpha, path});
  ASSERT_EQ(r.exit_status, 0);
  std::string alphas = vxtest::read_file(alpha);
  // Both outputs are pictures joined end to end. parse_pnm moves these offsets on, so each pass
  // must read exactly one picture from each to keep colours and masks in step.
  size_t at = 0, at_alpha = 0;
  // Kept across the loop and never cleared, as disposal method 1 asks: masked pixels keep what
  // earlier images drew.
  std::vector<uint32_t> canvas(size_t(w) * h, 0);
  for (int k = 0; k < frames; ++k) {
    SCOPED_TRACE("netpbm image " + std::to_string(k));
    codectest::Picture im = codectest::parse_pnm(r.out, &at), mask = codectest::parse_pnm(alphas, &at_alpha);
    const codectest::GifImage& d = g.images[size_t(k)];
    ASSERT_EQ(im.width, d.width);
    ASSERT_EQ(mask.width, d.width);
    for (int y = 0; y < d.height; ++y)
      for (int x = 0; x < d.width; ++x)
        if (mask.pixels[size_t(y * d.width + x)] == 0xFFFFFF)  // opaque
          canvas[size_t((d.top + y) * w + d.left + x)] = im.pixels[size_t(y * d.width + x)];
    EXPECT_EQ(canvas, want[size_t(k)]);
  }
}

TEST(GifWriter, UnchangedFrameOfAOnePixelWideAnim) {
  vxtest::TempDir dir;
  std::string path = dir.file("thin.gif");
  vxGifWriter* wr = nullptr;
  ASSERT_EQ(gif_write_open(path.c_str(), 1, 3, &wr), 0);
  for (int k = 0; k < 2; ++k) {
    // Indices and palette are made anew for each frame, so nothing the writer does to them carries
    // over. The third palette entry is used by no pixel, like the reserved one above.
    std::vector<uint8_t> idx = {0, 1, 0};
    uint32_t pal[256] = {0x00FF00, 0x0000FF, 0};
    ASSERT_EQ(gif_write_frame(wr, idx.data(), 1, 3, 100, pal, 3, -1, 1), 0);
  }
  ASSERT_EQ(gif_write_close(wr), 0);
  codectest::GifFile g = codectest::parse_gif(vxtest::read_file(path));
  ASSERT_EQ(g.images.size(), 2u);
  // The 2 x 1 image used for an unchanged frame elsewhere would stick out of a picture one pixel
  // wide, so here it has to shrink to 1 x 1.
  EXPECT_EQ(g.images[1].width, 1);
  EXPECT_EQ(g.images[1].height, 1);
  EXPECT_EQ(decode_frame(path, 1), (std::vector<uint32_t>{0x00FF00, 0x0000FF, 0x00FF00}));
}

}  // namespace

// Picture type detection and the system decoder and encoder: PNG, JPEG,
// TIFF and GIF stills, alpha channels, linked files, PNG/JPEG round trips.
#include "gfx/image_load.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codec_support.h"
#include "core/mem.h"
#include "core/stream.h"
#include "gfx/bitmap.h"
#include "gfx/codec_common.h"
#include "osdep/os.h"

using codectest::fixture;

namespace {

// The outcome of one load in plain containers, so the tests free nothing themselves. rc and
// has_alpha start at -1, which tells a value the loader never wrote from a real 0.
struct Loaded {
  vxErrorCode rc = -1;
  int w = 0, h = 0, has_alpha = -1;
  std::vector<uint32_t> px;
  std::vector<uint8_t> alpha;  // empty: none
};

// Runs a path through load_image_file and copies the results out before freeing the loader's
// buffers, so the returned vectors own their data. A non-zero want_alpha asks for the alpha
// channel as well; the two null arguments after &a are the outputs for a mask and a colour key,
// which these tests do not use.
Loaded load(const std::string& path, int want_alpha) {
  Loaded l;
  uint32_t* p = nullptr;
  vxAlphaChannel* a = nullptr;
  l.rc = load_image_file(path.c_str(), nullptr, -1, 0, want_alpha, &p, &a, nullptr, nullptr, &l.w, &l.h, &l.has_alpha);
  // The size and the pixel pointer are used only after a successful load, so px stays empty when
  // rc is not 0.
  if (!l.rc) l.px.assign(p, p + size_t(l.w) * l.h);
  if (a) {
    // Rows lie bytes_per_row apart, which need not equal width. Taking just width bytes from each
    // leaves any padding out, so the tests can index alpha as y * w + x.
    for (int y = 0; y < a->height; ++y)
      l.alpha.insert(l.alpha.end(), a->data + y * a->bytes_per_row, a->data + y * a->bytes_per_row + a->width);
    alpha_free(a);
  }
  mem_free(p);
  return l;
}

// Peak signal-to-noise ratio in dB over the three colour bytes; the top byte is not compared. b
// must have at least as many pixels as a, and a must not be empty. If each channel is off by 1,
// the mean square error is 1 and the result is 10 * log10(65025), about 48.1.
double psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int s = 0; s < 24; s += 8) {
      double d = double(a[i] >> s & 255) - double(b[i] >> s & 255);
      se += d * d;
    }
  double mse = se / (a.size() * 3.0);
  // Identical pictures would divide by zero, so they get 99, which is above all the bounds used
  // here.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Loads each still without asking for alpha and compares it with the picture netpbm reads.
// Lossless formats must match pixel for pixel.
TEST(ImageLoad, SystemFormatsDecodeToTheirPictures) {
  struct Case {
    const char* file;
    const char* expected;
    // False for JPEG, where two decoders may round differently, so a PSNR bound takes the place of
    // equality.
    bool exact;
  } cases[] = {
      {"png_rgb.png", "src.ppm", true},   {"png_palette.png", "q16.ppm", true},
      {"tiff_rgb.tif", "src.ppm", true},  {"gif_still.gif", "q256.ppm", true},
      {"png_rgb16.png", "src.ppm", true}, {"jpeg_jfif.jpg", "jpeg_jfif.ppm", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    codectest::Picture want = codectest::read_pnm(fixture(c.expected));
    Loaded l = load(fixture(c.file), 0);
    ASSERT_EQ(l.rc, 0);
    ASSERT_EQ(l.w, want.width);
    ASSERT_EQ(l.h, want.height);
    EXPECT_TRUE(l.alpha.empty());
    EXPECT_EQ(l.has_alpha, 0);
    // The top byte must be clear in a loaded pixel. psnr masks it out, so for the JPEG this is the
    // check that would notice a stray alpha byte.
    for (uint32_t p : l.px) ASSERT_EQ(p >> 24, 0u);
    // 40 dB allows a mean square error of about 6.5, or roughly 2.5 levels per channel.
    if (c.exact) EXPECT_EQ(codectest::first_difference(l.px.data(), want.pixels, l.w), "");
    else EXPECT_GT(psnr(l.px, want.pixels), 40.0);  // libjpeg through netpbm
  }
}

// The colours must equal the source even where alpha is low: at (0,0) alpha is 0 and the pixel is
// still compared. The expected alpha wraps at 256, so (36,20) gives 252 + 220 = 472, stored as
// 216.
TEST(ImageLoad, StraightAlphaComesAsAnAlphaChannel) {
  codectest::Picture src = codectest::read_pnm(fixture("src.ppm"));
  Loaded l = load(fixture("png_rgba.png"), 1);
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.px, src.pixels);
  ASSERT_EQ(l.alpha.size(), src.pixels.size());
  for (int y = 0; y < l.h; ++y)
    for (int x = 0; x < l.w; ++x) ASSERT_EQ(l.alpha[size_t(y * l.w + x)], uint8_t(x * 7 + y * 11)) << x << "," << y;
  // Not asked for: dropped, but still reported.
  Loaded plain = load(fixture("png_rgba.png"), 0);
  EXPECT_TRUE(plain.alpha.empty());
  EXPECT_EQ(plain.has_alpha, 1);
  // The size query reports it too.
  int w = 0, h = 0, has_alpha = 0;
  // With a null pixel pointer the call reports only the size and whether there is alpha.
  EXPECT_EQ(load_image_file(fixture("png_rgba.png").c_str(), nullptr, -1, 0, 0, nullptr, nullptr, nullptr, nullptr, &w,
                            &h, &has_alpha),
            0);
  EXPECT_EQ(w, 37);
  EXPECT_EQ(has_alpha, 1);
}

// The small transparency fixtures: 5 x 3, index (x + 2y) % 4 into
// {red, green, blue, grey} (make_fixtures.py).
constexpr int kTransW = 5, kTransH = 3;
// Written as 0xRRGGBB with a clear top byte, the same form as loaded pixels, so the values compare
// directly.
constexpr uint32_t kTransPalette[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0x808080};
// Each row starts two indexes further on: row 0 is 0 1 2 3 0 and row 1 is 2 3 0 1 2. A row or
// column slip therefore changes the expected colour.
int trans_index(int x, int y) { return (x + 2 * y) % 4; }

// Palette entries, single transparent colours and full alpha samples must all arrive in the same
// form: an 8-bit alpha channel beside straight colours.
TEST(ImageLoad, TransparencyComesAsAnAlphaChannel) {
  // The alpha of each index; -1: the format has no alpha.
  struct Case {
    const char* file;
    int alpha[4];
    // The grey picture has its own four levels in place of kTransPalette.
    bool grey;
  } cases[] = {
      {"png_palette_key.png", {255, 0, 255, 255}, false},   // one transparent entry
      {"png_palette_trns.png", {255, 0, 128, 255}, false},  // graded entries
      {"png_rgb_trns.png", {255, 0, 255, 255}, false},      // a transparent colour
      {"png_grey_trns.png", {255, 0, 255, 255}, true},      // a transparent grey
      {"tiff_alpha_assoc.tif", {255, 0, 128, 200}, false}, {"tiff_alpha_unass.tif", {255, 0, 128, 200}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Loaded l = load(fixture(c.file), 1);
    ASSERT_EQ(l.rc, 0);
    ASSERT_EQ(l.w, kTransW);
    ASSERT_EQ(l.h, kTransH);
    EXPECT_EQ(l.has_alpha, 1);
    ASSERT_EQ(l.alpha.size(), size_t(kTransW * kTransH));
    for (int y = 0; y < kTransH; ++y)
      for (int x = 0; x < kTransW; ++x) {
        const int i = trans_index(x, y);
        const size_t at = size_t(y * kTransW + x);
        ASSERT_EQ(l.alpha[at], c.alpha[i]) << x << "," << y;
        if (c.alpha[i] == 0) continue;  // no colour to keep
        // Straight colours, whatever the file stored (TIFF: within the
        // rounding of premultiplied values).
        const uint32_t want = c.grey ? 85u * i * 0x010101u : kTransPalette[i];
        // The tolerance covers premultiplied storage: a grey of 128 at alpha 200 is stored as 100,
        // and 100 * 255 / 200 gives 127.5 back, so the exact value is lost.
        for (int s = 0; s < 24; s += 8)
          ASSERT_NEAR(int(l.px[at] >> s & 255), int(want >> s & 255), 2)
              << x << "," << y << " " << std::hex << l.px[at];
      }
    // The size query says so too.
    int w = 0, h = 0, has_alpha = 0;
    // has_alpha has to be right without decoded pixels, for a transparent palette entry as much as
    // for a real alpha channel.
    EXPECT_EQ(load_image_file(fixture(c.file).c_str(), nullptr, -1, 0, 0, nullptr, nullptr, nullptr, nullptr, &w, &h,
                              &has_alpha),
              0);
    EXPECT_EQ(has_alpha, 1);
  }
}

// The picture takes the size of the screen, not of the smaller image placed on it. The two
// fixtures share the layout and differ in what lies outside the image.
TEST(ImageLoad, AGifStillIsItsLogicalScreen) {
  // A 9 x 7 screen, background index 3 (grey), the 5 x 3 image at (3, 2).
  // With a transparent index (1) the picture has an alpha channel, and what
  // the image does not cover is transparent; without, it is the background.
  for (bool transparent : {true, false}) {
    SCOPED_TRACE(transparent);
    Loaded l = load(fixture(transparent ? "gif_transparent.gif" : "gif_offset.gif"), transparent ? 1 : 0);
    ASSERT_EQ(l.rc, 0);
    ASSERT_EQ(l.w, 9);
    ASSERT_EQ(l.h, 7);
    EXPECT_EQ(l.has_alpha, transparent ? 1 : 0);
    // Without transparency no channel is returned, so the vector is empty, not filled with 255.
    ASSERT_EQ(l.alpha.size(), transparent ? size_t(9 * 7) : 0u);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x) {
        // The image covers columns 3 to 7 and rows 2 to 4; both upper limits are exclusive.
        const bool inside = x >= 3 && x < 3 + kTransW && y >= 2 && y < 2 + kTransH;
        // Coordinates are moved back to the image's own origin before the index is computed:
        // screen (4,2) is image (1,0), index 1. Outside the image the background index stands in.
        const int i = inside ? trans_index(x - 3, y - 2) : 3;
        const size_t at = size_t(y * 9 + x);
        if (transparent) {
          // Index 1 inside the image is as transparent as the uncovered border: (4,2) expects 0,
          // while (3,2), index 0, expects 255.
          ASSERT_EQ(l.alpha[at], inside && i != 1 ? 255 : 0) << x << "," << y;
        }
        // Colours under transparent pixels are left unspecified, so they are not compared.
        if (!transparent || (inside && i != 1)) {
          ASSERT_EQ(l.px[at], kTransPalette[i]) << x << "," << y;
        }
      }
  }
  // Asking for alpha that the picture lacks is an error of its own, not a success with a null
  // channel.
  EXPECT_EQ(load(fixture("gif_offset.gif"), 1).rc, ERR_NO_ALPHA_CHANNEL);
}

// What the system decoder makes of a file, or of bytes in memory.
Loaded load_system(const char* path, const std::string& bytes = {}) {
  Loaded l;
  // The bytes are used only when path is null; with a path, data stays null and the decoder reads
  // the file. bytes must live until the decode is over.
  vxImageData* data = path ? nullptr : os_new_image_data(bytes.data(), bytes.size());
  uint32_t* p = nullptr;
  vxAlphaChannel* a = nullptr;
  l.rc = os_load_image(path, data, &l.w, &l.h, &p, &a, &l.has_alpha);
  os_free_image_data(data);
  // The input data has already been released here, so the decoded pixels must be in a buffer of
  // their own.
  if (!l.rc) l.px.assign(p, p + size_t(l.w) * l.h);
  if (a) {
    for (int y = 0; y < a->height; ++y)
      l.alpha.insert(l.alpha.end(), a->data + y * a->bytes_per_row, a->data + y * a->bytes_per_row + a->width);
    alpha_free(a);
  }
  mem_free(p);
  return l;
}

// Compares the two ways in with each other, not with known colours; the tests above check those
// for the same fixtures read from files.
TEST(ImageLoad, GifStillsFromMemoryMatchTheFile) {
  for (const char* name : {"gif_transparent.gif", "gif_offset.gif", "gif_still.gif"}) {
    SCOPED_TRACE(name);
    Loaded file = load_system(fixture(name).c_str());
    Loaded memory = load_system(nullptr, vxtest::read_file(fixture(name)));
    ASSERT_EQ(file.rc, 0);
    ASSERT_EQ(memory.rc, 0);
    EXPECT_EQ(memory.w, file.w);
    EXPECT_EQ(memory.h, file.h);
    EXPECT_EQ(memory.has_alpha, file.has_alpha);
    EXPECT_EQ(memory.px, file.px);
    EXPECT_EQ(memory.alpha, file.alpha);
  }
}

TEST(ImageLoad, DamagedGifsAreRefusedAsUnknownFormat) {
  // gif_offset.gif: the 5 x 3 image's minimum code size (2) is byte 0x23,
  // its six bytes of LZW data follow in one block.
  const std::string raw = vxtest::read_file(fixture("gif_offset.gif"));
  // The cuts below use fixed byte offsets, so a regenerated fixture with another layout must stop
  // the test here.
  ASSERT_EQ(raw.size(), 45u);
  // Keeps everything up to and including the code size byte. The cases built on it add their own
  // block: a length byte, the data, a zero terminator and the trailer 0x3B. With code size 2 the
  // first code is 3 bits wide, clear is 4 and end is 5, so a data byte of 0x05 ends at once and
  // 0x07 names an entry that does not exist yet.
  const std::string head = raw.substr(0, 0x24);
  std::string big_code_size = raw;
  // GIF codes are at most 12 bits wide, but a minimum of 12 would make the first code 13 bits.
  big_code_size[0x23] = 12;
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      // Found by the fuzz target: the library's GIF reader freed memory it
      // never allocated on these.
      {"damaged control block and data", vxtest::read_file(fixture("gif_damaged_bad_free_small.gif"))},
      {"damaged frames of an anim", vxtest::read_file(fixture("gif_damaged_bad_free.gif"))},
      {"data for two pixels of 15", head + std::string("\x02\x44\x34\x00\x3B", 5)},
      {"file cut in the data", raw.substr(0, 0x27)},
      {"end code first", head + std::string("\x01\x05\x00\x3B", 4)},
      {"code beyond the table", head + std::string("\x01\x07\x00\x3B", 4)},
      {"minimum code size 12", big_code_size},
      {"no image", raw.substr(0, 0x19) + ";"},
  };
  vxtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The intact file gives ERR_NO_ALPHA_CHANNEL when alpha is asked for, so this also shows that
    // damage is reported ahead of missing alpha.
    for (int want_alpha : {0, 1}) EXPECT_EQ(load(dir.write("bad.gif", c.data), want_alpha).rc, ERR_IMAGE_FORMAT);
    // The same bytes go straight to the system decoder from memory, without load_image_file in
    // front of it.
    EXPECT_EQ(load_system(nullptr, c.data).rc, ERR_IMAGE_FORMAT);
  }
}

// Unknown data and a known signature with broken contents give the same error, while a missing
// file and missing alpha each have their own code. The table writes its files as it is built, so
// dir must be declared before it.
TEST(ImageLoad, DetectionAndErrors) {
  vxtest::TempDir dir;
  struct Case {
    const char* what;
    std::string path;
    int want_alpha;
    vxErrorCode rc;
  } cases[] = {
      {"text", dir.write("a.txt", "hello, world"), 0, ERR_IMAGE_FORMAT},
      {"empty", dir.write("empty", ""), 0, ERR_IMAGE_FORMAT},
      {"FF D8 FF DB only", dir.write("ffd8", "\xFF\xD8\xFF\xDB"), 0, ERR_IMAGE_FORMAT},
      {"FF D8 and no marker", dir.write("ffd8x", "\xFF\xD8xxxxxxJFIF"), 0, ERR_IMAGE_FORMAT},
      {"PNG magic, broken data", dir.write("b.png", "\x89PNG\r\n\x1a\nxxxx"), 0, ERR_IMAGE_FORMAT},
      {"alpha asked of an RGB PNG", fixture("png_rgb.png"), 1, ERR_NO_ALPHA_CHANNEL},
      {"alpha asked of an ILBM", fixture("ilbm_8planes.iff"), 1, ERR_NO_ALPHA_CHANNEL},
      {"missing", dir.file("missing.png"), 0, ERR_READ_FILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(load(c.path, c.want_alpha).rc, c.rc);
  }
  // A JPEG is known by FF D8 FF, whatever segment comes first.
  const std::string raw = vxtest::read_file(fixture("jpeg_no_jfif.jpg"));
  // Puts a segment directly behind the two-byte start marker. The length field in a segment counts
  // itself but not the marker: the comment has 5 for two length bytes and "hi!". The strings are
  // built with explicit sizes because a zero byte would end them early.
  auto segment = [&](const std::string& seg) { return raw.substr(0, 2) + seg + raw.substr(2); };
  struct Jpeg {
    const char* what;
    std::string data;
  } jpegs[] = {
      {"no APP segment", raw},
      {"Exif", segment(std::string("\xFF\xE1\x00\x08"
                                   "Exif\0\0",
                                   10))},
      {"Adobe", segment(std::string("\xFF\xEE\x00\x0E"
                                    "Adobe\0\x64\0\0\0\0\x01",
                                    16))},
      {"a comment", segment(std::string("\xFF\xFE\x00\x05hi!", 7))},
  };
  for (const Jpeg& j : jpegs) {
    SCOPED_TRACE(j.what);
    Loaded l = load(dir.write("j.jpg", j.data), 0);
    EXPECT_EQ(l.rc, 0);
    // The inserted segment must not change what is decoded, so the size stays that of the fixture.
    EXPECT_EQ(l.w, 37);
    EXPECT_EQ(l.h, 21);
  }
}

// PNG stores its numbers high byte first; GIF and the "II" form of TIFF store them low byte first,
// hence the two helpers.
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string le16(uint32_t v) { return {char(v), char(v >> 8)}; }

TEST(ImageLoad, SystemFormatsBeyondTheSizeLimitAreRefusedBeforeDecoding) {
  // Headers that claim more than 2^28 pixels, with a little data behind
  // them: refused with 1000 before the decoder allocates anything, also by
  // the size query; the same headers at a small size are decoded (or fail
  // as broken data).
  std::string ihdr = "IHDR" + be32(40000) + be32(40000) + std::string("\x08\x02\0\0\0", 5);
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(0) + std::string(64, '\0');
  // A comment segment comes before the frame header, so the size is found only by stepping over
  // segments. FD E8 is 65000 for both sides; their product, 4,225,000,000, does not fit a signed
  // 32-bit int.
  std::string jpeg = std::string("\xFF\xD8\xFF\xFE\x00\x04hi\xFF\xC0\x00\x11\x08", 13) +
                     std::string("\xFD\xE8\xFD\xE8", 4) + std::string("\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 10);
  // Only the screen is huge here and the image is 1 x 1, so checking the image alone would let it
  // through.
  std::string gif_screen = "GIF89a" + le16(65535) + le16(65535) + std::string("\0\0\0", 3) + "\x2C" + le16(0) +
                           le16(0) + le16(1) + le16(1) + std::string("\0\x02\x02\x4C\x01\0\x3B", 7);
  // The reverse: a 2 x 2 screen with a huge image, behind a comment extension that must be skipped
  // to reach the image's size.
  std::string gif_image = "GIF89a" + le16(2) + le16(2) + std::string("\0\0\0", 3) + std::string("\x21\xFE\x02hi\0", 6) +
                          "\x2C" + le16(0) + le16(0) + le16(65535) + le16(65535) +
                          std::string("\0\x02\x02\x4C\x01\0\x3B", 7);
  // Each directory entry is a tag, a type, a count and a value. The width is a 32-bit value
  // written as two halves, low first: 70000 becomes 4464 and 1. Reading just the low half would
  // give 4464 * 60000, which is about the limit, not the true 4.2 billion.
  std::string tiff = std::string("II\x2A\0\x08\0\0\0", 8) + le16(2) + le16(256) + le16(4) + le16(1) + le16(0) +
                     le16(70000 & 0xFFFF) + le16(70000 >> 16) + le16(257) + le16(3) + le16(1) + le16(0) + le16(60000) +
                     le16(0) + std::string(4, '\0');
  // The width given twice: the decoder takes the first entry.
  std::string tiff_twice = std::string("II\x2A\0\x08\0\0\0", 8) + le16(3) + le16(256) + le16(4) + le16(1) + le16(0) +
                           le16(70000 & 0xFFFF) + le16(70000 >> 16) + le16(256) + le16(3) + le16(1) + le16(0) +
                           le16(1) + le16(0) + le16(257) + le16(3) + le16(1) + le16(0) + le16(60000) + le16(0) +
                           std::string(4, '\0');
  vxtest::TempDir dir;
  for (const auto& [name, data] : {std::pair{"big.png", png},
                                   {"big.jpg", jpeg},
                                   {"screen.gif", gif_screen},
                                   {"image.gif", gif_image},
                                   {"big.tif", tiff},
                                   {"twice.tif", tiff_twice}}) {
    SCOPED_TRACE(name);
    std::string path = dir.write(name, data);
    // The error must be the one for size, not for format, although the data behind these headers
    // could not fill such pictures.
    EXPECT_EQ(load(path, 0).rc, ERR_OUT_OF_MEMORY);
    int w = 0, h = 0;
    EXPECT_EQ(load_image_file(path.c_str(), nullptr, -1, 0, 0, nullptr, nullptr, nullptr, nullptr, &w, &h),
              ERR_OUT_OF_MEMORY);
  }
  // A header without a size is not a picture.
  EXPECT_EQ(load(dir.write("nosof.jpg", std::string("\xFF\xD8\xFF\xFE\x00\x04hi\xFF\xD9", 10)), 0).rc,
            ERR_IMAGE_FORMAT);
}

TEST(ImageLoad, AChunkRunningPastTheEndEndsTheDecoding) {
  // PNGs with a chunk that claims more bytes than the file has: the decoder
  // ignores short reads, and used to read a tRNS chunk again for ever, and
  // the 206 MB that an IDAT chunk claims for seconds.
  for (const char* name : {"png_chunk_past_end.png", "png_idat_past_end.png"}) {
    SCOPED_TRACE(name);
    const std::string png = vxtest::read_file(fixture(name));
    // Pins the fixture's length, since the case depends on where the file ends relative to the
    // claimed chunk.
    ASSERT_EQ(png.size(), 99u);
    vxtest::TempDir dir;
    EXPECT_EQ(load(dir.write("loop.png", png), 0).rc, ERR_IMAGE_FORMAT);
    vxImageData* data = os_new_image_data(png.data(), png.size());
    int w = 0, h = 0;
    uint32_t* px = nullptr;
    vxAlphaChannel* a = nullptr;
    // The decoder must also stop when the bytes come from memory; a regression may show up as a
    // hang and not as a failed check.
    EXPECT_EQ(os_load_image(nullptr, data, &w, &h, &px, &a), ERR_IMAGE_FORMAT);
    os_free_image_data(data);
  }
}

TEST(ImageLoad, LinkedFilesDecode) {
  // Pictures stored inside a container file, opened as ":::chunk" windows.
  vxtest::TempDir dir;
  std::string png = vxtest::read_file(fixture("png_rgb.png"));
  std::string iff = vxtest::read_file(fixture("ilbm_24planes.iff"));
  // Filler before, between and behind the pictures means that a load works only if it starts at
  // the given offset. The container itself begins with plain letters, which match no picture
  // signature.
  std::string container = std::string(1000, 'x') + png + std::string(33, 'y') + iff + "trailing";
  std::string path = dir.write("container.bin", container);
  codectest::Picture src = codectest::read_pnm(fixture("src.ppm"));
  struct Part {
    const char* name;
    size_t offset, size;
  } parts[] = {{"a.png", 1000, png.size()}, {"b.iff", 1000 + png.size() + 33, iff.size()}};
  for (const Part& p : parts) {
    SCOPED_TRACE(p.name);
    char name[2048];
    // The window's offset, size and container path are packed into one name, which then goes
    // through load like an ordinary path.
    ASSERT_EQ(make_chunk_name(p.name, name, sizeof name, uint32_t(p.offset), uint32_t(p.size), 0, path.c_str()), 1);
    Loaded l = load(name, 0);
    ASSERT_EQ(l.rc, 0);
    // Both parts were made from the same source picture, so one reference serves the PNG and the
    // ILBM.
    EXPECT_EQ(l.px, src.pixels);
  }
}

// Gradients that change slowly, so that JPEG keeps them well. Without alpha the top byte is 0x5A,
// not 0, which shows whether a saver lets it leak into the result. At the sizes used here neither
// blue nor alpha wraps: for 64 x 48 blue ends at (63 + 47) * 2 = 220.
std::vector<uint32_t> smooth_picture(int w, int h, bool with_alpha) {
  std::vector<uint32_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[size_t(y * w + x)] = uint32_t(with_alpha ? (x * 3 + y) & 255 : 0x5A) << 24 | uint32_t(x * 255 / w) << 16 |
                              uint32_t(y * 255 / h) << 8 | uint32_t((x + y) * 2 & 255);
  return px;
}

TEST(ImageSave, PngRoundTripsKeepSizeAndPixels) {
  vxtest::TempDir dir;
  const int w = 41, h = 17;
  for (int with_alpha : {0, 1}) {
    SCOPED_TRACE(with_alpha);
    std::vector<uint32_t> px = smooth_picture(w, h, with_alpha);
    std::string path = dir.file("out.png");
    // with_alpha goes to the saver and to the loader. When it is 0 the 0x5A bytes must be dropped,
    // and the file must report no alpha.
    ASSERT_EQ(os_save_png(path.c_str(), px.data(), w, h, with_alpha), 0);
    Loaded l = load(path, with_alpha);
    ASSERT_EQ(l.rc, 0);
    ASSERT_EQ(l.w, w);
    ASSERT_EQ(l.h, h);
    for (size_t i = 0; i < px.size(); ++i) {
      // Equality holds at low alpha too. Pixel (1,0) has alpha 3 and red 6, which premultiplying
      // to 8 bits would round to 0.
      ASSERT_EQ(l.px[i], px[i] & 0xFFFFFF) << i;
      if (with_alpha) {
        ASSERT_EQ(l.alpha[i], px[i] >> 24) << i;
      }
    }
    EXPECT_EQ(l.has_alpha, with_alpha);
  }
  uint32_t one = 0;
  // Each saver has its own error code for a path it cannot write.
  EXPECT_EQ(os_save_png("/nonexistent-dir/x.png", &one, 1, 1, 0), ERR_SAVE_PNG);
  EXPECT_EQ(os_save_jpeg("/nonexistent-dir/x.jpg", &one, 1, 1, 90), ERR_WRITE_JPEG);
}

TEST(ImageSave, JpegRoundTripsWithinAPsnrBound) {
  vxtest::TempDir dir;
  const int w = 64, h = 48;
  std::vector<uint32_t> px = smooth_picture(w, h, false), rgb(px.size());
  for (size_t i = 0; i < px.size(); ++i) rgb[i] = px[i] & 0xFFFFFF;
  std::string path = dir.file("out.jpg");
  // Gets px with its 0x5A top bytes, not the masked copy, so the encoder has to ignore them.
  ASSERT_EQ(os_save_jpeg(path.c_str(), px.data(), w, h, 90), 0);
  // Our own files pass our own detection (they carry "JFIF").
  Loaded l = load(path, 0);
  ASSERT_EQ(l.rc, 0);
  ASSERT_EQ(l.w, w);
  ASSERT_EQ(l.h, h);
  // 35 dB corresponds to a mean square error of about 20.6, or some 4.5 levels per channel.
  EXPECT_GT(psnr(l.px, rgb), 35.0);

  // In memory, then decoded from memory; quality reaches the encoder.
  size_t sizes[2];
  int q[2] = {100, 5};
  for (int i = 0; i < 2; ++i) {
    vxImageData* data = nullptr;
    // The second argument is the row length in bytes, four for each pixel.
    ASSERT_EQ(os_encode_jpeg(px.data(), w * 4, w, h, q[i], 0, &data), 0);
    const uint8_t* bytes = nullptr;
    // bytes points to memory that belongs to data, so data is kept until the copy has been made
    // and decoded.
    sizes[i] = os_get_image_data(data, &bytes);
    // Stops the test before the first two bytes are read if the encoder gave next to nothing.
    ASSERT_GT(sizes[i], 4u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    vxImageData* copy = os_new_image_data(bytes, sizes[i]);
    int dw = 0, dh = 0;
    uint32_t* dpx = nullptr;
    vxAlphaChannel* da = nullptr;
    ASSERT_EQ(os_load_image(nullptr, copy, &dw, &dh, &dpx, &da), 0);
    EXPECT_EQ(dw, w);
    EXPECT_EQ(da, nullptr);
    std::vector<uint32_t> got(dpx, dpx + size_t(w) * h);
    // Quality 5 is held only to a loose bound, enough to show that the picture is recognisable and
    // its channels are in order.
    EXPECT_GT(psnr(got, rgb), i == 0 ? 40.0 : 15.0);
    mem_free(dpx);
    os_free_image_data(copy);
    os_free_image_data(data);
  }
  // If the quality argument were ignored, both files would have the same size.
  EXPECT_GT(sizes[0], sizes[1]);
}

// A null pointer, not an error code, is how os_open_anim says that it has no decoder to offer.
TEST(ImageSave, PlatformAnimDecoderIsAbsent) {
  EXPECT_EQ(os_open_anim(fixture("gif_anim_disposal.gif").c_str()), nullptr);
}

}  // namespace

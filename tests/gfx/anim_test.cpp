// Disk anims: IFF ANIM (byte-vertical deltas, set and XOR) and GIF (disposal,
// transparency, interlace, clipping), in order, backwards and at random, and
// the files the decoders refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_support.h"
#include "core/mem.h"
#include "gfx/anim_decoder.h"
#include "gfx/codec_common.h"
#include "gfx/gif_decoder.h"

using codectest::fixture;

namespace {

struct Anim {
  vxAnimFile* h = nullptr;
  int w = 0, hgt = 0, frames = 0;
  vxErrorCode rc = -1;
  explicit Anim(const std::string& path) { rc = animfile_open(path.c_str(), &h, &w, &hgt, &frames); }
  ~Anim() { animfile_free(h); }
  std::vector<uint32_t> frame(int n) {
    uint32_t* p = animfile_get_frame(h, n);
    if (!p) return {};
    std::vector<uint32_t> v(p, p + size_t(w) * hgt);
    mem_free(p);
    return v;
  }
};

struct AnimCase {
  const char* file;
  const char* expected;
  int width, height, frames;
};

class AnimFixture : public ::testing::TestWithParam<AnimCase> {};

TEST_P(AnimFixture, FramesInAnyOrderMatchTheirPictures) {
  const AnimCase& c = GetParam();
  codectest::Picture stack = codectest::read_pnm(fixture(c.expected));
  ASSERT_TRUE(stack.ok());
  Anim a(fixture(c.file));
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.w, c.width);
  EXPECT_EQ(a.hgt, c.height);
  ASSERT_EQ(a.frames, c.frames);
  std::vector<int> order;
  for (int k = 0; k < c.frames; ++k) order.push_back(k);       // forwards
  for (int k = c.frames - 1; k >= 0; --k) order.push_back(k);  // backwards
  for (int k : {0, 1, 2, 1, 0, 3, 3, 5, 2, c.frames - 1, 0, 4}) order.push_back(k % c.frames);
  for (int k : order) {
    SCOPED_TRACE("frame " + std::to_string(k));
    std::vector<uint32_t> got = a.frame(k);
    ASSERT_EQ(got.size(), size_t(c.width) * c.height);
    EXPECT_EQ(codectest::first_difference(got.data(), codectest::frame_of(stack, c.frames, k), c.width), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, AnimFixture,
                         ::testing::Values(AnimCase{"anim_op5.anim", "anim_op5.ppm", 29, 11, 7},
                                           AnimCase{"anim_op5_xor.anim", "anim_op5_xor.ppm", 29, 11, 7},
                                           AnimCase{"gif_anim_disposal.gif", "gif_anim_disposal.ppm", 20, 14, 6},
                                           AnimCase{"gif_anim_imagemagick.gif", "gif_anim_imagemagick.ppm", 18, 12, 3}),
                         [](const ::testing::TestParamInfo<AnimCase>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (!std::isalnum(uint8_t(ch))) ch = '_';
                           return name;
                         });

TEST(AnimFile, GifRowByRowDecodingGivesTheSameFrames) {
  // Images too large for one buffer are decoded row by row through the
  // string tables; with the limit at 0 every fixture takes that path.
  struct Case {
    const char* file;
    const char* expected;
    int frames;
  } cases[] = {{"gif_anim_disposal.gif", "gif_anim_disposal.ppm", 6},
               {"gif_anim_imagemagick.gif", "gif_anim_imagemagick.ppm", 3}};
  const int64_t old = gif_decoder_whole_image_limit(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    codectest::Picture stack = codectest::read_pnm(fixture(c.expected));
    Anim a(fixture(c.file));
    ASSERT_EQ(a.rc, 0);
    ASSERT_EQ(a.frames, c.frames);
    for (int k : {0, 1, 2, 1, 0, c.frames - 1}) EXPECT_EQ(a.frame(k), codectest::frame_of(stack, c.frames, k)) << k;
  }
  gif_decoder_whole_image_limit(old);
}

TEST(AnimFile, Delays) {
  Anim gif(fixture("gif_anim_disposal.gif"));
  ASSERT_EQ(gif.rc, 0);
  const int want[] = {70, 120, 0, 0, 30, 50};  // the third has delay 0, the fourth no control block
  for (int k = 0; k < 6; ++k) EXPECT_EQ(animfile_frame_delay(gif.h, k), want[k]) << k;
  EXPECT_EQ(animfile_frame_delay(gif.h, 6), 0);

  // IFF ANIM: reltime (1/60 s) of the frames decoded so far.
  Anim iff(fixture("anim_op5.anim"));
  ASSERT_EQ(iff.rc, 0);
  EXPECT_EQ(animfile_frame_delay(iff.h, 0), 4 * 1000 / 60);
  EXPECT_EQ(animfile_frame_delay(iff.h, 2), 0);
  ASSERT_FALSE(iff.frame(2).empty());
  EXPECT_EQ(animfile_frame_delay(iff.h, 2), 50);  // reltime 3
  EXPECT_EQ(animfile_frame_delay(iff.h, 1), 33);  // reltime 2
}

TEST(AnimFile, FramesBeyondTheEnd) {
  // GIF: the canvas as the end of the file leaves it (the last frame after
  // its disposal). IFF ANIM: none.
  codectest::Picture stack = codectest::read_pnm(fixture("gif_anim_disposal.ppm"));
  Anim gif(fixture("gif_anim_disposal.gif"));
  std::vector<uint32_t> beyond = gif.frame(9);
  EXPECT_EQ(beyond, codectest::frame_of(stack, 6, 5));  // disposal 0 keeps it
  EXPECT_EQ(gif.frame(2), codectest::frame_of(stack, 6, 2));
  Anim iff(fixture("anim_op5.anim"));
  EXPECT_TRUE(iff.frame(7).empty());
  EXPECT_TRUE(iff.frame(-1).empty());
  EXPECT_FALSE(iff.frame(6).empty());
}

std::string patched(const std::string& data, size_t at, const std::string& bytes) {
  std::string d = data;
  d.replace(at, bytes.size(), bytes);
  return d;
}

size_t find(const std::string& data, const std::string& what, size_t from = 0) {
  size_t p = data.find(what, from);
  EXPECT_NE(p, std::string::npos) << what;
  return p;
}

TEST(AnimFile, IffAnimDamage) {
  vxtest::TempDir dir;
  const std::string anim = vxtest::read_file(fixture("anim_op5.anim"));
  const std::string xor_anim = vxtest::read_file(fixture("anim_op5_xor.anim"));
  codectest::Picture stack = codectest::read_pnm(fixture("anim_op5.ppm"));

  // DPAN promising more frames than the file holds: the FORMs count.
  size_t dpan = find(anim, "DPAN");
  Anim more(dir.write("more.anim", patched(anim, dpan + 10, std::string("\x00\x40", 2))));
  ASSERT_EQ(more.rc, 0);
  EXPECT_EQ(more.frames, 7);

  // A truncated file: the cut FORM is not a frame.
  size_t last_form = anim.rfind("FORM");
  Anim cut(dir.write("cut.anim", anim.substr(0, last_form + 30)));
  ASSERT_EQ(cut.rc, 0);
  EXPECT_EQ(cut.frames, 6);
  EXPECT_EQ(cut.frame(5), codectest::frame_of(stack, 7, 5));

  // A plane offset beyond the DLTA data: that frame fails, the others stay.
  size_t dlta = find(anim, "DLTA", find(anim, "DLTA") + 4);  // frame 2's delta
  Anim bad(dir.write("bad.anim", patched(anim, dlta + 8, std::string("\x7F\xFF\xFF\xF0", 4))));
  ASSERT_EQ(bad.rc, 0);
  EXPECT_FALSE(bad.frame(1).empty());
  EXPECT_TRUE(bad.frame(2).empty());
  EXPECT_TRUE(bad.frame(3).empty());
  EXPECT_EQ(bad.frame(0), codectest::frame_of(stack, 7, 0));
  EXPECT_EQ(bad.frame(1), codectest::frame_of(stack, 7, 1));

  // Ops that run down past the last row, or past the data.
  size_t first_dlta = find(anim, "DLTA");
  uint32_t off = uint32_t(uint8_t(anim[first_dlta + 8])) << 24 | uint32_t(uint8_t(anim[first_dlta + 9])) << 16 |
                 uint32_t(uint8_t(anim[first_dlta + 10])) << 8 | uint8_t(anim[first_dlta + 11]);
  std::string tall = patched(anim, first_dlta + 8 + off, std::string("\x01\x00\x7F\x05", 4));  // same op: 127 rows
  Anim over(dir.write("over.anim", tall));
  ASSERT_EQ(over.rc, 0);
  EXPECT_TRUE(over.frame(1).empty());

  // An operation other than 5.
  size_t anhd = find(anim, "ANHD", find(anim, "ANHD") + 4);
  Anim op7(dir.write("op7.anim", patched(anim, anhd + 8, "\x07")));
  ASSERT_EQ(op7.rc, 0);
  EXPECT_TRUE(op7.frame(1).empty());
  EXPECT_FALSE(op7.frame(0).empty());

  struct Case {
    const char* what;
    std::string file;
  } refused[] = {
      // Without DPAN the FORMs must run to the end of the file.
      {"junk behind the FORMs", xor_anim + "JUNKJUNKJUNK"},
      {"9 planes", patched(anim, find(anim, "BMHD") + 16, "\x09")},
      {"width 0", patched(anim, find(anim, "BMHD") + 8, std::string("\0\0", 2))},
      {"no second FORM", anim.substr(0, find(anim, "FORM", 12 + 4))},
      {"BODY cut short", anim.substr(0, find(anim, "BODY") + 12)},
      {"header only", anim.substr(0, 24)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    Anim a(dir.write("refused.anim", c.file));
    EXPECT_EQ(a.rc, ERR_ANIM_FORMAT);
  }
  // More than 2^28 pixels: refused before the planes are allocated.
  size_t bmhd = find(anim, "BMHD");
  Anim huge(dir.write("huge.anim", patched(anim, bmhd + 8, "\x7F\xFF\x7F\xFF")));
  EXPECT_EQ(huge.rc, ERR_OUT_OF_MEMORY);
}

TEST(AnimFile, GifDamageAndClipping) {
  vxtest::TempDir dir;
  const std::string gif = vxtest::read_file(fixture("gif_anim_disposal.gif"));
  codectest::Picture stack = codectest::read_pnm(fixture("gif_anim_disposal.ppm"));
  // Cut inside the fourth image's data: three frames remain.
  codectest::GifFile parsed = codectest::parse_gif(gif);
  ASSERT_EQ(parsed.images.size(), 6u);
  size_t fourth = parsed.images[3].start;
  Anim cut(dir.write("cut.gif", gif.substr(0, fourth + 14)));
  ASSERT_EQ(cut.rc, 0);
  EXPECT_EQ(cut.frames, 3);
  EXPECT_EQ(cut.frame(2), codectest::frame_of(stack, 6, 2));

  struct Case {
    const char* what;
    std::string file;
    vxErrorCode rc;
  } cases[] = {
      {"screen 0 wide", patched(gif, 6, std::string("\0\0", 2)), ERR_ANIM_FORMAT},
      {"no image", gif.substr(0, 13 + 24) + ";", ERR_ANIM_FORMAT},
      {"header only", gif.substr(0, 10), ERR_ANIM_FORMAT},
      {"not a GIF", "GIF90a" + gif.substr(6), ERR_ANIM_FORMAT},
      {"a PNG", vxtest::read_file(fixture("png_rgb.png")), ERR_ANIM_FORMAT},
      {"an ILBM", vxtest::read_file(fixture("ilbm_8planes.iff")), ERR_ANIM_FORMAT},
      // More than 2^28 pixels: refused before the canvas is allocated.
      {"screen 65535 x 65535", patched(gif, 6, "\xFF\xFF\xFF\xFF"), ERR_OUT_OF_MEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Anim a(dir.write("bad.gif", c.file));
    EXPECT_EQ(a.rc, c.rc);
    EXPECT_EQ(animfile_probe(dir.file("bad.gif").c_str()), 0);
  }
  Anim missing(dir.file("missing.gif"));
  EXPECT_EQ(missing.rc, ERR_READ_FILE);
  EXPECT_EQ(animfile_probe(fixture("gif_anim_disposal.gif").c_str()), 1);
  EXPECT_EQ(animfile_probe(fixture("anim_op5.anim").c_str()), 1);
}

TEST(AnimFile, GifImageFarOutsideTheScreen) {
  // 1 x 1 screen, a 300 x 2 image at (65000, 0), then a 1 x 1 image: the
  // first draws nothing, the second its pixel.
  std::string g = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) + std::string("\x00\x00\x00\xff\x00\x00", 6);
  auto image = [](int left, int w, int h, uint8_t index) {
    std::string s = std::string("\x2c", 1) + char(left & 255) + char(left >> 8) + std::string(2, '\0') + char(w & 255) +
                    char(w >> 8) + char(h) + '\0' + '\0' + '\x02';
    // Codes of 3 bits: clear, then the index once per pixel (with clears
    // keeping the code size at 3 bits), then end.
    std::vector<int> codes = {4};
    for (int i = 0; i < w * h; ++i) {
      codes.push_back(index);
      codes.push_back(4);
    }
    codes.push_back(5);
    std::string data;
    uint32_t acc = 0;
    int bits = 0;
    for (int c : codes) {
      acc |= uint32_t(c) << bits;
      bits += 3;
      while (bits >= 8) data += char(acc & 255), acc >>= 8, bits -= 8;
    }
    if (bits) data += char(acc);
    for (size_t i = 0; i < data.size(); i += 255) {
      std::string block = data.substr(i, 255);
      s += char(block.size()) + block;
    }
    return s + '\0';
  };
  g += image(65000, 300, 2, 1) + image(0, 1, 1, 1) + ";";
  vxtest::TempDir dir;
  Anim a(dir.write("far.gif", g));
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(a.frames, 2);
  EXPECT_EQ(a.frame(0), std::vector<uint32_t>{0});
  EXPECT_EQ(a.frame(1), std::vector<uint32_t>{0xFF0000});
}

}  // namespace

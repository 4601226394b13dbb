// The ILBM reader and writer: netpbm-made and generated fixtures, damaged
// files, and our own files read back by netpbm.
#include "gfx/ilbm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec_support.h"
#include "core/mem.h"
#include "gfx/codec_common.h"
#include "gfx/image_load.h"

using codectest::fixture;

namespace {

std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string be16(uint32_t v) { return {char(v >> 8), char(v)}; }
std::string chunk(const std::string& name, const std::string& data) {
  return name + be32(uint32_t(data.size())) + data + (data.size() & 1 ? std::string(1, '\0') : "");
}
std::string bmhd(int w, int h, int planes, int masking, int compression) {
  return chunk("BMHD", be16(w) + be16(h) + be32(0) + char(planes) + char(masking) + char(compression) +
                           std::string(1, '\0') + be16(0) + "\x0a\x0b" + be16(w) + be16(h));
}
std::string form(const std::string& parts) { return "FORM" + be32(uint32_t(parts.size() + 4)) + "ILBM" + parts; }

using codectest::Loaded;
Loaded load(const std::string& path) { return codectest::load_with(ilbm_load, path); }

TEST(Ilbm, FixturesDecodeToTheirPictures) {
  struct Case {
    const char* file;
    const char* expected;
  } cases[] = {
      {"ilbm_1plane.iff", "q2.ppm"},
      {"ilbm_4planes_raw.iff", "q16.ppm"},
      {"ilbm_8planes.iff", "q256.ppm"},
      {"ilbm_24planes.iff", "src.ppm"},
      {"ilbm_24planes_raw.iff", "src.ppm"},
      {"ilbm_ham6.iff", "ilbm_ham6.ppm"},
      {"ilbm_ham8.iff", "ilbm_ham8.ppm"},
      {"ilbm_ehb.iff", "ilbm_ehb.ppm"},
      {"ilbm_mask_shortcmap.iff", "ilbm_mask_shortcmap.ppm"},
      {"ilbm_camg_in_body.iff", "ilbm_camg_in_body.ppm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    codectest::Picture want = codectest::read_pnm(fixture(c.expected));
    ASSERT_TRUE(want.ok());
    // Through the picture loader, as scripts reach it.
    uint32_t* px = nullptr;
    int w = 0, h = 0, key = 0;
    void* mask = &w;
    ASSERT_EQ(load_image_file(fixture(c.file).c_str(), nullptr, -1, 0, 0, &px, nullptr, &mask, &key, &w, &h), 0);
    EXPECT_EQ(mask, nullptr);
    EXPECT_EQ(key, -1);
    ASSERT_EQ(w, want.width);
    ASSERT_EQ(h, want.height);
    EXPECT_EQ(codectest::first_difference(px, want.pixels, w), "");
    mem_free(px);
  }
}

TEST(Ilbm, HamNibblesAreShiftedNotScaled) {
  // netpbm replaces only the high nibble of the modified channel and keeps
  // the low bits of the earlier colour; we set the channel to the nibble
  // shifted left (0xF -> 0xF0, low nibble 0), so the two differ by less
  // than 16.
  Loaded ours = load(fixture("ilbm_ham6_netpbm.iff"));
  ASSERT_EQ(ours.rc, 0);
  codectest::Picture theirs = codectest::read_pnm(fixture("ilbm_ham6_netpbm.ppm"));
  ASSERT_EQ(int(theirs.pixels.size()), ours.w * ours.h);
  int exact = 0;
  for (size_t i = 0; i < ours.px.size(); ++i) {
    for (int s = 0; s < 24; s += 8) {
      int a = int(ours.px[i] >> s & 255), b = int(theirs.pixels[i] >> s & 255);
      ASSERT_LE(std::abs(a - b), 15) << "pixel " << i;
    }
    exact += ours.px[i] == theirs.pixels[i];
  }
  EXPECT_LT(exact, int(ours.px.size()));
}

TEST(Ilbm, SizeQueryMakesNoPicture) {
  int w = 0, h = 0, has_alpha = 7;
  EXPECT_EQ(load_image_file(fixture("ilbm_8planes.iff").c_str(), nullptr, -1, 0, 0, nullptr, nullptr, nullptr, nullptr,
                            &w, &h, &has_alpha),
            0);
  EXPECT_EQ(w, 37);
  EXPECT_EQ(h, 21);
  EXPECT_EQ(has_alpha, 0);
}

TEST(Ilbm, ChunksAfterTheBodyAreFound) {
  // A CAMG behind the BODY still switches on extra half-brite: the search
  // goes on behind the BODY's data.
  std::string body;
  for (int y = 0; y < 1; ++y)
    for (int k = 0; k < 6; ++k) body += std::string(k == 5 ? "\x80\0" : std::string(2, '\0'), 0, 2);
  std::string colours;
  for (int i = 0; i < 32; ++i) colours += std::string{char(0x80 + i), char(0x40), char(0x22)};
  std::string file =
      form(bmhd(1, 1, 6, 0, 0) + chunk("CMAP", colours) + chunk("BODY", body) + chunk("CAMG", be32(0x80)));
  vxtest::TempDir dir;
  Loaded l = load(dir.write("ehb.iff", file));
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.px[0], 0x402011u);  // entry 32 = entry 0 halved
}

TEST(Ilbm, ByteRun1NoOpAndCutPackets) {
  // 16 x 1, one plane: -128 does nothing, a literal running past the row is
  // cut (its rest read and dropped), a repeat too.
  std::string body = std::string("\x80\x00\xF0", 3) +      // no-op, literal of 1: F0
                     std::string("\x02\x0F\xAA\xBB", 4) +  // literal of 3, only 0F fits; AA BB dropped
                     std::string("\x80", 1);               // trailing no-op never read
  std::string file =
      form(bmhd(16, 1, 1, 0, 1) + chunk("CMAP", std::string("\0\0\0\xff\xff\xff", 6)) + chunk("BODY", body));
  vxtest::TempDir dir;
  Loaded l = load(dir.write("br1.iff", file));
  ASSERT_EQ(l.rc, 0);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(l.px[size_t(x)], (x < 4 || x >= 12) ? 0xFFFFFFu : 0u) << x;
}

TEST(Ilbm, DamagedFilesAreRefused) {
  const std::string cmap = chunk("CMAP", std::string(6, '\x10'));
  const std::string body = chunk("BODY", std::string(2, '\x55'));
  struct Case {
    const char* what;
    std::string file;
    vxErrorCode rc;
  } cases[] = {
      {"width 0", form(bmhd(0, 1, 1, 0, 0) + cmap + body), ERR_IMAGE_FORMAT},
      {"negative height", form(bmhd(4, 0xFFF0, 1, 0, 0) + cmap + body), ERR_IMAGE_FORMAT},
      {"12 planes", form(bmhd(4, 1, 12, 0, 0) + cmap + chunk("BODY", std::string(24, '\0'))), ERR_IMAGE_FORMAT},
      {"0 planes", form(bmhd(4, 1, 0, 0, 0) + cmap + body), ERR_IMAGE_FORMAT},
      {"no BMHD", form(cmap + body), ERR_IMAGE_FORMAT},
      {"no BODY", form(bmhd(4, 1, 1, 0, 0) + cmap), ERR_IMAGE_FORMAT},
      {"no CMAP", form(bmhd(4, 1, 1, 0, 0) + body), ERR_IMAGE_FORMAT},
      {"BODY ends early", form(bmhd(40, 8, 1, 0, 0) + cmap + body), ERR_IMAGE_FORMAT},
      {"packed BODY ends early", form(bmhd(40, 8, 3, 0, 1) + cmap + chunk("BODY", "\x05\x01")), ERR_IMAGE_FORMAT},
      {"header only", "FORM\0\0\0\x04ILBM", ERR_IMAGE_FORMAT},
      // More than 2^28 pixels: refused before anything is allocated.
      {"32767 x 32767", form(bmhd(32767, 32767, 1, 0, 1) + cmap + body), ERR_OUT_OF_MEMORY},
  };
  vxtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded l = load(dir.write("bad.iff", c.file));
    EXPECT_EQ(l.rc, c.rc);
  }
  EXPECT_EQ(load(dir.file("missing.iff")).rc, ERR_READ_FILE);
}

std::vector<uint32_t> test_picture(int w, int h) {
  std::vector<uint32_t> px(size_t(w) * h);
  uint32_t s = 12345;
  for (auto& p : px) {
    s = s * 1103515245 + 12345;
    p = (s >> 4) & 0xFFFFFF;
  }
  // Flat stretches give the packer repeat packets too.
  for (int x = 0; x < w / 2; ++x) px[size_t(x)] = 0x123456;
  return px;
}

TEST(Ilbm, SavedFilesReadBackHereAndWithNetpbm) {
  vxtest::TempDir dir;
  for (auto [w, h] : {std::pair{37, 21}, std::pair{1, 1}, std::pair{300, 3}, std::pair{16, 16}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    std::vector<uint32_t> px = test_picture(w, h);
    std::string path = dir.file("out.iff");
    ASSERT_EQ(ilbm_save(path.c_str(), px.data(), w, h), 0);
    Loaded l = load(path);
    ASSERT_EQ(l.rc, 0);
    EXPECT_EQ(l.px, px);
    if (!codectest::have_program("ilbmtoppm")) continue;
    codectest::Picture np = codectest::netpbm_decode({"ilbmtoppm", path});
    ASSERT_TRUE(np.ok());
    EXPECT_EQ(np.width, w);
    EXPECT_EQ(codectest::first_difference(np.pixels.data(), px, w), "");
  }
}

TEST(Ilbm, SavedFileLayout) {
  // 16 x 16 of one colour: every plane row is two equal bytes, packed to
  // FF and the byte, each plane row separately.
  std::vector<uint32_t> px(256, 0xA5005A);
  vxtest::TempDir dir;
  std::string path = dir.file("flat.iff");
  ASSERT_EQ(ilbm_save(path.c_str(), px.data(), 16, 16), 0);
  std::string f = vxtest::read_file(path);
  auto u32 = [&](size_t o) {
    return uint32_t(uint8_t(f[o])) << 24 | uint32_t(uint8_t(f[o + 1])) << 16 | uint32_t(uint8_t(f[o + 2])) << 8 |
           uint8_t(f[o + 3]);
  };
  ASSERT_EQ(f.substr(0, 4), "FORM");
  EXPECT_EQ(f.substr(8, 8), "ILBMBMHD");
  EXPECT_EQ(u32(16), 20u);
  const std::string want_bmhd("\x00\x10\x00\x10\x00\x00\x00\x00\x18\x00\x01\x00\x00\x00\x01\x01\x00\x10\x00\x10", 20);
  EXPECT_EQ(f.substr(20, 20), want_bmhd);
  EXPECT_EQ(f.substr(40, 4), "BODY");
  const uint32_t body = u32(44);
  EXPECT_EQ(body, 16u * 24 * 2);
  EXPECT_EQ(u32(4), body + 40 + (body & 1));
  ASSERT_EQ(f.size(), 48 + body + (body & 1));
  for (int row = 0; row < 16; ++row)
    for (int k = 0; k < 24; ++k) {
      size_t o = 48 + size_t(row * 24 + k) * 2;
      int bit = int(0xA5005Au >> (k < 8 ? 16 + k : k < 16 ? 8 + k - 8 : k - 16) & 1);
      ASSERT_EQ(uint8_t(f[o]), 0xFF);
      ASSERT_EQ(uint8_t(f[o + 1]), bit ? 0xFF : 0x00) << "row " << row << " plane " << k;
    }
}

TEST(Ilbm, SaveReportsUnwritablePaths) {
  uint32_t px = 0;
  EXPECT_EQ(ilbm_save("/nonexistent-dir/x.iff", &px, 1, 1), ERR_WRITE_FILE);
}

}  // namespace

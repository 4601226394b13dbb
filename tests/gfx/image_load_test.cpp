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

struct Loaded {
  vxErrorCode rc = -1;
  int w = 0, h = 0, has_alpha = -1;
  std::vector<uint32_t> px;
  std::vector<uint8_t> alpha;  // empty: none
};

Loaded load(const std::string& path, int want_alpha) {
  Loaded l;
  uint32_t* p = nullptr;
  vxAlphaChannel* a = nullptr;
  l.rc = load_image_file(path.c_str(), nullptr, -1, 0, want_alpha, &p, &a, nullptr, nullptr, &l.w, &l.h, &l.has_alpha);
  if (!l.rc) l.px.assign(p, p + size_t(l.w) * l.h);
  if (a) {
    for (int y = 0; y < a->height; ++y)
      l.alpha.insert(l.alpha.end(), a->data + y * a->bytes_per_row, a->data + y * a->bytes_per_row + a->width);
    alpha_free(a);
  }
  mem_free(p);
  return l;
}

double psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int s = 0; s < 24; s += 8) {
      double d = double(a[i] >> s & 255) - double(b[i] >> s & 255);
      se += d * d;
    }
  double mse = se / (a.size() * 3.0);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(ImageLoad, SystemFormatsDecodeToTheirPictures) {
  struct Case {
    const char* file;
    const char* expected;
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
    for (uint32_t p : l.px) ASSERT_EQ(p >> 24, 0u);
    if (c.exact) EXPECT_EQ(codectest::first_difference(l.px.data(), want.pixels, l.w), "");
    else EXPECT_GT(psnr(l.px, want.pixels), 40.0);  // libjpeg through netpbm
  }
}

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
  EXPECT_EQ(load_image_file(fixture("png_rgba.png").c_str(), nullptr, -1, 0, 0, nullptr, nullptr, nullptr, nullptr, &w,
                            &h, &has_alpha),
            0);
  EXPECT_EQ(w, 37);
  EXPECT_EQ(has_alpha, 1);
}

TEST(ImageLoad, DetectionAndErrors) {
  vxtest::TempDir dir;
  struct Case {
    const char* what;
    std::string path;
    int want_alpha;
    vxErrorCode rc;
  } cases[] = {
      {"JPEG without JFIF or Exif", fixture("jpeg_no_jfif.jpg"), 0, ERR_IMAGE_FORMAT},
      {"text", dir.write("a.txt", "hello, world"), 0, ERR_IMAGE_FORMAT},
      {"empty", dir.write("empty", ""), 0, ERR_IMAGE_FORMAT},
      {"FF D8 only", dir.write("ffd8", "\xFF\xD8\xFF\xDB"), 0, ERR_IMAGE_FORMAT},
      {"PNG magic, broken data", dir.write("b.png", "\x89PNG\r\n\x1a\nxxxx"), 0, ERR_IMAGE_FORMAT},
      {"alpha asked of an RGB PNG", fixture("png_rgb.png"), 1, ERR_NO_ALPHA_CHANNEL},
      {"alpha asked of an ILBM", fixture("ilbm_8planes.iff"), 1, ERR_NO_ALPHA_CHANNEL},
      {"missing", dir.file("missing.png"), 0, ERR_READ_FILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(load(c.path, c.want_alpha).rc, c.rc);
  }
  // An Exif segment first is accepted like JFIF.
  std::string jpeg = vxtest::read_file(fixture("jpeg_no_jfif.jpg"));
  jpeg.insert(2, std::string("\xFF\xE1\x00\x08"
                             "Exif\0\0",
                             10));
  Loaded exif = load(dir.write("exif.jpg", jpeg), 0);
  EXPECT_EQ(exif.rc, 0);
  EXPECT_EQ(exif.w, 37);
  // The system decoder itself reads the JPEG that the sniffing refuses.
  int w = 0, h = 0;
  uint32_t* px = nullptr;
  vxAlphaChannel* a = nullptr;
  EXPECT_EQ(os_load_image(fixture("jpeg_no_jfif.jpg").c_str(), nullptr, &w, &h, &px, &a), 0);
  EXPECT_EQ(w, 37);
  mem_free(px);
}

TEST(ImageLoad, LinkedFilesDecode) {
  // Pictures stored inside a container file, opened as ":::chunk" windows.
  vxtest::TempDir dir;
  std::string png = vxtest::read_file(fixture("png_rgb.png"));
  std::string iff = vxtest::read_file(fixture("ilbm_24planes.iff"));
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
    ASSERT_EQ(make_chunk_name(p.name, name, sizeof name, uint32_t(p.offset), uint32_t(p.size), 0, path.c_str()), 1);
    Loaded l = load(name, 0);
    ASSERT_EQ(l.rc, 0);
    EXPECT_EQ(l.px, src.pixels);
  }
}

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
    ASSERT_EQ(os_save_png(path.c_str(), px.data(), w, h, with_alpha), 0);
    Loaded l = load(path, with_alpha);
    ASSERT_EQ(l.rc, 0);
    ASSERT_EQ(l.w, w);
    ASSERT_EQ(l.h, h);
    for (size_t i = 0; i < px.size(); ++i) {
      ASSERT_EQ(l.px[i], px[i] & 0xFFFFFF) << i;
      if (with_alpha) {
        ASSERT_EQ(l.alpha[i], px[i] >> 24) << i;
      }
    }
    EXPECT_EQ(l.has_alpha, with_alpha);
  }
  uint32_t one = 0;
  EXPECT_EQ(os_save_png("/nonexistent-dir/x.png", &one, 1, 1, 0), ERR_SAVE_PNG);
  EXPECT_EQ(os_save_jpeg("/nonexistent-dir/x.jpg", &one, 1, 1, 90), ERR_WRITE_JPEG);
}

TEST(ImageSave, JpegRoundTripsWithinAPsnrBound) {
  vxtest::TempDir dir;
  const int w = 64, h = 48;
  std::vector<uint32_t> px = smooth_picture(w, h, false), rgb(px.size());
  for (size_t i = 0; i < px.size(); ++i) rgb[i] = px[i] & 0xFFFFFF;
  std::string path = dir.file("out.jpg");
  ASSERT_EQ(os_save_jpeg(path.c_str(), px.data(), w, h, 90), 0);
  // Our own files pass our own detection (they carry "JFIF").
  Loaded l = load(path, 0);
  ASSERT_EQ(l.rc, 0);
  ASSERT_EQ(l.w, w);
  ASSERT_EQ(l.h, h);
  EXPECT_GT(psnr(l.px, rgb), 35.0);

  // In memory, then decoded from memory; quality reaches the encoder.
  size_t sizes[2];
  int q[2] = {100, 5};
  for (int i = 0; i < 2; ++i) {
    vxImageData* data = nullptr;
    ASSERT_EQ(os_encode_jpeg(px.data(), w * 4, w, h, q[i], 0, &data), 0);
    const uint8_t* bytes = nullptr;
    sizes[i] = os_get_image_data(data, &bytes);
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
    EXPECT_GT(psnr(got, rgb), i == 0 ? 40.0 : 15.0);
    mem_free(dpx);
    os_free_image_data(copy);
    os_free_image_data(data);
  }
  EXPECT_GT(sizes[0], sizes[1]);
}

TEST(ImageSave, PlatformAnimDecoderIsAbsent) {
  EXPECT_EQ(os_open_anim(fixture("gif_anim_disposal.gif").c_str()), nullptr);
}

}  // namespace

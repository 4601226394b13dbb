// System fonts through fontconfig and FreeType, with the DejaVu fonts.
// Their pixels belong to the font engine, so these tests check invariants:
// the ink lies inside the measured box, widths add up, the line height is
// the size asked for, anti-aliased coverage lies where the plain rendering
// has ink, and the limits and clipping hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "core/errors.h"
#include "gfx/bitmap.h"
#include "gfx/font.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const vxTextClip kNoClip{-100000, -100000, 200000, 200000};

struct FontFree {
  void operator()(vxFont* f) const { font_free(f); }
};
using FontPtr = std::unique_ptr<vxFont, FontFree>;

FontPtr open(const char* name, int size) {
  vxFont* f = nullptr;
  EXPECT_EQ(font_open(name, size, &f), 0) << name << " " << size;
  return FontPtr(f);
}

vxTextExtent measure(vxFont* f, const std::string& text, int style = 0) {
  vxTextExtent e{};
  EXPECT_EQ(font_text_extent(f, text.data(), int(text.size()), style, &e), 0) << text;
  return e;
}

// A drawing plane of each kind, with a uniform view of "is there ink".
struct Plane {
  int w, h;
  vxMask* mask = nullptr;
  vxAlphaChannel* alpha = nullptr;
  vxBitmap* bitmap = nullptr;
  Plane(int w_, int h_, int kind) : w(w_), h(h_) {
    if (kind == 0) mask = mask_new(nullptr, w, h, 1);
    if (kind == 1) alpha = alpha_new(w, h, 1);
    if (kind == 2) {
      bitmap = bitmap_new(w, h);
      bitmap_fill_rect(bitmap, 0, 0, w, h, 0);
    }
  }
  ~Plane() {
    mask_free(mask);
    alpha_free(alpha);
    if (bitmap) bitmap_free(bitmap);
  }
  void* target() { return mask ? static_cast<void*>(mask) : alpha ? static_cast<void*>(alpha) : bitmap; }
  int value(int x, int y) const {
    if (mask) return bitmap_read_pixel(mask, x, y, 1) ? 255 : 0;
    if (alpha) return alpha->data[y * alpha->bytes_per_row + x];
    return int(bitmap_read_pixel(bitmap, x, y, 0) & 0xFF);
  }
  int ink() const {
    int n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) n += value(x, y) != 0;
    return n;
  }
};

class SystemFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  }
};

TEST_F(SystemFonts, OpenByFullNameOrFamily) {
  for (const char* name :
       {"DejaVu Sans", "dejavu sans", "DejaVu Sans Bold", "DejaVu Serif Italic", "DejaVu Sans Mono"}) {
    FontPtr f = open(name, 12);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->kind, FONTKIND_NATIVE);
    EXPECT_EQ(f->native, 1);
    EXPECT_EQ(f->scalable, 1);
    EXPECT_EQ(f->name, name);
    EXPECT_EQ(f->requested_size, 12);
    EXPECT_EQ(f->height, 12) << name;  // some point size gives exactly 12
    EXPECT_EQ(f->unscaled_height, f->height);
    EXPECT_GT(f->baseline, 6);
    EXPECT_LT(f->baseline, 12);
    EXPECT_EQ(font_is_native(f.get()), 1);
  }
}

TEST_F(SystemFonts, SubstitutesCountAsNotFound) {
  // fontconfig would offer some other font for these; the player says no.
  for (const char* name : {"No Such Font Anywhere", "DejaVu Sans Wide Extra", "Q"}) {
    vxFont* f = nullptr;
    EXPECT_EQ(font_open(name, 12, &f), ERR_TEXT_IN_ERROR_STRING) << name;
    EXPECT_EQ(f, nullptr);
  }
}

TEST_F(SystemFonts, LineHeightFollowsTheSize) {
  for (int size = 6; size <= 64; size += 3) {
    FontPtr f = open("DejaVu Sans", size);
    ASSERT_NE(f, nullptr);
    EXPECT_LE(std::abs(f->height - size), 1) << size;
    EXPECT_EQ(measure(f.get(), "Hg").height, f->height);
  }
}

TEST_F(SystemFonts, WidthsAddUp) {
  FontPtr mono = open("DejaVu Sans Mono", 14);
  int one = measure(mono.get(), "m").width;
  EXPECT_GT(one, 0);
  EXPECT_EQ(measure(mono.get(), "mmmmmmmmmm").width, 10 * one);
  EXPECT_EQ(measure(mono.get(), "iWi.").width, 4 * one);

  FontPtr sans = open("DejaVu Sans", 14);
  const std::string a = "Hello,", b = " world";
  int ab = measure(sans.get(), a + b).width;
  EXPECT_LE(std::abs(ab - measure(sans.get(), a).width - measure(sans.get(), b).width), 1);
  // Latin-1 letters are glyphs of their own, not blanks.
  EXPECT_GT(measure(sans.get(), "\xE9\xDF\xC6").width, 0);
  EXPECT_GE(measure(sans.get(), "Hello", BOLD).width, measure(sans.get(), "Hello").width);
  vxTextExtent empty = measure(sans.get(), "");
  EXPECT_EQ(empty.width, 0);
  EXPECT_EQ(empty.max_x, 0);
}

TEST_F(SystemFonts, MeasuringInPiecesMeasuresTheWhole) {
  FontPtr f = open("DejaVu Sans", 16);
  // Kerned pairs across the cuts, blanks at both ends, and every style.
  const std::string text = " AVAV To Wa, fly! ";
  for (int style : {0, int(BOLD), int(ITALIC), int(UNDERLINED), ANTIALIAS | BOLD | ITALIC | UNDERLINED}) {
    vxTextExtent whole = measure(f.get(), text, style);
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      vxTextMeasure m;
      ASSERT_EQ(font_measure_append(f.get(), &m, text.data(), int(cut), style), 0);
      ASSERT_EQ(font_measure_append(f.get(), &m, text.data() + cut, int(text.size() - cut), style), 0);
      vxTextExtent pieces{};
      font_measure_extent(f.get(), m, style, &pieces);
      EXPECT_EQ(std::memcmp(&whole, &pieces, sizeof whole), 0) << "style " << style << " cut at " << cut;
    }
  }
  // The length limit counts the whole text.
  std::string half(9000, 'x');
  vxTextMeasure m;
  EXPECT_EQ(font_measure_append(f.get(), &m, half.data(), int(half.size()), 0), 0);
  EXPECT_EQ(font_measure_append(f.get(), &m, half.data(), int(half.size()), 0), 1066);
}

TEST_F(SystemFonts, InkStaysInsideTheMeasuredBox) {
  FontPtr f = open("DejaVu Sans", 16);
  const std::string texts[] = {"Hamburgefonts", "jpqy|", "\xC0\xC9\xD6\xE7\xFF", "Wo"};
  const int styles[] = {0, ANTIALIAS, BOLD, ITALIC, UNDERLINED, BOLD | ITALIC | UNDERLINED | ANTIALIAS};
  for (const std::string& t : texts) {
    for (int style : styles) {
      for (int kind = 0; kind < 3; ++kind) {
        if (kind == 1 && !(style & ANTIALIAS)) continue;  // alpha planes take anti-aliased text
        if (kind == 0 && (style & ANTIALIAS)) continue;
        vxTextExtent e = measure(f.get(), t, style);
        Plane p(300, 60, kind);
        const int x = 20, y = 10;
        EXPECT_EQ(font_draw_text(f.get(), p.target(), nullptr, x, y, t.data(), int(t.size()), style, kNoClip,
                                 kind == 2 ? 0xFFFFFF : -1),
                  0);
        EXPECT_GT(p.ink(), 0) << t << " " << style;
        for (int py = 0; py < p.h; ++py)
          for (int px = 0; px < p.w; ++px) {
            if (!p.value(px, py)) continue;
            EXPECT_GE(px, x + e.min_x) << t << " style " << style << " kind " << kind;
            EXPECT_LE(px, x + e.max_x) << t << " style " << style << " kind " << kind;
            EXPECT_GE(py, y + f->baseline + e.min_y) << t << " style " << style << " kind " << kind;
            EXPECT_LE(py, y + f->baseline + e.max_y) << t << " style " << style << " kind " << kind;
          }
      }
    }
  }
}

TEST_F(SystemFonts, AntialiasedCoverageLiesNearPlainInk) {
  FontPtr f = open("DejaVu Sans", 20);
  const std::string t = "Quartz glyph 42";
  Plane mono(400, 40, 0), aa(400, 40, 1);
  font_draw_text(f.get(), mono.target(), nullptr, 5, 5, t.data(), int(t.size()), 0, kNoClip, -1);
  font_draw_text(f.get(), aa.target(), nullptr, 5, 5, t.data(), int(t.size()), ANTIALIAS, kNoClip, -1);
  int partial = 0;
  for (int y = 0; y < aa.h; ++y)
    for (int x = 0; x < aa.w; ++x) {
      int v = aa.value(x, y);
      if (!v) continue;
      partial += v != 255;
      bool near = false;
      for (int dy = -2; dy <= 2 && !near; ++dy)
        for (int dx = -2; dx <= 2 && !near; ++dx)
          near = x + dx >= 0 && y + dy >= 0 && x + dx < mono.w && y + dy < mono.h && mono.value(x + dx, y + dy);
      EXPECT_TRUE(near) << x << "," << y;
    }
  EXPECT_GT(partial, 0);  // anti-aliased for real
  // The plain path sets mask bits only, all or nothing.
  EXPECT_GT(mono.ink(), 0);
}

TEST_F(SystemFonts, ColourAndClipping) {
  FontPtr f = open("DejaVu Sans", 24);
  const std::string t = "IIII";
  Plane b(200, 40, 2);
  EXPECT_EQ(font_draw_text(f.get(), b.bitmap, nullptr, 0, 0, t.data(), 4, 0, kNoClip, 0x3366CC), 0);
  int exact = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 200; ++x) {
      uint32_t c = bitmap_read_pixel(b.bitmap, x, y, 0);
      EXPECT_TRUE(c == 0 || c == 0x3366CC) << std::hex << c;  // no blending without ANTIALIAS
      exact += c == 0x3366CC;
    }
  EXPECT_GT(exact, 0);

  // A clip rectangle that excludes the text draws nothing; a partial one cuts.
  Plane none(200, 40, 0);
  EXPECT_EQ(font_draw_text(f.get(), none.mask, nullptr, 0, 0, t.data(), 4, 0, vxTextClip{150, 0, 50, 40}, -1), 0);
  EXPECT_EQ(none.ink(), 0);
  Plane part(200, 40, 0);
  font_draw_text(f.get(), part.mask, nullptr, 0, 0, t.data(), 4, 0, vxTextClip{0, 0, 200, 12}, -1);
  for (int y = 12; y < 40; ++y)
    for (int x = 0; x < 200; ++x) EXPECT_EQ(part.value(x, y), 0);
  EXPECT_GT(part.ink(), 0);
  // Beyond the plane's edges: nothing outside it is touched (the sanitizer
  // would see it).
  Plane small(5, 5, 1);
  font_draw_text(f.get(), small.alpha, nullptr, -10, -10, t.data(), 4, ANTIALIAS, kNoClip, -1);
  font_draw_text(f.get(), small.alpha, nullptr, 3, 3, t.data(), 4, ANTIALIAS, kNoClip, -1);
  // Only blanks: nothing to draw, and no error.
  Plane blank(50, 40, 2);
  EXPECT_EQ(font_draw_text(f.get(), blank.bitmap, nullptr, 0, 0, "   ", 3, 0, kNoClip, 0xFFFFFF), 0);
  EXPECT_EQ(blank.ink(), 0);
}

TEST_F(SystemFonts, TextLengthLimit) {
  FontPtr f = open("DejaVu Sans", 10);
  std::string ok(16383, 'a'), too_long(16384, 'a');
  vxTextExtent e{};
  EXPECT_EQ(font_text_extent(f.get(), ok.data(), int(ok.size()), 0, &e), 0);
  EXPECT_GT(e.width, 16383);
  EXPECT_EQ(font_text_extent(f.get(), too_long.data(), int(too_long.size()), 0, &e), ERR_INTERNAL_LIMIT);
  Plane p(64, 16, 0);
  EXPECT_EQ(font_draw_text(f.get(), p.mask, nullptr, 0, 0, ok.data(), int(ok.size()), 0, kNoClip, -1), 0);
  EXPECT_EQ(font_draw_text(f.get(), p.mask, nullptr, 0, 0, too_long.data(), int(too_long.size()), 0, kNoClip, -1),
            1066);
}

TEST_F(SystemFonts, ScaledFontsRenderLarger) {
  FontPtr f = open("DejaVu Sans", 12);
  int plain = measure(f.get(), "Scaling").width;
  font_set_scale(f.get(), 2.0, 3.0);
  EXPECT_EQ(f->height, 36);
  vxTextExtent e = measure(f.get(), "Scaling");
  EXPECT_EQ(e.height, 36);
  EXPECT_GE(e.width, plain * 2 - 3);
  EXPECT_LE(e.width, plain * 2 + 3);
  EXPECT_LT(e.min_y, -20);  // three times as tall
  font_set_scale(f.get(), 1.0, 1.0);
  EXPECT_EQ(measure(f.get(), "Scaling").width, plain);
  // Absurd scales from a transform are bounded, never a runaway allocation.
  font_set_scale(f.get(), 1e7, 1e7);
  vxTextExtent big = measure(f.get(), "I", ANTIALIAS);
  EXPECT_GT(big.max_y - big.min_y, 1000);
  Plane p(50, 50, 2);
  // The plane over the middle of the stem.
  int x = 25 - (big.min_x + big.max_x) / 2, y = 25 - f->baseline - (big.min_y + big.max_y) / 2;
  EXPECT_EQ(font_draw_text(f.get(), p.bitmap, nullptr, x, y, "I", 1, ANTIALIAS, kNoClip, 0xFFFFFF), 0);
  EXPECT_GT(p.ink(), 0);
  font_set_scale(f.get(), 1.0, 1.0);
}

TEST_F(SystemFonts, LinkedFontFile) {
  vxtest::TempDir dir;
  std::string ttf = vxtest::read_file(kDejaVu);
  ASSERT_FALSE(ttf.empty());
  // A native font linked into an applet: flags 2, then the font file.
  std::string linked = std::string("\0\0\0\2", 4) + ttf;
  std::string container = dir.write("applet.vxa", "head" + linked);
  std::string name = ":::chunk4:" + std::to_string(linked.size()) + "*DejaVuSans.ttf/" + container;
  vxFont* f = nullptr;
  ASSERT_EQ(font_open(name.c_str(), 12, &f), 0);
  EXPECT_EQ(f->kind, FONTKIND_NATIVE);
  EXPECT_EQ(f->name, "DejaVu Sans");
  EXPECT_EQ(f->height, 12);
  FontPtr same = open("DejaVu Sans", 12);
  EXPECT_EQ(measure(f, "Linked").width, measure(same.get(), "Linked").width);
  font_free(f);

  // A damaged font file inside the window is not a font.
  std::string broken = std::string("\0\0\0\2", 4) + ttf.substr(0, 100);
  std::string c2 = dir.write("broken.vxa", broken);
  std::string n2 = ":::chunk0:" + std::to_string(broken.size()) + "*x.ttf/" + c2;
  EXPECT_EQ(font_open(n2.c_str(), 12, &f), ERR_TEXT_IN_ERROR_STRING);
}

}  // namespace

// The text library through the script machine: the style the Set* functions
// leave, the font cache behind SetFont and OpenFont, fonts linked into an
// applet, and the styled measurement of TextWidth, TextHeight and
// TextExtent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "display/layer.h"
#include "display/position.h"
#include "display/transform.h"
#include "gfx/bitmap.h"
#include "objects/text_format.h"
#include "objects/text_style.h"
#include "support/library_harness.h"
#include "support/temp_dir.h"

namespace {

using vxtest::Arg;

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct TextLibrary : ::testing::Test {
  vxtest::Player p;
  vxTextStyle& style() { return *get_text_style(); }
  double c(const char* name) { return p.constant(name); }
};

TEST_F(TextLibrary, OpensWithTheDefaultStyleAndTheBuiltInFont) {
  EXPECT_EQ(style().flags, NORMAL);
  EXPECT_EQ(style().colour, 0xFFFFFFu);
  EXPECT_EQ(style().edge_colour, 0x0093DDu);
  ASSERT_NE(style().font, nullptr);
  EXPECT_EQ(style().font, font_get_default());
  EXPECT_EQ(p.call("TextHeight", {"x"})[0].number, 8);
  // Script names are case-insensitive; the constants are registered.
  EXPECT_EQ(p.call("textwidth", {"abc"})[0].number, 24);
  EXPECT_EQ(c("SHDWSOUTHEAST"), 3);
  EXPECT_EQ(c("EDGE"), 64);
}

TEST_F(TextLibrary, SetFontStyleAddsBitsAndClampsParameters) {
  struct Step {
    std::vector<Arg> args;
    vxErrorCode code;
    int32_t flags;
  };
  const Step steps[] = {
      {{BOLD}, 0, NORMAL | BOLD}, {{ITALIC}, 0, NORMAL | BOLD | ITALIC},
      {{NORMAL}, 0, NORMAL},      {{BOLD | SHADOW, 0}, 1193, NORMAL},
      {{BOLD, 1}, 1193, NORMAL},  {{NORMAL, 5, 6, 7}, 0, NORMAL},  // NORMAL reads nothing more
  };
  for (const Step& s : steps) {
    EXPECT_EQ(p.call("SetFontStyle", s.args).code, s.code);
    EXPECT_EQ(style().flags, s.flags);
  }

  ASSERT_EQ(p.call("SetFontStyle", {SHADOW, 0x123456, 100, 9}).code, 0);
  EXPECT_EQ(style().shadow_colour, 0x123456u);
  EXPECT_EQ(style().shadow_size, 64);
  EXPECT_EQ(style().shadow_direction, 3);
  EXPECT_EQ(style().flags, NORMAL | SHADOW);
  ASSERT_EQ(p.call("SetFontStyle", {SHADOW, 0, 5, -1}).code, 0);
  EXPECT_EQ(style().shadow_direction, 3);  // negative directions too
  ASSERT_EQ(p.call("SetFontStyle", {SHADOW, 0, 5, 7}).code, 0);
  EXPECT_EQ(style().shadow_direction, 7);

  ASSERT_EQ(p.call("SetFontStyle", {EDGE, 0xFF0000, 0}).code, 0);
  EXPECT_EQ(style().edge_colour, 0xFF0000u);
  EXPECT_EQ(style().edge_size, 1);
  // With four arguments neither colour nor size is taken.
  ASSERT_EQ(p.call("SetFontStyle", {EDGE, 0x00FF00, 30, 1}).code, 0);
  EXPECT_EQ(style().edge_colour, 0xFF0000u);
  EXPECT_EQ(style().edge_size, 1);
  // Colours keep their transparency byte.
  ASSERT_EQ(p.call("SetFontColor", {0x80FF0000u}).code, 0);
  EXPECT_EQ(style().colour, 0x80FF0000u);
}

TEST_F(TextLibrary, OneNameAndSizeIsOneCachedFont) {
  ASSERT_EQ(p.call("SetFont", {"topaz", 8}).code, 0);
  EXPECT_EQ(style().font, font_get_default());
  ASSERT_EQ(p.call("SetFont", {"BITMAP_DEFAULT", 8}).code, 1064);  // a name, not the constant
  ASSERT_EQ(p.call("SetFont", {":::default_bitmap", 8}).code, 0);
  EXPECT_EQ(style().font, font_get_default());
  ASSERT_EQ(p.call("SetFont", {"topaz.FONT", 8}).code, 0);
  EXPECT_EQ(style().font, font_get_default());
  EXPECT_EQ(p.call("SetFont", {"fonts/topaz", 8}).code, 1335);

  // Names are kept whole, however long; a name no font has is refused.
  const std::string long_name(5000, 'n');
  EXPECT_EQ(p.call("SetFont", {long_name, 8}).code, 1064);
  EXPECT_EQ(style().font, font_get_default());

  // SetFont after SetFontStyle resets the bits.
  ASSERT_EQ(p.call("SetFontStyle", {BOLD}).code, 0);
  ASSERT_EQ(p.call("SetFont", {"topaz", 8}).code, 0);
  EXPECT_EQ(style().flags, NORMAL);
}

TEST_F(TextLibrary, OpenFontHandlesShareTheCache) {
  if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  ASSERT_EQ(p.call("SetFont", {"DejaVu Sans", 14}).code, 0);
  vxFont* set = style().font;
  auto opened = p.call("OpenFont", {nullptr, "dejavu sans", 14});
  ASSERT_EQ(opened.code, 0);
  ASSERT_EQ(opened[0].kind, Arg::HANDLE);
  vxFontHandle* h = nullptr;
  ASSERT_EQ(find_font({0, opened[0].handle}, &h), 0);
  EXPECT_EQ(h->font, set);
  ASSERT_EQ(p.call("OpenFont", {3, "DejaVu Sans", 20}).code, 0);
  ASSERT_EQ(p.call("OpenFont", {3, "DejaVu Sans", 20}).code, 0);  // the old handle 3 goes first
  EXPECT_EQ(count_open_fonts(), 2);
  ASSERT_EQ(p.call("UseFont", {3}).code, 0);
  EXPECT_EQ(style().font->height, 20);
  vxFont* in_use = style().font;
  // Closing the font in use leaves the style as it is.
  ASSERT_EQ(p.call("CloseFont", {3}).code, 0);
  EXPECT_EQ(style().font, in_use);
  EXPECT_EQ(p.call("UseFont", {3}).code, 1334);
  EXPECT_EQ(p.call("CloseFont", {Arg::of_handle(&p)}).code, 1041);
  // A font opened again after CloseFont is still the cached one.
  ASSERT_EQ(p.call("OpenFont", {4, "DejaVu Sans", 20}).code, 0);
  ASSERT_EQ(p.call("UseFont", {4}).code, 0);
  EXPECT_EQ(style().font, in_use);
  // A scale left on a cached font is undone by the next opening.
  font_set_scale(in_use, 2.0, 2.0);
  ASSERT_EQ(p.call("SetFont", {"DejaVu Sans", 20}).code, 0);
  EXPECT_EQ(in_use->scale_x, 1.0);
  EXPECT_EQ(in_use->height, 20);
  // The default system font is Arial, which is not a substitute's name.
  EXPECT_EQ(p.call("SetFont", {":::default_truetype", 12}).code, 1064);
}

TEST_F(TextLibrary, LinkedSystemFonts) {
  if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  vxtest::TempDir dir;
  const std::string ttf = vxtest::read_file(kDejaVu);
  struct Case {
    const char* what;
    std::string header;
    vxErrorCode code;
  } cases[] = {
      {"plain", std::string("\0\0\0\2", 4), 0},
      {"with an extra block", std::string("\0\0\0\6\0\0\0\5extra", 13), 0},
      {"extra block beyond the chunk", std::string("\0\0\0\6\xFF\xFF\xFF\x00", 8), 1045},
      {"header cut short", std::string("\0\0", 2), 1045},
  };
  int n = 0;
  for (const Case& k : cases) {
    const std::string body = k.header + (k.code ? std::string() : ttf);
    const std::string container = dir.write("applet" + std::to_string(n++) + ".vxa", "pad!" + body);
    const std::string name = ":::chunk4:" + std::to_string(body.size()) + "*DejaVuSans.ttf/" + container;
    EXPECT_EQ(p.call("SetFont", {name, 16}).code, k.code) << k.what;
    if (k.code) continue;
    EXPECT_TRUE(style().font->native) << k.what;
    EXPECT_EQ(style().font->height, 16) << k.what;
  }
}

TEST_F(TextLibrary, StyledMeasurement) {
  // The built-in font: 8 pixels a character, baseline 6.
  struct Case {
    std::vector<Arg> style;
    double width, minx, maxx, miny, maxy;
  } cases[] = {
      {{NORMAL}, 16, 0, 15, -6, 1},
      {{BOLD}, 16, 0, 16, -6, 1},     // the smear is ink, not advance
      {{ITALIC}, 16, -1, 18, -6, 1},  // max x + 6 / 2, min x - (8 - 6) / 2
      {{SHADOW, 0, 4, SHDWSOUTHEAST}, 16, 0, 19, -6, 5},
      {{SHADOW, 0, 3, SHDWNORTHWEST}, 16, -3, 15, -9, 1},
      {{EDGE, 0, 2}, 16, -2, 17, -8, 3},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(p.call("SetFontStyle", {NORMAL}).code, 0);
    ASSERT_EQ(p.call("SetFontStyle", k.style).code, 0);
    auto e = p.call("TextExtent", {"ab"});
    ASSERT_EQ(e.code, 0);
    EXPECT_EQ(e[0]["width"].number, k.width);
    EXPECT_EQ(e[0]["height"].number, 8);
    EXPECT_EQ(e[0]["minx"].number, k.minx) << k.style[0].number;
    EXPECT_EQ(e[0]["maxx"].number, k.maxx) << k.style[0].number;
    EXPECT_EQ(e[0]["miny"].number, k.miny) << k.style[0].number;
    EXPECT_EQ(e[0]["maxy"].number, k.maxy) << k.style[0].number;
    EXPECT_EQ(p.call("TextWidth", {"ab"})[0].number, k.width);
  }
  EXPECT_EQ(p.call("TextWidth", {""})[0].number, 0);
  auto empty = p.call("TextExtent", {""});
  EXPECT_EQ(empty[0]["maxx"].number, 0);
  EXPECT_EQ(empty[0]["height"].number, 0);
}

TEST_F(TextLibrary, ExtentsAgreeWithTheRenderedPictures) {
  struct Case {
    const char* font;
    int size;
    std::vector<Arg> style;
  } cases[] = {
      {"topaz", 8, {NORMAL}},           {"topaz", 8, {BOLD}},
      {"topaz", 8, {ITALIC}},           {"topaz", 8, {SHADOW, 0, 5, SHDWNORTHWEST}},
      {"topaz", 8, {EDGE, 0, 3}},       {"DejaVu Sans", 18, {NORMAL}},
      {"DejaVu Sans", 18, {ANTIALIAS}}, {"DejaVu Sans", 18, {EDGE, 0, 4}},
  };
  for (const Case& c : cases) {
    if (c.size != 8 && !std::filesystem::exists(kDejaVu)) continue;
    ASSERT_EQ(p.call("SetFont", {c.font, c.size}).code, 0);
    ASSERT_EQ(p.call("SetFontStyle", c.style).code, 0);
    if (c.style[0].number == double(EDGE) && c.size != 8) {
      ASSERT_EQ(p.call("SetFontStyle", {ANTIALIAS}).code, 0);
    }
    const char* text = "Wavy";
    auto e = p.call("TextExtent", {text});
    ASSERT_EQ(e.code, 0);
    vxTextLayerParams r{};
    r.style = style();
    r.text = const_cast<char*>(text);
    r.alignment = POS_LEFT;
    vxTransform t;
    init_transform(&t);
    vxTextImage im{};
    ASSERT_EQ(format_rich_text(p.L, nullptr, nullptr, &r, TEXTKIND_OBJECT, 0, &t, nullptr, 0, &im), 0) << c.font;
    // The picture reaches from the box's left end (left of the pen) to the
    // box's right end or the advance (with an edge beyond it), whichever is
    // further.
    const double advance = p.call("TextWidth", {text})[0].number;
    const double right = std::max(e[0]["maxx"].number + 1, advance + ((style().flags & EDGE) ? style().edge_size : 0));
    EXPECT_EQ(im.width, right - std::min(0.0, e[0]["minx"].number)) << c.font << " " << c.style[0].number;
    EXPECT_EQ(im.x_offset, std::min(0.0, e[0]["minx"].number)) << c.font << " " << c.style[0].number;
    // Every visible pixel lies inside the box (relative to the pen on the
    // baseline).
    const int baseline = style().font->baseline;
    for (int y = 0; y < im.height; ++y)
      for (int x = 0; x < im.width; ++x) {
        bool shown =
            im.alpha ? im.alpha->data[y * im.alpha->bytes_per_row + x] != 0 : bitmap_read_pixel(im.mask, x, y, 1) != 0;
        if (!shown) continue;
        const int bx = x + im.x_offset, by = y + im.y_offset - baseline;
        ASSERT_GE(bx, e[0]["minx"].number);
        ASSERT_LE(bx, e[0]["maxx"].number);
        ASSERT_GE(by, e[0]["miny"].number) << c.font << " " << c.style[0].number;
        ASSERT_LE(by, e[0]["maxy"].number) << c.font << " " << c.style[0].number;
      }
    free_text_image(&im);
    // The advance: a run that follows the text starts TextWidth further on.
    vxTextLayoutRequest q;
    q.style = style();
    q.text = "Wavy[u]x";
    q.align = POS_LEFT;
    vxTextLayout l;
    ASSERT_EQ(layout_rich_text(p.L, q, &l), 0);
    EXPECT_EQ(l.runs.back().x, p.call("TextWidth", {text})[0].number);
  }
}

}  // namespace

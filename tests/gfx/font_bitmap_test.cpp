// Amiga bitmap fonts and the built-in font: loading (also linked into an
// applet and damaged), measuring and drawing.
#include "gfx/font_bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/stream.h"
#include "font_files.h"
#include "gfx/bitmap.h"
#include "gfx/font.h"
#include "support/temp_dir.h"

using namespace fonttest;

namespace {

struct FontFree {
  void operator()(vxFont* f) const { font_free(f); }
};
using FontPtr = std::unique_ptr<vxFont, FontFree>;
struct MaskFree {
  void operator()(vxMask* m) const { mask_free(m); }
};
using MaskPtr = std::unique_ptr<vxMask, MaskFree>;
struct BitmapFree {
  void operator()(vxBitmap* b) const { bitmap_free(b); }
};
using BitmapPtr = std::unique_ptr<vxBitmap, BitmapFree>;

MaskPtr new_mask(int w, int h) { return MaskPtr(mask_new(nullptr, w, h, 1)); }
BitmapPtr new_bitmap(int w, int h, uint32_t fill) {
  BitmapPtr b(bitmap_new(w, h));
  bitmap_fill_rect(b.get(), 0, 0, w, h, fill);
  return b;
}
bool bit(vxMask* m, int x, int y) { return bitmap_read_pixel(m, x, y, 1) != 0; }
// The mask's set bits as rows of '#' and '.'.
std::string picture(vxMask* m, int w, int h) {
  std::string s;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) s += bit(m, x, y) ? '#' : '.';
    s += '\n';
  }
  return s;
}

const vxTextClip kNoClip{-100000, -100000, 200000, 200000};

// A font loaded into a fresh record, freed with it.
struct Loaded {
  FontPtr font{font_new()};
  int ok = 0;
  Loaded(const std::string& path, int size) { ok = amiga_font_load(path.c_str(), size, font.get()); }
};

class BitmapFontFiles : public ::testing::Test {
 protected:
  vxtest::TempDir dir;
  std::string put(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
    return dir.write(name, bytes);
  }
  // A contents file "name.font" with one entry "name/<size>" and its font.
  std::string install(const std::string& name, const FontSpec& f, int size) {
    put(name + "/" + std::to_string(size), font_file(f));
    return put(name + ".font", contents_file({{name + "/" + std::to_string(size), size}}));
  }
};

// --- the built-in font ------------------------------------------------------

class BuiltinFont : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(default_font_create(&raw), 0); }
  void TearDown() override { bitmap_font_free(raw); }
  vxFont* raw = nullptr;
  std::string glyph(const char* text, int x = 0, const vxTextClip& clip = kNoClip) {
    MaskPtr m = new_mask(8, 8);
    bitmap_font_draw_text(raw, m.get(), nullptr, x, 0, text, 1, 0, clip, -1);
    return picture(m.get(), 8, 8);
  }
};

TEST_F(BuiltinFont, Fields) {
  EXPECT_EQ(raw->name, "topaz");
  EXPECT_EQ(raw->requested_size, 8);
  EXPECT_EQ(raw->height, 8);
  EXPECT_EQ(raw->baseline, 6);
  EXPECT_EQ(raw->unscaled_height, 8);
  EXPECT_EQ(raw->unscaled_baseline, 6);
  EXPECT_EQ(raw->kind, FONTKIND_BITMAP);
  EXPECT_EQ(raw->native, 0);
  EXPECT_EQ(raw->scalable, 0);
  auto* bf = static_cast<vxBitmapFont*>(raw->data);
  EXPECT_EQ(bf->low_char, 32);
  EXPECT_EQ(bf->high_char, 255);
  EXPECT_EQ(bf->modulo, 192);
  EXPECT_EQ(bf->x_size, 8);
  EXPECT_EQ(bf->char_space, nullptr);
  EXPECT_EQ(bf->char_kern, nullptr);
  for (int i = 0; i < 225; ++i) EXPECT_EQ(bf->char_loc[i] & 0xFFFF, 8u) << i;
}

TEST_F(BuiltinFont, Extents) {
  struct Case {
    const char* text;
    int width, min_x, max_x;
  } cases[] = {{"AB", 16, 0, 15}, {"A", 8, 0, 7}, {"", 0, 0, 0}, {"\xE9\xE9\xE9", 24, 0, 23}};
  for (const Case& c : cases) {
    vxTextExtent e{};
    EXPECT_EQ(bitmap_font_text_extent(raw, c.text, int(strlen(c.text)), 0, &e), 0);
    EXPECT_EQ(e.width, c.width) << c.text;
    EXPECT_EQ(e.height, 8);
    EXPECT_EQ(e.min_y, -6);
    EXPECT_EQ(e.max_y, 1);
    EXPECT_EQ(e.min_x, c.min_x) << c.text;
    EXPECT_EQ(e.max_x, c.max_x) << c.text;
  }
}

TEST_F(BuiltinFont, SharedAndMissingGlyphs) {
  // No-break space is the space, soft hyphen the hyphen; the C1 codes and the
  // codes below the range show the box, which is none of the printable ones.
  EXPECT_EQ(glyph("\xA0"), glyph(" "));
  EXPECT_EQ(glyph("\xAD"), glyph("-"));
  std::string box = glyph("\x80");
  EXPECT_EQ(glyph("\x9F"), box);
  EXPECT_EQ(glyph("\x01"), box);
  EXPECT_NE(box, glyph(" "));
  EXPECT_EQ(glyph(" ").find('#'), std::string::npos);
}

TEST_F(BuiltinFont, EveryGlyphIsItsOwn) {
  // A picture copied by mistake onto a second code would show here.
  std::vector<std::pair<int, std::string>> seen;
  for (int c = 33; c <= 255; ++c) {
    if ((c >= 128 && c <= 160) || c == 173) continue;
    char text[2] = {char(c), 0};
    std::string g = glyph(text);
    EXPECT_NE(g.find('#'), std::string::npos) << c;
    for (const auto& [code, other] : seen) EXPECT_NE(g, other) << "codes " << c << " and " << code;
    seen.emplace_back(c, g);
  }
}

TEST_F(BuiltinFont, ClippedAtTheLeftShowsTheRightHalf) {
  std::string whole = glyph("W");
  std::string half = glyph("W", -4, vxTextClip{0, 0, 100, 100});
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      char want = x < 4 ? whole[size_t(y * 9 + x + 4)] : '.';
      EXPECT_EQ(half[size_t(y * 9 + x)], want) << x << "," << y;
    }
  // The same through the colour path.
  BitmapPtr b = new_bitmap(8, 8, 0);
  bitmap_font_draw_text(raw, b.get(), nullptr, -4, 0, "W", 1, 0, vxTextClip{0, 0, 100, 100}, 0xFF0000);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(bitmap_read_pixel(b.get(), x, y, 0), half[size_t(y * 9 + x)] == '#' ? 0xFF0000u : 0u);
}

TEST_F(BuiltinFont, DrawsNothingOutsideTheClipOrThePlane) {
  MaskPtr m = new_mask(16, 8);
  bitmap_font_draw_text(raw, m.get(), nullptr, 0, 0, "MM", 2, 0, vxTextClip{2, 1, 9, 5}, -1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      if (x < 2 || x >= 11 || y < 1 || y >= 6) {
        EXPECT_FALSE(bit(m.get(), x, y)) << x << "," << y;
      }
  // Far outside a small plane: nothing is written (the sanitizer would see it).
  MaskPtr small = new_mask(3, 3);
  bitmap_font_draw_text(raw, small.get(), nullptr, -20, -20, "MMMMMMMM", 8, 0, kNoClip, -1);
  bitmap_font_draw_text(raw, small.get(), nullptr, 1, 1, "MMMMMMMM", 8, 0, kNoClip, -1);
  BitmapPtr b = new_bitmap(3, 3, 0);
  bitmap_font_draw_text(raw, b.get(), nullptr, -5, 2, "MMMM", 4, 0, kNoClip, 0xFFFFFF);
}

// --- fonts from files -------------------------------------------------------

TEST_F(BitmapFontFiles, ProportionalKernedExtents) {
  std::string path = install("kern", kerned_font(), 6);
  Loaded l(path, 6);
  ASSERT_EQ(l.ok, 1);
  EXPECT_EQ(l.font->kind, FONTKIND_BITMAP);
  EXPECT_EQ(l.font->height, 6);
  EXPECT_EQ(l.font->baseline, 4);
  EXPECT_EQ(l.font->name, path);
  EXPECT_EQ(l.font->unscaled_height, 0);
  // Advances A 4, B 6, C 3, other 5; kernings 0, -1, 1, 0; widths 3, 5, 2, 4.
  struct Case {
    const char* text;
    int width, min_x, max_x;
  } cases[] = {
      {"A", 4, 0, 3},    // pen 0 -> ink to 3 -> pen 4
      {"B", 5, -1, 4},   // kern to -1, ink to 4, pen 5
      {"C", 4, 0, 3},    // kern to 1, ink to 3, pen 4
      {"AB", 9, 0, 8},   // B: kern 3, ink 8, pen 9
      {"Z", 5, 0, 4},    // out of range: the last glyph
      {"BA", 9, -1, 8},  // A at 5: ink 8, pen 9
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    vxTextExtent e{};
    EXPECT_EQ(font_text_extent(l.font.get(), c.text, int(strlen(c.text)), 0, &e), 0);
    EXPECT_EQ(e.width, c.width) << c.text;
    EXPECT_EQ(e.min_x, c.min_x) << c.text;
    EXPECT_EQ(e.max_x, c.max_x) << c.text;
    EXPECT_EQ(e.min_y, -4);
    EXPECT_EQ(e.max_y, 1);
  }
}

TEST_F(BitmapFontFiles, MeasuringInPiecesMeasuresTheWhole) {
  Loaded l(install("kern", kerned_font(), 6), 6);
  ASSERT_EQ(l.ok, 1);
  vxFont* builtin = nullptr;
  ASSERT_EQ(font_default_init(&builtin), 0);
  for (vxFont* f : {l.font.get(), builtin}) {
    for (std::string text : {"", "A", "BA", "ABCZB", "CCBAZZA"}) {
      vxTextExtent whole{};
      ASSERT_EQ(font_text_extent(f, text.data(), int(text.size()), 0, &whole), 0);
      for (size_t cut = 0; cut <= text.size(); ++cut) {
        vxTextMeasure m;
        ASSERT_EQ(font_measure_append(f, &m, text.data(), int(cut), 0), 0);
        ASSERT_EQ(font_measure_append(f, &m, text.data() + cut, int(text.size() - cut), 0), 0);
        vxTextExtent pieces{};
        font_measure_extent(f, m, 0, &pieces);
        EXPECT_EQ(std::memcmp(&whole, &pieces, sizeof whole), 0) << text << " cut at " << cut;
      }
    }
  }
}

TEST_F(BitmapFontFiles, ProportionalKernedDrawing) {
  Loaded l(install("kern", kerned_font(), 6), 6);
  ASSERT_EQ(l.ok, 1);
  MaskPtr m = new_mask(20, 6);
  // Pen at 2: A at 2-4, pen 6; B kerned to 5, 5-9, pen 11; C kerned to 12,
  // 12-13, pen 15; '?' outside the range: 15-18.
  EXPECT_EQ(font_draw_text(l.font.get(), m.get(), nullptr, 2, 0, "ABC?", 4, 0, kNoClip, -1), 0);
  std::string row = "..########..##.####.\n";
  EXPECT_EQ(picture(m.get(), 20, 6), row + row + row + row + row + row);
}

TEST_F(BitmapFontFiles, ColourFont) {
  Loaded l(install("colour", colour_font(), 2), 2);
  ASSERT_EQ(l.ok, 1);
  ASSERT_EQ(l.font->kind, FONTKIND_COLOUR);
  ASSERT_NE(l.font->colour_bitmap, nullptr);
  EXPECT_EQ(l.font->colour_bitmap->width, 16);
  EXPECT_EQ(l.font->colour_bitmap->height, 2);
  // Colour -1: glyph colours into the bitmap, glyph bits into the mask;
  // index 0 stays transparent although the table gives it red.
  BitmapPtr b = new_bitmap(12, 2, 0x123456);
  MaskPtr m = new_mask(12, 2);
  EXPECT_EQ(font_draw_text(l.font.get(), b.get(), m.get(), 0, 0, "AB\x7F", 3, 0, kNoClip, -1), 0);
  const uint32_t row[12] = {0x123456, 0x0000FF, 0x00FF00, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
                            0xFFFFFF, 0xFFFFFF, 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 12; ++x) {
      EXPECT_EQ(bitmap_read_pixel(b.get(), x, y, 0), row[x]) << x << "," << y;
      EXPECT_EQ(bit(m.get(), x, y), x != 0) << x << "," << y;
    }
  // With a colour: the glyph colours through their mask, clipped.
  BitmapPtr c = new_bitmap(12, 2, 0);
  font_draw_text(l.font.get(), c.get(), nullptr, -2, 0, "A", 1, 0, vxTextClip{0, 0, 12, 2}, 0xABCDEF);
  EXPECT_EQ(bitmap_read_pixel(c.get(), 0, 0, 0), 0x00FF00u);
  EXPECT_EQ(bitmap_read_pixel(c.get(), 1, 0, 0), 0xFFFFFFu);
  EXPECT_EQ(bitmap_read_pixel(c.get(), 2, 0, 0), 0u);
}

TEST_F(BitmapFontFiles, EntrySelection) {
  FontSpec six = block_font({1, 1, 1, 1}, 6, 4), six_wide = block_font({2, 2, 2, 2}, 6, 4);
  put("sel/six", font_file(six));
  put("sel/wide", font_file(six_wide));
  put("sel/eight", font_file(block_font({3, 3, 3, 3}, 8, 6)));
  std::string path =
      put("sel.font", contents_file({{"::incomplete", 6}, {"sel/eight", 8}, {"sel/six", 6}, {"sel/wide", 6}}));
  Loaded first(path, 6);
  ASSERT_EQ(first.ok, 1);
  vxTextExtent e{};
  font_text_extent(first.font.get(), "A", 1, 0, &e);
  EXPECT_EQ(e.max_x, 3);  // not proportional: the x size
  auto* bf = static_cast<vxBitmapFont*>(first.font->data);
  EXPECT_EQ(bf->char_loc[0] & 0xFFFF, 1u);  // "sel/six", after the incomplete one

  Loaded eight(path.substr(0, path.size() - 5), 8);  // ".font" is appended
  ASSERT_EQ(eight.ok, 1);
  EXPECT_EQ(eight.font->height, 8);
  Loaded none(path, 7);
  EXPECT_EQ(none.ok, 0);
  EXPECT_EQ(none.font->data, nullptr);
}

TEST_F(BitmapFontFiles, LinkedIntoAnApplet) {
  // A container holding some bytes, the contents file and the font file, as
  // the applet linker lays them out; the contents entry names the font file
  // by its own ":::chunk" window.
  std::string font = font_file(kerned_font());
  std::string pad(100, 'x');
  size_t font_at = pad.size();
  std::string entry = ":::chunk" + std::to_string(font_at) + ":" + std::to_string(font.size()) + "*6";
  std::string contents = contents_file({{entry, 6}});
  std::string container = dir.write("applet.vxa", pad + font + contents);
  std::string name = ":::chunk" + std::to_string(pad.size() + font.size()) + ":" + std::to_string(contents.size()) +
                     "*kern.font/" + container;
  Loaded l(name, 6);
  ASSERT_EQ(l.ok, 1);
  EXPECT_EQ(l.font->name, "kern.font");
  vxTextExtent e{};
  font_text_extent(l.font.get(), "AB", 2, 0, &e);
  EXPECT_EQ(e.width, 9);

  // Behind a player executable the entry's offset moves by the player's
  // size; the contents file's own name already has it.
  std::string player(37, 'p');
  std::string appended = dir.write("player", player + pad + font + contents);
  std::string name2 = ":::chunk" + std::to_string(player.size() + pad.size() + font.size()) + ":" +
                      std::to_string(contents.size()) + "*kern.font/" + appended;
  uint32_t saved = g_appended_applet_offset;
  g_appended_applet_offset = uint32_t(player.size());
  Loaded l2(name2, 6);
  g_appended_applet_offset = saved;
  EXPECT_EQ(l2.ok, 1);
}

TEST_F(BitmapFontFiles, DamagedFontsAreRefused) {
  struct Case {
    const char* what;
    std::string font;           // the font file
    std::string contents = "";  // empty: one entry "bad/6"
  };
  auto with = [](auto change) {
    FontSpec f = kerned_font();
    change(f);
    return font_file(f);
  };
  auto patched = [](std::string s, size_t at, unsigned v16) {
    put16(s, at, v16);
    return s;
  };
  std::string good = font_file(kerned_font());
  std::vector<Case> cases = {
      {"disk font id", patched(good, 50, 0x0F81), ""},
      {"low above high", with([](FontSpec& f) { f.low = 'D', f.high = 'A'; }), ""},
      {"glyph past the rows", with([](FontSpec& f) { f.locations[1] = (20u << 16) | 5; }), ""},
      {"glyph width past the rows", with([](FontSpec& f) { f.locations[3] = (0u << 16) | 200; }), ""},
      {"rows past the end", with([](FontSpec& f) { f.modulo = 60; }), ""},
      {"zero modulo", with([](FontSpec& f) { f.modulo = 0; }), ""},
      {"zero height", with([](FontSpec& f) { f.y_size = 0; }), ""},
      {"locations cut off", good.substr(0, good.size() - 18), ""},
      {"spacing pointer outside",
       [&] {
         std::string s = good;
         put32(s, 134, 0x7FFFFFF0);
         return s;
       }()},
      {"header cut off", good.substr(0, 120), ""},
      {"colour table outside",
       [&] {
         std::string s = font_file(colour_font());
         put32(s, 150, 0xFFFFFFF0);
         return s;
       }()},
      {"colour plane outside",
       [&] {
         std::string s = font_file(colour_font());
         put32(s, 158, 0x00100000);
         return s;
       }()},
      {"colour count past the end",
       [&] {
         std::string s = font_file(colour_font());
         size_t header = size_t(uint8_t(s[150])) << 24 | size_t(uint8_t(s[151])) << 16 | size_t(uint8_t(s[152])) << 8 |
                         size_t(uint8_t(s[153]));
         put16(s, header + 32 + 2, 200);  // 200 colours: more than the file holds
         return s;
       }()},
      {"contents id", good, contents_file({{"bad/6", 6}}, 0x0F01)},
      {"contents cut off", good, contents_file({{"bad/6", 6}}).substr(0, 100)},
      {"entry count past the end", good,
       [] {
         std::string s = contents_file({{"other", 5}});
         put16(s, 2, 40);
         return s;
       }()},
  };
  for (const Case& c : cases) {
    put("bad/6", c.font);
    std::string path = put("bad.font", c.contents.empty() ? contents_file({{"bad/6", 6}}) : c.contents);
    Loaded l(path, 6);
    EXPECT_EQ(l.ok, 0) << c.what;
    EXPECT_EQ(l.font->data, nullptr) << c.what;
    EXPECT_EQ(l.font->colour_bitmap, nullptr) << c.what;
  }
}

TEST_F(BitmapFontFiles, EntryNamesAreBounded) {
  // A name that fills all 256 bytes without a terminator is read as those
  // 256 bytes and no further.
  std::string name(256, 'n');
  put(name.substr(0, 200) + "/" + name.substr(201), font_file(kerned_font()));
  std::string entry = name.substr(0, 200) + "/" + name.substr(201);
  ASSERT_EQ(entry.size(), 256u);
  std::string path = put("long.font", contents_file({{entry, 6}}));
  Loaded l(path, 6);
  EXPECT_EQ(l.ok, 1);

  // A joined path beyond the platform's limit is refused, never cut short.
  std::string deep =
      std::string(250, 'd') + "/" + std::string(250, 'e') + "/" + std::string(250, 'f') + "/" + std::string(200, 'g');
  std::string far = put(deep + "/far.font", contents_file({{std::string(120, 'h'), 6}}));
  put(deep + "/" + std::string(120, 'h'), font_file(kerned_font()));
  ASSERT_GT(far.size() + 120, 1024u);
  Loaded refused(far, 6);
  EXPECT_EQ(refused.ok, 0);
}

}  // namespace

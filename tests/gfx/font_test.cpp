// Font objects: where a font comes from (the default font, linked fonts,
// contents files in two places, system fonts), freeing, scaling and the
// dispatch of drawing and measuring.
#include "gfx/font.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/errors.h"
#include "core/mem.h"
#include "font_files.h"
#include "gfx/bitmap.h"
#include "gfx/font_bitmap.h"
#include "gfx/font_chunk.h"
#include "support/temp_dir.h"

using namespace fonttest;

namespace {

const vxTextClip kNoClip{-100000, -100000, 200000, 200000};

// Runs a test inside a fresh directory, as fonts are looked for relative to
// the current one.
class FontObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_ = cwd;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    ASSERT_EQ(font_default_init(nullptr), 0);
  }
  void TearDown() override { EXPECT_EQ(chdir(old_.c_str()), 0); }
  void put(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
    dir.write(name, bytes);
  }
  vxtest::TempDir dir;

 private:
  std::string old_;
};

int advance_of(vxFont* f, const char* text) {
  vxTextExtent e{};
  EXPECT_EQ(font_text_extent(f, text, int(strlen(text)), 0, &e), 0);
  return e.width;
}

TEST_F(FontObjects, TopazEightIsTheDefaultFont) {
  vxFont* def = font_get_default();
  ASSERT_NE(def, nullptr);
  for (const char* name : {"topaz", "TOPAZ", "Topaz"}) {
    vxFont* f = nullptr;
    ASSERT_EQ(font_open(name, 8, &f), 0) << name;
    EXPECT_EQ(f, def) << name;
    font_free(f);  // leaves the default font alone
  }
  EXPECT_EQ(advance_of(def, "AB"), 16);
  vxFont* again = nullptr;
  font_default_init(&again);
  EXPECT_EQ(again, def);
}

TEST_F(FontObjects, ANamedPipeIsNoFontFile) {
  // A contents file, or the font file it names, that is a named pipe: the
  // font is not found, and nothing waits for a writer.
  std::string pipe = dir.fifo("piped.font");
  vxFont* f = nullptr;
  vxErrorCode rc = 0;
  EXPECT_TRUE(vxtest::returns_without_waiting_on(pipe, [&] { rc = font_open("piped", 9, &f); }));
  EXPECT_EQ(rc, 1064);
  put("cut.font", contents_file({{"cut/9", 9}}));
  ASSERT_EQ(mkdir(dir.file("cut").c_str(), 0700), 0);
  std::string inner = dir.fifo("cut/9");
  EXPECT_TRUE(vxtest::returns_without_waiting_on(inner, [&] { rc = font_open("cut", 9, &f); }));
  EXPECT_EQ(rc, 1064);
  EXPECT_EQ(f, nullptr);
}

TEST_F(FontObjects, OtherSizesSearchTheContentsFiles) {
  // Not there: topaz 9 has no contents file and no system font of its name.
  vxFont* f = nullptr;
  EXPECT_EQ(font_open("topaz", 9, &f), ERR_TEXT_IN_ERROR_STRING);
  EXPECT_EQ(f, nullptr);

  // Under Fonts/ ...
  FontSpec nine = block_font({2, 2, 2, 2}, 9, 7);
  nine.x_size = 3;
  put("Fonts/topaz.font", contents_file({{"topaz/9", 9}}));
  put("Fonts/topaz/9", font_file(nine));
  ASSERT_EQ(font_open("topaz", 9, &f), 0);
  EXPECT_EQ(f->name, "Fonts/topaz.font");
  EXPECT_EQ(f->height, 9);
  EXPECT_EQ(advance_of(f, "AB"), 6);
  font_free(f);

  // ... but the current directory comes first, with or without ".font".
  nine.x_size = 5;
  put("topaz.font", contents_file({{"here/9", 9}}));
  put("here/9", font_file(nine));
  for (const char* name : {"topaz", "topaz.font", "TOPAZ.FONT"}) {
    std::string path;
    EXPECT_EQ(font_find_file(name, &path), 1) << name;
    ASSERT_EQ(font_open(name, 9, &f), 0) << name;
    EXPECT_EQ(advance_of(f, "AB"), 10) << name;
    font_free(f);
  }
  // A size the contents file lacks goes on to the system fonts, and fails.
  EXPECT_EQ(font_open("topaz", 10, &f), ERR_TEXT_IN_ERROR_STRING);
}

TEST_F(FontObjects, LinkedBitmapFont) {
  // The linked file: a flags word (0: a bitmap font), then the contents file;
  // the font file lies elsewhere in the container.
  std::string font = font_file(kerned_font());
  std::string pad(64, 'x');
  std::string entry = ":::chunk" + std::to_string(pad.size()) + ":" + std::to_string(font.size()) + "*6";
  std::string linked = std::string(4, '\0') + contents_file({{entry, 6}});
  std::string container = dir.write("applet.vxa", pad + font + linked);
  std::string name = ":::chunk" + std::to_string(pad.size() + font.size()) + ":" + std::to_string(linked.size()) +
                     "*kern.font/" + container;
  vxFont* f = nullptr;
  ASSERT_EQ(font_open(name.c_str(), 6, &f), 0);
  EXPECT_EQ(f->kind, FONTKIND_BITMAP);
  EXPECT_EQ(f->name, "kern.font");
  EXPECT_EQ(advance_of(f, "AB"), 9);
  font_free(f);

  // Broken linked fonts pass the header's error on; a missing size is 1064.
  EXPECT_EQ(font_open(name.c_str(), 7, &f), ERR_TEXT_IN_ERROR_STRING);
  std::string missing = ":::chunk0:10*x.font/" + dir.file("nothing.vxa");
  EXPECT_EQ(font_open(missing.c_str(), 6, &f), ERR_READ_FILE);
  EXPECT_EQ(f, nullptr);
}

TEST_F(FontObjects, FontChunkHeaders) {
  struct Case {
    const char* what;
    std::string header;
    vxErrorCode result;
    int kind;
    size_t extra;
    int skip;  // header bytes before the font data
    std::string data = "DATA";
  } cases[] = {
      {"bitmap", std::string("\0\0\0\0", 4), 0, FONTCHUNK_BITMAP, 0, 4},
      {"native", std::string("\0\0\0\2", 4), 0, FONTCHUNK_NATIVE, 0, 4},
      {"native with extra", std::string("\0\0\0\6\0\0\0\3abc", 11), 0, FONTCHUNK_NATIVE, 3, 11},
      {"extra beyond the file", std::string("\0\0\0\6\x7F\0\0\0", 8), 1045, 0, 0, 0},
      {"cut short", std::string("\0\0", 2), 1045, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    std::string body = c.header + c.data;
    std::string container = dir.write("c.vxa", "pad" + body);
    std::string name = ":::chunk3:" + std::to_string(body.size()) + "*f.ttf/" + container;
    std::string data;
    int kind = -1;
    size_t n = 99;
    EXPECT_EQ(parse_font_chunk(name.c_str(), &data, &kind, &n), c.result) << c.what;
    if (c.result) continue;
    EXPECT_EQ(kind, c.kind) << c.what;
    EXPECT_EQ(n, c.extra) << c.what;
    EXPECT_EQ(data, ":::chunk" + std::to_string(3 + c.skip) + ":" + std::to_string(body.size() - c.skip) + "*f.ttf/" +
                        container)
        << c.what;
  }
}

TEST_F(FontObjects, ErrorTextKeepsTheNameAsText) {
  EXPECT_EQ(font_open_error_text("Sans", 12), "Cannot open font Sans with size 12!");
  // A name that looks like a format stays as it is.
  EXPECT_EQ(font_open_error_text("x%s%n%ld", 3), "Cannot open font x%s%n%ld with size 3!");
  std::string long_name(5000, 'n');
  EXPECT_EQ(font_open_error_text(long_name.c_str(), 1).size(), long_name.size() + 30);
}

TEST_F(FontObjects, SetScaleOnlyScalesScalableFonts) {
  vxFont* f = font_new();
  f->scalable = 1;
  f->unscaled_height = f->height = 13;
  f->unscaled_baseline = f->baseline = 10;
  font_set_scale(f, 1.5, 1.5);
  EXPECT_EQ(f->height, 20);
  EXPECT_EQ(f->baseline, 15);
  EXPECT_EQ(f->scale_x, 1.5);
  font_set_scale(f, 1e300, 1e300);  // absurd scales stay in range
  EXPECT_GT(f->height, 0);
  font_set_scale(f, 1.0, 1.0);
  EXPECT_EQ(f->height, 13);
  font_record_free(f);

  vxFont* def = font_get_default();
  font_set_scale(def, 2.0, 2.0);
  EXPECT_EQ(def->height, 8);
  EXPECT_EQ(def->scale_x, 1.0);
}

TEST_F(FontObjects, NullFontDrawsAndMeasuresWithTheDefault) {
  vxMask* a = mask_new(nullptr, 24, 8, 1);
  vxMask* b = mask_new(nullptr, 24, 8, 1);
  EXPECT_EQ(font_draw_text(nullptr, a, nullptr, 1, 0, "Ab", 2, 0, kNoClip, -1), 0);
  EXPECT_EQ(font_draw_text(font_get_default(), b, nullptr, 1, 0, "Ab", 2, 0, kNoClip, -1), 0);
  EXPECT_EQ(memcmp(a->data, b->data, size_t(a->bytes_per_row) * 8), 0);
  EXPECT_NE(std::count(a->data, a->data + a->bytes_per_row * 8, 0), a->bytes_per_row * 8);
  mask_free(a);
  mask_free(b);
  EXPECT_EQ(advance_of(nullptr, "abc"), 24);
  EXPECT_EQ(font_is_native(font_get_default()), 0);
  EXPECT_EQ(font_is_native(nullptr), 0);
}

}  // namespace

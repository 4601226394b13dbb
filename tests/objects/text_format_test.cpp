// The formatter's entry with the display as output: the fast path and the
// general path draw the same pixels, position constants work on both, the
// text cursor, fonts scaled under a transform, and replayed line breaks.
#include "objects/text_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/mem.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/position.h"
#include "display/transform.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "support/library_harness.h"

namespace {

using vxtest::Arg;

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Format : ::testing::Test {
  vxtest::Player p;
  void SetUp() override {
    ASSERT_EQ(p.call("CreateDisplay", {1, Arg::table({{"width", 200}, {"height", 100}, {"color", 0}})}).code, 0);
    ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
  }
  vxBitmap* screen() { return current_display->pictureBuffer; }
  void clear() { bitmap_fill_rect(screen(), 0, 0, screen()->width, screen()->height, 0); }
  std::vector<uint32_t> pixels() {
    std::vector<uint32_t> v;
    for (int y = 0; y < screen()->height; ++y)
      for (int x = 0; x < screen()->width; ++x) v.push_back(bitmap_read_pixel(screen(), x, y, 0));
    return v;
  }
  // The columns of the screen with anything drawn.
  std::pair<int, int> drawn_columns() {
    int first = -1, last = -1;
    for (int x = 0; x < screen()->width; ++x)
      for (int y = 0; y < screen()->height; ++y)
        if (bitmap_read_pixel(screen(), x, y, 0)) {
          if (first < 0) first = x;
          last = x;
          break;
        }
    return {first, last};
  }
  vxTextLayerParams record(const char* text, int x, int y, int32_t align = POS_LEFT) {
    vxTextLayerParams r{};
    r.style = *get_text_style();
    r.text = const_cast<char*>(text);
    r.requestedX = x;
    r.requestedY = y;
    r.alignment = align;
    return r;
  }
  vxErrorCode text_out(vxTextLayerParams* r) {
    return format_rich_text(p.L, nullptr, nullptr, r, TEXTKIND_TEXTOUT, 0, nullptr, nullptr, 0, nullptr);
  }
};

TEST_F(Format, FastAndGeneralPathsDrawTheSamePixels) {
  struct Font {
    const char* name;
    int size;
    int32_t flags;
  } fonts[] = {{"topaz", 8, NORMAL}, {"DejaVu Sans", 15, NORMAL}, {"DejaVu Sans", 15, NORMAL | ANTIALIAS}};
  for (const Font& f : fonts) {
    if (f.size != 8 && !std::filesystem::exists(kDejaVu)) continue;
    ASSERT_EQ(p.call("SetFont", {f.name, f.size}).code, 0);
    get_text_style()->flags = f.flags;
    get_text_style()->colour = 0x30C0F0;
    const char* text = "Hello, Wavy World\nline two";
    clear();
    vxTextLayerParams fast = record(text, 7, 11);
    ASSERT_EQ(text_out(&fast), 0);
    std::vector<uint32_t> a = pixels();
    clear();
    // Any align value but LEFT takes the general path (and trims trailing
    // blanks, of which this text has none).
    vxTextLayerParams general = record(text, 7, 11, 0);
    ASSERT_EQ(text_out(&general), 0);
    std::vector<uint32_t> b = pixels();
    EXPECT_NE(drawn_columns().first, -1) << f.name;
    EXPECT_TRUE(a == b) << f.name << " flags " << f.flags;
  }
}

TEST_F(Format, PositionConstantsOnEveryPath) {
  // 16 pixels of text 10 from the right edge: the plain text's fast path
  // would have drawn it at the constant's own value, off the screen.
  for (int32_t align : {int32_t(POS_LEFT), 0}) {
    clear();
    vxTextLayerParams r = record("AB", POS_RIGHT - 10, POS_CENTER, align);
    ASSERT_EQ(text_out(&r), 0);
    EXPECT_EQ(drawn_columns(), std::make_pair(174, 187)) << align;
  }
  clear();
  vxTextLayerParams r = record("AB", POS_CENTER + 5, 0);
  ASSERT_EQ(text_out(&r), 0);
  EXPECT_EQ(drawn_columns().first, 92 + 5);
}

TEST_F(Format, TheCursorOfPrintedText) {
  vxDisplay* d = current_display;
  auto print = [&](const char* text, int32_t flags) {
    vxTextLayerParams r = record(text, POS_CENTER, 0);
    r.style.flags = flags;
    r.cursorX = d->cursorX;
    r.cursorY = d->cursorY;
    r.leftMargin = 0;
    r.rightMargin = 39;
    return format_rich_text(p.L, nullptr, nullptr, &r, TEXTKIND_PRINT, 0, nullptr, nullptr, 0, nullptr);
  };
  d->cursorX = d->cursorY = 0;
  ASSERT_EQ(print("aaa bbb", NORMAL), 0);  // wraps at the right margin
  EXPECT_EQ(d->cursorX, 24);
  EXPECT_EQ(d->cursorY, 8);
  ASSERT_EQ(print("", NORMAL), 0);  // the fast path draws nothing
  EXPECT_EQ(d->cursorX, 24);
  ASSERT_EQ(print("", NORMAL | BOLD), 0);  // the general path prints a blank
  EXPECT_EQ(d->cursorX, 32);
  // A bold "c" at 32 reaches past the margin and wraps before the line feed.
  ASSERT_EQ(print("c\n", NORMAL | BOLD), 0);
  EXPECT_EQ(d->cursorX, 0);
  EXPECT_EQ(d->cursorY, 24);
  // Errors leave the cursor where it was and draw nothing.
  clear();
  EXPECT_EQ(print("x[bold]", NORMAL), 1251);
  EXPECT_EQ(d->cursorY, 24);
  EXPECT_EQ(drawn_columns().first, -1);
  EXPECT_EQ(print("x", NORMAL | ANTIALIAS), 1255);  // the built-in font has no anti-aliasing
}

TEST_F(Format, WithLayersOnTextBecomesALayerThatKeepsItsBreaks) {
  ASSERT_EQ(
      p.call("CreateDisplay", {2, Arg::table({{"width", 120}, {"height", 60}, {"color", 0}, {"layers", 1}})}).code, 0);
  ASSERT_EQ(p.call("OpenDisplay", {2}).code, 0);
  ASSERT_TRUE(current_display->layersOn);
  vxTextLayerParams r = record("Hello wide world", POS_CENTER, 10);
  r.rightMargin = 60;  // breaks before "wide" and "world"
  ASSERT_EQ(text_out(&r), 0);
  // The caller's record gets no tables; the layer's copy has them.
  EXPECT_EQ(r.breakTable, nullptr);
  EXPECT_EQ(r.requestedX, (120 - 48) / 2);
  ASSERT_EQ(count_layers(current_bgpic), 1);
  vxLayer* layer = first_layer(&current_bgpic->layers);
  EXPECT_EQ(layer->type, TEXTOUT);
  auto* kept = static_cast<vxTextLayerParams*>(layer->content);
  EXPECT_STREQ(kept->text, "Hello wide world");
  ASSERT_NE(kept->breakTable, nullptr);
  ASSERT_EQ(kept->breakCount, 2);
  EXPECT_EQ(kept->breakTable[0], 1);
  EXPECT_EQ(kept->breakTable[1], 2);
  EXPECT_EQ(kept->untransformedWidth, 48);
  EXPECT_EQ(kept->untransformedHeight, 3 * 8 + 1);
  ASSERT_NE(kept->bitmap, nullptr);
  // Shown at once: the window's picture has it.
  int ink = 0;
  for (int y = 10; y < 35; ++y)
    for (int x = 36; x < 84; ++x) ink += bitmap_read_pixel(current_display->backBuffer, x, y, 0) != 0;
  EXPECT_GT(ink, 50);
}

TEST_F(Format, ATextLayerRenderedAtTwiceTheSizeBreaksAtTheSameWords) {
  if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  ASSERT_EQ(
      p.call("CreateDisplay", {2, Arg::table({{"width", 640}, {"height", 400}, {"color", 0}, {"layers", 1}})}).code, 0);
  ASSERT_EQ(p.call("OpenDisplay", {2}).code, 0);
  ASSERT_EQ(p.call("SetFont", {"DejaVu Sans", 16}).code, 0);
  vxTextLayerParams r = record("The quick brown fox jumps over the lazy dog, again and again", 10, 10);
  r.rightMargin = 150;
  ASSERT_EQ(text_out(&r), 0);
  ASSERT_EQ(count_layers(current_bgpic), 1);
  vxLayer* layer = first_layer(&current_bgpic->layers);
  auto* content = static_cast<vxTextLayerParams*>(layer->content);
  ASSERT_NE(content->breakTable, nullptr);
  const int lines = content->breakCount + 1;
  ASSERT_GE(lines, 3);
  EXPECT_EQ(content->height, lines * 16 + 1);
  const int width = content->width;

  // The layer engine renders the layer again under a transform of twice
  // the size: the font is scaled and the recorded breaks are replayed.
  layer->transform.scaleX = layer->transform.scaleY = 2.0;
  set_transform(&layer->transform, 0, 0, content->untransformedWidth, content->untransformedHeight, 2.0, 2.0, 0);
  ASSERT_EQ(render_layer(p.L, layer, 0), 0);
  auto* twice = static_cast<vxTextLayerParams*>(layer->transformed);
  ASSERT_NE(twice, layer->content);
  ASSERT_NE(twice->bitmap, nullptr);
  EXPECT_EQ(twice->breakCount, content->breakCount);
  for (int k = 0; k < content->breakCount; ++k) EXPECT_EQ(twice->breakTable[k], content->breakTable[k]);
  EXPECT_EQ(twice->height, lines * 32 + 1);
  EXPECT_NEAR(twice->width, 2 * width, width / 10);
  // The shared font is back at its own size.
  EXPECT_EQ(get_text_style()->font->height, 16);
}

TEST_F(Format, BracketsAlwaysTakeTheTagParser) {
  // A lone closing bracket is an error on every path, and doubled brackets
  // collapse on every path.
  clear();
  vxTextLayerParams lone = record("a]b", 0, 0);
  EXPECT_EQ(text_out(&lone), 1252);
  EXPECT_EQ(drawn_columns().first, -1);
  vxTextLayerParams doubled = record("a]]b", 0, 0);
  ASSERT_EQ(text_out(&doubled), 0);
  std::vector<uint32_t> a = pixels();
  clear();
  vxTextLayerParams single = record("a]b", 0, 0, 0);
  single.text = const_cast<char*>("a]]b");
  ASSERT_EQ(text_out(&single), 0);
  EXPECT_TRUE(a == pixels());
  EXPECT_GE(drawn_columns().second, 16);  // three characters
  EXPECT_LT(drawn_columns().second, 24);
}

TEST_F(Format, MemoryRunningOutIsReportedAndLeavesNothing) {
  // Every allocation of a styled text object failing in turn: the call
  // answers 1000 with nothing half made, or succeeds.
  for (int32_t flags : {NORMAL | BOLD | ITALIC | SHADOW | EDGE, NORMAL | UNDERLINED}) {
    int failures = 0;
    for (long n = 0; n < 200; ++n) {
      vxTextLayerParams r = record("[color=$80FF0000]Out of[/color] memory\ttwice over", 0, 0);
      r.style.flags = flags;
      r.rightMargin = 40;
      vxTransform t;
      init_transform(&t);
      vxTextImage image{};
      mem_fail_after(n);
      vxErrorCode rc = format_rich_text(p.L, nullptr, nullptr, &r, TEXTKIND_OBJECT, 0, &t, nullptr,
                                        FORMAT_RERENDER | FORMAT_NOGEOMETRY, &image);
      mem_fail_after(-1);
      ASSERT_TRUE(rc == 0 || rc == 1000) << rc;
      if (rc) {
        ++failures;
        EXPECT_EQ(image.bitmap, nullptr);
        EXPECT_EQ(r.breakTable, nullptr);
      } else {
        EXPECT_NE(image.bitmap, nullptr);
      }
      free_text_image(&image);
      free_text_tables(&r);
      if (rc == 0) break;
    }
    EXPECT_GT(failures, 2);
  }
}

TEST_F(Format, PlainTextIntoASelectedBrushCopiesItForItsLayersFirst) {
  ASSERT_EQ(p.call("CreateDisplay", {2, Arg::table({{"width", 64}, {"height", 32}, {"color", 0}, {"layers", 1}})}).code,
            0);
  ASSERT_EQ(p.call("OpenDisplay", {2}).code, 0);
  ASSERT_EQ(p.call("CreateBrush", {1, 24, 12, 0}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {1, 0, 0}).code, 0);
  vxLayer* layer = first_layer(&current_bgpic->layers);
  ASSERT_NE(layer, nullptr);
  ASSERT_EQ(p.call("SelectBrush", {1}).code, 0);
  // Plain text on the fast path, into the brush.
  vxTextLayerParams r = record("AB", 0, 0);
  ASSERT_EQ(text_out(&r), 0);
  ASSERT_EQ(p.call("EndSelect").code, 0);
  // The layer shows a copy of the brush as it was; the brush has the text.
  ASSERT_NE(layer->source.handle, nullptr);
  vxBitmap* shown = nullptr;
  ASSERT_EQ(get_layer_image(layer, layer->display, 0, &shown, nullptr, nullptr, nullptr, nullptr), 0);
  vxBrush* b = nullptr;
  ASSERT_EQ(find_brush({1, nullptr}, &b, 0), 0);
  int in_brush = 0, in_copy = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 24; ++x) {
      in_brush += bitmap_read_pixel(b->bitmap, x, y, 0) != 0;
      in_copy += bitmap_read_pixel(shown, x, y, 0) != 0;
    }
  EXPECT_GT(in_brush, 10);
  EXPECT_EQ(in_copy, 0);
}

struct ScaledText : ::testing::Test {
  vxtest::Player p;
  vxFont* font = nullptr;
  void SetUp() override {
    if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    ASSERT_EQ(open_font_cached("DejaVu Sans", 16, &font), 0);
  }
  vxTextLayerParams record(const char* text, int wrap) {
    vxTextLayerParams r{};
    r.style = *get_text_style();
    r.style.font = font;
    r.text = const_cast<char*>(text);
    r.alignment = POS_LEFT;
    r.rightMargin = wrap;
    return r;
  }
  vxErrorCode object(vxTextLayerParams* r, vxTransform* t, vxTextImage* out) {
    return format_rich_text(p.L, nullptr, nullptr, r, TEXTKIND_OBJECT, 0, t, nullptr,
                            FORMAT_RERENDER | FORMAT_NOGEOMETRY, out);
  }
};

TEST_F(ScaledText, RotationScalesLengthsWithTheFontAndNeverTheRecord) {
  vxTextLayerParams r = record("Shadowed\ttext", 0);
  r.style.flags = NORMAL | SHADOW | EDGE;
  r.style.shadow_size = 6;
  r.style.edge_size = 3;
  const vxTextLayerParams before = r;
  vxTransform scaled, rotated;
  init_transform(&scaled);
  set_transform(&scaled, 0, 0, 0, 0, 2.0, 2.0, 0);
  init_transform(&rotated);
  rotated.rotation = 90;
  set_transform(&rotated, 0, 0, 0, 0, 2.0, 2.0, rotated.rotation);
  rotated.decomposedX = rotated.decomposedY = 2.0;
  vxTextImage a{}, b{}, c{};
  ASSERT_EQ(object(&r, &scaled, &a), 0);
  ASSERT_EQ(object(&r, &rotated, &b), 0);
  ASSERT_EQ(object(&r, &rotated, &c), 0);
  // Turned a quarter, the picture is the scaled one on its side: the shadow
  // and the edge grew with the font instead of shrinking with the cosine.
  EXPECT_EQ(b.width, a.height);
  EXPECT_EQ(b.height, a.width);
  // Formatting again gives the same: nothing compounds in the record.
  EXPECT_EQ(c.width, b.width);
  EXPECT_EQ(c.height, b.height);
  EXPECT_EQ(r.style.shadow_size, before.style.shadow_size);
  EXPECT_EQ(r.style.edge_size, before.style.edge_size);
  EXPECT_EQ(std::memcmp(r.tabs, before.tabs, sizeof r.tabs), 0);
  // The shared font is back at its scale, and a scale it had before the
  // call is kept (a formatting nested inside another leaves the outer one's).
  EXPECT_EQ(font->scale_x, 1.0);
  EXPECT_EQ(font->height, 16);
  font_set_scale(font, 1.5, 1.5);
  vxTextImage d{};
  ASSERT_EQ(object(&r, &scaled, &d), 0);
  EXPECT_EQ(font->scale_x, 1.5);
  EXPECT_EQ(font->height, 24);
  font_set_scale(font, 1.0, 1.0);
  free_text_image(&d);
  free_text_image(&a);
  free_text_image(&b);
  free_text_image(&c);
  free_text_tables(&r);
}

TEST_F(ScaledText, ARenderingAtTwiceTheSizeBreaksAtTheSameWords) {
  vxTextLayerParams r = record("The quick brown fox jumps over the lazy dog, again and again", 150);
  vxTransform one, two;
  init_transform(&one);
  init_transform(&two);
  set_transform(&two, 0, 0, 0, 0, 2.0, 2.0, 0);
  vxTextImage first{}, second{};
  ASSERT_EQ(object(&r, &one, &first), 0);
  // The first rendering into the record kept its breaks there.
  ASSERT_NE(r.breakTable, nullptr);
  const int lines = r.breakCount + 1;
  ASSERT_GE(lines, 3);
  EXPECT_EQ(first.height, lines * 16 + 1);
  ASSERT_EQ(object(&r, &two, &second), 0);
  EXPECT_EQ(r.breakCount + 1, lines);
  EXPECT_EQ(second.height, lines * 32 + 1);
  // Its widest line is about twice as wide (the glyphs are hinted anew).
  EXPECT_NEAR(second.width, 2 * first.width, first.width / 10);
  free_text_image(&first);
  free_text_image(&second);
  free_text_tables(&r);
}

}  // namespace

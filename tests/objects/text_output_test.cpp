// Text output through the script machine, with the built-in font (8 pixels
// a character, monospaced): Print and NPrint at the cursor with its margins,
// tab stops and word wrap, Locate, TextOut at position constants and with
// word-wrap tables, and InKeyStr driven by key events posted into the event
// queue.
#include "objects/text_output.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "libs/event_queue.h"
#include "objects/bgpic.h"
#include "objects/sprite.h"
#include "objects/text_format.h"
#include "objects/text_style.h"
#include "osdep/os.h"
#include "support/library_harness.h"
#include "vm/vm.h"

namespace {

using vxtest::Arg;

struct TextOutput : ::testing::Test {
  vxtest::Player p;
  vxDisplay* d = nullptr;

  void SetUp() override { open_display(1, 0); }
  void open_display(int id, int layers) {
    ASSERT_EQ(
        p.call("CreateDisplay", {id, Arg::table({{"width", 640}, {"height", 480}, {"color", 0}, {"layers", layers}})})
            .code,
        0);
    ASSERT_EQ(p.call("OpenDisplay", {id}).code, 0);
    d = current_display;
    ASSERT_NE(d, nullptr);
    os_event_remove_through(p.L, -1, 1);
  }
  // What the window shows: drawing with layers off goes to the picture
  // buffer, layers are composed into the back buffer.
  vxBitmap* screen() { return d->layersOn ? d->backBuffer : d->pictureBuffer; }
  void clear() {
    for (vxBitmap* b : {d->pictureBuffer, d->backBuffer}) bitmap_fill_rect(b, 0, 0, b->width, b->height, 0);
  }
  std::vector<uint32_t> pixels() {
    std::vector<uint32_t> v;
    for (int y = 0; y < screen()->height; ++y)
      for (int x = 0; x < screen()->width; ++x) v.push_back(bitmap_read_pixel(screen(), x, y, 0));
    return v;
  }
  // The first and last column and row with anything drawn ({-1, -1, -1, -1}
  // for none).
  std::vector<int> ink_box() {
    int x0 = -1, x1 = -1, y0 = -1, y1 = -1;
    for (int y = 0; y < screen()->height; ++y)
      for (int x = 0; x < screen()->width; ++x)
        if (bitmap_read_pixel(screen(), x, y, 0)) {
          if (x0 < 0 || x < x0) x0 = x;
          if (x > x1) x1 = x;
          if (y0 < 0) y0 = y;
          y1 = y;
        }
    return {x0, x1, y0, y1};
  }
  std::pair<int, int> cursor() const { return {d->cursorX, d->cursorY}; }
  vxErrorCode call(const char* name, const std::vector<Arg>& args = {}) { return p.call(name, args).code; }

  // Key presses (and their releases, which the input ignores) for each code.
  void keys(const std::vector<int>& codes) {
    for (int c : codes) {
      os_event_post(d, OSEV_KEY, 1, 0, c, nullptr);
      os_event_post(d, OSEV_KEY, 0, 0, c, nullptr);
    }
  }
  void type(const std::string& text, bool then_return = true) {
    std::vector<int> codes;
    for (unsigned char c : text) codes.push_back(c);
    if (then_return) codes.push_back(VXKEY_RETURN);
    keys(codes);
  }
  vxtest::CallResult inkey(std::vector<Arg> args) { return p.call("InKeyStr", args); }
};

TEST_F(TextOutput, NPrintJoinsItsValuesWithBlanksThroughTheScriptsToString) {
  ASSERT_EQ(call("NPrint", {"ab", 12}), 0);
  EXPECT_EQ(ink_box()[0], 0);
  EXPECT_LT(ink_box()[1], 40);  // "ab 12"
  EXPECT_GE(ink_box()[1], 32);
  EXPECT_EQ(cursor(), std::make_pair(0, 8));
  ASSERT_EQ(call("Print", {"abc", "d"}), 0);
  EXPECT_EQ(cursor(), std::make_pair(40, 8));

  // A replaced tostring is the one used, looked up at every call.
  vm_push_string(p.L, "tostring");
  vm_push_cclosure(
      p.L,
      [](vxVMState* L) {
        vm_push_string(L, "[b]xy[/b]");
        return 1;
      },
      0);
  vm_set_table(p.L, VM_GLOBALSINDEX);
  clear();
  ASSERT_EQ(call("Locate", {0, 0}), 0);
  ASSERT_EQ(call("Print", {1}), 0);  // its brackets are tags
  std::vector<uint32_t> tagged = pixels();
  clear();
  ASSERT_EQ(call("SetFontStyle", {BOLD}), 0);
  ASSERT_EQ(call("Locate", {0, 0}), 0);
  ASSERT_EQ(print_text(p.L, "xy", 0), 0);
  EXPECT_TRUE(tagged == pixels());
  ASSERT_EQ(call("SetFontStyle", {NORMAL}), 0);
  EXPECT_EQ(call("Print"), 1014);

  // A tostring that answers no text prints what the value is.
  vm_push_string(p.L, "tostring");
  vm_push_cclosure(
      p.L, [](vxVMState*) { return 0; }, 0);
  vm_set_table(p.L, VM_GLOBALSINDEX);
  ASSERT_EQ(call("Locate", {0, 100}), 0);
  ASSERT_EQ(call("Print", {"x"}), 0);
  EXPECT_EQ(cursor(), std::make_pair(24, 100));  // "Nil"

  // A script that removed its tostring gets the report that names it.
  vm_push_string(p.L, "tostring");
  vm_push_nil(p.L);
  vm_set_table(p.L, VM_GLOBALSINDEX);
  EXPECT_EQ(call("Print", {"x"}), ERR_FUNCTION_NOT_FOUND);
  EXPECT_STREQ(get_error_string(), "tostring()");
}

TEST_F(TextOutput, MarginsWordWrapTabsAndTheCursor) {
  struct Step {
    const char* function;
    std::vector<Arg> args;
    vxErrorCode code;
    std::pair<int, int> cursor;
  };
  const Step steps[] = {
      // A line that ends exactly at the right margin stays; one more word
      // wraps to the left margin.
      {"SetMargins", {0, 39}, 0, {0, 0}},
      {"Print", {"aaa b"}, 0, {40, 0}},
      {"Locate", {0, 0}, 0, {0, 0}},
      {"Print", {"aaa bb"}, 0, {16, 8}},
      // Margins are clamped to the picture first, then checked.
      {"SetMargins", {100, 300}, 0, {100, 0}},
      {"Print", {"x"}, 0, {108, 0}},
      {"SetMargins", {-5, 10000}, 0, {0, 0}},
      {"SetMargins", {700, 800}, 1055, {0, 0}},
      {"SetMargins", {50, 50}, 1055, {0, 0}},
      // Locate: bare constants are refused, with an offset they are plain
      // numbers (left of the margin: the left margin).
      {"Locate", {POS_CENTER, 0}, 1337, {0, 0}},
      {"Locate", {POS_RIGHT, 0}, 1337, {0, 0}},
      {"Locate", {0, POS_BOTTOM}, 1337, {0, 0}},
      {"Locate", {0, POS_TOP}, 1337, {0, 0}},
      {"Locate", {POS_CENTER + 10, 5}, 0, {0, 5}},
      {"Locate", {320, POS_TOPOUT}, 0, {320, POS_TOPOUT}},
      {"Locate", {700, -4}, 0, {0, -4}},
      {"Locate", {0, 0}, 0, {0, 0}},
      // Tab stops stay ascending, equal ones after each other; a tab with
      // no stop to its right starts the next line.
      {"AddTab", {100, 50, 50, 200}, 0, {0, 0}},
      {"AddTab", {-1}, 1154, {0, 0}},
      {"Print", {"a\tb"}, 0, {58, 0}},
      {"Print", {"\tc"}, 0, {108, 0}},
      {"Print", {"\t\td"}, 0, {8, 8}},
      {"ResetTabs", {}, 0, {8, 8}},
      {"ResetTabs", {1}, 1193, {8, 8}},
      {"Print", {"\tz"}, 0, {8, 16}},
      {"NPrint", {""}, 0, {0, 24}},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(call(s.function, s.args), s.code) << s.function;
    EXPECT_EQ(cursor(), s.cursor) << s.function;
  }
  EXPECT_EQ(d->marginLeft, 0);
  EXPECT_EQ(d->marginRight, 639);
  // 33 stops: the first 32 are set, the 33rd is refused.
  std::vector<Arg> stops;
  for (int i = 0; i < 33; ++i) stops.push_back(i * 10);
  EXPECT_EQ(call("AddTab", stops), 1066);
  EXPECT_EQ(d->tabCount, 32);
  EXPECT_EQ(d->tabs[31], 310);
}

TEST_F(TextOutput, PrintErrorsLeaveTheCursor) {
  ASSERT_EQ(call("Locate", {16, 24}), 0);
  EXPECT_EQ(call("Print", {"x[bold]"}), 1251);
  EXPECT_EQ(cursor(), std::make_pair(16, 24));
  EXPECT_EQ(ink_box()[0], -1);
}

TEST_F(TextOutput, TextOutAtPositionConstantsWithOffsets) {
  struct Case {
    int x, y;
    std::vector<int> box;
  };
  // "AB" is 16 pixels wide; the formatter's picture of a line is 9 rows
  // high (the 8 of the font and one more); the ink starts at the pen and
  // fills rows 0 to 6.
  const Case cases[] = {
      {POS_CENTER + 10, 0, {322, 335, 0, 6}},
      {POS_RIGHT - 10, POS_BOTTOM, {614, 627, 471, 477}},
      {POS_LEFT, POS_CENTER - 4, {0, 13, 231, 237}},
  };
  for (const Case& c : cases) {
    clear();
    ASSERT_EQ(call("Locate", {5, 5}), 0);
    ASSERT_EQ(call("TextOut", {c.x, c.y, "AB"}), 0);
    EXPECT_EQ(ink_box(), c.box) << c.x << "," << c.y;
    EXPECT_EQ(cursor(), std::make_pair(5, 5));  // TextOut never moves it
  }
}

TEST_F(TextOutput, TextOutWrapsAtItsWidthOrWhereItsTableSays) {
  auto rows = [&] {
    // The rows of lines that have ink.
    std::vector<int> lines;
    for (int line = 0; line < 4; ++line) {
      bool ink = false;
      for (int y = line * 8; y < line * 8 + 8 && !ink; ++y)
        for (int x = 0; x < 200 && !ink; ++x) ink = bitmap_read_pixel(screen(), x, y, 0) != 0;
      if (ink) lines.push_back(line);
    }
    return lines;
  };
  clear();
  ASSERT_EQ(call("TextOut", {0, 0, "aaa bbb ccc", POS_LEFT, 60}), 0);
  EXPECT_EQ(rows(), (std::vector<int>{0, 1}));
  EXPECT_LT(ink_box()[1], 56);
  clear();
  // The table breaks before the third word, whatever the width says.
  ASSERT_EQ(call("TextOut", {0, 0, "aa bb cc dd", Arg::table({{"wordwrap", 20}, {"wordwraptable", Arg::list({2})}})}),
            0);
  EXPECT_EQ(rows(), (std::vector<int>{0, 1}));
  EXPECT_GE(ink_box()[1], 32);  // "aa bb" on one line
  clear();
  ASSERT_EQ(call("TextOut", {0, 0, "aa bb cc", Arg::table({{"wordwraptable", Arg::list({1, 2})}})}), 0);
  EXPECT_EQ(rows(), (std::vector<int>{0, 1, 2}));

  EXPECT_EQ(call("TextOut", {0, 0, "x", POS_LEFT, -1}), 1055);
  EXPECT_EQ(call("TextOut", {0, 0, "x", Arg::table({{"wordwrap", -1}})}), 1055);
  EXPECT_EQ(call("TextOut", {0, 0, "x", Arg::table({{"wordwraptable", Arg::list({1, "two"})}})}), 1189);
  std::vector<Arg> longest(VX_WORDWRAP_TABLE_SIZE - 2, Arg(1));
  EXPECT_EQ(call("TextOut", {0, 0, "x", Arg::table({{"wordwraptable", Arg::list(longest)}})}), 0);
  longest.push_back(1);
  EXPECT_EQ(call("TextOut", {0, 0, "x", Arg::table({{"wordwraptable", Arg::list(longest)}})}), 1066);
}

TEST_F(TextOutput, InKeyStrAcceptsWhatItsModeAllows) {
  struct Case {
    int mode, maxlen;
    std::vector<int> keys;
    const char* result;
  };
  const int BS = VXKEY_BACKSPACE, SP = VXKEY_SPACE, TAB = VXKEY_TAB, RET = VXKEY_RETURN;
  const Case cases[] = {
      {INPUT_NUMERICAL, 3, {'1', 'a', SP, '2', '3', '4', RET}, "123"},
      {INPUT_NUMERICAL, 3, {'1', '2', '3', BS, '9', '8', RET}, "129"},
      {INPUT_NUMERICAL, 0, {BS, BS, '7', VXKEY_F1, VXKEY_UP, VXKEY_ENTER}, "7"},
      {INPUT_ALPHABETICAL, 0, {'a', '1', TAB, 'B', RET}, "a B"},
      {INPUT_ALPHANUMERICAL, 0, {'a', '1', SP, '-', RET}, "a1 "},
      {INPUT_HEXNUMERICAL, 0, {'f', 'g', 'A', '0', RET}, "fA0"},
      {INPUT_ALL, 0, {'a', '[', '[', 'b', '-', 0xE9, 7, RET}, "a[[b-"},
      {9, 0, {'a', '1', RET}, ""},
      {INPUT_ALL, 0, {RET}, ""},
      // What follows Return in the same pass is not typed.
      {INPUT_ALL, 0, {'x', RET, 'y'}, "x"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(call("Locate", {0, 0}), 0);
    keys(c.keys);
    auto r = inkey({c.mode, c.maxlen});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r[0].text, c.result) << c.mode;
    EXPECT_EQ(g_os_event_count, 0);  // everything queued was consumed
    // Right after the reprinted text, on the input's line.
    EXPECT_EQ(cursor(), std::make_pair(int(8 * std::string(c.result).size()), 0)) << c.result;
  }
  EXPECT_FALSE(d->layersOn);
  EXPECT_EQ(count_layers(current_bgpic), 0);
  // Return on the last line there can be.
  ASSERT_EQ(call("Locate", {0, 2147483647}), 0);
  keys({VXKEY_RETURN});
  EXPECT_EQ(inkey({INPUT_ALL}).code, 0);
  EXPECT_EQ(cursor(), std::make_pair(0, 2147483647));
}

TEST_F(TextOutput, InKeyStrShowsWhatWasTypedAndOnlyStarsForPasswords) {
  for (int layers : {0, 1}) {
    open_display(2 + layers, layers);
    // Brackets show as typed, on the first drawing and when the layer
    // engine renders the line again.
    ASSERT_EQ(call("Locate", {0, 16}), 0);
    type("a[[b]");
    auto r = inkey({INPUT_ALL});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r[0].text, "a[[b]");
    EXPECT_EQ(cursor(), std::make_pair(40, 16));
    std::vector<uint32_t> shown = pixels();
    clear();
    ASSERT_EQ(call("Locate", {0, 16}), 0);
    ASSERT_EQ(call("Print", {"a[[[[b]]"}), 0);
    EXPECT_TRUE(shown == pixels()) << "layers " << layers;
    if (layers) {
      vxLayer* echo = first_layer(&current_bgpic->layers);
      ASSERT_NE(echo, nullptr);
      EXPECT_EQ(count_layers(current_bgpic), 2);
      ASSERT_EQ(render_layer(p.L, echo, 0), 0);
      vxBitmap* again = nullptr;
      ASSERT_EQ(get_layer_image(echo, echo->transformed, 0, &again, nullptr, nullptr, nullptr, nullptr), 0);
      vxBitmap* first = nullptr;
      ASSERT_EQ(get_layer_image(echo, echo->content, 0, &first, nullptr, nullptr, nullptr, nullptr), 0);
      ASSERT_EQ(again->width, first->width);
      for (int y = 0; y < first->height; ++y)
        for (int x = 0; x < first->width; ++x)
          ASSERT_EQ(bitmap_read_pixel(again, x, y, 0), bitmap_read_pixel(first, x, y, 0)) << x << "," << y;
    }

    // A password: the text comes back, only stars reach the screen and the
    // layers.
    clear();
    ASSERT_EQ(call("Locate", {0, 0}), 0);
    type("secret");
    r = inkey({INPUT_ALL, 0, 1});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r[0].text, "secret");
    shown = pixels();
    clear();
    ASSERT_EQ(call("Locate", {0, 0}), 0);
    ASSERT_EQ(call("Print", {"******"}), 0);
    EXPECT_TRUE(shown == pixels()) << "layers " << layers;
    if (layers)
      for (vxLayer* l = first_layer(&current_bgpic->layers); l; l = next_layer(l)) {
        auto* text = static_cast<vxTextLayerParams*>(l->content)->text;
        EXPECT_EQ(std::string(text).find("secret"), std::string::npos);
        EXPECT_EQ(std::string(text).find('s'), std::string::npos);
      }
    EXPECT_EQ(d->layersOn, layers);
  }
}

TEST_F(TextOutput, InKeyStrReleasesWhatWasTyped) {
  vxInputLine line;
  type("pass");
  ASSERT_EQ(input_text_line(p.L, INPUT_ALL, 0, 1, &line), 0);
  ASSERT_EQ(line.length, 4);
  EXPECT_EQ(std::string(line.text), "pass");
  release_input_line(&line);
  EXPECT_EQ(line.length, 0);
  for (char c : line.text) ASSERT_EQ(c, 0);
}

TEST_F(TextOutput, InKeyStrRefusals) {
  // Layers go on only as they may: not while the picture shows sprites.
  vxSpriteInstance sprite{};
  d->bgpic->sprites = &sprite;
  type("1");
  EXPECT_EQ(inkey({INPUT_ALL}).code, 1224);
  d->bgpic->sprites = nullptr;
  EXPECT_FALSE(d->layersOn);
  os_event_remove_through(p.L, -1, 1);

  ASSERT_EQ(p.call("CreateBrush", {1, 16, 16}).code, 0);
  ASSERT_EQ(call("SelectBrush", {1}), 0);
  EXPECT_EQ(inkey({INPUT_ALL}).code, 1082);
  ASSERT_EQ(call("EndSelect"), 0);
  ASSERT_EQ(call("CloseDisplay", {1}), 0);
  EXPECT_EQ(inkey({INPUT_ALL}).code, 1347);
  EXPECT_EQ(inkey({}).code, 1014);
  EXPECT_EQ(inkey({0, 0, 0, 0}).code, 1193);
}

TEST_F(TextOutput, AnErrorWhileEchoingTakesTheEchoBack) {
  // Every allocation failing in turn: the input answers 1000 with the
  // echoes taken back, the layers off again and the cursor where it was,
  // or succeeds.
  int failures = 0, clean = 0;
  for (long n = 0; n < 400; ++n) {
    clear();
    ASSERT_EQ(call("Locate", {24, 8}), 0);
    type("abcd");
    mem_fail_after(n);
    auto r = inkey({INPUT_ALL});
    mem_fail_after(-1);
    ASSERT_TRUE(r.code == 0 || r.code == 1000) << r.code;
    os_event_remove_through(p.L, -1, 1);
    EXPECT_FALSE(d->layersOn);
    EXPECT_EQ(count_layers(current_bgpic), 0);
    if (r.code == 0) {
      EXPECT_EQ(r[0].text, "abcd");
      break;
    }
    ++failures;
    EXPECT_EQ(cursor(), std::make_pair(24, 8));
    // Nothing of the echo stays on the screen.
    if (ink_box()[0] == -1) ++clean;
  }
  EXPECT_GT(failures, 4);
  EXPECT_EQ(clean, failures);
}

}  // namespace

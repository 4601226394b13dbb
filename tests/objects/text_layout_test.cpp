// The formatter's layout with the built-in font (8 pixels a character, line
// height 8): format tags to styles or error codes, runs, word wrap recorded
// and replayed, line breaks on words with style changes, tabs, and the
// trimming of trailing blanks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/position.h"
#include "objects/text_format.h"
#include "support/library_harness.h"

namespace {

struct Layout : ::testing::Test {
  vxtest::Player p;  // the constants of the format tags
  vxTextLayoutRequest request(const char* text, int wrap = 0) {
    vxTextLayoutRequest r;
    r.text = text;
    r.style = *get_text_style();
    r.wrap_width = wrap;
    r.align = POS_LEFT;
    return r;
  }
  vxErrorCode lay_out(const vxTextLayoutRequest& r, vxTextLayout* out) { return layout_rich_text(p.L, r, out); }
  // "text@x,y" for each run.
  std::vector<std::string> runs(const vxTextLayout& l) {
    std::vector<std::string> out;
    for (const vxTextRun& r : l.runs)
      out.push_back(l.plain.substr(size_t(r.start), size_t(r.length)) + "@" + std::to_string(r.x) + "," +
                    std::to_string(r.y));
    return out;
  }
  using Strings = std::vector<std::string>;
};

TEST_F(Layout, TagErrors) {
  struct Case {
    const char* text;
    vxErrorCode code;
  } cases[] = {
      {"a]b", 1252},
      {"[b", 1108},
      {"[bold]x", 1251},
      {"[color]x", 1253},
      {"[colorx=1]x", 1253},
      {"[/color]x", 1252},
      {"[shadow=$000000,65]x", 1055},
      {"[shadow=$000000,0]x", 1055},
      {"[edge=0,9]x", 1055},
      {"[color=\"red\"]x", 1024},
      {"[color=#BITMAP_DEFAULT]x", 1024},
      {"[color=#NO_SUCH_CONSTANT]x", 1042},
      {"[color=$]x", 1018},
      {"[color=]x", 1024},
      {"[b=1]x", 1251},         // a single letter ends at a blank or "]"
      {"[edge=1,2,3]x", 1108},  // two values at most
      {"[shadowy]x", 1108},
      {"[x]", 1251},
      {"[b\n]", 1251},
      {"[color=1 x", 1108},
  };
  for (const Case& c : cases) {
    vxTextLayout l;
    EXPECT_EQ(lay_out(request(c.text), &l), c.code) << c.text;
  }
}

TEST_F(Layout, TagsToStyles) {
  vxTextStyle base = *get_text_style();
  struct Case {
    const char* text;
    const char* plain;  // the tag-free text
    int32_t flags;      // of the last run
    uint32_t colour;
    uint32_t shadow_colour = 0;
    int32_t shadow_size = 4, direction = 3;
    uint32_t edge_colour = 0x0093DD;
    int32_t edge_size = 2;
  } cases[] = {
      {"[[b]] x", "[b] x", NORMAL, 0xFFFFFF},
      {"[b]x", "x", NORMAL | BOLD, 0xFFFFFF},
      {"[ B ][i][U]x", "x", NORMAL | BOLD | ITALIC | UNDERLINED, 0xFFFFFF},
      {"[b][ / b ]x", "x", NORMAL, 0xFFFFFF},
      {"[color=$FF0000]x", "x", NORMAL, 0xFF0000},
      {"[COLOR = $80FF0000]x", "x", NORMAL, 0x80FF0000},
      {"[color=-1]x", "x", NORMAL, 0xFFFFFFFF},
      {"[color=12.9]x", "x", NORMAL, 12},
      {"[color=%101]x", "x", NORMAL, 5},
      {"[color=#SHDWSOUTHEAST]x", "x", NORMAL, 3},
      {"[color=1][color=2][/color]x", "x", NORMAL, 1},
      {"[shadow]x", "x", NORMAL | SHADOW, 0xFFFFFF},
      {"[shadow=$00FF00,7]x", "x", NORMAL | SHADOW, 0xFFFFFF, 0x00FF00, 7, 3},
      {"[shadow = 1 , 2 , 9]x", "x", NORMAL | SHADOW, 0xFFFFFF, 1, 2, 9},
      {"[shadow=1,2,-1]x", "x", NORMAL | SHADOW, 0xFFFFFF, 1, 2, 255},
      {"[shadow=1][/shadow]x", "x", NORMAL, 0xFFFFFF, 1},
      {"[edge=$FF,8]x", "x", NORMAL | EDGE, 0xFFFFFF, 0, 4, 3, 0xFF, 8},
      {"[edge]x", "x", NORMAL | EDGE, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    vxTextLayout l;
    ASSERT_EQ(lay_out(request(c.text), &l), 0) << c.text;
    EXPECT_EQ(l.plain, c.plain) << c.text;
    ASSERT_FALSE(l.runs.empty()) << c.text;
    const vxTextStyle& s = l.runs.back().style;
    EXPECT_EQ(s.flags, c.flags) << c.text;
    EXPECT_EQ(s.colour, c.colour) << c.text;
    EXPECT_EQ(s.shadow_colour, c.shadow_colour) << c.text;
    EXPECT_EQ(s.shadow_size, c.shadow_size) << c.text;
    EXPECT_EQ(s.shadow_direction, c.direction) << c.text;
    EXPECT_EQ(s.edge_colour, c.edge_colour) << c.text;
    EXPECT_EQ(s.edge_size, c.edge_size) << c.text;
    EXPECT_EQ(s.font, base.font);
  }
}

TEST_F(Layout, RunsOfOneStyle) {
  struct Case {
    const char* text;
    int no_tags;
    Strings runs;
  } cases[] = {
      // The pending text at a style change becomes a run, even when empty.
      {"[color=$FF0000]red[/color]plain", 0, {"@0,0", "red@0,0", "plain@24,0"}},
      // A tag that changes nothing does not split.
      {"[b]x[b]y", 0, {"@0,0", "xy@0,0"}},
      {"a [b] c", 0, {"a @0,0", " c@16,0"}},
      {"ab\ncd\n", 0, {"ab@0,0", "cd@0,8"}},
      {"", 0, {" @0,0"}},  // an empty text is one blank
      // Without tags brackets are characters; doubled ones still collapse.
      {"[b]a]]b[[", 1, {"[b]a]b[@0,0"}},
  };
  for (const Case& c : cases) {
    vxTextLayoutRequest r = request(c.text);
    r.no_tags = c.no_tags;
    vxTextLayout l;
    ASSERT_EQ(lay_out(r, &l), 0) << c.text;
    EXPECT_EQ(runs(l), c.runs) << c.text;
  }
  // Lines far below 2^15 pixels keep their places.
  std::string tall;
  for (int k = 0; k < 5000; ++k) tall += "a\n";
  vxTextLayout many;
  ASSERT_EQ(lay_out(request(tall.c_str()), &many), 0);
  ASSERT_EQ(many.runs.size(), 5000u);
  EXPECT_EQ(many.runs.back().y, 4999 * 8);
  vxTextLayout l;
  ASSERT_EQ(lay_out(request("[color=1]a[color=2]b[/color]c[/color]d"), &l), 0);
  ASSERT_EQ(l.runs.size(), 5u);
  const uint32_t colours[] = {0xFFFFFF, 1, 2, 1, 0xFFFFFF};
  for (size_t k = 0; k < 5; ++k) EXPECT_EQ(l.runs[k].style.colour, colours[k]) << k;
}

TEST_F(Layout, WrapRecordsAndReplaysBreaks) {
  struct Case {
    const char* text;
    int wrap;
    Strings runs;
    std::vector<int32_t> breaks;
  } cases[] = {
      {"aaa bbb ccc", 60, {"aaa bbb @0,0", "ccc@0,8"}, {2}},
      {"aaa bbb ccc", 0, {"aaa bbb ccc@0,0"}, {}},
      // A word wider than the wrap width that starts a line stays and sticks out.
      {"wordwordword aa", 20, {"wordwordword @0,0", "aa@0,8"}, {0, 1}},
      {"a\nbbbbbb cc", 50, {"a@0,0", "bbbbbb @0,8", "cc@0,16"}, {2}},
      // A style change inside the overflowing word: its head moves along.
      {"aa b[b]bb", 30, {"aa @0,0", "b@0,8", "bb@8,8"}, {1}},
      // A first word with style changes that overflows starts its line: it
      // stays whole, nothing is lost and no line is left empty.
      {"[b]Longword[/b]x", 10, {"@0,0", "Longword@0,0", "x@64,0"}, {0}},
      {"Long[b]word", 10, {"Long@0,0", "word@32,0"}, {0}},
  };
  for (const Case& c : cases) {
    vxTextLayout l;
    ASSERT_EQ(lay_out(request(c.text, c.wrap), &l), 0) << c.text;
    EXPECT_EQ(runs(l), c.runs) << c.text;
    EXPECT_TRUE(l.recorded_breaks);
    EXPECT_EQ(l.breaks, c.breaks) << c.text;
    // Replaying the recorded breaks gives the same lines, at any wrap width.
    vxTextLayoutRequest again = request(c.text, 5);
    again.breaks = l.breaks.data();
    again.break_count = int32_t(l.breaks.size());
    if (!again.breaks) again.breaks = &c.wrap;  // an empty table still replays
    vxTextLayout r;
    ASSERT_EQ(lay_out(again, &r), 0) << c.text;
    EXPECT_EQ(runs(r), c.runs) << c.text;
    EXPECT_FALSE(r.recorded_breaks);
  }
  // A script's own table: break before the third word, whatever the width.
  const int32_t table[] = {2};
  vxTextLayoutRequest r = request("one two three four", 1000);
  r.breaks = table;
  r.break_count = 1;
  vxTextLayout l;
  ASSERT_EQ(lay_out(r, &l), 0);
  EXPECT_EQ(runs(l), (Strings{"one two @0,0", "three four@0,8"}));
}

TEST_F(Layout, TabsAtTheCursor) {
  const int32_t stops[] = {40, 80, 200};
  struct Case {
    const char* text;
    int32_t start_x, line_width;
    Strings runs;
    std::vector<int32_t> entries;
  } cases[] = {
      {"a\tb\tc", 0, 0, {"a@0,0", "b@40,0", "c@80,0"}, {0, 1}},
      // The stop beyond the line width, and no stop at all, begin new lines.
      {"a\tb\tc\td", 0, 150, {"a@0,0", "b@40,0", "c@80,0", "d@0,8"}, {0, 1, -1}},
      {"a\tb", 196, 0, {"a@196,0", "b@0,8"}, {-1}},
  };
  for (const Case& c : cases) {
    vxTextLayoutRequest r = request(c.text);
    r.kind = TEXTKIND_PRINT;
    r.start_x = c.start_x;
    r.line_width = c.line_width;
    r.tabs = stops;
    r.tab_count = 3;
    vxTextLayout l;
    ASSERT_EQ(lay_out(r, &l), 0) << c.text;
    EXPECT_EQ(runs(l), c.runs) << c.text;
    EXPECT_TRUE(l.recorded_tabs);
    EXPECT_EQ(l.tab_entries, c.entries) << c.text;
  }
  // Replayed, including an entry for a stop that is gone.
  const int32_t entries[] = {1, 7};
  vxTextLayoutRequest r = request("a\tb\tc");
  r.kind = TEXTKIND_PRINT;
  r.tabs = stops;
  r.tab_count = 3;
  r.tab_entries = entries;
  r.tab_entry_count = 2;
  vxTextLayout l;
  ASSERT_EQ(lay_out(r, &l), 0);
  EXPECT_EQ(runs(l), (Strings{"a@0,0", "b@80,0", "c@0,8"}));
  // Other kinds write tabs as blanks.
  vxTextLayout t;
  ASSERT_EQ(lay_out(request("a\tb"), &t), 0);
  EXPECT_EQ(runs(t), (Strings{"a b@0,0"}));
}

TEST_F(Layout, TrailingBlanks) {
  struct Case {
    const char* text;
    int32_t align;
    Strings runs;
  } cases[] = {
      {"ab  \ncd ", POS_LEFT, {"ab  @0,0", "cd @0,8"}},
      {"ab  \ncd ", POS_CENTER, {"ab@0,0", "cd@0,8"}},
      {"ab  \ncd ", 0, {"ab@0,0", "cd@0,8"}},  // any align but LEFT trims
      {"[u]ab [/u]x ", POS_LEFT, {"@0,0", "ab @0,0", "x @24,0"}},
      {"x [u]ab ", POS_LEFT, {"x @0,0", "ab@16,0"}},
      {"   ", POS_CENTER, {}},
  };
  for (const Case& c : cases) {
    vxTextLayoutRequest r = request(c.text);
    r.align = c.align;
    vxTextLayout l;
    ASSERT_EQ(lay_out(r, &l), 0) << c.text;
    EXPECT_EQ(runs(l), c.runs) << c.text;
  }
}

}  // namespace

// The draw library through the script machine: its defaults and constants,
// the two style setters, and the refusals of every command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "display/display.h"
#include "gfx/bitmap.h"
#include "gfx/font.h"
#include "objects/draw.h"
#include "objects/text_style.h"
#include "support/library_harness.h"

namespace {

using vxtest::Arg;

// Each test gets its own fixture, hence its own player, so style changes made by one test are not
// seen by the next. Within a test, the style and the display contents carry over from call to
// call, and several tables below depend on that.
struct DrawLibrary : ::testing::Test {
  vxtest::Player p;
  // Gives a reference to the library's current style and not a copy, so a read after p.call sees
  // what that command stored.
  vxDrawStyle& style() { return *get_draw_style(); }
  void SetUp() override {
    // The display must exist before it can be opened. A failed assertion here makes the test
    // framework skip the test body, so drawn() does not run without an open display. The
    // background colour 0 is what lets drawn() treat any other value as something drawn.
    ASSERT_EQ(p.call("CreateDisplay", {1, Arg::table({{"width", 64}, {"height", 48}, {"color", 0}})}).code, 0);
    ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
  }
  // Counts the pixels of the current display's picture that are not 0, from 0 to 64 x 48 = 3072. A
  // shape drawn in colour 0 would go uncounted, so calls that are expected to show up pass
  // 0xFFFFFF.
  int drawn() {
    int n = 0;
    vxBitmap* b = current_display->pictureBuffer;
    for (int y = 0; y < b->height; ++y)
      for (int x = 0; x < b->width; ++x) n += bitmap_read_pixel(b, x, y, 0) != 0;
    return n;
  }
};

TEST_F(DrawLibrary, OpensWithTheDefaultStyleAndItsConstants) {
  const vxDrawStyle& s = style();
  // Must run before any setter is called. Comparing whole vectors makes a failure print all twelve
  // fields side by side; both lists must keep the same order.
  EXPECT_EQ(std::vector<int>({s.fillStyle, s.formStyle, s.gradientStyle, s.gradientStartColour, s.gradientEndColour,
                              s.gradientAngle, s.edgeSize, s.edgeColour, s.shadowSize, s.shadowDirection,
                              s.shadowColour, s.outlineThickness}),
            std::vector<int>({FILLNONE, NORMAL, 2, 0x0000FF, 0, 0, 2, 0x0093DD, 4, SHDWSOUTHEAST, 0, 1}));
  const struct {
    const char* name;
    double value;
  } constants[] = {{"BLACK", 0},       {"MAROON", 0x800000}, {"SILVER", 0xC0C0C0}, {"FUCHSIA", 0xFF00FF},
                   {"AQUA", 0x00FFFF}, {"FILLNONE", 0},      {"FILLTEXTURE", 3},   {"BOX", 14},
                   {"CIRCLE", 15},     {"ELLIPSE", 16},      {"LINE", 17},         {"PLOT", 18},
                   {"POLYGON", 27},    {"ARC", 31},          {"LINEAR", 2},        {"EDGE", 64}};
  // The expected values are written as literals, not as the C++ names, so renumbering a constant
  // in the header fails here.
  for (auto c : constants) EXPECT_EQ(p.constant(c.name), c.value) << c.name;
  EXPECT_EQ(p.call("cls").code, 0);  // names are case-insensitive
}

TEST_F(DrawLibrary, SetFormStyleSwitchesFlagsOneAtATime) {
  // Each row holds one call and the complete style expected after it, including the fields that
  // the call must leave alone.
  struct Step {
    std::vector<Arg> args;
    vxErrorCode code;
    int flags, shadow_colour, shadow_size, direction, edge_colour, edge_size;
  };
  // The rows build on each other and cannot be reordered: the direction 3 in the first rows is
  // still the default. In the third row size 65 is held to 64 and direction 9 is ignored, leaving
  // 3; in the fourth, size 0 becomes 1 and direction 7 is taken. NORMAL clears the flags but keeps
  // colours and sizes.
  const Step steps[] = {
      // SHADOW alone keeps the shadow as it is.
      {{SHADOW}, 0, NORMAL | SHADOW, 0, 4, 3, 0x0093DD, 2},
      {{SHADOW, 0x123456}, 0, NORMAL | SHADOW, 0x123456, 4, 3, 0x0093DD, 2},
      {{SHADOW, 0x111111, 65, 9}, 0, NORMAL | SHADOW, 0x111111, 64, 3, 0x0093DD, 2},
      {{SHADOW, 0x111111, 0, 7}, 0, NORMAL | SHADOW, 0x111111, 1, 7, 0x0093DD, 2},
      {{EDGE, 0xFF0000, -3}, 0, NORMAL | SHADOW | EDGE, 0x111111, 1, 7, 0xFF0000, 1},
      // With four arguments EDGE changes neither colour nor size.
      {{EDGE, 0x00FF00, 30, 1}, 0, NORMAL | SHADOW | EDGE, 0x111111, 1, 7, 0xFF0000, 1},
      {{ANTIALIAS, 1}, ERR_TOO_MANY_ARGUMENTS, NORMAL | SHADOW | EDGE, 0x111111, 1, 7, 0xFF0000, 1},
      {{ANTIALIAS}, 0, NORMAL | SHADOW | EDGE | ANTIALIAS, 0x111111, 1, 7, 0xFF0000, 1},
      // NORMAL plus anything is NORMAL; further arguments are not read.
      {{NORMAL | SHADOW, "x"}, 0, NORMAL, 0x111111, 1, 7, 0xFF0000, 1},
      {{ANTIALIAS + SHADOW}, 0, NORMAL | ANTIALIAS | SHADOW, 0x111111, 1, 7, 0xFF0000, 1},
      {{}, ERR_NOT_ENOUGH_ARGUMENTS, NORMAL | ANTIALIAS | SHADOW, 0x111111, 1, 7, 0xFF0000, 1},
      {{SHADOW, 1, 2, 3, 4}, ERR_TOO_MANY_ARGUMENTS, NORMAL | ANTIALIAS | SHADOW, 0x111111, 1, 7, 0xFF0000, 1},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(p.call("SetFormStyle", s.args).code, s.code);
    const vxDrawStyle& d = style();
    // All six fields are compared for refused calls too, which shows that an error leaves the
    // style untouched.
    EXPECT_EQ(
        std::vector<int>({d.formStyle, d.shadowColour, d.shadowSize, d.shadowDirection, d.edgeColour, d.edgeSize}),
        std::vector<int>({s.flags, s.shadow_colour, s.shadow_size, s.direction, s.edge_colour, s.edge_size}))
        << vxtest::result_text(vxtest::CallResult{s.code, s.args});
  }
}

TEST_F(DrawLibrary, SetFillStyleValidatesBeforeItStores) {
  // All four values differ from the defaults, so a field that was not stored would be noticed.
  ASSERT_EQ(p.call("SetFillStyle", {FILLGRADIENT, 2, 0xFF0000, 0x00FF00, 45}).code, 0);
  EXPECT_EQ(std::vector<int>(
                {style().fillStyle, style().gradientStartColour, style().gradientEndColour, style().gradientAngle}),
            std::vector<int>({FILLGRADIENT, 0xFF0000, 0x00FF00, 45}));
  // A refused style leaves the one before, whole.
  EXPECT_EQ(p.call("SetFillStyle", {7, 3}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("SetFillStyle", {-1}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("SetFillStyle", {FILLGRADIENT, 2, "red", 0}).code, ERR_NUMBER_EXPECTED);
  // Had 7 or -1 been stored, the fill style would no longer be FILLGRADIENT.
  EXPECT_EQ(style().fillStyle, FILLGRADIENT);
  EXPECT_EQ(style().gradientStartColour, 0xFF0000);
  // The outline thickness: default 1, at least 1, at most 255.
  const struct {
    std::vector<Arg> args;
    int thickness;
  } thickness[] = {{{FILLNONE, 3}, 3}, {{FILLNONE}, 1}, {{FILLNONE, 0}, 1}, {{FILLNONE, 1000000}, 255}};
  // Order matters: the second row follows a thickness of 3, so its 1 shows that leaving out the
  // argument resets the value instead of keeping it.
  for (const auto& c : thickness) {
    ASSERT_EQ(p.call("SetFillStyle", c.args).code, 0);
    EXPECT_EQ(style().outlineThickness, c.thickness);
  }
  // The texture brush is looked up only when a shape uses it.
  ASSERT_EQ(p.call("SetFillStyle", {FILLTEXTURE, 77}).code, 0);
  EXPECT_EQ(style().textureBrush.id, 77);
  EXPECT_EQ(p.call("Box", {1, 1, 5, 5}).code, ERR_BRUSH_NOT_FOUND);
  EXPECT_EQ(p.call("Circle", {10, 10, 5}).code, ERR_BRUSH_NOT_FOUND);
  EXPECT_EQ(drawn(), 0);
}

TEST_F(DrawLibrary, RefusalsComeBeforeAnythingIsDrawn) {
  std::vector<Arg> long_polygon;
  // Gives 999 coordinate pairs, each value from 0 to 39, so that with the offset of 1 the polygon
  // lies inside the 64 x 48 display.
  for (int k = 0; k < 2 * 999; ++k) long_polygon.push_back((k * 7) % 40);
  // For the circles, take a box of 2r + 1: radius 1073741825 gives 2147483651, more than a 32-bit
  // int holds, and 40000 gives 80001 x 80001, about 6.4 billion pixels. For ReadPixel, x = 64 is
  // the first column past the right edge.
  const struct Case {
    const char* function;
    std::vector<Arg> args;
    vxErrorCode code;
  } cases[] = {
      {"Box", {1, 2, 3}, ERR_NOT_ENOUGH_ARGUMENTS},
      {"Box", {1, 2, 3, 4, 0, 0, 0, 0}, ERR_TOO_MANY_ARGUMENTS},
      {"Box", {1, 2, "wide", 4}, ERR_NUMBER_EXPECTED},
      {"Box", {1, 2, 0, 4}, ERR_WRONG_USAGE},
      {"Box", {1, 2, 4, 4, 0, Arg::table({{"anchorx", 2}})}, ERR_WRONG_USAGE},
      {"Box", {1, 2, 4, 4, 0, Arg::table({{"insertpos", -1}})}, ERR_INVALID_INSERT_POSITION},
      {"Circle", {10, 10, 0}, ERR_WRONG_USAGE},
      {"Circle", {10, 10, 1073741825}, ERR_WRONG_USAGE},
      {"Circle", {10, 10, 536870912}, ERR_WRONG_USAGE},  // a box beyond the limit
      {"Circle", {10, 10, 40000}, ERR_WRONG_USAGE},      // a picture beyond one plane
      {"Ellipse", {10, 10, 5, -1}, ERR_WRONG_USAGE},
      {"Arc", {10, 10, 5, 5, -1, 90}, ERR_WRONG_USAGE},
      {"Arc", {10, 10, 5, 5, 0, -90}, ERR_WRONG_USAGE},
      {"Arc", {10, 10, 5, 5, 90, 90}, 0},  // equal angles draw nothing
      {"Polygon", {1, 1, 5, 3}, ERR_TABLE_EXPECTED},
      {"Polygon", {1, 1, Arg::list({0, 0, 5, 5}), 1}, ERR_WRONG_USAGE},
      {"Polygon", {1, 1, Arg::list(long_polygon), 1000}, ERR_WRONG_USAGE},
      {"Polygon", {1, 1, Arg::list({0, 0, "far", 5}), 2}, ERR_NUMBER_EXPECTED_IN_FIELD},
      {"Polygon", {1, 1, Arg::list({0, 0, 2e9, 5}), 2}, ERR_WRONG_USAGE},
      {"Line", {1, 1, 3e9, 1}, ERR_WRONG_USAGE},
      {"Line", {1, 1, 5}, ERR_NOT_ENOUGH_ARGUMENTS},
      {"Plot", {1}, ERR_NOT_ENOUGH_ARGUMENTS},
      {"ReadPixel", {1, 2, 3}, ERR_TOO_MANY_ARGUMENTS},
      {"ReadPixel", {64, 0}, ERR_PIXEL_OUT_OF_RANGE},
      {"ReadPixel", {0, -1}, ERR_PIXEL_OUT_OF_RANGE},
      {"Cls", {0, 0}, ERR_TOO_MANY_ARGUMENTS},
  };
  // The display is not cleared between rows, so once a row draws something, the rows after it fail
  // as well; look at the first failure. Calls that do draw have to stay below this loop.
  for (const Case& c : cases) {
    EXPECT_EQ(p.call(c.function, c.args).code, c.code) << c.function << " " << vxtest::result_text({0, c.args});
    EXPECT_EQ(drawn(), 0) << c.function;
  }
  // The longest polygon and the shortest work; a table shorter than the
  // count gives zeros for what is missing.
  EXPECT_EQ(p.call("Polygon", {1, 1, Arg::list(long_polygon), 999, 0xFFFFFF}).code, 0);
  EXPECT_GT(drawn(), 0);
  // The vertices are (10, 0) and (0, 0). Only the result code is checked, since the polygon before
  // it has already left pixels.
  EXPECT_EQ(p.call("Polygon", {1, 1, Arg::list({10}), 2, 0xFFFFFF}).code, 0);
  // Plot and ReadPixel far outside: nothing plotted; out of range.
  EXPECT_EQ(p.call("Plot", {5e9, 0, 0xFFFFFF}).code, 0);
  EXPECT_EQ(p.call("ReadPixel", {5e9, 0}).code, ERR_PIXEL_OUT_OF_RANGE);
}

}  // namespace

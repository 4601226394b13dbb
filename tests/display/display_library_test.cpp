// The display library through the script machine: the display lifecycle and
// its errors, titles, scaling modes and the front buffer of scaled double
// buffering, drag and size regions and the position constants of windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/applet.h"
#include "core/errors.h"
#include "display/display.h"
#include "display/position.h"
#include "display/screen_mode.h"
#include "gfx/bitmap.h"
#include "libs/libs.h"
#include "objects/bgpic.h"
#include "support/library_harness.h"

namespace {

using vxtest::Arg;

// Drives the display commands by name through a script player, then checks the returned codes
// against the display structure that the commands left behind. Tests on this fixture share one
// player for the whole test, so their calls build on each other; the table-driven tests make a
// player for each row, so display 1 can be created again every time. The display is reached either
// by find_display, which works before it is opened, or by current_display, which is read after
// OpenDisplay has succeeded.
struct DisplayLibrary : ::testing::Test {
  vxtest::Player p;
};

// The calls form one sequence: display 1 and a second display known by its handle are created,
// opened in turn, and then freed or closed, so moving a line changes the codes expected after it.
TEST_F(DisplayLibrary, Lifecycle) {
  ASSERT_EQ(p.call("CreateDisplay", {1, Arg::table({{"width", 320}, {"height", 200}, {"color", 0x204080}})}).code, 0);
  vxDisplay* d = nullptr;
  ASSERT_EQ(find_display({1, nullptr}, &d), 0);
  EXPECT_EQ(d->width, 320);
  ASSERT_NE(d->bgpic, nullptr);
  EXPECT_EQ(bitmap_read_pixel(d->pictureBuffer, 5, 5, 0), 0x204080u);
  // A display created with Nil answers its handle.
  auto nil = p.call("CreateDisplay", {nullptr});
  ASSERT_EQ(nil.code, 0);
  // Without a number from the script, the returned handle is the test's way to name this display
  // in the later calls.
  ASSERT_EQ(nil[0].kind, Arg::HANDLE);
  EXPECT_EQ(p.call("OpenDisplay", {1}).code, 0);
  EXPECT_EQ(current_display, d);
  EXPECT_EQ(d->openState, DISPSTATE_OPEN);
  EXPECT_EQ(p.call("OpenDisplay", {1}).code, ERR_WRONG_USAGE);          // already open
  EXPECT_EQ(p.call("FreeDisplay", {1}).code, ERR_FREE_ACTIVE_DISPLAY);  // the current display
  // Opening the second display makes it the current one, which is why freeing display 1 succeeds
  // next although the same call was refused above.
  EXPECT_EQ(p.call("OpenDisplay", {Arg::of_handle(nil[0].handle)}).code, 0);
  EXPECT_EQ(p.call("FreeDisplay", {1}).code, 0);
  EXPECT_EQ(p.call("SelectDisplay", {1}).code, ERR_DISPLAY_NOT_FOUND);
  // The address of the player is a handle that belongs to no display; it gives a different error
  // from an unknown number.
  EXPECT_EQ(p.call("SelectDisplay", {Arg::of_handle(&p)}).code, ERR_OBJECT_NOT_FOUND);
  EXPECT_EQ(p.call("CloseDisplay", {Arg::of_handle(nil[0].handle)}).code, 0);
  // Closing does not remove the display: the handle is still found, and the refusal is about its
  // state.
  EXPECT_EQ(p.call("CloseDisplay", {Arg::of_handle(nil[0].handle)}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("CreateDisplay", {}).code, ERR_NOT_ENOUGH_ARGUMENTS);
  EXPECT_EQ(p.call("FreeDisplay", {1, 2}).code, ERR_TOO_MANY_ARGUMENTS);
}

TEST_F(DisplayLibrary, TitlesUpTo255Characters) {
  ASSERT_EQ(p.call("CreateDisplay", {1}).code, 0);
  ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
  EXPECT_EQ(p.call("SetTitle", {std::string(255, 'a')}).code, 0);
  EXPECT_EQ(std::string(current_display->title).size(), 255u);
  // The title is refused, not cut to 255 characters.
  EXPECT_EQ(p.call("SetTitle", {std::string(256, 'a')}).code, 1055);
}

// fx is the scale width over the script's width of 320: 640 / 320 = 2.0 and 160 / 320 = 0.5. The
// row with zero sizes passes no scale size at all.
TEST(DisplayScaling, ScaleModes) {
  struct Case {
    int mode;
    int scale_w, scale_h;
    bool autoscale, layer;
    double fx;
  } cases[] = {
      {0, 0, 0, false, false, 1.0},
      {1, 640, 400, true, false, 2.0},
      {2, 160, 100, false, true, 0.5},
  };
  for (const Case& c : cases) {
    vxtest::Player q;
    auto opts = Arg::table({{"width", 320}, {"height", 200}, {"scalemode", c.mode}});
    if (c.scale_w) {
      opts.fields.emplace_back("scalewidth", c.scale_w);
      opts.fields.emplace_back("scaleheight", c.scale_h);
    }
    ASSERT_EQ(q.call("CreateDisplay", {1, opts}).code, 0) << c.mode;
    ASSERT_EQ(q.call("OpenDisplay", {1}).code, 0);
    vxDisplay* d = current_display;
    EXPECT_EQ(d->scaleAuto != 0, c.autoscale);
    EXPECT_EQ(d->scaleLayer != 0, c.layer);
    EXPECT_DOUBLE_EQ(d->scaleX, c.fx) << c.mode;
    // The script's size stays the picture's; the window shows the scale size.
    EXPECT_EQ(d->bgpic->scaledWidth, 320);
    EXPECT_EQ(d->width, c.scale_w ? c.scale_w : 320);
    // With layer scaling the background picture itself takes the scale size, here 160, while its
    // scaledWidth still reports 320.
    if (c.layer) {
      EXPECT_EQ(d->bgpic->curWidth, c.scale_w);
    }
  }
}

// The first two rows change the scale size in the middle of double buffering, so the front buffer
// must leave its initial width of 640; the last row changes only the picture and must leave
// 640x400 in place.
TEST(DisplayScaling, DoubleBufferedFrontBufferFollowsTheScaleSize) {
  // The script's picture stays 320x200; the front buffer is the window's.
  struct Case {
    const char* how;
    int scale_w, scale_h;
  } cases[] = {{"window", 480, 300}, {"attributes", 800, 500}, {"picture", 640, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    vxtest::Player q;
    auto opts =
        Arg::table({{"width", 320}, {"height", 200}, {"scalemode", 1}, {"scalewidth", 640}, {"scaleheight", 400}});
    ASSERT_EQ(q.call("CreateDisplay", {1, opts}).code, 0);
    ASSERT_EQ(q.call("OpenDisplay", {1}).code, 0);
    ASSERT_EQ(q.call("BeginDoubleBuffer").code, 0);
    vxDisplay* d = current_display;
    ASSERT_EQ(d->frontBuffer->width, 640);
    std::string how = c.how;
    if (how == "window") {  // the user resized the window, as the pump passes it on
      ASSERT_EQ(resize_display_core(q.L, d, KEEPPOSITION, KEEPPOSITION, c.scale_w, c.scale_h, 0, 0, 0), 0);
    } else if (how == "attributes") {
      auto scale = Arg::table({{"scalewidth", c.scale_w}, {"scaleheight", c.scale_h}});
      ASSERT_EQ(q.call("SetDisplayAttributes", {scale}).code, 0);
    } else {  // the script's size changes, the scale size stays
      ASSERT_EQ(q.call("ChangeDisplaySize", {160, 100}).code, 0);
    }
    EXPECT_EQ(d->scaleWidth, c.scale_w);
    EXPECT_EQ(d->scaleHeight, c.scale_h);
    ASSERT_NE(d->frontBuffer, nullptr);
    // The buffer is read through the display again, since a pointer kept from before the resize
    // might be stale.
    EXPECT_EQ(d->frontBuffer->width, c.scale_w);
    EXPECT_EQ(d->frontBuffer->height, c.scale_h);
    EXPECT_EQ(q.call("Flip").code, 0);
    EXPECT_EQ(q.call("EndDoubleBuffer").code, 0);
  }
}

TEST(DisplayRegions, AtMost64OfEachKind) {
  struct Case {
    const char* key;
    int count;
    vxErrorCode want;
  } cases[] = {{"dragregion", 64, 0}, {"dragregion", 65, 1066}, {"sizeregion", 64, 0}, {"sizeregion", 65, 1066}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " " << c.count);
    vxtest::Player q;
    std::vector<Arg> regions;
    // Each region's x is its index, so the last one can be recognised below.
    for (int i = 0; i < c.count; ++i) regions.push_back(Arg::table({{"x", i}, {"y", 1}, {"width", 2}, {"height", 3}}));
    auto opts = Arg::table({{"width", 320}, {"height", 200}, {c.key, Arg::list(regions)}});
    ASSERT_EQ(q.call("CreateDisplay", {1, opts}).code, c.want);
    vxDisplay* d = nullptr;
    if (c.want) {
      // One region too many fails the whole creation: no display 1 is left behind with the first
      // 64.
      EXPECT_NE(find_display({1, nullptr}, &d), 0);
      continue;
    }
    ASSERT_EQ(find_display({1, nullptr}, &d), 0);
    bool drag = std::string(c.key) == "dragregion";
    EXPECT_EQ(drag ? d->dragRegionCount : d->sizeRegionCount, 64);
    // Index 63 is the last slot; x 63 there shows that the regions keep their order and that the
    // final one is stored.
    const vxDisplayRegion& last = (drag ? d->dragRegions : d->sizeRegions)[63];
    EXPECT_EQ(last.x, 63);
    EXPECT_EQ(last.height, 3);
  }
}

// Both lookups are given nothing but the script state.
TEST_F(DisplayLibrary, RunRecords) {
  EXPECT_EQ(get_command_line_info(p.L), p.config);
  EXPECT_EQ(get_applet_info(p.L), p.applet);
}

TEST_F(DisplayLibrary, GraphicsConstantsAndColours) {
  EXPECT_EQ(p.constant("CENTER"), -100000);
  EXPECT_EQ(p.constant("KEEPASPRAT"), 100000);
  EXPECT_EQ(p.constant("SCALEMODE_LAYER"), 2);
  // 255 * 65536 + 128 * 256 = 16744448.
  EXPECT_EQ(p.call("RGB", {255, 128, 0})[0].number, 16744448);
  // A component above 255 is neither clamped nor refused: 256 * 256 = 65536 carries into the red
  // byte.
  EXPECT_EQ(p.call("RGB", {0, 256, 0})[0].number, 65536);
  // Half of 255 is 127.5, and the result is 127 (0x7F) in each channel, so it is not rounded up.
  EXPECT_EQ(p.call("MixRGB", {0, 0xFFFFFF, 128})[0].number, 0x7F7F7F);
  EXPECT_EQ(p.call("MixRGB", {0, 0xFFFFFF, 256}).code, ERR_WRONG_USAGE);
  // The 128 lands in the top byte as 0x80; the value does not fit a signed 32-bit integer, hence
  // the unsigned literal.
  EXPECT_EQ(p.call("ARGB", {128, 0xFF0000})[0].number, 0x80FF0000u);
  EXPECT_EQ(p.call("DumpVideoTime")[0].number, -1);
}

}  // namespace

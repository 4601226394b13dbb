// Window functions of the display library, screen-mode switches, the
// start-up displays with backfills and a full-screen size, and the graphics
// library's colour, pen and pacing queries, through the script machine.
#include "display/screen_mode.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "core/mem.h"
#include "display/display.h"
#include "display/startup_screen.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "osdep/os.h"
#include "support/library_harness.h"

// The frame sizes the platform keeps from the last framed window (headless
// there is none, and so no frame); the geometry test sets them.
extern int g_border_left, g_border_top, g_border_right, g_border_bottom;

namespace {

using vxtest::Arg;

const std::string kBrushFile = std::string(VX_TEST_DATA) + "/gfx/bmp_24bpp.bmp";  // 37 x 21

vxDisplay* display(int id) {
  vxDisplay* d = nullptr;
  find_display({id, nullptr}, &d);
  return d;
}

// The backdrop display the start-up or a mode switch made, or none.
vxDisplay* backfill_display() {
  for (vxDisplay* d = display_list; d; d = d->next)
    if (d->private1) return d;
  return nullptr;
}

int screen_width() { return int(os_get_attribute(nullptr, OSATTR_SCREEN_WIDTH)); }
int screen_height() { return int(os_get_attribute(nullptr, OSATTR_SCREEN_HEIGHT)); }

vxStartupScreen windowed() {
  vxStartupScreen s{};
  s.displayMode = 1;
  s.hideTitleBar = -1;
  s.screenWidth = s.screenHeight = s.screenDepth = -1;
  s.backfill.startColour = s.backfill.endColour = -1;
  s.backfill.pictureTransparency = -1;
  return s;
}

struct ScreenModes : ::testing::Test {
  vxtest::Player p;
  void SetUp() override {
    ASSERT_EQ(p.call("CreateDisplay", {1, Arg::table({{"width", 160}, {"height", 120}, {"color", 0x102030}})}).code, 0);
  }
};

TEST_F(ScreenModes, WindowFunctionsMoveHideShowAndActivate) {
  vxDisplay* d = display(1);
  // Not open yet: hiding, showing and activating are refused; a move is
  // stored for the opening.
  EXPECT_EQ(p.call("SelectDisplay", {1}).code, 0);
  EXPECT_EQ(p.call("HideDisplay").code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("ShowDisplay").code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("ActivateDisplay", {1}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("MoveDisplay", {10, 20}).code, 0);
  EXPECT_EQ(d->x, 10);
  EXPECT_EQ(d->y, 20);
  ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
  EXPECT_EQ(p.call("ActivateDisplay", {1}).code, 0);
  // Position constants are resolved against the usable area, the window's
  // frame included.
  vxScreenRect r{};
  os_get_attribute(&r, OSATTR_USABLE_RECT);
  EXPECT_EQ(p.call("MoveDisplay", {p.constant("RIGHT"), p.constant("BOTTOM")}).code, 0);
  EXPECT_EQ(d->x + d->width + d->borderWidth, r.x + r.width);
  EXPECT_EQ(d->y + d->height + d->borderHeight, r.y + r.height);
  EXPECT_EQ(p.call("MoveDisplay", {10}).code, ERR_NOT_ENOUGH_ARGUMENTS);
  // Minimised and back.
  EXPECT_EQ(p.call("ShowDisplay").code, ERR_WRONG_USAGE);
  ASSERT_EQ(p.call("HideDisplay").code, 0);
  EXPECT_EQ(d->openState, DISPSTATE_MINIMIZED);
  EXPECT_EQ(d->active, 0);
  EXPECT_EQ(p.call("HideDisplay").code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("ActivateDisplay", {1}).code, ERR_WRONG_USAGE);
  ASSERT_EQ(p.call("ShowDisplay").code, 0);
  EXPECT_EQ(d->openState, DISPSTATE_OPEN);
  EXPECT_EQ(d->active, 1);
  EXPECT_EQ(p.call("ActivateDisplay", {7}).code, ERR_DISPLAY_NOT_FOUND);
}

TEST_F(ScreenModes, ChangeDisplayModeSwitchesEveryOpenDisplay) {
  ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
  vxDisplay* d = display(1);
  struct Refusal {
    std::vector<Arg> args;
    vxErrorCode rc;
  } refusals[] = {
      {{3}, ERR_WRONG_USAGE},          {{2}, ERR_WRONG_USAGE},         {{2, 0, 480}, ERR_WRONG_USAGE},
      {{2, 640, -1}, ERR_WRONG_USAGE}, {{}, ERR_NOT_ENOUGH_ARGUMENTS},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(p.call("ChangeDisplayMode", r.args).code, r.rc) << r.args.size();
  EXPECT_EQ(fullscreen_active, 0);
  // Windowed while windowed: nothing to do.
  EXPECT_EQ(p.call("ChangeDisplayMode", {1}).code, 0);
  EXPECT_EQ(fullscreen_active, 0);
  // Full screen: the window is opened again borderless and fixed over a
  // black backdrop of the screen's size.
  ASSERT_EQ(p.call("ChangeDisplayMode", {2, 640, 480}).code, 0);
  EXPECT_EQ(fullscreen_active, 1);
  EXPECT_EQ(d->openState, DISPSTATE_OPEN);
  EXPECT_TRUE(d->flags & DISPF_BORDERLESS);
  EXPECT_TRUE(d->flags & DISPF_FIXED);
  vxDisplay* backdrop = backfill_display();
  ASSERT_NE(backdrop, nullptr);
  EXPECT_EQ(backdrop->width, screen_width());
  EXPECT_EQ(bitmap_read_pixel(backdrop->bgpic->origBitmap, 0, 0, 0), 0u);
  // Back to a window: framed again, no backdrop.
  ASSERT_EQ(p.call("ChangeDisplayMode", {1}).code, 0);
  EXPECT_EQ(fullscreen_active, 0);
  EXPECT_FALSE(d->flags & DISPF_BORDERLESS);
  EXPECT_EQ(d->openState, DISPSTATE_OPEN);
  EXPECT_EQ(backfill_display(), nullptr);
}

TEST(ScreenModeStart, GradientAndTextureBackfillsBehindTheStartUpAndEveryModeSwitch) {
  struct Case {
    const char* what;
    int kind;
  } cases[] = {{"gradient", 2}, {"texture", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxtest::Player q;
    ASSERT_EQ(q.call("CreateDisplay", {1, Arg::table({{"width", 160}, {"height", 120}})}).code, 0);
    ASSERT_EQ(q.call("LoadBrush", {9, kBrushFile}).code, 0);
    vxBrush* texture = nullptr;
    ASSERT_EQ(find_brush({9, nullptr}, &texture, 0), 0);
    vxStartupScreen s = windowed();
    s.backfill.kind = c.kind;
    s.backfill.startColour = 0xFF0000;
    s.backfill.endColour = 0x0000FF;
    std::snprintf(s.backfill.brushFile, sizeof s.backfill.brushFile, "%s", kBrushFile.c_str());
    ASSERT_EQ(open_startup_displays(&s), 0);
    const int w = screen_width(), h = screen_height();
    auto check = [&] {
      vxDisplay* backdrop = backfill_display();
      ASSERT_NE(backdrop, nullptr);
      ASSERT_NE(backdrop->bgpic, nullptr);
      vxBitmap* bm = backdrop->bgpic->origBitmap;
      ASSERT_EQ(bm->width, w);
      ASSERT_EQ(bm->height, h);
      EXPECT_TRUE(backdrop->flags & DISPF_BORDERLESS);
      if (c.kind == 2) {
        // From the start colour at the top to (one step short of) the end
        // colour at the bottom, the same across each row.
        auto near = [](uint32_t got, uint32_t want) {
          for (int sh = 0; sh < 24; sh += 8) EXPECT_NEAR(int(got >> sh & 255), int(want >> sh & 255), 3) << sh;
        };
        near(bitmap_read_pixel(bm, 0, 0, 0), 0xFF0000u);
        near(bitmap_read_pixel(bm, w - 1, h - 1, 0), 0x0000FFu);
        near(bitmap_read_pixel(bm, w / 3, h / 2, 0), 0x800080u);
        EXPECT_EQ(bitmap_read_pixel(bm, 0, h / 2, 0), bitmap_read_pixel(bm, w - 1, h / 2, 0));
      } else {
        // The brush tiled from the corner.
        for (int y : {0, 20, 21, h - 1})
          for (int x : {0, 36, 37, 100, w - 1})
            ASSERT_EQ(bitmap_read_pixel(bm, x, y, 0), bitmap_read_pixel(texture->bitmap, x % 37, y % 21, 0))
                << x << "," << y;
      }
    };
    check();
    // The applet's own backfill stays behind every mode switch.
    ASSERT_EQ(q.call("ChangeDisplayMode", {2, w, h}).code, 0);
    check();
    ASSERT_EQ(q.call("ChangeDisplayMode", {1}).code, 0);
    check();
  }
}

TEST(ScreenModeStart, FullScreenAtTheScreenSizeItAsksFor) {
  // SCRWIDTH and SCRHEIGHT: -1 the window's size with its frame (kept -1),
  // 0 the screen's (stored back), others as given. Display 1 opens
  // borderless and fixed, full screen, over the forced black backdrop.
  struct Case {
    int width, height;
    int stored_w, stored_h;  // -2: the screen's size
  } cases[] = {{-1, -1, -1, -1}, {0, 0, -2, -2}, {160, 120, 160, 120}, {800, 0, 800, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    vxtest::Player p;
    ASSERT_EQ(p.call("CreateDisplay", {1, Arg::table({{"width", 160}, {"height", 120}})}).code, 0);
    vxStartupScreen s = windowed();
    s.displayMode = 2;
    s.screenWidth = c.width;
    s.screenHeight = c.height;
    ASSERT_EQ(open_startup_displays(&s), 0);
    vxDisplay* d = display(1);
    EXPECT_EQ(fullscreen_active, 1);
    EXPECT_EQ(d->openState, DISPSTATE_OPEN);
    EXPECT_TRUE(d->flags & DISPF_BORDERLESS);
    EXPECT_TRUE(d->flags & DISPF_FIXED);
    EXPECT_EQ(s.screenWidth, c.stored_w == -2 ? screen_width() : c.stored_w);
    EXPECT_EQ(s.screenHeight, c.stored_h == -2 ? screen_height() : c.stored_h);
    EXPECT_GT(s.screenDepth, 0);  // the desktop's depth, stored back
    vxDisplay* backdrop = backfill_display();
    ASSERT_NE(backdrop, nullptr);
    EXPECT_EQ(bitmap_read_pixel(backdrop->bgpic->origBitmap, 1, 1, 0), 0u);
  }
}

TEST(ScreenModeStart, FullScreenGeometryOfAFramedWindow) {
  // A frame of 10 x 30 around 160 x 120: a screen size that holds the framed
  // window keeps the frame; one between the content and the framed window
  // takes the frame away; one smaller than the content gives the framed
  // window's own size.
  vxtest::Player p;
  ASSERT_EQ(p.call("CreateDisplay", {1, Arg::table({{"width", 160}, {"height", 120}})}).code, 0);
  vxDisplay* d = display(1);
  g_border_left = g_border_right = g_border_bottom = 5;
  g_border_top = 25;
  struct Case {
    int width, height;
    int want_w, want_h;
    bool borderless;
  } cases[] = {
      {200, 200, 200, 200, false},
      {165, 140, 165, 140, true},
      {100, 100, 170, 150, false},
      {-1, -1, 170, 150, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    d->flags &= ~DISPF_BORDERLESS;
    vxStartupScreen s = windowed();
    s.screenWidth = c.width;
    s.screenHeight = c.height;
    int w = 0, h = 0;
    get_fullscreen_geometry(&s, d, &w, &h);
    EXPECT_EQ(w, c.want_w);
    EXPECT_EQ(h, c.want_h);
    EXPECT_EQ((d->flags & DISPF_BORDERLESS) != 0, c.borderless);
  }
  g_border_left = g_border_right = g_border_bottom = g_border_top = 0;
}

TEST(GraphicsQueries, ColourChannelsPensRealColoursAndTheFpsLimit) {
  vxtest::Player p;
  struct Channels {
    double colour;
    int red, green, blue;
  } colours[] = {
      {0x123456, 0x12, 0x34, 0x56},  {0xFF000000u, 0, 0, 0},  // the transparency byte is no channel
      {4294967295.0, 255, 255, 255},                          // from 2^31 up: the 32-bit pattern
      {-1, 255, 255, 255},           {0x80FF00, 0x80, 0xFF, 0x00},
  };
  for (const Channels& c : colours) {
    EXPECT_EQ(p.call("Red", {c.colour})[0].number, c.red) << c.colour;
    EXPECT_EQ(p.call("Green", {c.colour})[0].number, c.green) << c.colour;
    EXPECT_EQ(p.call("Blue", {c.colour})[0].number, c.blue) << c.colour;
  }
  EXPECT_EQ(p.call("Red").code, ERR_NOT_ENOUGH_ARGUMENTS);
  EXPECT_EQ(p.call("Blue", {"x"}).code, ERR_NUMBER_EXPECTED);
  // Every picture has 32-bit pixels: a colour is shown as it is.
  EXPECT_EQ(p.call("GetRealColor", {0x123457})[0].number, 0x123457);
  EXPECT_EQ(p.call("GetRealColor", {0xFFFFFFFFu})[0].number, 4294967295.0);
  // Pens: none without a pen table (no picture of this system has one).
  ASSERT_EQ(p.call("CreateDisplay", {1, Arg::table({{"width", 8}, {"height", 8}})}).code, 0);
  ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
  EXPECT_EQ(p.call("GetPen", {3})[0].number, 4294967295.0);
  // With a pen table the pen number is clamped to 0..255.
  auto* pens = static_cast<uint32_t*>(mem_alloc(256 * sizeof(uint32_t), 0));
  for (int i = 0; i < 256; ++i) pens[i] = 0xA00000u + uint32_t(i);
  current_bgpic->palette = pens;
  EXPECT_EQ(p.call("GetPen", {3})[0].number, 0xA00003);
  EXPECT_EQ(p.call("GetPen", {300})[0].number, 0xA000FF);
  EXPECT_EQ(p.call("GetPen", {-5})[0].number, 0xA00000);
  // The pacing rate: the limit SetFPSLimit set, else the screen's refresh
  // rate (a negative limit is none).
  const double refresh = p.call("GetFPSLimit")[0].number;
  EXPECT_GT(refresh, 0);
  ASSERT_EQ(p.call("SetFPSLimit", {25}).code, 0);
  EXPECT_EQ(p.call("GetFPSLimit")[0].number, 25);
  ASSERT_EQ(p.call("SetFPSLimit", {-3}).code, 0);
  EXPECT_EQ(p.call("GetFPSLimit")[0].number, refresh);
  ASSERT_EQ(p.call("SetFPSLimit", {25}).code, 0);
  ASSERT_EQ(p.call("SetFPSLimit", {0}).code, 0);
  EXPECT_EQ(p.call("GetFPSLimit")[0].number, refresh);
  EXPECT_EQ(p.call("GetFPSLimit", {1}).code, ERR_TOO_MANY_ARGUMENTS);
}

}  // namespace

// Drawing into windows and refresh pacing, read back from the window surface
// of the offscreen driver.
#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <time.h>

#include "core/mem.h"
#include "display/display.h"
#include "gfx/bitmap.h"
#include "osdep/os.h"
#include "osdep/sdl/platform.h"
#include "osdep/sdl/window.h"

// While a test counts sleeps, the pacing's sleeps on its thread are counted
// and not slept; every other sleep is the system's.
namespace {
thread_local bool t_count_sleeps = false;
int g_sleeps = 0;
uint64_t g_slept_us = 0;
}  // namespace

extern "C" int nanosleep(const struct timespec* requested, struct timespec* remaining) {
  if (t_count_sleeps) {
    g_sleeps++;
    g_slept_us += uint64_t(requested->tv_sec) * 1000000u + uint64_t(requested->tv_nsec) / 1000u;
    return 0;
  }
  using Sleep = int (*)(const struct timespec*, struct timespec*);
  static Sleep system_sleep = reinterpret_cast<Sleep>(dlsym(RTLD_NEXT, "nanosleep"));
  return system_sleep(requested, remaining);
}

namespace {

struct WindowDraw : ::testing::Test {
  vxDisplay* d = nullptr;
  void SetUp() override {
    ASSERT_EQ(os_init(), 0);
    d = new_display_record();
    d->width = 40;
    d->height = 30;
    d->x = d->y = 0;
    ASSERT_EQ(os_alloc_window_record(d), 0);
    link_display(d);
    ASSERT_EQ(os_open_window(d, 1, nullptr, nullptr), 0);
    d->openState = DISPSTATE_OPEN;
    os_fill_rect(d, 0, 0, 40, 30, 0);
  }
  void TearDown() override {
    unlink_display(d);
    os_free_window_record(d);
    mem_free(d);
    os_shutdown();
  }
  uint32_t at(int x, int y) {
    SDL_Surface* s = window_surface(d);
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + size_t(y) * s->pitch);
    return row[x] & 0xFFFFFF;
  }
};

vxBitmap* checker(int w, int h) {
  vxBitmap* b = bitmap_new(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bitmap_plot_pixel(b, x, y, uint32_t((x << 16) | (y << 8) | 0x80), 0);
  return b;
}

TEST_F(WindowDraw, BlitCopiesTheRectangle) {
  vxBitmap* b = checker(20, 20);
  os_blit_to_window(b, 2, 3, d, 10, 5, 4, 4, 0, 0, 0);
  EXPECT_EQ(at(10, 5), uint32_t((2 << 16) | (3 << 8) | 0x80));
  EXPECT_EQ(at(13, 8), uint32_t((5 << 16) | (6 << 8) | 0x80));
  EXPECT_EQ(at(14, 8), 0u);
  EXPECT_EQ(at(9, 5), 0u);
  bitmap_free(b);
}

TEST_F(WindowDraw, ScaledBlitFillsFromTheTopLeft) {
  vxBitmap* b = checker(2, 2);
  os_blit_to_window(b, 0, 0, d, 30, 20, 2, 2, 40, 30, 0);  // destination ignored
  EXPECT_EQ(at(0, 0), 0x000080u);
  EXPECT_EQ(at(39, 29), 0x010180u);
  EXPECT_EQ(at(19, 0), 0x000080u);
  EXPECT_EQ(at(20, 0), 0x010080u);
  // Scaled only when both target sizes are given.
  os_fill_rect(d, 0, 0, 40, 30, 0);
  os_blit_to_window(b, 0, 0, d, 5, 5, 2, 2, 0, 100, 0);
  EXPECT_EQ(at(5, 5), 0x000080u);
  EXPECT_EQ(at(0, 0), 0u);
  bitmap_free(b);
}

TEST_F(WindowDraw, NothingReachesAWindowThatIsNotShown) {
  vxBitmap* b = checker(4, 4);
  d->openState = DISPSTATE_MINIMIZED;
  os_fill_rect(d, 0, 0, 4, 4, 0xFFFFFF);
  os_blit_to_window(b, 0, 0, d, 0, 0, 4, 4, 0, 0, 0);
  EXPECT_EQ(at(1, 1), 0u);
  os_blit_to_window(b, 0, 0, d, 0, 0, 4, 4, 0, 0, 0x10);  // explicit blits still go
  EXPECT_EQ(at(1, 1), 0x010180u);
  d->openState = DISPSTATE_OPEN;
  bitmap_free(b);
}

TEST_F(WindowDraw, PixelsAndLinesIncludeBothEnds) {
  os_plot_pixel(d, 3, 4, 0x123456);
  EXPECT_EQ(at(3, 4), 0x123456u);
  os_draw_line(d, 10, 10, 5, 20, 0xFF0000);
  EXPECT_EQ(at(10, 10), 0xFF0000u);
  EXPECT_EQ(at(5, 20), 0xFF0000u);
  os_draw_line(d, 0, 25, 39, 25, 0x00FF00);
  for (int x = 0; x < 40; ++x) EXPECT_EQ(at(x, 25), 0x00FF00u) << x;
  os_draw_line(d, -2000000000, -2000000000, 2000000000, 2000000000, 1);  // clipped, never written past
}

TEST_F(WindowDraw, MergeAlphaTakesTheColourAndTheWindowShape) {
  vxOSWindow* w = d->window;
  w->alphaMap = alpha_new(40, 30, 1);
  w->alphaMap->data[0] = 200;
  vxBitmap* buffer = bitmap_new(40, 30);
  vxBitmap* src = bitmap_new(4, 4);
  bitmap_fill_rect(src, 0, 0, 4, 4, 0xABCDEF);
  static_cast<uint32_t*>(src->pixels)[0] = 0x7FABCDEF;  // a stray top byte
  os_merge_alpha(d, src, 0, 0, buffer, 0, 0, 2, 2);
  auto* out = static_cast<uint32_t*>(buffer->pixels);
  EXPECT_EQ(out[0], 0xC8ABCDEFu);
  EXPECT_EQ(out[1], 0x00ABCDEFu);                        // transparent there, whatever was drawn
  os_merge_alpha(d, src, 0, 0, buffer, 38, 28, 10, 10);  // clipped to the buffer
  bitmap_free(src);
  bitmap_free(buffer);
}

TEST_F(WindowDraw, RefreshIsPacedToTheLimit) {
  EXPECT_EQ(os_get_attribute(nullptr, OSATTR_FPS), 60);  // the offscreen screen reports no rate
  os_set_attribute(nullptr, OSATTR_FPS, 25);
  EXPECT_EQ(os_get_attribute(nullptr, OSATTR_FPS), 25);
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  for (int i = 0; i < 6; ++i) os_refresh_display(0, d);
  clock_gettime(CLOCK_MONOTONIC, &b);
  double ms = (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
  EXPECT_GE(ms, 5 * 40 - 2);
  os_set_attribute(nullptr, OSATTR_FPS, 0);
  EXPECT_EQ(os_get_attribute(nullptr, OSATTR_FPS), 60);
  // Opening a window cancels a limit set before.
  os_set_attribute(nullptr, OSATTR_FPS, 30);
  ASSERT_EQ(os_open_window(d, 1, nullptr, nullptr), 0);
  EXPECT_EQ(os_get_attribute(nullptr, OSATTR_FPS), 60);
}

TEST_F(WindowDraw, NoPacingRateMeansNoPacing) {
  // Before any window was opened the screen's refresh rate is unknown (0):
  // a limit of 0 then leaves no pacing rate, and a refresh must neither
  // divide by it nor sleep.
  struct Case {
    int limit;
    bool sleeps;
  } cases[] = {{0, false}, {1, true}};
  int refresh_rate = g_refresh_rate;
  g_refresh_rate = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    os_set_attribute(nullptr, OSATTR_FPS, c.limit);
    EXPECT_EQ(os_get_attribute(nullptr, OSATTR_FPS), c.limit);
    g_sleeps = 0;
    g_slept_us = 0;
    uint64_t before = window_clock_us();
    d->window->lastRefreshUs = before;  // refreshed just now
    t_count_sleeps = true;
    os_refresh_display(0, d);
    t_count_sleeps = false;
    EXPECT_EQ(g_sleeps > 0, c.sleeps);
    if (c.sleeps) {
      EXPECT_LE(g_slept_us, 1000000u);  // at most one frame at 1 a second
    }
    EXPECT_GE(d->window->lastRefreshUs, before);
  }
  g_refresh_rate = refresh_rate;
}

TEST_F(WindowDraw, AttributesOfThePlatform) {
  EXPECT_EQ(os_get_attribute(nullptr, OSATTR_POINTER_WIDTH), 16);
  EXPECT_EQ(os_get_attribute(nullptr, OSATTR_CONSOLE), 1);
  EXPECT_EQ(os_get_attribute(nullptr, OSATTR_MENUBAR_HEIGHT), 0);
  EXPECT_EQ(os_get_attribute(nullptr, OSATTR_SCREEN_DEPTH), 32);
  EXPECT_GT(os_get_attribute(nullptr, OSATTR_SCREEN_WIDTH), 0);
  EXPECT_EQ(os_get_attribute(nullptr, 999), 0);  // unknown, no object
  vxBitmap* b = bitmap_new(7, 9);
  EXPECT_EQ(os_get_attribute(b, 0), 7);  // a plane attribute
  bitmap_free(b);
  vxScreenRect r{};
  EXPECT_EQ(os_get_attribute(&r, OSATTR_USABLE_RECT), 0);
  EXPECT_GT(r.width, 0);
  EXPECT_EQ(os_set_attribute(&r, OSATTR_ESCAPE_QUIT, 0), reinterpret_cast<intptr_t>(&r));
}

TEST_F(WindowDraw, BorderlessWindowsHaveNoBorders) {
  d->flags = DISPF_BORDERLESS;
  d->borderLeft = 5;
  os_get_border_sizes(d);
  EXPECT_EQ(d->borderLeft + d->borderTop + d->borderWidth + d->borderHeight, 0);
}

}  // namespace

// Helpers of the end-to-end tests that play an applet on a private X server
// (support/xvfb.h): the player's environment there, and waits on what it
// saves or shows instead of on time, so that a loaded machine makes a run
// slower, not red.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gfx/codec_support.h"
#include "support/background_process.h"

namespace vxtest {

// The environment of a player on the X server `display`: SDL's X11 video,
// no audio device and no session bus (which SDL would otherwise wait for);
// `extra` adds variables or replaces these.
std::map<std::string, std::string> x11_env(const std::string& display,
                                           const std::map<std::string, std::string>& extra = {});

// The w x h rectangle at (x, y) of the screen as 0xRRGGBB words, row by
// row; empty when it cannot be read (*error says why).
std::vector<uint32_t> screen_pixels(const std::string& display, int x, int y, int w, int h, std::string* error);

// Waits until the PNG file `png`, which the player writes while it runs on,
// decodes whole at width x height, the player ends or the patience
// (kPatientMs) runs out. The picture as it last decoded (not ok() when it
// never did); *ended says whether the player ended first.
codectest::Picture wait_for_png(BackgroundProcess& player, const std::string& png, int width, int height, bool* ended);

// Waits until the w x h rectangle at (x, y) of the screen shows `expected`
// (w x h words, row by row; the pixels at which skip(x, y) holds, counted
// from the rectangle's corner, are left out), the player ends or the
// patience runs out. The number of pixels that differed at the last look,
// -1 when the screen could never be read (*error says why).
int wait_for_screen(BackgroundProcess& player, const std::string& display, int x, int y, int w, int h,
                    const std::vector<uint32_t>& expected, std::string* error,
                    const std::function<bool(int, int)>& skip = nullptr);

}  // namespace vxtest

// A display for transition tests: a window of the picture's size with
// unpaced frames, the old picture (BGPic 1, position-coded with kOldBlue)
// shown, and helpers that run a transition under the recorder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/display.h"
#include "fx/effect.h"
#include "libs/random.h"
#include "objects/bgpic.h"
#include "support/fx_rig.h"
#include "support/library_harness.h"

namespace fxtest {

using vxtest::Arg;
using vxtest::CallResult;

struct FxDisplay : ::testing::Test {
  vxtest::Player p;
  vxDisplay* d = nullptr;
  int W = 0, H = 0;
  RefPicture old_picture;

  // Display 1 (options added) of w x h showing BGPic 1.
  void open(int w, int h, std::vector<std::pair<std::string, Arg>> options = {}) {
    W = w;
    H = h;
    options.push_back({"width", w});
    options.push_back({"height", h});
    ASSERT_EQ(p.call("CreateDisplay", {1, Arg::table(options)}).code, 0);
    ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
    d = current_display;
    ASSERT_NE(d, nullptr);
    // Frames follow each other without waiting for the screen.
    ASSERT_EQ(p.call("SetFPSLimit", {1000000}).code, 0);
    old_picture = coded_picture(w, h, kOldBlue);
    make_bgpic(1, old_picture);
    ASSERT_EQ(p.call("DisplayBGPic", {1}).code, 0);
  }
  std::vector<uint32_t> window() { return window_image(d, W, H); }
  std::string call_text(const char* name, const std::vector<Arg>& args) {
    return vxtest::result_text(p.call(name, args));
  }
};

}  // namespace fxtest

// Checks that every effect family must pass, whatever its drawing: a
// background picture brought in ends on the new picture within its frame
// count; brushes and layers shown, hidden and removed at the smallest sizes
// and every kind of speed end and leave the target as they must; and an
// asynchronous run sought to frame n shows what n steps show.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "display/async_draw.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "fx/fx_fixture.h"

namespace fxtest {

inline const std::vector<std::pair<int, int>>& tiny_sizes() {
  static const std::vector<std::pair<int, int>> sizes = {{1, 1}, {2, 2},  {1, 7},   {7, 1},
                                                         {7, 3}, {64, 8}, {100, 5}, {3, 40}};
  return sizes;
}
inline const std::vector<int>& all_speeds() {
  static const std::vector<int> speeds = {DEFAULTSPEED, SLOWSPEED, FASTSPEED, NORMALSPEED, 1, 7,
                                          30,           40,        500,       2147483647};
  return speeds;
}

struct FamilyChecks : FxDisplay {
  // A run to its end; asynchronous runs are stepped until they end. Gives
  // the capture's frames and total.
  Capture run(const char* function, const std::vector<Arg>& args) {
    Recorder rec(d, 1, 1);
    rec.hash_every_frame = false;
    CallResult r = p.call(function, args);
    EXPECT_EQ(r.code, 0) << function;
    if (!r.values.empty()) {
      for (int guard = 0; guard < 100000; ++guard)
        if (vxtest::result_text(p.call("AsyncDrawFrame", {r[0]})) == "1") break;
      EXPECT_EQ(async_draw_list, nullptr);
    }
    return rec.capture;
  }

  // A run ends within its frame count; a scroll has none (its move paces
  // it) and draws at least one frame.
  // early: the run may have been ended by the window's resize to the
  // picture before its first frame, which leaves no frame count to compare.
  void check_frames(int effect, const Capture& c, const char* function, bool early = false) {
    if (early && c.frames == 0) return;
    if (fx_is_scroll(effect)) {
      EXPECT_EQ(c.total, 0) << function;
      // A tiny picture the window cannot take at its size has it changed
      // by the window's answer, which may stop the run before its first
      // frame.
      if (!c.aborted) {
        EXPECT_GE(c.frames, 1) << function;
      }
      return;
    }
    EXPECT_GE(c.total, 1) << function;
    EXPECT_LE(c.frames, c.total) << function;
  }

  // BGPic id+1 over id at every tiny size and speed: frames = total, and
  // the window shows the new picture at the end. Effects that draw the old
  // picture too are checked the same way.
  void tiny_background_runs(const std::vector<int>& effects, const std::vector<int>& speeds = all_speeds()) {
    int id = 10;
    for (auto [w, h] : tiny_sizes()) {
      make_bgpic(id, coded_picture(w, h, kOldBlue));
      make_bgpic(id + 1, coded_picture(w, h, kNewBlue));
      for (int effect : effects)
        for (int speed : speeds) {
          SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " effect " + std::to_string(effect) + " speed " +
                       std::to_string(speed));
          ASSERT_EQ(p.call("DisplayBGPic", {id}).code, 0);
          Capture c = run("DisplayTransitionFX", {id + 1, effect, speed});
          check_frames(effect, c, "DisplayTransitionFX", true);
          ASSERT_EQ(window_image(d, 1, 1)[0], coded(0, 0, kNewBlue));
        }
      id += 2;
    }
  }

  // Brushes (masked and alpha) shown as layers, then hidden, shown again
  // and removed, synchronously and asynchronously, at every tiny size and
  // speed: each run ends within its frame count, no layer is left.
  void tiny_layer_runs(const std::vector<int>& effects, const std::vector<int>& speeds = all_speeds()) {
    int id = 10;
    for (auto [w, h] : tiny_sizes()) {
      make_brush(id, coded_picture(w, h, kNewBlue, id % 2 ? Planes::MASKED : Planes::ALPHA));
      for (int effect : effects)
        for (int speed : speeds) {
          SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " effect " + std::to_string(effect) + " speed " +
                       std::to_string(speed));
          free_all_layers(p.L, current_bgpic, 1, 0);
          for (auto [function, args] : std::vector<std::pair<const char*, std::vector<Arg>>>{
                   {"DisplayBrushFX", {id, 3, 2, effect, speed}},
                   {"HideLayerFX", {1, effect, speed}},
                   {"ShowLayerFX", {1, Arg::table({{"type", effect}, {"speed", speed}, {"forcerealtimelayers", 1}})}},
                   {"HideLayerFX", {1, Arg::table({{"type", effect}, {"speed", speed}, {"async", 1}})}},
                   {"ShowLayerFX", {1, Arg::table({{"type", effect}, {"speed", speed}, {"async", 1}})}},
                   {"RemoveLayerFX", {1, Arg::table({{"type", effect}, {"speed", speed}, {"async", 1}})}}}) {
            Capture c = run(function, args);
            check_frames(effect, c, function);
          }
          ASSERT_EQ(count_layers(current_bgpic), 0);
        }
      ++id;
    }
  }

  // A layer of brush 1 at (x, y), hidden for a show.
  int fresh_layer(bool hidden, int x, int y) {
    free_all_layers(p.L, current_bgpic, 1, 0);
    refresh_area(0, 0, W, H);
    std::vector<std::pair<std::string, Arg>> options;
    if (hidden) options.push_back({"hidden", 1});
    EXPECT_EQ(p.call("DisplayBrush", {1, x, y, Arg::table(options)}).code, 0);
    return count_layers(current_bgpic);
  }
  Arg start_async(const char* function, int n, int effect, int speed) {
    CallResult r = p.call(function, {n, Arg::table({{"type", effect}, {"speed", speed}, {"async", 1}})});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.values.size(), 1u);
    return r.values.empty() ? Arg() : r[0];
  }
  int async_total(const Arg& h) {
    return async_draw_control(static_cast<vxAsyncDraw*>(h.handle), ASYNC_FRAME_COUNT, nullptr);
  }
  std::string step(const Arg& h, std::vector<Arg> more = {}) {
    more.insert(more.begin(), h);
    return call_text("AsyncDrawFrame", more);
  }

  // Brush 1 (already made) at (x, y): for each frame n asked for, the window
  // after n steps equals the window after a seek to n, and a step after the
  // seek equals step n + 1.
  // before: called before each run starts (a seed for effects that draw
  // random numbers at set-up).
  void seek_equals_play(const char* function, int effect, int speed, int x, int y, std::vector<int> frames = {},
                        std::function<void()> before = nullptr) {
    const bool show = std::string(function) == "ShowLayerFX";
    if (!before) before = [] {};
    before();
    Arg probe = start_async(function, fresh_layer(show, x, y), effect, speed);
    const int total = async_total(probe);
    ASSERT_EQ(p.call("CancelAsyncDraw", {probe}).code, 0);
    if (frames.empty()) frames = {1, 2, total / 3, total / 2, total - 1};
    for (int n : frames) {
      if (n < 1 || n >= total) continue;
      SCOPED_TRACE(std::string(function) + " effect " + std::to_string(effect) + " frame " + std::to_string(n) +
                   " of " + std::to_string(total));
      before();
      Arg stepped = start_async(function, fresh_layer(show, x, y), effect, speed);
      for (int k = 0; k < n; ++k) ASSERT_EQ(step(stepped), "0");
      std::vector<uint32_t> by_steps = window();
      ASSERT_EQ(step(stepped), "0");
      std::vector<uint32_t> next = window();
      ASSERT_EQ(p.call("CancelAsyncDraw", {stepped}).code, 0);
      before();
      Arg sought = start_async(function, fresh_layer(show, x, y), effect, speed);
      ASSERT_EQ(step(sought, {n}), "0");
      EXPECT_EQ(first_difference(window(), by_steps, W), "");
      ASSERT_EQ(step(sought), "0");
      EXPECT_EQ(first_difference(window(), next, W), "") << "the step after the seek";
      ASSERT_EQ(p.call("CancelAsyncDraw", {sought}).code, 0);
    }
  }
};

}  // namespace fxtest

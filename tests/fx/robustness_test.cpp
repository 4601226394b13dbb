// Every effect that plays on the smallest pictures at every kind of speed, for each
// target: every run ends, within its frame count, and leaves the target as
// it must (the sanitizer builds watch every access on the way).
#include <gtest/gtest.h>

#include "display/async_draw.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "fx/fx_fixture.h"

namespace fxtest {
namespace {

const std::pair<int, int> kSizes[] = {{1, 1}, {2, 2}, {1, 7}, {7, 1}, {7, 3}, {3, 7}, {1, 100}, {100, 1}};
const int kSpeeds[] = {DEFAULTSPEED, SLOWSPEED, FASTSPEED, NORMALSPEED, 1, 29, 30, 31, 400, 2147483647};

struct Tiny : FxDisplay {
  // Each run ends within its own frame count (a picture that the window
  // cannot take at its size may end a run early: the window's resize
  // changes its size).
  void run(const char* function, const std::vector<Arg>& args, bool exact = true) {
    Recorder rec(d, 1, 1);
    rec.hash_every_frame = false;
    CallResult r = p.call(function, args);
    ASSERT_EQ(r.code, 0) << function;
    if (!r.values.empty()) {
      for (int guard = 0; guard < 100000; ++guard)
        if (vxtest::result_text(p.call("AsyncDrawFrame", {r[0]})) == "1") break;
      ASSERT_EQ(async_draw_list, nullptr);
    }
    if (fx_is_scroll(rec.capture.effect)) {
      // A scroll has no frame count: its move paces it to the end.
      ASSERT_EQ(rec.capture.total, 0);
      if (exact) {
        ASSERT_GE(rec.capture.frames, 1);
      }
      return;
    }
    ASSERT_GE(rec.capture.total, 1);
    if (exact) ASSERT_EQ(rec.capture.frames, rec.capture.total);
    else ASSERT_LE(rec.capture.frames, rec.capture.total);
  }
};

TEST_F(Tiny, BackgroundPictures) {
  open(16, 16);
  int id = 10;
  for (auto [w, h] : kSizes) {
    make_bgpic(id, coded_picture(w, h, kOldBlue));
    make_bgpic(id + 1, coded_picture(w, h, kNewBlue));
    make_brush(id, coded_picture(w, h, kNewBlue, Planes::MASKED));
    for (int effect = 0; effect <= FX_LAST_EFFECT; ++effect)
      for (int speed : kSpeeds) {
        // The move engine refuses DEFAULTSPEED as a scroll's speed (tested
        // with the scrolls).
        if (!fx_effect_available(effect) || (fx_is_scroll(effect) && speed == DEFAULTSPEED)) continue;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " effect " + std::to_string(effect) + " speed " +
                     std::to_string(speed));
        ASSERT_EQ(p.call("DisplayBGPic", {id}).code, 0);
        run("DisplayTransitionFX", {id + 1, effect, speed}, false);
        ASSERT_EQ(window_image(d, 1, 1)[0], coded(0, 0, kNewBlue));
        run("DisplayBrushFX", {id, -1, 0, effect, speed}, false);
      }
    id += 2;
  }
}

TEST_F(Tiny, BrushesAndLayers) {
  open(16, 16, {{"layers", 1}});
  int id = 10;
  for (auto [w, h] : kSizes) {
    make_brush(id, coded_picture(w, h, kNewBlue, id % 4 ? Planes::MASKED : Planes::ALPHA));
    for (int effect = 0; effect <= FX_LAST_EFFECT; ++effect)
      for (int speed : kSpeeds) {
        // The move engine refuses DEFAULTSPEED as a scroll's speed (tested
        // with the scrolls).
        if (!fx_effect_available(effect) || (fx_is_scroll(effect) && speed == DEFAULTSPEED)) continue;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " effect " + std::to_string(effect) + " speed " +
                     std::to_string(speed));
        free_all_layers(p.L, current_bgpic, 1, 0);
        run("DisplayBrushFX", {id, 3, 2, effect, speed});
        run("HideLayerFX", {1, effect, speed});
        run("ShowLayerFX", {1, Arg::table({{"type", effect}, {"speed", speed}, {"forcerealtimelayers", 1}})});
        run("RemoveLayerFX", {1, Arg::table({{"type", effect}, {"speed", speed}, {"async", 1}})});
        ASSERT_EQ(count_layers(current_bgpic), 0);
      }
    ++id;
  }
}

}  // namespace
}  // namespace fxtest

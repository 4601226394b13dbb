// Roll and wallpaper: their steps and frame counts, the cylinder's size on
// the window (the last flat column and the squeezed columns after it), the
// last frame, a hide run that ends with the layer erased, the smallest
// sizes and seeking.
#include <gtest/gtest.h>

#include "fx/family_checks.h"

namespace fxtest {
namespace {

struct Rolls : FamilyChecks {
  Capture run_bgpic(int effect, int speed, std::vector<int> keep) {
    EXPECT_EQ(p.call("DisplayBGPic", {1}).code, 0);
    Recorder rec(d, W, H, keep);
    EXPECT_EQ(p.call("DisplayTransitionFX", {2, effect, speed}).code, 0);
    EXPECT_EQ(rec.capture.frames, rec.capture.total);
    EXPECT_EQ(first_difference(window(), coded_picture(W, H, kNewBlue).colour, W), "");
    return rec.capture;
  }
};

TEST_F(Rolls, StepsAndFrames) {
  open(120, 40);
  make_bgpic(2, coded_picture(W, H, kNewBlue));
  struct Row {
    int effect, speed, total;
  };
  const Row rows[] = {{FX_ROLLLEFT, NORMALSPEED, 60}, {FX_ROLLLEFT, FASTSPEED, 24},  {FX_ROLLLEFT, SLOWSPEED, 120},
                      {FX_ROLLLEFT, 40, 15},          {FX_ROLLLEFT, 7, 120},         {FX_ROLLLEFT, DEFAULTSPEED, 120},
                      {FX_ROLLLEFT, 2147483647, 15},  {FX_ROLLTOP, NORMALSPEED, 20}, {FX_WALLPAPERTOP, 13, 20},
                      {FX_WALLPAPERLEFT, 23, 30}};
  for (const Row& r : rows) {
    SCOPED_TRACE("effect " + std::to_string(r.effect) + " speed " + std::to_string(r.speed));
    Capture c = run_bgpic(r.effect, r.speed, {r.total});
    EXPECT_EQ(c.total, r.total);
    // The last frame draws the rest of the picture to its far edge.
    ASSERT_EQ(c.kept.size(), 1u);
    EXPECT_EQ(first_difference(c.kept[0], coded_picture(W, H, kNewBlue).colour, W), "");
  }
}

struct RollSize {
  int effect, w, h, cylinder, position;
};
struct RollCylinders : Rolls, ::testing::WithParamInterface<RollSize> {};

TEST_P(RollCylinders, TheCylinderFollowsTheLastFlatColumn) {
  const RollSize& rs = GetParam();
  open(rs.w, rs.h);
  make_bgpic(2, coded_picture(W, H, kNewBlue));
  // At NORMALSPEED (step 2) frame k stands at position p = 2k - 2: the
  // columns up to p - n are flat, the n - 1 columns before p show the
  // picture from p on, squeezed, and the old picture starts at p (a
  // position where the whole cylinder lies on the picture).
  const int p = rs.position, k = p / 2 + 1, n = rs.cylinder;
  Capture c = run_bgpic(rs.effect, NORMALSPEED, {k});
  const std::vector<uint32_t>& f = c.kept[0];
  for (int y = 0; y < H; y += 5) {
    auto at = [&](int x) { return f[size_t(y) * W + x]; };
    EXPECT_EQ(at(p - n), coded(p - n, y, kNewBlue)) << y;
    EXPECT_NE(at(p - n + 1), coded(p - n + 1, y, kNewBlue)) << y;
    for (int x = p - n + 1; x < p; ++x) EXPECT_EQ(at(x) & 0xFF, kNewBlue) << x << "," << y;
    for (int x = p; x < W; ++x) EXPECT_EQ(at(x), coded(x, y, kOldBlue)) << x << "," << y;
  }
}

// W / 12 = 10 is raised to 20 at 120 pixels; the wallpaper takes W / 2.
INSTANTIATE_TEST_SUITE_P(Sizes, RollCylinders,
                         ::testing::Values(RollSize{FX_ROLLLEFT, 120, 30, 20, 90},
                                           RollSize{FX_ROLLLEFT, 480, 20, 40, 360},
                                           RollSize{FX_WALLPAPERLEFT, 400, 10, 200, 200}),
                         [](const ::testing::TestParamInfo<RollSize>& info) {  // "RollLeft_120x30"
                           const RollSize& rs = info.param;
                           return std::string(rs.effect == FX_ROLLLEFT ? "RollLeft" : "WallpaperLeft") + "_" +
                                  std::to_string(rs.w) + "x" + std::to_string(rs.h);
                         });

TEST_F(Rolls, AHideRunOfTheRollEndsWithTheLayerErased) {
  open(64, 48, {{"layers", 1}});
  make_brush(1, coded_picture(30, 24, kNewBlue, Planes::MASKED));
  for (int effect : {FX_ROLLTOP, FX_WALLPAPERLEFT}) {
    Arg h = start_async("HideLayerFX", fresh_layer(false, 10, 8), effect, FASTSPEED);
    const int total = async_total(h);
    for (int k = 0; k < total; ++k) ASSERT_EQ(step(h), "0");
    EXPECT_EQ(first_difference(window(), old_picture.colour, W), "");
    ASSERT_EQ(step(h), "1");
  }
}

TEST_F(Rolls, TinyBackgroundPictures) {
  open(16, 16);
  tiny_background_runs({FX_ROLLTOP, FX_ROLLLEFT, FX_WALLPAPERTOP, FX_WALLPAPERLEFT});
}

TEST_F(Rolls, TinyLayers) {
  open(16, 16, {{"layers", 1}});
  tiny_layer_runs({FX_ROLLTOP, FX_ROLLLEFT, FX_WALLPAPERTOP, FX_WALLPAPERLEFT});
}

struct RollSeeks : Rolls, ::testing::WithParamInterface<Planes> {};

TEST_P(RollSeeks, ASeekShowsWhatThePlayShows) {
  open(64, 48, {{"layers", 1}});
  make_brush(1, coded_picture(30, 24, kNewBlue, GetParam()));
  for (int effect : {FX_ROLLTOP, FX_ROLLLEFT, FX_WALLPAPERTOP, FX_WALLPAPERLEFT}) {
    seek_equals_play("ShowLayerFX", effect, NORMALSPEED, 10, 8);
    seek_equals_play("HideLayerFX", effect, FASTSPEED, 10, 8);
  }
}

INSTANTIATE_TEST_SUITE_P(Planes, RollSeeks, ::testing::Values(Planes::OPAQUE, Planes::MASKED, Planes::ALPHA),
                         ParamName());

}  // namespace
}  // namespace fxtest

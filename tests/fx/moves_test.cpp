// The effects that move, fold or interleave whole pictures (flows, pushes,
// gates, slides, cards, strange pushes, turndowns, zooms) against their
// model: the examples of their own formulas as table rows; over effect x
// size x speed the frame count, the window at the sample frames of a
// background picture brought in and the new picture at the end; seeking
// to a frame equals playing that many; direct and layer mode of an opaque
// layer end alike.
#include <gtest/gtest.h>

#include <set>

#include "core/mem.h"
#include "display/async_draw.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "fx/fx_fixture.h"
#include "fx/inplace_model.h"
#include "fx/move_model.h"
#include "osdep/os.h"

namespace fxtest {
namespace {

constexpr int kFill = 0x123456;

std::vector<int> move_effects() {
  std::vector<int> out;
  for (int e = 0; e <= FX_LAST_EFFECT; ++e)
    if (move_modelled(e)) out.push_back(e);
  return out;
}

struct Moves : FxDisplay {
  RefPicture fresh;
  void open_pictures(int w, int h, std::vector<std::pair<std::string, Arg>> options = {}) {
    open(w, h, std::move(options));
    fresh = coded_picture(w, h, kNewBlue);
    make_bgpic(2, fresh);
  }
  // DisplayTransitionFX of BGPic 2 over BGPic 1 against the model.
  void check_bgpic_run(int effect, int speed) {
    SCOPED_TRACE("effect " + std::to_string(effect) + " speed " + std::to_string(speed) + " size " + std::to_string(W) +
                 "x" + std::to_string(H));
    ASSERT_EQ(p.call("DisplayBGPic", {1}).code, 0);
    // The window's answer to the picture's size arrives as an event: taken
    // now, it cannot stop the transition before its first frame.
    os_handle_events(p.L, 0);
    MoveModel m = move_steps(effect, W, H, speed);
    std::vector<int> samples = sample_frames(m.total);
    Recorder rec(d, W, H, samples);
    rec.hash_every_frame = false;
    ASSERT_EQ(p.call("DisplayTransitionFX", {2, effect, speed, kFill}).code, 0);
    const Capture& c = rec.capture;
    EXPECT_EQ(c.total, m.total);
    EXPECT_EQ(c.frames, m.total);
    size_t k = 0;
    for (int frame : std::set<int>(samples.begin(), samples.end())) {
      ASSERT_LT(k, c.kept.size());
      std::vector<uint32_t> want = move_frame(effect, old_picture, fresh, speed, frame, kFill);
      EXPECT_EQ(image_hash(c.kept[k]), image_hash(want))
          << "frame " << frame << " " << first_difference(c.kept[k], want, W);
      ++k;
    }
    EXPECT_EQ(first_difference(window(), fresh.colour, W), "");
  }
};

TEST(MoveSteps, TheEffectsOwnExamples) {
  struct Row {
    int effect, W, H, speed, step, total;
  };
  const Row rows[] = {
      {FX_HFLOWTOP, 640, 480, NORMALSPEED, 9, 54},
      {FX_HFLOWTOP, 640, 480, 100, 30, 16},
      {FX_VFLOWLEFT, 640, 480, FASTSPEED, 30, 22},
      {FX_SLIDELEFT, 640, 480, 1000, 30, 43},
      {FX_SLIDETOP, 640, 480, FASTSPEED, 4, 240},
      {FX_UPNDOWN, 640, 480, 400, 30, 65},
      {FX_PUSHLEFT, 64, 48, 64, 64, 1},
      {FX_PUSHTOP, 64, 48, 2147483647, 48, 1},
      {FX_HCLOSEGATE, 64, 48, 24, 24, 1},
      {FX_HOPENGATE, 64, 47, 2147483647, 24, 1},
      {FX_CARDTOP, 64, 20, 30, 30, 1},
      {FX_HSTRANGEPUSH, 64, 48, 7, 8, 8},
      {FX_HSTRANGEPUSH, 65, 47, 2147483647, 66, 1},
      {FX_ZOOMIN, 64, 48, 2147483647, 128, 1},
      {FX_TURNDOWNLEFT, 64, 48, 2147483647, 64, 1},
      {FX_TURNDOWNTOP, 640, 480, FASTSPEED, 4, 120},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.effect);
    if (r.effect == FX_UPNDOWN) {
      BandModel u = shape_model(r.effect, r.W, r.H, r.speed);
      EXPECT_EQ(u.step, r.step);
      EXPECT_EQ(u.total, r.total);
      continue;
    }
    MoveModel m = move_steps(r.effect, r.W, r.H, r.speed);
    EXPECT_EQ(m.step, r.step);
    EXPECT_EQ(m.total, r.total);
  }
}

struct MoveSizes : Moves, ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(MoveSizes, BackgroundPicturesFollowTheModel) {
  auto [w, h] = GetParam();
  open_pictures(w, h);
  for (int effect : move_effects())
    for (int speed : {int(NORMALSPEED), int(FASTSPEED), int(SLOWSPEED), 1, 30, 2147483647}) {
      check_bgpic_run(effect, speed);
      if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MoveSizes,
                         ::testing::Values(std::pair{64, 48}, std::pair{65, 47}, std::pair{100, 400}, std::pair{7, 3}),
                         ParamName());

TEST_F(Moves, TheExamplesAt640x480) {
  open_pictures(640, 480);
  for (int effect : {FX_HFLOWTOP, FX_PUSHRIGHT, FX_VCLOSEGATE, FX_SLIDEBOTTOM, FX_CARDBOTTOM, FX_VSTRANGEPUSH,
                     FX_ZOOMOUT, FX_TURNDOWNRIGHT})
    check_bgpic_run(effect, NORMALSPEED);
}

// The effects that draw their pieces straight into the display's picture
// buffer draw them through the output blit when that does more than copy
// (layers on here): the frames are the same.
TEST_F(Moves, PiecesThroughTheOutputBlitGiveTheSameFrames) {
  open_pictures(65, 47, {{"layers", 1}});
  for (int effect : {FX_PUSHLEFT, FX_PUSHRIGHT, FX_PUSHTOP, FX_HSTRANGEPUSH, FX_VSTRANGEPUSH, FX_ZOOMIN, FX_ZOOMOUT,
                     FX_TURNDOWNTOP, FX_TURNDOWNBOTTOM, FX_TURNDOWNLEFT, FX_TURNDOWNRIGHT})
    for (int speed : {int(NORMALSPEED), 7}) check_bgpic_run(effect, speed);
}

TEST_F(Moves, ZoomsPassThroughOnePixelWhenTheStepDividesTheSize) {
  open_pictures(64, 48);
  for (int effect : {FX_ZOOMIN, FX_ZOOMOUT}) {
    SCOPED_TRACE(effect);
    ASSERT_EQ(p.call("DisplayBGPic", {1}).code, 0);
    // Step 8 of M = 64: frame 8 stands at p = M.
    Recorder rec(d, W, H, {8, 9});
    rec.hash_every_frame = false;
    ASSERT_EQ(p.call("DisplayTransitionFX", {2, effect, 8, effect == FX_ZOOMIN ? -1 : kFill}).code, 0);
    ASSERT_EQ(rec.capture.kept.size(), 2u);
    const std::vector<uint32_t>& at_m = rec.capture.kept[0];
    std::set<uint32_t> colours(at_m.begin(), at_m.end());
    if (effect == FX_ZOOMIN) {
      // Black (the random parameter) but for one pixel of the old picture.
      EXPECT_EQ(std::count(at_m.begin(), at_m.end(), 0u), W * H - 1);
      EXPECT_EQ(colours.size(), 2u);
    } else {
      EXPECT_EQ(colours.size(), 1u);  // one old pixel magnified to the whole
      EXPECT_EQ(*colours.begin() & 0xFF, kOldBlue);
    }
    const std::vector<uint32_t>& next = rec.capture.kept[1];
    EXPECT_TRUE(std::any_of(next.begin(), next.end(), [](uint32_t v) { return (v & 0xFF) == kNewBlue; }));
  }
}

TEST_F(Moves, AnOpeningGateOnAnOddHeight) {
  open_pictures(64, 47);
  Recorder rec(d, W, H);
  rec.hash_every_frame = false;
  ASSERT_EQ(p.call("DisplayTransitionFX", {2, FX_HOPENGATE, 5}).code, 0);
  // The old top half is 23 rows, its lower edge starts at 24 - 5: the
  // strips of the first frame lie just inside both edges.
  std::vector<Piece> first;
  for (const Piece& q : rec.capture.pieces)
    if (q.frame == 1) first.push_back(q);
  EXPECT_EQ(first, (std::vector<Piece>{{1, 0, 19, 64, 5, 0, 19}, {1, 0, 23, 64, 5, 0, 23}}));
}

// Layers: a brush shown as a layer at (kX, kY), and the same as a layer
// standing in for BGPic 3 for the background-only effects.
constexpr int kBW = 24, kBH = 18, kX = 10, kY = 8;

struct MoveLayers : Moves {
  RefPicture brush, stand_in;
  void setup(Planes planes = Planes::OPAQUE) {
    open_pictures(64, 48, {{"layers", 1}});
    brush = coded_picture(kBW, kBH, kNewBlue, planes);
    make_brush(1, brush);
    stand_in = coded_picture(64, 48, 0x77);
    make_bgpic(3, stand_in);
  }
  int fresh_layer(bool hidden) {
    free_all_layers(p.L, current_bgpic, 1, 0);
    refresh_area(0, 0, W, H);
    std::vector<std::pair<std::string, Arg>> options;
    if (hidden) options.push_back({"hidden", 1});
    EXPECT_EQ(p.call("DisplayBrush", {1, kX, kY, Arg::table(options)}).code, 0);
    return count_layers(current_bgpic);
  }
  Arg start(const char* function, int n, int effect, int speed, bool async, int layer_mode = 1) {
    std::vector<std::pair<std::string, Arg>> o = {{"type", effect}, {"speed", speed}, {"param", kFill}};
    if (async) o.push_back({"async", 1});
    else o.push_back({"forcerealtimelayers", layer_mode});
    if (fx_is_background_only(effect)) {
      o.push_back({"bgpicemu", 1});
      o.push_back({"bgpic", 3});
    }
    CallResult r = p.call(function, {n, Arg::table(o)});
    EXPECT_EQ(r.code, 0);
    return r.values.empty() ? Arg() : r[0];
  }
  std::string frame(const Arg& h, std::vector<Arg> more = {}) {
    more.insert(more.begin(), h);
    return call_text("AsyncDrawFrame", more);
  }
};

TEST_F(MoveLayers, SeekingToAFrameEqualsPlayingThatMany) {
  setup(Planes::MASKED);
  std::vector<std::pair<const char*, int>> runs;
  for (int e = 0; e <= FX_LAST_EFFECT; ++e)
    if (fx_effect_available(e) && fx_has_phase2(e) && move_modelled(e)) runs.push_back({"ShowLayerFX", e});
  for (int e : {FX_HFLOWTOP, FX_HFLOWBOTTOM, FX_VFLOWLEFT, FX_VFLOWRIGHT, FX_HSTRANGEPUSH, FX_VSTRANGEPUSH})
    runs.push_back({"HideLayerFX", e});
  for (auto [function, effect] : runs) {
    const bool hide = std::string(function) == "HideLayerFX";
    Arg probe = start(function, fresh_layer(!hide), effect, 3, true);
    const int total = async_draw_control(static_cast<vxAsyncDraw*>(probe.handle), ASYNC_FRAME_COUNT, nullptr);
    ASSERT_EQ(p.call("CancelAsyncDraw", {probe}).code, 0);
    for (int n : {1, total / 2, total - 1}) {
      if (n < 1) continue;
      SCOPED_TRACE(std::string(function) + " " + std::to_string(effect) + " to frame " + std::to_string(n));
      Arg stepped = start(function, fresh_layer(!hide), effect, 3, true);
      for (int k = 0; k < n; ++k) ASSERT_EQ(frame(stepped), "0");
      std::vector<uint32_t> by_steps = window();
      ASSERT_EQ(frame(stepped), "0");
      std::vector<uint32_t> next_by_steps = window();
      ASSERT_EQ(p.call("CancelAsyncDraw", {stepped}).code, 0);
      Arg sought = start(function, fresh_layer(!hide), effect, 3, true);
      // Sought past the frame first, then back to it.
      ASSERT_EQ(frame(sought, {std::min(n + 2, total - 1)}), "0");
      ASSERT_EQ(frame(sought, {n}), "0");
      EXPECT_EQ(first_difference(window(), by_steps, W), "");
      ASSERT_EQ(frame(sought), "0");
      EXPECT_EQ(first_difference(window(), next_by_steps, W), "") << "the step after the seek";
      ASSERT_EQ(p.call("CancelAsyncDraw", {sought}).code, 0);
    }
  }
}

TEST_F(MoveLayers, DirectAndLayerModeOfAnOpaqueLayerEndAlike) {
  setup();
  for (int e = 0; e <= FX_LAST_EFFECT; ++e) {
    if (!fx_effect_available(e) || e <= FX_QUARTERS || fx_is_background_only(e)) continue;
    SCOPED_TRACE(e);
    std::vector<uint32_t> ends[2];
    for (int layer_mode : {0, 1}) {
      start("ShowLayerFX", fresh_layer(true), e, NORMALSPEED, false, layer_mode);
      ends[layer_mode] = window();
    }
    EXPECT_EQ(first_difference(ends[1], ends[0], W), "");
    RefPicture whole = brush;
    EXPECT_EQ(first_difference(ends[0], compose(old_picture.colour, W, H, {{&whole, kX, kY, 0, 0, kBW, kBH}}), W), "");
  }
}

TEST_F(MoveLayers, AFlowShorterThanItsStepEndsOnTheWholeLayer) {
  // A 4-row layer flowing 30 rows at a time: the last band starts above
  // the layer and is cut to it.
  open_pictures(64, 48, {{"layers", 1}});
  make_brush(1, coded_picture(kBW, 4, kNewBlue));
  RefPicture small = coded_picture(kBW, 4, kNewBlue);
  for (int effect : {FX_HFLOWTOP, FX_VFLOWLEFT}) {
    SCOPED_TRACE(effect);
    free_all_layers(p.L, current_bgpic, 1, 0);
    refresh_area(0, 0, W, H);
    ASSERT_EQ(p.call("DisplayBrush", {1, kX, kY, Arg::table({{"hidden", 1}})}).code, 0);
    ASSERT_EQ(
        p.call("ShowLayerFX", {1, Arg::table({{"type", effect}, {"speed", 30}, {"forcerealtimelayers", 1}})}).code, 0);
    EXPECT_EQ(first_difference(window(), compose(old_picture.colour, W, H, {{&small, kX, kY, 0, 0, kBW, 4}}), W), "");
  }
}

TEST_F(MoveLayers, AStrangePushHiddenEndsWithPiecesOfWidthZero) {
  setup();
  Recorder rec(d, W, H);
  rec.hash_every_frame = false;
  start("HideLayerFX", fresh_layer(false), FX_HSTRANGEPUSH, 4, false);
  ASSERT_FALSE(rec.capture.pieces.empty());
  const Piece first = rec.capture.pieces.front(), last = rec.capture.pieces.back();
  EXPECT_EQ(first.w, kBW - 4);  // nearly full
  EXPECT_EQ(last.w, 0);
  EXPECT_EQ(rec.capture.frames, rec.capture.total);
  EXPECT_EQ(first_difference(window(), old_picture.colour, W), "");
  EXPECT_EQ(get_layer_by_index(current_bgpic, 1)->hidden, 1);
}

TEST_F(MoveLayers, AStrangePushKeepsItsPlanesWhenNewOnesCannotBeMade) {
  setup();
  Arg h = start("ShowLayerFX", fresh_layer(true), FX_HSTRANGEPUSH, 4, true);
  ASSERT_EQ(frame(h), "0");
  // The seek rebuilds the planes from the layer's picture; memory runs out.
  mem_fail_after(0);
  frame(h, {2});
  mem_fail_after(-1);
  ASSERT_EQ(frame(h), "0");  // frame 3: pieces of 12 columns
  // Even rows come in from the right, odd rows from the left: row 0's left
  // edge still shows what lay under the layer.
  std::vector<uint32_t> shown = window();
  EXPECT_EQ(shown[size_t(kY) * W + kX], old_picture.colour[size_t(kY) * W + kX]);
  EXPECT_EQ(shown[size_t(kY + 1) * W + kX] & 0xFF, kNewBlue);
  EXPECT_EQ(shown[size_t(kY) * W + kX + kBW - 1] & 0xFF, kNewBlue);
}

}  // namespace
}  // namespace fxtest

// Scrolls and stretches. Stretches and zooms: steps and frame counts, the
// rectangle of every effect at sample frames against the formulas (the new
// picture inside it, the old one outside), a hide run of the centre zoom
// ending empty, the smallest sizes and seeking. Scrolls: every direction
// brings a background picture in; on layers, brushes and hide and remove
// runs the layer ends where it belongs, a cancelled run puts it back, and
// frame numbers are refused since a scroll has no frame count.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "core/errors.h"
#include "display/layer.h"
#include "fx/family_checks.h"

namespace fxtest {
namespace {

struct Box {
  int64_t x, y, w, h;
};

int64_t swept(int effect, int W, int H) {
  if (effect == FX_STRETCHLEFT || effect == FX_STRETCHRIGHT || effect == FX_VSTRETCHCENTER) return W;
  if (effect == FX_STRETCHTOP || effect == FX_STRETCHBOTTOM || effect == FX_HSTRETCHCENTER) return H;
  return std::max(W, H);
}

int64_t stretch_step(int effect, int W, int H, int speed) {
  const int64_t S = swept(effect, W, H);
  int64_t s = speed == NORMALSPEED ? S / 30 : speed == FASTSPEED ? S / 10 : speed == SLOWSPEED ? S / 80 : speed;
  return std::clamp<int64_t>(s, 1, S);
}

// The rectangle of frame k of a show: the growing side is k * s, at most S.
Box stretch_box(int effect, int W, int H, int speed, int k) {
  const int64_t S = swept(effect, W, H), g = std::min<int64_t>(k * stretch_step(effect, W, H, speed), S);
  switch (effect) {
    case FX_STRETCHLEFT: return {0, 0, g, H};
    case FX_STRETCHRIGHT: return {W - g, 0, g, H};
    case FX_STRETCHTOP: return {0, 0, W, g};
    case FX_STRETCHBOTTOM: return {0, H - g, W, g};
    case FX_HSTRETCHCENTER: return {0, (H - g) / 2, W, g};
    case FX_VSTRETCHCENTER: return {(W - g) / 2, 0, g, H};
    default: break;
  }
  int64_t w = W, h = H;
  if (g < S) {
    const int64_t other = std::max<int64_t>(int64_t(double(g) * std::min(W, H) / std::max(W, H)), 1);
    w = W >= H ? g : other;
    h = W >= H ? other : g;
  }
  const int64_t cx = (W - w) / 2, cy = (H - h) / 2, rx = W - w, by = H - h;
  const std::array<std::pair<int64_t, int64_t>, 9> at = {
      {{cx, cy}, {cx, 0}, {rx, 0}, {rx, cy}, {rx, by}, {cx, by}, {0, by}, {0, cy}, {0, 0}}};
  return {at[size_t(effect - FX_ZOOMCENTER)].first, at[size_t(effect - FX_ZOOMCENTER)].second, w, h};
}

bool inside(const Box& b, int x, int y) { return x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h; }

struct Scrolls : FamilyChecks {
  Capture run_bgpic(int effect, int speed, std::vector<int> keep, int parameter = 0) {
    EXPECT_EQ(p.call("DisplayBGPic", {1}).code, 0);
    Recorder rec(d, W, H, keep);
    EXPECT_EQ(p.call("DisplayTransitionFX", {2, effect, speed, parameter}).code, 0);
    EXPECT_EQ(first_difference(window(), coded_picture(W, H, kNewBlue).colour, W), "");
    return rec.capture;
  }
  vxLayer* layer(int n) { return get_layer_by_index(current_bgpic, n); }
};

TEST_F(Scrolls, StretchesFollowTheirRectangles) {
  open(64, 32);
  make_bgpic(2, coded_picture(W, H, kNewBlue));
  for (int effect = FX_STRETCHLEFT; effect <= FX_ZOOMNORTHWEST; ++effect)
    for (int speed : {int(NORMALSPEED), int(FASTSPEED), int(SLOWSPEED), 5, 2147483647}) {
      SCOPED_TRACE("effect " + std::to_string(effect) + " speed " + std::to_string(speed));
      const int64_t S = swept(effect, W, H), s = stretch_step(effect, W, H, speed);
      const int total = int(S - s <= 0 ? 1 : (S - s + s - 1) / s + 1);
      std::vector<int> keep = sample_frames(total);
      Capture c = run_bgpic(effect, speed, keep);
      EXPECT_EQ(c.total, total);
      EXPECT_EQ(c.frames, total);
      size_t i = 0;
      for (int k : std::set<int>(keep.begin(), keep.end())) {
        Box b = stretch_box(effect, W, H, speed, k);
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) {
            const uint32_t v = c.kept[i][size_t(y) * W + x] & 0xFF;
            ASSERT_EQ(v, inside(b, x, y) ? kNewBlue : kOldBlue) << "frame " << k << " at " << x << "," << y;
          }
        ++i;
      }
    }
}

TEST_F(Scrolls, StretchesShowThePictureAsTheScalerScalesIt) {
  // Wide enough that rows reduced to more than half and less than half, cut
  // or not by the picture's edge, all occur; every frame is kept.
  open(150, 40);
  const RefPicture fresh = coded_picture(W, H, kNewBlue);
  make_bgpic(2, fresh);
  for (int effect : {FX_STRETCHLEFT, FX_STRETCHBOTTOM, FX_VSTRETCHCENTER, FX_ZOOMCENTER, FX_ZOOMSOUTHWEST}) {
    SCOPED_TRACE("effect " + std::to_string(effect));
    const int speed = 4;
    const int64_t S = swept(effect, W, H), s = stretch_step(effect, W, H, speed);
    const int total = int((S - s + s - 1) / s + 1);
    std::vector<int> keep;
    for (int k = 1; k <= total; ++k) keep.push_back(k);
    Capture c = run_bgpic(effect, speed, keep);
    ASSERT_EQ(c.kept.size(), size_t(total));
    for (int k = 1; k <= total; ++k) {
      const Box b = stretch_box(effect, W, H, speed, k);
      const std::vector<uint32_t> scaled = scaled_colour(fresh, int(b.w), int(b.h));
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const uint32_t want = inside(b, x, y) ? scaled[size_t(y - b.y) * size_t(b.w) + size_t(x - b.x)]
                                                : old_picture.colour[size_t(y) * W + x];
          ASSERT_EQ(c.kept[size_t(k) - 1][size_t(y) * W + x], want) << "frame " << k << " at " << x << "," << y;
        }
    }
  }
}

TEST_F(Scrolls, AZoomOnAWidePictureGrowsHalfAsFastDownwards) {
  open(64, 32);
  // ZOOMNORTHEAST at step 2: frame k is 2k x k at the top-right corner.
  for (int k : {1, 5, 17}) {
    Box b = stretch_box(FX_ZOOMNORTHEAST, 64, 32, NORMALSPEED, k);
    EXPECT_EQ(b.w, 2 * k);
    EXPECT_EQ(b.h, k);
    EXPECT_EQ(b.x + b.w, 64);
    EXPECT_EQ(b.y, 0);
  }
}

TEST_F(Scrolls, AHideRunOfTheCentreZoomEndsEmpty) {
  open(64, 48, {{"layers", 1}});
  RefPicture brush = coded_picture(30, 20, kNewBlue);
  make_brush(1, brush);
  Arg h = start_async("HideLayerFX", fresh_layer(false, 10, 8), FX_ZOOMCENTER, FASTSPEED);
  const int total = async_total(h);
  ASSERT_EQ(total, 10);  // s = 30 / 10 = 3: frames for 27 more pixels, and one
  for (int k = 1; k <= total; ++k) {
    ASSERT_EQ(step(h), "0");
    // The layer shows the shrinking picture, nothing around it.
    const int64_t g = std::max<int64_t>(30 - 3 * k, 0);
    const std::vector<uint32_t> shown = window();
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x) {
        const uint32_t v = shown[size_t(y + 8) * W + size_t(x + 10)] & 0xFF;
        const int64_t w = g, hh = g ? std::max<int64_t>(int64_t(double(g) * 20 / 30), 1) : 0;
        const bool in = x >= (30 - w) / 2 && x < (30 - w) / 2 + w && y >= (20 - hh) / 2 && y < (20 - hh) / 2 + hh;
        ASSERT_EQ(v, in ? kNewBlue : kOldBlue) << "frame " << k << " at " << x << "," << y;
      }
  }
  EXPECT_EQ(first_difference(window(), old_picture.colour, W), "");
  ASSERT_EQ(step(h), "1");
}

TEST_F(Scrolls, ScrollsBringBackgroundPicturesIn) {
  open(64, 48);
  make_bgpic(2, coded_picture(W, H, kNewBlue));
  for (int effect = FX_SCROLLLEFT; effect <= FX_SCROLLNORTHWEST; ++effect)
    for (int speed : {int(NORMALSPEED), int(FASTSPEED), 30}) {
      SCOPED_TRACE("effect " + std::to_string(effect) + " speed " + std::to_string(speed));
      Capture c = run_bgpic(effect, speed, {});
      EXPECT_GE(c.frames, 1);
      EXPECT_EQ(c.total, 0);  // a scroll has no frame count: the move paces it
    }
  // The compass names are the same effects.
  for (auto [a, b] : {std::pair{"SCROLLWEST", "SCROLLLEFT"},
                      {"SCROLLEAST", "SCROLLRIGHT"},
                      {"SCROLLNORTH", "SCROLLTOP"},
                      {"SCROLLSOUTH", "SCROLLBOTTOM"}})
    EXPECT_EQ(p.constant(a), p.constant(b)) << a;
}

TEST_F(Scrolls, LayersEndWhereTheyBelong) {
  open(64, 48, {{"layers", 1}});
  RefPicture brush = coded_picture(20, 16, kNewBlue, Planes::MASKED);
  make_brush(1, brush);
  const std::vector<uint32_t> shown = compose(old_picture.colour, W, H, {{&brush, 12, 9, 0, 0, 20, 16}});
  for (int effect : {FX_SCROLLLEFT, FX_SCROLLBOTTOM, FX_SCROLLNORTHEAST}) {
    SCOPED_TRACE("effect " + std::to_string(effect));
    // Shown: the layer arrives at its place.
    ASSERT_EQ(p.call("ShowLayerFX", {fresh_layer(true, 12, 9), effect, FASTSPEED}).code, 0);
    EXPECT_EQ(layer(1)->display->x, 12);
    EXPECT_EQ(layer(1)->display->y, 9);
    EXPECT_EQ(first_difference(window(), shown, W), "");
    // Hidden: out of sight, and back at its place for the next show.
    ASSERT_EQ(p.call("HideLayerFX", {1, effect, FASTSPEED}).code, 0);
    EXPECT_TRUE(layer(1)->hidden);
    EXPECT_EQ(layer(1)->display->x, 12);
    EXPECT_EQ(first_difference(window(), old_picture.colour, W), "");
    // Removed synchronously and asynchronously: the layer goes, and the
    // scroll's cleanup does not touch it afterwards.
    ASSERT_EQ(p.call("RemoveLayerFX", {fresh_layer(false, 12, 9), effect, FASTSPEED}).code, 0);
    EXPECT_EQ(count_layers(current_bgpic), 0);
    Arg h = start_async("RemoveLayerFX", fresh_layer(false, 12, 9), effect, FASTSPEED);
    for (int guard = 0; guard < 10000 && step(h) != "1"; ++guard) {
    }
    EXPECT_EQ(count_layers(current_bgpic), 0);
    EXPECT_EQ(first_difference(window(), old_picture.colour, W), "");
    // A brush brought in as a new layer.
    free_all_layers(p.L, current_bgpic, 1, 0);
    ASSERT_EQ(p.call("DisplayBrushFX", {1, 12, 9, effect, FASTSPEED}).code, 0);
    ASSERT_EQ(count_layers(current_bgpic), 1);
    EXPECT_EQ(first_difference(window(), shown, W), "");
  }
}

TEST_F(Scrolls, ACancelledScrollPutsTheLayerBack) {
  open(64, 48, {{"layers", 1}});
  RefPicture brush = coded_picture(20, 16, kNewBlue);
  make_brush(1, brush);
  for (const char* function : {"ShowLayerFX", "HideLayerFX"}) {
    SCOPED_TRACE(function);
    const bool show = std::string(function) == "ShowLayerFX";
    Arg h = start_async(function, fresh_layer(show, 12, 9), FX_SCROLLRIGHT, SLOWSPEED);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(step(h), "0");
    EXPECT_NE(layer(1)->display->x, 12);
    // No frame count: a frame number is refused.
    EXPECT_EQ(p.call("AsyncDrawFrame", {h, 2}).code, ERR_ANIM_FRAME_OUT_OF_RANGE);
    ASSERT_EQ(p.call("CancelAsyncDraw", {h}).code, 0);
    EXPECT_EQ(layer(1)->display->x, 12);
    EXPECT_EQ(layer(1)->display->y, 9);
  }
}

// The move engine takes the speed codes and positive steps: the scrolls
// run at every other speed of the list.
std::vector<int> move_speeds() {
  std::vector<int> speeds;
  for (int s : all_speeds())
    if (s != DEFAULTSPEED) speeds.push_back(s);
  return speeds;
}

TEST_F(Scrolls, TinyBackgroundPictures) {
  open(16, 16);
  tiny_background_runs({FX_STRETCHLEFT, FX_STRETCHRIGHT, FX_STRETCHTOP, FX_STRETCHBOTTOM, FX_HSTRETCHCENTER,
                        FX_VSTRETCHCENTER, FX_ZOOMCENTER, FX_ZOOMSOUTHWEST});
  tiny_background_runs({FX_SCROLLLEFT, FX_SCROLLSOUTHEAST}, move_speeds());
}

TEST_F(Scrolls, TinyLayers) {
  open(16, 16, {{"layers", 1}});
  tiny_layer_runs({FX_STRETCHLEFT, FX_STRETCHBOTTOM, FX_VSTRETCHCENTER, FX_ZOOMCENTER, FX_ZOOMNORTHEAST});
  tiny_layer_runs({FX_SCROLLTOP, FX_SCROLLNORTHWEST}, move_speeds());
}

TEST_F(Scrolls, ASpeedTheMoveEngineRefusesIsTheScrollsError) {
  open(32, 32, {{"layers", 1}});
  make_bgpic(2, coded_picture(W, H, kNewBlue));
  make_brush(1, coded_picture(8, 8, kNewBlue));
  for (int speed : {int(DEFAULTSPEED), 0, -7}) {
    EXPECT_EQ(call_text("DisplayTransitionFX", {2, FX_SCROLLLEFT, speed}), "error 1055") << speed;
    EXPECT_EQ(call_text("ShowLayerFX", {fresh_layer(true, 3, 3), FX_SCROLLTOP, speed}), "error 1055") << speed;
  }
}

struct StretchSeeks : Scrolls, ::testing::WithParamInterface<Planes> {};

TEST_P(StretchSeeks, ASeekShowsWhatThePlayShows) {
  open(64, 48, {{"layers", 1}});
  make_brush(1, coded_picture(30, 20, kNewBlue, GetParam()));
  for (int effect : {FX_STRETCHLEFT, FX_STRETCHRIGHT, FX_HSTRETCHCENTER, FX_ZOOMCENTER, FX_ZOOMSOUTHEAST}) {
    seek_equals_play("ShowLayerFX", effect, NORMALSPEED, 10, 8);
    seek_equals_play("HideLayerFX", effect, FASTSPEED, 10, 8);
  }
}

INSTANTIATE_TEST_SUITE_P(Planes, StretchSeeks, ::testing::Values(Planes::OPAQUE, Planes::MASKED, Planes::ALPHA),
                         ParamName());

}  // namespace
}  // namespace fxtest

// Asynchronous transitions: stepped, sought, finished and cancelled through
// the graphics library, their control operations, a layer that changes or
// goes under them, and the picture a "bgpicemu" layer stands in for.
#include <gtest/gtest.h>

#include <cmath>

#include "core/errors.h"
#include "display/async_draw.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/position.h"
#include "display/screen_mode.h"
#include "fx/band_model.h"
#include "fx/fx_fixture.h"
#include "gfx/bitmap.h"

namespace fxtest {
namespace {

// The brush layer spans x 10 to 33 and y 8 to 25, so it lies wholly inside the 64 x 48 display and
// no frame is clipped at an edge.
constexpr int kW = 64, kH = 48, kBW = 24, kBH = 18, kX = 10, kY = 8;

// Tests compare two independent results: the window after real library calls, and a reference
// composed from the band model and the test's own copy of the brush. Call setup() before any other
// helper; it opens the display, and brush must keep matching what brush 1 holds.
struct Async : FxDisplay {
  RefPicture brush;
  void setup(Planes planes = Planes::OPAQUE, std::vector<std::pair<std::string, Arg>> options = {}) {
    options.push_back({"layers", 1});
    open(kW, kH, options);
    brush = coded_picture(kBW, kBH, kNewBlue, planes);
    make_brush(1, brush);
  }
  // Layers count from 1, so the number returned by fresh_layer() can be passed here or to the
  // library functions.
  vxLayer* layer(int n) { return get_layer_by_index(current_bgpic, n); }
  // A fresh layer of the brush (hidden for a show, shown for a hide).
  int fresh_layer(bool hidden) {
    // Everything left from an earlier row goes first, and the redraw leaves only the background in
    // the window. The new layer is then the only one, so the count returned is also its number, 1.
    free_all_layers(p.L, current_bgpic, 1, 0);
    refresh_area(0, 0, W, H);
    std::vector<std::pair<std::string, Arg>> options;
    if (hidden) options.push_back({"hidden", 1});
    EXPECT_EQ(p.call("DisplayBrush", {1, kX, kY, Arg::table(options)}).code, 0);
    return count_layers(current_bgpic);
  }
  // With "async" set the call returns a handle instead of playing the effect, and no frame is
  // drawn until frame() asks for one. An empty Arg comes back if the call gave no value, so that
  // r[0] is not read from an empty list.
  Arg start(const char* function, int n, int effect, int speed) {
    CallResult r = p.call(function, {n, Arg::table({{"type", effect}, {"speed", speed}, {"async", 1}})});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.values.size(), 1u);
    return r.values.empty() ? Arg() : r[0];
  }
  // Without a further argument this steps one frame; with a number it seeks to that frame. The
  // text is "0" while the transition goes on, "1" from the step that ends it, and an error text
  // for a handle that has ended already.
  std::string frame(const Arg& h, std::vector<Arg> more = {}) {
    more.insert(more.begin(), h);
    return call_text("AsyncDrawFrame", more);
  }
  // The handle is the transition's own pointer, which lets the tests reach its state directly. Use
  // object() and request() only while the transition is running; after an end the tests look at
  // async_draw_list or the layer instead.
  vxAsyncDraw* object(const Arg& h) { return static_cast<vxAsyncDraw*>(h.handle); }
  vxEffectRequest* request(const Arg& h) { return static_cast<vxEffectRequest*>(object(h)->userData); }
  // What the window shows after `upto` frames of the model.
  std::vector<uint32_t> modelled(int effect, int speed, int upto, bool erase, int bw = kBW, int bh = kBH) {
    BandModel m = band_model(effect, bw, bh, speed, -1);
    RefPicture shown = covered(brush, coverage_after(bw, bh, m.frames, upto, erase));
    return compose(old_picture.colour, W, H, {{&shown, kX, kY, 0, 0, bw, bh}});
  }
};

TEST_F(Async, ControlAnswersAfterRegistration) {
  setup();
  Arg h = start("ShowLayerFX", fresh_layer(true), FX_HSTRIPES8, NORMALSPEED);
  // Numbers come back as the return value, while the layer and the picture are written through the
  // pointer argument.
  EXPECT_EQ(async_draw_control(object(h), ASYNC_CURRENT_FRAME, nullptr), 0);
  EXPECT_EQ(async_draw_control(object(h), ASYNC_FRAME_COUNT, nullptr),
            band_model(FX_HSTRIPES8, kBW, kBH, NORMALSPEED, -1).total);
  vxLayer* reported = nullptr;
  async_draw_control(object(h), ASYNC_REPORT_LAYER, &reported);
  EXPECT_EQ(reported, layer(1));
  vxBGPic* coming = nullptr;
  async_draw_control(object(h), ASYNC_TRANSITION_BGPIC, &coming);
  // A plain layer transition brings in no background picture, so there is none to report.
  EXPECT_EQ(coming, nullptr);
  EXPECT_EQ(frame(h), "0");
}

TEST_F(Async, AFrameNumberEqualsThatManySteps) {
  setup(Planes::MASKED);
  struct Row {
    const char* function;
    int effect, speed;
  };
  const Row rows[] = {{"ShowLayerFX", FX_HSTRIPES8, 3},      {"ShowLayerFX", FX_HBLINDS16, NORMALSPEED},
                      {"ShowLayerFX", FX_BARS, NORMALSPEED}, {"HideLayerFX", FX_VOPENCURTAIN, 1},
                      {"HideLayerFX", FX_QUARTERS, 1},       {"RemoveLayerFX", FX_VBLINDS8, NORMALSPEED}};
  for (const Row& r : rows) {
    bool erase = std::string(r.function) != "ShowLayerFX";
    // Hiding with the opening curtain is played as the closing one, so the frame total and the
    // expected picture must both come from the effect that is really played.
    int played = r.effect == FX_VOPENCURTAIN && erase ? FX_VCLOSECURTAIN : r.effect;
    int total = band_model(played, kBW, kBH, r.speed, -1).total;
    // The first, a middle and the last but one frame are tried. Stopping at total - 1 leaves room
    // for the extra step below, which draws frame total and still answers "0"; only a step beyond
    // it ends the run.
    for (int n : {1, total / 2, total - 1}) {
      SCOPED_TRACE(std::string(r.function) + " " + std::to_string(r.effect) + " to frame " + std::to_string(n));
      // Stepped to n ...
      Arg stepped = start(r.function, fresh_layer(!erase), r.effect, r.speed);
      for (int k = 0; k < n; ++k) ASSERT_EQ(frame(stepped), "0");
      // The window is read before the cancel, because cancelling a show puts the whole layer on
      // the screen.
      std::vector<uint32_t> by_steps = window();
      CallResult cancel = p.call("CancelAsyncDraw", {stepped});
      ASSERT_EQ(cancel.code, 0);
      // ... and sought to n show the same, the model's frame n.
      Arg sought = start(r.function, fresh_layer(!erase), r.effect, r.speed);
      ASSERT_EQ(frame(sought, {n}), "0");
      EXPECT_EQ(first_difference(window(), by_steps, W), "");
      EXPECT_EQ(first_difference(window(), modelled(played, r.speed, n, erase), W), "");
      // A step after the seek is frame n + 1.
      ASSERT_EQ(frame(sought), "0");
      EXPECT_EQ(async_draw_control(object(sought), ASYNC_CURRENT_FRAME, nullptr), n + 1);
      EXPECT_EQ(first_difference(window(), modelled(played, r.speed, n + 1, erase), W), "");
      ASSERT_EQ(p.call("CancelAsyncDraw", {sought}).code, 0);
    }
  }
}

TEST_F(Async, ALayerChangedToTheSameSizeKeepsItsFrame) {
  setup();
  Arg h = start("ShowLayerFX", fresh_layer(true), FX_HSTRIPES8, 3);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(frame(h), "0");
  vxLayerParams* scratch = layer(1)->display;
  // The bitmap's address is kept to show that a change without a new size goes on using the same
  // frame bitmap.
  vxBitmap* before = scratch->effectBitmap;
  // The picture under the layer changes; its layer is told.
  bitmap_fill_rect(request(h)->new_image, 0, 0, kBW, kBH, 0x0000FF);
  broadcast_async_control(ASYNC_LAYER_CHANGED, layer(1));
  EXPECT_EQ(async_draw_control(object(h), ASYNC_CURRENT_FRAME, nullptr), 3);
  EXPECT_EQ(scratch->effectBitmap, before);
  // The same frames are shown, with the picture as it is now.
  async_draw_control(object(h), ASYNC_REFRESH, nullptr);
  // The test's copy of the brush has to turn blue as well, since modelled() builds the expected
  // window from it.
  brush.colour.assign(brush.colour.size(), 0x0000FF);
  EXPECT_EQ(first_difference(window(), modelled(FX_HSTRIPES8, 3, 3, false), W), "");
}

TEST_F(Async, ALayerThatGrowsKeepsTheProportionOfItsProgress) {
  setup(Planes::OPAQUE, {{"scalemode", 2}, {"scalewidth", kW}, {"scaleheight", kH}});
  const int effect = FX_HSTRIPES8, speed = 1;
  Arg h = start("ShowLayerFX", fresh_layer(true), effect, speed);
  int total = band_model(effect, kBW, kBH, speed, -1).total;
  // Half way through, a lost position (frame 0) and a wrongly kept one (the old number) both
  // differ from the scaled one.
  int at = total / 2;
  for (int k = 0; k < at; ++k) ASSERT_EQ(frame(h), "0");
  // Twice the size: the layer is rendered again at the display's scale.
  ASSERT_EQ(resize_display_core(p.L, d, KEEPPOSITION, KEEPPOSITION, 2 * kW, 2 * kH, 0, 0, 0), 0);
  int new_total = band_model(effect, 2 * kBW, 2 * kBH, speed, -1).total;
  // Progress is kept as a fraction and rounded to a whole frame. For example, a run at frame 4 of
  // 9 whose new total is 17 goes to 4 / 9 * 17 = 7.56, so frame 8.
  EXPECT_EQ(async_draw_control(object(h), ASYNC_FRAME_COUNT, nullptr), new_total);
  EXPECT_EQ(async_draw_control(object(h), ASYNC_CURRENT_FRAME, nullptr),
            int(std::lrint(double(at) / total * new_total)));
  EXPECT_EQ(request(h)->width, 2 * kBW);
  // The rest is played at the new size until the ending step answers "1", which also takes the
  // transition off the list. The guard keeps a run that never ends from hanging the test.
  for (int guard = 0; guard < 1000 && frame(h) != "1"; ++guard) {
  }
  EXPECT_EQ(async_draw_list, nullptr);
}

TEST_F(Async, FramesDrawnWhileHeldBackReachOnlyTheLayer) {
  setup();
  Arg h = start("ShowLayerFX", fresh_layer(true), FX_BARS, 8);
  std::vector<uint32_t> before = window();
  int on = 1, off = 0;
  // Between the two calls a step draws into the layer's bitmap and counts as a frame, but the
  // window must stay as it was.
  async_draw_control(object(h), ASYNC_DRAWING, &on);
  ASSERT_EQ(frame(h), "0");
  async_draw_control(object(h), ASYNC_DRAWING, &off);
  EXPECT_EQ(first_difference(window(), before, W), "");
  EXPECT_EQ(async_draw_control(object(h), ASYNC_CURRENT_FRAME, nullptr), 1);
  // The layer holds the frame: a refresh shows it.
  async_draw_control(object(h), ASYNC_REFRESH, nullptr);
  EXPECT_EQ(first_difference(window(), modelled(FX_BARS, 8, 1, false), W), "");
}

TEST_F(Async, FinishingEarlyShowsTheEndCancellingKeepsWhatWasDrawn) {
  setup();
  struct Row {
    const char* function;
    const char* end;
    int layers_after;
    int hidden_after;
    bool whole;  // the window shows the whole layer
  };
  // A finish gives the state the function aims at: shown, hidden or removed. A cancel leaves the
  // layer in place and shown whole, for a hide as well as for a show. The -1 marks a row with no
  // layer left, whose hidden state is not checked.
  const Row rows[] = {
      {"ShowLayerFX", "FinishAsyncDraw", 1, 0, true},     {"HideLayerFX", "FinishAsyncDraw", 1, 1, false},
      {"RemoveLayerFX", "FinishAsyncDraw", 0, -1, false}, {"ShowLayerFX", "CancelAsyncDraw", 1, 0, true},
      {"HideLayerFX", "CancelAsyncDraw", 1, 0, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.function) + " " + r.end);
    bool show = std::string(r.function) == "ShowLayerFX";
    Arg h = start(r.function, fresh_layer(show), FX_HBLINDS16, NORMALSPEED);
    // One frame is drawn first, so that the end has a partly drawn layer to clean up.
    ASSERT_EQ(frame(h), "0");
    ASSERT_EQ(p.call(r.end, {h}).code, 0);
    EXPECT_EQ(async_draw_list, nullptr);
    ASSERT_EQ(count_layers(current_bgpic), r.layers_after);
    if (r.layers_after) {
      EXPECT_EQ(layer(1)->hidden, r.hidden_after);
    }
    std::vector<uint32_t> want = old_picture.colour;
    if (r.whole) want = compose(old_picture.colour, W, H, {{&brush, kX, kY, 0, 0, kBW, kBH}});
    EXPECT_EQ(first_difference(window(), want, W), "");
    if (r.layers_after) {
      // With the frame bitmap gone, later redraws take the layer from its own data and not from a
      // half-finished frame.
      EXPECT_EQ(layer(1)->display->effectBitmap, nullptr);
    }
  }
}

TEST_F(Async, ALayerGoingAwayEndsItsTransitionFirst) {
  setup();
  // Both ways of removing a layer must end its transition, or the list would keep one that points
  // to a layer that is gone. The old handle must then be refused.
  for (int all : {0, 1}) {
    Arg h = start("ShowLayerFX", fresh_layer(true), FX_HSTRIPES8, 3);
    ASSERT_EQ(frame(h), "0");
    if (all) free_all_layers(p.L, current_bgpic, 1, 0);
    else remove_layer(p.L, layer(1), 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(async_draw_list, nullptr);
    EXPECT_EQ(frame(h), "error 1041");
  }
}

TEST_F(Async, ARemovedLayerIsForgottenByTheRoutine) {
  setup();
  // A routine's own reference to the layer (as moves keep one) is cleared
  // with the request's when the finish removes the layer.
  vxLayer* embedded = nullptr;
  Arg h = start("RemoveLayerFX", fresh_layer(false), FX_BARS, 8);
  // The finish writes through this address, so the variable has to outlive the transition.
  request(h)->embedded_layer = &embedded;
  embedded = request(h)->layer;
  ASSERT_EQ(frame(h), "0");
  ASSERT_EQ(p.call("FinishAsyncDraw", {h}).code, 0);
  EXPECT_EQ(embedded, nullptr);
  EXPECT_EQ(count_layers(current_bgpic), 0);
}

TEST_F(Async, APictureStoodInForIsRenderedAgainWhenItChanges) {
  setup();
  RefPicture stand_in = coded_picture(kW, kH, 0x77);
  make_bgpic(3, stand_in);
  int n = fresh_layer(true);
  CallResult r = p.call(
      "ShowLayerFX", {n, Arg::table({{"type", FX_BARS}, {"speed", 8}, {"async", 1}, {"bgpicemu", 1}, {"bgpic", 3}})});
  ASSERT_EQ(r.code, 0);
  Arg h = r[0];
  vxBGPic* coming = nullptr;
  async_draw_control(object(h), ASYNC_TRANSITION_BGPIC, &coming);
  ASSERT_NE(coming, nullptr);
  EXPECT_EQ(coming->id, 3);
  ASSERT_EQ(frame(h), "0");
  // The layer shows the stand-in picture where the first frame reached.
  EXPECT_EQ(window()[size_t(kY) * W + kX], coded(0, 0, 0x77));
  // A layer drawn into the stand-in comes in at the next frame.
  ASSERT_EQ(p.call("SelectBGPic", {3}).code, 0);
  make_brush(2, coded_picture(4, 4, 0x11));
  ASSERT_EQ(p.call("DisplayBrush", {2, 0, 0}).code, 0);
  ASSERT_EQ(p.call("EndSelect", {}).code, 0);
  ASSERT_EQ(frame(h), "0");
  EXPECT_EQ(window()[size_t(kY) * W + kX], coded(0, 0, 0x11));
  EXPECT_EQ(window()[size_t(kY) * W + kX + 5], coded(5, 0, 0x77));
}

}  // namespace
}  // namespace fxtest

namespace fxtest {
namespace {

struct AsyncScaled : Async {
  void SetUp() override { setup(Planes::OPAQUE, {{"scalemode", 2}, {"scalewidth", kW}, {"scaleheight", kH}}); }
  // The factor counts from the original size, so scale(1) after scale(2) returns to the start.
  void scale(int factor) {
    ASSERT_EQ(resize_display_core(p.L, d, KEEPPOSITION, KEEPPOSITION, factor * kW, factor * kH, 0, 0, 0), 0);
  }
};

TEST_F(AsyncScaled, APartLayerKeepsItsOffsetThroughAReinitialisation) {
  ASSERT_EQ(p.call("DisplayBrushPart", {1, 4, 2, kX, kY, 12, 9, Arg::table({{"hidden", 1}})}).code, 0);
  Arg h = start("ShowLayerFX", 1, FX_BARS, 8);
  ASSERT_EQ(frame(h), "0");
  scale(2);  // the layer is rendered again at twice its size
  // The run is played out at double size, so that the layer is shown by its own data before the
  // display shrinks back.
  while (frame(h) != "1") {
  }
  scale(1);
  // Shown from its own record again, the layer shows the same part.
  auto* part = static_cast<vxBrushLayerParams*>(layer(1)->display);
  // The offset must come back in unscaled brush pixels; a doubled or cleared one would show
  // another part of the brush.
  EXPECT_EQ(part->partX, 4);
  EXPECT_EQ(part->partY, 2);
  RefLayer l{&brush, kX, kY, 4, 2, 12, 9};
  EXPECT_EQ(first_difference(window(), compose(old_picture.colour, W, H, {l}), W), "");
}

TEST_F(AsyncScaled, AReinitialisedSnapshotShowsWhatLiesUnderTheLayerAtOnce) {
  make_bgpic(3, coded_picture(kW, kH, 0x77));
  int n = fresh_layer(true);
  CallResult r = p.call(
      "ShowLayerFX", {n, Arg::table({{"type", FX_BARS}, {"speed", 8}, {"async", 1}, {"bgpicemu", 1}, {"bgpic", 3}})});
  ASSERT_EQ(r.code, 0);
  Arg h = r[0];
  ASSERT_EQ(frame(h), "0");
  // An effect that draws from a snapshot holds one of the layer's size.
  vxEffectRequest* q = request(h);
  q->old_image = bitmap_new(q->width, q->height);
  // This colour marks old content: a snapshot that was merely enlarged, and not taken again, would
  // fail the pixel checks below.
  bitmap_fill_rect(q->old_image, 0, 0, q->width, q->height, 0xDEAD00);
  scale(2);
  ASSERT_EQ(q->old_image->width, 2 * kBW);
  // The snapshot of the new size holds the picture under the layer.
  for (int y = 0; y < 2 * kBH; y += 5)
    for (int x = 0; x < 2 * kBW; x += 7) {
      int px = (2 * kX + x) / 2, py = (2 * kY + y) / 2;
      ASSERT_EQ(bitmap_read_pixel(q->old_image, x, y, 0), coded(px, py, kOldBlue)) << x << "," << y;
    }
}

}  // namespace
}  // namespace fxtest

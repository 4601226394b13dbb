// The transition engine: random, substituted and reversed effect numbers,
// snapshots, the choice between direct and layer mode, the restart after a
// resize, frames that fail, locks, selections, the refusals (each leaving the
// display as it was), and what a run leaves of a layer.
#include <gtest/gtest.h>

#include <set>

#include "core/errors.h"
#include "core/mem.h"
#include "display/async_draw.h"
#include "display/clip_region.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "display/position.h"
#include "display/screen_mode.h"
#include "fx/async_fx.h"
#include "fx/band_model.h"
#include "fx/fx_fixture.h"
#include "gfx/bitmap.h"
#include "objects/brush.h"
#include "objects/text_object.h"

namespace fxtest {
namespace {

// Plays transitions through the script functions on a small 64 by 48 display and compares what
// came out with independent expectations. A test builds its display and objects first, then puts a
// Recorder in place before the call, since the Recorder gathers the effect number, mode, frames
// and pieces while the run is under way. Its after_frame hook sees the live request and can
// disturb the run from inside. Afterwards the window is compared with a fresh redraw, a composed
// reference picture or its own earlier content. These comparisons work at the size in W and H, so
// a test that resizes the window has to keep those two in step.
constexpr int kW = 64, kH = 48;

// The reference pixels stay in the fixture beside the brush made from them, so a RefLayer can
// point at them when a test composes the picture it expects. At 16 by 12, a layer placed at 4,4
// covers x 4 to 19 and y 4 to 15; the positions chosen in the tests below rely on that.
struct Engine : FxDisplay {
  RefPicture brush = coded_picture(16, 12, kNewBlue);

  // Display 1 with BGPic 1 shown, BGPic 2 (new) and brush 1.
  void setup(std::vector<std::pair<std::string, Arg>> options = {}) {
    open(kW, kH, std::move(options));
    make_bgpic(2, coded_picture(kW, kH, kNewBlue));
    make_brush(1, brush);
  }
  // The layer is looked up anew on each call, in whatever picture is current at that moment.
  // Numbers start at 1, and after a transition to another background picture the same number means
  // a layer of that picture.
  vxLayer* layer(int n) { return get_layer_by_index(current_bgpic, n); }
  // The number returned is the layer count after the call, which names the new layer only because
  // it goes in last, above the others. The check is an EXPECT because a fatal assertion cannot be
  // used in a function that returns a value.
  int brush_layer(int x, int y, bool hidden, std::vector<std::pair<std::string, Arg>> options = {}) {
    if (hidden) options.push_back({"hidden", 1});
    EXPECT_EQ(p.call("DisplayBrush", {1, x, y, Arg::table(options)}).code, 0);
    return count_layers(current_bgpic);
  }
  // Draws the shown picture with its layers into a bitmap of its own, without reading the window.
  // Comparing the two finds anything a run left on screen that the state of the layers does not
  // account for.
  std::vector<uint32_t> redrawn() {
    vxBitmap* out = bitmap_new(W, H);
    REDRAW(d, d->bgpic, out, 0, 0, W, H, 0, 0);
    std::vector<uint32_t> pixels;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) pixels.push_back(bitmap_read_pixel(out, x, y, 0));
    bitmap_free(out);
    return pixels;
  }
  // No layers, and the window showing it.
  void clear_layers() {
    free_all_layers(p.L, current_bgpic, 1, 0);
    refresh_area(0, 0, W, H);
  }
  // A brush that cannot be found gives -1, so it is not mistaken for one that exists and holds no
  // locks.
  int brush_locks() {
    vxBrush* b = nullptr;
    return find_brush({1, nullptr}, &b, FINDF_DETACHED) == 0 ? b->lockCount : -1;
  }
};

TEST_F(Engine, RandomDrawsAndTheUnnamedNumber) {
  setup();
  // Drawn as the script asks: every playable number comes up, none twice in
  // the named sets it must avoid, and 113 draws exactly as 140 does.
  std::set<int> seen;
  std::vector<int> with_140, with_113;
  for (int unnamed = 0; unnamed < 2; ++unnamed) {
    // Both passes start from the same seed, so the two lists can only be equal if 113 and 140 take
    // the same numbers from the generator in the same order.
    random_seed(4242);
    for (int i = 0; i < 120; ++i) {
      Recorder rec(d, W, H);
      rec.hash_every_frame = false;
      // The pictures alternate, 2 for even i and 1 for odd, so each run brings in the one not on
      // show. The last run of a pass has i = 119 and leaves picture 1, so the second pass starts
      // as the first did.
      ASSERT_EQ(p.call("DisplayTransitionFX", {i % 2 ? 1 : 2, unnamed ? 113 : 140, 30}).code, 0);
      (unnamed ? with_113 : with_140).push_back(rec.capture.effect);
      seen.insert(rec.capture.effect);
    }
  }
  EXPECT_EQ(with_113, with_140);
  for (int n : seen) EXPECT_TRUE(fx_effect_available(n)) << n;  // only effects that play are drawn
  // 2,000 seeded draws give every number that plays, never 113 or 140, and
  // for objects never a background-only effect.
  std::set<int> any, objects, playable;
  // Seeding again makes these draws independent of how many numbers the runs above took. The sets
  // are compared for equality below, so a number that failed to come up in 2,000 draws would fail
  // the test; the fixed seed keeps the outcome the same from run to run.
  random_seed(4243);
  for (int i = 0; i < 2000; ++i) any.insert(fx_random_effect(false));
  for (int i = 0; i < 2000; ++i) objects.insert(fx_random_effect(true));
  // The range 0 to FX_LAST_EFFECT holds one number more than FX_LAST_EFFECT itself, so leaving out
  // the unnamed one brings the expected size back to exactly FX_LAST_EFFECT.
  for (int n = 0; n <= FX_LAST_EFFECT; ++n)
    if (fx_effect_available(n)) playable.insert(n);
  // Every number plays but the unnamed one.
  EXPECT_EQ(playable.size(), size_t(FX_LAST_EFFECT));
  EXPECT_FALSE(playable.count(FX_UNNAMED));
  EXPECT_EQ(any, playable);
  EXPECT_FALSE(any.count(FX_UNNAMED) || any.count(FX_RANDOMEFFECT));
  for (int n : playable) EXPECT_EQ(objects.count(n), fx_is_background_only(n) ? 0u : 1u) << n;
}

TEST_F(Engine, SubstitutionAndReversePairs) {
  setup({{"layers", 1}});
  struct Row {
    const char* function;
    int effect, played;
  };
  // Each row gives the number asked for and the number the request carries once the engine has
  // made its choice, which is what the Recorder sees.
  const Row rows[] = {
      {"DisplayBrushFX", FX_PUSHLEFT, FX_HSTRIPES},          // background-only: stripes for objects
      {"ShowLayerFX", FX_CARDTOP, FX_HSTRIPES},              // for plain layers too
      {"ShowLayerFX", FX_VOPENCURTAIN, FX_VOPENCURTAIN},     // shown as asked
      {"HideLayerFX", FX_VOPENCURTAIN, FX_VCLOSECURTAIN},    // hidden by its partner
      {"RemoveLayerFX", FX_HCLOSECURTAIN, FX_HOPENCURTAIN},  // removed by its partner
      {"HideLayerFX", FX_BARS, FX_BARS},                     // no partner: itself
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.function) + " " + std::to_string(r.effect));
    clear_layers();
    // Showing needs a hidden layer to start from, while hiding and removing need one on display.
    // The layers were cleared just before, so n is 1 in each row.
    int n = brush_layer(4, 4, std::string(r.function) == "ShowLayerFX");
    Recorder rec(d, W, H);
    // The layer functions take number, effect and speed; DisplayBrushFX takes a position between
    // its brush and the effect, so its row replaces the list.
    std::vector<Arg> args = {n, r.effect, 20};
    if (std::string(r.function) == "DisplayBrushFX") args = {1, 4, 4, r.effect, 20};
    ASSERT_EQ(p.call(r.function, args).code, 0);
    EXPECT_EQ(rec.capture.effect, r.played);
  }
  // Background-only numbers stay what they are for background pictures and
  // for layers standing in for one.
  auto played = [&](const char* function, const std::vector<Arg>& args) {
    Recorder rec(d, W, H);
    rec.hash_every_frame = false;
    EXPECT_EQ(p.call(function, args).code, 0) << function;
    return rec.capture.effect;
  };
  EXPECT_EQ(played("DisplayTransitionFX", {2, FX_PUSHLEFT, 20}), FX_PUSHLEFT);
  clear_layers();
  int n = brush_layer(0, 0, true);
  EXPECT_EQ(played("ShowLayerFX", {n, Arg::table({{"type", FX_PUSHLEFT}, {"bgpicemu", 1}, {"bgpic", 2}})}),
            FX_PUSHLEFT);
  clear_layers();
  // No bgpicemu is given this time: FX_REVEALLEFT plays as asked on a plain layer, unlike
  // FX_CARDTOP in the table above, which turns into stripes.
  n = brush_layer(0, 0, true);
  EXPECT_EQ(played("ShowLayerFX", {n, Arg::table({{"type", FX_REVEALLEFT}})}), FX_REVEALLEFT);
}

TEST_F(Engine, NoSnapshotForTheBandsAndAPreviousPictureMovedOnce) {
  setup({{"layers", 1}});
  int n = brush_layer(4, 4, true);
  for (auto [function, args] : std::vector<std::pair<const char*, std::vector<Arg>>>{
           {"ShowLayerFX", {n, FX_BARS}}, {"DisplayBrushFX", {1, 0, 0, 3}}, {"DisplayTransitionFX", {2, FX_BARS}}}) {
    Recorder rec(d, W, H);
    // The hook is called after a frame with the request still in use. Its return value goes back
    // to the engine, where anything but 0 ends the run as an error, so a hook that only looks must
    // return 0.
    rec.after_frame = [](vxEffectRequest* r, int) {
      EXPECT_EQ(r->old_image, nullptr);
      return 0;
    };
    ASSERT_EQ(p.call(function, args).code, 0) << function;
  }
  // A background picture's previous picture becomes the snapshot of an
  // effect that draws from one: moved, not copied, and freed once (the
  // request's release frees both fields).
  auto* r = static_cast<vxEffectRequest*>(mem_alloc(sizeof(vxEffectRequest), 1));
  r->kind = BGPIC;
  r->effect = FX_PUSHLEFT;
  r->width = kW;
  r->height = kH;
  r->old_picture = bitmap_new(kW, kH);
  // The address is noted beforehand because the move clears old_picture. Were both fields left
  // pointing at this bitmap, the release at the end would free it twice.
  vxBitmap* previous = r->old_picture;
  ASSERT_EQ(fx_take_snapshot(r), 0);
  EXPECT_EQ(r->old_image, previous);
  EXPECT_EQ(r->old_picture, nullptr);
  fx_free_state(r, 1);
}

TEST_F(Engine, DirectOrLayerMode) {
  setup({{"layers", 1}});
  struct Row {
    const char* what;
    std::function<int()> arrange;  // the layer to show
    std::vector<std::pair<std::string, Arg>> options;
    int layer_mode;
  };
  const Row rows[] = {
      {"uncovered and plain", [&] { return brush_layer(4, 4, true); }, {}, 0},
      {"a layer above elsewhere",
       [&] {
         // The layer to show is made first so that the second one lies above it. That one covers x
         // 40 to 55 and y 30 to 41, well clear of the first, so direct mode is still allowed.
         int n = brush_layer(4, 4, true);
         brush_layer(40, 30, false);
         return n;
       },
       {},
       0},
      {"covered by a hidden layer",
       [&] {
         int n = brush_layer(4, 4, true);
         // The layer above is hidden and adds nothing to the picture, yet overlapping it is enough
         // to require layer mode.
         brush_layer(10, 10, true);
         return n;
       },
       {},
       1},
      {"covered by a shown layer",
       [&] {
         int n = brush_layer(4, 4, true);
         // At 19,15 the upper layer shares exactly one pixel with the lower, whose last column is
         // 19 and last row 15. A single common pixel must already count as covered.
         brush_layer(19, 15, false);
         return n;
       },
       {},
       1},
      {"seen through",
       [&] {
         int n = brush_layer(4, 4, true);
         layer(n)->transparency = 100;
         return n;
       },
       {},
       1},
      {"tinted",
       [&] {
         int n = brush_layer(4, 4, true);
         layer(n)->tintLevel = 80;
         return n;
       },
       {},
       1},
      {"clipped",
       [&] {
         // The box reaches to 40,40 and so contains the whole layer. Nothing is cut off, but
         // having a clip region at all is enough for layer mode.
         EXPECT_EQ(p.call("CreateClipRegion", {1, CLIP_TYPE_BOX, 0, 0, 40, 40}).code, 0);
         EXPECT_EQ(p.call("SetClipRegion", {1}).code, 0);
         int n = brush_layer(4, 4, true);
         // The region is switched off again before the run, so the mode expected can only come
         // from the region the layer took when it was made. It also keeps the region away from
         // layers of later rows.
         EXPECT_EQ(p.call("SetClipRegion", {-1}).code, 0);
         return n;
       },
       {},
       1},
      {"forced", [&] { return brush_layer(4, 4, true); }, {{"forcerealtimelayers", 1}}, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    clear_layers();
    int n = r.arrange();
    Recorder rec(d, W, H);
    std::vector<std::pair<std::string, Arg>> options = r.options;
    options.push_back({"type", FX_HSTRIPES8});
    ASSERT_EQ(p.call("ShowLayerFX", {n, Arg::table(options)}).code, 0);
    EXPECT_EQ(rec.capture.layer_mode, r.layer_mode);
    // Whichever mode was chosen, the finished window must be what a full redraw gives; the mode
    // may change how the frames are drawn but not where they end.
    EXPECT_EQ(first_difference(window(), redrawn(), W), "");
  }
}

TEST_F(Engine, AutoscaledDisplaysUseLayerModeAndRefreshWholeFrames) {
  setup({{"layers", 1}, {"scalemode", 1}, {"scalewidth", 2 * kW}, {"scaleheight", 2 * kH}});
  int n = brush_layer(4, 4, true);
  Recorder rec(d, 2 * kW, 2 * kH);
  rec.after_frame = [](vxEffectRequest* r, int) {
    EXPECT_EQ(r->back_buffer, 1);
    return 0;
  };
  ASSERT_EQ(p.call("ShowLayerFX", {n, FX_BARS, 8}).code, 0);
  EXPECT_EQ(rec.capture.layer_mode, 1);
  EXPECT_EQ(rec.capture.frames, 4);
  // The window shows the picture at twice its size.
  std::vector<uint32_t> shown = window_image(d, 2 * kW, 2 * kH), picture = redrawn();
  // Window pixel x,y shows picture pixel x/2,y/2 rounded down: 5,7 shows 2,3. The strides are odd,
  // so the samples fall on both the even and the odd pixel of a doubled pair.
  for (int y = 0; y < 2 * kH; y += 7)
    for (int x = 0; x < 2 * kW; x += 5) EXPECT_EQ(shown[size_t(y) * 2 * kW + x], picture[size_t(y / 2) * kW + x / 2]);
}

TEST_F(Engine, AResizedLayerScalingDisplayStartsTheRunAgain) {
  setup({{"layers", 1}, {"scalemode", 2}, {"scalewidth", kW}, {"scaleheight", kH}});
  for (int forced : {0, 1})
    for (bool created : {false, true}) {
      SCOPED_TRACE(std::string(forced ? "layer mode" : "direct mode") + (created ? ", a brush" : ", a layer"));
      clear_layers();
      // The pass before left the window at twice the size, so it is brought back before the layer
      // is placed.
      ASSERT_EQ(resize_display_core(p.L, d, KEEPPOSITION, KEEPPOSITION, kW, kH, 0, 0, 0), 0);
      int n = created ? 0 : brush_layer(4, 4, true);
      std::vector<int> counts;
      Recorder rec(d, W, H);
      rec.after_frame = [&](vxEffectRequest* r, int frame) {
        // Two counters are at work: frame keeps counting across the restart, whereas the request's
        // count begins again at 1. That is why the first frame after the resize is seen as frame
        // 4.
        counts.push_back(r->count);
        if (frame == 3) {
          // The window is made larger in the middle of the run.
          EXPECT_EQ(resize_display_core(p.L, d, KEEPPOSITION, KEEPPOSITION, 2 * kW, 2 * kH, 0, 0, 0), 0);
        }
        if (frame == 4) {
          // The run starts again from its first frame, the layer as before.
          EXPECT_EQ(count_layers(current_bgpic), 1);
          if (!created) {
            EXPECT_EQ(r->layer, layer(n));
          }
        }
        return 0;
      };
      Arg options = Arg::table({{"type", FX_HBLINDS16}, {"forcerealtimelayers", forced}});
      if (created) ASSERT_EQ(p.call("DisplayBrushFX", {1, 4, 4, options}).code, 0);
      else ASSERT_EQ(p.call("ShowLayerFX", {n, options}).code, 0);
      // Three frames before the resize, then all eight of the restarted run. Carrying on instead
      // of starting again would give 4 where the second 1 is expected.
      std::vector<int> want = {1, 2, 3};
      for (int k = 1; k <= 8; ++k) want.push_back(k);
      EXPECT_EQ(counts, want);
      // For a brush, the run itself created the layer. One layer at the end shows that the restart
      // did not leave the first one behind and add another.
      ASSERT_EQ(count_layers(current_bgpic), 1);
      EXPECT_EQ(layer(1)->hidden, 0);
      // The comparison helpers read W and H, so these follow the enlarged window for the check and
      // go back before the next pass uses them.
      W = 2 * kW;
      H = 2 * kH;
      EXPECT_EQ(first_difference(window(), redrawn(), W), "");
      W = kW;
      H = kH;
    }
}

TEST_F(Engine, APictureThatChangesSizeWithoutLayerScalingEndsTheRun) {
  setup({{"layers", 1}});
  int n = brush_layer(4, 4, true);
  Recorder rec(d, W, H);
  rec.after_frame = [&](vxEffectRequest*, int frame) {
    if (frame == 2) {
      // Only the recorded width changes, to 63; the test leaves the bitmap alone and restores the
      // value after the run. The mismatch ends the run early, but the call still returns 0.
      current_bgpic->curWidth = kW - 1;  // as a rescaled picture would
    }
    return 0;
  };
  ASSERT_EQ(p.call("ShowLayerFX", {n, FX_HBLINDS16}).code, 0);
  current_bgpic->curWidth = kW;
  // Nothing was undone, so nothing runs again.
  EXPECT_EQ(rec.capture.frames, 2);
}

TEST_F(Engine, AFrameThatFailsEndsTheRunWithItsError) {
  setup({{"layers", 1}});
  int n = brush_layer(4, 4, true);
  // ShowLayerFX has to come first: the transition after it makes picture 2 current, and layer n
  // belongs to picture 1.
  for (const char* function : {"ShowLayerFX", "DisplayTransitionFX"}) {
    SCOPED_TRACE(function);
    Recorder rec(d, W, H);
    // The error comes from the hook after the second frame, as if drawing that frame had failed,
    // and must reach the script unchanged as error 1000.
    rec.after_frame = [](vxEffectRequest*, int frame) { return frame == 2 ? ERR_OUT_OF_MEMORY : 0; };
    EXPECT_EQ(call_text(function, {std::string(function) == "ShowLayerFX" ? n : 2, FX_HSTRIPES8}), "error 1000");
    EXPECT_EQ(rec.capture.frames, 2);
    // The target stands complete all the same.
    EXPECT_EQ(first_difference(window(), redrawn(), W), "");
    if (std::string(function) == "ShowLayerFX") {
      EXPECT_EQ(layer(n)->hidden, 0);
    }
  }
  // The failed transition still put its picture on display, and ending early gave back the lock on
  // the brush.
  EXPECT_EQ(d->bgpic->id, 2);
  EXPECT_EQ(brush_locks(), 0);
}

TEST_F(Engine, RandomStripesNarrowerThanTheirDivisorAreOnePixel) {
  open(7, 3);
  make_bgpic(2, coded_picture(7, 3, kNewBlue));
  int runs = 0;
  for (int seed = 0; runs < 3 && seed < 500; ++seed) {
    random_seed(seed);
    // These are the two numbers the effect will draw after the same seed, taken in advance so the
    // model can be built from them. The initialisers run from left to right, so a is the first
    // draw and b the second.
    int a = random_int(), b = random_int();
    // The divisor runs from 2 to 9, and 7 divided by it is zero only for 8 and 9. So b % 8 must be
    // 6 or 7: with 5 the result is 7 / 7 = 1 and the seed is passed over.
    if (7 / ((b % 8) + 2) != 0) continue;
    ++runs;
    ASSERT_EQ(p.call("DisplayBGPic", {1}).code, 0);
    BandModel m = band_model(FX_HSTRIPES, 7, 3, NORMALSPEED, -1, a, b);
    Recorder rec(d, W, H);
    // The seed is set again only after picture 1 is back and the model is built, immediately
    // before the run, so that nothing else takes a and b from the generator.
    random_seed(seed);
    ASSERT_EQ(p.call("DisplayTransitionFX", {2, FX_HSTRIPES}).code, 0);
    EXPECT_EQ(rec.capture.pieces, flatten_pieces(m.frames));
    EXPECT_EQ(rec.capture.pieces.at(0).h, 1);
  }
  // Guards the search itself: without it, a loop that found no suitable seed would pass having
  // tested nothing.
  EXPECT_EQ(runs, 3);
}

TEST_F(Engine, LocksAreHeldWhileTheObjectIsDrawn) {
  setup();
  ASSERT_EQ(p.call("CreateTextObject", {7, "Hi"}).code, 0);
  vxTextObject* text = nullptr;
  ASSERT_EQ(find_text_object({7, nullptr}, &text, 0), 0);
  // The order matters, since layers are switched on for the second pass and stay on. The first
  // pass draws into the picture and the second creates layers.
  for (int layers : {0, 1}) {
    if (layers) {
      ASSERT_EQ(enable_layers_on_display(d), 0);
    }
    Recorder rec(d, W, H);
    rec.after_frame = [&](vxEffectRequest* r, int) {
      // use_count leads to the lock count of the object being drawn, so the lock is seen from
      // inside the run; the checks after each call see it given back.
      EXPECT_EQ(*r->use_count, 1);
      return 0;
    };
    ASSERT_EQ(p.call("DisplayBrushFX", {1, POS_CENTER, POS_BOTTOM, FX_BARS, 8}).code, 0);
    EXPECT_EQ(brush_locks(), 0);
    ASSERT_EQ(p.call("DisplayTextObjectFX", {7, 3, 3, FX_BARS, 8}).code, 0);
    EXPECT_EQ(text->lockCount, 0);
    EXPECT_EQ(rec.capture.frames, 8);
  }
  // Both layers come from the second pass, one for the brush and one for the text.
  EXPECT_EQ(count_layers(current_bgpic), 2);
}

TEST_F(Engine, AnObjectsOwnSelectionEndsAnyOtherRefuses) {
  setup();
  make_brush(3, coded_picture(8, 8, 0x11));
  // Brush 1 is both the selected object and the one to draw. The call succeeds and returns output
  // to the display, so no EndSelect is needed here.
  ASSERT_EQ(p.call("SelectBrush", {1}).code, 0);
  ASSERT_EQ(p.call("DisplayBrushFX", {1, 0, 0, FX_BARS, 8}).code, 0);
  EXPECT_EQ(d->outputMode, OUTPUT_DISPLAY);
  ASSERT_EQ(p.call("SelectBrush", {3}).code, 0);
  EXPECT_EQ(call_text("DisplayBrushFX", {1, 0, 0, FX_BARS, 8}), "error 1082");
  EXPECT_EQ(d->outputMode, OUTPUT_OFFSCREEN);
  // The refused call left brush 3 selected, so the test has to end that selection itself.
  ASSERT_EQ(p.call("EndSelect", {}).code, 0);
}

TEST_F(Engine, RefusalsChangeNothing) {
  setup();
  RefPicture keyed = coded_picture(kW, kH, 0x33, Planes::MASKED);
  make_bgpic(3, keyed);
  make_bgpic(4, coded_picture(kW, kH, 0x44, Planes::ALPHA));
  make_brush(5, coded_picture(8, 8, 0x55));
  ASSERT_EQ(p.call("CreateAnim", {6, 5, 4, 4, 2, 2}).code, 0);
  struct Row {
    const char* what;
    std::function<void()> arrange;
    const char* function;
    std::vector<Arg> args;
    const char* result;
  };
  // The rows build on one another, so their order must be kept. Error 1078 needs layers still off;
  // the row that enables them comes later and they stay on, so the same ShowLayerFX call then
  // gives 1081 for a layer that does not exist. The last rows need the layer made by the bgpicemu
  // row.
  const Row rows[] = {
      {"an effect past the last", [] {}, "DisplayTransitionFX", {2, 141}, "error 1055"},
      {"a negative effect", [] {}, "DisplayTransitionFX", {2, -1}, "error 1055"},
      {"a key-coloured picture", [] {}, "DisplayTransitionFX", {3, 0}, "error 1055"},
      {"a picture with alpha", [] {}, "DisplayTransitionFX", {4, 0}, "error 1055"},
      {"async for a picture", [] {}, "DisplayTransitionFX", {2, Arg::table({{"async", 1}})}, "error 1055"},
      {"five arguments", [] {}, "DisplayTransitionFX", {2, 115, -1, -1, 0}, "error 1193"},
      {"no arguments", [] {}, "DisplayTransitionFX", {}, "error 1014"},
      {"a missing picture", [] {}, "DisplayTransitionFX", {9, 0}, "error 1177"},
      {"a missing brush", [] {}, "DisplayBrushFX", {9, 0, 0, 0}, "error 1174"},
      {"layers with layers off",
       [] {},
       "DisplayBGPicPartFX",
       {2, 0, 0, 8, 8, Arg::table({{"layers", 1}})},
       "error 1055"},
      {"a layer with layers off", [] {}, "ShowLayerFX", {1, 0}, "error 1078"},
      {"undo with layers off", [] {}, "UndoFX", {BRUSH, 1}, "error 1078"},
      {"SelectBrush", [&] { p.call("SelectBrush", {5}); }, "DisplayBrushFX", {1, 0, 0, 0}, "error 1082"},
      {"SelectAnim",
       [&] {
         p.call("SelectAnim", {6, 1});
       },
       "DisplayTransitionFX",
       {2, 0},
       "error 1339"},
      {"SelectMask", [&] { p.call("SelectMask", {5}); }, "DisplayBrushFX", {1, 0, 0, 0}, "error 1147"},
      {"SelectAlphaChannel", [&] { p.call("SelectAlphaChannel", {5}); }, "DisplayTransitionFX", {2, 0}, "error 1167"},
      {"layers on", [&] { enable_layers_on_display(d); }, "ShowLayerFX", {1, 0}, "error 1081"},
      {"a brush past the last effect", [] {}, "DisplayBrushFX", {1, 0, 0, 141}, "error 1055"},
      {"a layer past the last effect", [] {}, "DisplayBrushFX", {1, 0, 0, 200}, "error 1055"},
      {"SelectBGPic", [&] { p.call("SelectBGPic", {2}); }, "DisplayTransitionFX", {4, 0}, "error 1056"},
      {"bgpicemu without bgpic",
       [&] {
         // The SelectBGPic row before this one leaves its selection open, because the clean-up at
         // the foot of the loop passes over that mode. It has to end here so that the hidden layer
         // goes to the picture on display and becomes layer 1.
         p.call("EndSelect", {});
         brush_layer(0, 0, true);
       },
       "ShowLayerFX",
       {1, Arg::table({{"bgpicemu", 1}})},
       "error 1014"},
      {"an attached layer",
       [&] {
         // Starts an asynchronous show of layer 1 and leaves it unfinished, which keeps the layer
         // attached and makes the second call fail.
         p.call("ShowLayerFX", {1, Arg::table({{"async", 1}})});
       },
       "ShowLayerFX",
       {1, 0},
       "error 1371"},
      {"nothing to undo", [] {}, "UndoFX", {BRUSH, 5}, "error 1041"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    r.arrange();
    // The state is noted after the row's preparation and before the refused call, so only changes
    // made by the refusal itself count as differences.
    int layers = count_layers(current_bgpic), mode = d->outputMode, locks = brush_locks();
    vxBGPic* shown = d->bgpic;
    vxBGPic* current = current_bgpic;
    std::vector<uint32_t> before = window();
    EXPECT_EQ(call_text(r.function, r.args), r.result);
    EXPECT_EQ(count_layers(current_bgpic), layers);
    EXPECT_EQ(d->outputMode, mode);
    EXPECT_EQ(d->bgpic, shown);
    EXPECT_EQ(current_bgpic, current);
    EXPECT_EQ(brush_locks(), locks);
    EXPECT_EQ(first_difference(window(), before, W), "");
    if (d->outputMode != OUTPUT_DISPLAY && d->outputMode != OUTPUT_BGPIC) p.call("EndSelect", {});
  }
}

TEST_F(Engine, WithoutADisplayEveryTransitionFunctionRefuses) {
  // These are made without opening a display. Layer 1 and text object 1 are not made at all, yet
  // their functions give 1055 too, so the missing display is reported ahead of a missing object.
  make_bgpic(2, coded_picture(8, 8, kNewBlue));
  make_brush(1, coded_picture(8, 8, kNewBlue));
  for (auto [function, args] : std::vector<std::pair<const char*, std::vector<Arg>>>{
           {"DisplayTransitionFX", {2}},
           {"ShowLayerFX", {1}},
           {"HideLayerFX", {1}},
           {"RemoveLayerFX", {1}},
           {"DisplayBrushFX", {1, 0, 0}},
           {"DisplayTextObjectFX", {1, 0, 0}},
           {"DisplayBGPicPartFX", {2, 0, 0, 4, 4}},
           {"UndoFX", {BRUSH, 1}},
       })
    EXPECT_EQ(call_text(function, args), "error 1055") << function;
}

TEST_F(Engine, ARectangleOffThePictureStillRunsItsFrames) {
  setup();
  make_brush(3, coded_picture(10, 10, kNewBlue, Planes::MASKED));
  Recorder rec(d, W, H);
  // At 500,-300 no pixel of the brush meets the picture. The run still takes the four frames that
  // this effect and speed take for a visible layer, and the window keeps the old picture.
  ASSERT_EQ(p.call("DisplayBrushFX", {3, 500, -300, FX_BARS, 8}).code, 0);
  EXPECT_EQ(rec.capture.frames, 4);
  EXPECT_EQ(first_difference(window(), old_picture.colour, W), "");
}

TEST_F(Engine, TheBackgroundOfLayersStaysBareAfterAPictureComesIn) {
  setup({{"layers", 1}});
  // BGPic 2 gets a half-transparent layer before it is shown.
  ASSERT_EQ(p.call("SelectBGPic", {2}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {1, 10, 10, Arg::table({{"transparency", 128}})}).code, 0);
  ASSERT_EQ(p.call("EndSelect", {}).code, 0);
  ASSERT_EQ(p.call("DisplayTransitionFX", {2, FX_BARS, 8}).code, 0);
  // The window is kept as the run left it and compared again after a refresh. Had the layer been
  // drawn into the background buffer, the refresh would blend it a second time and the two would
  // differ.
  std::vector<uint32_t> shown = window();
  RefPicture fresh = coded_picture(kW, kH, kNewBlue);
  RefLayer l{&brush, 10, 10, 0, 0, 16, 12};
  l.transparency = 128;
  EXPECT_EQ(first_difference(shown, compose(fresh.colour, W, H, {l}), W), "");
  // Drawn again, the layer is blended once, not over itself.
  refresh_area(0, 0, W, H);
  EXPECT_EQ(first_difference(window(), shown, W), "");
}

TEST_F(Engine, PiecesUnderASpriteKeepTheSprite) {
  setup();
  make_brush(3, coded_picture(6, 6, 0x22));
  ASSERT_EQ(p.call("CreateSprite", {1, BRUSH, 3}).code, 0);
  // The sprite covers 8,8 to 13,13, entirely inside the brush at 4,4. Window pixel 10,10 is
  // therefore pixel 2,2 of the sprite, and it is checked after every frame, not just at the end.
  ASSERT_EQ(p.call("DisplaySprite", {1, 8, 8}).code, 0);
  Recorder rec(d, W, H);
  rec.after_frame = [&](vxEffectRequest*, int) {
    // The sprite stays on top of the brush coming in.
    EXPECT_EQ(window_image(d, W, H)[size_t(10) * W + 10], coded(2, 2, 0x22));
    return 0;
  };
  ASSERT_EQ(p.call("DisplayBrushFX", {1, 4, 4, FX_HSTRIPES8, 3}).code, 0);
  EXPECT_EQ(rec.capture.frames, 6);
}

TEST_F(Engine, ARunLeavesNoMarkOnItsLayer) {
  setup({{"layers", 1}});
  int n = brush_layer(4, 4, true);
  // The marks start at 1 so that a run which never touched them would fail the test; left at 0,
  // they would prove nothing.
  layer(n)->transitionA = 1;
  layer(n)->transitionB = 1;
  ASSERT_EQ(p.call("ShowLayerFX", {n, FX_BARS, 8}).code, 0);
  EXPECT_EQ(layer(n)->transitionA, 0);
  EXPECT_EQ(layer(n)->transitionB, 0);
}

TEST_F(Engine, ATransformedLayerKeepsItsOwnImages) {
  setup({{"layers", 1}});
  int n = brush_layer(20, 10, true, {{"rotate", 30}});
  // A rotated layer has a bitmap of its own, and a layer mode run works with effectBitmap beside
  // it. After the run the first must be the same bitmap as before and the second gone.
  vxLayerParams* shown = layer(n)->display;
  vxBitmap* own = shown->bitmap;
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(p.call("ShowLayerFX", {n, Arg::table({{"type", FX_QUARTERS}, {"forcerealtimelayers", 1}})}).code, 0);
  EXPECT_EQ(layer(n)->display->bitmap, own);
  EXPECT_EQ(layer(n)->display->effectBitmap, nullptr);
  EXPECT_EQ(first_difference(window(), redrawn(), W), "");
}

TEST_F(Engine, PartLayersGetTheirOffsetBack) {
  setup({{"layers", 1}});
  ASSERT_EQ(p.call("DisplayBrushPart", {1, 4, 2, 30, 20, 8, 6, Arg::table({{"hidden", 1}})}).code, 0);
  int n = count_layers(current_bgpic);
  // The cast is valid only for a layer of type BRUSHPART, so the type is checked before a field is
  // read through it.
  auto* part = static_cast<vxBrushLayerParams*>(layer(n)->display);
  ASSERT_EQ(layer(n)->type, BRUSHPART);
  ASSERT_EQ(part->partX, 4);
  Recorder rec(d, W, H);
  rec.after_frame = [&](vxEffectRequest*, int) {
    EXPECT_EQ(part->partX, 0);  // the scratch images hold the part alone
    return 0;
  };
  ASSERT_EQ(p.call("ShowLayerFX", {n, Arg::table({{"type", FX_BARS}, {"speed", 8}, {"forcerealtimelayers", 1}})}).code,
            0);
  EXPECT_EQ(part->partX, 4);
  EXPECT_EQ(part->partY, 2);
  // The reference takes position, then offset into the brush, then size: 8 by 6 pixels starting at
  // 4,2 of the brush, shown at 30,20. An offset left at 0 would show the wrong part of the brush.
  RefLayer l{&brush, 30, 20, 4, 2, 8, 6};
  EXPECT_EQ(first_difference(window(), compose(old_picture.colour, W, H, {l}), W), "");
}

}  // namespace
}  // namespace fxtest

namespace fxtest {
namespace {

// The pieces a band routine holds for the end of its frame: drawn row by
// row, every pixel ends with the last piece asked for over it, pieces are
// clipped as the output blit clips them, and the window shows exactly the
// picture buffer afterwards, whether it is refreshed piece by piece or
// over their bounds.
TEST_F(Engine, HeldPiecesEndAsDrawnOneAfterAnother) {
  setup();
  vxBitmap* source = bitmap_new(kW, kH);
  // Each source pixel is coded from its own position, so a piece taken from the wrong place shows
  // up as a wrong colour.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) bitmap_plot_pixel(source, x, y, coded(x, y, kNewBlue), 0);
  struct Put {
    int sx, sy, w, h, dx, dy;
  };
  struct Row {
    const char* what;
    std::vector<Put> puts;
  };
  const Row rows[] = {
      {"overlapping pieces from other places",
       {{0, 0, 20, 20, 10, 10}, {30, 5, 20, 20, 15, 15}, {2, 40, 6, 30, 12, 0}}},
      {"narrow bands far apart", {{0, 0, 1, kH, 0, 0}, {9, 0, 1, kH, 9, 0}, {63, 0, 1, kH, 63, 0}}},
      {"pieces reaching past both pictures", {{-3, 0, 8, 8, 0, 0}, {60, 44, 10, 10, 60, 44}, {0, 0, 8, 8, -4, -2}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // What the output blit gives piece by piece, over what the picture
    // buffer holds now (the window shows the same).
    std::vector<uint32_t> expect;
    // Earlier rows have already drawn into the buffer, so each row starts from what it holds now,
    // not from the first picture.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) expect.push_back(bitmap_read_pixel(d->pictureBuffer, x, y, 0));
    ASSERT_EQ(first_difference(window(), expect, kW), "");
    for (const Put& q : row.puts) {
      // A piece whose source starts left of or above the picture is dropped whole, so {-3, 0, 8,
      // 8} leaves no trace in the expectation.
      if (q.sx < 0 || q.sy < 0) continue;
      for (int j = 0; j < q.h; ++j)
        for (int i = 0; i < q.w; ++i) {
          // The other pieces are cut pixel by pixel. {60, 44, 10, 10} keeps only 4 by 4 pixels, as
          // the source ends at 63,47, and {0, 0, 8, 8} put at -4,-2 shows its pixels from 4,2
          // onwards at 0,0. Later pieces overwrite earlier ones, which gives the last one the
          // pixel.
          int sx = q.sx + i, sy = q.sy + j, x = q.dx + i, y = q.dy + j;
          if (sx < kW && sy < kH && x >= 0 && y >= 0 && x < kW && y < kH)
            expect[size_t(y) * kW + x] = coded(sx, sy, kNewBlue);
        }
    }
    auto* r = static_cast<vxEffectRequest*>(mem_alloc(sizeof(vxEffectRequest), 1));
    r->kind = BGPIC;
    r->new_image = source;
    r->width = kW;
    r->height = kH;
    r->dest_width = kW;
    r->dest_height = kH;
    r->blit_flags = SAFEBLT_TOPICTURE;
    // With this set, fx_put_new collects the pieces instead of drawing them at once. The held
    // count is above zero until the flush draws them and empties the list.
    r->hold_pieces = 1;
    for (const Put& q : row.puts) fx_put_new(r, q.sx, q.sy, q.w, q.h, q.dx, q.dy);
    EXPECT_GT(r->held_count, 0);
    fx_flush_refresh(r);
    EXPECT_EQ(r->held_count, 0);
    std::vector<uint32_t> buffer;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) buffer.push_back(bitmap_read_pixel(d->pictureBuffer, x, y, 0));
    EXPECT_EQ(first_difference(buffer, expect, kW), "");
    EXPECT_EQ(first_difference(window(), expect, kW), "");
    // The source bitmap is lent to each row's request and freed once after the loop. Clearing the
    // field keeps the release of the request away from it.
    r->new_image = nullptr;
    fx_free_state(r, 1);
  }
  bitmap_free(source);
}

}  // namespace
}  // namespace fxtest

// The transitionfx library through the script machine: both argument forms
// of its display functions, their defaults and argument errors, layers by
// name, UndoFX's search, GetRandomFX and the constants.
#include <gtest/gtest.h>

#include <set>

#include "core/errors.h"
#include "display/async_draw.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "fx/band_model.h"
#include "fx/fx_fixture.h"
#include "objects/brush.h"

namespace fxtest {
namespace {

// Script functions are called by name on a 64 x 48 display, and their outcome is judged mostly
// from a short text: the effect, step, frame count and position a recorder saw, or an error code.
// Each test first calls setup(), which opens the display with layers on and makes the pictures,
// brushes and text the calls refer to. Display and layers carry over from one call to the next
// within a test, so rows that need a certain background or layer prepare it just before their
// call.
constexpr int kW = 64, kH = 48;

struct Library : FxDisplay {
  // Returns nothing because ASSERT_EQ leaves the function with a bare return; a failure there ends
  // setup() but not the test that called it.
  void setup() {
    open(kW, kH, {{"layers", 1}});
    make_bgpic(2, coded_picture(kW, kH, kNewBlue));
    make_brush(1, coded_picture(16, 12, kNewBlue));
    make_brush(5, coded_picture(8, 8, 0x55));
    make_brush(6, coded_picture(8, 8, 0x66));
    ASSERT_EQ(p.call("CreateTextObject", {7, "Hello"}).code, 0);
  }
  // The result is the layer count after the call, which is also the new layer's number as long as
  // it lies on top.
  int brush_layer(int brush, int x, int y, std::vector<std::pair<std::string, Arg>> options = {}) {
    EXPECT_EQ(p.call("DisplayBrush", {brush, x, y, Arg::table(options)}).code, 0);
    return count_layers(current_bgpic);
  }
  // What one call played: "effect E step S frames F at X,Y", or its error.
  std::string played(const char* function, const std::vector<Arg>& args) {
    Recorder rec(d, W, H);
    rec.hash_every_frame = false;
    int x = 0, y = 0, step = 0;
    // Overwritten at each frame, so the text reports the position and step of the last frame seen;
    // with no frame they stay 0.
    rec.after_frame = [&](vxEffectRequest* r, int) {
      x = r->x;
      y = r->y;
      step = r->speed;
      return 0;
    };
    CallResult r = p.call(function, args);
    // A failed call yields text too, so callers compare successes and failures in the same way.
    if (r.code) return "error " + std::to_string(r.code);
    return "effect " + std::to_string(rec.capture.effect) + " step " + std::to_string(step) + " frames " +
           std::to_string(rec.capture.frames) + " at " + std::to_string(x) + "," + std::to_string(y);
  }
};

TEST_F(Library, BothArgumentFormsPlayTheSame) {
  setup();
  struct Row {
    const char* function;
    // Functions rather than finished lists, since building the arguments can also change the
    // display by showing a picture or adding a layer, and that has to happen afresh before either
    // form is played.
    std::function<std::vector<Arg>()> positional, table;
    const char* want;
  };
  auto options = [](std::vector<std::pair<std::string, Arg>> o) { return Arg::table(std::move(o)); };
  const Row rows[] = {
      {"DisplayTransitionFX",
       [&] {
         // The first run leaves BGPic 2 on display; going back to BGPic 1 lets both forms start
         // from the same picture.
         EXPECT_EQ(p.call("DisplayBGPic", {1}).code, 0);
         return std::vector<Arg>{2, FX_BARS, 8};
       },
       [&] {
         EXPECT_EQ(p.call("DisplayBGPic", {1}).code, 0);
         return std::vector<Arg>{2, options({{"type", FX_BARS}, {"speed", 8}})};
       },
       "effect 28 step 8 frames 4 at 0,0"},
      {"DisplayBrushFX",
       [] {
         return std::vector<Arg>{1, 10, 20, 24, 3};
       },
       [&] {
         return std::vector<Arg>{1, 10, 20, options({{"type", 24}, {"speed", 3}})};
       },
       "effect 24 step 3 frames 3 at 10,20"},
      {"DisplayTextObjectFX",
       [] {
         // Only the frame count is wanted here, and it is searched for inside the result; effect,
         // step and position still have to agree between the two forms.
         return std::vector<Arg>{7, 5, 6, FX_BARS, 8};
       },
       [&] {
         return std::vector<Arg>{7, 5, 6, options({{"type", FX_BARS}, {"speed", 8}})};
       },
       "frames 4"},
      {"DisplayBGPicPartFX", [] { return std::vector<Arg>{2, 8, 4, 20, 10, FX_BARS, 8, -1, 30, 20}; },
       [&] {
         // The part is 20 x 10 pixels at 8,4 of the picture, while dx and dy place it at 30,20,
         // which is the position reported. The -1 of the positional form only fills the place
         // before them, and the table leaves it out.
         return std::vector<Arg>{2, 8, 4, 20, 10, options({{"type", FX_BARS}, {"speed", 8}, {"dx", 30}, {"dy", 20}})};
       },
       "effect 28 step 8 frames 4 at 30,20"},
      {"ShowLayerFX",
       [&] {
         // Earlier rows may leave layers behind, so the layer is addressed by the number just
         // returned. It starts hidden to give ShowLayerFX something to bring in.
         return std::vector<Arg>{brush_layer(1, 2, 2, {{"hidden", 1}}), FX_HBLINDS16, 4};
       },
       [&] {
         return std::vector<Arg>{brush_layer(1, 2, 2, {{"hidden", 1}}),
                                 options({{"type", FX_HBLINDS16}, {"speed", 4}})};
       },
       "effect 15 step 4 frames 4 at 2,2"},
      {"HideLayerFX",
       [&] {
         return std::vector<Arg>{brush_layer(1, 2, 2), FX_VOPENCURTAIN, 2};
       },
       [&] {
         return std::vector<Arg>{brush_layer(1, 2, 2), options({{"type", FX_VOPENCURTAIN}, {"speed", 2}})};
       },
       "effect 25 step 2 frames 4 at 2,2"},
      {"RemoveLayerFX",
       [&] {
         return std::vector<Arg>{brush_layer(1, 2, 2), FX_QUARTERS, 1};
       },
       [&] {
         return std::vector<Arg>{brush_layer(1, 2, 2), options({{"type", FX_QUARTERS}, {"speed", 1}})};
       },
       "effect 29 step 1 frames 3 at 2,2"},
      {"UndoFX",
       [&] {
         // Each form needs a layer of its own, as UndoFX takes away the one it finds.
         brush_layer(5, 3, 3);
         return std::vector<Arg>{BRUSH, 5, FX_BARS, 8, -1, 1};
       },
       [&] {
         brush_layer(5, 3, 3);
         return std::vector<Arg>{BRUSH, 5, options({{"type", FX_BARS}, {"speed", 8}, {"undolevel", 1}})};
       },
       "effect 28 step 8 frames 4 at 3,3"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.function);
    std::string by_position = played(r.function, r.positional());
    std::string by_table = played(r.function, r.table());
    // Equality alone would also hold if both forms failed with the same error; the search for the
    // wanted text rules that out.
    EXPECT_EQ(by_position, by_table);
    EXPECT_NE(by_position.find(r.want), std::string::npos) << by_position;
  }
  // "dx" moves a brush; a table of the wrong length is read as numbers.
  EXPECT_EQ(played("DisplayBrushFX", {1, 10, 20, Arg::table({{"type", 24}, {"speed", 3}, {"dx", 50}})}),
            "effect 24 step 3 frames 3 at 50,20");
  EXPECT_EQ(call_text("DisplayBrushFX", {1, 10, 20, Arg::table({{"type", 24}}), 3}), "error 1138");
}

TEST_F(Library, DefaultsNilsAndArgumentErrors) {
  setup();
  // With no type given the effect is drawn at random, and a fixed seed makes the draw repeatable.
  random_seed(1);
  std::string drawn = played("DisplayTransitionFX", {2});
  EXPECT_EQ(drawn.substr(0, 7), "effect ");
  EXPECT_LE(std::stoi(drawn.substr(7)), 29);
  // A present Nil reads as 0: HSTRIPES, then a speed of 0 (a step of 1).
  EXPECT_EQ(played("DisplayTransitionFX", {1, nullptr, 640}).substr(0, 17), "effect 0 step 63 ");
  // The sixteen characters end with the space after the step, so a step of 10 could not pass for
  // 1.
  EXPECT_EQ(played("DisplayTransitionFX", {2, 3, nullptr}).substr(0, 16), "effect 3 step 1 ");
  struct Row {
    const char* function;
    std::vector<Arg> args;
    const char* result;
  };
  const Row rows[] = {
      {"DisplayBrushFX", {1, 2}, "error 1014"},
      {"DisplayBrushFX", {1, 2, 3, 4, 5, 6, 7}, "error 1193"},
      {"DisplayBGPicPartFX", {2, 0, 0, 8}, "error 1014"},
      {"UndoFX", {BRUSH}, "error 1014"},
      {"GetRandomFX", {}, "error 1014"},
      {"GetRandomFX", {0, 1}, "error 1193"},
      {"DisplayTransitionFX", {2, "wipe"}, "error 1138"},
      {"DisplayTransitionFX", {2, Arg::table({{"speed", "fast"}})}, "error 1189"},
      {"ShowLayerFX", {Arg::table({})}, "error 1183"},
      {"ShowLayerFX", {"nowhere"}, "error 1369"},
      {"DisplayTransitionFX", {2, Arg::table({{"async", 1}})}, "error 1055"},
      {"DisplayBGPicPartFX", {2, 0, 0, 0, 8}, "error 1218"},
  };
  for (const Row& r : rows) EXPECT_EQ(call_text(r.function, r.args), r.result) << r.function;
}

TEST_F(Library, LayersByNameAndAsynchronousHandles) {
  setup();
  brush_layer(1, 4, 4, {{"hidden", 1}, {"name", "logo"}});
  EXPECT_EQ(played("ShowLayerFX", {"logo", FX_BARS, 8}), "effect 28 step 8 frames 4 at 4,4");
  // The call above made the layer visible, so there is something to hide.
  CallResult r = p.call("HideLayerFX", {"logo", Arg::table({{"type", FX_BARS}, {"speed", 8}, {"async", 1}})});
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r.values.size(), 1u);
  EXPECT_EQ(r[0].kind, Arg::HANDLE);
  EXPECT_EQ(r[0].handle, static_cast<void*>(async_draw_list));
  EXPECT_EQ(async_draw_list->kind, ADF_FX);
}

TEST_F(Library, UndoTakesTheLayersDrawnFromTheObjectFromTheTop) {
  setup();
  brush_layer(5, 0, 0);   // 1
  brush_layer(6, 10, 0);  // 2
  brush_layer(5, 20, 0);  // 3
  brush_layer(5, 30, 0);  // 4
  // The topmost one drawn from brush 5, then the second from the top.
  ASSERT_EQ(p.call("UndoFX", {BRUSH, 5, FX_BARS, 8}).code, 0);
  ASSERT_EQ(count_layers(current_bgpic), 3);
  EXPECT_EQ(get_layer_by_index(current_bgpic, 3)->display->x, 20);
  // From the top, the layers of brush 5 stand at x 20 and x 0, and the one of brush 6 is not
  // counted, so level 2 removes the bottom layer. The rest move down: x 10 becomes layer 1 and x
  // 20 layer 2.
  ASSERT_EQ(p.call("UndoFX", {BRUSH, 5, FX_BARS, 8, -1, 2}).code, 0);
  ASSERT_EQ(count_layers(current_bgpic), 2);
  EXPECT_EQ(get_layer_by_index(current_bgpic, 1)->display->x, 10);
  EXPECT_EQ(get_layer_by_index(current_bgpic, 2)->display->x, 20);
  // One layer of brush 5 is left, so there is no second one to find.
  EXPECT_EQ(call_text("UndoFX", {BRUSH, 5, FX_BARS, 8, -1, 2}), "error 1041");
  EXPECT_EQ(call_text("UndoFX", {BGPIC, 5}), "error 1041");
  // Levels count from 1: 0 fails although a layer of brush 5 is still there.
  EXPECT_EQ(call_text("UndoFX", {BRUSH, 5, FX_BARS, 8, -1, 0}), "error 1041");
}

TEST_F(Library, GetRandomFXAndTheConstants) {
  setup();
  random_seed(99);
  std::set<int> any, objects;
  // Whole sets are compared below, so there must be enough draws for the rarest effect to turn up;
  // fewer draws or another seed could miss one.
  for (int i = 0; i < 2000; ++i) {
    any.insert(int(p.call("GetRandomFX", {0})[0].number));
    objects.insert(int(p.call("GetRandomFX", {1})[0].number));
  }
  // Every effect that plays comes up; nothing else does, and for objects no
  // background-only effect.
  std::set<int> playable, for_objects;
  for (int n = 0; n <= FX_LAST_EFFECT; ++n)
    if (fx_effect_available(n)) {
      playable.insert(n);
      if (!fx_is_background_only(n)) for_objects.insert(n);
    }
  EXPECT_EQ(any, playable);
  EXPECT_EQ(objects, for_objects);
  struct Row {
    const char* name;
    double value;
  };
  const Row rows[] = {{"HSTRIPES", 0},    {"HSTRIPES8", 3},    {"VBLINDS128", 23},    {"QUARTERS", 29},
                      {"SCROLLWEST", 47}, {"SCROLLSOUTH", 50}, {"PUSHLEFT", 78},      {"CARDBOTTOM", 112},
                      {"SUN", 114},       {"DISSOLVE", 139},   {"RANDOMEFFECT", 140}, {"RANDOMPARAMETER", -1}};
  for (const Row& r : rows) EXPECT_EQ(p.constant(r.name), r.value) << r.name;
}

}  // namespace
}  // namespace fxtest

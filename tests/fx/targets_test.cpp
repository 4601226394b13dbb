// Every target of the effects that lay the new picture down in place
// (0-46, 82, 83, 88-96, 105-110) against their models, over effect x size x
// speed: background pictures (layers off and on), brushes opaque, masked and
// with alpha (layers off), brushes shown as new layers in direct and in
// layer mode, layers shown, hidden and removed, and asynchronous runs. For
// each run the window shows the old picture until the first frame draws,
// the sample frames equal the model's pictures, the target's pixels never
// decrease, the frame count is the routine's total, the window and a fresh
// redraw show exactly the target afterwards, and the lock counts are back
// to 0.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "display/async_draw.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "fx/band_model.h"
#include "fx/fx_fixture.h"
#include "fx/inplace_model.h"
#include "gfx/bitmap.h"
#include "objects/brush.h"

namespace fxtest {
namespace {

// The named speeds and two plain numbers, 1 and 30, so that the routines' own choice of step and a
// step given by the caller are both run.
constexpr int kSpeeds[] = {NORMALSPEED, FASTSPEED, SLOWSPEED, 1, 30};
constexpr int kBrushW = 24, kBrushH = 18;

// What a run must show: the model's frames and the window after frame k.
struct Expected {
  int total = 0;
  ModelFrames frames;
  std::function<std::vector<uint32_t>(int)> picture;  // 0: before the first frame
};

// The models and the runs share one brush: `brush` holds the same picture as brush object 1. The
// closures in Expected read it, together with old_picture, W and H, when they are called, so these
// must not change between building an Expected and checking it.
struct Targets : FxDisplay {
  RefPicture brush;

  void open_with_brush(int w, int h, Planes planes, std::vector<std::pair<std::string, Arg>> options = {}) {
    open(w, h, std::move(options));
    brush = coded_picture(kBrushW, kBrushH, kNewBlue, planes);
    make_brush(1, brush);
  }

  // Seeds the generator and draws two numbers in separate statements, which fixes their order.
  // check() sets the same seed again right before the run, so a routine that draws its random
  // numbers first gets the same a and b. Shape effects are modelled without them.
  BandModel model(int effect, int w, int h, int speed, int seed) {
    random_seed(seed);
    int a = random_int(), b = random_int();
    if (shape_modelled(effect)) return shape_model(effect, w, h, speed);
    return band_model(effect, w, h, speed, -1, a, b);
  }

  // The picture of the display after the run when it matched the model.
  void check(const Expected& e, int seed, const std::function<void()>& run) {
    std::vector<int> samples = sample_frames(e.total);
    // The recorder gets a pointer to this picture, so it has to be declared before the recorder
    // and outlive it.
    std::vector<uint32_t> final = e.picture(e.total);
    Recorder rec(d, W, H, samples, &final);
    // Building the model has already drawn from the generator, so it is seeded again here, with
    // nothing in between that could draw a number.
    random_seed(seed);
    run();
    const Capture& c = rec.capture;
    EXPECT_EQ(c.total, e.total);
    EXPECT_EQ(c.frames, e.total);
    EXPECT_EQ(c.pieces, flatten_pieces(e.frames));
    EXPECT_EQ(first_difference(c.before_first, e.picture(0), W), "") << "before the first frame";
    size_t k = 0;
    // The set sorts the sample frames and drops repeats, so that entry k of the kept pictures
    // belongs to the k-th distinct frame: samples 1, 1, 5 would stand for two pictures.
    for (int frame : std::set<int>(samples.begin(), samples.end())) {
      // Too few kept pictures end the loop instead of reading past the end; the count of k below
      // then reports the shortfall.
      if (k >= c.kept.size()) break;
      std::vector<uint32_t> want = e.picture(frame);
      // Comparing hashes keeps whole pictures out of the failure text. The first difference is
      // worked out only when the check fails, since gtest evaluates the streamed message only
      // then.
      EXPECT_EQ(image_hash(c.kept[k]), image_hash(want))
          << "frame " << frame << " " << first_difference(c.kept[k], want, W);
      ++k;
    }
    EXPECT_EQ(k, std::set<int>(samples.begin(), samples.end()).size());
    for (size_t i = 1; i < c.target_pixels.size(); ++i)
      EXPECT_GE(c.target_pixels[i], c.target_pixels[i - 1]) << "frame " << i + 1;
    EXPECT_EQ(first_difference(window(), final, W), "") << "after the run";
    if (d->layersOn) {
      // The redraw goes into a bitmap of its own, so it shows what the background and its layers
      // hold now, whatever the run left in the window.
      vxBitmap* out = bitmap_new(W, H);
      REDRAW(d, d->bgpic, out, 0, 0, W, H, 0, 0);
      std::vector<uint32_t> redrawn;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) redrawn.push_back(bitmap_read_pixel(out, x, y, 0));
      bitmap_free(out);
      EXPECT_EQ(first_difference(redrawn, final, W), "") << "a fresh redraw";
    }
    vxBrush* b = nullptr;
    // Tests that made no brush 1 skip the lock check, because the lookup then does not return 0.
    if (find_brush({1, nullptr}, &b, FINDF_DETACHED) == 0) {
      EXPECT_EQ(b->lockCount, 0);
    }
  }

  // A brush drawn (layers off) or shown as a new layer in direct mode: the
  // new picture is the brush composed over the background.
  Expected direct_brush(int effect, int speed, int x, int y, int seed) {
    BandModel m = model(effect, kBrushW, kBrushH, speed, seed);
    std::vector<uint32_t> composed = compose(old_picture.colour, W, H, {{&brush, x, y, 0, 0, kBrushW, kBrushH}});
    // A patch of the brush's size cut out of the composed display, since a direct run copies
    // finished pixels and does no blending per frame. Parts outside the display stay 0: at 50,38
    // on 64 x 48 only columns 0-13 and rows 0-9 of the patch are filled.
    std::vector<uint32_t> flat(size_t(kBrushW) * kBrushH, 0);
    for (int j = 0; j < kBrushH; ++j)
      for (int i = 0; i < kBrushW; ++i)
        if (x + i >= 0 && y + j >= 0 && x + i < W && y + j < H)
          flat[size_t(j) * kBrushW + i] = composed[size_t(y + j) * W + x + i];
    Expected e;
    e.total = m.total;
    e.frames = m.frames;
    // Copies the patch and the model, because the closure is called after this method has
    // returned. Each call starts again from the old picture, so frames can be asked for in any
    // order.
    e.picture = [this, flat, m, x, y](int upto) {
      std::vector<uint32_t> canvas = old_picture.colour;
      apply_direct(canvas, W, H, flat, kBrushW, kBrushH, x, y, m.frames, upto);
      return canvas;
    };
    return e;
  }

  // A layer of the brush at x, y in layer mode: what the coverage shows.
  Expected layer_mode_brush(int effect, int speed, int x, int y, int seed, bool erase) {
    BandModel m = model(effect, kBrushW, kBrushH, speed, seed);
    Expected e;
    e.total = m.total;
    e.frames = m.frames;
    // Unlike the direct model, nothing is painted onto a canvas: the coverage after `upto` frames
    // is put on the brush and the result composed anew over the old picture. With `erase` the
    // frames take the brush away instead of bringing it in.
    e.picture = [this, m, x, y, erase](int upto) {
      RefPicture shown = covered(brush, coverage_after(kBrushW, kBrushH, m.frames, upto, erase));
      return compose(old_picture.colour, W, H, {{&shown, x, y, 0, 0, kBrushW, kBrushH}});
    };
    return e;
  }

  // The brush as a hidden layer at x, y (layers must be on); its number.
  int hidden_brush_layer(int x, int y) {
    EXPECT_EQ(p.call("DisplayBrush", {1, x, y, Arg::table({{"hidden", 1}})}).code, 0);
    return count_layers(current_bgpic);
  }
  // The count after the call serves as the number of the new layer, which relies on it being the
  // last one. Callers clear the layers first, so it is 1.
  int shown_brush_layer(int x, int y) {
    EXPECT_EQ(p.call("DisplayBrush", {1, x, y}).code, 0);
    return count_layers(current_bgpic);
  }
  void clear_layers() { free_all_layers(p.L, current_bgpic, 1, 0); }
  // A failed ASSERT leaves only this method; each_case() notices the fatal failure after the case
  // and stops.
  void reset_window() { ASSERT_EQ(p.call("DisplayBGPic", {1}).code, 0); }

  template <typename Fn>
  void each_case(const std::vector<std::pair<int, int>>& sizes, Fn fn) {
    std::vector<int> effects;
    // Takes the effects up to FX_QUARTERS and, above that, only those with a shape model, so
    // model() has a model for each effect in the list.
    for (int effect = 0; effect <= FX_LAST_EFFECT; ++effect)
      if (effect <= FX_QUARTERS || shape_modelled(effect)) effects.push_back(effect);
    for (auto [w, h] : sizes)
      for (int effect : effects)
        for (int speed : kSpeeds) {
          SCOPED_TRACE("effect " + std::to_string(effect) + " speed " + std::to_string(speed) + " at " +
                       std::to_string(w) + "x" + std::to_string(h));
          // The seed depends only on effect and speed, so a failing case repeats with the same
          // random numbers: effect 2 at speed 30 gives 100 + 14 + 30 = 144.
          fn(w, h, effect, speed, 100 + effect * 7 + speed);
          // Failed EXPECTs let the remaining cases run; a fatal failure ends the loops, as later
          // cases would start from an unknown state.
          if (::testing::Test::HasFatalFailure()) return;
        }
  }
};

TEST_F(Targets, BackgroundPicturesWithLayersOn) {
  open(65, 47, {{"layers", 1}});
  make_bgpic(2, coded_picture(65, 47, kNewBlue));
  RefPicture fresh = coded_picture(65, 47, kNewBlue);
  each_case({{65, 47}}, [&](int w, int h, int effect, int speed, int seed) {
    // The previous case left picture 2 on the display, so each case has to go back to picture 1,
    // the old picture of the model.
    reset_window();
    BandModel m = model(effect, w, h, speed, seed);
    Expected e{m.total, m.frames, [&, m](int upto) {
                 std::vector<uint32_t> canvas = old_picture.colour;
                 apply_direct(canvas, W, H, fresh.colour, W, H, 0, 0, m.frames, upto);
                 return canvas;
               }};
    check(e, seed, [&] { EXPECT_EQ(p.call("DisplayTransitionFX", {2, effect, speed}).code, 0); });
  });
}

// The effect whose model a hide or remove run follows: taking a layer away with one effect looks
// like the opposite effect bringing in the background. Effects without an opposite are their own
// partner.
int partner(int effect) {
  switch (effect) {
    case FX_VOPENCURTAIN: return FX_VCLOSECURTAIN;
    case FX_VCLOSECURTAIN: return FX_VOPENCURTAIN;
    case FX_HOPENCURTAIN: return FX_HCLOSECURTAIN;
    case FX_HCLOSECURTAIN: return FX_HOPENCURTAIN;
    case FX_REVEALLEFT: return FX_REVEALRIGHT;
    case FX_REVEALRIGHT: return FX_REVEALLEFT;
    case FX_REVEALTOP: return FX_REVEALBOTTOM;
    case FX_REVEALBOTTOM: return FX_REVEALTOP;
    default:
      // Relies on the two groups of rectangle effects being numbered in the same order, 50 apart.
      if (effect >= FX_RECTCENTER && effect <= FX_RECTNORTHWEST) return effect + 50;
      if (effect >= FX_RECTBACKCENTER && effect <= FX_RECTBACKNORTHWEST) return effect - 50;
      return effect;
  }
}

// Brush positions: inside, over the right and bottom edges, over the top
// left corner.
const std::pair<int, int> kPositions[] = {{20, 15}, {50, 38}, {-6, -4}};

struct BrushTargets : Targets, ::testing::WithParamInterface<Planes> {
  // The display as it was before a run, shown again.
  void restore_picture() {
    if (d->layersOn) clear_layers();
    // The refresh reads the picture buffer, so it comes after the background is loaded, and the
    // layers of the previous case are gone before either.
    load_display_background(d, d->bgpic, 0);
    refresh_display_area(d->pictureBuffer, 0, 0, d, 0, 0, W, H, 0);
  }
};

TEST_P(BrushTargets, DrawnWithLayersOff) {
  open_with_brush(64, 48, GetParam());
  // The size is ignored by the callback because the models work on the brush's size; the single
  // entry just makes each effect and speed run once.
  each_case({{64, 48}}, [&](int, int, int effect, int speed, int seed) {
    for (auto [x, y] : kPositions) {
      SCOPED_TRACE("at " + std::to_string(x) + "," + std::to_string(y));
      restore_picture();
      check(direct_brush(effect, speed, x, y, seed), seed, [&] {
        EXPECT_EQ(p.call("DisplayBrushFX", {1, x, y, effect, speed}).code, 0);
      });
    }
  });
}

TEST_P(BrushTargets, ShownAsNewLayersInDirectMode) {
  open_with_brush(64, 48, GetParam(), {{"layers", 1}});
  each_case({{64, 48}}, [&](int, int, int effect, int speed, int seed) {
    for (auto [x, y] : kPositions) {
      SCOPED_TRACE("at " + std::to_string(x) + "," + std::to_string(y));
      restore_picture();
      check(direct_brush(effect, speed, x, y, seed), seed, [&] {
        EXPECT_EQ(p.call("DisplayBrushFX", {1, x, y, effect, speed}).code, 0);
      });
      EXPECT_EQ(count_layers(current_bgpic), 1);
    }
  });
}

TEST_P(BrushTargets, ShownAsNewLayersInLayerMode) {
  open_with_brush(64, 48, GetParam(), {{"layers", 1}});
  each_case({{64, 48}}, [&](int, int, int effect, int speed, int seed) {
    for (auto [x, y] : kPositions) {
      SCOPED_TRACE("at " + std::to_string(x) + "," + std::to_string(y));
      restore_picture();
      check(layer_mode_brush(effect, speed, x, y, seed, false), seed, [&] {
        // The table form is needed here to pass forcerealtimelayers, which asks for layer mode;
        // the plain arguments of the test above leave the run in direct mode.
        Arg options = Arg::table({{"type", effect}, {"speed", speed}, {"forcerealtimelayers", 1}});
        EXPECT_EQ(p.call("DisplayBrushFX", {1, x, y, options}).code, 0);
      });
      EXPECT_EQ(count_layers(current_bgpic), 1);
    }
  });
}

TEST_P(BrushTargets, LayersHiddenAndRemoved) {
  open_with_brush(64, 48, GetParam(), {{"layers", 1}});
  auto [x, y] = kPositions[1];
  each_case({{64, 48}}, [&](int, int, int effect, int speed, int seed) {
    // Only the model gets the partner. The call itself passes the original effect, so the test
    // also checks that the routine does the swap.
    const int played = partner(effect);
    for (const char* function : {"HideLayerFX", "RemoveLayerFX"})
      for (int layer_mode : {0, 1}) {
        SCOPED_TRACE(std::string(function) + (layer_mode ? " in layer mode" : " in direct mode"));
        restore_picture();
        int n = shown_brush_layer(x, y);
        Expected e;
        if (layer_mode) {
          e = layer_mode_brush(played, speed, x, y, seed, true);
        } else {
          // The reversed partner brings in the background without the layer.
          BandModel m = model(played, kBrushW, kBrushH, speed, seed);
          // The run starts with the layer visible, so this is the canvas before the first frame,
          // and the pieces then copy the bare background over it.
          std::vector<uint32_t> shown = compose(old_picture.colour, W, H, {{&brush, x, y, 0, 0, kBrushW, kBrushH}});
          std::vector<uint32_t> under(size_t(kBrushW) * kBrushH, 0);
          for (int j = 0; j < kBrushH; ++j)
            for (int i = 0; i < kBrushW; ++i)
              if (x + i < W && y + j < H)
                under[size_t(j) * kBrushW + i] = old_picture.colour[size_t(y + j) * W + x + i];
          e = {m.total, m.frames, [this, shown, under, m, x, y](int upto) {
                 std::vector<uint32_t> canvas = shown;
                 apply_direct(canvas, W, H, under, kBrushW, kBrushH, x, y, m.frames, upto);
                 return canvas;
               }};
        }
        check(e, seed, [&] {
          Arg options = Arg::table({{"type", effect}, {"speed", speed}, {"forcerealtimelayers", layer_mode}});
          EXPECT_EQ(p.call(function, {n, options}).code, 0);
        });
        bool removed = std::string(function) == "RemoveLayerFX";
        // Fatal on purpose: the hidden check below dereferences layer 1, which must exist. A
        // removed layer is gone, while a hidden one stays in the list.
        ASSERT_EQ(count_layers(current_bgpic), removed ? 0 : 1);
        if (!removed) {
          EXPECT_EQ(get_layer_by_index(current_bgpic, 1)->hidden, 1);
        }
      }
  });
}

TEST_P(BrushTargets, HiddenLayersShownDirectlyAndAsynchronously) {
  open_with_brush(64, 48, GetParam(), {{"layers", 1}});
  auto [x, y] = kPositions[0];
  each_case({{64, 48}}, [&](int, int, int effect, int speed, int seed) {
    restore_picture();
    int n = hidden_brush_layer(x, y);
    check(direct_brush(effect, speed, x, y, seed), seed, [&] {
      EXPECT_EQ(p.call("ShowLayerFX", {n, effect, speed}).code, 0);
    });
    EXPECT_EQ(get_layer_by_index(current_bgpic, n)->hidden, 0);

    // The direct run left the layer shown, so the asynchronous run needs a fresh hidden one, with
    // its number read again.
    restore_picture();
    n = hidden_brush_layer(x, y);
    // An asynchronous run is held to the layer mode model, though the direct call above with the
    // same effect and speed follows the direct one.
    check(layer_mode_brush(effect, speed, x, y, seed, false), seed, [&] {
      CallResult r = p.call("ShowLayerFX", {n, Arg::table({{"type", effect}, {"speed", speed}, {"async", 1}})});
      ASSERT_EQ(r.code, 0);
      ASSERT_EQ(r.values.size(), 1u);
      // The bound turns a run that never reports its end into a failed check instead of a hang. A
      // result of 1 means the run is over.
      for (int guard = 0; guard < 10000; ++guard) {
        CallResult step = p.call("AsyncDrawFrame", {r[0]});
        ASSERT_EQ(step.code, 0);
        if (step[0].number == 1) break;
      }
    });
    // A finished run must have taken itself off the list of asynchronous draws.
    EXPECT_EQ(async_draw_list, nullptr);
  });
}

INSTANTIATE_TEST_SUITE_P(Planes, BrushTargets, ::testing::Values(Planes::OPAQUE, Planes::MASKED, Planes::ALPHA),
                         ParamName());

}  // namespace
}  // namespace fxtest

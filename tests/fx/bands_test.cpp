// Effects 0-29 against their model: the step and frame counts of the
// effects' own examples, and over effect x size x speed the pieces every
// frame asks for, the frame count, and the window at the sample frames of a
// background picture brought in.
#include <gtest/gtest.h>

#include <set>

#include "fx/band_model.h"
#include "fx/fx_fixture.h"

namespace fxtest {
namespace {

// Plays transitions through the engine and compares what the recorder captured with band_model.
// The plain BandSteps test first pins the model to worked numbers; the Bands tests then use
// check_bgpic_run at a small size over all effects and at 640x480 for the examples. A test must
// open the display and make picture 2 before calling the check, which puts picture 1 back itself
// at the start of a run.
struct Bands : FxDisplay {
  // Runs DisplayTransitionFX of BGPic 2 (new, position-coded) over BGPic 1
  // and checks it against the model.
  void check_bgpic_run(int effect, int speed, int parameter, int seed) {
    SCOPED_TRACE("effect " + std::to_string(effect) + " speed " + std::to_string(speed) + " parameter " +
                 std::to_string(parameter) + " size " + std::to_string(W) + "x" + std::to_string(H));
    ASSERT_EQ(p.call("DisplayBGPic", {1}).code, 0);
    // The model needs the numbers the effect will draw, so two are taken here in the order
    // band_model expects, and the same seed is set again just before the transition. Without the
    // second seeding a random stripe size would differ between the two.
    random_seed(seed);
    int a = random_int(), b = random_int();
    BandModel m = band_model(effect, W, H, speed, parameter, a, b);
    RefPicture fresh = coded_picture(W, H, kNewBlue);
    std::vector<int> samples = sample_frames(m.total);
    Recorder rec(d, W, H, samples, &fresh.colour);
    random_seed(seed);
    ASSERT_EQ(p.call("DisplayTransitionFX", {2, effect, speed, parameter}).code, 0);
    const Capture& c = rec.capture;
    EXPECT_EQ(c.total, m.total);
    EXPECT_EQ(c.frames, m.total);
    std::vector<Piece> want = flatten_pieces(m.frames);
    // Fatal, because the loop below indexes both lists by the size of want. A fatal failure leaves
    // this function but not the caller's loop, so the remaining combinations still run.
    ASSERT_EQ(c.pieces.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(c.pieces[i], want[i]) << to_string(c.pieces[i]) << " vs " << to_string(want[i]);
    EXPECT_EQ(first_difference(c.before_first, old_picture.colour, W), "");
    // Short transitions can yield the same sample frame twice; the set removes duplicates and
    // gives the ascending order in which kept is read below.
    ASSERT_EQ(c.kept.size(), std::set<int>(samples.begin(), samples.end()).size());
    size_t k = 0;
    for (int frame : std::set<int>(samples.begin(), samples.end())) {
      // Starts again from the old picture for each sample, so an error in one expected image
      // cannot carry into the next.
      std::vector<uint32_t> expect = old_picture.colour;
      apply_direct(expect, W, H, fresh.colour, W, H, 0, 0, m.frames, frame);
      EXPECT_EQ(image_hash(c.kept[k]), image_hash(expect))
          << "frame " << frame << " " << first_difference(c.kept[k], expect, W);
      ++k;
    }
    // Equal neighbours are allowed, since a frame may redraw covered pixels, as a pulled-back last
    // strip does.
    for (size_t i = 1; i < c.target_pixels.size(); ++i) EXPECT_GE(c.target_pixels[i], c.target_pixels[i - 1]);
    EXPECT_EQ(first_difference(window(), fresh.colour, W), "");
  }
};

TEST(BandSteps, TheEffectsOwnExamples) {
  struct Row {
    int effect, W, H, speed, step, total;
  };
  // Includes the limits: speed 1000 is cut to 639, leaving a distance of 1 and so 2 frames; the
  // curtain's 100 exceeds 48 / 2 and falls back to step 1; height 3 gives the quarters step 0.
  const Row rows[] = {
      {FX_HSTRIPES8, 640, 480, NORMALSPEED, 9, 72}, {FX_HSTRIPES8, 640, 480, FASTSPEED, 21, 31},
      {FX_HSTRIPES8, 640, 480, SLOWSPEED, 3, 214},  {FX_HSTRIPES8, 640, 480, 1000, 639, 2},
      {FX_HBLINDS16, 640, 480, NORMALSPEED, 2, 8},  {FX_BARS, 640, 480, SLOWSPEED, 1, 13},
      {FX_BARS, 640, 480, NORMALSPEED, 1, 13},      {FX_BARS, 640, 480, 8, 8, 4},
      {FX_HCLOSECURTAIN, 64, 48, 100, 1, 13},       {FX_QUARTERS, 64, 3, NORMALSPEED, 0, 2},
  };
  for (const Row& r : rows) {
    BandModel m = band_model(r.effect, r.W, r.H, r.speed, -1);
    EXPECT_EQ(m.step, r.step) << r.effect;
    EXPECT_EQ(m.total, r.total) << r.effect;
    EXPECT_EQ(int(m.frames.size()), r.total) << r.effect;
  }
  // HBLINDS16's first frame draws rows 0-1 of each blind, its last rows 14-15.
  BandModel blinds = band_model(FX_HBLINDS16, 64, 48, NORMALSPEED, -1);
  EXPECT_EQ(blinds.frames.front()[1], (Piece{0, 0, 16, 64, 2, 0, 16}));
  EXPECT_EQ(blinds.frames.back()[0], (Piece{0, 0, 14, 64, 2, 0, 14}));
  // BARS at speed 8 stands at positions 0, 9, 18 and 23.
  BandModel bars = band_model(FX_BARS, 64, 48, 8, -1);
  EXPECT_EQ(bars.frames[0][0].w, 1);
  // From here the first piece is a row, p - 7 high: 9, 18 and 23 give 2, 11 and 16.
  EXPECT_EQ(bars.frames[1][0].h, 2);
  EXPECT_EQ(bars.frames[2][0].h, 11);
  EXPECT_EQ(bars.frames[3][0].h, 16);
}

TEST_F(Bands, BackgroundPicturesFollowTheModel) {
  open(64, 48);
  make_bgpic(2, coded_picture(64, 48, kNewBlue));
  // Speed 30 reaches several limits at this size: closing curtains keep it across 64 columns but
  // drop to 1 across 48 rows, and bars cap it at 8.
  for (int effect = 0; effect <= 29; ++effect)
    for (int speed : {int(NORMALSPEED), int(FASTSPEED), int(SLOWSPEED), 1, 30})
      check_bgpic_run(effect, speed, -1, 7 + effect);
}

TEST_F(Bands, TheExamplesAt640x480) {
  open(640, 480);
  make_bgpic(2, coded_picture(640, 480, kNewBlue));
  struct Row {
    int effect, speed, frames;
  };
  const Row rows[] = {{FX_HSTRIPES8, NORMALSPEED, 72}, {FX_HSTRIPES8, FASTSPEED, 31}, {FX_HSTRIPES8, SLOWSPEED, 214},
                      {FX_HBLINDS16, NORMALSPEED, 8},  {FX_BARS, SLOWSPEED, 13},      {FX_BARS, 8, 4}};
  for (const Row& r : rows) {
    // Ties the model to the literal count first, so the run is not compared with a model that has
    // drifted from the examples.
    ASSERT_EQ(band_model(r.effect, 640, 480, r.speed, -1).total, r.frames);
    check_bgpic_run(r.effect, r.speed, -1, 1);
  }
}

}  // namespace
}  // namespace fxtest

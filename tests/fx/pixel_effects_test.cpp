// Strudel, dissolve and pixel zooms: the frame counts of their examples,
// and on background pictures the window at sample frames against a model
// that draws each frame with the same kernel (exact by its own tests) from
// the two pictures and the effect's formulas; the smallest sizes, layers and
// seeking.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "fx/family_checks.h"
#include "gfx/effect_kernels.h"
#include "gfx/water_swirl.h"

namespace fxtest {
namespace {

using Image = std::vector<uint32_t>;

Image pixelated(const Image& source, int W, int H, int block) {
  Image out(source.size(), 0);
  vxPixelateParams p{};
  p.source_pixels = source.data();
  p.destination_pixels = out.data();
  p.source_pixels_per_row = p.destination_pixels_per_row = W;
  p.width = W;
  p.height = H;
  p.block_size = block;
  fx_pixelate_32(&p);
  return out;
}

Image swirled(const Image& fresh, const Image& old, int W, int H, int a) {
  std::vector<double> falloff(size_t(W) * H), sine(VX_SWIRL_TABLE_SIZE), cosine(VX_SWIRL_TABLE_SIZE);
  Image out(fresh.size(), 0);
  vxSwirlParams p{};
  p.new_pixels = fresh.data();
  p.old_pixels = old.data();
  p.output_pixels = out.data();
  p.new_pixels_per_row = p.old_pixels_per_row = p.output_pixels_per_row = W;
  p.falloff = falloff.data();
  p.sine = sine.data();
  p.cosine = cosine.data();
  p.width = W;
  p.height = H;
  fx_swirl_tables(&p);
  fx_swirl_32(&p, a);
  for (uint32_t& v : out) v &= 0xFFFFFF;
  return out;
}

Image rgb(Image v) {
  for (uint32_t& x : v) x &= 0xFFFFFF;
  return v;
}

struct PixelEffects : FamilyChecks {
  // BGPic 2 brought in over BGPic 1; the window at the sample frames (and
  // the frames asked for) against the model's frame.
  Capture check(int effect, int speed, int total, std::function<Image(int frame)> model, std::vector<int> more = {},
                int seed = 5) {
    SCOPED_TRACE("effect " + std::to_string(effect) + " speed " + std::to_string(speed));
    EXPECT_EQ(p.call("DisplayBGPic", {1}).code, 0);
    RefPicture fresh = coded_picture(W, H, kNewBlue);
    std::vector<int> samples = sample_frames(total);
    samples.insert(samples.end(), more.begin(), more.end());
    Recorder rec(d, W, H, samples, &fresh.colour);
    random_seed(seed);
    EXPECT_EQ(p.call("DisplayTransitionFX", {2, effect, speed}).code, 0);
    Capture c = rec.capture;
    EXPECT_EQ(c.total, total);
    EXPECT_EQ(c.frames, total);
    size_t k = 0;
    for (int frame : std::set<int>(samples.begin(), samples.end())) {
      if (k >= c.kept.size()) break;
      EXPECT_EQ(first_difference(c.kept[k], model(frame), W), "") << "frame " << frame;
      ++k;
    }
    EXPECT_EQ(first_difference(window(), fresh.colour, W), "");
    return c;
  }
};

TEST_F(PixelEffects, BackgroundPicturesFollowTheModel) {
  open(64, 48);
  const Image fresh = rgb(coded_picture(W, H, kNewBlue).colour), old = rgb(old_picture.colour);
  make_bgpic(2, coded_picture(W, H, kNewBlue));

  // Dissolve: the map is the seeded generator's numbers modulo 255 in row
  // order; a pixel shows the new picture once the threshold passes it.
  struct Speed {
    int speed, step, frames;
  };
  for (Speed s : {Speed{NORMALSPEED, 4, 64}, {FASTSPEED, 8, 32}, {SLOWSPEED, 2, 128}, {0, 1, 255}, {50, 8, 32}}) {
    random_seed(11);
    std::vector<int> map(fresh.size());
    for (int& v : map) v = random_int() % 255;
    check(
        FX_DISSOLVE, s.speed, s.frames,
        [&](int frame) {
          Image out = old;
          for (size_t i = 0; i < out.size(); ++i)
            if (frame >= s.frames || map[i] < frame * s.step) out[i] = fresh[i];
          return out;
        },
        {}, 11);
  }

  // Strudel: frame k is the swirl at k * s, the last the new picture.
  for (Speed s : {Speed{NORMALSPEED, 8, 90}, {1, 2, 360}, {FASTSPEED, 16, 45}, {100, 16, 45}})
    check(FX_STRUDEL, s.speed, s.frames,
          [&](int frame) { return frame * s.step >= 720 ? fresh : swirled(fresh, old, W, H, frame * s.step); });

  // Pixel zooms: blocks of 25 - k pixels of the new picture, exact in frame
  // 24, nothing drawn in frame 25; the second one coarsens the old picture
  // first and reaches the new one in frame 48.
  Capture one =
      check(FX_PIXELZOOM1, NORMALSPEED, 25,
            [&](int frame) { return frame >= 24 ? fresh : pixelated(fresh, W, H, 25 - frame); }, {23, 24, 25});
  (void)one;
  check(FX_PIXELZOOM2, FASTSPEED, 49,
        [&](int frame) {
          if (frame < 24) return pixelated(old, W, H, frame + 1);
          if (frame >= 48) return fresh;
          return pixelated(fresh, W, H, 49 - frame);
        },
        {23, 24, 47, 48, 49});
}

TEST_F(PixelEffects, TinyBackgroundPictures) {
  open(16, 16);
  tiny_background_runs({FX_PIXELZOOM1, FX_PIXELZOOM2, FX_STRUDEL, FX_DISSOLVE});
}

TEST_F(PixelEffects, TinyLayers) {
  open(16, 16, {{"layers", 1}});
  tiny_layer_runs({FX_PIXELZOOM1, FX_STRUDEL, FX_DISSOLVE});
}

struct PixelSeeks : PixelEffects, ::testing::WithParamInterface<Planes> {};

TEST_P(PixelSeeks, ASeekShowsWhatThePlayShows) {
  open(64, 48, {{"layers", 1}});
  make_brush(1, coded_picture(30, 20, kNewBlue, GetParam()));
  for (int effect : {FX_PIXELZOOM1, FX_STRUDEL, FX_DISSOLVE}) {
    auto seed = [] { random_seed(3); };
    seek_equals_play("ShowLayerFX", effect, NORMALSPEED, 10, 8, {}, seed);
    seek_equals_play("HideLayerFX", effect, FASTSPEED, 10, 8, {}, seed);
  }
}

INSTANTIATE_TEST_SUITE_P(Planes, PixelSeeks, ::testing::Values(Planes::OPAQUE, Planes::MASKED, Planes::ALPHA),
                         ParamName());

}  // namespace
}  // namespace fxtest

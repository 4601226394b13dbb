// Crossfade, fade, blend and the waters: the frame counts and levels of
// their examples, every pixel of the sample frames between the old picture,
// the new one and the colour at the frame's level (one step of rounding
// either way), the waters against their kernel, the colour of a random
// parameter, a forward fade that ends on the layer itself, seeking, and a
// hide run of the crossfade.
#include <gtest/gtest.h>

#include <set>

#include "display/layer.h"
#include "fx/family_checks.h"
#include "gfx/bitmap.h"
#include "gfx/pixel_format.h"
#include "gfx/water_swirl.h"

namespace fxtest {
namespace {

using Image = std::vector<uint32_t>;

Image rgb(Image v) {
  for (uint32_t& x : v) x &= 0xFFFFFF;
  return v;
}

// a taken towards b by level / 255, per channel.
uint32_t mix(uint32_t a, uint32_t b, int level) {
  uint32_t out = 0;
  for (int shift : {0, 8, 16}) {
    int ca = int(a >> shift) & 255, cb = int(b >> shift) & 255;
    out |= uint32_t(ca + (cb - ca) * level / 255) << shift;
  }
  return out;
}

// The first pixel off by more than one step in a channel, as text.
std::string near(const Image& got, const Image& want, int width) {
  for (size_t i = 0; i < got.size(); ++i)
    for (int shift : {0, 8, 16}) {
      int g = int(got[i] >> shift) & 255, w = int(want[i] >> shift) & 255;
      if (std::abs(g - w) > 1)
        return first_difference({got[i]}, {want[i]}, 1) + " at " + std::to_string(i % width) + "," +
               std::to_string(i / width);
    }
  return "";
}

Image water(const Image& fresh, const Image& old, int W, int H, int effect, int frame) {
  const bool slow = effect == FX_WATER2 || effect == FX_WATER4;
  vxWaterParams p{};
  p.frames = slow ? 120 : 60;
  p.mode = effect == FX_WATER1 || effect == FX_WATER2 ? 1 : 2;
  p.width = W;
  p.height = H;
  std::vector<int32_t> distance(size_t(W) * H), wave(size_t(H) * p.frames), columns(W), rows(H);
  p.distance = distance.data();
  p.wave = wave.data();
  p.columns = columns.data();
  p.rows = rows.data();
  fx_water_tables(&p, slow ? 60 : 30, slow ? 10 : 20);
  Image out(fresh.size(), 0);
  p.new_pixels = fresh.data();
  p.old_pixels = old.data();
  p.output_pixels = out.data();
  p.new_pixels_per_row = p.old_pixels_per_row = p.output_pixels_per_row = W;
  fx_water_32(&p, frame);
  return rgb(out);
}

struct Fades : FamilyChecks {
  Capture run_bgpic(int effect, int speed, int parameter, std::vector<int> keep, int seed = 1) {
    EXPECT_EQ(p.call("DisplayBGPic", {1}).code, 0);
    Recorder rec(d, W, H, keep);
    random_seed(seed);
    EXPECT_EQ(p.call("DisplayTransitionFX", {2, effect, speed, parameter}).code, 0);
    EXPECT_EQ(rec.capture.frames, rec.capture.total);
    EXPECT_EQ(first_difference(window(), coded_picture(W, H, kNewBlue).colour, W), "");
    return rec.capture;
  }
};

TEST_F(Fades, StepsLevelsAndFrames) {
  open(64, 48);
  make_bgpic(2, coded_picture(W, H, kNewBlue));
  const Image fresh = rgb(coded_picture(W, H, kNewBlue).colour), old = rgb(old_picture.colour);
  struct Row {
    int effect, speed, step, frames;
  };
  const Row rows[] = {{FX_FADE, NORMALSPEED, 10, 52},
                      {FX_FADE, FASTSPEED, 20, 26},
                      {FX_FADE, SLOWSPEED, 5, 103},
                      {FX_FADE, DEFAULTSPEED, 10, 52},
                      {FX_FADE, 16, 16, 32},
                      {FX_FADE, 1000, 255, 3},
                      {FX_BLEND, NORMALSPEED, 10, 52},
                      {FX_CROSSFADE, NORMALSPEED, 10, 26},
                      {FX_CROSSFADE, FASTSPEED, 20, 13},
                      {FX_CROSSFADE, SLOWSPEED, 5, 51},
                      {FX_CROSSFADE, 500, 120, 3},
                      {FX_CROSSFADE, DEFAULTSPEED, 10, 26}};
  const uint32_t colour = 0x20C040;
  for (const Row& r : rows) {
    SCOPED_TRACE("effect " + std::to_string(r.effect) + " speed " + std::to_string(r.speed));
    std::vector<int> keep = sample_frames(r.frames);
    for (int k = 1; k <= r.frames; ++k) keep.push_back(k);
    Capture c = run_bgpic(r.effect, r.speed, int(colour), keep);
    ASSERT_EQ(c.total, r.frames);
    std::set<int> frames(keep.begin(), keep.end());
    size_t i = 0;
    for (int k : frames) {
      Image want(fresh.size());
      const int64_t level = int64_t(k) * r.step;
      for (size_t q = 0; q < want.size(); ++q) {
        if (r.effect == FX_CROSSFADE) {
          want[q] = mix(old[q], fresh[q], int(std::min<int64_t>(level, 255)));
        } else {
          const int64_t cc = std::min<int64_t>(level, 511);
          const int d = cc < 256 ? int(cc) : cc <= 510 ? int(255 - cc % 256) : 0;
          const uint32_t source = r.effect == FX_FADE && cc < 256 ? old[q] : fresh[q];
          want[q] = mix(source, colour, d);
        }
      }
      ASSERT_LT(i, c.kept.size());
      EXPECT_EQ(near(c.kept[i], want, W), "") << "frame " << k;
      ++i;
    }
  }
}

// Every frame of a fade, a blend and a crossfade of an opaque picture,
// exactly: each channel of the picture being faded moves towards the
// colour's by the blend step (the levels 0 and 255 show the picture and the
// colour themselves), and each channel of the old picture towards the new
// one's. An odd width and height leave parts of rows and of bands.
TEST_F(Fades, TheLevelFramesAreTheBlendStepExactly) {
  open(45, 37);
  make_bgpic(2, coded_picture(W, H, kNewBlue));
  const Image fresh = rgb(coded_picture(W, H, kNewBlue).colour), old = rgb(old_picture.colour);
  const uint32_t colour = 0xE01F7C;
  auto step = [](uint32_t c, uint32_t n, int level) {
    uint32_t out = 0;
    for (int shift : {0, 8, 16})
      out |= uint32_t(blend_step(int(c >> shift) & 255, int(n >> shift) & 255, level)) << shift;
    return out;
  };
  for (int effect : {FX_FADE, FX_BLEND, FX_CROSSFADE})
    for (int speed : {int(NORMALSPEED), 16, 7}) {
      SCOPED_TRACE("effect " + std::to_string(effect) + " speed " + std::to_string(speed));
      const int step_size = speed == NORMALSPEED ? 10 : speed;
      std::vector<int> keep;
      for (int k = 1; k <= 511 / step_size + 1; ++k) keep.push_back(k);
      Capture c = run_bgpic(effect, speed, int(colour), keep);
      const int frames = c.total;
      ASSERT_EQ(c.kept.size(), size_t(frames));
      for (int k = 1; k <= frames; ++k) {
        Image want(fresh.size());
        int d;
        if (effect == FX_CROSSFADE) {
          d = int(std::min<int64_t>(int64_t(k) * step_size, 255));
          for (size_t q = 0; q < want.size(); ++q) want[q] = d == 255 ? fresh[q] : step(old[q], fresh[q], d);
        } else {
          const int64_t cc = std::min<int64_t>(int64_t(k) * step_size, 511);
          d = cc < 256 ? int(cc) : cc <= 510 ? int(255 - cc % 256) : 0;
          const Image& source = effect == FX_FADE && cc < 256 ? old : fresh;
          for (size_t q = 0; q < want.size(); ++q)
            want[q] = d >= 255 ? colour : d == 0 ? source[q] : step(source[q], colour, d);
        }
        ASSERT_EQ(first_difference(c.kept[size_t(k - 1)], want, W), "") << "frame " << k << " level " << d;
      }
    }
}

// On a layer the second half of a fade, and every frame of a blend, is the
// new picture taken towards the colour in the layer's scratch bitmap:
// exactly the blend step, the layer's width odd so that rows end in parts.
TEST_F(Fades, TheLayerFramesAreTheBlendStepExactly) {
  open(64, 48, {{"layers", 1}});
  RefPicture brush = coded_picture(37, 21, kNewBlue);
  make_brush(1, brush);
  const uint32_t colour = 0x3AC0F1;
  for (int effect : {FX_FADE, FX_BLEND}) {
    SCOPED_TRACE("effect " + std::to_string(effect));
    CallResult started =
        p.call("ShowLayerFX", {fresh_layer(true, 10, 8),
                               Arg::table({{"type", effect}, {"speed", 7}, {"parameter", int(colour)}, {"async", 1}})});
    ASSERT_EQ(started.code, 0);
    ASSERT_EQ(started.values.size(), 1u);
    const Arg h = started[0];
    const int total = async_total(h);
    for (int k = 1; k < total; ++k) {
      ASSERT_EQ(step(h), "0");
      const int64_t c = int64_t(k) * 7;
      if (effect == FX_FADE && c <= 256) continue;
      const int d = c < 256 ? int(c) : int(255 - c % 256);
      vxBitmap* b = get_layer_by_index(current_bgpic, 1)->display->effectBitmap;
      ASSERT_NE(b, nullptr);
      for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 37; ++x) {
          const uint32_t n = brush.colour[size_t(y) * 37 + size_t(x)] & 0xFFFFFF;
          uint32_t want = 0;
          for (int shift : {0, 8, 16})
            want |= uint32_t(blend_step(int(n >> shift) & 255, int(colour >> shift) & 255, d)) << shift;
          ASSERT_EQ(bitmap_read_pixel(b, x, y, 0) & 0xFFFFFF, want) << "frame " << k << " at " << x << "," << y;
        }
    }
    ASSERT_EQ(p.call("CancelAsyncDraw", {h}).code, 0);
  }
}

TEST_F(Fades, TheLevelsOfTheExamples) {
  open(32, 24);
  make_bgpic(2, coded_picture(W, H, kNewBlue));
  const Image fresh = rgb(coded_picture(W, H, kNewBlue).colour);
  // NORMALSPEED: the fade peaks at 251 in frame 26 (c = 260) and never
  // shows the pure colour; a step of 16 shows it in frame 16 (c = 256).
  Capture normal = run_bgpic(FX_FADE, NORMALSPEED, 0xFFFFFF, {25, 26});
  EXPECT_EQ(near(normal.kept[1], Image(fresh.size(), 0), W).empty(), false);
  Image peak(fresh.size());
  for (size_t q = 0; q < peak.size(); ++q) peak[q] = mix(fresh[q], 0xFFFFFF, 251);
  EXPECT_EQ(near(normal.kept[1], peak, W), "");
  for (uint32_t v : normal.kept[0]) EXPECT_NE(v, 0xFFFFFFu);
  Capture sixteen = run_bgpic(FX_FADE, 16, 0x123456, {16});
  EXPECT_EQ(sixteen.kept[0], Image(fresh.size(), 0x123456));
  // A random colour is drawn once and kept for the whole run.
  random_seed(77);
  const uint32_t drawn = uint32_t(random_int()) & 0xFFFFFF;
  Capture random = run_bgpic(FX_FADE, 16, -1, {16, 20}, 77);
  EXPECT_EQ(random.kept[0], Image(fresh.size(), drawn));
  Image later(fresh.size());
  for (size_t q = 0; q < later.size(); ++q) later[q] = mix(fresh[q], drawn, 255 - (320 % 256));
  EXPECT_EQ(near(random.kept[1], later, W), "");
  // The crossfade at 500 runs at levels 120, 240, 255.
  const Image old = rgb(old_picture.colour);
  Capture fast = run_bgpic(FX_CROSSFADE, 500, 0, {1, 2, 3});
  for (int k : {0, 1, 2}) {
    Image want(old.size());
    for (size_t q = 0; q < want.size(); ++q) want[q] = mix(old[q], fresh[q], k == 2 ? 255 : 120 * (k + 1));
    EXPECT_EQ(near(fast.kept[size_t(k)], want, W), "") << k;
  }
}

TEST_F(Fades, TheWatersFollowTheirKernel) {
  open(48, 32);
  make_bgpic(2, coded_picture(W, H, kNewBlue));
  const Image fresh = rgb(coded_picture(W, H, kNewBlue).colour), old = rgb(old_picture.colour);
  for (int effect : {FX_WATER1, FX_WATER2, FX_WATER3, FX_WATER4})
    for (int speed : {int(NORMALSPEED), int(FASTSPEED), 3}) {
      SCOPED_TRACE("effect " + std::to_string(effect) + " speed " + std::to_string(speed));
      const int frames = effect == FX_WATER2 || effect == FX_WATER4 ? 120 : 60;
      std::vector<int> keep = sample_frames(frames);
      keep.push_back(frames - 1);
      Capture c = run_bgpic(effect, speed, 0, keep);
      EXPECT_EQ(c.total, frames);
      size_t i = 0;
      for (int k : std::set<int>(keep.begin(), keep.end())) {
        EXPECT_EQ(first_difference(c.kept[i], k >= frames ? fresh : water(fresh, old, W, H, effect, k), W), "")
            << "frame " << k;
        ++i;
      }
    }
}

TEST_F(Fades, AForwardFadeEndsOnTheLayerItself) {
  open(64, 48, {{"layers", 1}});
  RefPicture brush = coded_picture(30, 20, kNewBlue, Planes::MASKED);
  make_brush(1, brush);
  for (int speed : {NORMALSPEED, FASTSPEED}) {
    Arg h = start_async("ShowLayerFX", fresh_layer(true, 10, 8), FX_FADE, speed);
    const int total = async_total(h);
    for (int k = 0; k < total; ++k) ASSERT_EQ(step(h), "0");
    // The last frame shows the layer at its full coverage, not at the last
    // level of the first half.
    EXPECT_EQ(first_difference(window(), compose(old_picture.colour, W, H, {{&brush, 10, 8, 0, 0, 30, 20}}), W), "");
    ASSERT_EQ(step(h), "1");
  }
}

TEST_F(Fades, AHideRunOfTheCrossfadeTakesTheAlphaToZero) {
  open(64, 48, {{"layers", 1}});
  make_brush(1, coded_picture(30, 20, kNewBlue));
  Arg h = start_async("HideLayerFX", fresh_layer(false, 10, 8), FX_CROSSFADE, 500);
  for (int level : {120, 240, 255}) {
    ASSERT_EQ(step(h), "0");
    vxAlphaChannel* a = get_layer_by_index(current_bgpic, 1)->display->effectAlpha;
    ASSERT_NE(a, nullptr);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x) ASSERT_EQ(a->data[y * a->bytes_per_row + x], 255 - level) << level;
  }
  ASSERT_EQ(step(h), "1");
}

TEST_F(Fades, TinyBackgroundPictures) {
  open(16, 16);
  tiny_background_runs({FX_CROSSFADE, FX_FADE, FX_BLEND, FX_WATER1, FX_WATER2, FX_WATER3, FX_WATER4});
}

TEST_F(Fades, TinyLayers) {
  open(16, 16, {{"layers", 1}});
  tiny_layer_runs({FX_CROSSFADE, FX_FADE, FX_BLEND, FX_WATER1, FX_WATER4});
}

struct FadeSeeks : Fades, ::testing::WithParamInterface<Planes> {};

TEST_P(FadeSeeks, ASeekShowsWhatThePlayShows) {
  open(64, 48, {{"layers", 1}});
  make_brush(1, coded_picture(30, 20, kNewBlue, GetParam()));
  for (int effect : {FX_CROSSFADE, FX_FADE, FX_BLEND, FX_WATER1, FX_WATER2, FX_WATER3, FX_WATER4}) {
    auto seed = [] { random_seed(9); };
    seek_equals_play("ShowLayerFX", effect, NORMALSPEED, 10, 8, {1, 2, 20, 25, 26, 27, 40}, seed);
    seek_equals_play("HideLayerFX", effect, FASTSPEED, 10, 8, {1, 12, 13, 14, 20}, seed);
  }
}

INSTANTIATE_TEST_SUITE_P(Planes, FadeSeeks, ::testing::Values(Planes::OPAQUE, Planes::MASKED, Planes::ALPHA),
                         ParamName());

}  // namespace
}  // namespace fxtest

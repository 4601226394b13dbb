// Crushes and flip-coins on background pictures: their steps (the fast
// speed takes the smaller one), the last frame at full size, the flip-coin's
// 1-pixel line, the low flip-coin's bottom edge, a random parameter filling
// with black, and steps of any size ending in one frame.
#include <gtest/gtest.h>

#include <set>

#include "fx/family_checks.h"

namespace fxtest {
namespace {

constexpr uint32_t kFill = 0x123456;

bool is_new(uint32_t v) { return (v & 0xFF) == kNewBlue; }
bool is_old(uint32_t v) { return (v & 0xFF) == kOldBlue; }

struct Crush : FamilyChecks {
  Capture run_bgpic(int effect, int speed, int parameter, std::vector<int> keep) {
    EXPECT_EQ(p.call("DisplayBGPic", {1}).code, 0);
    Recorder rec(d, W, H, keep);
    EXPECT_EQ(p.call("DisplayTransitionFX", {2, effect, speed, parameter}).code, 0);
    EXPECT_EQ(rec.capture.frames, rec.capture.total);
    EXPECT_EQ(first_difference(window(), coded_picture(W, H, kNewBlue).colour, W), "");
    return rec.capture;
  }
  uint32_t at(const std::vector<uint32_t>& v, int x, int y) { return v[size_t(y) * W + x]; }
};

TEST_F(Crush, StepsAndTheLastFrame) {
  open(120, 60);
  make_bgpic(2, coded_picture(W, H, kNewBlue));
  struct Row {
    int effect, speed, total;
  };
  // S = W for the horizontal ones, H for the others; NORMALSPEED S/60,
  // FASTSPEED S/120, SLOWSPEED S/30.
  const Row rows[] = {{FX_CRUSHLEFT, NORMALSPEED, 60},  {FX_CRUSHLEFT, FASTSPEED, 120}, {FX_CRUSHLEFT, SLOWSPEED, 30},
                      {FX_CRUSHTOP, NORMALSPEED, 60},   {FX_CRUSHRIGHT, 7, 18},         {FX_CRUSHBOTTOM, 2147483647, 1},
                      {FX_VFLIPCOIN, NORMALSPEED, 120}, {FX_HFLIPCOIN, SLOWSPEED, 60},  {FX_HLOWFLIPCOIN, 7, 35},
                      {FX_VLOWFLIPCOIN, 2147483647, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE("effect " + std::to_string(r.effect) + " speed " + std::to_string(r.speed));
    Capture c = run_bgpic(r.effect, r.speed, int(kFill), {r.total});
    EXPECT_EQ(c.total, r.total);
    // The last frame is the whole new picture and nothing else.
    ASSERT_EQ(c.kept.size(), 1u);
    EXPECT_EQ(first_difference(c.kept[0], coded_picture(W, H, kNewBlue).colour, W), "");
  }
}

TEST_F(Crush, TheCrushSqueezesTheOldPictureAgainstTheEdge) {
  open(120, 60);
  make_bgpic(2, coded_picture(W, H, kNewBlue));
  // CRUSHLEFT at step 2: frame k shows the new picture in columns 0 .. 2k - 1
  // and the old one in the rest.
  Capture c = run_bgpic(FX_CRUSHLEFT, NORMALSPEED, 0, {10, 30});
  for (size_t i = 0; i < 2; ++i) {
    const int p = i == 0 ? 20 : 60;
    for (int y = 0; y < H; y += 7)
      for (int x = 0; x < W; ++x)
        ASSERT_TRUE(x < p ? is_new(at(c.kept[i], x, y)) : is_old(at(c.kept[i], x, y))) << x << "," << y;
  }
}

TEST_F(Crush, TheFlipCoinPassesThroughALine) {
  open(80, 40);
  make_bgpic(2, coded_picture(W, H, kNewBlue));
  // VFLIPCOIN at step 1 (SLOWSPEED: 40 / 30): frame 40 is a line of the old
  // picture in the middle over the colour, frame 41 the new picture.
  std::vector<int> keep;
  for (int k = 1; k <= 80; ++k) keep.push_back(k);
  Capture c = run_bgpic(FX_VFLIPCOIN, SLOWSPEED, int(kFill), keep);
  ASSERT_EQ(c.total, 80);
  for (int y = 0; y < H; ++y) {
    const uint32_t v = at(c.kept[39], 5, y);
    EXPECT_TRUE(y == (H - 1) / 2 ? is_old(v) : v == kFill) << y;
    EXPECT_TRUE(is_new(at(c.kept[40], 5, y)) || at(c.kept[40], 5, y) == kFill) << y;
  }
  // The low variants keep the picture's edge on the rectangle's: every frame
  // shows a picture on the bottom row and the colour above the picture.
  Capture low = run_bgpic(FX_VLOWFLIPCOIN, SLOWSPEED, int(kFill), keep);
  for (int k = 1; k <= 80; ++k) {
    const int d = std::max(std::abs(40 - k), 1);
    for (int y = 0; y < H; ++y) {
      const uint32_t v = at(low.kept[size_t(k) - 1], 3, y);
      if (y >= H - d) EXPECT_TRUE(k <= 40 ? is_old(v) : is_new(v)) << "frame " << k << " row " << y;
      else EXPECT_EQ(v, kFill) << "frame " << k << " row " << y;
    }
  }
  // A random parameter fills with black.
  Capture black = run_bgpic(FX_HFLIPCOIN, SLOWSPEED, -1, {20});
  EXPECT_EQ(at(black.kept[0], 0, 0), 0u);
}

TEST_F(Crush, ThePicturesAreShownAsTheScalerScalesThem) {
  // Every frame's pictures against the scaler's own: a crush squeezing the
  // old picture by the new one, and flip-coins narrowing the old picture to
  // a line and widening the new one, across columns and across rows.
  open(150, 40);
  const RefPicture fresh = coded_picture(W, H, kNewBlue);
  make_bgpic(2, fresh);
  struct Part {
    int64_t x, y, w, h;
    const RefPicture* picture;
  };
  for (int effect : {FX_CRUSHLEFT, FX_HFLIPCOIN, FX_HLOWFLIPCOIN, FX_VFLIPCOIN}) {
    SCOPED_TRACE("effect " + std::to_string(effect));
    const bool crush = effect == FX_CRUSHLEFT, columns = effect != FX_VFLIPCOIN;
    const int64_t S = columns ? W : H, step = 5;
    const int total = int(crush ? (S - step + step - 1) / step + 1 : (2 * S - step + step - 1) / step + 1);
    std::vector<int> keep;
    for (int k = 1; k <= total; ++k) keep.push_back(k);
    Capture c = run_bgpic(effect, int(step), int(kFill), keep);
    ASSERT_EQ(c.kept.size(), size_t(total));
    for (int k = 1; k <= total; ++k) {
      std::vector<Part> parts;
      if (crush) {
        const int64_t p = std::min<int64_t>(k * step, S);
        parts.push_back({0, 0, p, H, &fresh});
        if (p < W) parts.push_back({p, 0, W - p, H, &old_picture});
      } else {
        const int64_t p = std::min<int64_t>(k * step, 2 * S), d = std::max<int64_t>(std::llabs(S - p), 1);
        const RefPicture* shown = p <= S ? &old_picture : &fresh;
        if (effect == FX_HFLIPCOIN) parts.push_back({(W - d) / 2, 0, d, H, shown});
        else if (effect == FX_HLOWFLIPCOIN) parts.push_back({W - d, 0, d, H, shown});
        else parts.push_back({0, (H - d) / 2, W, d, shown});
      }
      for (const Part& q : parts) {
        const std::vector<uint32_t> scaled = scaled_colour(*q.picture, int(q.w), int(q.h));
        for (int64_t y = q.y; y < q.y + q.h; ++y)
          for (int64_t x = q.x; x < q.x + q.w; ++x)
            ASSERT_EQ(at(c.kept[size_t(k) - 1], int(x), int(y)),
                      scaled[size_t(y - q.y) * size_t(q.w) + size_t(x - q.x)])
                << "frame " << k << " at " << x << "," << y;
      }
    }
  }
}

TEST_F(Crush, TinyBackgroundPictures) {
  open(16, 16);
  tiny_background_runs({FX_CRUSHLEFT, FX_CRUSHRIGHT, FX_CRUSHTOP, FX_CRUSHBOTTOM, FX_VFLIPCOIN, FX_VLOWFLIPCOIN,
                        FX_HFLIPCOIN, FX_HLOWFLIPCOIN});
}

}  // namespace
}  // namespace fxtest

// The effects that uncover the new picture in place (lines, reveals,
// rectangles, puzzle, diagonal, up-and-down, splits, quadrect, swiss,
// spiral) against their model: the examples of their own formulas as table
// rows, and over effect x size x speed the pieces of every frame, the frame
// count, the window at the sample frames of a background picture brought
// in, and a last frame that leaves no pixel out.
#include <gtest/gtest.h>

#include <set>

#include "fx/fx_fixture.h"
#include "fx/inplace_model.h"
#include "fx/push_gates.h"
#include "osdep/os.h"

namespace fxtest {
namespace {

constexpr int kSpeeds[] = {NORMALSPEED, FASTSPEED, SLOWSPEED, 1, 30};

std::vector<int> shape_effects() {
  std::vector<int> out;
  for (int e = 0; e <= FX_LAST_EFFECT; ++e)
    if (shape_modelled(e)) out.push_back(e);
  return out;
}

struct InPlace : FxDisplay {
  // DisplayTransitionFX of BGPic 2 over BGPic 1 against the model.
  void check_bgpic_run(int effect, int speed, bool every_frame = true) {
    SCOPED_TRACE("effect " + std::to_string(effect) + " speed " + std::to_string(speed) + " size " + std::to_string(W) +
                 "x" + std::to_string(H));
    ASSERT_EQ(p.call("DisplayBGPic", {1}).code, 0);
    // The window's answer to the picture's size arrives as an event: taken
    // now, it cannot stop the transition before its first frame.
    os_handle_events(p.L, 0);
    random_seed(11 + effect);
    BandModel m = shape_model(effect, W, H, speed);
    RefPicture fresh = coded_picture(W, H, kNewBlue);
    std::vector<int> samples = sample_frames(m.total);
    Recorder rec(d, W, H, samples, every_frame ? &fresh.colour : nullptr);
    rec.hash_every_frame = every_frame;
    random_seed(11 + effect);
    ASSERT_EQ(p.call("DisplayTransitionFX", {2, effect, speed}).code, 0);
    const Capture& c = rec.capture;
    EXPECT_EQ(c.total, m.total);
    EXPECT_EQ(c.frames, m.total);
    std::vector<Piece> want = flatten_pieces(m.frames);
    ASSERT_EQ(c.pieces.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(c.pieces[i], want[i]) << to_string(c.pieces[i]) << " vs " << to_string(want[i]);
    size_t k = 0;
    for (int frame : std::set<int>(samples.begin(), samples.end())) {
      ASSERT_LT(k, c.kept.size());
      std::vector<uint32_t> expect = old_picture.colour;
      apply_direct(expect, W, H, fresh.colour, W, H, 0, 0, m.frames, frame);
      EXPECT_EQ(image_hash(c.kept[k]), image_hash(expect))
          << "frame " << frame << " " << first_difference(c.kept[k], expect, W);
      ++k;
    }
    for (size_t i = 1; i < c.target_pixels.size(); ++i) EXPECT_GE(c.target_pixels[i], c.target_pixels[i - 1]);
    // The last frame itself leaves nothing of the old picture.
    std::vector<uint8_t> shown = coverage_after(W, H, m.frames, m.total, false);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 0), 0) << "pixels never drawn";
    EXPECT_EQ(first_difference(window(), fresh.colour, W), "");
  }
};

// Bounding box of a frame's pieces (clipped to the picture).
struct Box {
  int x0, y0, x1, y1;
};
Box bounds(const std::vector<Piece>& pieces, int W, int H) {
  Box b{W, H, 0, 0};
  for (const Piece& p : pieces) {
    if (p.w <= 0 || p.h <= 0) continue;
    b.x0 = std::min(b.x0, std::max(p.dx, 0));
    b.y0 = std::min(b.y0, std::max(p.dy, 0));
    b.x1 = std::max(b.x1, std::min(p.dx + p.w, W));
    b.y1 = std::max(b.y1, std::min(p.dy + p.h, H));
  }
  return b;
}

TEST(InPlaceSteps, TheEffectsOwnExamples) {
  struct Row {
    int effect, W, H, speed, step, total;
  };
  const Row rows[] = {
      {FX_REVEALLEFT, 640, 480, NORMALSPEED, 9, 64},
      {FX_REVEALLEFT, 640, 480, 400, 1, 320},
      {FX_REVEALTOP, 640, 480, 400, 240, 2},
      {FX_RECTCENTER, 640, 480, NORMALSPEED, 9, 72},
      {FX_RECTCENTER, 640, 480, 400, 1, 640},
      {FX_PUZZLE, 4, 7, NORMALSPEED, 5, 2},
      {FX_HSPLIT, 64, 48, 1000, 30, 2},
      {FX_SPIRAL, 64, 48, NORMALSPEED, 10, 0},
      {FX_SPIRAL, 64, 48, DEFAULTSPEED, 1, 0},
      {FX_DIAGONAL, 64, 48, 17, 1, 112},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.effect);
    BandModel m = shape_model(r.effect, r.W, r.H, r.speed);
    EXPECT_EQ(m.step, r.step);
    if (r.total) {
      EXPECT_EQ(m.total, r.total);
    }
    EXPECT_EQ(int(m.frames.size()), m.total);
  }
  // HLINES ignores the speed.
  for (int speed : {int(NORMALSPEED), int(FASTSPEED), 1, 400})
    EXPECT_EQ(shape_model(FX_HLINES, 640, 480, speed).total, 481);
  // VLINES on 4 columns: 0, 2, 3, 3, 1; VLINES2: (0, 3), (2, 1), (3, 0).
  BandModel v = shape_model(FX_VLINES, 4, 3, NORMALSPEED);
  std::vector<int> columns;
  for (auto& f : v.frames) columns.push_back(f.at(0).dx);
  EXPECT_EQ(columns, (std::vector<int>{0, 2, 3, 3, 1}));
  BandModel v2 = shape_model(FX_VLINES2, 4, 3, NORMALSPEED);
  std::vector<std::pair<int, int>> pairs;
  for (auto& f : v2.frames) pairs.push_back({f.at(0).dx, f.at(1).dx});
  EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{{0, 3}, {2, 1}, {3, 0}}));
  // RECTCENTER's first rectangle is 10 x 8 at (315, 236).
  BandModel rect = shape_model(FX_RECTCENTER, 640, 480, NORMALSPEED);
  Box b = bounds(rect.frames.front(), 640, 480);
  EXPECT_EQ(b.x0, 315);
  EXPECT_EQ(b.y0, 236);
  EXPECT_EQ(b.x1 - b.x0, 10);
  EXPECT_EQ(b.y1 - b.y0, 8);
  // RECTNORTHWEST on 100 x 400 grows along the height, widths by 0.25.
  BandModel tall = shape_model(FX_RECTNORTHWEST, 100, 400, 40);
  Box t = bounds(tall.frames[1], 100, 400);
  EXPECT_EQ(t.y1, 80);
  EXPECT_EQ(t.x1, 21);
  // A puzzle narrower than 5 pixels still has 5-pixel tiles: one column
  // wider than the picture; the extra row lies partly outside.
  random_seed(3);
  BandModel narrow = shape_model(FX_PUZZLE, 4, 7, NORMALSPEED);
  std::set<std::pair<int, int>> tiles;
  for (auto& f : narrow.frames) tiles.insert({f.at(0).dx, f.at(0).dy});
  EXPECT_EQ(tiles, (std::set<std::pair<int, int>>{{0, 0}, {0, 5}}));
  EXPECT_EQ(narrow.frames[0][0].w, 5);
  // When the width is a multiple of the tile, the last column lies wholly
  // outside and its frames still count.
  random_seed(3);
  BandModel whole = shape_model(FX_PUZZLE, 10, 4, 5);
  EXPECT_EQ(whole.total, 3 * 1);
  // A split whose step reaches the quarter line: two frames, the first both
  // bands on it.
  BandModel split = shape_model(FX_VSPLIT, 64, 48, 30);
  ASSERT_EQ(split.frames.size(), 2u);
  EXPECT_EQ(split.frames[0][0].dy, 12);
  EXPECT_EQ(split.frames[0][1].dy, 12);
}

struct InPlaceSizes : InPlace, ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(InPlaceSizes, BackgroundPicturesFollowTheModel) {
  auto [w, h] = GetParam();
  open(w, h);
  make_bgpic(2, coded_picture(w, h, kNewBlue));
  for (int effect : shape_effects())
    for (int speed : kSpeeds) {
      // Large pictures are read at the sample frames only.
      check_bgpic_run(effect, speed, w * h <= 5000);
      if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, InPlaceSizes,
                         ::testing::Values(std::pair{64, 48}, std::pair{65, 47}, std::pair{100, 400}, std::pair{7, 3},
                                           std::pair{1, 5}),
                         ParamName());

TEST_F(InPlace, TheExamplesAt640x480) {
  open(640, 480);
  make_bgpic(2, coded_picture(640, 480, kNewBlue));
  struct Row {
    int effect, speed;
  };
  const Row rows[] = {{FX_REVEALLEFT, NORMALSPEED},
                      {FX_REVEALTOP, 400},
                      {FX_HLINES, 400},
                      {FX_RECTCENTER, NORMALSPEED},
                      {FX_RECTBACKCENTER, NORMALSPEED},
                      {FX_RECTBACKSOUTHEAST, FASTSPEED},
                      {FX_PUZZLE, NORMALSPEED},
                      {FX_DIAGONAL, FASTSPEED},
                      {FX_SPIRAL, NORMALSPEED},
                      {FX_QUADRECT, NORMALSPEED},
                      {FX_SWISS, SLOWSPEED},
                      {FX_UPNDOWN, SLOWSPEED},
                      {FX_VSPLIT, NORMALSPEED}};
  for (const Row& r : rows) check_bgpic_run(r.effect, r.speed, false);
}

// The order of the tiles is a permutation, and the very one the search of
// the whole order finds, whatever the draws.
double from_table(void* context) {
  auto* t = static_cast<std::pair<const std::vector<double>*, size_t>*>(context);
  double v = (*t->first)[t->second % t->first->size()];
  ++t->second;
  return v;
}

TEST(PuzzleOrder, TheOrderIsAPermutationForAnyDraws) {
  const double near_one = 0.99999999999999989;
  const std::vector<std::vector<double>> draws = {
      {0.0}, {near_one}, {0.5}, {0.0, near_one}, {0.3, 0.3, 0.9, 0.0}, {0.999999, 0.1, near_one, 0.25, 0.0}};
  for (int n : {1, 2, 7, 100, 337})
    for (const auto& table : draws) {
      std::vector<double> seq;
      for (int i = 0; i < n; ++i) seq.push_back(table[size_t(i) % table.size()]);
      std::vector<int> order(static_cast<size_t>(n));
      std::pair<const std::vector<double>*, size_t> ctx{&table, 0};
      ASSERT_EQ(fx_puzzle_order(order.data(), n, from_table, &ctx), 0);
      EXPECT_EQ(order, naive_puzzle_order(n, seq)) << n;
      std::vector<int> sorted = order;
      std::sort(sorted.begin(), sorted.end());
      for (int i = 0; i < n; ++i) ASSERT_EQ(sorted[size_t(i)], i);
    }
}

TEST(PuzzleOrder, ManyTilesUnderRepeatedDrawsAreOrderedAtOnce) {
  // 1920 x 1080 at speed 5: 385 x 217 tiles. Draws that always land on
  // taken tiles made the search of the whole order take minutes.
  const int n = 385 * 217;
  for (double v : {0.0, 0.99999999999999989, 0.5}) {
    std::vector<double> table{v};
    std::pair<const std::vector<double>*, size_t> ctx{&table, 0};
    std::vector<int> order(static_cast<size_t>(n));
    ASSERT_EQ(fx_puzzle_order(order.data(), n, from_table, &ctx), 0);
    if (v == 0.0) {
      for (int i = 0; i < n; ++i) ASSERT_EQ(order[size_t(i)], i);
    }
    std::vector<uint8_t> seen(static_cast<size_t>(n), 0);
    for (int k : order) {
      ASSERT_TRUE(k >= 0 && k < n);
      ASSERT_FALSE(seen[size_t(k)]++);
    }
  }
}

}  // namespace
}  // namespace fxtest

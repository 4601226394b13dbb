// Clock wipe, star and sun against a model written from their formulas: the
// polygon of every frame (filled by the polygon kernel, which has its own
// tests), the frame counts of their examples, the window at the sample
// frames, shapes that stay inside their masks at every size, seeking, and a
// hide run that takes the shape out of the layer.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>

#include "display/position.h"
#include "fx/family_checks.h"
#include "gfx/bitmap.h"
#include "gfx/mask_ops.h"

namespace fxtest {
namespace {

// The polygons of the frames (before clipping) and whether a frame draws the
// whole picture (the star's last).
struct ShapeModel {
  int step = 0;
  std::vector<std::vector<vxPoint>> polygons;
  std::vector<bool> whole;
  std::vector<std::array<int64_t, 4>> pieces;  // x, y, w, h of what each frame draws
  int frames() const { return int(polygons.size()); }
};

vxPoint pt(int64_t x, int64_t y) { return vxPoint{int32_t(x), int32_t(y)}; }

ShapeModel clock_model(int W, int H, int speed) {
  ShapeModel m;
  int s = speed == FASTSPEED ? 15 : speed == NORMALSPEED ? 10 : speed == SLOWSPEED ? 5 : speed > 30 ? 30 : speed;
  if (s <= 0) s = 1;
  m.step = s;
  int64_t cx = W / 2, cy = H / 2, tx = W / 2 + s, ty = 0, px = W / 2, py = 0;
  int side = 0;
  bool turned = false;
  const vxPoint corner[5] = {{}, pt(W - 1, 0), pt(W - 1, H - 1), pt(0, H - 1), pt(0, 0)};
  for (int guard = 0; guard < 100000; ++guard) {
    std::vector<vxPoint> poly = {pt(cx, cy), pt(px, py)};
    if (turned && side >= 1 && side <= 4) poly.push_back(corner[side]);
    poly.push_back(pt(tx, ty));
    poly.push_back(pt(cx, cy));
    m.polygons.push_back(poly);
    m.whole.push_back(false);
    int64_t x0 = std::clamp<int64_t>(std::min({px, cx, tx}), 0, W - 1);
    int64_t y0 = std::clamp<int64_t>(std::min({py, cy, ty}), 0, H - 1);
    m.pieces.push_back({x0, y0, W - x0, H - y0});
    turned = false;
    if (side == 5) break;
    px = tx;
    py = ty;
    if (side == 0 && (tx += s) > W - 1) ty = tx - W + 1, tx = W - 1, side = 1, turned = true;
    else if (side == 1 && (ty += s) > H - 1) tx = W + H - ty - 2, ty = H - 1, side = 2, turned = true;
    else if (side == 2 && (tx -= s) < 0) ty = H + tx - 1, tx = 0, side = 3, turned = true;
    else if (side == 3 && (ty -= s) < 0) tx = -ty, ty = 0, side = 4, turned = true;
    else if (side == 4 && (tx += s) > W / 2 + 1) tx = W / 2 + 1, side = 5;
  }
  return m;
}

int shape_model_step(int speed, int W, int H) {
  int size = std::max(W, H), s = speed;
  if (speed == NORMALSPEED) s = size / 12;
  if (speed == FASTSPEED) s = size / 6;
  if (speed == SLOWSPEED) s = size / 24;
  return std::clamp(s, 1, 100);
}

// (across, down) of a box of size z.
std::pair<int64_t, int64_t> box(int64_t z, int W, int H) {
  if (W < H) return {std::max<int64_t>(1, int64_t(double(z) * W / H + 1)), z};
  return {z, std::max<int64_t>(1, int64_t(double(z) * H / W + 1))};
}

ShapeModel star_model(int W, int H, int speed) {
  ShapeModel m;
  m.step = shape_model_step(speed, W, H);
  for (int64_t z = m.step + 10;; z += m.step) {
    auto [y, e] = box(z, W, H);
    if (y >= 4 * int64_t(W)) {
      m.polygons.push_back({});
      m.whole.push_back(true);
      m.pieces.push_back({0, 0, W, H});
      break;
    }
    int64_t o = (W - y) / 2, q = (H - e) / 2, f = int64_t(e * 0.375), g = int64_t(y * 0.3), h = int64_t(y * 0.4),
            l = int64_t(e * 0.6);
    m.polygons.push_back({pt(o, q + f), pt(o + h, q + f), pt(o + y / 2, q), pt(o + y - h, q + f), pt(o + y - 1, q + f),
                          pt(o + y - g, q + l), pt(o + y - y / 5, q + e - 1), pt(o + y / 2, q + e - e / 4),
                          pt(o + y / 5, q + e - 1), pt(o + g, q + l), pt(o, q + f)});
    m.whole.push_back(false);
    // The star's box cut to the rectangle (its lowest point may lie a row
    // below the box: it shows with a later frame).
    m.pieces.push_back(
        {std::max<int64_t>(o, 0), std::max<int64_t>(q, 0), std::min<int64_t>(W, y), std::min<int64_t>(H, e)});
  }
  return m;
}

// The ellipse of the sun for size z, moved to the middle.
std::vector<vxPoint> sun_polygon(int64_t z, int W, int H) {
  int64_t a, b;
  if (W < H) b = z, a = int64_t(double(z) * W / H + 1);
  else a = z, b = int64_t(double(z) * H / W + 1);
  for (int64_t* d : {&a, &b}) {
    if (*d <= 2) *d = 3;
    if (*d % 2 == 0) ++*d;
  }
  std::vector<vxPoint> e(400);
  e.resize(size_t(ellipse_points(e.data(), int(a / 2), int(b / 2), 0, 360)));
  for (vxPoint& p : e) p = pt(p.x + (W - a) / 2, p.y + (H - b) / 2);
  return e;
}

ShapeModel sun_model(int W, int H, int speed) {
  ShapeModel m;
  m.step = shape_model_step(speed, W, H);
  for (int64_t z = m.step + 10;; z += m.step) {
    m.polygons.push_back(sun_polygon(z, W, H));
    m.whole.push_back(false);
    m.pieces.push_back({0, 0, W, H});
    // It ends when the ellipse cut to the rectangle (by the polygon
    // kernel's clipping) keeps nothing but corners: it covers the rectangle.
    std::vector<vxPoint> cut = m.polygons.back(), next;
    for (auto [edge, at] : {std::pair{0, 0}, {1, 0}, {2, W - 1}, {3, H - 1}}) {
      next.resize(cut.size() * 2 + 2);
      next.resize(size_t(clip_polygon_edge(int(cut.size()), cut.data(), next.data(), at, edge)));
      cut.swap(next);
    }
    bool covers = true;
    for (const vxPoint& q : cut) covers = covers && (q.x == 0 || q.x == W - 1) && (q.y == 0 || q.y == H - 1);
    if (covers || m.polygons.size() > 100000) break;
  }
  return m;
}

ShapeModel shape_model(int effect, int W, int H, int speed) {
  if (effect == FX_CLOCKWIPE) return clock_model(W, H, speed);
  if (effect == FX_STAR) return star_model(W, H, speed);
  return sun_model(W, H, speed);
}

// The work mask after each frame: 1 where set.
std::vector<std::vector<uint8_t>> model_masks(const ShapeModel& m, int W, int H) {
  vxMask* mask = mask_new(nullptr, W, H, 1);
  std::vector<std::vector<uint8_t>> out;
  bool all = false;
  for (int k = 0; k < m.frames(); ++k) {
    if (m.whole[k]) all = true;
    else if (!m.polygons[k].empty()) fill_polygon_mask(mask, m.polygons[k].data(), int(m.polygons[k].size()));
    std::vector<uint8_t> bits(size_t(W) * H, 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) bits[size_t(y) * W + x] = all || bitmap_read_pixel(mask, x, y, 1);
    out.push_back(bits);
  }
  mask_free(mask);
  return out;
}

// What the rectangle shows after frames 1..upto: each frame draws its piece
// of the new picture through the work mask over the old one.
std::vector<uint32_t> model_window(const ShapeModel& m, int W, int H, int upto, const std::vector<uint32_t>& old_colour,
                                   const std::vector<uint32_t>& new_colour) {
  std::vector<std::vector<uint8_t>> masks = model_masks(m, W, H);
  std::vector<uint32_t> out = old_colour;
  for (int k = 0; k < upto && k < m.frames(); ++k) {
    auto [px, py, pw, ph] = m.pieces[k];
    for (int64_t y = std::max<int64_t>(py, 0); y < std::min<int64_t>(py + ph, H); ++y)
      for (int64_t x = std::max<int64_t>(px, 0); x < std::min<int64_t>(px + pw, W); ++x) {
        size_t i = size_t(y) * W + size_t(x);
        out[i] = masks[k][i] ? new_colour[i] : old_colour[i];
      }
  }
  return out;
}

TEST(ShapeModels, TheEffectsOwnExamples) {
  // The hand moves 10 pixels along the border per frame at NORMALSPEED,
  // whatever the size.
  for (auto [w, h] : {std::pair{640, 480}, {64, 48}}) {
    ShapeModel m = clock_model(w, h, NORMALSPEED);
    EXPECT_EQ(m.polygons[0][2].x, w / 2 + 10);
    EXPECT_EQ(m.polygons[1][2].x, w / 2 + 20);
    EXPECT_EQ(m.polygons[1][1].x, w / 2 + 10);
  }
  // A 2 x 2 clock wipe turns all four corners and ends.
  ShapeModel tiny = clock_model(2, 2, NORMALSPEED);
  EXPECT_EQ(tiny.frames(), 6);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(tiny.polygons[k].size(), 5u) << k;
  // The sun's first ellipse is s + 10 across (made odd): 640 / 12 = 53.
  std::vector<vxPoint> first = sun_polygon(53 + 10, 640, 480);
  int min_x = 1 << 30, max_x = -1;
  for (const vxPoint& p : first) min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
  EXPECT_EQ(max_x - min_x + 1, 63);
  // The star's last frame is the first whose box is 4 W wide.
  ShapeModel star = star_model(640, 480, NORMALSPEED);
  EXPECT_EQ(star.frames(), (4 * 640 - 53 - 10 + 52) / 53 + 1);
  EXPECT_TRUE(star.whole.back());
}

struct Shapes : FamilyChecks {
  void check_bgpic_run(int effect, int speed) {
    SCOPED_TRACE("effect " + std::to_string(effect) + " speed " + std::to_string(speed) + " size " + std::to_string(W) +
                 "x" + std::to_string(H));
    ASSERT_EQ(p.call("DisplayBGPic", {1}).code, 0);
    ShapeModel m = shape_model(effect, W, H, speed);
    RefPicture fresh = coded_picture(W, H, kNewBlue);
    std::vector<int> samples = sample_frames(m.frames());
    Recorder rec(d, W, H, samples, &fresh.colour);
    ASSERT_EQ(p.call("DisplayTransitionFX", {2, effect, speed}).code, 0);
    const Capture& c = rec.capture;
    EXPECT_EQ(c.total, m.frames());
    EXPECT_EQ(c.frames, m.frames());
    size_t k = 0;
    for (int frame : std::set<int>(samples.begin(), samples.end())) {
      std::vector<uint32_t> expect = model_window(m, W, H, frame, old_picture.colour, fresh.colour);
      ASSERT_LT(k, c.kept.size());
      EXPECT_EQ(first_difference(c.kept[k], expect, W), "") << "frame " << frame;
      ++k;
    }
    for (size_t i = 1; i < c.target_pixels.size(); ++i) EXPECT_GE(c.target_pixels[i], c.target_pixels[i - 1]);
    EXPECT_EQ(first_difference(window(), fresh.colour, W), "");
  }
};

struct ShapeCase {
  int w, h;
  std::vector<int> speeds;
};
struct ShapeSizes : Shapes, ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ShapeSizes, BackgroundPicturesFollowTheModel) {
  const ShapeCase& cs = GetParam();
  open(cs.w, cs.h);
  make_bgpic(2, coded_picture(cs.w, cs.h, kNewBlue));
  for (int effect : {FX_CLOCKWIPE, FX_STAR, FX_SUN})
    for (int speed : cs.speeds) check_bgpic_run(effect, speed);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ShapeSizes,
                         ::testing::Values(ShapeCase{64, 48, {NORMALSPEED, FASTSPEED, SLOWSPEED, 7}},
                                           ShapeCase{47, 65, {NORMALSPEED, 30}}, ShapeCase{64, 8, {FASTSPEED}},
                                           ShapeCase{100, 5, {30}}, ShapeCase{2, 2, {NORMALSPEED}}),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) {  // "64x48_Normal_Fast_Slow_7"
                           std::string name = std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
                           for (int speed : info.param.speeds) name += "_" + speed_name(speed);
                           return name;
                         });

TEST_F(Shapes, TinyBackgroundPicturesStayInsideTheirMasks) {
  open(16, 16);
  tiny_background_runs({FX_CLOCKWIPE, FX_STAR, FX_SUN});
}

TEST_F(Shapes, TinyLayersStayInsideTheirMasks) {
  open(16, 16, {{"layers", 1}});
  tiny_layer_runs({FX_CLOCKWIPE, FX_STAR, FX_SUN});
}

struct ShapeSeeks : Shapes, ::testing::WithParamInterface<Planes> {};

TEST_P(ShapeSeeks, ASeekShowsWhatThePlayShows) {
  open(64, 48, {{"layers", 1}});
  make_brush(1, coded_picture(30, 20, kNewBlue, GetParam()));
  for (int effect : {FX_CLOCKWIPE, FX_STAR, FX_SUN}) {
    seek_equals_play("ShowLayerFX", effect, NORMALSPEED, 10, 8);
    seek_equals_play("HideLayerFX", effect, FASTSPEED, 10, 8);
  }
}

INSTANTIATE_TEST_SUITE_P(Planes, ShapeSeeks, ::testing::Values(Planes::MASKED, Planes::ALPHA), ParamName());

TEST_F(Shapes, AHideRunOfTheSunTakesTheEllipseOutOfTheLayer) {
  open(64, 48, {{"layers", 1}});
  RefPicture brush = coded_picture(30, 20, kNewBlue, Planes::ALPHA);
  make_brush(1, brush);
  ShapeModel m = sun_model(30, 20, NORMALSPEED);
  Arg h = start_async("HideLayerFX", fresh_layer(false, 10, 8), FX_SUN, NORMALSPEED);
  std::vector<std::vector<uint8_t>> masks = model_masks(m, 30, 20);
  ASSERT_EQ(async_total(h), m.frames());
  for (int n = 1; n < m.frames(); ++n) {
    ASSERT_EQ(step(h), "0");
    const std::vector<uint8_t>& mask = masks[size_t(n) - 1];
    RefPicture shown = brush;
    for (size_t i = 0; i < mask.size(); ++i)
      if (mask[i]) shown.alpha[i] = 0;
    EXPECT_EQ(first_difference(window(), compose(old_picture.colour, W, H, {{&shown, 10, 8, 0, 0, 30, 20}}), W), "")
        << "frame " << n;
  }
  // The last frame, then the end.
  ASSERT_EQ(step(h), "0");
  ASSERT_EQ(step(h), "1");
}

}  // namespace
}  // namespace fxtest

// Object moves: the step sequences of the paths (through the embedded form
// the transition effects use, which needs no object), speeds and frame
// delays, synchronous moves of brushes, text objects and sprites with layers
// off and on, asynchronous moves stepped by the script, and a picture that
// changes size while a move composes on its copy of the background.
#include "objects/move.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/sprite.h"
#include "objects/text_object.h"
#include "osdep/os.h"
#include "support/library_harness.h"
#include "support/window_probe.h"

namespace {

using vxtest::Arg;
using vxtest::WindowRect;

constexpr int kW = 96, kH = 64;
constexpr uint32_t kBrushColour = 0xE03010;

uint32_t px(vxBitmap* b, int x, int y) { return bitmap_read_pixel(b, x, y, 0); }
uint32_t background(int x, int y) { return uint32_t((x * 2) << 16 | (y * 3) << 8 | 0x40); }

uint64_t g_now_ms = 1000;
uint64_t fake_clock() { return g_now_ms; }
// A clock that counts its readers: two calls that read it equally often
// took the same number of steps.
int g_reads = 0;
uint64_t counting_clock() {
  ++g_reads;
  return g_now_ms += 7;
}

struct Point {
  int x, y;
  bool operator==(const Point&) const = default;
};

struct Moves : ::testing::Test {
  vxtest::Player p;
  vxDisplay* d = nullptr;
  void SetUp() override { open({}); }
  void open(std::vector<std::pair<std::string, Arg>> options) {
    options.push_back({"width", kW});
    options.push_back({"height", kH});
    ASSERT_EQ(p.call("CreateDisplay", {1, Arg::table(options)}).code, 0);
    ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
    ASSERT_EQ(p.call("CreateBGPic", {2, kW, kH}).code, 0);
    vxBGPic* b = nullptr;
    ASSERT_EQ(find_bgpic({2, nullptr}, &b, 0), 0);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) bitmap_plot_pixel(b->curBitmap, x, y, background(x, y), 0);
    ASSERT_EQ(p.call("DisplayBGPic", {2}).code, 0);
    d = current_display;
    ASSERT_EQ(p.call("CreateBrush", {1, 8, 8, kBrushColour}).code, 0);
    // As fast as the machine goes: the tests count steps, not frames.
    ASSERT_EQ(p.call("SetFPSLimit", {1000000}).code, 0);
    vxtest::take_window_rects(d);
  }
  void TearDown() override {
    os_set_clock_for_tests(nullptr);
    p.call("SetFPSLimit", {0});
  }

  // The positions after each step of an embedded move of a w x h picture.
  std::vector<Point> embedded_steps(int w, int h, int x, int y, int tx, int ty, int path, int speed,
                                    int blit_flags = 0) {
    std::vector<Point> out;
    vxBitmap* picture = bitmap_new(w, h);
    bitmap_fill_rect(picture, 0, 0, w, h, kBrushColour);
    auto* c = static_cast<vxMoveContext*>(mem_alloc(sizeof(vxMoveContext), 1));
    c->vm = p.L;
    c->kind = NOOBJECT;
    c->embedded = 1;
    c->width = w;
    c->height = h;
    c->bitmap = picture;
    c->x = x, c->y = y, c->targetX = tx, c->targetY = ty;
    c->path = path;
    c->step = speed;
    c->blitFlags = blit_flags;
    EXPECT_EQ(run_object_move(c), 0);
    EXPECT_EQ(c->stepFn, move_step);
    for (int i = 0; i < 5000 && c->stepFn; ++i) {
      int done = 0;
      EXPECT_EQ(c->stepFn(c, &done), 0);
      out.push_back({c->x, c->y});
      if (done) break;
    }
    if (c->freeFn) c->freeFn(c);
    mem_free(c);
    bitmap_free(picture);
    return out;
  }
  std::vector<WindowRect> rects() { return vxtest::take_window_rects(d); }
  // How often a call read the clock (a synchronous move reads it the same
  // number of times per step).
  int clock_reads(const char* function, const std::vector<Arg>& args) {
    os_set_clock_for_tests(counting_clock);
    g_reads = 0;
    EXPECT_EQ(p.call(function, args).code, 0) << function;
    os_set_clock_for_tests(nullptr);
    return g_reads;
  }
  vxBrush* brush(int n) {
    vxBrush* b = nullptr;
    find_brush({n, nullptr}, &b, 0);
    return b;
  }
  // The brush's colour is at x, y and the background around it.
  void expect_brush_at(vxBitmap* b, int x, int y) {
    EXPECT_EQ(px(b, x, y), kBrushColour) << x << "," << y;
    EXPECT_EQ(px(b, x + 7, y + 7), kBrushColour) << x << "," << y;
    if (x > 0) {
      EXPECT_EQ(px(b, x - 1, y), background(x - 1, y)) << x << "," << y;
    }
    if (x + 8 < kW) {
      EXPECT_EQ(px(b, x + 8, y), background(x + 8, y)) << x << "," << y;
    }
  }
};

// The ends of the monotone runs of one coordinate, and the step sizes
// within each run.
struct Leg {
  int end;
  std::vector<int> steps;
};
std::vector<Leg> runs(int start, const std::vector<int>& values) {
  std::vector<Leg> out;
  int previous = start, direction = 0;
  for (int v : values) {
    int d = (v > previous) - (v < previous);
    if (d != 0 && d != direction) {
      out.push_back({v, {}});
      direction = d;
    }
    if (d != 0) {
      out.back().end = v;
      out.back().steps.push_back(std::abs(v - previous));
    }
    previous = v;
  }
  return out;
}
std::vector<int> xs(const std::vector<Point>& ps) {
  std::vector<int> out;
  for (const Point& p : ps) out.push_back(p.x);
  return out;
}
std::vector<int> ys(const std::vector<Point>& ps) {
  std::vector<int> out;
  for (const Point& p : ps) out.push_back(p.y);
  return out;
}
bool all_equal(const std::vector<int>& v, int value) {
  return std::all_of(v.begin(), v.end(), [&](int s) { return s == value; });
}

TEST_F(Moves, BounceAndDampedLegs) {
  // East at speed 10 to x = 50: on to 160 past, 80 before, 40 past, 20
  // before and 10 past with steps 10, 5, 3, 2, 1, then back at 1 per step.
  std::vector<Point> bounce = embedded_steps(8, 8, 0, 20, 50, 20, MOVEPATH_BOUNCE, 10);
  std::vector<Leg> r = runs(0, xs(bounce));
  ASSERT_EQ(r.size(), 6u);
  const int ends[] = {210, -30, 90, 30, 60, 50}, steps[] = {10, 5, 3, 2, 1, 1};
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].end, ends[i]) << i;
    EXPECT_TRUE(all_equal(r[i].steps, steps[i])) << i;
  }
  EXPECT_TRUE(all_equal(ys(bounce), 20));
  EXPECT_EQ(bounce.back(), (Point{50, 20}));

  // Speed 8 to x = 64: 64 past with step 6, then back with step 3.
  std::vector<Point> damped = embedded_steps(8, 8, 0, 0, 64, 0, MOVEPATH_DAMPED, 8);
  r = runs(0, xs(damped));
  ASSERT_EQ(r.size(), 2u);
  std::vector<int> approach(r[0].steps.begin(), r[0].steps.begin() + 8), leg(r[0].steps.begin() + 8, r[0].steps.end());
  EXPECT_TRUE(all_equal(approach, 8));
  EXPECT_TRUE(all_equal(leg, 6));
  EXPECT_GE(r[0].end, 64 + 64);
  EXPECT_LT(r[0].end, 64 + 64 + 6);
  EXPECT_TRUE(all_equal(r[1].steps, 3));
  EXPECT_EQ(damped.back(), (Point{64, 0}));

  // A diagonal bounce works both axes through every leg.
  std::vector<Point> diagonal = embedded_steps(8, 8, 0, 0, 40, 40, MOVEPATH_BOUNCE, 10);
  EXPECT_EQ(runs(0, xs(diagonal)).size(), 6u);
  EXPECT_EQ(runs(0, ys(diagonal)).size(), 6u);
  EXPECT_EQ(diagonal.back(), (Point{40, 40}));
}

TEST_F(Moves, StraightDiagonalAndVerticalSequences) {
  struct Case {
    const char* what;
    int w, h, x, y, tx, ty, path, speed;
    std::vector<Point> want;
  };
  const Case cases[] = {
      // A picture wider than tall: x major, 33 / 10 = 3 per step and the
      // 3 left over in the first three steps.
      {"wide diagonal",
       100,
       20,
       0,
       0,
       100,
       33,
       MOVEPATH_STRAIGHT,
       10,
       {{10, 4}, {20, 8}, {30, 12}, {40, 15}, {50, 18}, {60, 21}, {70, 24}, {80, 27}, {90, 30}, {100, 33}}},
      // Taller than wide: y major, the x step from the number of y steps.
      {"tall diagonal",
       20,
       100,
       0,
       0,
       33,
       100,
       MOVEPATH_STRAIGHT,
       10,
       {{4, 10}, {8, 20}, {12, 30}, {15, 40}, {18, 50}, {21, 60}, {24, 70}, {27, 80}, {30, 90}, {33, 100}}},
      {"north-west", 100, 20, 50, 40, 20, 30, MOVEPATH_STRAIGHT, -1, {{40, 36}, {30, 33}, {20, 30}}},
      {"vertical sine", 8, 8, 5, 0, 5, 35, MOVEPATH_SINE, 10, {{5, 10}, {5, 20}, {5, 30}, {5, 35}}},
      {"slow west", 8, 8, 12, 3, 0, 3, MOVEPATH_STRAIGHT, -3, {{7, 3}, {2, 3}, {0, 3}}},
      {"fast south", 8, 8, 1, 0, 1, 30, MOVEPATH_UPPERCURVE, -2, {{1, 15}, {1, 30}}},
      // Steep for a square picture: the x step of 5 / 10 is 0, raised to 1
      // after the first step, so x still arrives.
      {"steep square",
       8,
       8,
       0,
       0,
       5,
       60,
       MOVEPATH_STRAIGHT,
       10,
       {{0, 10}, {1, 20}, {2, 30}, {3, 40}, {4, 50}, {5, 60}}},
      // An embedded move to its own start begins 10 pixels up and left.
      // A square picture: y major, no remainder pixels; x reaches the target
      // by the step raised to 1.
      {"embedded in place", 8, 8, 30, 30, 30, 30, MOVEPATH_STRAIGHT, 4, {{23, 24}, {26, 28}, {29, 30}, {30, 30}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(embedded_steps(c.w, c.h, c.x, c.y, c.tx, c.ty, c.path, c.speed), c.want) << c.what;
}

TEST_F(Moves, WavesArcsAndSmoothing) {
  // SINE: y follows y + 50 sin(0.08 (i + 1)) from the index that makes the
  // wave end at its last entry; the last step puts y back on the target.
  std::vector<Point> sine = embedded_steps(8, 8, 0, 30, 60, 30, MOVEPATH_SINE, 4);
  ASSERT_EQ(sine.size(), 16u);
  for (int i = 0; i < 15; ++i) {
    int index = (79 - (15 * 1) % 79 + i) % 79;
    EXPECT_EQ(sine[i].y, int(std::trunc(30 + 50 * std::sin(0.08 * (index + 1))))) << i;
    EXPECT_EQ(sine[i].x, std::min(4 * (i + 1), 60));
  }
  EXPECT_EQ(sine.back(), (Point{60, 30}));
  // BIGSINE swings by half the picture's height.
  std::vector<Point> big = embedded_steps(8, 8, 0, 30, 60, 30, MOVEPATH_BIGSINE, 4);
  int swing = 0;
  for (const Point& q : big) swing = std::max(swing, std::abs(q.y - 30));
  EXPECT_GT(swing, 25);
  EXPECT_LE(swing, kH / 2);
  // The arcs: 150 sin over the distance, below or above the target line.
  std::vector<Point> lower = embedded_steps(8, 8, 0, 10, 80, 10, MOVEPATH_LOWERCURVE, 10);
  std::vector<Point> upper = embedded_steps(8, 8, 0, 10, 80, 10, MOVEPATH_UPPERCURVE, 10);
  ASSERT_EQ(lower.size(), 8u);
  ASSERT_EQ(upper.size(), 8u);
  for (int i = 0; i < 7; ++i) {
    int offset = int(std::trunc(150 * std::sin((10.0 * (i + 1) + 1) * M_PI / 80)));
    EXPECT_EQ(lower[i].y, 10 + offset) << i;
    EXPECT_EQ(upper[i].y, 10 - offset) << i;
  }
  EXPECT_EQ(lower.back(), (Point{80, 10}));
  EXPECT_EQ(upper.back(), (Point{80, 10}));
  // SMOOTHOUT brakes from 6 steps before the target, by a tenth of the
  // step (at least 1), never below 1 pixel.
  std::vector<Point> smooth = embedded_steps(8, 8, 0, 0, 100, 0, MOVEPATH_SMOOTHOUT, 10);
  std::vector<int> steps = runs(0, xs(smooth))[0].steps;
  EXPECT_EQ(std::vector<int>(steps.begin(), steps.begin() + 5), (std::vector<int>{10, 10, 10, 10, 9}));
  EXPECT_TRUE(std::is_sorted(steps.rbegin(), steps.rend() - 1) || steps.back() <= steps[steps.size() - 2]);
  EXPECT_GE(*std::min_element(steps.begin(), steps.end()), 1);
  EXPECT_EQ(smooth.back(), (Point{100, 0}));
}

TEST_F(Moves, SpeedsAndFrameDelays) {
  const struct {
    int code, pixels;
  } speeds[] = {{NORMALSPEED, 10}, {FASTSPEED, 15}, {SLOWSPEED, 5}, {7, 7}, {0, -1}, {DEFAULTSPEED, -1}, {-9, -1}};
  for (const auto& s : speeds) EXPECT_EQ(move_speed_pixels(s.code), s.pixels) << s.code;
  const struct {
    int code, kind, ms;
  } delays[] = {{NORMALSPEED, BRUSH, 60},
                {SLOWSPEED, ANIM, 160},
                {FASTSPEED, SPRITE, 0},
                {DEFAULTSPEED, SPRITE, 60},
                {DEFAULTSPEED, ANIM, DEFAULTSPEED},
                {3, ANIM, 60},
                {-7, SPRITE, 0},
                {0x7FFFFFFF, SPRITE, 0x7FFFFFFF}};
  for (const auto& m : delays) EXPECT_EQ(move_frame_delay(m.code, m.kind), m.ms) << m.code;
}

TEST_F(Moves, SynchronousBrushMoveWithLayersOff) {
  int before = count_brushes();
  ASSERT_EQ(p.call("MoveBrush", {1, 0, 10, 50, 10, 10}).code, 0);
  expect_brush_at(d->pictureBuffer, 50, 10);
  EXPECT_EQ(px(d->pictureBuffer, 3, 12), background(3, 12));
  EXPECT_EQ(brush(1)->lockCount, 0);
  EXPECT_EQ(count_brushes(), before);
  // A move to its own start draws nothing.
  rects();
  ASSERT_EQ(p.call("MoveBrush", {1, 50, 10, 50, 10}).code, 0);
  EXPECT_TRUE(rects().empty());
  // The seventh argument of MoveBrush is the path: a bounce takes more steps.
  int straight = clock_reads("MoveBrush", {1, 50, 10, 70, 10, 10});
  int bounce = clock_reads("MoveBrush", {1, 70, 10, 50, 10, 10, MOVEPATH_BOUNCE});
  EXPECT_GT(bounce, straight * 5);
  expect_brush_at(d->pictureBuffer, 50, 10);
  // Position constants place start and target.
  ASSERT_EQ(
      p.call("MoveBrush", {1, p.constant("LEFT"), p.constant("TOP"), p.constant("RIGHT"), p.constant("BOTTOM"), 15})
          .code,
      0);
  expect_brush_at(d->pictureBuffer, kW - 8, kH - 8);
}

TEST_F(Moves, Refusals) {
  ASSERT_EQ(p.call("CreateBrush", {3, 8, 8, 0}).code, 0);
  ASSERT_EQ(p.call("CreateSprite", {1, 3, 3}).code, 0);
  struct Case {
    const char* function;
    std::vector<Arg> args;
    vxErrorCode code;
  };
  const Case cases[] = {
      {"MoveBrush", {1, 0, 0, 10, 10, 0}, ERR_WRONG_USAGE},
      {"MoveBrush", {1, 0, 0, 10, 10, -5}, ERR_WRONG_USAGE},
      {"MoveBrush", {1, 0, 0, 10, 10, DEFAULTSPEED}, ERR_WRONG_USAGE},
      {"MoveSprite", {1, 0, 0, 10, 10, 0}, ERR_WRONG_USAGE},
      {"MoveBrush", {9, 0, 0, 10, 10}, ERR_BRUSH_NOT_FOUND},
      {"MoveTextObject", {9, 0, 0, 10, 10}, ERR_TEXT_OBJECT_NOT_FOUND},
      {"MoveAnim", {9, 0, 0, 10, 10}, ERR_ANIM_NOT_FOUND},
      {"MoveSprite", {9, 0, 0, 10, 10}, ERR_SPRITE_NOT_FOUND},
      {"MoveBrush", {1, "x", 0, 10, 10}, ERR_NUMBER_EXPECTED},
      {"MoveBrush", {1, 0, 0, 10}, ERR_NOT_ENOUGH_ARGUMENTS},
      {"MoveBrush", {1, 0, 0, 10, 10, 1, 1, 1}, ERR_TOO_MANY_ARGUMENTS},
      {"MoveSprite", {1, 0, 0, 10, 10, 1, 1, 1, 1}, ERR_TOO_MANY_ARGUMENTS},
  };
  for (const Case& c : cases) EXPECT_EQ(p.call(c.function, c.args).code, c.code) << c.function;
  EXPECT_EQ(brush(1)->lockCount, 0);
  // Moves draw on the display itself.
  ASSERT_EQ(p.call("SelectBrush", {3}).code, 0);
  EXPECT_EQ(p.call("MoveBrush", {1, 0, 0, 10, 10}).code, ERR_SELECTBRUSH_ACTIVE);
  ASSERT_EQ(p.call("EndSelect", {}).code, 0);
  // Sprites move only while layers are off.
  d->layersOn = 1;
  EXPECT_EQ(p.call("MoveSprite", {1, 0, 0, 10, 10}).code, ERR_LAYERS_MUST_BE_OFF);
  d->layersOn = 0;
  EXPECT_EQ(brush(1)->lockCount, 0);
}

// A sprite moves as its instance; a 3-frame sprite at animspeed 3 (60 ms)
// changes frames as the clock passes while the script steps the move.
TEST_F(Moves, SpritesMoveAsInstancesAndAnimate) {
  ASSERT_EQ(p.call("CreateBrush", {3, 24, 8, 0}).code, 0);
  vxBitmap* sheet = brush(3)->bitmap;
  bitmap_fill_rect(sheet, 8, 0, 8, 8, 0x00FF00);
  bitmap_fill_rect(sheet, 16, 0, 8, 8, 0x0000FF);
  ASSERT_EQ(p.call("CreateSprite", {1, 3, 3, 8, 8, 3, 3, 0, 0}).code, 0);
  ASSERT_EQ(p.call("MoveSprite", {1, 0, 0, 40, 20, 10}).code, 0);
  vxSpriteInstance* in = nullptr;
  ASSERT_EQ(find_sprite_instance({1, nullptr}, &in), 0);
  EXPECT_EQ(in->x, 40);
  EXPECT_EQ(in->y, 20);
  vxSprite* s = nullptr;
  ASSERT_EQ(find_sprite({1, nullptr}, &s, 0), 0);
  EXPECT_EQ(s->lockCount, 0);
  // The seventh argument of MoveSprite is the anim speed, the eighth the
  // path.
  int seven = clock_reads("MoveSprite", {1, 40, 20, 80, 20, 10, MOVEPATH_DAMPED});
  int eight = clock_reads("MoveSprite", {1, 80, 20, 40, 20, 10, MOVEPATH_DAMPED, MOVEPATH_STRAIGHT});
  int damped = clock_reads("MoveSprite", {1, 40, 20, 80, 20, 10, NORMALSPEED, MOVEPATH_DAMPED});
  EXPECT_EQ(seven, eight);
  EXPECT_GT(damped, seven * 3);

  os_set_clock_for_tests(fake_clock);
  g_now_ms = 1000;
  vxtest::CallResult h =
      p.call("MoveSprite", {1, 0, 0, 90, 0, Arg::table({{"speed", 10}, {"animspeed", 3}, {"async", 1}})});
  ASSERT_EQ(h.code, 0);
  ASSERT_EQ(h[0].kind, Arg::HANDLE);
  EXPECT_EQ(s->lockCount, 1);
  EXPECT_EQ(in->frame, 1);
  std::vector<int> frames;
  for (int i = 0; i < 9; ++i) {
    g_now_ms += 30;
    ASSERT_EQ(p.call("AsyncDrawFrame", {h[0]}).code, 0);
    frames.push_back(in->frame);
  }
  EXPECT_EQ(frames, (std::vector<int>{1, 1, 1, 2, 2, 2, 3, 3, 3}));
  EXPECT_EQ(in->x, 90);
  EXPECT_EQ(p.call("AsyncDrawFrame", {h[0]}).code, 0);  // the last step was drawn: the object finishes
  EXPECT_EQ(s->lockCount, 0);
}

// An anim moved with layers off shows each frame for the anim speed given
// (here 3: 60 ms), the first one from when it is first drawn; the clock
// passes 30 ms per step. The anim cannot be freed meanwhile.
TEST_F(Moves, AnimsChangeFramesAtTheirSpeed) {
  const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF};
  ASSERT_EQ(p.call("CreateBrush", {3, 24, 8, 0}).code, 0);
  for (int i = 0; i < 3; ++i) bitmap_fill_rect(brush(3)->bitmap, i * 8, 0, 8, 8, colours[i]);
  ASSERT_EQ(p.call("CreateAnim", {1, 3, 8, 8, 3, 3}).code, 0);
  os_set_clock_for_tests(fake_clock);
  g_now_ms = 1000;
  vxtest::CallResult h =
      p.call("MoveAnim", {1, 0, 0, 90, 0, Arg::table({{"speed", 5}, {"animspeed", 3}, {"async", 1}})});
  ASSERT_EQ(h.code, 0);
  EXPECT_EQ(p.call("FreeAnim", {1}).code, ERR_OBJECT_LOCKED);
  std::vector<int> shown;
  for (int k = 1; k <= 11; ++k) {
    g_now_ms += 30;
    ASSERT_EQ(p.call("AsyncDrawFrame", {h[0]}).code, 0);
    uint32_t c = px(d->pictureBuffer, 5 * k + 1, 1);
    shown.push_back(int(std::find(std::begin(colours), std::end(colours), c) - std::begin(colours)));
  }
  EXPECT_EQ(shown, (std::vector<int>{0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2}));
  ASSERT_EQ(p.call("CancelAsyncDraw", {h[0]}).code, 0);
  EXPECT_EQ(p.call("FreeAnim", {1}).code, 0);
}

TEST_F(Moves, AsynchronousMovesHoldTheirLocksUntilTheyEnd) {
  vxtest::CallResult h =
      p.call("MoveBrush", {1, 0, 0, 40, 0, Arg::table({{"fx", MOVEPATH_BOUNCE}, {"speed", FASTSPEED}, {"async", 1}})});
  ASSERT_EQ(h.code, 0);
  ASSERT_EQ(h[0].kind, Arg::HANDLE);
  EXPECT_EQ(p.call("FreeBrush", {1}).code, ERR_OBJECT_LOCKED);
  EXPECT_EQ(p.call("ScaleBrush", {1, 16, 16}).code, ERR_OBJECT_LOCKED);
  int frames = 0;
  for (; frames < 500; ++frames) {
    vxtest::CallResult r = p.call("AsyncDrawFrame", {h[0]});
    ASSERT_EQ(r.code, 0);
    if (r[0].number == 1) break;
    EXPECT_EQ(p.call("FreeBrush", {1}).code, ERR_OBJECT_LOCKED);
  }
  EXPECT_GT(frames, 10);
  expect_brush_at(d->pictureBuffer, 40, 0);
  EXPECT_EQ(p.call("AsyncDrawFrame", {h[0]}).code, ERR_OBJECT_NOT_FOUND);  // finished and gone
  // Cancelled, a move releases its locks at once.
  h = p.call("MoveBrush", {1, 40, 0, 0, 30, Arg::table({{"async", 1}})});
  ASSERT_EQ(h.code, 0);
  ASSERT_EQ(p.call("AsyncDrawFrame", {h[0]}).code, 0);
  EXPECT_EQ(p.call("FreeBrush", {1}).code, ERR_OBJECT_LOCKED);
  ASSERT_EQ(p.call("CancelAsyncDraw", {h[0]}).code, 0);
  EXPECT_EQ(p.call("FreeBrush", {1}).code, 0);
}

// A move with layers off composes on buffers of the picture's size; when the
// display rescales the picture meanwhile, they are made again at the new
// size before anything is drawn from them.
TEST_F(Moves, APictureThatChangesSizeGetsNewWorkBuffers) {
  // The target lies beyond the picture as it is now, inside it once grown.
  vxtest::CallResult h = p.call("MoveBrush", {1, 0, 0, 150, 100, Arg::table({{"speed", 10}, {"async", 1}})});
  ASSERT_EQ(h.code, 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(p.call("AsyncDrawFrame", {h[0]}).code, 0);
  // The display and its picture grow (autoscale is on for this display).
  vxBGPic* b = current_bgpic;
  ASSERT_EQ(p.call("SetDisplayAttributes", {Arg::table({{"scalemode", 1}})}).code, 0);
  ASSERT_EQ(p.call("ChangeDisplaySize", {kW * 2, kH * 2}).code, 0);
  ASSERT_EQ(b->curWidth, kW * 2);
  ASSERT_EQ(d->pictureBuffer->width, kW * 2);
  vxtest::CallResult r;
  for (int i = 0; i < 100; ++i) {
    r = p.call("AsyncDrawFrame", {h[0]});
    ASSERT_EQ(r.code, 0);
    if (r[0].number == 1) break;
  }
  EXPECT_EQ(r[0].number, 1);
  EXPECT_EQ(px(d->pictureBuffer, 151, 101), kBrushColour);
  EXPECT_EQ(px(d->pictureBuffer, 157, 107), kBrushColour);
}

TEST_F(Moves, LayersOnDriveTheBrushsLayer) {
  vxDisplay* first = d;
  first->layersOn = 1;
  ASSERT_EQ(p.call("DisplayBrush", {1, 5, 5}).code, 0);
  ASSERT_EQ(count_layers(current_bgpic), 1);
  vxLayer* l = get_layer_by_index(current_bgpic, 1);
  ASSERT_EQ(p.call("MoveBrush", {1, 5, 5, 30, 20, 10}).code, 0);
  EXPECT_EQ(count_layers(current_bgpic), 1);
  EXPECT_EQ(l->display->x, 30);
  EXPECT_EQ(l->display->y, 20);
  EXPECT_EQ(px(d->backBuffer, 31, 21), kBrushColour);
  EXPECT_EQ(px(d->backBuffer, 6, 6), background(6, 6));
  // A brush without a layer gets one at the top.
  ASSERT_EQ(p.call("CreateBrush", {2, 4, 4, 0x102030}).code, 0);
  ASSERT_EQ(p.call("MoveBrush", {2, 0, 0, 60, 40}).code, 0);
  ASSERT_EQ(count_layers(current_bgpic), 2);
  vxLayer* top = get_layer_by_index(current_bgpic, 2);
  EXPECT_EQ(top->undo.id, 2);
  EXPECT_EQ(top->display->x, 60);
  EXPECT_EQ(px(d->backBuffer, 61, 41), 0x102030u);
  EXPECT_EQ(brush(2)->lockCount, 0);
  // An anim gets an anim layer.
  ASSERT_EQ(p.call("CreateAnim", {1, 2, 4, 4, 1, 1}).code, 0);
  ASSERT_EQ(p.call("MoveAnim", {1, 0, 0, 20, 30, 10}).code, 0);
  ASSERT_EQ(count_layers(current_bgpic), 3);
  top = get_layer_by_index(current_bgpic, 3);
  EXPECT_EQ(top->type, ANIM);
  EXPECT_EQ(top->display->x, 20);
  EXPECT_EQ(top->display->y, 30);
  EXPECT_EQ(px(d->backBuffer, 21, 31), 0x102030u);
}

TEST_F(Moves, MoveLayerTakesLayersByNumberAndName) {
  ASSERT_EQ(p.call("EnableLayers").code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {1, 5, 5, Arg::table({{"name", "Box"}})}).code, 0);
  ASSERT_EQ(p.call("CreateBrush", {2, 4, 4, 0x102030}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {2, 50, 40}).code, 0);
  struct Case {
    Arg layer;
    int x1, y1, x2, y2;
    vxErrorCode code;
    int moved, x, y;  // the layer that moved and where it is
  } cases[] = {
      {"box", USELAYERPOSITION, USELAYERPOSITION, 30, 20, 0, 1, 30, 20},  // from where it is
      {2, 50, 40, 10, 12, 0, 2, 10, 12},
      {2.7, 0, 0, 20, USELAYERPOSITION, 0, 2, 20, 12},
      {"none", 0, 0, 1, 1, ERR_LAYER_NOT_FOUND, 0, 0, 0},
      {3, 0, 0, 1, 1, ERR_LAYER_OUT_OF_RANGE, 0, 0, 0},
      {Arg::table({}), 0, 0, 1, 1, ERR_STRING_OR_NUMBER_EXPECTED, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::string what = vxtest::result_text({0, {c.layer}});
    EXPECT_EQ(p.call("MoveLayer", {c.layer, c.x1, c.y1, c.x2, c.y2, 10}).code, c.code) << what;
    EXPECT_EQ(count_layers(current_bgpic), 2) << what;
    if (c.code) continue;
    vxLayerParams* r = get_layer_by_index(current_bgpic, c.moved)->display;
    EXPECT_EQ(std::vector<int>({r->x, r->y}), std::vector<int>({c.x, c.y})) << what;
  }
  EXPECT_EQ(px(d->backBuffer, 31, 21), kBrushColour);
  EXPECT_EQ(px(d->backBuffer, 6, 6), background(6, 6));
  // Asynchronously, through the option table, with a path.
  vxtest::CallResult h =
      p.call("MoveLayer", {"Box", 30, 20, 60, 20, Arg::table({{"fx", MOVEPATH_BOUNCE}, {"async", 1}})});
  ASSERT_EQ(h.code, 0);
  ASSERT_EQ(h[0].kind, Arg::HANDLE);
  vxtest::CallResult r;
  for (int i = 0; i < 500; ++i) {
    r = p.call("AsyncDrawFrame", {h[0]});
    ASSERT_EQ(r.code, 0);
    if (r[0].number == 1) break;
  }
  EXPECT_EQ(r[0].number, 1);
  EXPECT_EQ(get_layer_by_index(current_bgpic, 1)->display->x, 60);
  // Layers off.
  ASSERT_EQ(p.call("DisableLayers").code, 0);
  EXPECT_EQ(p.call("MoveLayer", {1, 0, 0, 10, 10}).code, ERR_LAYERS_REQUIRED);
}

// An anim moved with layers on moves its layer, and the layer shows each
// frame as the anim's speed brings it.
TEST_F(Moves, AnAnimLayerChangesFramesAsItMoves) {
  const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF};
  ASSERT_EQ(p.call("CreateBrush", {3, 24, 8, 0}).code, 0);
  for (int i = 0; i < 3; ++i) bitmap_fill_rect(brush(3)->bitmap, i * 8, 0, 8, 8, colours[i]);
  ASSERT_EQ(p.call("CreateAnim", {1, 3, 8, 8, 3, 3}).code, 0);
  ASSERT_EQ(p.call("EnableLayers").code, 0);
  os_set_clock_for_tests(fake_clock);
  g_now_ms = 1000;
  vxtest::CallResult h =
      p.call("MoveAnim", {1, 0, 0, 90, 0, Arg::table({{"speed", 5}, {"animspeed", 3}, {"async", 1}})});
  ASSERT_EQ(h.code, 0);
  std::vector<int> frames;
  for (int k = 1; k <= 11; ++k) {
    g_now_ms += 30;
    ASSERT_EQ(p.call("AsyncDrawFrame", {h[0]}).code, 0);
    ASSERT_EQ(count_layers(current_bgpic), 1);
    vxLayer* l = get_layer_by_index(current_bgpic, 1);
    ASSERT_EQ(l->type, ANIM);
    int frame = static_cast<vxAnimLayerParams*>(l->content)->frame;
    frames.push_back(frame);
    // What the window was given is the frame the layer holds, where it is.
    EXPECT_EQ(l->display->x, 5 * k) << k;
    EXPECT_EQ(px(d->backBuffer, 5 * k + 1, 1), colours[frame]) << k;
  }
  // Each frame for the anim speed (3 ticks, the steps 30 ms apart), from
  // the start of the move on.
  EXPECT_EQ(frames, (std::vector<int>{0, 0, 1, 1, 1, 2, 2, 2, 0, 0, 0}));
  ASSERT_EQ(p.call("CancelAsyncDraw", {h[0]}).code, 0);
  EXPECT_EQ(p.call("FreeAnim", {1}).code, 0);
}

// A text object's layer is placed by the position it was drawn at, so a
// moved one ends where DisplayTextObject would have put it.
TEST_F(Moves, TextObjectsEndWhereTheyWouldBeDrawn) {
  ASSERT_EQ(p.call("SetFontStyle", {int(p.constant("EDGE"))}).code, 0);
  ASSERT_EQ(p.call("CreateTextObject", {1, "Ag"}).code, 0);
  ASSERT_EQ(p.call("CreateTextObject", {2, "Ag"}).code, 0);
  vxTextObject* o = nullptr;
  ASSERT_EQ(find_text_object({1, nullptr}, &o, 0), 0);
  ASSERT_LT(o->xOffset, 0);  // the edge reaches left of the drawing position
  d->layersOn = 1;
  ASSERT_EQ(p.call("DisplayTextObject", {1, 30, 20}).code, 0);
  ASSERT_EQ(p.call("MoveTextObject", {2, 0, 0, 30, 20}).code, 0);
  ASSERT_EQ(count_layers(current_bgpic), 2);
  vxLayerParams* drawn = get_layer_by_index(current_bgpic, 1)->display;
  vxLayerParams* moved = get_layer_by_index(current_bgpic, 2)->display;
  EXPECT_EQ(moved->x, drawn->x);
  EXPECT_EQ(moved->y, drawn->y);
  EXPECT_EQ(o->lockCount, 0);
  // With layers off the picture lands at the same place.
  d->layersOn = 0;
  ASSERT_EQ(p.call("CreateBGPic", {3, kW, kH, 0}).code, 0);
  ASSERT_EQ(p.call("DisplayBGPic", {3}).code, 0);
  ASSERT_EQ(p.call("MoveTextObject", {1, 0, 0, 30, 20}).code, 0);
  int x0 = 30 + o->xOffset, y0 = 20 + o->yOffset;
  bool inked = false;
  for (int y = 0; y < o->height && !inked; ++y)
    for (int x = 0; x < o->width && !inked; ++x) inked = px(d->pictureBuffer, x0 + x, y0 + y) != 0;
  EXPECT_TRUE(inked);
  EXPECT_EQ(px(d->pictureBuffer, x0 - 1, y0 - 1), 0u);
}

// The form the transition effects use: no object, the context the
// caller's; the final blit takes the caller's flags.
TEST_F(Moves, EveryStepOfAnOpaquePictureShowsItOverTheCleanBackground) {
  // A picture whose every pixel differs, coming in over the edges and going
  // out of them: after each step the picture buffer and the window show it
  // at its position over what the display showed, and nothing of it where
  // it was.
  struct Case {
    int w, h, x, y, tx, ty;
  } cases[] = {{30, 20, -25, -15, 50, 30}, {40, 12, kW - 5, 10, 20, 10}, {20, 30, 10, kH + 3, 60, -28}};
  for (const Case& k : cases) {
    vxBitmap* picture = bitmap_new(k.w, k.h);
    for (int y = 0; y < k.h; ++y)
      for (int x = 0; x < k.w; ++x) bitmap_plot_pixel(picture, x, y, uint32_t(0x800000 | x << 8 | y), 0);
    auto* c = static_cast<vxMoveContext*>(mem_alloc(sizeof(vxMoveContext), 1));
    c->vm = p.L;
    c->kind = NOOBJECT;
    c->embedded = 1;
    c->width = k.w;
    c->height = k.h;
    c->bitmap = picture;
    c->x = k.x, c->y = k.y, c->targetX = k.tx, c->targetY = k.ty;
    c->step = 7;
    // What the display showed before (the picture of the case before stays
    // at its target).
    std::vector<uint32_t> before;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) before.push_back(px(d->pictureBuffer, x, y));
    ASSERT_EQ(run_object_move(c), 0);
    int steps = 0;
    for (int done = 0; !done && steps < 1000; ++steps) {
      ASSERT_EQ(c->stepFn(c, &done), 0);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const int u = x - c->x, v = y - c->y;
          const uint32_t want =
              u >= 0 && u < k.w && v >= 0 && v < k.h ? uint32_t(0x800000 | u << 8 | v) : before[size_t(y) * kW + x];
          ASSERT_EQ(px(d->pictureBuffer, x, y), want) << "step " << steps << " at " << x << "," << y;
          ASSERT_EQ(vxtest::window_pixel(d, x, y), want) << "step " << steps << " at " << x << "," << y;
        }
    }
    EXPECT_GT(steps, 3);
    c->freeFn(c);
    mem_free(c);
    bitmap_free(picture);
  }
}

TEST_F(Moves, EmbeddedMovesDrawWithTheCallersFlags) {
  std::vector<Point> steps = embedded_steps(8, 8, 0, 0, 30, 0, MOVEPATH_STRAIGHT, 10);
  EXPECT_EQ(rects().size(), 3u);
  expect_brush_at(d->pictureBuffer, 30, 0);
  // SAFEBLT_NOREFRESH: the picture buffer is drawn, the window is not.
  steps = embedded_steps(8, 8, 30, 20, 60, 20, MOVEPATH_STRAIGHT, 10, SAFEBLT_NOREFRESH);
  EXPECT_TRUE(rects().empty());
  expect_brush_at(d->pictureBuffer, 60, 20);
  // A driven layer follows the steps.
  d->layersOn = 1;
  ASSERT_EQ(p.call("DisplayBrush", {1, 0, 40}).code, 0);
  vxLayer* l = get_layer_by_index(current_bgpic, 1);
  auto* c = static_cast<vxMoveContext*>(mem_alloc(sizeof(vxMoveContext), 1));
  c->vm = p.L;
  c->kind = NOOBJECT;
  c->embedded = 1;
  c->layer = l;
  c->width = c->height = 8;
  c->x = 0, c->y = 40, c->targetX = 40, c->targetY = 40;
  c->step = 20;
  ASSERT_EQ(run_object_move(c), 0);
  for (int done = 0; !done;) ASSERT_EQ(c->stepFn(c, &done), 0);
  c->freeFn(c);
  mem_free(c);
  EXPECT_EQ(l->display->x, 40);
  EXPECT_EQ(px(d->backBuffer, 41, 41), kBrushColour);
}

}  // namespace

// Asynchronous drawing objects through the script machine: stepping,
// seeking, finishing and cancelling, the look-up and output-mode refusals,
// and the questions the layer engine asks of every object. The objects come
// from a test creator whose callbacks follow a table of frames and log what
// they are asked.
#include "display/async_draw.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/errors.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "objects/bgpic.h"
#include "support/library_harness.h"

namespace {

using vxtest::Arg;

// What a creator's callbacks see: frames 1..count, the last one shown.
struct Frames {
  int count = 3;
  int shown = 0;
  int fail_at = 0;  // the frame whose drawing fails with 1055
  vxLayer* layer = nullptr;
  vxBGPic* bgpic = nullptr;
  std::vector<std::string> log;
};

vxErrorCode draw_frame(void* user, int32_t* done) {
  auto* f = static_cast<Frames*>(user);
  if (f->shown + 1 == f->fail_at) return ERR_WRONG_USAGE;
  ++f->shown;
  f->log.push_back("draw " + std::to_string(f->shown));
  if (f->shown == f->count) *done = 1;
  return 0;
}
void finish(void* user, int completed) {
  static_cast<Frames*>(user)->log.push_back("finish " + std::to_string(completed));
}
void release(void* user, int completed) {
  static_cast<Frames*>(user)->log.push_back("free " + std::to_string(completed));
}
int control(int op, void* arg, void* user) {
  auto* f = static_cast<Frames*>(user);
  switch (op) {
    case ASYNC_FRAME_COUNT: return f->count;
    case ASYNC_CURRENT_FRAME: return f->shown;
    case ASYNC_SEEK:
      f->shown = *static_cast<int*>(arg);
      f->log.push_back("seek " + std::to_string(f->shown));
      return 0;
    case ASYNC_REFRESH: f->log.push_back("refresh"); return 0;
    case ASYNC_REPORT_LAYER: *static_cast<vxLayer**>(arg) = f->layer; return 0;
    case ASYNC_TRANSITION_BGPIC: *static_cast<vxBGPic**>(arg) = f->bgpic; return 0;
    case ASYNC_DRAWING: f->log.push_back("drawing " + std::to_string(*static_cast<int*>(arg))); return 0;
    default: f->log.push_back("control " + std::to_string(op)); return 0;
  }
}

std::string joined(const std::vector<std::string>& log) {
  std::string s;
  for (const std::string& l : log) s += (s.empty() ? "" : ", ") + l;
  return s;
}

struct AsyncDraw : ::testing::Test {
  vxtest::Player p;
  std::deque<Frames> states;  // outlive the objects, which the teardown frees
  void TearDown() override { free_all_async_draws(); }
  Frames& fresh() { return states.emplace_back(); }
  void SetUp() override {
    ASSERT_EQ(p.call("CreateDisplay", {1, Arg::table({{"width", 64}, {"height", 48}, {"layers", 1}})}).code, 0);
    ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
  }
  Arg make(Frames& f, int kind = ADF_FX) {
    vxAsyncDraw* a = nullptr;
    EXPECT_EQ(add_async_draw(kind, draw_frame, nullptr, finish, release, control, &f, &a), 0);
    return Arg::of_handle(a);
  }
  // One AsyncDrawFrame call as "error N" or its result.
  std::string frame(const Arg& id, std::vector<Arg> more = {}) {
    more.insert(more.begin(), id);
    return vxtest::result_text(p.call("AsyncDrawFrame", more));
  }
};

TEST_F(AsyncDraw, StepsToTheEndThenFinishesOnTheNextCall) {
  Frames& f = fresh();
  Arg id = make(f);
  EXPECT_EQ(frame(id), "0");
  EXPECT_EQ(frame(id), "0");
  EXPECT_EQ(frame(id), "0");  // the last frame is drawn: the next call says so
  EXPECT_EQ(frame(id), "1");
  EXPECT_EQ(frame(id), "error 1041");
  EXPECT_EQ(joined(f.log), "draw 1, draw 2, draw 3, finish 1, free 1");
  EXPECT_EQ(async_draw_list, nullptr);
}

TEST_F(AsyncDraw, FramesSeekStepAndRefuse) {
  // Each row: the frame asked for, the answer, the log since the row before.
  struct Row {
    int frame;
    const char* result;
    const char* log;
  };
  const Row rows[] = {
      {5, "0", "seek 5, refresh"},    // a jump seeks
      {6, "0", "draw 6"},             // the next frame steps
      {6, "0", ""},                   // the frame shown: nothing
      {11, "error 1094", ""},         // past the end of an object that is not done
      {0, "0", "draw 7"},             // frame 0 steps an object that is not done
      {-4, "0", "draw 8"},            // so does any frame below 0
      {10, "1", "seek 10, refresh"},  // a jump to the last frame reports done
      {11, "1", "finish 1, free 1"},  // past the end of a done object finishes it
  };
  Frames& f = fresh();
  f.count = 10;
  Arg id = make(f);
  size_t seen = 0;
  for (const Row& r : rows) {
    EXPECT_EQ(frame(id, {r.frame}), r.result) << "frame " << r.frame;
    std::vector<std::string> since(f.log.begin() + long(seen), f.log.end());
    EXPECT_EQ(joined(since), r.log) << "frame " << r.frame;
    seen = f.log.size();
  }
  EXPECT_EQ(frame(id, {1}), "error 1041");
}

TEST_F(AsyncDraw, FrameZeroAdvancesAFreshObject) {
  // The frame shown by a fresh object is 0: a frame-0 loop must still step
  // it, or it would spin for ever.
  Frames& f = fresh();
  Arg id = make(f);
  std::string answers;
  for (int i = 0; i < 5 && async_draw_list; ++i) answers += frame(id, {0}) + " ";
  EXPECT_EQ(answers, "0 0 0 1 ");
  EXPECT_EQ(joined(f.log), "draw 1, draw 2, draw 3, finish 1, free 1");
}

TEST_F(AsyncDraw, FinishAndCancel) {
  Frames &finished = fresh(), &cancelled = fresh(), &done = fresh();
  Arg a = make(finished), b = make(cancelled), c = make(done);
  EXPECT_EQ(frame(a), "0");
  EXPECT_EQ(p.call("FinishAsyncDraw", {a}).code, 0);
  EXPECT_EQ(joined(finished.log), "draw 1, finish 0, free 0");
  // Cancelling never finishes: a transition's layer stays as its last frame.
  EXPECT_EQ(p.call("CancelAsyncDraw", {b}).code, 0);
  EXPECT_EQ(joined(cancelled.log), "free 0");
  done.count = 1;
  EXPECT_EQ(frame(c), "0");
  EXPECT_EQ(p.call("FinishAsyncDraw", {c}).code, 0);
  EXPECT_EQ(joined(done.log), "draw 1, finish 1, free 1");
  for (const char* fn : {"FinishAsyncDraw", "CancelAsyncDraw", "AsyncDrawFrame"}) {
    EXPECT_EQ(p.call(fn, {a}).code, ERR_OBJECT_NOT_FOUND) << fn;
    EXPECT_EQ(p.call(fn, {7}).code, ERR_ASYNC_DRAW_NOT_FOUND) << fn;
  }
}

TEST_F(AsyncDraw, ErrorsOfTheCallbacksLeaveTheObject) {
  Frames& f = fresh();
  f.fail_at = 2;
  Arg id = make(f);
  EXPECT_EQ(frame(id), "0");
  EXPECT_EQ(frame(id), "error 1055");
  f.fail_at = 0;
  EXPECT_EQ(frame(id), "0");
  EXPECT_EQ(f.shown, 2);
}

TEST_F(AsyncDraw, OtherDisplaysLayersOffAndOutputModes) {
  Frames& f = fresh();
  Arg id = make(f);
  ASSERT_EQ(p.call("CreateDisplay", {2, Arg::table({{"width", 32}, {"height", 32}})}).code, 0);
  ASSERT_EQ(p.call("OpenDisplay", {2}).code, 0);
  EXPECT_EQ(frame(id), "error 1379");
  // A display cannot go while an object is bound to it.
  EXPECT_EQ(p.call("FreeDisplay", {1}).code, ERR_DISPLAY_HAS_ASYNC_DRAW);
  Frames& g = fresh();
  Arg other = make(g);
  EXPECT_EQ(frame(other, {2}), "error 1078");
  EXPECT_EQ(frame(other), "0");

  vxDisplay* d = current_display;
  vxBGPic anim_selection{};
  anim_selection.selType = ANIM;
  struct Mode {
    int mode, double_buffer;
    vxBGPic* selection;
    vxErrorCode code;
  } modes[] = {
      {OUTPUT_OFFSCREEN, 1, nullptr, ERR_DOUBLE_BUFFER_ACTIVE},
      {OUTPUT_OFFSCREEN, 0, &anim_selection, ERR_SELECTANIM_ACTIVE},
      {OUTPUT_OFFSCREEN, 0, nullptr, ERR_SELECTBRUSH_ACTIVE},
      {OUTPUT_MASK, 0, nullptr, ERR_SELECTMASK_ACTIVE},
      {OUTPUT_ALPHA, 0, nullptr, ERR_SELECTALPHACHANNEL_ACTIVE},
  };
  for (const Mode& m : modes) {
    vxDisplay saved = *d;
    d->outputMode = m.mode;
    d->doubleBuffer = m.double_buffer;
    d->selection = m.selection;
    EXPECT_EQ(p.call("AsyncDrawFrame", {other}).code, m.code) << m.mode;
    *d = saved;
  }
  // Through the real selection too.
  ASSERT_EQ(p.call("CreateBrush", {1, 8, 8, 0}).code, 0);
  ASSERT_EQ(p.call("SelectBrush", {1}).code, 0);
  EXPECT_EQ(p.call("AsyncDrawFrame", {other}).code, ERR_SELECTBRUSH_ACTIVE);
}

TEST_F(AsyncDraw, LayerQuestionsAndBroadcasts) {
  vxLayer layer{}, other{};
  vxBGPic coming{};
  Frames &fx = fresh(), &move = fresh();
  fx.layer = &layer;
  fx.bgpic = &coming;
  move.layer = &other;
  move.bgpic = &coming;  // only transitions bring a BGPic in
  make(move, ADF_MOVEOBJECT);
  make(fx, ADF_FX);
  EXPECT_EQ(is_async_draw_object(&layer), 1);
  EXPECT_EQ(is_async_draw_object(&other), 1);
  vxLayer none{};
  EXPECT_EQ(is_async_draw_object(&none), 0);
  EXPECT_EQ(find_transition_bgpic(), &coming);
  broadcast_async_control(ASYNC_LAYER_CHANGED, &layer);
  EXPECT_EQ(joined(move.log), "control 1");
  EXPECT_EQ(joined(fx.log), "control 1");
  EXPECT_EQ(display_has_async_draws(current_display), 1);
  free_all_async_draws();
  EXPECT_EQ(joined(fx.log), "control 1, free 0");
  EXPECT_EQ(display_has_async_draws(current_display), 0);
  EXPECT_EQ(find_transition_bgpic(), nullptr);
}

TEST_F(AsyncDraw, QueuedOutputBracketsTheFrameAndPushesTheLayer) {
  // In output mode 1 (SelectBGPic with layers on) a frame is drawn between
  // the drawing notices and its layer waits in the dirty rectangles.
  vxDisplay* d = current_display;
  vxLayerParams shown{};
  shown.x = 3, shown.y = 4, shown.width = 5, shown.height = 6;
  vxLayer layer{};
  layer.display = &shown;
  Frames& f = fresh();
  f.count = 10;
  f.layer = &layer;
  Arg id = make(f);
  ASSERT_EQ(init_dirty_rects(&d->dirtyRects), 0);
  int saved_mode = d->outputMode;
  d->outputMode = OUTPUT_BGPIC;
  EXPECT_EQ(frame(id), "0");
  EXPECT_EQ(joined(f.log), "drawing 1, draw 1, drawing 0");
  EXPECT_EQ(frame(id, {5}), "0");
  EXPECT_EQ(joined(f.log), "drawing 1, draw 1, drawing 0, seek 5");
  ASSERT_EQ(d->dirtyRects.count, 2);
  vxDirtyRect r = d->dirtyRects.items[1];
  EXPECT_EQ(r.x1, 3);
  EXPECT_EQ(r.y1, 4);
  EXPECT_EQ(r.x2, 7);
  EXPECT_EQ(r.y2, 9);
  d->outputMode = saved_mode;
  d->dirtyRects.count = 0;
}

}  // namespace

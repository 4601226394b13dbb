/*
 * Checks the queue that carries sound events from the code that posts them to the code that pops
 * them, and the handler flags kept beside it. Each test runs between an init and a free, since the
 * queue and the flags are global and would otherwise carry over to the next test. Events are
 * posted with raw lengths and pass counts, and come out with a computed time.
 */
#include "sound/sound_events.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct SoundEvents : ::testing::Test {
  void SetUp() override { ASSERT_EQ(sound_events_init(), 0); }
  void TearDown() override { sound_events_free(); }
};

struct Popped {
  int code, time, starts;
  vxObjectId target;
};

// The fields start at -1, so if the queue is unexpectedly empty the caller's comparisons see
// values that no event here has. The failed expectation does not stop the test.
Popped pop() {
  Popped p{-1, -1, -1, {-1, nullptr}};
  EXPECT_EQ(sound_event_pop(&p.code, &p.target, &p.time, &p.starts), 1);
  return p;
}

TEST_F(SoundEvents, ComeOutInPostingOrderAcrossSamplesAndMusics) {
  int handle = 0;
  sound_event_post(SOUNDEV_SAMPLE_LOOP, {1, nullptr}, 1000, 1, 0);
  sound_event_post(SOUNDEV_MUSIC_END, {0, &handle}, 0, 0, 0);
  sound_event_post(SOUNDEV_SAMPLE_END, {2, nullptr}, 1000, 1, 400);
  // Declarators in one declaration are initialised from left to right, so a is the oldest event
  // and c the newest.
  Popped a = pop(), b = pop(), c = pop();
  EXPECT_EQ(a.code, SOUNDEV_SAMPLE_LOOP);
  EXPECT_EQ(a.target.id, 1);
  EXPECT_EQ(b.code, SOUNDEV_MUSIC_END);
  EXPECT_EQ(b.target.id, 0);
  EXPECT_EQ(b.target.handle, &handle);
  EXPECT_EQ(b.time, 0);
  EXPECT_EQ(b.starts, 0);
  EXPECT_EQ(c.code, SOUNDEV_SAMPLE_END);
  EXPECT_EQ(c.target.id, 2);
  EXPECT_EQ(c.time, 400);
}

// The values the audio output posts for a one-second sample: length 1000 ms
// per pass, the passes started, the last pass's length.
TEST_F(SoundEvents, TimesCountEarlierPassesAndTheEndAddsTheLastOne) {
  // A loop event's time is (starts - 1) x length, and an end event adds the remainder: 2 x 1000 +
  // 500 = 2500. The last case would come to 4 x INT_MAX + 7, so it must stop at INT_MAX and not
  // wrap to a negative time.
  struct Case {
    int code, length, starts, remainder, time;
  } cases[] = {
      {SOUNDEV_SAMPLE_LOOP, 1000, 1, 1000, 0},    {SOUNDEV_SAMPLE_LOOP, 1000, 2, 1000, 1000},
      {SOUNDEV_SAMPLE_LOOP, 1000, 3, 1000, 2000}, {SOUNDEV_SAMPLE_END, 1000, 3, 1000, 3000},
      {SOUNDEV_SAMPLE_END, 1000, 3, 500, 2500},   {SOUNDEV_SAMPLE_END, INT_MAX, 5, 7, INT_MAX},
  };
  for (const Case& c : cases) sound_event_post(c.code, {7, nullptr}, c.length, c.starts, c.remainder);
  for (const Case& c : cases) {
    Popped p = pop();
    EXPECT_EQ(p.code, c.code);
    EXPECT_EQ(p.starts, c.starts);
    EXPECT_EQ(p.time, c.time) << "length " << c.length << " starts " << c.starts;
  }
}

TEST_F(SoundEvents, EmptyQueueAnswersZeroAndLeavesOutputs) {
  // Four different values, so that an output written by mistake, or swapped with another, shows
  // up.
  int code = 42, time = 43, starts = 44;
  vxObjectId target{45, nullptr};
  EXPECT_EQ(sound_event_pop(&code, &target, &time, &starts), 0);
  EXPECT_EQ(code, 42);
  EXPECT_EQ(time, 43);
  EXPECT_EQ(starts, 44);
  EXPECT_EQ(target.id, 45);
  sound_event_post(SOUNDEV_MUSIC_END, {1, nullptr}, 0, 0, 0);
  // Outputs may be null, yet the event is still taken off the queue, as the next pop proves.
  EXPECT_EQ(sound_event_pop(nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(sound_event_pop(nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(SoundEvents, FreeDropsQueuedEventsAndClearsFlags) {
  sound_event_post(SOUNDEV_SAMPLE_END, {1, nullptr}, 10, 1, 10);
  set_sound_handler_flag("onsampleend", 1);
  sound_events_free();
  EXPECT_EQ(g_sound_handler_flags.onsampleend.load(), 0);
  // Popping needs an initialised queue, and TearDown frees once more, so the test starts it again
  // here.
  ASSERT_EQ(sound_events_init(), 0);
  EXPECT_EQ(sound_events_init(), 0);  // a second init keeps the mutex
  EXPECT_EQ(sound_event_pop(nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(SoundEvents, HandlerFlagsByName) {
  set_sound_handler_flag("onsampleloop", 1);
  set_sound_handler_flag("onmusicend", 1);
  set_sound_handler_flag("onsampleEnd", 1);  // names are exact
  set_sound_handler_flag(nullptr, 1);
  EXPECT_EQ(g_sound_handler_flags.onsampleloop.load(), 1);
  EXPECT_EQ(g_sound_handler_flags.onsampleend.load(), 0);
  EXPECT_EQ(g_sound_handler_flags.onmusicend.load(), 1);
  set_sound_handler_flag("onmusicend", 0);
  EXPECT_EQ(g_sound_handler_flags.onmusicend.load(), 0);
}

}  // namespace

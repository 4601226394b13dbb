#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "osdep/os.h"

namespace {

uint64_t g_fake_now = 0;
uint64_t fake_clock() { return g_fake_now; }

class Timers : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake_now = 1000000;
    os_set_clock_for_tests(fake_clock);
  }
  void TearDown() override {
    os_free_all_timers();
    os_set_clock_for_tests(nullptr);
  }
  // One dispatcher walk: the fired timers in list order as "i<id>" / "t<id>".
  static std::vector<std::string> collect() {
    std::vector<std::string> out;
    vxOSTimer* node = nullptr;
    bool first = true;
    while (first || node) {
      first = false;
      int kind;
      vxObjectId id{};
      node = os_next_fired_timer(node, &kind, &id);
      if (kind == 0) out.push_back("i" + std::to_string(id.id));
      if (kind == 1) out.push_back("t" + std::to_string(id.id));
    }
    return out;
  }
};

TEST_F(Timers, IntervalFiresAtOnceThenEveryPeriodAndIsReportedOnce) {
  ASSERT_EQ(os_set_timer(TIMER_ADD_INTERVAL, {1, nullptr}, 100), 0);
  EXPECT_EQ(os_check_timers(), 1);  // first firing at the first handling, not after 100 ms
  EXPECT_EQ(collect(), std::vector<std::string>{"i1"});
  EXPECT_EQ(os_check_timers(), 0);
  EXPECT_EQ(collect(), std::vector<std::string>{});
  g_fake_now += 99;
  EXPECT_EQ(os_check_timers(), 0);
  g_fake_now += 1;
  EXPECT_EQ(os_check_timers(), 1);
  g_fake_now += 450;  // several periods pass before the dispatcher runs
  os_check_timers();
  EXPECT_EQ(collect(), std::vector<std::string>{"i1"});
  EXPECT_EQ(os_ms_to_next_timer(), 100);
  EXPECT_EQ(os_us_to_next_timer(), 100000);
}

TEST_F(Timers, TimeoutFiresOnceAndIsCollected) {
  os_set_timer(TIMER_ADD_TIMEOUT, {7, nullptr}, 50);
  EXPECT_EQ(os_ms_to_next_timer(), 50);
  g_fake_now += 49;
  EXPECT_EQ(os_check_timers(), 0);
  g_fake_now += 1;
  EXPECT_EQ(os_check_timers(), 1);
  EXPECT_EQ(collect(), std::vector<std::string>{"t7"});
  EXPECT_EQ(os_find_timer(1, {7, nullptr}, nullptr), nullptr);  // freed when collected
  EXPECT_EQ(os_ms_to_next_timer(), -1);
}

TEST_F(Timers, RemoveAndChangeActOnTheFirstTimerOfAnOwner) {
  int handle;
  os_set_timer(TIMER_ADD_INTERVAL, {2, nullptr}, 1000);
  os_set_timer(TIMER_ADD_INTERVAL, {2, nullptr}, 5000);
  os_set_timer(TIMER_ADD_INTERVAL, {0, &handle}, 1000);
  os_set_timer(TIMER_ADD_TIMEOUT, {2, nullptr}, 10);
  os_check_timers();
  EXPECT_EQ(collect(), (std::vector<std::string>{"i2", "i2", "i0"}));

  vxOSTimer* next = nullptr;
  vxOSTimer* first = os_find_timer(0, {2, nullptr}, &next);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(os_find_timer(0, {2, nullptr}, nullptr), first);

  // Changing an interval fires it again at once.
  g_fake_now += 10;
  os_set_timer(TIMER_CHANGE_INTERVAL, {2, nullptr}, 200);
  os_check_timers();
  EXPECT_EQ(collect(), (std::vector<std::string>{"i2", "t2"}));
  g_fake_now += 200;
  os_check_timers();
  EXPECT_EQ(collect(), std::vector<std::string>{"i2"});

  os_set_timer(TIMER_REMOVE_INTERVAL, {2, nullptr}, 0);
  EXPECT_EQ(os_find_timer(0, {2, nullptr}, nullptr), next);  // the second one remains
  os_set_timer(TIMER_REMOVE_TIMEOUT, {99, nullptr}, 0);      // no such timer: nothing
  EXPECT_EQ(os_set_timer(17, {2, nullptr}, 0), 0);
}

TEST(Time, ArithmeticAndComparison) {
  vxTimeval a{10, 200}, b{3, 500};
  os_sub_time(&a, &b);
  EXPECT_EQ(a.seconds, 6);
  EXPECT_EQ(a.micros, 999700u);  // borrowed a second
  vxTimeval c{1, 999999}, d{0, 1};
  os_add_time(&c, &d);
  EXPECT_EQ(c.seconds, 2);
  EXPECT_EQ(c.micros, 0u);
  struct Case {
    vxTimeval x, y;
    int want;
  } cases[] = {{{1, 5}, {1, 5}, 0}, {{1, 4}, {1, 5}, -1}, {{2, 0}, {1, 999999}, 1}, {{-1, 0}, {5, 0}, 1}};
  for (const auto& k : cases) EXPECT_EQ(os_cmp_time(&k.x, &k.y), k.want);
}

TEST(Time, DelaySleepsWithoutEvents) {
  uint64_t start = os_monotonic_ms();
  os_delay(nullptr, 30);
  EXPECT_GE(os_monotonic_ms() - start, 29u);
}

// Deadlines are kept in microseconds of the real clock: a wait for a timer
// sleeps to its deadline and finds it fired, not a millisecond early or
// rounded to the clock's millisecond.
TEST(Time, AWaitSleepsToTheNextTimerAndFindsItFired) {
  ASSERT_EQ(os_init(), 0);
  uint64_t start = os_monotonic_us();
  ASSERT_EQ(os_set_timer(TIMER_ADD_TIMEOUT, {3, nullptr}, 30), 0);
  int64_t left = os_us_to_next_timer();
  // What is left is the 30 ms less the time this thread took to ask (a
  // loaded machine can take it away for milliseconds in between).
  int64_t asked_after = int64_t(os_monotonic_us() - start);
  EXPECT_GE(left, 30000 - asked_after - 1000);
  EXPECT_LE(left, 30000);
  int kind = 8;
  vxObjectId id{};
  for (int i = 0; i < 100 && kind == 8; ++i) {
    os_handle_events(nullptr, 0);  // events of the start-up must not end the waits early
    os_wait_event(nullptr, 0);
    os_next_fired_timer(nullptr, &kind, &id);
  }
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(id.id, 3);
  EXPECT_GE(os_monotonic_us() - start, 30000u);
  os_free_all_timers();
  os_shutdown();
}

TEST(Time, DatesFollowTheStandardLibrary) {
  setenv("TZ", "UTC", 1);
  tzset();
  vxDateTime date{0, 0, 12, 31, 1, 2007};  // 31 February 2007
  uint32_t stamps[3] = {};
  ASSERT_EQ(os_date_to_time(&date, stamps, 1), 1);
  vxDateTime back{};
  os_time_to_date(stamps, &back, 1);
  EXPECT_EQ(back.day, 3);
  EXPECT_EQ(back.month, 2);  // March
  EXPECT_EQ(back.year, 2007);
  EXPECT_EQ(back.hours, 12);

  char b1[64], b2[64];
  os_get_date_string(1, b1, b2);
  EXPECT_EQ(std::string(b1).size(), 8u);
  EXPECT_EQ(b1[2], '-');
  EXPECT_EQ(std::string(b2).size(), 8u);
  EXPECT_EQ(b2[5], ':');
  os_get_date_string(3, b1, b2);
  EXPECT_GT(std::string(b1).size(), 0u);
}

}  // namespace

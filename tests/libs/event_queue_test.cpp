/*
 * Drives the global event queue through its post, get, remove, expire and forget calls, then
 * checks the results directly in g_os_events and g_os_event_count. The fixture starts and frees
 * the core around each test, so the expected counts assume a queue that begins empty. Strings
 * posted here are heap copies whose ownership passes to the queue, until a get with its last
 * argument set to 1 hands one back to the caller.
 */
#include "libs/event_queue.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/mem.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/startup.h"
#include "display/display.h"

namespace {

char* dup(const char* s) { return mem_strdup(s); }

struct EventQueue : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(core_init(), 0);
    // The expiry test depends on this limit: its ages of 2000 and 1600 ms lie beyond 1500, and 200
    // ms lies within it.
    set_setting(nullptr, SETTING_EVENT_TIMEOUT, 1500);
  }
  void TearDown() override { core_free(); }
  int type_at(int i) { return g_os_events[i].type; }
};

TEST_F(EventQueue, PostsInOrderAndDropsBeyond256) {
  for (int i = 0; i < VX_EVENT_QUEUE_SIZE; ++i) os_event_post(nullptr, OSEV_KEY, 1, 0, i, nullptr);
  ASSERT_EQ(g_os_event_count, VX_EVENT_QUEUE_SIZE);
  vxOSEvent last = g_os_events[255];
  // No pointer to this copy is kept, so a post that finds the queue full must free the string
  // itself or it leaks.
  os_event_post(nullptr, OSEV_LEFTBUTTON, 1, 2, 3, dup("dropped"));
  EXPECT_EQ(g_os_event_count, VX_EVENT_QUEUE_SIZE);
  EXPECT_EQ(g_os_events[255].type, last.type);
  EXPECT_EQ(g_os_events[255].c, 255);
  EXPECT_EQ(g_os_events[0].c, 0);
}

TEST_F(EventQueue, ResizeOfScaledDisplayIsNotQueued) {
  vxDisplay scaled{}, plain{};
  scaled.flags = DISPF_SCALEMODE_LAYER;
  os_event_post(&scaled, OSEV_RESIZED, 0, 0, 0, nullptr);
  // Either scale flag alone must suppress the event; with zero flags the same post is queued.
  scaled.flags = DISPF_SCALEMODE_AUTO;
  os_event_post(&scaled, OSEV_RESIZED, 0, 0, 0, nullptr);
  EXPECT_EQ(g_os_event_count, 0);
  os_event_post(&plain, OSEV_RESIZED, 0, 0, 0, nullptr);
  EXPECT_EQ(g_os_event_count, 1);
}

TEST_F(EventQueue, GetCopiesByTypeAndLeavesOtherFields) {
  os_event_post(nullptr, OSEV_RIGHTBUTTON, 10, 20, 1, nullptr);
  os_event_post(nullptr, OSEV_KEY, 0, 7, 275, nullptr);
  vxEventInfo info;
  // The fill pattern exposes fields that get leaves alone: a button event has no key code, so
  // keyCode still reads 0x55555555.
  std::memset(&info, 0x55, sizeof info);
  EXPECT_EQ(os_event_get(nullptr, 0, &info, 0), 1);
  EXPECT_EQ(info.type, OSEV_RIGHTBUTTON);
  EXPECT_EQ(info.x, 10);
  EXPECT_EQ(info.y, 20);
  EXPECT_EQ(info.pressed, 1);
  EXPECT_EQ(info.keyCode, 0x55555555);
  // A successful get returns the index plus one, so 0 can mean that no entry exists there.
  EXPECT_EQ(os_event_get(nullptr, 1, &info, 0), 2);
  EXPECT_EQ(info.pressed, 0);
  EXPECT_EQ(info.keyValue, 7);
  EXPECT_EQ(info.keyCode, 275);
  EXPECT_EQ(info.x, 10);  // kept from before
  vxEventInfo untouched;
  std::memset(&untouched, 0x11, sizeof untouched);
  vxEventInfo probe = untouched;
  EXPECT_EQ(os_event_get(nullptr, 2, &probe, 0), 0);
  EXPECT_EQ(os_event_get(nullptr, 256, &probe, 0), 0);
  EXPECT_EQ(std::memcmp(&probe, &untouched, sizeof probe), 0);
}

TEST_F(EventQueue, TakeHandsTheStringOver) {
  os_event_post(nullptr, OSEV_DROP, 3, 4, 0, dup("a"));
  vxEventInfo info{};
  os_event_get(nullptr, 0, &info, 1);
  EXPECT_STREQ(info.string, "a");
  EXPECT_EQ(g_os_events[0].string, nullptr);
  // Taking the string cleared the entry's pointer, so this removal cannot free it and the test
  // must.
  os_event_remove_through(nullptr, -1, 1);
  mem_free(info.string);
}

TEST_F(EventQueue, RemoveThroughCases) {
  // n is the last index removed: 0 leaves b and c, 1 leaves c, and 2 or -1 empties the queue.
  // Out-of-range values such as 300 and -5 remove nothing.
  struct Case {
    int n;
    int expected_count;
    const char* first;  // string of the new entry 0, or none
  } cases[] = {{0, 2, "b"}, {-1, 0, nullptr}, {2, 0, nullptr}, {300, 3, "a"}, {-5, 3, "a"}, {1, 1, "c"}};
  for (const Case& c : cases) {
    os_event_post(nullptr, OSEV_DROP, 0, 0, 0, dup("a"));
    os_event_post(nullptr, OSEV_DROP, 0, 0, 0, dup("b"));
    os_event_post(nullptr, OSEV_DROP, 0, 0, 0, dup("c"));
    os_event_remove_through(nullptr, c.n, 1);
    EXPECT_EQ(g_os_event_count, c.expected_count) << c.n;
    if (c.first) {
      EXPECT_STREQ(g_os_events[0].string, c.first) << c.n;
    }
    // The remaining lists stay readable; the sanitizer build checks that
    // nothing is freed twice or lost.
    for (int i = 0; i < g_os_event_count; ++i) EXPECT_NE(g_os_events[i].string, nullptr);
    os_event_remove_through(nullptr, -1, 1);
  }
}

TEST_F(EventQueue, ExpireRemovesOldEntriesThroughTheNewestOldOne) {
  os_event_post(nullptr, OSEV_KEY, 1, 0, 1, nullptr);
  os_event_post(nullptr, OSEV_KEY, 1, 0, 2, nullptr);
  os_event_post(nullptr, OSEV_KEY, 1, 0, 3, nullptr);
  vxTimeval now;
  os_get_time(&now);
  auto ago = [&](int ms) {
    vxTimeval t = now;
    // Splits milliseconds into seconds and microseconds: 1600 becomes 1 and 600000.
    vxTimeval d{ms / 1000, uint32_t(ms % 1000) * 1000u};
    os_sub_time(&t, &d);
    return t;
  };
  // Backdating the entries avoids real waiting.
  g_os_events[0].posted = ago(2000);
  g_os_events[1].posted = ago(1600);
  g_os_events[2].posted = ago(200);
  os_event_expire(nullptr);
  ASSERT_EQ(g_os_event_count, 1);
  EXPECT_EQ(g_os_events[0].c, 3);
  os_event_expire(nullptr);
  EXPECT_EQ(g_os_event_count, 1);
}

TEST_F(EventQueue, ForgetDisplayClearsItsEntries) {
  vxDisplay a{}, b{};
  os_event_post(&a, OSEV_CLOSE, 0, 0, 0, nullptr);
  os_event_post(&b, OSEV_CLOSE, 0, 0, 0, nullptr);
  os_event_forget_display(&a);
  // Entries stay in place with a null display, so later indexes do not shift.
  EXPECT_EQ(g_os_event_count, 2);
  EXPECT_EQ(g_os_events[0].display, nullptr);
  EXPECT_EQ(g_os_events[1].display, &b);
}

}  // namespace

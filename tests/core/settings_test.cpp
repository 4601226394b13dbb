// Settings tag lists: the core's tags and the handler chains.
#include "core/settings.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Every setter call leaves a number here, so a test can check both which handlers were asked and
// in what order.
std::vector<int> g_seen;

// Logs tag * 100 + value, so tag 5 with value 1 gives 501, and claims tag 5 alone.
int first_setter(vxVMState*, int tag, intptr_t value) {
  g_seen.push_back(tag * 100 + int(value));
  return tag == 5;
}
// Logs the negated tag to tell its calls from those of first_setter.
int second_setter(vxVMState*, int tag, intptr_t) {
  g_seen.push_back(-tag);
  return tag == 5 || tag == 7;
}
int attribute_getter(vxVMState*, int tag, int* slot) {
  if (tag < SETTING_SOUND_FIRST || tag > SETTING_SOUND_LAST) return 0;
  *slot = *slot * 10 + tag;  // the object's id arrives in the int
  return 1;
}

// The registered handlers are process-wide, so they are dropped before and after each test.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_free();
    g_seen.clear();
  }
  void TearDown() override { settings_free(); }
};

int get(int tag) {
  // A tag nobody answers comes back as -99.
  int v = -99;
  get_setting(nullptr, tag, &v);
  return v;
}

}  // namespace

TEST_F(Settings, CoreTagsAndTheirStartValues) {
  EXPECT_EQ(1500, get(SETTING_EVENT_TIMEOUT));
  EXPECT_EQ(0, get(SETTING_QUIET));
  EXPECT_EQ(1, get(SETTING_EXIT_ON_ERROR));
  EXPECT_EQ(0, get(SETTING_FILE_AND_LINE));
  // This setting counts: 1 goes one level in, 0 one level out. Two in and one out leave 1.
  set_setting(nullptr, SETTING_CALLBACK_NESTING, 1);
  set_setting(nullptr, SETTING_CALLBACK_NESTING, 1);
  set_setting(nullptr, SETTING_CALLBACK_NESTING, 0);
  EXPECT_EQ(1, get(SETTING_CALLBACK_NESTING));
  set_setting(nullptr, SETTING_CALLBACK_NESTING, 0);
  set_setting(nullptr, SETTING_CALLBACK_NESTING, 0);
  EXPECT_EQ(0, get(SETTING_CALLBACK_NESTING));
}

TEST_F(Settings, ListsSkipWhatNobodyHandles) {
  vxTagItem set[] = {{SETTING_QUIET, 1}, {99, 5}, {SETTING_EVENT_TIMEOUT, 200}, {SETTING_END, 0}};
  // The result is the number of tags handled, and unknown tag 99 does not stop the list.
  EXPECT_EQ(2, set_settings(nullptr, set));
  EXPECT_EQ(1, get(SETTING_QUIET));
  EXPECT_EQ(200, get(SETTING_EVENT_TIMEOUT));
  int quiet = -1, exit_on_error = -1, nesting = -1;
  vxTagItem query[] = {{SETTING_QUIET, intptr_t(&quiet)},
                       {SETTING_EXIT_ON_ERROR, intptr_t(&exit_on_error)},
                       {SETTING_CALLBACK_NESTING, intptr_t(&nesting)},
                       {SETTING_END, 0}};
  EXPECT_EQ(2, get_settings(nullptr, query));
  EXPECT_EQ(1, quiet);
  EXPECT_EQ(-1, exit_on_error);  // set-only: the list leaves it unanswered
  EXPECT_EQ(0, nesting);
}

TEST_F(Settings, HandlersAreAskedInRegistrationOrder) {
  ASSERT_EQ(0, add_settings_setter(first_setter));
  ASSERT_EQ(0, add_settings_setter(second_setter));
  ASSERT_EQ(0, add_settings_getter(attribute_getter));
  vxTagItem set[] = {{5, 1}, {7, 2}, {3, 4}, {SETTING_END, 0}};
  EXPECT_EQ(2, set_settings(nullptr, set));
  // Tag 5 stops at the first setter (501). Tag 7 is passed on to the second (702, -7). Tag 3 is
  // refused by both (304, -3), so two tags count as set.
  EXPECT_EQ((std::vector<int>{501, 702, -7, 304, -3}), g_seen);
  int attr = 4;  // object 4
  int nesting = -1;
  vxTagItem query[] = {{9, intptr_t(&attr)}, {SETTING_CALLBACK_NESTING, intptr_t(&nesting)}, {SETTING_END, 0}};
  EXPECT_EQ(2, get_settings(nullptr, query));
  EXPECT_EQ(49, attr);
  EXPECT_EQ(0, nesting);  // answered by the core, not the sound getter
  settings_free();
  g_seen.clear();
  // Starts at tag 7, with both setters gone.
  EXPECT_EQ(0, set_settings(nullptr, set + 1));
  EXPECT_TRUE(g_seen.empty());
}

// The helper the end-to-end tests run the player with: what its wait answers
// for a process that exits, one that still runs and one that a signal ended
// (a crashed player must never look like one that still runs).
#include "support/background_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

TEST(BackgroundProcess, WaitTellsAnExitARunAndASignalApart) {
  vxtest::TempDir dir;
  {
    vxtest::BackgroundProcess exits({"/bin/sh", "-c", "exit 3"}, {}, dir.path(), "exits");
    ASSERT_TRUE(exits.started());
    EXPECT_EQ(exits.wait(vxtest::kPatientMs), 3);
    EXPECT_EQ(exits.term_signal(), 0);
    EXPECT_FALSE(exits.running());
  }
  struct Case {
    int sig;
  } cases[] = {{SIGTERM}, {SIGKILL}, {SIGINT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig);
    vxtest::BackgroundProcess sleeper({"/bin/sleep", "600"}, {}, dir.path(), "sleeper");
    ASSERT_TRUE(sleeper.started());
    EXPECT_EQ(sleeper.wait(0), -1);
    EXPECT_TRUE(sleeper.running());
    sleeper.send_signal(c.sig);
    EXPECT_EQ(sleeper.wait(vxtest::kPatientMs), vxtest::BackgroundProcess::kSignalledStatus + c.sig);
    EXPECT_EQ(sleeper.term_signal(), c.sig);
    EXPECT_FALSE(sleeper.running());
    // The answer stays once the process has been collected.
    EXPECT_EQ(sleeper.wait(0), vxtest::BackgroundProcess::kSignalledStatus + c.sig);
  }
}

}  // namespace

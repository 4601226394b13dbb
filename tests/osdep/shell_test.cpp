// Helper programs, launching and URLs: the runner's pipes both ways, its time
// limit and its refusal of what cannot start; programs and documents opened
// with their argument vectors and collected when they end; URLs handed to a
// fake opener first on PATH, and texts that are no URL opening nothing.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/errors.h"
#include "osdep/os.h"
#include "osdep/sdl/platform.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

std::vector<std::string> words_of(const std::string& all) {
  std::vector<std::string> v;
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\0', at);
    v.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return v;
}

// A program first on PATH (or anywhere) that appends its arguments, each
// ended by a zero byte, to its own name + ".log".
class Recorders : public ::testing::Test {
 protected:
  vxtest::TempDir bin;
  std::string old_path;
  void SetUp() override {
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.path() + ":" + old_path).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", old_path.c_str(), 1); }
  std::string recorder(const std::string& name, const std::string& extra = "") {
    std::string p =
        bin.write(name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done >> \"$0.log\"\n" + extra);
    EXPECT_EQ(::chmod(p.c_str(), 0755), 0);
    return p;
  }
  // What the program recorded once count argument lists came (or the
  // patience ran out), as lists.
  std::vector<std::string> log_of(const std::string& program, size_t count) {
    std::vector<std::string> w;
    vxtest::wait_until(
        [&] {
          if (std::filesystem::exists(program + ".log")) w = words_of(vxtest::read_file(program + ".log"));
          return w.size() >= count;
        },
        vxtest::kPatientMs, 10);
    return w;
  }
  // Once the one child this process has left has ended (seen without
  // collecting it), the player collects it: no child is left.
  void collects_the_ended_child() {
    siginfo_t ended{};
    vxtest::wait_until([&] {
      ended.si_pid = 0;
      return ::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid != 0;
    });
    EXPECT_NE(ended.si_pid, 0);
    reap_launched_children();
    int st;
    EXPECT_EQ(::waitpid(-1, &st, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
};

TEST(Tools, PipesBothWaysTimeLimitAndFailures) {
  std::string big(1 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 4097) big[i] = char('a' + i % 26);
  const char* cat[] = {"cat", nullptr};
  std::string out;
  vxToolRun run;
  run.argv = cat;
  run.input = &big;
  run.output = &out;
  EXPECT_EQ(run_tool(run), 0);
  EXPECT_EQ(out, big);

  // A tool that reads nothing of a large input ends the run normally; the
  // broken pipe is no signal for the player.
  const char* ignores[] = {"true", nullptr};
  run.argv = ignores;
  out.clear();
  EXPECT_EQ(run_tool(run), 0);

  const char* status[] = {"sh", "-c", "printf 'two\\nlines'; exit 3", nullptr};
  vxToolRun second;
  second.argv = status;
  second.output = &out;
  out.clear();
  EXPECT_EQ(run_tool(second), 3);
  EXPECT_EQ(out, "two\nlines");

  const char* slow[] = {"sleep", "20", nullptr};
  vxToolRun third;
  third.argv = slow;
  third.timeout_ms = 200;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(run_tool(third), TOOL_KILLED);
  // Well short of the program's 20 seconds, however loaded the machine: the
  // limit ended it (a guard against the limit not working, not a measure).
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));

  const char* missing[] = {"no-such-tool-anywhere", nullptr};
  third.argv = missing;
  EXPECT_EQ(run_tool(third), TOOL_NOT_STARTED);

  // A pipe that another part of the process holds open (without
  // close-on-exec) stays out of the helper: its reader sees the end when
  // the writer closes it, whatever the helper does.
  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  std::string probe = "for fd in " + std::to_string(held[0]) + " " + std::to_string(held[1]) +
                      "; do [ -e /proc/self/fd/$fd ] && echo $fd; done; exit 0";
  const char* look[] = {"sh", "-c", probe.c_str(), nullptr};
  vxToolRun fourth;
  fourth.argv = look;
  fourth.output = &out;
  out.clear();
  EXPECT_EQ(run_tool(fourth), 0);
  EXPECT_EQ(out, "");
  ::close(held[0]);
  ::close(held[1]);
}

TEST_F(Recorders, ProgramsDocumentsAndTheirEnds) {
  std::string opener = recorder("xdg-open", "[ \"$1\" = \"$VX_FAILING_DOCUMENT\" ] && exit 4\nexit 0\n");
  std::string program = recorder("prog name", "exit 7\n");
  vxtest::TempDir docs;
  std::string doc = docs.write("caf\xC3\xA9.txt", "x"), bad = docs.write("bad.txt", "x");
  setenv("VX_FAILING_DOCUMENT", bad.c_str(), 1);

  // Execute waits; the program's own exit status is no failure. Latin-1
  // arguments reach it as UTF-8.
  const char* args[] = {"-a", "b c", "caf\xE9", nullptr};
  EXPECT_EQ(os_launch_file(program.c_str(), args, 0), 0);
  EXPECT_EQ(words_of(vxtest::read_file(program + ".log")), (std::vector<std::string>{"-a", "b c", "caf\xC3\xA9"}));
  // Documents go to the opener by absolute path; its failure under Execute
  // is a failure to open.
  EXPECT_EQ(os_launch_file((docs.path() + "/caf\xE9.txt").c_str(), args, 0), 0);
  EXPECT_EQ(os_launch_file(bad.c_str(), nullptr, 0), ERR_CANNOT_OPEN);
  EXPECT_EQ(os_launch_file(bad.c_str(), nullptr, 1), 0);
  EXPECT_EQ(log_of(opener, 3), (std::vector<std::string>{doc, bad, bad}));
  // The opener run in the background has written its log but may not have
  // ended yet: once it has, the player collects it, and no child is left to
  // be taken for the program launched below.
  collects_the_ended_child();
  EXPECT_EQ(os_launch_file((docs.path() + "/none").c_str(), nullptr, 0), ERR_CANNOT_OPEN);
  EXPECT_EQ(os_launch_file((docs.path() + "/none").c_str(), nullptr, 1), ERR_CANNOT_OPEN);
  EXPECT_EQ(os_launch_file("", nullptr, 1), ERR_CANNOT_OPEN);

  // Without the opener a document cannot be opened at all.
  setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(os_launch_file(doc.c_str(), nullptr, 0), ERR_CANNOT_OPEN);
  EXPECT_EQ(os_launch_file(doc.c_str(), nullptr, 1), ERR_CANNOT_OPEN);
  setenv("PATH", (bin.path() + ":" + old_path).c_str(), 1);

  // Run returns at once, and the ended program is collected: no child of the
  // player is left.
  const char* again[] = {"again", nullptr};
  EXPECT_EQ(os_launch_file(program.c_str(), again, 1), 0);
  EXPECT_EQ(log_of(program, 4).size(), 4u);
  collects_the_ended_child();
}

TEST_F(Recorders, URLsAndTextsThatAreNone) {
  std::string opener = recorder("xdg-open");
  // The opener is started in the background and left to itself (its parent
  // ends at once), so it is orphaned: this process takes such orphans in, and
  // once all of them have ended the log holds every opener that was started,
  // with no wait that a slow opener could outlast.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const char* text : {"-x", "no scheme here", "1http://x", ":", "", "file", "http//x"})
    EXPECT_EQ(os_open_url(text), 0);
  EXPECT_EQ(os_open_url("https://example.org/a b?c=1&d;e"), 0);
  EXPECT_EQ(os_open_url("mailto:caf\xE9@example.org"), 0);
  bool all_ended = vxtest::wait_until(
      [] {
        for (;;) {
          int st;
          pid_t r = ::waitpid(-1, &st, WNOHANG);
          if (r <= 0) return r < 0 && errno == ECHILD;
        }
      },
      vxtest::kPatientMs, 10);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(all_ended);
  // The openers run side by side, so they may write the log in either order.
  std::vector<std::string> got = log_of(opener, 0);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"https://example.org/a b?c=1&d;e", "mailto:caf\xC3\xA9@example.org"}));
}

}  // namespace

// The system example under a private X server, started with user arguments
// and a fake zenity first on PATH: its DebugPrint lines (the arguments, the
// sorted list, the timer's pacing, the requesters' answers, the clipboard's
// kind), the requesters' argument vectors, and the copied text as another
// program (xclip) reads it while the applet runs; a close request ends it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/background_process.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/x_player.h"
#include "support/xvfb.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The words, each ended by a zero byte, as the fake zenity keeps them.
std::string zero_ended(std::initializer_list<const char*> words) {
  std::string r;
  for (const char* w : words) r += std::string(w) + '\0';
  return r;
}

TEST(SystemExample, PrintsArgumentsListPacingAnswersAndCopies) {
  const std::string applet = std::string(VX_BUILD_DIR) + "/examples/system.vxa";
  ASSERT_TRUE(std::filesystem::exists(applet));
  vxtest::Xvfb server(640, 480);
  ASSERT_FALSE(server.display().empty()) << server.error();
  vxtest::TempDir dir, bin;
  // The fake zenity answers the text requester with a name and the file
  // requester with two files, and keeps each argument vector.
  std::string zenity = bin.write("zenity", R"(#!/bin/sh
for a in "$@"; do printf '%s\0' "$a"; done > "$0.$1"
case "$1" in
  --entry) echo "Ada" ;;
  --file-selection) printf '/data/notes.txt\n/data/readme.vxs\n' ;;
esac
)");
  ASSERT_EQ(::chmod(zenity.c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  vxtest::BackgroundProcess player(
      {VX_PLAYER_BINARY, applet, "-QUIET", "-DEBUGDEVICE", "con", "-LEVEL", "3", "-FAST"},
      vxtest::x11_env(server.display(), {{"PATH", bin.path() + ":" + (path ? path : "/usr/bin:/bin")}}), dir.path(),
      "system");
  ASSERT_TRUE(player.started());
  bool ended = false;
  vxtest::wait_until(
      [&] { return (ended = player.wait(0) != -1) || player.out().find("clipboard") != std::string::npos; },
      vxtest::kPatientMs, 50);
  ASSERT_FALSE(ended) << "the example ended early: " << player.out() << player.err();

  std::vector<std::string> lines = lines_of(player.out());
  ASSERT_EQ(lines.size(), 7u) << player.out() << player.err();
  EXPECT_EQ(lines[0], "argument LEVEL 3");
  EXPECT_EQ(lines[1], "argument FAST ");
  EXPECT_EQ(lines[2], "sorted Apple banana fig pear");
  // Five rounds paced to 40 ms take at least 200 ms.
  const std::string paced = "paced 5 rounds of 40 ms in ";
  ASSERT_EQ(lines[3].rfind(paced, 0), 0u) << lines[3];
  int ms = std::atoi(lines[3].c_str() + paced.size());
  EXPECT_GE(ms, 200);
  EXPECT_LT(ms, 5000);
  EXPECT_EQ(lines[4], "name Ada 1");
  EXPECT_EQ(lines[5], "files /data/notes.txt /data/readme.vxs ");
  EXPECT_EQ(lines[6], "clipboard 1");
  EXPECT_EQ(vxtest::read_file(zenity + ".--entry"),
            zero_ended({"--entry", "--title=Name", "--text=Who are you?", "--entry-text=guest"}));
  EXPECT_EQ(vxtest::read_file(zenity + ".--file-selection"),
            zero_ended({"--file-selection", "--title=Open", "--multiple", "--separator=\n",
                        "--file-filter=*.txt *.vxs | *.[tT][xX][tT] *.[vV][xX][sS]"}));

  // The copied text, as another program reads it while the applet holds it.
  vxtest::ProcessResult copied =
      vxtest::run_process({"/usr/bin/xclip", "-selection", "clipboard", "-o"}, {{"DISPLAY", server.display()}}, "", 20);
  EXPECT_EQ(copied.exit_status, 0) << copied.err;
  EXPECT_EQ(copied.out, "Copied by the system example: caf\xC3\xA9");

  std::string error;
  ASSERT_TRUE(vxtest::send_close_request(server.display(), "system", &error)) << error;
  EXPECT_EQ(player.wait(vxtest::kPatientMs), 0) << player.out() << player.err();
}

}  // namespace

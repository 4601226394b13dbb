/*
 * Runs the player and the append tool as child processes and judges them by exit status, output
 * and the bytes written. The append test reads the joined file back and checks its layout without
 * running it.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

using vxtest::run_process;

const std::map<std::string, std::string> kHeadless = {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}};

TEST(Player, WithoutAnAppletExitsSilently) {
  auto r = run_process({VX_PLAYER_BINARY}, kHeadless);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(Player, AMissingAppletIsAnErrorReport) {
  vxtest::TempDir dir;
  auto r = run_process({VX_PLAYER_BINARY, dir.file("missing.vxa")}, kHeadless);
  EXPECT_EQ(r.exit_status, 1);
}

TEST(Player, AppendingPatchesTheMarkerOfTheCopy) {
  vxtest::TempDir dir;
  // The explicit length keeps the zero byte, which would otherwise end the literal: 3 letters, the
  // zero and 7 letters make 11 bytes.
  std::string applet = dir.write("a.vxa", std::string("VXA\0payload", 11));
  std::string out = dir.file("program");
  auto r = run_process({VX_APPEND_TOOL, VX_PLAYER_BINARY, applet, out});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::string player = vxtest::read_file(VX_PLAYER_BINARY);
  std::string program = vxtest::read_file(out);
  ASSERT_EQ(program.size(), player.size() + 11);
  EXPECT_EQ(program.substr(player.size()), std::string("VXA\0payload", 11));
  size_t at = program.find("Quenmark Vuridiverirer");
  ASSERT_NE(at, std::string::npos);
  uint32_t offset = 0;
  // The offset is four bytes, highest first, 32 bytes after the marker text begins: 00 01 02 03
  // would read as 66051.
  for (int i = 0; i < 4; ++i) offset = (offset << 8) | uint8_t(program[at + 32 + i]);
  EXPECT_EQ(offset, player.size());
  // The copy no longer holds a free marker, so it cannot be appended to twice.
  auto again = run_process({VX_APPEND_TOOL, out, applet, dir.file("twice")});
  EXPECT_NE(again.exit_status, 0);
}

}  // namespace

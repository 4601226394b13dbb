// The text example: the ink boxes of "Vantrix" in five styles of the
// built-in font (8 pixels a character, baseline 6), as the example pokes
// them and DumpMem prints them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

TEST(TextExample, PrintsTheStyledExtents) {
  const std::string applet = std::string(VX_BUILD_DIR) + "/examples/text.vxa";
  ASSERT_TRUE(std::filesystem::exists(applet));
  vxtest::TempDir dir;
  vxtest::ProcessResult r =
      vxtest::run_process({VX_PLAYER_BINARY, "-QUIET", "-DEBUGDEVICE", "con", applet},
                          {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}}, dir.path(), 60);
  // 56 x 8 plain; bold one wider; italic 1 left and 3 right more; a shadow
  // of 4 south-east; an edge of 2 all round.
  EXPECT_EQ(r.out,
            "00000000: 00 38 00 08 00 39 00 08 00 3c 00 08 00 3c 00 0c .8...9...<...<..\n"
            "00000010: 00 3c 00 0c                                     .<..\n")
      << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

}  // namespace

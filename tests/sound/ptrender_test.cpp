// tools/ptrender writes a module's sound into a WAVE file that sox reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/module_writer.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

const std::string kTool = std::string(VX_BUILD_DIR) + "/ptrender";

TEST(PtRender, WritesAWaveThatSoxReads) {
  vxtest::TempDir dir;
  std::vector<uint8_t> mod = vxtest::busy_module();
  std::string in = dir.write("busy.mod", std::string(mod.begin(), mod.end()));
  std::string out = dir.file("busy.wav");
  vxtest::ProcessResult r = vxtest::run_process({kTool, "--seconds", "1.5", in, out});
  // This is an assertion because the soxi checks below need a finished file to read.
  ASSERT_EQ(r.exit_status, 0) << r.err;
  vxtest::ProcessResult info = vxtest::run_process({"/usr/bin/soxi", "-c", out});
  EXPECT_EQ(info.out, "2\n") << info.err;
  EXPECT_EQ(vxtest::run_process({"/usr/bin/soxi", "-r", out}).out, "48000\n");
  // The -s count is per channel, so stereo does not double it: 1.5 seconds x 48000 frames give
  // 72000.
  EXPECT_EQ(vxtest::run_process({"/usr/bin/soxi", "-s", out}).out, "72000\n");
  EXPECT_EQ(vxtest::run_process({"/usr/bin/soxi", "-b", out}).out, "16\n");

  std::string not_a_module = dir.write("x.mod", "not a module");
  // Status 1 answers an input that is no module. Status 2 answers a command line without an output
  // name, even though its input is good.
  EXPECT_EQ(vxtest::run_process({kTool, not_a_module, dir.file("x.wav")}).exit_status, 1);
  EXPECT_EQ(vxtest::run_process({kTool, in}).exit_status, 2);
}

}  // namespace

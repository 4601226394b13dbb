// tools/check-layers: the include-direction check, on small trees with a
// planted fault and on a copy of the real tree with a planted include.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The tool always comes from the source tree; only the root it is pointed at changes, which lets
// the tests give it made-up or copied trees.
const std::string kChecker = std::string(VX_SOURCE_DIR) + "/tools/check-layers";

vxtest::ProcessResult run_checker(const std::string& root) { return vxtest::run_process({kChecker, root}); }

// Three layers, low below mid below high, and the platform folder.
std::map<std::string, std::string> small_tree() {
  // This base must pass without a report, so it also holds things the checker has to accept:
  // comments inside the CMake lists, a list over several lines, an include relative to its own
  // folder, vx_high reaching vx_low only through vx_mid, and SDL inside osdep. main.cpp belongs to
  // the executable and to no layer, so it may include from both high and osdep.
  return {
      {"Source/CMakeLists.txt",
       "add_library(vx_low OBJECT)\nadd_library(vx_mid OBJECT)\nadd_library(vx_high OBJECT)\n"
       "add_library(vx_platform OBJECT)\n"
       "target_link_libraries(vx_mid PUBLIC vx_low)\n"
       "target_link_libraries(vx_high PUBLIC vx_mid)  # reaches low through mid\n"
       "target_link_libraries(vx_platform PUBLIC vx_low)\n"
       "add_executable(player main/main.cpp)\n"},
      {"Source/low/CMakeLists.txt", "target_sources(vx_low PRIVATE\n  a.cpp a.h  # the low layer\n  b.h)\n"},
      {"Source/low/a.h", "#pragma once\n"},
      {"Source/low/b.h", "#pragma once\n#include \"a.h\"\n"},
      {"Source/low/a.cpp", "#include \"low/a.h\"\n#include <vector>\n"},
      {"Source/mid/CMakeLists.txt", "target_sources(vx_mid PRIVATE m.cpp m.h)\n"},
      {"Source/mid/m.h", "#pragma once\n#include \"low/b.h\"\n"},
      {"Source/mid/m.cpp", "#include \"mid/m.h\"\n"},
      {"Source/high/CMakeLists.txt", "target_sources(vx_high PRIVATE h.cpp h.h)\n"},
      {"Source/high/h.h", "#pragma once\n"},
      {"Source/high/h.cpp", "#include \"high/h.h\"\n#include \"low/a.h\"\n#include \"mid/m.h\"\n"},
      {"Source/osdep/CMakeLists.txt", "target_sources(vx_platform PRIVATE os.cpp)\n"},
      {"Source/osdep/os.cpp", "#include <SDL.h>\n#include \"low/a.h\"\n"},
      {"Source/main/main.cpp", "#include \"high/h.h\"\n#include \"osdep/os.cpp\"\n"},
  };
}

void write_tree(const vxtest::TempDir& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [name, text] : files) dir.write(name, text);
}

TEST(LayerCheck, PlantedFaultsInASmallTree) {
  // One variation of the small tree: changes maps a path to the whole new text of that file, and
  // status is the expected exit code.
  struct Case {
    const char* what;
    std::map<std::string, std::string> changes;
    int status;
    std::string report;  // a line of the report, or empty when clean
  };
  const Case cases[] = {
      {"clean", {}, 0, ""},
      {"upward include",
       {{"Source/low/a.cpp", "#include \"low/a.h\"\n\n#include \"high/h.h\"\n"}},
       1,
       "Source/low/a.cpp:3: includes \"high/h.h\" of vx_high from vx_low, which may include only nothing else"},
      {"include of a sibling layer",
       {{"Source/osdep/os.cpp", "#include \"mid/m.h\"\n"}},
       1,
       "Source/osdep/os.cpp:1: includes \"mid/m.h\" of vx_mid from vx_platform, which may include only vx_low"},
      {"upward include in a header, named relative to its folder",
       {{"Source/mid/m.h", "#pragma once\n#include \"../high/h.h\"\n"}},
       1,
       "Source/mid/m.h:2: includes \"../high/h.h\" of vx_high from vx_mid"},
      {"file in no list", {{"Source/mid/extra.h", "#pragma once\n"}}, 1, "Source/mid/extra.h: listed in no target"},
      {"platform header outside osdep",
       {{"Source/mid/m.cpp", "#include \"mid/m.h\"\n#include <SDL2/SDL_video.h>\n"}},
       1,
       "Source/mid/m.cpp:2: includes the platform header <SDL2/SDL_video.h>; only Source/osdep may"},
      {"known exception",
       {{"Source/low/a.cpp", "#include \"high/h.h\"\n"},
        {"tools/layer-exceptions.txt", "# comment\nSource/low/a.cpp high/h.h  # going away\n"}},
       0,
       ""},
      {"exception that no longer occurs",
       {{"tools/layer-exceptions.txt", "Source/low/a.cpp high/h.h  # gone\n"}},
       1,
       "tools/layer-exceptions.txt:1: Source/low/a.cpp no longer includes high/h.h against the direction: "
       "remove the line"},
      {"layer cycle",
       {{"Source/CMakeLists.txt",
         "add_library(vx_low OBJECT)\nadd_library(vx_mid OBJECT)\nadd_library(vx_high OBJECT)\n"
         "add_library(vx_platform OBJECT)\n"
         "target_link_libraries(vx_low PUBLIC vx_high)\ntarget_link_libraries(vx_mid PUBLIC vx_low)\n"
         "target_link_libraries(vx_high PUBLIC vx_mid)\ntarget_link_libraries(vx_platform PUBLIC vx_low)\n"
         "add_executable(player main/main.cpp)\n"}},
       1,
       "Source/CMakeLists.txt: vx_high links itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory and a new base for each case keep one planted fault from showing up in the
    // next.
    vxtest::TempDir dir;
    auto files = small_tree();
    // Replaces a file of the base or adds one; Source/mid/extra.h is added without touching the
    // CMake list, which is the fault it plants.
    for (const auto& [name, text] : c.changes) files[name] = text;
    write_tree(dir, files);
    vxtest::ProcessResult r = run_checker(dir.path());
    EXPECT_EQ(r.exit_status, c.status) << r.out << r.err;
    // A passing run must print nothing at all, not just exit with 0.
    if (c.report.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      // A search and not a comparison, because a report may be only the start of its line: the one
      // for mid/m.h stops before the layers that are allowed.
      EXPECT_NE(r.out.find(c.report), std::string::npos) << r.out;
    }
  }
}

// The real tree passes, and fails once a VM file includes a display header.
TEST(LayerCheck, PlantedIncludeInTheRealTree) {
  // The include is planted in a copy, so the real sources stay untouched even if the test dies
  // halfway.
  vxtest::TempDir dir;
  const fs::path root(VX_SOURCE_DIR);
  // Without the recursive option only the files directly in Source would be copied, not its
  // folders.
  fs::copy(root / "Source", fs::path(dir.path()) / "Source", fs::copy_options::recursive);
  // Copying a single file does not create its parent folder, so tools has to exist first.
  fs::create_directories(fs::path(dir.path()) / "tools");
  // The checker reads the exceptions below the root it is given; without this file the known ones
  // would be reported as faults.
  fs::copy(root / "tools" / "layer-exceptions.txt", fs::path(dir.path()) / "tools" / "layer-exceptions.txt");

  vxtest::ProcessResult clean = run_checker(dir.path());
  // Stops the test here: if the copy already failed, a failure after planting would prove nothing.
  ASSERT_EQ(clean.exit_status, 0) << clean.out << clean.err;

  const std::string victim = dir.file("Source/vm/gc.cpp");
  std::string text = vxtest::read_file(victim);
  int lines = 0;
  for (char ch : text) lines += ch == '\n';
  // The temporary stream is closed at the end of this statement, so the line is on disk before the
  // checker runs again.
  std::ofstream(victim, std::ios::app) << "#include \"display/display.h\"\n";

  vxtest::ProcessResult planted = run_checker(dir.path());
  EXPECT_EQ(planted.exit_status, 1);
  EXPECT_NE(planted.out.find("Source/vm/gc.cpp:" + std::to_string(lines + 1) +
                             ": includes \"display/display.h\" of vx_engine from vx_vm"),
            std::string::npos)
      << planted.out;
}

}  // namespace

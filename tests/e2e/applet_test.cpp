#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/applet_files.h"
#include "support/background_process.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using vxtest::run_process;
using vxtest::TempDir;
using vxtest::write_applet;

// A main chunk from include file "t.vxs" that divides by zero at its line 3.
const char* kDivideByZero = R"(
.function main source="t.vxs"
.line 1
  LOADSMALL r0 1
.line 2
  LOADSMALL r1 0
.line 3
  DIV r0 r0 r1
  RETURN r0 1
.end
.include 1 10 0 "t.vxs" "t.vxs"
)";

const char* kReturns = R"(
.function main
  LOADSMALL r0 1
  RETURN r0 1
.end
)";

// Says it runs, then runs until it is stopped.
const char* kLoops = R"(
.function main
  GETGLOBALVAR r40 "debugprint"
  LOADCONST r41 "running"
  CALL r40 2 1
loop:
  JUMP loop
  RETURN r0 1
.end
)";

struct PlayerRun {
  TempDir dir;
  std::map<std::string, std::string> env;
  PlayerRun() {
    std::filesystem::create_directories(dir.file("tmp"));
    env = {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}, {"TMPDIR", dir.file("tmp")}};
  }
  vxtest::ProcessResult player(std::vector<std::string> args, const std::string& binary = VX_PLAYER_BINARY) {
    args.insert(args.begin(), binary);
    return run_process(args, env, dir.path());
  }
  bool temp_dir_empty() const { return std::filesystem::is_empty(dir.file("tmp")); }
};

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Applet, AnErrorIsReportedWithFileAndLineAndExitsOne) {
  PlayerRun r;
  write_applet(r.dir.file("t.vxa"), kDivideByZero);
  auto p = r.player({"-DEBUGDEVICE", "con", "t.vxa"});
  EXPECT_EQ(p.exit_status, 1);
  EXPECT_TRUE(ends_with(p.out, "t.vxs:3: Division by zero!\n")) << p.out;
  EXPECT_NE(p.out.find("Opening script t.vxa"), std::string::npos) << p.out;
}

// Bytecode that stores a list into a number, or calls a method under a key
// that is no string, is malformed: the run ends with a report and status 1.
TEST(Applet, MalformedListStoresAndMethodKeysEndTheRunWithAReport) {
  struct Case {
    const char* what;
    const char* body;
  };
  const Case cases[] = {
      {"STORELIST into a number", "  LOADSMALL r0 5\n  LOADSMALL r1 1\n  STORELIST r0 0 1\n"},
      {"METHOD with a number key", "  MAKETABLE r1 0 0\n  METHOD r2 r1 #3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerRun r;
    std::string program = std::string(".function main source=\"t.vxs\"\n.line 2\n") + c.body +
                          "  RETURN r0 1\n.end\n.include 1 10 0 \"t.vxs\" \"t.vxs\"\n";
    write_applet(r.dir.file("bad.vxa"), program.c_str());
    auto p = r.player({"-DEBUGDEVICE", "con", "bad.vxa"});
    EXPECT_EQ(p.exit_status, 1) << p.out << p.err;
    EXPECT_TRUE(ends_with(p.out, "t.vxs:2: Bad bytecode!\n")) << p.out;
  }
}

TEST(Applet, ANormalReturnExitsZeroAndLeavesNoTemporaryFile) {
  for (bool compressed : {false, true}) {
    PlayerRun r;
    write_applet(r.dir.file("ok.vxa"), kReturns, compressed);
    auto p = r.player({"-DEBUGDEVICE", "con", "ok.vxa"});
    EXPECT_EQ(p.exit_status, 0) << compressed << p.out << p.err;
    EXPECT_EQ(p.err, "");
    EXPECT_TRUE(r.temp_dir_empty()) << compressed;
  }
}

// A preload that fails (its music file is not there) is reported and the
// run shuts down in order: the unpacked applet is deleted.
TEST(Applet, AFailingPreloadIsReported) {
  PlayerRun r;
  write_applet(r.dir.file("m.vxa"), kReturns, true, {{3, 1, "song.mod", 0xFFFFFFFF, 0, 7, {}}});
  auto p = r.player({"-DEBUGDEVICE", "con", "m.vxa"});
  EXPECT_EQ(p.exit_status, 1) << p.out << p.err;
  EXPECT_TRUE(ends_with(p.out, "Cannot read file song.mod !\n")) << p.out;
  EXPECT_TRUE(r.temp_dir_empty());
}

TEST(Applet, AnAppendedAppletRunsQuietlyWhateverPathIsNamed) {
  for (bool compressed : {false, true}) {
    PlayerRun r;
    write_applet(r.dir.file("a.vxa"), kDivideByZero, compressed);
    auto made = run_process({VX_APPEND_TOOL, VX_PLAYER_BINARY, r.dir.file("a.vxa"), r.dir.file("program")});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    write_applet(r.dir.file("other.vxa"), kReturns);
    auto p = r.player({"-DEBUGDEVICE", "con", "other.vxa"}, r.dir.file("program"));
    EXPECT_EQ(p.exit_status, 1) << compressed;
    EXPECT_EQ(p.out, "t.vxs:3: Division by zero!\n") << compressed;  // no progress lines
    EXPECT_TRUE(r.temp_dir_empty()) << compressed;
  }
}

TEST(Applet, ContainerErrorsInTheConsoleForm) {
  PlayerRun r;
  write_applet(r.dir.file("ok.vxa"), kReturns);
  r.dir.write("short.vxa", std::string("VXA\0", 4));
  r.dir.write("bad.vxa", "this is no applet");
  r.dir.write("section.vxa", std::string("VXA\0\x1F", 5));
  r.dir.write("cut.vxa", std::string("VXA\0\x01\x00\x00\x10\x00", 9));
  r.dir.write("new.vxa", std::string("VXA\0\x0A\x04\x06", 7));
  ASSERT_EQ(mkdir(r.dir.file("folder.vxa").c_str(), 0700), 0);
  r.dir.fifo("pipe.vxa");
  struct Case {
    std::vector<std::string> args;
    std::string tail;
  } cases[] = {
      {{"new.vxa"}, "Error: This applet requires at least Vantrix 4.6!\n"},
      {{"section.vxa"}, "Error: Unknown section in applet!\n"},
      {{"short.vxa"}, "Error: short.vxa is no Vantrix applet!\n"},
      {{"bad.vxa"}, "Error: bad.vxa is no Vantrix applet!\n"},
      {{"cut.vxa"}, "Error: Unexpected end of file!\n"},
      {{"missing.vxa"}, "missing.vxa does not exist!\n"},
      // There, but not readable as a file: not reported as missing.
      {{"folder.vxa"}, "Error: Cannot read file folder.vxa !\n"},
      {{"pipe.vxa"}, "Error: Cannot read file pipe.vxa !\n"},
      {{"-COMPILE", "out.vxa", "ok.vxa"}, "Error: Compilation is not possible with VantrixPlayer!\n"},
      {{"-COMPILE", "out.vxa", "missing.vxa"}, "missing.vxa does not exist!\n"},  // read before refused
      {{"-AUTOSCALE", "-LAYERSCALE", "ok.vxa"}, "Error: Wrong arguments specified!\n"},
  };
  for (auto& c : cases) {
    std::vector<std::string> args = {"-DEBUGDEVICE", "con"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto p = r.player(args);
    EXPECT_EQ(p.exit_status, 1) << c.args.back();
    EXPECT_TRUE(ends_with(p.out, c.tail)) << c.args.back() << ": " << p.out;
  }
}

TEST(Applet, AnUnreadableAppletIsNotMissing) {
  // Only where permissions bind (not for root, who reads every file).
  if (geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
  PlayerRun r;
  write_applet(r.dir.file("locked.vxa"), kReturns);
  ASSERT_EQ(chmod(r.dir.file("locked.vxa").c_str(), 0), 0);
  auto p = r.player({"-DEBUGDEVICE", "con", "locked.vxa"});
  EXPECT_EQ(p.exit_status, 1);
  EXPECT_TRUE(ends_with(p.out, "Error: Cannot read file locked.vxa !\n")) << p.out;
}

TEST(Applet, NamesWithLettersBeyondAsciiRun) {
  // UTF-8 names on the command line, in the applet's and in its folder's
  // name, as the path and from inside the folder; plain and packed.
  struct Case {
    const char* folder;
    const char* file;
  } cases[] = {
      {"dossier-\xC3\xA9t\xC3\xA9", "\xC3\xA4pplet.vxa"},                                    // Latin-1 letters
      {"\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0", "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.vxa"},  // beyond
      {"mixed-\xC3\xBC", "\xE6\x97\xA5-\xC3\xA9.vxa"},
  };
  for (const Case& c : cases)
    for (bool compressed : {false, true}) {
      SCOPED_TRACE(std::string(c.folder) + "/" + c.file + (compressed ? " packed" : ""));
      PlayerRun r;
      std::filesystem::create_directories(r.dir.file(c.folder));
      write_applet(r.dir.file(std::string(c.folder) + "/" + c.file), kReturns, compressed);
      auto p = r.player({"-DEBUGDEVICE", "con", std::string(c.folder) + "/" + c.file});
      EXPECT_EQ(p.exit_status, 0) << p.out << p.err;
      auto q = run_process({VX_PLAYER_BINARY, "-DEBUGDEVICE", "con", c.file}, r.env, r.dir.file(c.folder));
      EXPECT_EQ(q.exit_status, 0) << q.out << q.err;
      EXPECT_TRUE(r.temp_dir_empty());
    }
}

TEST(Applet, AnUnusableTemporaryFolderIsReportedForAPackedApplet) {
  PlayerRun r;
  write_applet(r.dir.file("packed.vxa"), kReturns, true);
  r.env["TMPDIR"] = r.dir.file("no-such-folder");
  auto p = r.player({"-DEBUGDEVICE", "con", "packed.vxa"});
  EXPECT_EQ(p.exit_status, 1);
  EXPECT_TRUE(ends_with(p.out, "Cannot write to file " + r.dir.file("no-such-folder") + "/vantrix-XXXXXX !\n"))
      << p.out;
  // A plain applet needs no temporary file.
  write_applet(r.dir.file("plain.vxa"), kReturns);
  EXPECT_EQ(r.player({"-DEBUGDEVICE", "con", "plain.vxa"}).exit_status, 0);
}

TEST(Applet, TheUnpackedCopyGoesWhenASignalEndsThePlayer) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ}) {
    SCOPED_TRACE(strsignal(sig));
    PlayerRun r;
    write_applet(r.dir.file("loop.vxa"), kLoops, true);
    // No core file for SIGQUIT.
    vxtest::BackgroundProcess player(
        {"/usr/bin/prlimit", "--core=0", VX_PLAYER_BINARY, "-QUIET", "-DEBUGDEVICE", "con", "loop.vxa"}, r.env,
        r.dir.path());
    ASSERT_TRUE(player.started());
    // The copy is there while the applet runs.
    vxtest::wait_until([&] { return player.out() == "running\n" || !player.running(); });
    ASSERT_EQ(player.out(), "running\n") << player.err();
    ASSERT_FALSE(r.temp_dir_empty()) << player.err();
    ASSERT_TRUE(player.running());
    player.send_signal(sig);
    player.wait(10000);
    EXPECT_EQ(player.term_signal(), sig);  // the signal still ends the process
    EXPECT_TRUE(r.temp_dir_empty());
  }
}

TEST(Applet, AFileSizeLimitHitWhileUnpackingLeavesNoPartialCopy) {
  // The unpacked applet outgrows the limit of 8 KB: the player is ended by
  // SIGXFSZ while it writes, and the partial copy goes with it.
  PlayerRun r;
  std::string big;
  uint32_t s = 1;
  for (int i = 0; i < 64 * 1024; ++i) {
    s = s * 1103515245 + 12345;
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", (s >> 16) & 255);
    big += hex;
  }
  write_applet(r.dir.file("big.vxa"), std::string(kReturns) + ".link \"noise.bin\" \"" + big + "\"\n", true);
  vxtest::BackgroundProcess player({"/usr/bin/prlimit", "--fsize=8192", VX_PLAYER_BINARY, "-QUIET", "big.vxa"}, r.env,
                                   r.dir.path());
  player.wait(30000);
  EXPECT_EQ(player.term_signal(), SIGXFSZ);
  EXPECT_TRUE(r.temp_dir_empty());
}

// Reports of errors that the machine raises outside a script function's own
// checks: memory running out inside the machine, and a preload's loader
// failing. Both carry the file and line of the applet's include table:
// lines 1-5 of the chunk are main.vxs, 6-20 are pics.vxs from its line 1.
TEST(Applet, OutOfMemoryAndPreloadErrorsNameTheFileAndLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address-space limit";
#else
  const char* grows = R"(
.function main source="main.vxs"
.line 2
  LOADCONST r0 "0123456789abcdef"
.line 8
loop:
  COPY r1 r0
  COPY r2 r0
  CONCAT r0 r1 r2
  JUMP loop
  RETURN r0 1
.end
.include 1 5 0 "main.vxs" "main.vxs"
.include 6 20 0 "pics.vxs" "main.vxs"
)";
  PlayerRun r;
  write_applet(r.dir.file("grow.vxa"), grows);
  // Twice the string no longer fits in 1 GB of address space.
  auto p = run_process({"/usr/bin/prlimit", "--as=1073741824", VX_PLAYER_BINARY, "-DEBUGDEVICE", "con", "grow.vxa"},
                       r.env, r.dir.path());
  EXPECT_EQ(p.exit_status, 1);
  EXPECT_TRUE(ends_with(p.out, "pics.vxs:3: Out of memory!\n")) << p.out << p.err;
#endif
  const char* returns = R"(
.function main source="main.vxs"
.line 1
  RETURN r0 1
.end
.include 1 5 0 "main.vxs" "main.vxs"
.include 6 20 0 "pics.vxs" "main.vxs"
)";
  PlayerRun q;
  write_applet(q.dir.file("pre.vxa"), returns, false, {{0, 2, "nope.png", 0xFFFFFFFF, 0, 8, {}}});
  auto pre = q.player({"-DEBUGDEVICE", "con", "pre.vxa"});
  EXPECT_EQ(pre.exit_status, 1);
  EXPECT_TRUE(ends_with(pre.out, "pics.vxs:3: Cannot read file nope.png !\n")) << pre.out;
}

TEST(Applet, NameDumpsReplaceTheRun) {
  PlayerRun r;
  auto p = r.player({"-PRIVATE1", "functions.txt", "-PRIVATE2", "constants.txt", "never-read.vxa"});
  EXPECT_EQ(p.exit_status, 0) << p.out << p.err;
  std::string functions = vxtest::read_file(r.dir.file("functions.txt"));
  EXPECT_TRUE(ends_with(functions, "::end\n")) << functions;
  EXPECT_NE(functions.find("::graphics\n"), std::string::npos) << functions;
  EXPECT_TRUE(std::filesystem::exists(r.dir.file("constants.txt")));

  auto q = r.player({"-PRIVATE2", "only.txt", "x.vxa"});
  EXPECT_EQ(q.exit_status, 0);
  EXPECT_TRUE(std::filesystem::exists(r.dir.file("only.txt")));
}

TEST(Applet, IniFileBesideTheApplet) {
  PlayerRun r;
  write_applet(r.dir.file("t.vxa"), kDivideByZero);
  // The file switches DEBUGDEVICE's console report on and QUIET on.
  r.dir.write("t.ini", "DEBUGDEVICE = con\nQUIET = yes\n");
  auto p = r.player({"t.vxa"});
  EXPECT_EQ(p.exit_status, 1);
  EXPECT_EQ(p.out, "t.vxs:3: Division by zero!\n");
  r.dir.write("t.ini", "QUIET = \"open\n");
  auto q = r.player({"-DEBUGDEVICE", "con", "t.vxa"});
  EXPECT_TRUE(ends_with(q.out, "Error: Syntax error in configuration file!\n")) << q.out;
}

}  // namespace

/*
 * Follows startup options from the command line to the records they set. The arguments are joined
 * into one string and split into slots, the ini file next to the script is laid over those slots,
 * and only then are they checked and applied; the file wins because it is read after the command
 * line. Splitting reports faults of form, while conflicts and bad values appear only when the
 * slots are applied. Options with unknown names are kept as a linked list of user arguments.
 */
#include "core/options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/applet.h"
#include "core/errors.h"
#include "core/mem.h"
#include "core/number_text.h"
#include "core/startup.h"
#include "support/temp_dir.h"

namespace {

struct Records {
  vxStartupConfig config{};
  vxAppletInfo applet{};
  vxOptionSlots slots;
  Records() {
    applet_set_display_defaults(&applet);
    config.masterVolume = 30;
    config.exeTypes = 0x100;
  }
  // Parsing allocates the user arguments and applying allocates the dump file names, so both are
  // released here.
  ~Records() {
    for (vxUserArg* a = config.userArgs; a;) {
      // Read before the node is freed. A value may be null, for an argument given without one, and
      // mem_free accepts that.
      vxUserArg* next = a->next;
      mem_free(a->name);
      mem_free(a->value);
      mem_free(a);
      a = next;
    }
    mem_free(g_function_dump_file);
    mem_free(g_constant_dump_file);
    // These are globals, so without the reset the next Records would free the same blocks again.
    g_function_dump_file = g_constant_dump_file = nullptr;
  }
  vxErrorCode parse(const std::string& args) { return parse_argument_string(args, &slots, &config); }
  vxErrorCode apply() { return apply_startup_options(nullptr, &slots, &config, &applet); }
};

TEST(Options, ArgumentStringFromTheCommandLine) {
  const char* argv[] = {"player", "-QUIET", "my applet.vxa", "-PICXPOS", "-10"};
  std::string s;
  ASSERT_EQ(build_argument_string(5, const_cast<char**>(argv), &s), 0);
  // The program name is left out, and an argument with a space gets quotes so that it stays one
  // token. The -10 gets none, so the tokeniser will read it as an option.
  EXPECT_EQ(s, "-QUIET \"my applet.vxa\" -PICXPOS -10");
  std::string huge(5000, 'a');
  const char* long_argv[] = {"player", huge.c_str()};
  EXPECT_EQ(build_argument_string(2, const_cast<char**>(long_argv), &s), ERR_WRONG_ARGUMENTS);
}

TEST(Options, Tokeniser) {
  struct Case {
    const char* args;
    vxErrorCode want;
    const char* path;
  } cases[] = {
      {"-PICXPOS -10", 1060, nullptr},                                    // an option while a value is pending
      {"-PICXPOS \"-10\" a.vxa", 0, "a.vxa"},                             // the same value in quotes
      {"a.vxa b.vxa", 1060, "a.vxa"},                                     // nothing pending for the second plain token
      {"\"unclosed", 1060, nullptr},          {"-DEPTH", 1060, nullptr},  // value still pending at the end
      {"\"x y.vxa\"-QUIET", 0, "x y.vxa"},                                // reading goes on right after the quote
      {"-quiet -Window x.vxa", 0, "x.vxa"},                               // names without regard to case
  };
  for (const auto& c : cases) {
    Records r;
    EXPECT_EQ(r.parse(c.args), c.want) << c.args;
    // Checked after a failure too: "a.vxa b.vxa" ends with 1060, but the first path is already in
    // its slot.
    if (c.path) {
      ASSERT_TRUE(r.slots[OPT_PATH].has_value()) << c.args;
      EXPECT_EQ(*r.slots[OPT_PATH], c.path);
    }
  }
  Records r;
  ASSERT_EQ(r.parse("-quiet -Window x.vxa"), 0);
  // A switch takes no value, so naming it stores the text "1".
  EXPECT_EQ(*r.slots[11], "1");
  EXPECT_EQ(*r.slots[1], "1");
}

TEST(Options, UnknownOptionsBecomeUserArguments) {
  Records r;
  // An unknown option takes the next plain token as its value, so "bar" goes to FOO and x.vxa is
  // free to be the path. BAZ comes last and simply has no value, where a known option such as
  // DEPTH would fail.
  ASSERT_EQ(r.parse("-FOO bar x.vxa -BAZ"), 0);
  EXPECT_EQ(*r.slots[OPT_PATH], "x.vxa");
  ASSERT_NE(r.config.userArgs, nullptr);
  EXPECT_STREQ(r.config.userArgs->name, "FOO");
  EXPECT_STREQ(r.config.userArgs->value, "bar");
  ASSERT_NE(r.config.userArgs->next, nullptr);
  EXPECT_STREQ(r.config.userArgs->next->name, "BAZ");
  EXPECT_EQ(r.config.userArgs->next->value, nullptr);
}

TEST(Options, IniFileOverridesTheCommandLine) {
  vxtest::TempDir dir;
  // The dot in the directory name is there for the file name checks below. The content covers a
  // comment, a section line, blanks around the equals sign, a quoted value with a comment behind
  // it, and trailing blanks, which must not reach the value.
  dir.write("my.app/game.ini",
            "# comment\n[section]\nQUIET = no\nDEPTH=\"16\"   # after a quoted value\n"
            "Title = Hello World  \nNOSOUND=1\n");
  Records r;
  std::string applet = dir.file("my.app/game.vxa");
  // Needed before the file is read, because the ini file's name is derived from the script's path.
  std::strcpy(r.config.scriptPath, applet.c_str());
  ASSERT_EQ(r.parse("-QUIET"), 0);
  EXPECT_EQ(ini_file_name(&r.config, 0), dir.file("my.app/game.ini"));
  ASSERT_EQ(read_ini_file(&r.config, &r.slots, 0), 0);
  ASSERT_EQ(r.apply(), 0);
  EXPECT_EQ(r.config.quiet, 0);  // switched off by the file
  EXPECT_EQ(r.applet.screenDepth, 16);
  EXPECT_EQ(r.config.noSound, 1);
  ASSERT_NE(r.config.userArgs, nullptr);
  EXPECT_STREQ(r.config.userArgs->name, "Title");
  EXPECT_STREQ(r.config.userArgs->value, "Hello World");

  // A file part without a dot gets ".ini" appended; a dot in a directory is
  // never the extension.
  std::strcpy(r.config.scriptPath, dir.file("my.app/game").c_str());
  EXPECT_EQ(ini_file_name(&r.config, 0), dir.file("my.app/game.ini"));
}

TEST(Options, IniSyntaxErrors) {
  // One fault in each text: a name that starts with a digit, a missing equals sign, an unclosed
  // quote and an empty name.
  const char* bad[] = {"1QUIET=1\n", "QUIET 1\n", "NAME=\"open\n", "=x\n"};
  for (const char* text : bad) {
    vxtest::TempDir dir;
    dir.write("a.ini", text);
    Records r;
    std::strcpy(r.config.scriptPath, dir.file("a.vxa").c_str());
    EXPECT_EQ(read_ini_file(&r.config, &r.slots, 0), ERR_CONFIGURATION_SYNTAX) << text;
  }
  vxtest::TempDir dir;
  // The form is right here, but a name of 128 characters is too long.
  dir.write("a.ini", std::string(128, 'K') + "=1\n");
  Records r;
  std::strcpy(r.config.scriptPath, dir.file("a.vxa").c_str());
  EXPECT_EQ(read_ini_file(&r.config, &r.slots, 0), ERR_CONFIGURATION_SYNTAX);
  std::strcpy(r.config.scriptPath, dir.file("missing.vxa").c_str());
  // A missing ini file is no error, so the file stays optional.
  EXPECT_EQ(read_ini_file(&r.config, &r.slots, 0), 0);
}

TEST(Options, ApplyChecksCombinations) {
  // The first three rows pair display modes that exclude each other. A backfill kind must come
  // with its own details: TEXTURE passes with a brush, COLOR fails without a colour, GRADIENT
  // fails with only one, and PICTURE fails when both a brush and a file are given.
  struct Case {
    const char* args;
    vxErrorCode want;
  } cases[] = {
      {"-AUTOSCALE -LAYERSCALE", 1060},
      {"-OWNSCREEN -FULLSCREEN", 1060},
      {"-FAKEFULLSCREEN -FULLSCREEN", 1060},
      {"-BACKFILL TEXTURE", 1243},
      {"-BACKFILL PLAID -STARTCOLOR 1", 1243},
      {"-BACKFILL COLOR", 1243},
      {"-BACKFILL GRADIENT -STARTCOLOR 1", 1243},
      {"-BACKFILL PICTURE -BRUSH 1 -BRUSHFILE x", 1243},
      {"-BACKFILL TEXTURE -BRUSH 3", 0},
      {"-EXETYPE MAC", 1266},
      {"-EXETYPE \"\"", 1266},
      {"-DEPTH abc", 1024},
      {"-DEPTH $", 1018},
  };
  for (const auto& c : cases) {
    Records r;
    // Has to succeed even for the bad rows, which shows that the refusal comes from applying.
    ASSERT_EQ(r.parse(c.args), 0) << c.args;
    EXPECT_EQ(r.apply(), c.want) << c.args;
  }
}

TEST(Options, ApplyFillsTheRecords) {
  Records r;
  ASSERT_EQ(r.parse("-EXETYPE MACOS+LINUX -BORDERLESS -HIDEPOINTER -AUTOSCALE -SMOOTHSCALE -SCALEWIDTH 50% "
                    "-SCALEHEIGHT 300 -WINDOW -FULLSCREEN -MASTERVOLUME 64 -DEBUGDEVICE con -PRIVATE1 f.txt "
                    "-BACKFILL GRADIENT -STARTCOLOR $FF0000 -ENDCOLOR 0x00FF00"),
            0);
  ASSERT_EQ(r.apply(), 0);
  EXPECT_EQ(r.config.exeTypes, 0x180);
  EXPECT_EQ(r.applet.flags, 0x1 | 0x10 | 0x40 | 0x80);
  // The percent sign is kept as a negative sign: 50% is stored as -50, while the plain 300 stays
  // positive.
  EXPECT_EQ(r.applet.scaleWidth, -50);
  EXPECT_EQ(r.applet.scaleHeight, 300);
  EXPECT_EQ(r.applet.displayMode, 2);  // the full-screen mode wins over WINDOW
  EXPECT_EQ(r.config.masterVolume, 64);
  EXPECT_EQ(r.config.debugDevice, 1);
  ASSERT_NE(g_function_dump_file, nullptr);
  EXPECT_STREQ(g_function_dump_file, "f.txt");
  EXPECT_EQ(r.applet.backfill.kind, 2);
  // The $ and 0x prefixes both introduce hexadecimal.
  EXPECT_EQ(r.applet.backfill.startColour, 0xFF0000);
  EXPECT_EQ(r.applet.backfill.endColour, 0x00FF00);

  Records q;  // without a scale mode the scale options have no effect
  ASSERT_EQ(q.parse("-SCALEWIDTH 50% -SMOOTHSCALE"), 0);
  ASSERT_EQ(q.apply(), 0);
  EXPECT_EQ(q.applet.scaleWidth, 0);
  EXPECT_EQ(q.applet.flags, 0);
}

TEST(Options, ParseNumber) {
  // The length is the number of characters used. "-7.5x" stops before the x with 4, and "50%"
  // leaves its percent sign to the caller with 2. A sign may stand before or after the $, and a
  // leading % means binary, so %101 is 5. ".5" fails because a digit has to come first.
  struct Case {
    const char* text;
    double value;
    int length;
    vxErrorCode error;
  } cases[] = {
      {"42", 42, 2, 0},  {"-7.5x", -7.5, 4, 0}, {"$ff", 255, 3, 0},  {"$-10", -16, 4, 0}, {"0X1f", 31, 4, 0},
      {"%101", 5, 4, 0}, {"1e3", 1000, 3, 0},   {"50%", 50, 2, 0},   {".5", 0, 0, 1024},  {"abc", 0, 0, 1024},
      {"$", 0, 0, 1018}, {"0xg", 0, 0, 1018},   {"-$20", -32, 4, 0},
  };
  for (const auto& c : cases) {
    // Both outputs start at -1, which no row expects, so a value left unwritten would be noticed.
    int len = -1;
    vxErrorCode err = -1;
    double v = parse_number(c.text, &len, &err);
    EXPECT_EQ(err, c.error) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(len, c.length) << c.text;
  }
}

}  // namespace

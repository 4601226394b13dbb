// Error texts with their parameters, the catalog (also malformed ones), the
// report and the progress lines.
#include "core/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/settings.h"
#include "support/temp_dir.h"
#include "vm/vm.h"

namespace {

// Returns a std::string because the text may lie in the local buffer, which is gone after the
// return. The two null pointers decline the file and line.
std::string text_of(vxErrorCode code) {
  char buffer[1024];
  return get_error_text(nullptr, code, buffer, sizeof buffer, nullptr, nullptr);
}

struct CatalogEntry {
  int32_t number;
  std::string text;
  // Any other value is written as it stands, which lets a test claim a length that doesn't match
  // the text.
  int32_t length = -2;  // -2: the text's true length with its zero byte
  bool terminated = true;
};

// Writes the highest byte first, so 13 becomes 00 00 00 0D and -1 becomes four FF bytes. The cast
// to unsigned keeps the shift well defined for negative values.
void be32(std::string& s, int32_t v) {
  for (int i = 3; i >= 0; i--) s += char((uint32_t(v) >> (8 * i)) & 0xFF);
}

// Builds a catalog in memory: a header, a version chunk, then entries made of number, length and
// padded text. The sizes after FORM and STRS are written as 0, so the loader has to manage without
// them.
std::string catalog(const std::vector<CatalogEntry>& entries, bool end_marker = true) {
  std::string s = "FORM";
  be32(s, 0);
  s += "CTLGFVER";
  std::string version = "$VER: test.catalog 1.0";
  // The 22 characters and this zero byte make 23, so one more byte pads them to an even 24. The
  // padding is part of the size written below.
  version += '\0';
  if (version.size() % 2) version += '\0';
  be32(s, int32_t(version.size()));
  s += version;
  s += "STRS";
  be32(s, 0);
  for (const CatalogEntry& e : entries) {
    std::string text = e.text;
    if (e.terminated) text += '\0';
    be32(s, e.number);
    // Written before the padding is added: "thirteen" has length 9 with its zero byte but takes up
    // 12 bytes. A reader has to round up to find the next entry.
    be32(s, e.length == -2 ? int32_t(text.size()) : e.length);
    while (text.size() % 4) text += '\0';
    s += text;
  }
  // A number of -1 ends the entries. The filler after it brings a small catalog to 101 bytes,
  // because one of 100 is refused.
  if (end_marker) be32(s, -1);
  while (s.size() < 101) s += '\0';
  return s;
}

class Messages : public ::testing::Test {
 protected:
  // The error context is shared by the whole process, so each test starts by clearing it. The
  // catalog, the settings and the range walker outlive a test in the same way and are undone in
  // TearDown.
  void SetUp() override { error_context_reset(); }
  void TearDown() override {
    free_message_catalog();
    settings_free();
    set_include_range_walker(nullptr);
  }
  vxtest::TempDir dir;
};

}  // namespace

TEST_F(Messages, TextsWithTheirParameters) {
  struct Case {
    vxErrorCode code;
    const char* string;
    int number;
    const char* expect;
  };
  // 1045 shows only the file part, while 1052 shows the whole path. A name that starts with
  // :::chunk is reduced to what lies between * and //; without the * it is shown unchanged. 1064
  // has no wording of its own and shows the string itself. Codes without a text share one general
  // line.
  const Case cases[] = {
      {1045, "/a/b/pic.iff", 0, "Cannot read file pic.iff !"},
      {1052, "/a/b/pic.iff", 0, "Cannot write to file /a/b/pic.iff !"},
      {1045, ":::chunk120:4500*pic.iff//home/u/app.vxa", 0, "Cannot read file pic.iff !"},
      {1052, ":::chunk120:4500*pic.iff//home/u/app.vxa", 0, "Cannot write to file pic.iff !"},
      {1045, ":::chunk120:4500pic.iff", 0, "Cannot read file :::chunk120:4500pic.iff !"},
      {1400, "", 0, "Unknown error code!"},
      {1265, "", 0, "Unknown error code!"},
      {1249, "", 0, "Unknown error code!"},
      {1064, "a text of its own", 0, "a text of its own"},
      {1138, "", 3, "Number expected in argument 3!"},
      {1134, "#1", 0, "Internal limit reached! Error code #1."},
      {1000, "", 0, "Out of memory!"},
      {1003, "", 0, "User abort!"},
      {1159, "\"width\"", 0, "Table field \"width\" was not initialized!"},
  };
  for (const Case& c : cases) {
    // The parameters have to be in place first, since the text is put together from the shared
    // context and not from arguments.
    set_error_string(c.string);
    set_error_number(c.number);
    EXPECT_EQ(c.expect, text_of(c.code)) << c.code;
  }
}

TEST_F(Messages, ParametersAreBoundedCopies) {
  // Longer than either store, so both copies must be cut to their size less one for the closing
  // zero.
  std::string big(5000, 'x');
  set_error_string(big.c_str());
  EXPECT_EQ(VX_ERROR_STRING_SIZE - 1, std::string(get_error_string()).size());
  set_current_command(big.c_str());
  EXPECT_EQ(VX_COMMAND_SIZE - 1, std::string(get_current_command()).size());
  char small[8];
  set_error_string("pic.iff");
  // Eight bytes hold seven characters and the zero, so the text is cut after "Cannot " and still
  // terminated.
  EXPECT_STREQ("Cannot ", get_error_text(nullptr, 1045, small, sizeof small, nullptr, nullptr));
}

TEST_F(Messages, ACatalogOverridesSomeTexts) {
  // Entries are numbered by message, not by error code: 13 is the text for ERR_OUT_OF_MEMORY and 3
  // the one for ERR_READ_FILE. Messages that the catalog leaves out keep their built-in text.
  load_message_catalog(dir.write("v.catalog", catalog({{13, "Kein Speicher!"}, {3, "Datei %s unlesbar"}})).c_str());
  EXPECT_EQ("Kein Speicher!", text_of(ERR_OUT_OF_MEMORY));
  set_error_string("/x/y.iff");
  EXPECT_EQ("Datei y.iff unlesbar", text_of(ERR_READ_FILE));
  EXPECT_STREQ("done", get_message_text(MSG_DONE));
  free_message_catalog();
  EXPECT_EQ("Out of memory!", text_of(ERR_OUT_OF_MEMORY));
}

TEST_F(Messages, CatalogTextsAreNeverFormats) {
  // Only the first %s is filled in, with the file name. The other marks stay as plain characters
  // even though an error number is set; used as a printf format, they would ask for arguments that
  // nobody passed.
  load_message_catalog(dir.write("v.catalog", catalog({{3, "%s%s%n %ld %d"}})).c_str());
  set_error_string("a.iff");
  set_error_number(7);
  EXPECT_EQ("a.iff%s%n %ld %d", text_of(ERR_READ_FILE));
}

TEST_F(Messages, MalformedCatalogsKeepTheGoodEntriesOnly) {
  struct Case {
    const char* what;
    std::string file;
    const char* msg13;  // text of message 13 afterwards
    const char* msg14;
  };
  std::string good = catalog({{13, "thirteen"}, {14, "fourteen"}});
  std::string no_form = good;
  no_form[0] = 'X';
  std::string no_strs = good;
  no_strs.replace(no_strs.find("STRS"), 4, "XXXX");
  // A fault in the header loses the whole file, while a fault in entry 14 leaves entry 13 in use.
  // The good catalog has 96 bytes of content filled up to 101, so the one cut to 100 still holds
  // both entries and is refused for its size alone.
  const Case cases[] = {
      {"good", good, "thirteen", "fourteen"},
      {"short", good.substr(0, 100), "Out of memory!", "Unable to open window!"},
      {"no FORM", no_form, "Out of memory!", "Unable to open window!"},
      {"no STRS", no_strs, "Out of memory!", "Unable to open window!"},
      {"length past the end", catalog({{13, "thirteen"}, {14, "fourteen", 100000}}), "thirteen",
       "Unable to open window!"},
      {"negative length", catalog({{13, "thirteen"}, {14, "fourteen", -8}}), "thirteen", "Unable to open window!"},
      {"unterminated", catalog({{13, "thirteen"}, {14, "fourteen", -2, false}, {15, "x"}}), "thirteen",
       "Unable to open window!"},
      {"no end marker", catalog({{13, "thirteen"}, {14, "fourteen"}}, false), "thirteen", "fourteen"},
  };
  for (const Case& c : cases) {
    load_message_catalog(dir.write("v.catalog", c.file).c_str());
    EXPECT_STREQ(c.msg13, get_message_text(13)) << c.what;
    EXPECT_STREQ(c.msg14, get_message_text(14)) << c.what;
    // Released after each case, so texts from one file can't make the next case pass.
    free_message_catalog();
  }
  load_message_catalog(dir.file("missing.catalog").c_str());
  EXPECT_STREQ("Out of memory!", get_message_text(13));
}

namespace {
int ranges(vxVMState*, vxIncludeRangeVisitor visit, void* data) {
  const vxIncludeRangeInfo table[] = {
      {1, 9, 0, "main.vxs", ""}, {10, 20, 1, "lib/gfx", ""}, {21, 30, 4, "lib/snd", "other"}};
  for (const auto& r : table)
    if (int a = visit(&r, data)) return a;
  return 0;
}
}  // namespace

TEST_F(Messages, ReportsNameTheFileTheLineAndTheFunction) {
  set_include_range_walker(ranges);
  set_current_line(20);
  set_current_command("LoadBrush");
  EXPECT_EQ("Some error", format_error_report(nullptr, "Some error", 0));  // tag 23 off
  set_setting(nullptr, SETTING_FILE_AND_LINE, 1);
  EXPECT_EQ(12, map_user_line(nullptr));
  EXPECT_EQ("Some error\nFile: gfx (current line: 12 - In function: LoadBrush)",
            format_error_report(nullptr, "Some error", 0));
  // The last argument leaves out the location even while the setting is on.
  EXPECT_EQ("Some error", format_error_report(nullptr, "Some error", 1));
  set_current_command("----");
  set_current_line(40);
  EXPECT_EQ("Some error\nFile: --- (current line: -1)", format_error_report(nullptr, "Some error", 0));
  set_current_source_name("other");
  set_current_line(22);
  // In the third row, 22 - 21 + 1 is 2, and adding 4 gives 6.
  EXPECT_EQ(6, map_user_line(nullptr));
  const char* file = nullptr;
  int line = 0;
  char text[256];
  set_error_string("x");
  // Hands back the file with its directory, while the report above shows only the file part.
  get_error_text(nullptr, 1003, text, sizeof text, &file, &line);
  EXPECT_STREQ("lib/snd", file);
  EXPECT_EQ(6, line);
}

TEST_F(Messages, ProgressLines) {
  testing::internal::CaptureStdout();
  // The last argument decides whether the three dots are printed; the second progress line passes
  // 0 and has none. The path is shown by its file part.
  progress_begin("Opening script %s", "/some/dir/app.vxa", 1);
  progress_done();
  progress_begin("Compiling script", nullptr, 0);
  progress_failed();
  // Quiet silences the opening text and the outcome alike, so nothing of the third step is
  // expected in the output.
  set_setting(nullptr, SETTING_QUIET, 1);
  progress_begin("Loading", nullptr, 1);
  progress_skipped();
  // Moves any text still buffered into the capture before it is read.
  std::fflush(stdout);
  EXPECT_EQ("Opening script app.vxa...done\nCompiling scriptfailed\n", testing::internal::GetCapturedStdout());
}

TEST_F(Messages, EveryMachineStartsWithAFreshContext) {
  // Fills the context with leftovers first, so that the checks below prove vm_open clears them.
  // Unset values are -1 for the line, "----" for the command and "?" for the source name.
  set_error_string("stale");
  set_last_error(1045);
  set_current_line(5);
  set_end_flag(1);
  vxVMState* L = vm_open();
  EXPECT_STREQ("", get_error_string());
  EXPECT_EQ(0, get_last_error());
  EXPECT_EQ(-1, get_current_line());
  EXPECT_EQ(0, get_end_flag());
  EXPECT_STREQ("----", get_current_command());
  EXPECT_STREQ("?", get_current_source_name());
  vm_close(L);
}

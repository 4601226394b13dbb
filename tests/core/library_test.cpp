/*
 * Registers a small table of native functions and one of constants, then checks lookup by name,
 * error handling, name dumps and calls from the host. The fixture installs both tables before each
 * test. Scripts are assembly text given to vm.run, which answers the error code that ended the
 * run, and the native functions write to the machine's log, so a test can read what ran and in
 * which order. The function names and the settings are held outside the machine, so TearDown has
 * to release them separately.
 */
#include "core/library.h"

#include <gtest/gtest.h>

#include <string>

#include "core/args.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/settings.h"
#include "support/temp_dir.h"
#include "support/vm_harness.h"
#include "vm/vmaux.h"

namespace {

// Native functions receive only the machine's pointer, so they reach the log through this one.
// SetUp must set it before any of them runs.
std::string* g_log;

int DisplayThing(vxVMState* L) {
  *g_log += "DisplayThing(" + vxtest::value_text(L, 1) + ")\n";
  vm_push_number(L, vm_to_number(L, 1) * 2);
  return 1;
}
int LogAll(vxVMState* L) {
  for (int i = 1; i <= vm_get_top(L); ++i) *g_log += (i > 1 ? " " : "") + vxtest::value_text(L, i);
  *g_log += "\n";
  return 0;
}
// The argument becomes the function's own return value. A small value such as DisplayThing's 1
// counts results, while one like 1045 is taken as an error code.
int FailWith(vxVMState* L) { return int(vm_to_number(L, 1)); }
int NeedsTwo(vxVMState* L) {
  check_arg_count(L, 2, 2);
  return 0;
}

// The null entry ends the table; no count is passed along, so it can't be left out. The spelling
// here is kept for reports and dumps, although scripts find the functions in lower case.
const vxFunctionEntry kFunctions[] = {{"DisplayThing", DisplayThing},
                                      {"LogAll", LogAll},
                                      {"FailWith", FailWith},
                                      {"NeedsTwo", NeedsTwo},
                                      {nullptr, nullptr}};
// An entry holds a text or, where the text is null, a number. LONG_NAME_$! is there because $ and
// ! may be part of a name.
const vxConstantEntry kConstants[] = {
    {"CENTERISH", nullptr, -100000}, {"TITLE", "Vantrix", 0}, {"LONG_NAME_$!", nullptr, 7}, {nullptr, nullptr, 0}};

vxErrorCode open_test_library(vxVMState* L) {
  vmaux_register_library(L, nullptr, kFunctions, 0);
  if (vxErrorCode rc = register_library_names(kFunctions, "testlib")) return rc;
  vmaux_register_constants(L, kConstants);
  return 0;
}

class Library : public ::testing::Test {
 protected:
  vxtest::VM vm;
  void SetUp() override {
    g_log = &vm.log;
    // The library is registered with a null name, so its functions go into the table on top of the
    // stack. Pushing the globals table first makes them global.
    vm_push_value(vm.L, VM_GLOBALSINDEX);
    ASSERT_EQ(open_test_library(vm.L), 0);
    vm_set_top(vm.L, 0);
  }
  void TearDown() override {
    free_library_names();
    settings_free();
  }
};

TEST_F(Library, FunctionsAreRegisteredUnderLowerCasedNames) {
  // Compiled scripts name globals in lower case, whatever case the source used.
  ASSERT_EQ(0, vm.run(R"(
.function main
  GETGLOBALVAR r0 "displaything"
  LOADSMALL r1 21
  CALL r0 2 2
  GETGLOBALVAR r1 "DisplayThing"
  GETGLOBALVAR r2 "Emit"
  COPY r3 r0
  COPY r4 r1
  CALL r2 3 1
  RETURN r0 1
.end
)"));
  // The 42 is 21 doubled. The nil is the lookup of the mixed-case spelling, which isn't a global.
  EXPECT_EQ(vm.log, "DisplayThing(21)\n42 nil\n");
}

TEST_F(Library, ReturnedErrorsFollowExitOnError) {
  const char* program = R"(
.function main source="prog.vxs"
.line 4
  GETGLOBALVAR r0 "failwith"
  LOADCONST r1 #1045
  CALL r0 2 1
.line 5
  GETGLOBALVAR r0 "Emit"
  LOADCONST r1 "went on"
  CALL r0 2 1
  RETURN r0 1
.end
)";
  EXPECT_EQ(vm.run(program), ERR_READ_FILE);  // ExitOnError on: the run ends
  EXPECT_EQ(vm.log, "");
  EXPECT_STREQ(get_current_command(), "FailWith");  // the CamelCase spelling
  EXPECT_EQ(get_current_line(), 4);

  EXPECT_EQ(get_end_flag(), 1);  // the failed run stops every later run too
  set_end_flag(0);
  set_setting(vm.L, SETTING_EXIT_ON_ERROR, 0);
  EXPECT_EQ(vm.run(program), 0);
  EXPECT_EQ(vm.log, "went on\n");
  EXPECT_EQ(get_last_error(), 0);  // cleared again by the next native call (Emit)
  set_setting(vm.L, SETTING_EXIT_ON_ERROR, 1);
}

// The argument check raises its error from inside the function and doesn't return it, so the
// setting that governs returned errors can't hold it back.
TEST_F(Library, ArgumentChecksRaiseEvenWithExitOnErrorOff) {
  set_setting(vm.L, SETTING_EXIT_ON_ERROR, 0);
  EXPECT_EQ(vm.run(R"(
.function main
  GETGLOBALVAR r0 "needstwo"
  LOADSMALL r1 1
  CALL r0 2 1
  RETURN r0 1
.end
)"),
            1014);
  set_setting(vm.L, SETTING_EXIT_ON_ERROR, 1);
}

TEST_F(Library, Constants) {
  const char* s = nullptr;
  double n = 0;
  EXPECT_EQ(vmaux_find_constant(vm.L, "centerish", &s, &n), 1);
  EXPECT_EQ(n, -100000);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(vmaux_find_constant(vm.L, "Title", &s, &n), 1);
  EXPECT_STREQ(s, "Vantrix");
  EXPECT_EQ(vmaux_find_constant(vm.L, "nothing", &s, &n), 0);

  struct Case {
    std::string text;
    vxErrorCode want;
    // The characters consumed, with the # included; 0 means that the length isn't compared.
    int length;
  } cases[] = {
      {"#CENTERISH+5", 0, 10}, {"#centerish", 0, 10},  {"#long_name_$!x", 1042, 14},           {"#LONG_NAME_$!", 0, 13},
      {"#9", 1018, 0},         {"CENTERISH", 1055, 0}, {"#" + std::string(70, 'a'), 1042, 65},
  };
  // The name ends at the first character that can't belong to it: "#CENTERISH+5" takes the # and
  // nine letters, 10 in all. In "#long_name_$!x" the x still belongs, so all 14 are taken and the
  // longer name is unknown. Of the 70 letters only 64 are taken, which makes 65 with the #.
  for (const auto& c : cases) {
    int length = 0;
    EXPECT_EQ(parse_constant(vm.L, c.text.c_str(), &length, &s, &n), c.want) << c.text;
    if (c.length) {
      EXPECT_EQ(length, c.length) << c.text;
    }
  }
}

TEST_F(Library, NameDumps) {
  vxtest::TempDir dir;
  dump_function_names(dir.file("f.txt").c_str());
  // The count of 4 leaves out the null entry. Functions are dumped in their table spelling, the
  // constants below in lower case.
  EXPECT_EQ(vxtest::read_file(dir.file("f.txt")), "::testlib\n4\nDisplayThing\nLogAll\nFailWith\nNeedsTwo\n::end\n");
  dump_constant_names(vm.L, dir.file("c.txt").c_str());
  std::string c = vxtest::read_file(dir.file("c.txt"));
  EXPECT_NE(c.find("centerish\n"), std::string::npos);
  EXPECT_NE(c.find("title\n"), std::string::npos);
  dump_function_names(dir.file("no/dir/f.txt").c_str());  // skipped silently
}

TEST_F(Library, CallScriptFunctionByName) {
  // A host call: the function by its name in any case, its arguments pushed
  // through the machine's interface, the function's error code answered.
  vxObjectId id{0, &vm};
  const int top = vm_get_top(vm.L);
  ASSERT_EQ(push_script_function(vm.L, "LOGALL"), 0);
  vm_push_number(vm.L, -3);
  // Above the signed 32-bit range, so it would come out negative if it passed through an int on
  // the way.
  vm_push_number(vm.L, 4000000000u);
  vm_push_string(vm.L, "t");
  vm_push_nil(vm.L);
  vm_push_light_userdata(vm.L, id.handle);
  EXPECT_EQ(vm_call(vm.L, 5, 0), 0);
  // The first 19 characters cover the four fixed values. What follows stands for a pointer, which
  // can differ from run to run.
  EXPECT_EQ(vm.log.substr(0, 19), "-3 4000000000 t nil");
  ASSERT_EQ(push_script_function(vm.L, "FAILWITH"), 0);
  vm_push_number(vm.L, ERR_WRITE_FILE);
  EXPECT_EQ(vm_call(vm.L, 1, 0), ERR_WRITE_FILE);
  // The stack is back at its old height after the successful call and after the failing one, so
  // the host has nothing to clean up.
  EXPECT_EQ(vm_get_top(vm.L), top);
  // A name with no function pushes nothing and is named in the report.
  EXPECT_EQ(push_script_function(vm.L, "NoSuchThing"), ERR_FUNCTION_NOT_FOUND);
  EXPECT_EQ(vm_get_top(vm.L), top);
}

}  // namespace

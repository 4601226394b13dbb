// Calls: the native-function protocol's corner cases, nesting limits, error
// names, protected calls, GetLastError and the call trace.
#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "core/messages.h"
#include "core/settings.h"
#include "libs/system_library.h"
#include "support/vm_harness.h"
#include "vm/object.h"
#include "vm/run_state.h"

namespace {

// Adds the .end of main only; a body with an inner function must close that one itself.
std::string wrap(const char* body) { return std::string(".function main\n") + body + "\n.end\n"; }

// Calls the global "R" through the stack interface: native nesting.
int Recurse(vxVMState* L) {
  vm_push_string(L, "R");
  vm_get_table(L, VM_GLOBALSINDEX);
  // Passes an error of the inner call on as its own answer; 0 means both no error and no results.
  return int(vm_call(L, 0, 0));
}

void add_global(vxVMState* L, const char* name, vxNativeFunction f, int flags = 0) {
  vm_push_string(L, name);
  vm_push_cclosure(L, f, 0);
  // The flags go on while the closure is still on top, because vm_set_table takes it off the
  // stack.
  vm_set_native_flags(L, -1, flags);
  vm_set_table(L, VM_GLOBALSINDEX);
}

// Give(pushed, claimed): drops its arguments, pushes 10, 20, ... (pushed
// values) and answers claimed.
int Give(vxVMState* L) {
  // Both arguments are read before the frame is cleared, which would lose them.
  int pushed = int(vm_to_number(L, 1));
  int claimed = int(vm_to_number(L, 2));
  vm_set_top(L, 0);
  for (int i = 1; i <= pushed; i++) vm_push_number(L, 10 * i);
  // Not compared with what was pushed, so a test can claim more or fewer results than there are.
  return claimed;
}

// Grow(n): n values on its frame (the stack moves), the last one its result.
int Grow(vxVMState* L) {
  int n = int(vm_to_number(L, 1));
  vm_set_top(L, 0);
  // Room must be asked for before pushing a large n; a refusal is answered as an error code.
  if (!vm_check_stack(L, n)) return ERR_STACK_OVERFLOW;
  for (int i = 1; i <= n; i++) vm_push_number(L, i);
  return 1;
}

// Through(f, x): the result of the script function f called with x.
int Through(vxVMState* L) {
  // Fixes the frame to f and x: extra arguments are dropped and a missing one becomes nil, so the
  // call finds the function right below its one argument.
  vm_set_top(L, 2);
  vxErrorCode code = vm_call(L, 1, 1);
  return code ? int(code) : 1;
}

}  // namespace

TEST(Calls, NativeNestingStopsAt200) {
  vxtest::VM vm;
  add_global(vm.L, "Recurse", Recurse);
  // The script function R calls Recurse, which calls R through vm_call, so each round adds a
  // native level until the limit answers with an error that passes back through all of them.
  EXPECT_EQ(ERR_STACK_OVERFLOW, vm.run(wrap(R"(
  MAKECLOSURE r0 r
  SETGLOBALVAR r0 "R"
  CALL r0 1 1
  RETURN r0 1
  .function r
    GETGLOBALVAR r0 "Recurse"
    CALL r0 1 1
    RETURN r0 1
  .end)")));
  // Every level has to give its count back on the way out, or later runs would have less room.
  EXPECT_EQ(0, vm.L->nCcalls);
}

TEST(Calls, ErrorsNameTheValue) {
  struct Case {
    const char* body;
    vxErrorCode code;
    const char* name;
  };
  // The name shows what failed: () for a call, {} for indexing something that is no table, the
  // bare key for a missing field. With no "sub" in the table, its read already fails with 1159 and
  // "g" is never reached; with "sub" set to 2, that read works and indexing the number fails with
  // 1132.
  const Case cases[] = {
      {R"(
  GETGLOBALVAR r0 "Missing"
  CALL r0 1 1
  RETURN r0 1)",
       1133, "Missing()"},
      {R"(
  LOADSMALL r0 3
b:
  GETINDEX r1 r0 "f"
e:
  RETURN r0 1
  .local x b e)",
       1132, "x{}"},
      {R"(
  MAKETABLE r0
  GETINDEX r1 r0 "sub"
  GETINDEX r2 r1 "g"
  RETURN r0 1)",
       1159, "\"sub\""},
      {R"(
  MAKETABLE r0
  SETINDEX r0 "sub" #2
  GETINDEX r1 r0 "sub"
  GETINDEX r2 r1 "g"
  RETURN r0 1)",
       1132, "sub{}"},
      {R"(
  MAKETABLE r0
  GETINDEX r1 r0 #3
  RETURN r0 1)",
       1159, "3"},
  };
  for (const Case& c : cases) {
    vxtest::VM vm;
    EXPECT_EQ(c.code, vm.run(wrap(c.body))) << c.name;
    EXPECT_STREQ(c.name, get_error_string());
  }
}

TEST(Calls, ProtectedCallsRestoreTheStack) {
  vxtest::VM vm;
  vxVMState* L = vm.L;
  // Two values below the call stand as witnesses that the failed call leaves them alone.
  vm_push_number(L, 1);
  vm_push_number(L, 2);
  ASSERT_EQ(0, vm.load(wrap(R"(
  MAKETABLE r0
  ADD r1 r0 #1
  RETURN r0 1)")));
  vm_push_number(L, 5);
  // Three results are wanted, but after an error none are left: the function and its argument are
  // gone and the height is back at 2.
  EXPECT_EQ(ERR_WRONG_OPERATOR, vm_pcall(L, 1, 3, 0));
  EXPECT_EQ(2, vm_get_top(L));
  EXPECT_EQ(2, vm_to_number(L, 2));
  EXPECT_EQ(0, L->nCcalls);
  // The current call record must be the base one again, or the next run would start inside a dead
  // call.
  EXPECT_EQ(L->base_ci, L->ci);
  // The machine stays usable.
  ASSERT_EQ(0, vm.run(wrap(R"(
  GETGLOBALVAR r0 "Emit"
  LOADSMALL r1 1
  CALL r0 2 1
  RETURN r0 1)")));
  EXPECT_EQ("1\n", vm.log);
}

TEST(Calls, GetLastErrorSeesTheCodeOfThePreviousCall) {
  // Switched off so that the script goes on after Fail and reaches the second call. The setting
  // outlives the machine, so it is put back at the end.
  set_setting(nullptr, SETTING_EXIT_ON_ERROR, 0);
  for (const char* second : {"GetLastError", "Count"}) {
    vxtest::VM vm;
    // The flag makes the difference: a native that has it still finds 1045 from the call before,
    // while Count, called in its place, leaves the code at 0.
    add_global(vm.L, "GetLastError", GetLastError, VM_NATIVE_READS_LAST_ERROR);
    std::string body = std::string(R"(
  GETGLOBALVAR r0 "Fail"
  LOADCONST r1 #1045
  CALL r0 2 1
  GETGLOBALVAR r0 ")") +
                       second + R"("
  CALL r0 1 1
  RETURN r0 1)";
    EXPECT_EQ(0, vm.run(wrap(body.c_str())));
    EXPECT_EQ(std::string(second) == "Count" ? 0 : 1045, get_last_error()) << second;
  }
  set_setting(nullptr, SETTING_EXIT_ON_ERROR, 1);
}

TEST(Calls, TheTraceNamesEachNativeCallAndItsArguments) {
  vxtest::VM vm;
  g_run.debug_output_on = 1;
  testing::internal::CaptureStdout();
  vxErrorCode code = vm.run(wrap(R"(
  GETGLOBALVAR r0 "Count"
  CALL r0 1 1
  GETGLOBALVAR r0 "Count"
  LOADCONST r1 nil
  LOADCONST r2 #2.5
  LOADCONST r3 "s"
  CALL r0 4 1
  RETURN r0 1)"));
  // The text may still sit in the stdio buffer, so it is flushed before the capture ends.
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  // Reset before the checks, since g_run is shared with the tests that follow.
  g_run.debug_output_on = 0;
  EXPECT_EQ(0, code);
  EXPECT_EQ("Now calling Count()\nNow calling Count() with arguments #1=(NIL) #2=(NUMBER)2.5 #3=(STRING)\"s\" \n", out);
}

TEST(Calls, NativeResultsTakeTheFunctionsPlace) {
  struct Case {
    int pushed, claimed, wanted;  // wanted: the call's C (0 = all results)
    const char* log;
  };
  // The claimed results are the topmost ones: of 10 20 with one claimed, 20 is kept. A claim above
  // the number pushed is cut to what is there. Then the count is fitted to C - 1: 20 30 with C 4
  // gains a nil, and 10 20 30 40 with C 3 loses its last two.
  const Case cases[] = {
      {2, 2, 2, "kept 10\n"}, {2, 1, 2, "kept 20\n"},        {0, 0, 2, "kept nil\n"},      {1, 3, 2, "kept 10\n"},
      {3, 3, 1, "kept\n"},    {3, 2, 4, "kept 20 30 nil\n"}, {3, 3, 0, "kept 10 20 30\n"}, {1, 5, 0, "kept 10\n"},
      {2, 0, 0, "kept\n"},    {4, 4, 3, "kept 10 20\n"},
  };
  for (const Case& c : cases) {
    vxtest::VM vm;
    add_global(vm.L, "Give", Give);
    // A call's B is its arguments plus one. Emit gets "kept" and the C - 1 results of Give, hence
    // C + 1: for C 2 that is 3. With 0 it takes all that Give left.
    int emit_b = c.wanted == 0 ? 0 : c.wanted + 1;
    // Give sits in r3, right behind the "kept" in r2, so its results land where Emit's further
    // arguments belong and need no copying.
    std::string body =
        "  LOADCONST r0 \"kept\"\n  GETGLOBALVAR r1 \"Emit\"\n  COPY r2 r0\n  GETGLOBALVAR r3 \"Give\"\n";
    body += "  LOADSMALL r4 " + std::to_string(c.pushed) + "\n  LOADSMALL r5 " + std::to_string(c.claimed) + "\n";
    body += "  CALL r3 3 " + std::to_string(c.wanted) + "\n  CALL r1 " + std::to_string(emit_b) + " 1\n  RETURN r0 1";
    EXPECT_EQ(0, vm.run(wrap(body.c_str())));
    EXPECT_EQ(c.log, vm.log) << c.pushed << " pushed, " << c.claimed << " claimed, C " << c.wanted;
  }
}

TEST(Calls, ANativeResultLandsWhereTheCallIsAfterTheStackOrTheRecordsMoved) {
  // Grow moves the stack; Through runs a script that recurses 300 deep
  // (the call records grow) before its native returns.
  vxtest::VM vm;
  add_global(vm.L, "Grow", Grow);
  add_global(vm.L, "Through", Through);
  // Grow answers its last value, 2000. Down returns one more than the call below it and 0 at the
  // bottom, so Through answers 300. That depth is above the native limit of 200 but made of script
  // calls, which do not count towards it. The "kept" in r0 shows that registers survive the move.
  EXPECT_EQ(0, vm.run(wrap(R"(
  MAKECLOSURE r0 down
  SETGLOBALVAR r0 "Down"
  LOADCONST r0 "kept"
  GETGLOBALVAR r1 "Grow"
  LOADCONST r2 #2000
  CALL r1 2 2
  GETGLOBALVAR r2 "Through"
  GETGLOBALVAR r3 "Down"
  LOADCONST r4 #300
  CALL r2 3 2
  GETGLOBALVAR r3 "Emit"
  COPY r4 r0
  COPY r5 r1
  COPY r6 r2
  CALL r3 4 1
  RETURN r0 1
  .function down params=1
    JEQ r0 #0 done
    GETGLOBALVAR r1 "Down"
    SUB r2 r0 #1
    CALL r1 2 2
    ADD r1 r1 #1
    RETURN r1 2
done:
    LOADSMALL r1 0
    RETURN r1 2
  .end)")));
  EXPECT_EQ("kept 2000 300\n", vm.log);
}

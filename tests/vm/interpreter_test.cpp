// Assembled programs that exercise every opcode and the interpreter's edge
// cases, checked through the test library's Emit.
#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "core/messages.h"
#include "core/settings.h"
#include "support/vm_harness.h"
#include "vm/run_state.h"

namespace {

// Runs small assembled programs and compares two things for each: the result code of the run and
// the text that Emit logged. The table-driven tests hold rows of Program and hand them to run_all,
// which wraps each body as the main function and runs it in a machine of its own. A row that
// expects an error also states the log, so output made before the error counts too. The last tests
// drive the machine directly, because they set a call budget, read the run state in g_run
// afterwards or change a setting. That setting and g_run outlive a machine, so a test that changes
// the setting must put it back.
struct Program {
  const char* name;
  const char* code;  // the main function's body
  // One line per call of Emit, with the arguments separated by single spaces. An empty string
  // prints as nothing, so " false\n" means an empty first argument.
  const char* log;
  // The default of 0 lets rows that end normally leave the code out.
  vxErrorCode result = 0;
};

// Nested .function blocks in a body end up inside main, where MAKECLOSURE finds them by name.
std::string wrap(const char* body) { return std::string(".function main\n") + body + "\n.end\n"; }

void run_all(const Program* programs, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const Program& p = programs[i];
    // A new machine per row keeps globals such as "G1" or "F" from reaching the next program.
    vxtest::VM vm;
    // EXPECT with the row's name lets the remaining rows run after a mismatch and tells which one
    // failed.
    EXPECT_EQ(p.result, vm.run(wrap(p.code))) << p.name;
    EXPECT_EQ(p.log, vm.log) << p.name;
  }
}

}  // namespace

TEST(Interpreter, LoadsCopiesAndClears) {
  // The second operand of CALL is the argument count plus one and the third is the result count
  // plus one: CALL r0 6 1 passes r1 to r5 and keeps no result. RETURN counts the same way, so
  // RETURN r0 1 returns nothing. CLEAR takes an inclusive range: r1 r2 clears both and leaves r3
  // at 3. A global that was never set reads as nil.
  const Program programs[] = {
      {"loads", R"(
  GETGLOBALVAR r0 "Emit"
  LOADSMALL r1 1
  LOADCONST r2 "s"
  LOADCONST r3 #2.5
  LOADCONST r4 nil
  COPY r5 r3
  CALL r0 6 1
  RETURN r0 1)",
       "1 s 2.5 nil 2.5\n"},
      {"LOADSMALL with C skips", R"(
  GETGLOBALVAR r0 "Emit"
  LOADSMALL r1 5 1
  LOADSMALL r1 6
  CALL r0 2 1
  RETURN r0 1)",
       "5\n"},
      {"CLEAR", R"(
  GETGLOBALVAR r0 "Emit"
  LOADSMALL r1 1
  LOADSMALL r2 2
  LOADSMALL r3 3
  CLEAR r1 r2
  CALL r0 4 1
  RETURN r0 1)",
       "nil nil 3\n"},
      {"globals", R"(
  GETGLOBALVAR r0 "Emit"
  GETGLOBALVAR r1 "Undefined"
  LOADSMALL r2 7
  SETGLOBALVAR r2 "G1"
  GETGLOBALVAR r3 "G1"
  CALL r0 4 1
  RETURN r0 1)",
       "nil 7 7\n"},
      {"opcodes 43-63 do nothing", R"(
  GETGLOBALVAR r0 "Emit"
  LOADSMALL r1 3
  .raw 50 1 2 3
  .raw 63 255 511 511
  CALL r0 2 1
  RETURN r0 1)",
       "3\n"},
  };
  run_all(programs, std::size(programs));
}

TEST(Interpreter, ArithmeticBitsAndUnaryOperators) {
  // Integer operators cut toward zero: 7 by -2 gives -3, and -7 modulo 2 gives -1. Bit results are
  // unsigned, so -1 shifted right by 28 is 4294967295 >> 28 = 15. Nil counts as 0 and "$10" as
  // hexadecimal 16, hence "3" * "$10" = 48. MOD by 0.4 fails like a zero divisor because 0.4 is
  // cut to 0 first. CONCAT joins the whole range r2 to r5, where nil adds nothing: "a", 1, nil,
  // 0.5 give "a10.5".
  const Program programs[] = {
      {"binary", R"(
  GETGLOBALVAR r0 "Emit"
  ADD r1 #1.5 #2
  SUB r2 #1 #3
  MUL r3 #3 #4
  DIV r4 #1 #4
  DIVINT r5 #7 #-2
  MOD r6 #-7 #2
  POW r7 #2 #10
  LSH r8 #1 #31
  RSH r9 #-1 #28
  OR r10 #-1 #0
  AND r11 #12 #10
  XOR r12 #12 #10
  CALL r0 13 1
  RETURN r0 1)",
       "3.5 -2 12 0.25 -3 -1 1024 2147483648 15 4294967295 8 6\n"},
      {"nil and text operands", R"(
  GETGLOBALVAR r0 "Emit"
  ADD r1 nil #2
  MUL r2 "3" "$10"
  LSH r3 #1 #32
  DIVINT r4 #-2147483648 #-1
  MOD r5 #-2147483648 #-1
  CALL r0 6 1
  RETURN r0 1)",
       "2 48 0 2147483648 0\n"},
      {"unary", R"(
  GETGLOBALVAR r0 "Emit"
  LOADCONST r9 nil
  UNM r1 r9
  LOADCONST r8 "3"
  UNM r2 r8
  LOADCONST r7 ""
  LOGNOT r3 r7
  LOADSMALL r6 0
  LOGNOT r4 r6
  MAKETABLE r10
  LOGNOT r5 r10
  BITNOT r6 r6
  CALL r0 7 1
  RETURN r0 1)",
       "-0 -3 1 1 0 4294967295\n"},
      {"concatenation", R"(
  GETGLOBALVAR r0 "Emit"
  LOADCONST r2 "a"
  LOADSMALL r3 1
  LOADCONST r4 nil
  LOADCONST r5 #0.5
  CONCAT r1 r2 r5
  CALL r0 2 1
  RETURN r0 1)",
       "a10.5\n"},
      {"division by zero", R"(
  DIV r1 #1 #0
  RETURN r0 1)",
       "", 1089},
      {"integer division by zero", R"(
  MOD r1 #1 #0.4
  RETURN r0 1)",
       "", 1089},
      {"a table operand", R"(
  MAKETABLE r1
  ADD r2 r1 #1
  RETURN r0 1)",
       "", 1030},
      {"concatenating a table", R"(
  MAKETABLE r1
  LOADCONST r2 "x"
  CONCAT r3 r1 r2
  RETURN r0 1)",
       "", 1131},
  };
  run_all(programs, std::size(programs));
}

TEST(Interpreter, TablesListsAndMethods) {
  // A nil key and the key 0 name the same slot, so "zero" stored under nil is read back with #0.
  // STORELIST takes its values from the registers after the table, and its second operand counts
  // blocks of 32: block 1 puts r5 at key 32. METHOD r5 r1 "m" fills r5 with the function and r6
  // with the object, which is why the explicit argument goes into r7 and the call counts two
  // arguments.
  const Program programs[] = {
      {"fields", R"(
  GETGLOBALVAR r0 "Emit"
  MAKETABLE r5 0 1
  SETINDEX r5 "a" #1
  SETINDEX r5 #1 "one"
  SETINDEX r5 nil "zero"
  GETINDEX r1 r5 "a"
  GETINDEX r2 r5 #1
  GETINDEX r3 r5 #0
  CALL r0 4 1
  RETURN r0 1)",
       "1 one zero\n"},
      {"list constructors start at key 0", R"(
  GETGLOBALVAR r0 "Emit"
  MAKETABLE r4 3 0
  LOADSMALL r5 10
  LOADSMALL r6 20
  LOADSMALL r7 30
  STORELIST r4 0 3
  LOADSMALL r5 40
  STORELIST r4 1 1
  GETINDEX r1 r4 #0
  GETINDEX r2 r4 #2
  GETINDEX r3 r4 #32
  CALL r0 4 1
  RETURN r0 1)",
       "10 30 40\n"},
      {"a list from an open call", R"(
  MAKETABLE r4
  GETGLOBALVAR r5 "Results"
  LOADSMALL r6 3
  CALL r5 2 0
  STORELISTTOP r4 0
  GETGLOBALVAR r0 "Emit"
  GETINDEX r1 r4 #0
  GETINDEX r2 r4 #2
  CALL r0 3 1
  RETURN r0 1)",
       "1 3\n"},
      {"a missing string field", R"(
  MAKETABLE r1
  GETINDEX r2 r1 "b"
  RETURN r0 1)",
       "", 1159},
      {"indexing a number", R"(
  LOADSMALL r1 3
  GETINDEX r2 r1 "b"
  RETURN r0 1)",
       "", 1132},
      {"methods through __index", R"(
  MAKETABLE r1
  MAKETABLE r2
  MAKETABLE r3
  MAKECLOSURE r4 m
  SETINDEX r3 "m" r4
  SETINDEX r2 "__index" r3
  GETGLOBALVAR r10 "SetMeta"
  COPY r11 r1
  COPY r12 r2
  CALL r10 3 1
  SETINDEX r1 "name" "obj"
  METHOD r5 r1 "m"
  LOADSMALL r7 9
  CALL r5 3 1
  RETURN r0 1
  .function m params=2
    GETGLOBALVAR r2 "Emit"
    GETINDEX r3 r0 "name"
    COPY r4 r1
    CALL r2 3 1
    RETURN r0 1
  .end)",
       "obj 9\n"},
  };
  run_all(programs, std::size(programs));
}

TEST(Interpreter, JumpsAndConditions) {
  // A conditional jump is taken when its comparison holds, so "wrong" in a log means that it fell
  // through. Nil equals 0, but a number against a string is an error, even for 0 and "". TESTCOPY
  // with 0 copies a false value and lets the following JUMP run: r1 receives the empty string,
  // which shows as the leading space in " false". The extra operand 3 or 1 of JUMP does not change
  // where it goes.
  const Program programs[] = {
      {"comparisons", R"(
  GETGLOBALVAR r0 "Emit"
  JEQ nil #0 eq
  LOADCONST r1 "wrong"
  JUMP done1
eq:
  LOADCONST r1 "nil==0"
done1:
  JLT #1 #2 lt
  LOADCONST r2 "wrong"
  JUMP done2
lt:
  LOADCONST r2 "1<2"
done2:
  JGT "b" "a" gt
  LOADCONST r3 "wrong"
  JUMP done3
gt:
  LOADCONST r3 "b>a"
done3:
  CALL r0 4 1
  RETURN r0 1)",
       "nil==0 1<2 b>a\n"},
      {"number against text", R"(
  JEQ #0 "" x
x:
  RETURN r0 1)",
       "", 1130},
      {"truth tests copy", R"(
  GETGLOBALVAR r0 "Emit"
  LOADCONST r5 ""
  TESTCOPY r1 r5 0
  JUMP f
  LOADCONST r1 "true"
  JUMP done
f:
  LOADCONST r2 "false"
done:
  CALL r0 3 1
  RETURN r0 1)",
       " false\n"},
      {"jump kind bits", R"(
  GETGLOBALVAR r0 "Emit"
  JUMP a 3
  RETURN r0 1
a:
  JUMP b 1
  RETURN r0 1
b:
  LOADCONST r1 "plain"
  CALL r0 2 1
  RETURN r0 1)",
       "plain\n"},
  };
  run_all(programs, std::size(programs));
}

TEST(Interpreter, Loops) {
  // A numeric loop keeps index, limit and step in three consecutive registers, and text such as
  // "$1" is accepted as a limit. With step 0, index 5 and limit 3 the loop would not end by
  // itself, so the body leaves at count 4; with limit 6 it runs no round. In the generic loops r3
  // holds the key and r4 the value. The table row adds up values, 10 + 20 + 5 = 35, so it does not
  // depend on the visiting order. The iterator ends its loop by returning nil.
  const Program programs[] = {
      {"numeric for", R"(
  GETGLOBALVAR r0 "Emit"
  LOADSMALL r1 0
  LOADSMALL r2 1
  LOADSMALL r3 10
  LOADSMALL r4 1
  .for r2
    ADD r1 r1 r2
  .next r2
  CALL r0 2 1
  RETURN r0 1)",
       "55\n"},
      {"counting down with text limits", R"(
  GETGLOBALVAR r0 "Emit"
  LOADSMALL r1 0
  LOADSMALL r2 3
  LOADCONST r3 "$1"
  LOADCONST r4 #-1
  .for r2
    ADD r1 r1 #1
  .next r2
  CALL r0 2 1
  RETURN r0 1)",
       "3\n"},
      {"a step of 0 runs while the index is at or above the limit", R"(
  GETGLOBALVAR r0 "Emit"
  LOADSMALL r1 0
  LOADSMALL r2 5
  LOADSMALL r3 3
  LOADSMALL r4 0
  .for r2
    ADD r1 r1 #1
    JEQ r1 #4 out
  .next r2
out:
  LOADSMALL r5 0
  LOADSMALL r6 5
  LOADSMALL r7 6
  LOADSMALL r8 0
  .for r6
    ADD r5 r5 #1
  .next r6
  COPY r2 r5
  CALL r0 3 1
  RETURN r0 1)",
       "4 0\n"},
      {"a limit that is no number", R"(
  LOADSMALL r2 1
  MAKETABLE r3
  LOADSMALL r4 1
  .for r2
  .next r2
  RETURN r0 1)",
       "", 1024},
      {"generic for over a table", R"(
  MAKETABLE r1
  SETINDEX r1 #1 #10
  SETINDEX r1 #2 #20
  SETINDEX r1 "x" #5
  LOADSMALL r10 0
  .forin r1 1
    ADD r10 r10 r4
  .nextin
  GETGLOBALVAR r0 "Emit"
  COPY r1 r10
  CALL r0 2 1
  RETURN r0 1)",
       "35\n"},
      {"generic for over an iterator function", R"(
  MAKECLOSURE r1 iter
  LOADSMALL r2 0
  LOADSMALL r3 0
  .forin r1 0
    GETGLOBALVAR r10 "Emit"
    COPY r11 r3
    CALL r10 2 1
  .nextin
  RETURN r0 1
  .function iter params=2
    JLT r1 #3 more
    LOADCONST r2 nil
    RETURN r2 2
more:
    ADD r2 r1 #1
    RETURN r2 2
  .end)",
       "1\n2\n3\n"},
  };
  run_all(programs, std::size(programs));
}

TEST(Interpreter, CallsReturnsAndVarargs) {
  // A count of 0 in CALL leaves the number of results or arguments open: the first call keeps all
  // three results and Emit takes what is there. With a fixed count, missing results become nil and
  // surplus ones are dropped. The vararg function has one named parameter, so the arguments 2, 3,
  // 4 land at keys 0 to 2 with n = 3. The 10000 tail calls finish, while endless plain calls stop
  // with 1135. Through __call the called table itself becomes the first parameter and 8 the
  // second.
  const Program programs[] = {
      {"all results of an open call", R"(
  GETGLOBALVAR r0 "Emit"
  MAKECLOSURE r1 three
  CALL r1 1 0
  CALL r0 0 1
  RETURN r0 1
  .function three
    LOADSMALL r0 1
    LOADSMALL r1 2
    LOADSMALL r2 3
    RETURN r0 4
  .end)",
       "1 2 3\n"},
      {"native results 0-999", R"(
  GETGLOBALVAR r0 "Emit"
  GETGLOBALVAR r1 "Results"
  LOADSMALL r2 0
  CALL r1 2 3
  GETGLOBALVAR r3 "Results"
  LOADSMALL r4 4
  CALL r3 2 2
  CALL r0 4 1
  RETURN r0 1)",
       "nil nil 1\n"},
      {"extra arguments become a table from key 0 with n", R"(
  MAKECLOSURE r0 va
  LOADSMALL r1 1
  LOADSMALL r2 2
  LOADSMALL r3 3
  LOADSMALL r4 4
  CALL r0 5 1
  RETURN r0 1
  .function va params=1 vararg
    GETGLOBALVAR r2 "Emit"
    COPY r3 r0
    GETINDEX r4 r1 #0
    GETINDEX r5 r1 #2
    GETINDEX r6 r1 "n"
    CALL r2 5 1
    RETURN r0 1
  .end)",
       "1 2 4 3\n"},
      {"deep tail calls need no records", R"(
  MAKECLOSURE r0 down
  SETGLOBALVAR r0 "Down"
  LOADCONST r1 #10000
  CALL r0 2 2
  GETGLOBALVAR r1 "Emit"
  COPY r2 r0
  CALL r1 2 1
  RETURN r0 1
  .function down params=1
    JEQ r0 #0 done
    GETGLOBALVAR r1 "Down"
    SUB r2 r0 #1
    TAILCALL r1 2
    RETURN r1 0
done:
    LOADCONST r1 "bottom"
    RETURN r1 2
  .end)",
       "bottom\n"},
      {"endless recursion", R"(
  MAKECLOSURE r0 f
  SETGLOBALVAR r0 "F"
  CALL r0 1 1
  RETURN r0 1
  .function f
    GETGLOBALVAR r0 "F"
    CALL r0 1 1
    RETURN r0 1
  .end)",
       "", 1135},
      {"calling nil", R"(
  GETGLOBALVAR r0 "Missing"
  CALL r0 1 1
  RETURN r0 1)",
       "", 1133},
      {"__call", R"(
  MAKETABLE r0
  MAKETABLE r1
  MAKECLOSURE r2 c
  SETINDEX r1 "__call" r2
  GETGLOBALVAR r3 "SetMeta"
  COPY r4 r0
  COPY r5 r1
  CALL r3 3 1
  SETINDEX r0 "id" "T"
  LOADSMALL r1 8
  CALL r0 2 1
  RETURN r0 1
  .function c params=2
    GETGLOBALVAR r2 "Emit"
    GETINDEX r3 r0 "id"
    COPY r4 r1
    CALL r2 3 1
    RETURN r0 1
  .end)",
       "T 8\n"},
  };
  run_all(programs, std::size(programs));
}

TEST(Interpreter, Subroutines) {
  // Pending returns belong to one function call: RETSUB inside f fails with 1040 although main
  // still has a GOSUB open. Nesting may reach 4096, and one more gives 1066. A native function can
  // request a subroutine for main, given the label's position as a number; the same request made
  // from within f ends with 1150, and position 400, beyond this short code, with 1203.
  const Program programs[] = {
      {"jump and return", R"(
  GOSUB sub
  GETGLOBALVAR r0 "Emit"
  LOADCONST r1 "back"
  CALL r0 2 1
  RETURN r0 1
sub:
  GETGLOBALVAR r0 "Emit"
  LOADCONST r1 "in"
  CALL r0 2 1
  RETSUB)",
       "in\nback\n"},
      {"return without gosub", R"(
  RETSUB
  RETURN r0 1)",
       "", 1040},
      {"the 4097th nested gosub", R"(
sub:
  GOSUB sub
  RETURN r0 1)",
       "", 1066},
      {"a subroutine return in another function", R"(
  GOSUB sub
  RETURN r0 1
sub:
  MAKECLOSURE r0 f
  CALL r0 1 1
  RETSUB
  .function f
    RETSUB
  .end)",
       "", 1040},
      {"a native request resumes after the call", R"(
  GETGLOBALVAR r0 "Gosub"
  LOADSMALL r1 @sub
  CALL r0 2 1
  GETGLOBALVAR r0 "Emit"
  LOADCONST r1 "after"
  CALL r0 2 1
  RETURN r0 1
sub:
  GETGLOBALVAR r3 "Emit"
  LOADCONST r4 "sub"
  CALL r3 2 1
  RETSUB)",
       "sub\nafter\n"},
      {"a native request from inside a function", R"(
  MAKECLOSURE r0 f
  CALL r0 1 1
  RETURN r0 1
  .function f
    GETGLOBALVAR r0 "Gosub"
    LOADSMALL r1 0
    CALL r0 2 1
    RETURN r0 1
  .end)",
       "", 1150},
      {"a request target outside the code", R"(
  GETGLOBALVAR r0 "Gosub"
  LOADSMALL r1 400
  CALL r0 2 1
  RETURN r0 1)",
       "", 1203},
  };
  run_all(programs, std::size(programs));
}

TEST(Interpreter, ARequestBeforeTheCallRunsTheInstructionBeforeItAgain) {
  vxtest::VM vm;
  // With a budget of 1 the subroutine runs once, although the CALL that requests it is executed
  // twice.
  vm.gosub_budget = 1;
  ASSERT_EQ(0, vm.run(wrap(R"(
  LOADSMALL r5 0
  GETGLOBALVAR r0 "Gosub"
  LOADSMALL r1 @sub
  LOADSMALL r2 1
  ADD r5 r5 #1
  CALL r0 3 1
  GETGLOBALVAR r6 "Emit"
  COPY r7 r5
  CALL r6 2 1
  RETURN r0 1
sub:
  GETGLOBALVAR r6 "Emit"
  LOADCONST r7 "sub"
  CALL r6 2 1
  RETSUB)")));
  // The ADD makes r5 1, the call requests the subroutine, and the run resumes at the ADD, which
  // makes r5 2 before the call is repeated. The subroutine works in r6 and r7 only, so r0 to r2
  // and r5 still hold what the repeated instructions need.
  EXPECT_EQ("sub\n2\n", vm.log);
}

TEST(Interpreter, TheEndFlagStopsEveryRun) {
  vxtest::VM vm;
  // The GETINDEX of "k" calls idx through __index, so the flag is set in a run nested inside
  // main's own. Stopping by the flag counts as a normal end, hence the result 0.
  EXPECT_EQ(0, vm.run(wrap(R"(
  MAKETABLE r1
  MAKETABLE r2
  MAKECLOSURE r3 idx
  SETINDEX r2 "__index" r3
  GETGLOBALVAR r4 "SetMeta"
  COPY r5 r1
  COPY r6 r2
  CALL r4 3 1
  GETINDEX r7 r1 "k"
  GETGLOBALVAR r0 "Emit"
  LOADCONST r1 "outer goes on"
  CALL r0 2 1
  RETURN r0 1
  .function idx params=2
    GETGLOBALVAR r2 "SetEnd"
    CALL r2 1 1
    GETGLOBALVAR r2 "Emit"
    LOADCONST r3 "inner goes on"
    CALL r2 2 1
    RETURN r0 1
  .end)")));
  // Neither "inner goes on" nor "outer goes on" may appear: the flag has to stop the handler and
  // also the code that triggered it.
  EXPECT_EQ("", vm.log);
  EXPECT_EQ(1, g_run.end_flag);
}

TEST(Interpreter, ReturnedErrorCodesFollowExitOnError) {
  // Fail receives the code 1045 and the call keeps one result in r0. Whether the Emit after it is
  // reached depends on the setting alone, so both halves of the test use the same body.
  const char* body = R"(
  GETGLOBALVAR r0 "Fail"
  LOADCONST r1 #1045
  CALL r0 2 2
  GETGLOBALVAR r2 "Emit"
  LOADCONST r3 "goes on"
  COPY r4 r0
  CALL r2 3 1
  RETURN r0 1)";
  {
    vxtest::VM vm;
    EXPECT_EQ(ERR_READ_FILE, vm.run(wrap(body)));
    EXPECT_EQ("", vm.log);
    EXPECT_EQ(ERR_READ_FILE, get_last_error());
    EXPECT_EQ(1, g_run.end_flag);
    EXPECT_STREQ("?", get_current_command());  // no library table holds it
  }
  // The setting is not tied to a machine, so it is changed between the two blocks, after the first
  // machine has closed.
  set_setting(nullptr, SETTING_EXIT_ON_ERROR, 0);
  {
    vxtest::VM vm;
    EXPECT_EQ(0, vm.run(wrap(body)));
    // The nil is what the call of Fail left in r0.
    EXPECT_EQ("goes on nil\n", vm.log);
    EXPECT_EQ(0, get_last_error());  // the call of Emit reset it
    EXPECT_EQ(0, g_run.end_flag);
  }
  // Restores the value the first block relied on, for the tests that run later in the same
  // process. The checks above are EXPECTs, so a mismatch there still reaches this line.
  set_setting(nullptr, SETTING_EXIT_ON_ERROR, 1);
}

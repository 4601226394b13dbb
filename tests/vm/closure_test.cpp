// Closures and upvalues: sharing, closing at returns, fresh captures per loop
// iteration, and closing after an error caught by a protected call.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/vm_harness.h"

// The first Emit runs while maker's frame is alive: the local set closure writes 10 through the
// shared upvalue and a get closure reads it. The second runs after maker has returned, when Set
// and Get must still share one closed value. With a separate copy for each closure, Get would not
// see the 20.
TEST(Closures, TwoClosuresShareOneUpvalueBeforeAndAfterTheFrameEnds) {
  vxtest::VM vm;
  ASSERT_EQ(0, vm.run(R"(
.function main
  MAKECLOSURE r0 maker
  CALL r0 1 1
  GETGLOBALVAR r0 "Set"
  LOADSMALL r1 20
  CALL r0 2 1
  GETGLOBALVAR r0 "Emit"
  GETGLOBALVAR r1 "Get"
  CALL r1 1 2
  CALL r0 2 1
  RETURN r0 1
  .function maker
    LOADSMALL r0 1
    MAKECLOSURE r1 set r0
    SETGLOBALVAR r1 "Set"
    MAKECLOSURE r1 get r0
    SETGLOBALVAR r1 "Get"
    GETGLOBALVAR r2 "Emit"
    MAKECLOSURE r3 get r0
    LOADSMALL r4 10
    MAKECLOSURE r5 set r0
    COPY r6 r4
    CALL r5 2 1
    CALL r3 1 2
    CALL r2 2 1
    RETURN r0 1
    .function set params=1
      SETUPVALUE r0 u0
      RETURN r0 1
    .end
    .function get
      GETUPVALUE r0 u0
      RETURN r0 2
    .end
  .end
.end
)"));
  EXPECT_EQ("10\n20\n", vm.log);
}

// CLOSEUPVALUES r3 detaches the upvalue from the register before the next iteration reuses it.
// Without it the three closures would share one open upvalue on r3 and the log would be 3 3 3.
TEST(Closures, ClosingInALoopCapturesAFreshValuePerIteration) {
  vxtest::VM vm;
  ASSERT_EQ(0, vm.run(R"(
.function main
  MAKETABLE r5 0 2
  LOADSMALL r0 1
  LOADSMALL r1 3
  LOADSMALL r2 1
  .for r0
    COPY r3 r0
    MAKECLOSURE r4 get r3
    SETINDEX r5 r3 r4
    CLOSEUPVALUES r3
  .next r0
  GETGLOBALVAR r6 "Emit"
  GETINDEX r7 r5 #1
  CALL r7 1 2
  GETINDEX r8 r5 #2
  CALL r8 1 2
  GETINDEX r9 r5 #3
  CALL r9 1 2
  CALL r6 4 1
  RETURN r0 1
  .function get
    GETUPVALUE r0 u0
    RETURN r0 2
  .end
.end
)"));
  EXPECT_EQ("1 2 3\n", vm.log);
}

TEST(Closures, AnErrorCaughtByAProtectedCallClosesTheUpvalues) {
  vxtest::VM vm;
  ASSERT_EQ(0, vm.run(R"(
.function main
  MAKECLOSURE r0 failing
  SETGLOBALVAR r0 "Failing"
  RETURN r0 1
  .function failing
    LOADSMALL r0 5
    MAKECLOSURE r1 get r0
    SETGLOBALVAR r1 "Get"
    MAKETABLE r2
    ADD r3 r2 r0
    RETURN r0 1
    .function get
      GETUPVALUE r0 u0
      RETURN r0 2
    .end
  .end
.end
)"));
  vxVMState* L = vm.L;
  vm_push_string(L, "Failing");
  vm_get_table(L, VM_GLOBALSINDEX);
  // Adding a table and a number raises the error before failing reaches its RETURN, so only the
  // protected call's error path can close the upvalue on r0.
  EXPECT_EQ(ERR_WRONG_OPERATOR, vm_pcall(L, 0, 0, 0));
  // Fill the stack where the failed frame was.
  for (int i = 0; i < 10; i++) vm_push_number(L, 77);
  vm_set_top(L, 0);
  vm_push_string(L, "Get");
  vm_get_table(L, VM_GLOBALSINDEX);
  // An upvalue still pointing into the stack would read what was written over the dead frame
  // instead of 5.
  ASSERT_EQ(0, vm_pcall(L, 0, 1, 0));
  EXPECT_EQ(5, vm_to_number(L, -1));
}

/*
 * Runs one assembled script in a new machine and checks its result and log.
 */
#include <gtest/gtest.h>

#include "support/vm_harness.h"

TEST(Smoke, EmitsAdd) {
  vxtest::VM vm;
  ASSERT_EQ(0, vm.run(R"(
.function main
  GETGLOBALVAR r0 "Emit"
  LOADSMALL r1 2
  ADD r1 r1 #40
  LOADCONST r2 "x"
  CALL r0 3 1
  RETURN r0 1
.end
)"));
  EXPECT_EQ("42 x\n", vm.log);
}

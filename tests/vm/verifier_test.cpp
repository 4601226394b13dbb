// The verifier: one malformed function per rule is refused with 1203, and the
// well-formed variants of the same functions load.
#include <gtest/gtest.h>

#include <vector>

#include "core/errors.h"
#include "support/vm_harness.h"
#include "vxasm/vxasm.h"

namespace {

using namespace vxasm;

struct Case {
  const char* rule;
  Function f;
  bool ok;
};

// Wraps the given instructions into a function that is sound apart from them: registers r0 to r3,
// a string as constant 0, a number as constant 1 and a closing RETURN. A refused row then fails
// for the rule it names, and r4 or constant 2 is the first out of range.
Function base(std::vector<uint32_t> code, int regs = 4) {
  Function f;
  f.maxstacksize = regs;
  f.constants = {{Constant::STRING, 0, "name"}, {Constant::NUMBER, 1, ""}};
  f.code = std::move(code);
  f.code.push_back(iABC(RETURN, 0, 1, 0));
  return f;
}

// The nested function itself is well formed, so only the descriptors matter: MAKECLOSURE must be
// followed by one per upvalue. With nested_ups 2 and nothing after it, only the added RETURN is
// left where two descriptors should be.
Function with_nested(std::vector<uint32_t> code, int nested_ups) {
  Function f = base(std::move(code));
  Function n = base({});
  n.nups = nested_ups;
  f.nested.push_back(n);
  return f;
}

// Replaces the whole code, dropping the RETURN that base added, so that COPY comes last.
Function no_return() {
  Function f = base({});
  f.code = {iABC(COPY, 0, 1, 0)};
  return f;
}

// Operands from 250 up name constants, so 251 is constant 1 and 252 is already out of range. Jumps
// count from the next instruction: with only the RETURN after it, iJump(0) lands on the RETURN,
// iJump(1) passes the end and iJump(-2) falls before the start. In CALL, B and C are one more than
// the arguments and results: CALL 2 3 1 needs r2 to r4 for the function and two arguments, but r3
// is the last.
std::vector<Case> cases() {
  const uint32_t ret = iABC(RETURN, 0, 1, 0);
  Function big = base({});
  big.maxstacksize = 251;
  Function lines = base({iABC(COPY, 0, 1, 0)});
  // One line entry for two instructions, the COPY and the added RETURN.
  lines.lines = {1};
  Function empty = base({});
  empty.code.clear();
  Function upvalue = base({iABC(GETUPVALUE, 0, 1, 0)});
  // Index 1 needs two upvalues; the copy below differs only in having them.
  upvalue.nups = 1;
  Function upvalue_ok = upvalue;
  upvalue_ok.nups = 2;
  return {
      {"accepted", base({iABC(COPY, 0, 1, 0)}), true},
      {"more than 250 registers", big, false},
      {"line table of another length", lines, false},
      {"no instructions", empty, false},
      {"last instruction not RETURN", no_return(), false},
      {"A beyond the registers", base({iABC(LOADSMALL, 4, 1, 0)}), false},
      {"B register beyond the registers", base({iABC(COPY, 0, 4, 0)}), false},
      {"RK B constant beyond the constants", base({iABC(SETINDEX, 0, 252, 0)}), false},
      {"RK C constant", base({iABC(ADD, 0, 0, 251)}), true},
      {"RK C beyond the constants", base({iABC(ADD, 0, 0, 260)}), false},
      {"RK C register beyond the registers", base({iABC(ADD, 0, 0, 9)}), false},
      {"constant index beyond the constants", base({iABx(LOADCONST, 0, 2)}), false},
      {"test not followed by a JUMP", base({iABC(EQ, 0, 0, 0), iABC(COPY, 0, 0, 0)}), false},
      {"test followed by a JUMP", base({iABC(EQ, 0, 0, 0), iJump(0), iABC(COPY, 0, 0, 0)}), true},
      {"skip past the end", base({iABC(LOADSMALL, 0, 1, 1)}), false},
      {"upvalue beyond the function's", upvalue, false},
      {"upvalue within the function's", upvalue_ok, true},
      {"global named by a number", base({iABx(GETGLOBALVAR, 0, 1)}), false},
      {"global named by a string", base({iABx(GETGLOBALVAR, 0, 0)}), true},
      {"CONCAT from above to below", base({iABC(CONCAT, 0, 2, 1)}), false},
      {"JUMP past the end", base({iJump(1)}), false},
      {"JUMP before the start", base({iJump(-2)}), false},
      {"JUMP to the last instruction", base({iJump(0)}), true},
      {"CALL arguments beyond the registers", base({iABC(CALL, 2, 3, 1)}), false},
      {"CALL results beyond the registers", base({iABC(CALL, 2, 1, 4)}), false},
      {"open CALL not followed by a consumer", base({iABC(CALL, 0, 1, 0), iABC(COPY, 0, 0, 0)}), false},
      {"open CALL into RETURN",
       [&] {
         // C = 0 leaves the number of results open, so the next instruction has to take them, as
         // RETURN does with B = 0.
         Function f = base({iABC(CALL, 0, 1, 0)});
         f.code.back() = iABC(RETURN, 0, 0, 0);
         return f;
       }(),
       true},
      {"RETURN values beyond the registers",
       [&] {
         Function f = base({});
         // B = 4 returns three values, r2 to r4, one register too many.
         f.code.back() = iABC(RETURN, 2, 4, 2);
         return f;
       }(),
       false},
      {"FORSTEP jumping past the end", base({iAsBx(FORSTEP, 0, 5)}), false},
      {"FORSTEP beyond the registers", base({iAsBx(FORSTEP, 2, -1)}), false},
      {"FORSTEP", base({iAsBx(FORSTEP, 1, -1)}), true},
      {"FORPREP jumping before the start", base({iAsBx(FORPREP, 0, -3)}), false},
      {"FORPREP beyond the registers", base({iAsBx(FORPREP, 3, 0)}), false},
      {"FORCALL results beyond the registers", base({iABC(FORCALL, 0, 0, 2), iJump(0), iABC(COPY, 0, 0, 0)}), false},
      {"FORCALL", base({iABC(FORCALL, 0, 0, 1), iJump(0), iABC(COPY, 0, 0, 0)}), true},
      {"STORELIST beyond the registers", base({iABx(STORELIST, 0, 3)}), false},
      {"MAKECLOSURE of a missing function", base({iABx(MAKECLOSURE, 0, 1)}), false},
      {"MAKECLOSURE descriptors past the end", with_nested({iABx(MAKECLOSURE, 0, 0)}, 2), false},
      {"MAKECLOSURE with a wrong descriptor", with_nested({iABx(MAKECLOSURE, 0, 0), iABC(LOADSMALL, 0, 0, 0)}, 1),
       false},
      {"MAKECLOSURE", with_nested({iABx(MAKECLOSURE, 0, 0), iABC(COPY, 0, 1, 0)}, 1), true},
      {"METHOD beyond the registers", base({iABC(METHOD, 3, 0, 250)}), false},
      {"opcodes 43-63 have no operands", base({iABC(50, 255, 511, 511)}), true},
      {"nested function refused",
       [&] {
         // The outer function is sound, so the refusal shows that nested functions are checked
         // too.
         Function f = base({});
         f.nested.push_back(no_return());
         return f;
       }(),
       false},
  };
  (void)ret;
}

}  // namespace

TEST(Verifier, RejectMatrix) {
  for (const Case& c : cases()) {
    vxtest::VM vm;
    EXPECT_EQ(c.ok ? 0 : ERR_BAD_BYTECODE, vm.load_bytes(write_chunk(c.f))) << c.rule;
  }
}

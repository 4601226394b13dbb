// A script machine for tests: assembled programs are loaded and run in it,
// and a small test library lets them report what they compute.
//
// The test library (registered as globals):
//   Emit(...)        appends the arguments' texts, separated by blanks, and a
//                    line end to log (numbers "%.14g", nil "nil", booleans
//                    "true"/"false", tables "table", functions "function")
//   Fail(code)       returns the number as the function's answer (an error code)
//   Results(n)       returns n results: the numbers 1..n
//   Gosub(target, before)  asks for a subroutine jump to instruction target of
//                    the running main function (resuming after the call, or at
//                    the instruction before it when before != 0) while
//                    gosub_budget lasts; afterwards it answers 0 results
//   next(t, k)       the table traversal the generic for loop uses
//   SetMeta(t, mt)   sets the metatable of t
//   SetEnd()         sets the end flag
//   Count()          counts its calls in calls
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/types.h"
#include "vm/vm.h"

namespace vxtest {

class VM {
 public:
  VM();
  ~VM();
  VM(const VM&) = delete;
  VM& operator=(const VM&) = delete;

  vxVMState* L;
  std::string log;
  int calls = 0;
  int gosub_budget = 1 << 30;

  // Loads compiled-chunk bytes and leaves the function on the stack.
  vxErrorCode load_bytes(const std::vector<uint8_t>& chunk, const char* name = nullptr);
  // Assembles and loads a text (a failing assembly fails the test).
  vxErrorCode load(const std::string& assembly, const char* name = nullptr);
  // Assembles, loads and runs a text in a protected call; answers the code
  // that ended it (0 after a normal return). Results are left on the stack.
  vxErrorCode run(const std::string& assembly, int nresults = 0);
};

// The text of the value at an index, as Emit writes it.
std::string value_text(vxVMState* L, int index);

// Registers the test library in the globals of a machine.
void register_test_library(vxVMState* L, VM* owner);

}  // namespace vxtest

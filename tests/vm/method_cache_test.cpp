// A METHOD instruction remembers what it found through the metatable's
// __index table: every change that can alter what the look-up finds must be
// seen by the very next call made through the same instruction.
#include <gtest/gtest.h>

#include <string>

#include "support/vm_harness.h"
#include "vm/vm.h"

namespace {

int RawSet(vxVMState* L) {
  vm_set_top(L, 3);
  vm_raw_set(L, 1);
  return 0;
}

int Collect(vxVMState* L) {
  vm_set_gc_threshold(L, 0);
  return 0;
}

int Globals(vxVMState* L) {
  vm_push_value(L, VM_GLOBALSINDEX);
  return 1;
}

// The functions every case uses: callm(obj) calls obj:m() through the one
// METHOD instruction of callm; m1, m2 and m3 answer self.id plus 1, 2 and 3.
// The main function's prelude: r10 the object (id 10), r11 its metatable,
// whose __index is the class r12 (m = m1); the class's own metatable r14 has
// __index = the fallback class r13 (m = m3). r16 is a second metatable whose
// __index is the class r17 (m = m2); r15 a second object (id 20) with r16.
// "CALLM rX" in a case emits callm(rX). Calls are made from r40 up, above
// every register in use (the collector keeps only what lies below a call).
const char* const kFunctions = R"(
  .function callm params=1
    METHOD r1 r0 "m"
    CALL r1 2 2
    RETURN r1 2
  .end
  .function m1 params=1
    GETINDEX r1 r0 "id"
    ADD r1 r1 #1
    RETURN r1 2
  .end
  .function m2 params=1
    GETINDEX r1 r0 "id"
    ADD r1 r1 #2
    RETURN r1 2
  .end
  .function m3 params=1
    GETINDEX r1 r0 "id"
    ADD r1 r1 #3
    RETURN r1 2
  .end
)";

const char* const kPrelude = R"(
  MAKECLOSURE r20 callm
  MAKECLOSURE r21 m1
  MAKECLOSURE r22 m2
  MAKECLOSURE r23 m3
  MAKETABLE r10 0 1
  SETINDEX r10 "id" #10
  MAKETABLE r11
  MAKETABLE r12
  MAKETABLE r13
  MAKETABLE r14
  SETINDEX r12 "m" r21
  SETINDEX r11 "__index" r12
  SETINDEX r13 "m" r23
  SETINDEX r14 "__index" r13
  SETMETA r10 r11
  SETMETA r12 r14
  MAKETABLE r15 0 1
  SETINDEX r15 "id" #20
  MAKETABLE r16
  MAKETABLE r17
  SETINDEX r17 "m" r22
  SETINDEX r16 "__index" r17
  SETMETA r15 r16
)";

// Expands the two shorthands: "CALLM rX" and "SETMETA rX rY".
std::string expand(const std::string& body) {
  std::string out;
  size_t at = 0;
  while (at < body.size()) {
    size_t end = body.find('\n', at);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(at, end - at);
    at = end + 1;
    size_t word = line.find_first_not_of(' ');
    if (word != std::string::npos && line.compare(word, 6, "CALLM ") == 0) {
      std::string obj = line.substr(word + 6);
      out += "  GETGLOBALVAR r40 \"Emit\"\n  COPY r41 r20\n  COPY r42 " + obj + "\n  CALL r41 2 2\n  CALL r40 2 1\n";
    } else if (word != std::string::npos && line.compare(word, 8, "SETMETA ") == 0) {
      std::string args = line.substr(word + 8);
      std::string t = args.substr(0, args.find(' ')), mt = args.substr(args.find(' ') + 1);
      out += "  GETGLOBALVAR r40 \"SetMeta\"\n  COPY r41 " + t + "\n  COPY r42 " + mt + "\n  CALL r40 3 1\n";
    } else {
      out += line + "\n";
    }
  }
  return out;
}

struct Case {
  const char* name;
  const char* body;
  const char* log;
  vxErrorCode result = 0;
};

}  // namespace

TEST(MethodCache, EveryChangeIsSeenByTheNextCall) {
  const Case cases[] = {
      {"a method replaced in the class", R"(
  CALLM r10
  SETINDEX r12 "m" r22
  CALLM r10)",
       "11\n12\n"},
      {"a method removed from the class, then stored again", R"(
  CALLM r10
  SETINDEX r12 "m" nil
  CALLM r10
  SETINDEX r12 "m" r22
  CALLM r10)",
       "11\n13\n12\n"},
      {"a method added to the object, then removed", R"(
  CALLM r10
  SETINDEX r10 "m" r22
  CALLM r10
  SETINDEX r10 "m" nil
  CALLM r10)",
       "11\n12\n11\n"},
      {"the metatable replaced, then put back", R"(
  CALLM r10
  SETMETA r10 r16
  CALLM r10
  SETMETA r10 r11
  CALLM r10)",
       "11\n12\n11\n"},
      {"__index changed to another class", R"(
  CALLM r10
  SETINDEX r11 "__index" r17
  CALLM r10)",
       "11\n12\n"},
      {"__index removed", R"(
  CALLM r10
  SETINDEX r11 "__index" nil
  CALLM r10)",
       "11\n", 1133},
      {"the class and the object rehashed between calls", R"(
  CALLM r10
  LOADSMALL r5 1
  LOADSMALL r6 64
  LOADSMALL r7 1
  .for r5
    LOADCONST r8 "k"
    COPY r9 r5
    CONCAT r8 r8 r9
    SETINDEX r12 r8 r5
    SETINDEX r10 r8 r5
  .next r5
  CALLM r10
  SETINDEX r12 "m" r22
  CALLM r10)",
       "11\n11\n12\n"},
      {"a raw store into the class", R"(
  CALLM r10
  GETGLOBALVAR r40 "RawSet"
  COPY r41 r12
  LOADCONST r42 "m"
  COPY r43 r22
  CALL r40 4 1
  CALLM r10)",
       "11\n12\n"},
      {"a raw store of __index into the metatable", R"(
  CALLM r10
  GETGLOBALVAR r40 "RawSet"
  COPY r41 r11
  LOADCONST r42 "__index"
  COPY r43 r17
  CALL r40 4 1
  CALLM r10)",
       "11\n12\n"},
      {"the globals table as the class", R"(
  GETGLOBALVAR r40 "Globals"
  CALL r40 1 2
  SETINDEX r11 "__index" r40
  SETGLOBALVAR r21 "m"
  CALLM r10
  SETGLOBALVAR r22 "m"
  CALLM r10)",
       "11\n12\n"},
      {"two metatables through one instruction", R"(
  CALLM r10
  CALLM r15
  CALLM r10
  CALLM r15)",
       "11\n22\n11\n22\n"},
      {"a weak class whose method the collector takes", R"(
  SETINDEX r14 "__mode" "v"
  CLEAR r21 r23
  CALLM r10
  GETGLOBALVAR r40 "Collect"
  CALL r40 1 1
  CALLM r10)",
       "11\n13\n"},
  };
  for (const Case& c : cases) {
    vxtest::VM vm;
    const struct {
      const char* name;
      vxNativeFunction f;
    } natives[] = {{"RawSet", RawSet}, {"Collect", Collect}, {"Globals", Globals}};
    for (const auto& n : natives) {
      vm_push_string(vm.L, n.name);
      vm_push_cclosure(vm.L, n.f, 0);
      vm_set_table(vm.L, VM_GLOBALSINDEX);
    }
    std::string text =
        ".function main\n" + expand(kPrelude) + expand(c.body) + "\n  RETURN r0 1\n" + kFunctions + ".end\n";
    EXPECT_EQ(c.result, vm.run(text)) << c.name;
    EXPECT_EQ(c.log, vm.log) << c.name;
  }
}

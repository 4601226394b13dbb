// The comparison programs in the test assembly; each main function returns
// its result. bench/reference holds the same programs in Python 3 and
// JavaScript.
#pragma once

namespace vxbench {

constexpr const char* kFib = R"(
.function main
  MAKECLOSURE r0 fib
  SETGLOBALVAR r0 "fib"
  LOADSMALL r1 32
  CALL r0 2 2
  RETURN r0 2
  .function fib params=1
    JLT r0 #2 small
    GETGLOBALVAR r1 "fib"
    SUB r2 r0 #1
    CALL r1 2 2
    GETGLOBALVAR r2 "fib"
    SUB r3 r0 #2
    CALL r2 2 2
    ADD r1 r1 r2
    RETURN r1 2
small:
    RETURN r0 2
  .end
.end
)";

constexpr const char* kLoop = R"(
.function main
.line 1
  LOADSMALL r0 0
  LOADSMALL r1 1
  LOADCONST r2 #50000000
  LOADSMALL r3 1
  .for r1
.line 2
    MUL r4 r1 #2
    ADD r4 r0 r4
    SUB r0 r4 #1
  .next r1
  RETURN r0 2
.end
)";

constexpr const char* kTable = R"(
.function main
  LOADSMALL r10 0
  LOADSMALL r5 1
  LOADSMALL r6 5
  LOADSMALL r7 1
  .for r5
    MAKETABLE r0
    LOADSMALL r1 1
    LOADCONST r2 #2000000
    LOADSMALL r3 1
    .for r1
      SETINDEX r0 r1 r1
    .next r1
    LOADSMALL r1 1
    LOADCONST r2 #2000000
    LOADSMALL r3 1
    .for r1
      GETINDEX r4 r0 r1
      ADD r10 r10 r4
    .next r1
  .next r5
  RETURN r10 2
.end
)";

constexpr const char* kStrings = R"(
.function main
  LOADSMALL r10 0
  LOADSMALL r1 1
  LOADCONST r2 #3000000
  LOADSMALL r3 1
  .for r1
    LOADCONST r5 "item"
    COPY r6 r1
    CONCAT r5 r5 r6
    GETGLOBALVAR r7 "StrLen"
    COPY r8 r5
    CALL r7 2 2
    ADD r10 r10 r7
  .next r1
  RETURN r10 2
.end
)";

constexpr const char* kMethods = R"(
.function main
  MAKETABLE r0
  MAKECLOSURE r1 inc
  SETINDEX r0 "inc" r1
  MAKETABLE r2
  SETINDEX r2 "__index" r0
  MAKETABLE r3 0 1
  SETINDEX r3 "n" #0
  GETGLOBALVAR r4 "setmetatable"
  COPY r5 r3
  COPY r6 r2
  CALL r4 3 1
  LOADSMALL r7 1
  LOADCONST r8 #10000000
  LOADSMALL r9 1
  .for r7
    METHOD r10 r3 "inc"
    CALL r10 2 1
  .next r7
  GETINDEX r0 r3 "n"
  RETURN r0 2
  .function inc params=1
    GETINDEX r1 r0 "n"
    ADD r1 r1 #1
    SETINDEX r0 "n" r1
    RETURN r0 1
  .end
.end
)";

// 10^7 calls of a method found through __index that takes an argument and
// returns the object's new total; the last result is the program's.
constexpr const char* kMethodArgs = R"(
.function main
  MAKETABLE r0
  MAKECLOSURE r1 add
  SETINDEX r0 "add" r1
  MAKETABLE r2
  SETINDEX r2 "__index" r0
  MAKETABLE r3 0 1
  SETINDEX r3 "total" #0
  GETGLOBALVAR r4 "setmetatable"
  COPY r5 r3
  COPY r6 r2
  CALL r4 3 1
  LOADSMALL r11 0
  LOADSMALL r7 1
  LOADCONST r8 #10000000
  LOADSMALL r9 1
  .for r7
    METHOD r12 r3 "add"
    COPY r14 r7
    CALL r12 3 2
    COPY r11 r12
  .next r7
  RETURN r11 2
  .function add params=2
    GETINDEX r2 r0 "total"
    ADD r2 r2 r1
    SETINDEX r0 "total" r2
    RETURN r2 2
  .end
.end
)";

// 10^7 calls of a method that is a field of the object itself.
constexpr const char* kMethodOwn = R"(
.function main
  MAKETABLE r3 0 2
  SETINDEX r3 "n" #0
  MAKECLOSURE r1 inc
  SETINDEX r3 "inc" r1
  LOADSMALL r7 1
  LOADCONST r8 #10000000
  LOADSMALL r9 1
  .for r7
    METHOD r10 r3 "inc"
    CALL r10 2 1
  .next r7
  GETINDEX r0 r3 "n"
  RETURN r0 2
  .function inc params=1
    GETINDEX r1 r0 "n"
    ADD r1 r1 #1
    SETINDEX r0 "n" r1
    RETURN r0 1
  .end
.end
)";

// 10^7 calls of the native StrLen on a constant string, the lengths summed:
// the cost of one native call from a script, without making strings.
constexpr const char* kNativeCall = R"(
.function main
  LOADSMALL r10 0
  LOADSMALL r1 1
  LOADCONST r2 #10000000
  LOADSMALL r3 1
  .for r1
    GETGLOBALVAR r5 "StrLen"
    LOADCONST r6 "item"
    CALL r5 2 2
    ADD r10 r10 r5
  .next r1
  RETURN r10 2
.end
)";

// A table that takes the string keys "k1" .. "kN" (N written in place of
// COUNT), each with its number; the last key's number is the result.
constexpr const char* kStringKeys = R"(
.function main
  MAKETABLE r0
  LOADSMALL r1 1
  LOADCONST r2 #COUNT
  LOADSMALL r3 1
  .for r1
    LOADCONST r5 "k"
    COPY r6 r1
    CONCAT r5 r5 r6
    SETINDEX r0 r5 r1
  .next r1
  GETINDEX r4 r0 r5
  RETURN r4 2
.end
)";

}  // namespace vxbench

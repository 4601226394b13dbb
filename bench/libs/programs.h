// The string and math library programs in the test assembly; each main
// function returns a checksum of what it computed. bench/reference holds the
// same programs in Python 3 and JavaScript (libs_*.py, libs_*.js). Calls
// stand above every register in use, as a compiler places them: a library
// function may use the stack above its arguments.
#pragma once

namespace vxbench {

// 10^6 strings "k" .. i .. "=" .. HexStr(i), their lengths summed.
constexpr const char* kHexConcat = R"(
.function main
  LOADSMALL r10 0
  LOADSMALL r1 1
  LOADCONST r2 #1000000
  LOADSMALL r3 1
  .for r1
    LOADCONST r30 "k"
    COPY r31 r1
    LOADCONST r32 "="
    GETGLOBALVAR r33 "hexstr"
    COPY r34 r1
    CALL r33 2 2
    CONCAT r30 r30 r33
    GETGLOBALVAR r31 "strlen"
    COPY r32 r30
    CALL r31 2 2
    ADD r10 r10 r31
  .next r1
  RETURN r10 2
.end
)";

// A 1.3 MB string ("abcdefghij" doubled 17 times) with a needle near its
// end; 100 times FindStr and CountStr, with and without regard to case.
constexpr const char* kFind = R"(
.function main
  LOADCONST r20 "abcdefghij"
  LOADSMALL r1 1
  LOADSMALL r2 17
  LOADSMALL r3 1
  .for r1
    COPY r21 r20
    CONCAT r20 r20 r21
  .next r1
  LOADCONST r21 "xNeEdLe"
  LOADCONST r22 "klmnop"
  CONCAT r20 r20 r22
  LOADSMALL r10 0
  LOADSMALL r1 1
  LOADSMALL r2 100
  LOADSMALL r3 1
  .for r1
    GETGLOBALVAR r30 "findstr"
    COPY r31 r20
    LOADCONST r32 "xNeEdLe"
    CALL r30 3 2
    ADD r10 r10 r30
    GETGLOBALVAR r30 "findstr"
    COPY r31 r20
    LOADCONST r32 "XNEEDLE"
    LOADSMALL r33 0
    CALL r30 4 2
    ADD r10 r10 r30
    GETGLOBALVAR r30 "countstr"
    COPY r31 r20
    LOADCONST r32 "xNeEdLe"
    CALL r30 3 2
    ADD r10 r10 r30
    GETGLOBALVAR r30 "countstr"
    COPY r31 r20
    LOADCONST r32 "xneedle"
    LOADSMALL r33 0
    CALL r30 4 2
    ADD r10 r10 r30
  .next r1
  RETURN r10 2
.end
)";

// "abcdefghi," 10^5 times (1 MB with 10^5 commas, made from PadNum and
// ReplaceStr); 10 times ReplaceStr of the commas and SplitStr at them.
constexpr const char* kReplaceSplit = R"(
.function main
  GETGLOBALVAR r20 "replacestr"
  GETGLOBALVAR r21 "padnum"
  LOADSMALL r22 0
  LOADCONST r23 #100000
  CALL r21 3 2
  LOADCONST r22 "0"
  LOADCONST r23 "abcdefghi,"
  CALL r20 4 2
  LOADSMALL r10 0
  LOADSMALL r1 1
  LOADSMALL r2 10
  LOADSMALL r3 1
  .for r1
    GETGLOBALVAR r30 "strlen"
    GETGLOBALVAR r31 "replacestr"
    COPY r32 r20
    LOADCONST r33 ","
    LOADCONST r34 ";;"
    CALL r31 4 2
    CALL r30 2 2
    ADD r10 r10 r30
    GETGLOBALVAR r30 "splitstr"
    COPY r31 r20
    LOADCONST r32 ","
    CALL r30 3 3
    ADD r10 r10 r31
  .next r1
  RETURN r10 2
.end
)";

// "aBcDeFgHiJ" 10^5 times (1 MB); 100 times UpperStr and LowerStr.
constexpr const char* kCase = R"(
.function main
  GETGLOBALVAR r20 "replacestr"
  GETGLOBALVAR r21 "padnum"
  LOADSMALL r22 0
  LOADCONST r23 #100000
  CALL r21 3 2
  LOADCONST r22 "0"
  LOADCONST r23 "aBcDeFgHiJ"
  CALL r20 4 2
  LOADSMALL r10 0
  LOADSMALL r1 1
  LOADSMALL r2 100
  LOADSMALL r3 1
  .for r1
    GETGLOBALVAR r30 "asc"
    GETGLOBALVAR r31 "upperstr"
    COPY r32 r20
    CALL r31 2 2
    CALL r30 2 2
    ADD r10 r10 r30
    GETGLOBALVAR r30 "asc"
    GETGLOBALVAR r31 "lowerstr"
    COPY r32 r20
    CALL r31 2 2
    CALL r30 2 2
    ADD r10 r10 r30
  .next r1
  RETURN r10 2
.end
)";

// 10^6 times StrStr(0.37 i, 2), PadNum(i, 8) and HexStr(i), their lengths
// summed.
constexpr const char* kFormat = R"(
.function main
  LOADSMALL r10 0
  LOADSMALL r1 1
  LOADCONST r2 #1000000
  LOADSMALL r3 1
  .for r1
    GETGLOBALVAR r30 "strlen"
    GETGLOBALVAR r31 "strstr"
    MUL r32 r1 #0.37
    LOADSMALL r33 2
    CALL r31 3 2
    CALL r30 2 2
    ADD r10 r10 r30
    GETGLOBALVAR r30 "strlen"
    GETGLOBALVAR r31 "padnum"
    COPY r32 r1
    LOADSMALL r33 8
    CALL r31 3 2
    CALL r30 2 2
    ADD r10 r10 r30
    GETGLOBALVAR r30 "strlen"
    GETGLOBALVAR r31 "hexstr"
    COPY r32 r1
    CALL r31 2 2
    CALL r30 2 2
    ADD r10 r10 r30
  .next r1
  RETURN r10 2
.end
)";

// 10^7 times Sin(i) + Sqrt(i) + Mod(i, 7) + Round(0.5 i) summed, and Rnd(100)
// drawn (not summed: the generators differ between the languages).
constexpr const char* kMath = R"(
.function main
  LOADSMALL r10 0
  LOADSMALL r1 1
  LOADCONST r2 #10000000
  LOADSMALL r3 1
  .for r1
    GETGLOBALVAR r30 "sin"
    COPY r31 r1
    CALL r30 2 2
    GETGLOBALVAR r31 "sqrt"
    COPY r32 r1
    CALL r31 2 2
    ADD r30 r30 r31
    GETGLOBALVAR r31 "mod"
    COPY r32 r1
    LOADSMALL r33 7
    CALL r31 3 2
    ADD r30 r30 r31
    GETGLOBALVAR r31 "round"
    MUL r32 r1 #0.5
    CALL r31 2 2
    ADD r30 r30 r31
    ADD r10 r10 r30
    GETGLOBALVAR r31 "rnd"
    LOADSMALL r32 100
    CALL r31 2 2
  .next r1
  RETURN r10 2
.end
)";

}  // namespace vxbench

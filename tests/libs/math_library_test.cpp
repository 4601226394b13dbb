// The math library through the script machine: every function against a
// table of cases, the shifts and rotations at counts the C language leaves
// undefined (the sanitizer build runs these too), and the random numbers of
// a fixed seed against the 48-bit generator computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/errors.h"
#include "libs/data_kinds.h"
#include "libs/random.h"
#include "support/library_harness.h"

namespace {

using vxtest::Arg;

using vxtest::failed;
using Case = vxtest::CallCase;

void check(vxtest::Player& p, const std::vector<Case>& cases) { vxtest::check_calls(p, cases); }

// A null Arg stands for nil in the cases. Mul of 2 and nil is expected to give 0, so nil counts as
// zero there.
const Arg kNil = nullptr;

TEST(MathLibrary, ArithmeticAndRounding) {
  vxtest::Player p;
  // Mod takes the sign of the dividend, so -7 mod 3 is -1. Round takes halves to the even
  // neighbour (2.5 to 2, 3.5 to 4), and Round and Int stop at the ends of the 32-bit range instead
  // of wrapping. LdExp cuts the exponent towards zero: -1.9 becomes -1, and 3 times 2^-1 is 1.5.
  // Wrap moves a value by one range length at most: 25 in 0 to 10 gives 15, not 5.
  check(p, {
               {"Abs", {-2.5}, "2.5"},
               {"Add", {2, 3}, "5"},
               {"Sub", {2, 3}, "-1"},
               {"Mul", {2, kNil}, "0"},
               {"Div", {7, 2}, "3.5"},
               {"Div", {7, 0}, failed(ERR_DIVISION_BY_ZERO)},
               {"Mod", {-7, 3}, "-1"},
               {"Mod", {7.5, 2}, "1.5"},
               {"Mod", {7, 0}, failed(ERR_DIVISION_BY_ZERO)},
               {"Min", {3, 1, 2}, "1"},
               {"Max", {3, 1, 2}, "3"},
               {"Max", {3, 7}, "7"},
               {"Max", {3}, failed(ERR_NOT_ENOUGH_ARGUMENTS)},
               {"Min", {1, std::nan("")}, "1"},
               {"Round", {2.5}, "2"},
               {"Round", {3.5}, "4"},
               {"Round", {-2.5}, "-2"},
               {"Round", {2.4999}, "2"},
               {"Round", {3e9}, "2147483647"},
               {"Round", {-3e9}, "-2147483648"},
               {"Round", {std::nan("")}, "0"},
               {"Int", {-3.7}, "-3"},
               {"Int", {1e12}, "2147483647"},
               {"Floor", {-3.7}, "-4"},
               {"Ceil", {-3.7}, "-3"},
               {"Frac", {-3.75}, "-0.75"},
               {"Sgn", {-0.1}, "-1"},
               {"Sgn", {0}, "0"},
               {"Sgn", {5}, "1"},
               {"FrExp", {8}, "0.5, 4"},
               {"FrExp", {0}, "0, 0"},
               {"LdExp", {0.5, 4}, "8"},
               {"LdExp", {3, -1.9}, "1.5"},
               {"Wrap", {12, 0, 10}, "2"},
               {"Wrap", {-3, 0, 10}, "7"},
               {"Wrap", {25, 0, 10}, "15"},
               {"Wrap", {10, 0, 10}, "0"},
               {"Wrap", {5, 0, 10}, "5"},
               {"Limit", {5, 0, 3}, "3"},
               {"Limit", {-1, 0, 3}, "0"},
               {"Limit", {2, 0, 3}, "2"},
           });
}

TEST(MathLibrary, TrigonometryAndLogarithms) {
  vxtest::Player p;
  const double pi = p.constant("PI");
  EXPECT_EQ(pi, 3.141592653589793);
  struct Real {
    const char* function;
    std::vector<Arg> args;
    // Compared within 4 units in the last place, since computed results may differ in the last
    // bits. Rt is x to the power 1/n, so Rt of 16 and 0.5 is 16 squared, 256.
    double expected;
  } reals[] = {
      {"Sin", {pi / 2}, 1},
      {"Cos", {0}, 1},
      {"Tan", {pi / 4}, std::tan(pi / 4)},
      {"ASin", {1}, pi / 2},
      {"ACos", {1}, 0},
      {"ATan", {1}, pi / 4},
      {"ATan2", {1, -1}, 3 * pi / 4},
      {"Sqrt", {2}, std::sqrt(2.0)},
      {"Exp", {1}, std::exp(1.0)},
      {"Ln", {std::exp(2.0)}, 2},
      {"Log", {1000}, 3},
      {"Log", {0.01}, -2},
      {"Ld", {8}, std::log10(8.0) / std::log10(2.0)},
      {"Pow", {2, 10}, 1024},
      {"Rt", {27, 3}, std::pow(27.0, 1.0 / 3)},
      {"Rt", {16, 0.5}, 256},
      {"Deg", {pi}, 180},
      {"Rad", {180}, pi},
  };
  for (const Real& r : reals) {
    vxtest::CallResult got = p.call(r.function, r.args);
    // Ends the test on a failed call, before got[0] is read from a result that may hold no value.
    ASSERT_EQ(got.code, 0) << r.function;
    EXPECT_DOUBLE_EQ(got[0].number, r.expected) << r.function;
  }
  // Domain errors give the IEEE values, no error.
  EXPECT_TRUE(std::isnan(p.call("Sqrt", {-1})[0].number));
  // NaN compares unequal even to itself, so an equality check would not work here.
  EXPECT_TRUE(std::isnan(p.call("ASin", {2})[0].number));
  EXPECT_EQ(p.call("Ln", {0})[0].number, -HUGE_VAL);
  check(p, {
               {"Rt", {8, 0}, failed(ERR_DIVISION_BY_ZERO)},
               {"Rt", {8, -2}, failed(ERR_WRONG_USAGE)},
               {"Sin", {"x"}, failed(ERR_NUMBER_EXPECTED)},
               {"Sin", {"0"}, "0"},
               {"Sin", {}, failed(ERR_NOT_ENOUGH_ARGUMENTS)},
               {"Sin", {1, 2}, failed(ERR_TOO_MANY_ARGUMENTS)},
               {"ATan2", {1}, failed(ERR_NOT_ENOUGH_ARGUMENTS)},
               {"Wrap", {1, 2}, failed(ERR_NOT_ENOUGH_ARGUMENTS)},
               {"Wrap", {1, 2, 3, 4}, failed(ERR_TOO_MANY_ARGUMENTS)},
               {"RndF", {1}, failed(ERR_TOO_MANY_ARGUMENTS)},
               {"Ror", {1}, failed(ERR_NOT_ENOUGH_ARGUMENTS)},
               {"Ror", {1, 2, 1, 4}, failed(ERR_TOO_MANY_ARGUMENTS)},
           });
}

// Shift counts are taken modulo 64, not 32. Counts 32 to 63 therefore push all 32 bits out, while
// 64 shifts by 0 and 65 by 1: Shr of -8 by 65 works on 4294967288 and gives 2147483644. Sar fills
// with the sign instead, so -8 by 40 is -1 and 8 by 40 is 0.
TEST(MathLibrary, BitOperationsAtEveryCount) {
  vxtest::Player p;
  // A rotation joins two shifts within the width of the kind: 0x81 left by 1 as a byte is 0x02 |
  // 0x01, which is 3. At 32 bits the expected values of Rol take the count modulo 32 (33 acts as
  // 1, -1 as 31), but those of Ror do not: 6 by 32 is 6 and 6 by 33 is 0. The second argument of
  // Cast chooses a signed result, so 255 as a byte becomes -1.
  check(p, {
               {"Shl", {1, 31}, "2147483648"},
               {"Shl", {1, 32}, "0"},
               {"Shl", {1, 64}, "1"},
               {"Shl", {1, -1}, "0"},  // -1 & 63 is 63
               {"Shl", {1, 2147483647}, "0"},
               {"Shl", {4294967295.0, 4}, "4294967280"},
               {"Shr", {-8, 1}, "2147483644"},
               {"Shr", {-8, 33}, "0"},
               {"Shr", {-8, 65}, "2147483644"},
               {"Sar", {-8, 1}, "-4"},
               {"Sar", {-8, 40}, "-1"},
               {"Sar", {8, 40}, "0"},
               {"Sar", {4294967288.0, 2}, "-2"},
               {"Sar", {-8, -2147483648.0}, "-8"},
               {"BitSet", {0, 31}, "2147483648"},
               {"BitSet", {0, 32}, failed(ERR_WRONG_USAGE)},
               {"BitSet", {0, -1}, failed(ERR_WRONG_USAGE)},
               {"BitClear", {4294967295.0, 0}, "4294967294"},
               {"BitClear", {1, 40}, failed(ERR_WRONG_USAGE)},
               {"BitTest", {5, 2}, "1"},
               {"BitTest", {5, 1}, "0"},
               {"BitTest", {5, 99}, failed(ERR_WRONG_USAGE)},
               {"BitComplement", {0}, "4294967295"},
               {"BitXor", {4294967295.0, 1}, "4294967294"},
               {"Rol", {0x81, 1, DATA_BYTE}, "3"},
               {"Rol", {0x81, 8, DATA_BYTE}, "129"},
               {"Rol", {0x81, 9, DATA_BYTE}, "0"},  // beyond the width only the shifted bits stay
               {"Rol", {0x81, 40, DATA_BYTE}, "0"},
               {"Rol", {0x81, -1, DATA_BYTE}, "0"},
               {"Rol", {0x8001, 1, DATA_SHORT}, "3"},
               {"Rol", {0x8001, 1, DATA_WORD}, "3"},
               {"Rol", {0x80000001u, 1}, "3"},
               {"Rol", {0x80000001u, 33, DATA_LONG}, "3"},
               {"Rol", {1, -1}, "2147483648"},
               {"Rol", {1, 1, 5}, failed(ERR_WRONG_USAGE)},
               {"Ror", {1, 1}, "2147483648"},
               {"Ror", {6, 0}, "6"},
               {"Ror", {6, 32}, "6"},
               {"Ror", {6, 33}, "0"},
               {"Ror", {6, -1}, "0"},
               {"Ror", {3, 1, DATA_BYTE}, "129"},
               {"Ror", {3, 9, DATA_BYTE}, "0"},
               {"Ror", {3, -2147483648.0, DATA_SHORT}, "0"},
               {"Ror", {1, 1, 2}, failed(ERR_WRONG_USAGE)},
               {"Cast", {255, 1, DATA_BYTE}, "-1"},
               {"Cast", {65535, 0, DATA_WORD}, "65535"},
               {"Cast", {65535, 1, DATA_SHORT}, "-1"},
               {"Cast", {4294967295.0, 1, DATA_LONG}, "-1"},
               {"Cast", {-1, 0, DATA_LONG}, "4294967295"},
               {"Cast", {0x1FF, 0, DATA_BYTE}, "255"},
               {"Cast", {1, 0, 3}, failed(ERR_WRONG_USAGE)},
           });
}

// Calls each listed function with one argument fewer than its minimum and, where it has a maximum,
// with one more. The arguments are the number 1 throughout, so that the count is what fails and
// not the kind of a value.
TEST(MathLibrary, ArgumentCounts) {
  vxtest::Player p;
  const char* one[] = {"Abs",   "Sin",  "Cos",   "Tan", "ASin",  "ACos", "ATan",         "Ceil",
                       "Floor", "Sqrt", "Exp",   "Ln",  "Ld",    "Log",  "Deg",          "Rad",
                       "Int",   "Frac", "Round", "Sgn", "FrExp", "Rnd",  "BitComplement"};
  const char* two[] = {"ATan2", "Pow", "Rt",  "Add", "Sub",    "Mul",      "Div",     "Mod",
                       "LdExp", "Shr", "Shl", "Sar", "BitSet", "BitClear", "BitTest", "BitXor"};
  struct Counts {
    const char* function;
    int min, max;  // max -1: no upper limit
  };
  std::vector<Counts> counts = {{"Wrap", 3, 3}, {"Limit", 3, 3}, {"Cast", 3, 3}, {"Ror", 2, 3},
                                {"Rol", 2, 3},  {"Min", 2, -1},  {"Max", 2, -1}, {"RndF", 0, 0}};
  for (const char* f : one) counts.push_back({f, 1, 1});
  for (const char* f : two) counts.push_back({f, 2, 2});
  for (const Counts& c : counts) {
    // With a minimum of 0, as for RndF, size_t(c.min - 1) would turn -1 into a huge vector size.
    if (c.min > 0) {
      EXPECT_EQ(p.call(c.function, std::vector<Arg>(size_t(c.min - 1), Arg(1))).code, ERR_NOT_ENOUGH_ARGUMENTS)
          << c.function;
    }
    vxtest::CallResult most = p.call(c.function, std::vector<Arg>(size_t(c.max < 0 ? 40 : c.max + 1), Arg(1)));
    EXPECT_EQ(most.code, c.max < 0 ? 0 : ERR_TOO_MANY_ARGUMENTS) << c.function;
  }
  // 23 functions of one argument, 16 of two and the 8 listed with their own limits; a name added
  // or dropped has to change this number.
  EXPECT_EQ(counts.size(), 47u);
}

// The 48-bit generator as the C library defines it: the seed s starts it at
// (s << 16) | 0x330E, each step is X <- (0x5DEECE66D X + 11) mod 2^48, and
// the number drawn is X / 2^48.
struct Generator48 {
  uint64_t x;
  // The seed is widened before the shift; shifted as 32 bits it would lose its top 16.
  explicit Generator48(uint32_t seed) : x((uint64_t(seed) << 16) | 0x330E) {}
  double next() {
    // The product can exceed 64 bits, but unsigned arithmetic wraps modulo 2^64, which leaves the
    // low 48 bits right.
    x = (0x5DEECE66DULL * x + 11) & ((1ULL << 48) - 1);
    // Exact, since 48 bits fit the 53-bit significand of a double; this is what lets the test
    // below compare with EXPECT_EQ.
    return std::ldexp(double(x), -48);
  }
};

TEST(MathLibrary, AFixedSeedRepeatsTheSequence) {
  // Set before a Player exists, because the seed is taken when the library opens.
  setenv("VX_RANDOM_SEED", "4711", 1);
  std::vector<int> others;
  {
    vxtest::Player p;
    Generator48 g(4711);
    for (int i = 0; i < 50; ++i) {
      // RndF and Rnd take turns to show that both draw from one sequence: one g.next() answers
      // each call, whichever function makes it.
      if (i % 2) {
        EXPECT_EQ(p.call("RndF")[0].number, g.next()) << i;
      } else {
        EXPECT_EQ(p.call("Rnd", {1000})[0].number, std::trunc(g.next() * 1000)) << i;
      }
    }
    // Kept for the second Player to repeat. There, five of these draws come before the first RndF,
    // which still gives the first number of the seed, so random_int() does not advance that
    // sequence.
    for (int i = 0; i < 5; ++i) others.push_back(random_int());
  }
  {
    // Both generators start again from the seed when the library opens.
    vxtest::Player p;
    for (int v : others) EXPECT_EQ(random_int(), v);
    EXPECT_EQ(p.call("RndF")[0].number, Generator48(4711).next());
  }
  // The environment belongs to the whole process, so the seed is removed here; from now on only
  // the range of the numbers can be checked.
  unsetenv("VX_RANDOM_SEED");
  vxtest::Player p;
  for (int i = 0; i < 100; ++i) {
    double r = p.call("RndF")[0].number;
    EXPECT_TRUE(r >= 0 && r < 1) << r;
  }
  check(p, {
               {"Rnd", {1}, "0"},
               {"Rnd", {0}, failed(ERR_DIVISION_BY_ZERO)},
               {"Rnd", {-3}, failed(ERR_WRONG_USAGE)},
           });
}

}  // namespace

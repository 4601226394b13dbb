// The operator rules: number parsing, the 32-bit conversions, arithmetic and
// bit operations, ordering, equality and concatenation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "internal_util.h"
#include "vm/arith.h"
#include "vm/convert.h"

using namespace vxtest;

// Calls the operator functions straight from C++, without assembled programs, and checks exact
// results. Text and 32-bit conversions are plain calls, while arithmetic, comparison and
// concatenation can raise an error and therefore run inside protect, which hands back the code.
// The concatenation tests share one protocol: reserve stack, write the operands from the old top
// upward, raise the top, join, read the result from the first operand's slot and lower the top
// again. The later ones also compare string pointers, since equal strings are interned as one
// object.
TEST(Operators, NumbersFromText) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // A "$" alone is 0, but "0x" without digits is no number. Hexadecimal text is held to 32 bits:
  // "$100000000" stops at 4294967295, and "$-2" wraps to 4294967294. Blanks are accepted around a
  // number but not in place of one.
  const Case cases[] = {
      {"$ff", true, 255},
      {"0x10", true, 16},
      {"$-1", true, 4294967295.0},
      {"$", true, 0},
      {" 12 ", true, 12},
      {"12abc", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {"$100000000", true, 4294967295.0},
      {"$-2", true, 4294967294.0},
      {"$0x1F", true, 31},
      {"$xyz", false, 0},
      {"0x", false, 0},
      {"0X1A", true, 26},
      {"1e5", true, 100000},
      {"-2.5\t\n", true, -2.5},
      {"0xffffffff", true, 4294967295.0},
      {"0x1p3", false, 0},
      {".5", true, 0.5},
      {"5.", true, 5},
  };
  for (const Case& c : cases) {
    double v = -1;
    EXPECT_EQ(c.ok, str_to_number(c.text, &v) == 1) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(c.value, v) << '"' << c.text << '"';
    }
  }
}

TEST(Operators, ThirtyTwoBitConversions) {
  struct Case {
    double d;
    int32_t s;
    uint32_t u;
  };
  // Fractions are cut toward zero. The signed conversion stops at both ends of its range. The
  // unsigned one stops at 4294967295 above, while a negative number takes the bits of its signed
  // result: -1 gives 4294967295, and -1e300 becomes INT32_MIN and so 2147483648.
  const Case cases[] = {
      {0, 0, 0},
      {-1, -1, 4294967295u},
      {2.9, 2, 2},
      {-2.9, -2, 4294967294u},
      {2147483647.0, 2147483647, 2147483647u},
      {2147483648.0, 2147483647, 2147483648u},
      {4294967295.0, 2147483647, 4294967295u},
      {4294967296.0, 2147483647, 4294967295u},
      {1e300, 2147483647, 4294967295u},
      {-2147483648.0, INT32_MIN, 2147483648u},
      {-1e300, INT32_MIN, 2147483648u},
      {std::nan(""), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.s, vx_to_int32(c.d)) << c.d;
    EXPECT_EQ(c.u, vx_to_uint32(c.d)) << c.d;
  }
}

TEST(Operators, ArithmeticAndBitOperations) {
  struct Case {
    vxEvent op;
    double a, b, result;
  };
  // Shift counts of 32 and above, and negative ones, give 0. They need handling of their own,
  // since C++ leaves such shifts of a 32-bit value undefined. Dividing -2147483648 by -1 gives
  // 2147483648, which does not fit a signed 32-bit integer.
  const Case cases[] = {
      {TM_DIVINT, 7, -2, -3},
      {TM_MOD, 7, -2, 1},
      {TM_MOD, -7, 2, -1},
      {TM_DIVINT, -2147483648.0, -1, 2147483648.0},
      {TM_MOD, -2147483648.0, -1, 0},
      {TM_LSH, 1, 32, 0},
      {TM_LSH, 1, 33, 0},
      {TM_LSH, 1, -1, 0},
      {TM_LSH, 1, 31, 2147483648.0},
      {TM_RSH, -1, 28, 15},
      {TM_OR, -1, 0, 4294967295.0},
      {TM_AND, 0xFF0, 0x0FF, 0x0F0},
      {TM_XOR, 5, 3, 6},
      {TM_POW, 2, 10, 1024},
      {TM_DIV, 1, 4, 0.25},
      {TM_ADD, 0.1, 0.2, 0.1 + 0.2},
      {TM_SUB, 1, 3, -2},
      {TM_MUL, 3, 4, 12},
  };
  RawVM vm;
  for (const Case& c : cases) {
    vxValue r = nil(), a = num(c.a), b = num(c.b);
    ASSERT_EQ(0, protect(vm.L, [&] { vm_arith(vm.L, &r, &a, &b, c.op); })) << c.op;
    EXPECT_EQ(c.result, r.v.n) << "event " << c.op << " " << c.a << " " << c.b;
  }
  for (auto op : {TM_DIV, TM_DIVINT, TM_MOD}) {
    // MOD gets 0.4 to show that the divisor is tested after it is cut to an integer.
    vxValue r, a = num(1), b = num(op == TM_MOD ? 0.4 : 0);
    EXPECT_EQ(ERR_DIVISION_BY_ZERO, protect(vm.L, [&] { vm_arith(vm.L, &r, &a, &b, op); }));
  }
}

TEST(Operators, NilAndTextOperands) {
  RawVM vm;
  // "$10" reads as 16, so nil + "$10" is 16; "x" is no number and makes the addition fail.
  vxValue r, n = nil(), s = str(vm.L, "$10"), t = str(vm.L, "x"), five = num(5);
  ASSERT_EQ(0, protect(vm.L, [&] { vm_arith(vm.L, &r, &n, &s, TM_ADD); }));
  EXPECT_EQ(16, r.v.n);
  EXPECT_EQ(ERR_WRONG_OPERATOR, protect(vm.L, [&] { vm_arith(vm.L, &r, &five, &t, TM_ADD); }));
}

TEST(Operators, OrderingAndEquality) {
  RawVM vm;
  vxTable* t1 = nullptr;
  ASSERT_EQ(0, protect(vm.L, [&] {
              t1 = table_new(vm.L, 0, 0);
              // t1 is otherwise known only to a C++ variable, which the collector cannot see; the
              // strings created next could start a collection.
              vm.anchor(tab(t1));
            }));
  // az and az2 differ only behind a zero byte, so a comparison that stopped there would find them
  // equal.
  vxValue n = nil(), zero = num(0), one = num(1), empty = str(vm.L, ""), s1 = str(vm.L, "1"), tv = tab(t1),
          a = str(vm.L, "a"), b = str(vm.L, "b"), az = str(vm.L, "a\0b", 3), az2 = str(vm.L, "a\0c", 3),
          up = str(vm.L, "A"), yes, no;
  set_boolean(&yes, 1);
  set_boolean(&no, 0);
  // LT and LTI differ in the last argument of vm_less_than: with 1, "A" is below "a" by its byte
  // value; with 0, case is ignored and neither is below the other.
  enum Kind { EQ, LT, LTI, LE };
  struct Case {
    Kind kind;
    vxValue* l;
    vxValue* r;
    int expect;  // 0/1, or an error code
  };
  // Nil takes the type of the other side, 0 against a number and "" against a string. Equality
  // therefore does not carry over: nil equals both 0 and "", yet comparing these two is an error.
  // A table against nil is merely unequal, but against a number it is an error, and ordering fails
  // even for a table and itself.
  const Case cases[] = {
      {EQ, &n, &zero, 1},
      {EQ, &n, &empty, 1},
      {EQ, &n, &n, 1},
      {EQ, &zero, &n, 1},
      {EQ, &zero, &empty, ERR_COMPARE_NUMBER_STRING},
      {EQ, &one, &s1, ERR_COMPARE_NUMBER_STRING},
      {EQ, &tv, &one, ERR_WRONG_OPERATOR},
      {EQ, &n, &tv, 0},
      {EQ, &tv, &tv, 1},
      {EQ, &yes, &no, 0},
      {EQ, &a, &a, 1},
      {LT, &n, &one, 1},
      {LT, &n, &a, 0},
      {LT, &a, &n, 0},
      {LT, &n, &n, 0},
      {LE, &n, &n, 1},
      {LT, &a, &b, 1},
      {LT, &az, &az2, 1},
      {LT, &az, &a, 0},
      {LT, &a, &az, 1},
      {LT, &one, &a, ERR_COMPARE_NUMBER_STRING},
      {LT, &tv, &tv, ERR_WRONG_OPERATOR},
      {LTI, &up, &a, 0},
      {LT, &up, &a, 1},
      {LE, &b, &a, 0},
      {LE, &n, &a, 0},
      {LE, &one, &n, 0},
      {LE, &zero, &n, 1},
  };
  for (const Case& c : cases) {
    // The value -1 matches no expected result, so a comparison that sets nothing is noticed.
    int got = -1;
    vxErrorCode e = protect(vm.L, [&] {
      switch (c.kind) {
        case EQ: got = vm_equal_values(vm.L, c.l, c.r); break;
        case LT: got = vm_less_than(vm.L, c.l, c.r, 1); break;
        case LTI: got = vm_less_than(vm.L, c.l, c.r, 0); break;
        case LE: got = vm_less_equal(vm.L, c.l, c.r); break;
      }
    });
    // An error code takes the place of the result, so one number covers both outcomes. The rows
    // have no names, and the pointer difference gives the row's index.
    EXPECT_EQ(c.expect, e ? e : got) << "case " << (&c - cases);
  }
}

TEST(Operators, Concatenation) {
  struct Case {
    vxValue (*make)(vxVMState*);
    const char* expect;
  };
  RawVM vm;
  auto concat2 = [&](vxValue x, vxValue y, std::string* out) {
    return protect(vm.L, [&] {
      // Comes before base is taken, because growing the stack may move it and leave the pointer
      // stale.
      vm_ensure_stack(vm.L, 2);
      vxValue* base = vm.L->top;
      base[0] = x;
      base[1] = y;
      vm.L->top += 2;
      // The last argument is the position of the last operand, counted from L->base.
      vm_concat_values(vm.L, 2, int(vm.L->top - vm.L->base) - 1);
      *out = string_of(base)->data();
      vm.L->top -= 2;
    });
  };
  std::string out;
  ASSERT_EQ(0, concat2(nil(), str(vm.L, "x"), &out));
  EXPECT_EQ("x", out);
  ASSERT_EQ(0, concat2(num(1), num(2), &out));
  EXPECT_EQ("12", out);
  ASSERT_EQ(0, concat2(num(0.1), str(vm.L, ""), &out));
  EXPECT_EQ("0.1", out);
  ASSERT_EQ(0, concat2(num(1.0 / 3), nil(), &out));
  EXPECT_EQ("0.33333333333333", out);
  vxValue t;
  ASSERT_EQ(0, protect(vm.L, [&] {
              t = tab(table_new(vm.L, 0, 0));
              vm.anchor(t);
            }));
  EXPECT_EQ(ERR_CONCAT_TYPES, concat2(t, str(vm.L, "x"), &out));
}

TEST(Operators, ConcatenationOfAStringAndANumber) {
  // The join of two, with a number of each kind as the second.
  RawVM vm;
  // Numbers follow "%.14g": 4294967296 is still written in plain digits, while 1e15 needs more
  // than 14 and gets an exponent. Negative zero keeps its sign.
  struct Case {
    double number;
    const char* text;
  } cases[] = {{0, "k0"},
               {9, "k9"},
               {10, "k10"},
               {4294967295.0, "k4294967295"},
               {4294967296.0, "k4294967296"},
               {-1, "k-1"},
               {-0.0, "k-0"},
               {0.25, "k0.25"},
               {1e15, "k1e+15"},
               {123456789012345.0, "k1.2345678901234e+14"}};
  for (const Case& c : cases) {
    std::string got;
    ASSERT_EQ(0, protect(vm.L, [&] {
                vm_ensure_stack(vm.L, 2);
                vxValue* base = vm.L->top;
                base[0] = str(vm.L, "k");
                base[1] = num(c.number);
                vm.L->top += 2;
                vm_concat_values(vm.L, 2, int(vm.L->top - vm.L->base) - 1);
                // The length is passed along, so the check covers the bytes the string claims to
                // have and not just those up to the first zero.
                got.assign(string_of(base)->data(), string_of(base)->length);
                vm.L->top -= 2;
              }));
    EXPECT_EQ(c.text, got) << c.number;
  }
}

// Numbers made text are "%.14g": whole numbers on both sides of every power
// of ten and of 2^32 (the fast paths' edges), negative, fractional, huge.
TEST(Operators, NumbersAsText) {
  std::vector<double> values = {0, -0.0, 0.5, -1, 1e14, 1e15, -1e14 + 1, 123456789012345.0, 1.0 / 3, 1e300};
  // The powers run from 1 to 1e14. These values and their neighbours are below 2^53, so a double
  // holds them exactly.
  for (double p = 1; p < 1e15; p *= 10)
    for (double d : {p - 1, p, p + 1, 2 * p - 1, 9 * p, -p}) values.push_back(d);
  for (double d : {4294967295.0, 4294967296.0, 4294967297.0, 2147483647.0, 2147483648.0}) values.push_back(d);
  uint32_t x = 99;
  // The fixed start value makes the numbers the same in each run. Shifting by 0 to 31 bits spreads
  // them over all magnitudes below 2^32.
  for (int i = 0; i < 2000; i++) {
    x = x * 1103515245u + 12345u;
    values.push_back(double(x >> (i % 32)));
  }
  for (double d : values) {
    char want[64], got[64];
    std::snprintf(want, sizeof want, "%.14g", d);
    // The function both ends the text with a zero and returns its length without that zero.
    const int n = number_to_text(d, got);
    EXPECT_STREQ(want, got);
    EXPECT_EQ(int(std::strlen(want)), n) << want;
  }
}

// A join of two is interned as the same bytes interned directly are: the
// same object, for results on either side of 32 bytes (where the hash stops
// taking every byte), with strings and numbers of every width, and for a
// join that already exists.
TEST(Operators, JoinsOfTwoAreTheInternedStrings) {
  RawVM vm;
  const std::string prefixes[] = {"",
                                  "k",
                                  "item",
                                  std::string("a\0b", 3),
                                  std::string(15, 'o'),
                                  std::string(16, 'o'),
                                  std::string(20, 'p'),
                                  std::string(31, 'q'),
                                  std::string(40, 'r')};
  // Every count of digits of a whole number below 2^32, at both of its ends.
  const double numbers[] = {
      0,         7,         9,          10,           42,           99,      100,     999,      1000,     9999,
      10000,     65535,     99999,      100000,       999999,       1000000, 9999999, 10000000, 99999999, 100000000,
      123456789, 999999999, 1000000000, 4294967295.0, 4294967296.0, -1,      -0.0,    0.5,      1e15};
  for (const std::string& a : prefixes) {
    for (double d : numbers) {
      // The same digits are joined once as a number and once as a string, and both ways must lead
      // to the same object.
      for (bool as_string : {false, true}) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%.14g", d);
        const std::string want = a + digits;
        const vxString* made = nullptr;
        const vxString* direct = nullptr;
        ASSERT_EQ(0, protect(vm.L, [&] {
                    vm_ensure_stack(vm.L, 2);
                    vxValue* base = vm.L->top;
                    base[0] = str(vm.L, a.data(), a.size());
                    base[1] = as_string ? str(vm.L, digits) : num(d);
                    vm.L->top += 2;
                    vm_concat_values(vm.L, 2, int(vm.L->top - vm.L->base) - 1);
                    made = string_of(base);
                    // Looked up after the join while the slot still holds the result, so a join
                    // that failed to enter its string in the intern table would yield a second
                    // object here.
                    direct = vm_intern_string(vm.L, want.data(), want.size());
                    vm.L->top -= 2;
                  }));
        EXPECT_EQ(direct, made) << want;
        EXPECT_EQ(want, std::string(made->data(), made->length));
      }
    }
  }
}

TEST(Operators, ConcatenationOfManyOperandsAndNumbersOfEveryWidth) {
  // Twelve operands in one step, more numbers than the step makes text at
  // once, nil among them; numbers of 1 to 14 digits, negative, fractional
  // and too large for plain digits; the result equal to an existing string
  // is that string.
  RawVM vm;
  const double numbers[] = {0, 7, -7, 42, 999, 1000, 123456789, 100000000, -2147483648.0, 99999999999999.0, 1e14, 0.5};
  const char* texts[] = {
      "0", "7", "-7", "42", "999", "1000", "123456789", "100000000", "-2147483648", "99999999999999", "1e+14", "0.5"};
  std::string want;
  for (const char* t : texts) want += t;
  want += "end";
  std::string got;
  const vxString* existing = nullptr;
  const vxString* made = nullptr;
  ASSERT_EQ(0, protect(vm.L, [&] {
              // Created before the join, so the join has to find this string and not make a new
              // one.
              existing = vm_intern_string(vm.L, want.data(), want.size());
              vm_ensure_stack(vm.L, 15);
              vxValue* base = vm.L->top;
              // Ends at 14: twelve numbers, the nil, which adds nothing to the expected text, and
              // "end".
              int n = 0;
              for (double d : numbers) base[n++] = num(d);
              base[n++] = nil();
              base[n++] = str(vm.L, "end");
              vm.L->top += n;
              vm_concat_values(vm.L, n, int(vm.L->top - vm.L->base) - 1);
              made = string_of(base);
              got.assign(made->data(), made->length);
              vm.L->top -= n;
            }));
  EXPECT_EQ(want, got);
  EXPECT_EQ(existing, made);
}

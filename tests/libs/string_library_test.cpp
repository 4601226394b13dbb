// The string library through the script machine: every function against a
// table of cases (results, refusals, argument counts), positions and counts
// at the ends of the 32-bit range, zero bytes inside strings, and the search
// functions against python3's bytes methods on random byte strings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "libs/data_kinds.h"
#include "support/library_harness.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "vm/vm.h"

namespace {

using vxtest::Arg;

using vxtest::failed;
using Case = vxtest::CallCase;

// Library functions are called by name through a vxtest::Player that each test creates for itself,
// so no script state passes from one test to the next. The table tests give check rows of
// function, arguments and expected text, where a refusal is written as failed(code). StrStr is
// compared with snprintf, and tostring is also driven straight on the machine's stack. The random
// test collects its inputs and the library's answers as parallel lines, runs the Python reference
// once over all the inputs, and compares line by line.
void check(vxtest::Player& p, const std::vector<Case>& cases) { vxtest::check_calls(p, cases); }

const Arg kNil = nullptr;
// The length has to be given: built from the literal alone, the string would end at the zero byte
// and hold just "a".
const std::string kZero("a\0b", 3);

TEST(StringLibrary, Cutting) {
  vxtest::Player p;
  // Positions count from 0, so MidStr("abcdef", 2, 3) gives "cde". A count of 2147483647 from
  // position 2 would pass the 32-bit range if the two were simply added, yet the answer must be
  // the rest of the string. LeftStr takes a negative count as empty, while UnleftStr and
  // UnrightStr refuse it. A fourth argument of 1 makes InsertStr overwrite: "XY" at 2 replaces
  // "cd" and gives "abXYef".
  check(p, {
               {"LeftStr", {"abc", 5}, "\"abc\""},
               {"LeftStr", {"abc", 2}, "\"ab\""},
               {"LeftStr", {"abc", -1}, "\"\""},
               {"RightStr", {"abc", 2}, "\"bc\""},
               {"RightStr", {"abc", 9}, "\"abc\""},
               {"RightStr", {"abc", 0}, "\"\""},
               {"MidStr", {"abcdef", 2, 3}, "\"cde\""},
               {"MidStr", {"abcdef", 4, 10}, "\"ef\""},
               {"MidStr", {"abcdef", 6, 1}, "\"\""},
               {"MidStr", {"abcdef", 1, 0}, "\"\""},
               {"MidStr", {"abcdef", 2, 2147483647}, "\"cdef\""},
               {"MidStr", {"abcdef", -1, 3}, failed(ERR_WRONG_USAGE)},
               {"MidStr", {"abcdef", -1e12, 3}, failed(ERR_WRONG_USAGE)},
               {"UnleftStr", {"abcdef", 2}, "\"abcd\""},
               {"UnleftStr", {"abc", 3}, "\"\""},
               {"UnleftStr", {"abc", -1}, failed(ERR_WRONG_USAGE)},
               {"UnrightStr", {"abcdef", 2}, "\"cdef\""},
               {"UnrightStr", {"abc", 7}, "\"\""},
               {"UnrightStr", {"abc", -1}, failed(ERR_WRONG_USAGE)},
               {"UnrightStr", {std::string("xa\0b", 4), 1}, "\"a\""},  // a C string
               {"UnmidStr", {"abcdef", 1, 2}, "\"adef\""},
               {"UnmidStr", {"abcdef", 4, 10}, "\"abcd\""},
               {"UnmidStr", {"abcdef", 0, 6}, "\"\""},
               {"UnmidStr", {"abcdef", 6, 1}, "\"abcdef\""},
               {"UnmidStr", {"abcdef", 100, 2}, "\"abcdef\""},
               {"UnmidStr", {"abcdef", 2, 2147483647}, "\"ab\""},
               {"UnmidStr", {"abcdef", 3, 0}, "\"abcdef\""},
               {"UnmidStr", {"abcdef", -1, 1}, failed(ERR_WRONG_USAGE)},
               {"UnmidStr", {"abcdef", 1, -1}, failed(ERR_WRONG_USAGE)},
               {"InsertStr", {"abcdef", "XY", 2}, "\"abXYcdef\""},
               {"InsertStr", {"abcdef", "XY", 2, 1}, "\"abXYef\""},
               {"InsertStr", {"abcdef", "XY", 4, 1}, "\"abcdXY\""},
               {"InsertStr", {"abcdef", "XY", 100}, "\"abcdefXY\""},
               {"InsertStr", {"abcdef", "XY", 100, 1}, "\"abcdefXY\""},
               {"InsertStr", {"abcdef", "XY", 0}, "\"XYabcdef\""},
               {"InsertStr", {"", "XY", 3}, "\"XY\""},
               {"InsertStr", {"abc", "", 1}, "\"abc\""},
               {"InsertStr", {"abc", "XY", -1}, failed(ERR_WRONG_USAGE)},
           });
}

TEST(StringLibrary, SearchingAndReplacing) {
  vxtest::Player p;
  // The argument after the strings is 1 for an exact search, which is also the default, and 0 to
  // ignore case; the start position follows it. Matches do not overlap: "aa" is counted in "aaaa"
  // at 0 and 2, so 2 and not 3. An empty search string finds nothing, and a start at or beyond the
  // end is an ordinary miss, but a negative start is refused. ReplaceStr keeps the text before the
  // start: from 2, "abcabc" changes just the "b" at 4.
  check(p, {
               {"FindStr", {"Hello World", "WORLD"}, "-1"},
               {"FindStr", {"Hello World", "WORLD", 0}, "6"},
               {"FindStr", {"Hello World", "WORLD", 0, 7}, "-1"},
               {"FindStr", {"Hello World", "o", 1, 5}, "7"},
               {"FindStr", {"abc", ""}, "-1"},
               {"FindStr", {"", "a"}, "-1"},
               {"FindStr", {"abc", "c", 1, 3}, "-1"},
               {"FindStr", {"abc", "bcd"}, "-1"},
               {"FindStr", {"abc", "a", 1, -1}, failed(ERR_WRONG_USAGE)},
               {"FindStr", {std::string("a\0b\0c", 5), std::string("\0c", 2)}, "3"},
               {"CountStr", {"aaaa", "aa"}, "2"},
               {"CountStr", {"aAaA", "aa", 0}, "2"},
               {"CountStr", {"aaaa", "a", 1, 3}, "1"},
               {"CountStr", {"aaaa", ""}, "0"},
               {"CountStr", {"aaaa", "a", 1, -2}, failed(ERR_WRONG_USAGE)},
               {"ReplaceStr", {"aaaa", "aa", "b"}, "\"bb\""},
               {"ReplaceStr", {"abcabc", "b", "X", 1, 2}, "\"abcaXc\""},
               {"ReplaceStr", {"aBcAbC", "b", "", 0}, "\"acAC\""},
               {"ReplaceStr", {"abc", "", "X"}, "\"abc\""},
               {"ReplaceStr", {"abc", "b", "X", 1, 3}, "\"abc\""},
               {"ReplaceStr", {"abc", "b", "X", 1, -1}, failed(ERR_WRONG_USAGE)},
               {"ReplaceStr", {kZero, std::string("\0", 1), "--"}, "\"a--b\""},
           });
}

TEST(StringLibrary, SplittingTrimmingAndCase) {
  vxtest::Player p;
  // SplitStr also returns the number of parts, one more than the separators found, so an empty
  // string still gives one empty part. A zero byte is kept in the earlier parts but ends the last
  // one: "a\0b,c\0d" gives "a\0b" and "c". TrimStr's last argument picks the left end with 0 and
  // the right end with 1. The characters '@', '[' and '{' lie right beside the ASCII letter ranges
  // and must not change, nor may the high bytes.
  check(p, {
               {"SplitStr", {"a,,b", ","}, "{#0=\"a\" #1=\"\" #2=\"b\"}, 3"},
               {"SplitStr", {",a,", ","}, "{#0=\"\" #1=\"a\" #2=\"\"}, 3"},
               {"SplitStr", {"", ","}, "{#0=\"\"}, 1"},
               {"SplitStr", {"abc", ","}, "{#0=\"abc\"}, 1"},
               {"SplitStr", {std::string("a\0b,c\0d", 7), ","}, "{#0=\"a\\x00b\" #1=\"c\"}, 2"},
               {"SplitStr", {"a,b", ",,"}, failed(ERR_WRONG_USAGE)},
               {"SplitStr", {"a,b", ""}, failed(ERR_WRONG_USAGE)},
               {"TrimStr", {"xxabcxx", "x", 0}, "\"abcxx\""},
               {"TrimStr", {"xxabcxx", "x", 1}, "\"xxabc\""},
               {"TrimStr", {"xxxx", "x", 1}, "\"\""},
               {"TrimStr", {"abc", "xy", 1}, failed(ERR_WRONG_USAGE)},
               {"UpperStr", {std::string("a\0z\xE4{", 5)}, "\"A\\x00Z\\xE4{\""},
               {"LowerStr", {"AbC@[\xC4"}, "\"abc@[\\xC4\""},
               {"StrToArray", {"AB"}, "{#0=65 #1=66 #2=0}"},
               {"StrToArray", {""}, "{#0=0}"},
           });
}

TEST(StringLibrary, NumbersAndText) {
  vxtest::Player p;
  // StrStr cuts digits and does not round: 1.5e20 with 0 places becomes "1e+20", where rounding
  // would give 2e+20. HexStr takes the signed and the unsigned 32-bit range, so -1 and 4294967295
  // print alike. Val returns the number and the characters it used: "-12.5xyz" gives -12.5 and 5.
  // ToNumber wraps "  -1" to 4294967295 in base 16 but keeps the sign in base 10, and nine F
  // digits stop at the 32-bit maximum.
  check(p, {
               {"StrStr", {3.14159}, "\"3.14\""},
               {"StrStr", {3.14159, 0}, "\"3\""},
               {"StrStr", {3.14159, -1}, "\"3.\""},
               {"StrStr", {3.5, 2}, "\"3.5\""},
               {"StrStr", {2, 2}, "\"2\""},
               {"StrStr", {-0.125, 1}, "\"-0.1\""},
               // In exponent notation the mantissa is cut and the exponent kept.
               {"StrStr", {1.5e20, 0}, "\"1e+20\""},
               {"StrStr", {1.5e20, 2}, "\"1.5e+20\""},
               {"StrStr", {1.23456e-7, 2}, "\"1.23e-07\""},
               {"StrStr", {1e300 * 1e300, 2}, "\"inf\""},
               {"HexStr", {255}, "\"$FF\""},
               {"HexStr", {-1}, "\"$FFFFFFFF\""},
               {"HexStr", {0}, "\"$0\""},
               {"HexStr", {4294967295.0}, "\"$FFFFFFFF\""},
               {"HexStr", {2147483648.0}, "\"$80000000\""},
               {"BinStr", {5, DATA_BYTE}, "\"00000101\""},
               {"BinStr", {-1, DATA_SHORT}, "\"1111111111111111\""},
               {"BinStr", {6}, "\"00000000000000000000000000000110\""},
               {"BinStr", {6, 99}, "\"\""},
               {"PadNum", {7, 3}, "\"007\""},
               {"PadNum", {1234, 2}, "\"1234\""},
               {"PadNum", {0, 1}, "\"0\""},
               {"PadNum", {5, 70}, "\"" + std::string(69, '0') + "5\""},
               {"PadNum", {-1, 3}, failed(ERR_WRONG_USAGE)},
               {"PadNum", {1, 0}, failed(ERR_WRONG_USAGE)},
               {"Val", {"$1F"}, "31, 3"},
               {"Val", {"abc"}, "0, 0"},
               {"Val", {"-12.5xyz"}, "-12.5, 5"},
               {"Val", {"%101"}, "5, 4"},
               {"ToNumber", {"ff", 16}, "255"},
               {"ToNumber", {"0xff", 16}, "255"},
               {"ToNumber", {"  -1", 16}, "4294967295"},
               {"ToNumber", {"-2", 10}, "-2"},
               {"ToNumber", {"12x"}, "0"},
               {"ToNumber", {"12 x", 16}, "0"},
               {"ToNumber", {"12 ", 8}, "10"},
               {"ToNumber", {"", 16}, "0"},
               {"ToNumber", {"FFFFFFFFF", 16}, "4294967295"},
               {"ToNumber", {"z", 36}, "35"},
               {"ToNumber", {"1z", 37}, failed(ERR_WRONG_USAGE)},
               {"ToNumber", {"1", 1}, failed(ERR_WRONG_USAGE)},
               {"ToNumber", {Arg::table({}), 10}, "0"},
               {"ToNumber", {"42"}, "42"},
               {"Chr", {65}, "\"A\""},
               {"Chr", {0}, "\"\""},
               {"Chr", {255}, "\"\\xFF\""},
               {"Chr", {256}, failed(ERR_WRONG_USAGE)},
               {"Chr", {-1}, failed(ERR_WRONG_USAGE)},
               {"Asc", {"AB"}, "65"},
               {"Asc", {"\xFF"}, "255"},
               {"Asc", {""}, "0"},
               {"StrLen", {std::string("\0", 1)}, "1"},
               {"StrLen", {kNil}, "0"},
               {"StrLen", {12.5}, "4"},
               {"AddStr", {kZero, 7}, "\"a\\x00b7\""},
               {"AddStr", {kNil, "x"}, "\"x\""},
               {"ToString", {kNil}, "\"Nil\""},
               {"ToString", {0.5}, "\"0.5\""},
               {"ToString", {kZero}, "\"a\\x00b\""},
           });
}

// StrStr's text before the cut is the C library's "%.14g" in the "C"
// locale, for numbers of every kind and magnitude.
TEST(StringLibrary, StrStrWritesNumbersAsPrintfDoes) {
  vxtest::Player p;
  // The fixed seed gives the same numbers on each run, so a failing value can be reproduced.
  std::mt19937_64 rng(7);
  // These values sit where "%.14g" changes form: 99999999999999 has 14 digits and is written
  // plainly, 1e14 has 15 and becomes "1e+14"; 1e-4 stays "0.0001" while 1e-5 turns to an exponent.
  // The rest cover the negative zero, the smallest denormal and both infinities.
  std::vector<double> values = {0.0, -0.0,       1e14,      99999999999999.0, 1e-5,      1e-4,
                                0.1, 123456.789, -2.5e-300, 5e-324,           1.0 / 0.0, -1.0 / 0.0};
  for (int i = 0; i < 3000; ++i) {
    uint64_t bits = rng();
    double d;
    // Random bits copied into a double reach all signs and exponents. Converting the integer by
    // value would give just large positive whole numbers.
    std::memcpy(&d, &bits, sizeof d);
    if (std::isnan(d)) continue;  // the sign of a NaN's text is the platform's business
    values.push_back(d);
    // Random bit patterns are mostly huge or tiny, so this adds everyday fractions from -1000000
    // to 999999 over 1 to 1000. The cast to a signed type comes before the subtraction, which
    // would otherwise wrap for small draws.
    values.push_back(double(int64_t(rng() % 2000000) - 1000000) / double(1 + rng() % 1000));
  }
  for (double v : values) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.14g", v);
    // A limit of 100 places is more than "%.14g" can write, so nothing is cut and the whole text
    // is compared.
    EXPECT_EQ(p.call("StrStr", {v, 100})[0].text, expected);
  }
}

TEST(StringLibrary, ToStringOfOtherValues) {
  vxtest::Player p;
  vxVMState* L = p.L;
  // A table whose metatable gives __tostring: the metamethod's text.
  vm_new_table(L);
  // The absolute index stays valid while the metatable, its key and the closure are pushed above
  // the table.
  int t = vm_get_top(L);
  vm_new_table(L);
  vm_push_string(L, "__tostring");
  vm_push_cclosure(
      L,
      [](vxVMState* S) {
        vm_push_string(S, "my table");
        return 1;
      },
      0);
  // The stack holds the metatable, the key and the closure at this point, which puts the metatable
  // at -3.
  vm_set_table(L, -3);
  vm_set_metatable(L, t);
  vm_push_string(L, "tostring");
  vm_get_table(L, VM_GLOBALSINDEX);
  ASSERT_EQ(vm_type(L, -1), VM_TFUNCTION) << "ToString is the global tostring";
  vm_push_value(L, t);
  ASSERT_EQ(vm_pcall(L, 1, 1, 0), 0);
  EXPECT_STREQ(vm_to_string(L, -1), "my table");
  vm_set_top(L, 0);

  // The lambdas capture nothing, so they convert to plain function pointers. Just the start of the
  // text is given, since the address after "0x" differs from run to run.
  struct Typed {
    void (*push)(vxVMState*);
    const char* prefix;
  } typed[] = {
      {[](vxVMState* S) { vm_new_table(S); }, "Table: 0x"},
      {[](vxVMState* S) {
         vm_push_cclosure(
             S, [](vxVMState*) { return 0; }, 0);
       },
       "Function: 0x"},
      {[](vxVMState* S) { vm_push_light_userdata(S, S); }, "UserData: 0x"},
  };
  for (const Typed& c : typed) {
    vm_push_string(L, "tostring");
    vm_get_table(L, VM_GLOBALSINDEX);
    c.push(L);
    ASSERT_EQ(vm_pcall(L, 1, 1, 0), 0);
    // Searching backwards from position 0 can match nowhere but at the start, so a result of 0
    // means that the text begins with the prefix.
    EXPECT_EQ(std::string(vm_to_string(L, -1)).rfind(c.prefix, 0), 0u) << vm_to_string(L, -1);
    vm_set_top(L, 0);
  }
  EXPECT_EQ(vxtest::result_text(p.call("ToString", {})), failed(ERR_NOT_ENOUGH_ARGUMENTS));
}

TEST(StringLibrary, ArgumentCountsAndTypes) {
  vxtest::Player p;
  struct Counts {
    const char* function;
    int min, max;
  } counts[] = {
      {"LowerStr", 1, 1},   {"UpperStr", 1, 1}, {"Val", 1, 1},      {"StrStr", 1, 2},   {"UnrightStr", 2, 2},
      {"UnleftStr", 2, 2},  {"Chr", 1, 1},      {"MidStr", 3, 3},   {"RightStr", 2, 2}, {"LeftStr", 2, 2},
      {"FindStr", 2, 4},    {"AddStr", 2, 2},   {"HexStr", 1, 1},   {"Asc", 1, 1},      {"StrLen", 1, 1},
      {"ReplaceStr", 3, 5}, {"BinStr", 1, 2},   {"SplitStr", 2, 2}, {"PadNum", 2, 2},   {"StrToArray", 1, 1},
      {"TrimStr", 3, 3},    {"ToString", 1, 1}, {"ToNumber", 1, 2}, {"UnmidStr", 3, 3}, {"CountStr", 2, 4},
      {"InsertStr", 3, 4},
  };
  for (const Counts& c : counts) {
    // The smallest min in the table is 1, so min - 1 cannot wrap when it becomes a size. The same
    // number fills every place, even where a string or table belongs: a wrong count must be
    // reported as such, whatever the argument types. For FindStr, with 2 to 4 arguments, this
    // makes lists of 1 and 5.
    std::vector<Arg> few(size_t(c.min - 1), Arg(1)), many(size_t(c.max + 1), Arg(1));
    EXPECT_EQ(p.call(c.function, few).code, ERR_NOT_ENOUGH_ARGUMENTS) << c.function;
    EXPECT_EQ(p.call(c.function, many).code, ERR_TOO_MANY_ARGUMENTS) << c.function;
  }
  // A string that reads as a number is accepted for a number, so "2" cuts two characters, while
  // "x" is refused.
  check(p, {
               {"LeftStr", {Arg::table({}), 1}, failed(ERR_STRING_EXPECTED)},
               {"LeftStr", {"abc", "x"}, failed(ERR_NUMBER_EXPECTED)},
               {"LeftStr", {"abc", "2"}, "\"ab\""},
               {"HexStr", {"x"}, failed(ERR_NUMBER_EXPECTED)},
           });
}

// Random byte strings (zero bytes, high bytes, letters in both cases) through
// the search functions, against python3's bytes methods with the library's
// rules for empty strings and starts beyond the end.
const char* kReference = R"(
import sys
def h(b): return b.hex() or "-"
def u(x): return b"" if x == "-" else bytes.fromhex(x)
def replace_folded(s, old, new, start):
    low, lold = s.lower(), old.lower()
    out, done = [s[:start]], start
    p = low.find(lold, start)
    while p >= 0:
        out += [s[done:p], new]
        done = p + len(old)
        p = low.find(lold, done)
    out.append(s[done:])
    return b"".join(out)
for line in open(sys.argv[1]):
    op, s, sub, new, exact, start = line.split()
    s, sub, new, exact, start = u(s), u(sub), u(new), exact == "1", int(start)
    hs, hsub = (s, sub) if exact else (s.lower(), sub.lower())
    none = not s or not sub or start >= len(s)
    if op == "find": r = -1 if none else hs.find(hsub, start)
    elif op == "count": r = 0 if none else hs.count(hsub, start)
    elif op == "replace":
        r = h(s) if none else h(s[:start] + s[start:].replace(sub, new) if exact else replace_folded(s, sub, new, start))
    elif op == "split":
        parts = s.split(sub)
        parts[-1] = parts[-1].split(b"\0")[0]
        r = str(len(parts)) + ":" + ",".join(h(x) for x in parts)
    elif op == "trim": r = h(s.rstrip(sub) if exact else s.lstrip(sub))
    elif op == "upper": r = h(s.upper())
    elif op == "lower": r = h(s.lower())
    print(r)
)";

// Writes bytes in the form the Python helpers h and u use: lower-case digits, and "-" for an empty
// string. The reference splits its lines at blanks, so an empty field would vanish and shift the
// ones after it.
std::string hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The bytes are read as unsigned because a high byte such as 0xFF may be negative as a plain
  // char, and the shift would then index before the digits.
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out.empty() ? std::string("-") : out;
}

TEST(StringLibrary, SearchesAgreeWithPythonOnRandomBytes) {
  vxtest::Player p;
  std::mt19937 rng(19);
  // A small alphabet makes matches frequent. 0xC4 and 0xE4 are a case pair in Latin-1 but must
  // stay distinct, as Python's bytes methods fold ASCII letters only.
  const char alphabet[] = {'a', 'A', 'b', 'B', 'z', '\0', '\xFF', '\xC4', '\xE4', ','};
  auto random_string = [&](size_t max) {
    std::string s(rng() % (max + 1), '\0');
    for (char& c : s) c = alphabet[rng() % sizeof alphabet];
    return s;
  };
  // The order matters: long cases pick with i % 3 and so get just the first three, the functions
  // that take a start and a case flag.
  const char* ops[] = {"find", "count", "replace", "split", "trim", "upper", "lower"};
  std::string cases, ours;
  // The last cases search long strings without regard to case, so that
  // matches fall across the blocks the search folds (64 KB each).
  for (int i = 0; i < 1430; ++i) {
    bool long_case = i >= 1400;
    std::string op = long_case ? ops[i % 3] : ops[i % 7];
    std::string s = long_case ? std::string(60000 + rng() % 150000, 'a') : random_string(40);
    if (long_case)
      for (int k = 0; k < 40; ++k) s[rng() % s.size()] = "bBzZ"[rng() % 4];
    // SplitStr and TrimStr refuse anything but a single byte here, so they get exactly one. For
    // the others the string may be empty, which exercises the rule for empty searches.
    std::string sub = op == "split" || op == "trim" ? std::string(1, alphabet[rng() % sizeof alphabet])
                                                    : random_string(i % 5 == 0 ? 1 : 4);
    std::string replacement = random_string(3);
    if (long_case) sub = std::string("aAb").substr(0, 1 + rng() % 3) + "zZ"[rng() % 2];
    // For TrimStr this flag chooses the end instead of the case rule: 1 trims the right and 0 the
    // left, as the reference does with rstrip and lstrip.
    int exact = long_case ? 0 : int(rng() % 2);
    // The range runs to two past the length, so some starts fall at or beyond the end.
    int start = int(rng() % (s.size() + 3));
    // The check keeps the highest index written, start + 65536, inside the string. The 'Z' lands
    // on one of the last two bytes of the first 65536 or on the first byte after them; in that
    // last place a match for "az" has one byte on each side.
    if (long_case && start + 65537u < s.size())
      s[size_t(start) + 65534 + rng() % 3] = 'Z';  // across the first block's end
    vxtest::CallResult r;
    std::string got;
    if (op == "find") r = p.call("FindStr", {s, sub, exact, start});
    if (op == "count") r = p.call("CountStr", {s, sub, exact, start});
    if (op == "find" || op == "count") got = vxtest::result_text(r);
    if (op == "replace") {
      r = p.call("ReplaceStr", {s, sub, replacement, exact, start});
      got = hex(r[0].text);
    }
    if (op == "split") {
      r = p.call("SplitStr", {s, sub});
      // Builds the form the reference prints, the count, a colon and the parts in hex: "a,b" split
      // at "," becomes "2:61,62".
      got = vxtest::result_text({0, {r[1]}}) + ":";
      for (int k = 0; k < int(r[1].number); ++k) got += (k ? "," : "") + hex(r[0]["#" + std::to_string(k)].text);
    }
    if (op == "trim") {
      r = p.call("TrimStr", {s, sub, exact});
      got = hex(r[0].text);
    }
    if (op == "upper" || op == "lower") {
      r = p.call(op == "upper" ? "UpperStr" : "LowerStr", {s});
      got = hex(r[0].text);
    }
    ASSERT_EQ(r.code, 0) << op;
    // The six fields must keep the order in which the reference unpacks them, even for operations
    // that ignore some of them.
    cases += op + " " + hex(s) + " " + hex(sub) + " " + hex(replacement) + " " + std::to_string(exact) + " " +
             std::to_string(start) + "\n";
    ours += got + "\n";
  }
  vxtest::TempDir dir;
  // One Python process answers all the cases, with the path of the case file as sys.argv[1].
  vxtest::ProcessResult py = vxtest::run_process({"/usr/bin/python3", "-c", kReference, dir.write("cases", cases)});
  ASSERT_EQ(py.exit_status, 0) << py.err;
  std::vector<std::string> a, b, c;
  auto lines = [](const std::string& t, std::vector<std::string>* out) {
    // Each line must end in a line feed, because the next one starts just past the line feed
    // found. The texts built above end so, and so does what print writes.
    for (size_t at = 0, end; at < t.size(); at = end + 1) out->push_back(t.substr(at, (end = t.find('\n', at)) - at));
  };
  lines(ours, &a);
  lines(py.out, &b);
  lines(cases, &c);
  // Equal sizes must be established first, since the loop uses one index for both lists.
  ASSERT_EQ(a.size(), b.size());
  // An expectation rather than an assertion lets the loop go on, so every disagreement is listed
  // with the input line that caused it.
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << c[i];
}

}  // namespace

// The math script library: arithmetic, rounding, trigonometry, logarithms,
// random numbers and 32-bit bit operations on the language's numbers.
// Domain errors of the C library's functions are no script errors: their
// result is the IEEE value (NaN or an infinity).
#include <cmath>

#include "core/args.h"
#include "core/errors.h"
#include "core/library.h"
#include "libs/bit_ops.h"
#include "libs/data_kinds.h"
#include "libs/random.h"
#include "vm/convert.h"
#include "vm/vmaux.h"

namespace {

constexpr double kPi = 3.141592653589793;
// Pi divided by 180: Rad multiplies by it and Deg divides by it, so 180 degrees give pi.
constexpr double kRadiansPerDegree = 0.017453292519943295;

double number(vxVMState* L, int index) { return vmaux_check_number(L, index); }
// An integer keeps its 32-bit pattern (4294967295 is all bits set).
uint32_t integer(vxVMState* L, int index) { return uint32_t(vmaux_check_int(L, index)); }
// A count is truncated toward zero, saturating.
int count(vxVMState* L, int index) { return vx_to_int32(vmaux_check_number(L, index)); }

// The 1 tells how many values were pushed. Functions that fail return an error code in the same
// place, without pushing.
int result(vxVMState* L, double v) {
  vm_push_number(L, v);
  return 1;
}

// The functions of one number argument.
template <double (*F)(double)>
int unary(vxVMState* L) {
  // The two numbers are the least and the greatest count of arguments; the check comes before any
  // argument is read.
  check_arg_count(L, 1, 1);
  return result(L, F(number(L, 1)));
}

template <double (*F)(double, double)>
int binary(vxVMState* L) {
  check_arg_count(L, 2, 2);
  return result(L, F(number(L, 1), number(L, 2)));
}

// These wrappers give each operation one plain signature on doubles, so that it can be a template
// argument of unary or binary.
double abs_of(double x) { return std::fabs(x); }
double sin_of(double x) { return std::sin(x); }
double cos_of(double x) { return std::cos(x); }
double tan_of(double x) { return std::tan(x); }
double asin_of(double x) { return std::asin(x); }
double acos_of(double x) { return std::acos(x); }
double atan_of(double x) { return std::atan(x); }
double ceil_of(double x) { return std::ceil(x); }
double floor_of(double x) { return std::floor(x); }
double sqrt_of(double x) { return std::sqrt(x); }
double exp_of(double x) { return std::exp(x); }
double ln_of(double x) { return std::log(x); }
// Logarithms of other bases go through the change of base from log10.
double ld_of(double x) { return std::log10(x) / std::log10(2.0); }
double log_of(double x) { return std::log10(x); }
double deg_of(double x) { return x / kRadiansPerDegree; }
double rad_of(double x) { return x * kRadiansPerDegree; }
// Cuts toward zero and saturates: -3.7 gives -3, and 1e10 gives 2147483647.
double int_of(double x) { return vx_to_int32(x); }
// The fraction keeps the sign of the argument: -3.25 gives -0.25. The whole part is dropped.
double frac_of(double x) {
  double whole;
  return std::modf(x, &whole);
}
// Ties go to even in the default rounding mode; the result is a 32-bit
// integer, so values beyond saturate (NaN gives 0).
double round_of(double x) { return vx_to_int32(std::nearbyint(x)); }
// NaN fails both comparisons and gives 0.
double sgn_of(double x) { return x > 0 ? 1 : x < 0 ? -1 : 0; }
// The first script argument is y and the second is x, as in the C function.
double atan2_of(double y, double x) { return std::atan2(y, x); }
double pow_of(double x, double y) { return std::pow(x, y); }
double add_of(double a, double b) { return a + b; }
double sub_of(double a, double b) { return a - b; }
double mul_of(double a, double b) { return a * b; }

// The n-th root as a power: Rt(8, 3) is 8 to the power 1/3, about 2. A negative x gives NaN unless
// 1/n is a whole number, so Rt(-8, 3) is NaN. A zero n is refused before 1/n is formed.
int Rt(vxVMState* L) {
  check_arg_count(L, 2, 2);
  double x = number(L, 1), n = number(L, 2);
  if (n == 0) return ERR_DIVISION_BY_ZERO;
  if (n < 0) return ERR_WRONG_USAGE;
  return result(L, std::pow(x, 1 / n));
}

int Div(vxVMState* L) {
  check_arg_count(L, 2, 2);
  double a = number(L, 1), b = number(L, 2);
  // Negative zero equals 0 as well, so both zeros give the script error and not an infinity.
  if (b == 0) return ERR_DIVISION_BY_ZERO;
  return result(L, a / b);
}

// fmod gives the result the sign of the dividend: Mod(-7, 3) is -1, not 2.
int Mod(vxVMState* L) {
  check_arg_count(L, 2, 2);
  double a = number(L, 1), b = number(L, 2);
  if (b == 0) return ERR_DIVISION_BY_ZERO;
  return result(L, std::fmod(a, b));
}

// Min and Max keep the running value on ties, and a NaN after the first
// argument never replaces it (the comparison is false).
template <bool kMin>
int extreme(vxVMState* L) {
  // A greatest count of 0 sets no upper limit; the loop below takes however many arguments there
  // are.
  check_arg_count(L, 2, 0);
  int n = vm_get_top(L);
  // Min(3, 1, 2) goes from 3 to 1 and stays there. A NaN as the first argument stays to the end,
  // because each comparison with it is false.
  double best = number(L, 1);
  for (int i = 2; i <= n; ++i) {
    double b = number(L, i);
    if (kMin ? b < best : b > best) best = b;
  }
  return result(L, best);
}

// Splits x into m and e with x = m * 2^e and the size of m from 0.5 up to but not including 1: 8
// gives 0.5 and 4. Zero gives 0 and 0. Both values are pushed, m first, hence the 2.
int FrExp(vxVMState* L) {
  check_arg_count(L, 1, 1);
  int e = 0;
  double m = std::frexp(number(L, 1), &e);
  vm_push_number(L, m);
  vm_push_number(L, e);
  return 2;
}

// The reverse of FrExp: LdExp(0.5, 4) gives 8. A fractional exponent is truncated first.
int LdExp(vxVMState* L) {
  check_arg_count(L, 2, 2);
  return result(L, std::ldexp(number(L, 1), count(L, 2)));
}

// One wrap into [lo, hi), not a modulo.
int Wrap(vxVMState* L) {
  check_arg_count(L, 3, 3);
  double x = number(L, 1), lo = number(L, 2), hi = number(L, 3);
  // With the range 0 to 10, -1 gives 9, but -15 gives -5, which is still outside.
  if (x < lo) return result(L, hi + (x - lo));
  // hi itself is outside the range: with 0 to 10, 10 becomes 0 and 12 becomes 2.
  if (x >= hi) return result(L, lo + (x - hi));
  return result(L, x);
}

// The lower bound is tested first, so it wins when lo is above hi and x is below both. A NaN x
// passes through unchanged.
int Limit(vxVMState* L) {
  check_arg_count(L, 3, 3);
  double x = number(L, 1), lo = number(L, 2), hi = number(L, 3);
  return result(L, x < lo ? lo : x > hi ? hi : x);
}

int Rnd(vxVMState* L) {
  check_arg_count(L, 1, 1);
  // The limit is truncated before it is tested, so 0.5 becomes 0 and gives the division error.
  int n = count(L, 1);
  if (n == 0) return ERR_DIVISION_BY_ZERO;
  if (n < 0) return ERR_WRONG_USAGE;
  // With a limit of 10, a random value of 0.37 becomes 3.7 and is cut to 3.
  return result(L, std::trunc(random_unit() * n));
}

int RndF(vxVMState* L) {
  check_arg_count(L, 0, 0);
  return result(L, random_unit());
}

int Shr(vxVMState* L) {
  check_arg_count(L, 2, 2);
  // The count is passed on as it is, negative or large values included; bits_shift_right decides
  // about them.
  return result(L, bits_shift_right(integer(L, 1), count(L, 2)));
}

int Shl(vxVMState* L) {
  check_arg_count(L, 2, 2);
  return result(L, bits_shift_left(integer(L, 1), count(L, 2)));
}

// The cast makes bit 31 a sign: 4294967288 is shifted as -8.
int Sar(vxVMState* L) {
  check_arg_count(L, 2, 2);
  return result(L, bits_shift_arithmetic(int32_t(integer(L, 1)), count(L, 2)));
}

// The bit argument of BitSet, BitClear and BitTest: 0 to 31.
int bit_arg(vxVMState* L, uint32_t* x, uint32_t* mask) {
  check_arg_count(L, 2, 2);
  *x = integer(L, 1);
  int bit = count(L, 2);
  // Shifting 1u by a negative count or by 32 and more is undefined in C++, so the range is checked
  // before the mask is made.
  if (bit < 0 || bit > 31) return ERR_WRONG_USAGE;
  *mask = 1u << bit;
  return 0;
}

// The result is unsigned: setting bit 31 of 0 gives 2147483648, not a negative number.
int BitSet(vxVMState* L) {
  uint32_t x, mask;
  if (int rc = bit_arg(L, &x, &mask)) return rc;
  return result(L, x | mask);
}

// Clearing bit 1 of 7 uses the mask 2 and gives 5.
int BitClear(vxVMState* L) {
  uint32_t x, mask;
  if (int rc = bit_arg(L, &x, &mask)) return rc;
  return result(L, x & ~mask);
}

// The result is brought to 1 or 0; the masked value itself would be 8 for bit 3.
int BitTest(vxVMState* L) {
  uint32_t x, mask;
  if (int rc = bit_arg(L, &x, &mask)) return rc;
  return result(L, (x & mask) ? 1 : 0);
}

int BitXor(vxVMState* L) {
  check_arg_count(L, 2, 2);
  return result(L, integer(L, 1) ^ integer(L, 2));
}

// Unsigned as well: the complement of 0 is 4294967295.
int BitComplement(vxVMState* L) {
  check_arg_count(L, 1, 1);
  return result(L, ~integer(L, 1));
}

// The width of a size constant, or 0 for any other value.
int width_of(int size) {
  switch (size) {
    case DATA_LONG: return 32;
    case DATA_SHORT: return 16;
    case DATA_BYTE: return 8;
    default: return 0;
  }
}

template <uint32_t (*F)(uint32_t, int, int)>
int rotate(vxVMState* L) {
  check_arg_count(L, 2, 3);
  uint32_t x = integer(L, 1);
  int n = count(L, 2);
  // Only an absent third argument means 32 bits; a nil that is passed goes to count and its number
  // check.
  int w = width_of(vm_type(L, 3) == VM_TNONE ? DATA_LONG : count(L, 3));
  if (!w) return ERR_WRONG_USAGE;
  return result(L, F(x, n, w));
}

int Cast(vxVMState* L) {
  check_arg_count(L, 3, 3);
  uint32_t x = integer(L, 1);
  // The flag is truncated before the test, so 0.5 counts as unsigned.
  bool is_signed = count(L, 2) != 0;
  int w = width_of(count(L, 3));
  if (!w) return ERR_WRONG_USAGE;
  return result(L, bits_cast(x, is_signed, w));
}

// The names scripts call. The empty last row ends the table, which is passed to both registrations
// without a length.
const vxFunctionEntry kMathFunctions[] = {
    {"Abs", unary<abs_of>},
    {"Sin", unary<sin_of>},
    {"Cos", unary<cos_of>},
    {"Tan", unary<tan_of>},
    {"ASin", unary<asin_of>},
    {"ACos", unary<acos_of>},
    {"ATan", unary<atan_of>},
    {"ATan2", binary<atan2_of>},
    {"Ceil", unary<ceil_of>},
    {"Floor", unary<floor_of>},
    {"Sqrt", unary<sqrt_of>},
    {"Exp", unary<exp_of>},
    {"Ln", unary<ln_of>},
    {"Pow", binary<pow_of>},
    {"Ld", unary<ld_of>},
    {"Log", unary<log_of>},
    {"Rt", Rt},
    {"Deg", unary<deg_of>},
    {"Rad", unary<rad_of>},
    {"Add", binary<add_of>},
    {"Sub", binary<sub_of>},
    {"Mul", binary<mul_of>},
    {"Div", Div},
    {"Mod", Mod},
    {"Min", extreme<true>},
    {"Max", extreme<false>},
    {"Int", unary<int_of>},
    {"Frac", unary<frac_of>},
    {"Round", unary<round_of>},
    {"Sgn", unary<sgn_of>},
    {"FrExp", FrExp},
    {"LdExp", LdExp},
    {"Wrap", Wrap},
    {"Limit", Limit},
    {"Rnd", Rnd},
    {"RndF", RndF},
    {"Shr", Shr},
    {"Shl", Shl},
    {"Sar", Sar},
    {"BitSet", BitSet},
    {"BitClear", BitClear},
    {"BitTest", BitTest},
    {"BitXor", BitXor},
    {"BitComplement", BitComplement},
    {"Ror", rotate<bits_rotate_right>},
    {"Rol", rotate<bits_rotate_left>},
    {"Cast", Cast},
    {nullptr, nullptr},
};

const vxConstantEntry kMathConstants[] = {
    {"PI", nullptr, kPi},
    {nullptr, nullptr, 0},
};

}  // namespace

// When registering the names fails, the functions are already in place, but the constants are not
// added and the random generator is not seeded.
vxErrorCode open_math_library(vxVMState* L) {
  vmaux_register_library(L, nullptr, kMathFunctions, 0);
  vxErrorCode rc = register_library_names(kMathFunctions, "math");
  if (rc) return rc;
  vmaux_register_constants(L, kMathConstants);
  random_seed(random_start_seed());
  return 0;
}

// Number-number arithmetic of the language, shared by the interpreter's
// inline paths and the operator fallback so that both give the same results.
#pragma once

#include <cstdint>

#include "vm/convert.h"
#include "vm/internal.h"

inline double arith_div(vxVMState* L, double a, double b) {
  if (b == 0) vm_raise(L, ERR_DIVISION_BY_ZERO);
  return a / b;
}

// 32-bit integer quotient and remainder, computed in 64 bits so that
// -2147483648 by -1 gives 2147483648 and 0 instead of trapping.
inline double arith_divint(vxVMState* L, double a, double b) {
  int64_t x = vx_to_int32(a), y = vx_to_int32(b);
  if (y == 0) vm_raise(L, ERR_DIVISION_BY_ZERO);
  return double(x / y);
}

inline double arith_mod(vxVMState* L, double a, double b) {
  int64_t x = vx_to_int32(a), y = vx_to_int32(b);
  if (y == 0) vm_raise(L, ERR_DIVISION_BY_ZERO);
  return double(x % y);
}

// Shift counts are (signed 32-bit count AND 63); 32 or more gives 0.
inline double arith_lsh(double a, double b) {
  uint32_t x = vx_to_uint32(a);
  int c = vx_to_int32(b) & 63;
  return c >= 32 ? 0.0 : double(uint32_t(x << c));
}

inline double arith_rsh(double a, double b) {
  uint32_t x = vx_to_uint32(a);
  int c = vx_to_int32(b) & 63;
  return c >= 32 ? 0.0 : double(x >> c);
}

double arith_numbers(vxVMState* L, vxEvent op, double a, double b);

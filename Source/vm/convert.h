// The one conversion of script numbers to 32-bit integers, shared by the
// machine and the library helpers. NaN is mapped explicitly (the language
// leaves it unspecified; C++ would make it undefined behaviour).
#pragma once

#include <cstdint>

// Truncation toward zero; values beyond the range saturate; NaN gives 0.
inline int32_t vx_to_int32(double d) {
  if (d != d) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return int32_t(d);
}

// 2^31 .. 2^32-1 truncate to themselves, 2^32 and more give 4294967295, and
// everything below 2^31 is the bit pattern of the signed conversion (so -1
// gives 4294967295). NaN gives 0.
inline uint32_t vx_to_uint32(double d) {
  if (d != d) return 0;
  if (d >= 2147483648.0) return d >= 4294967296.0 ? 0xFFFFFFFFu : uint32_t(d);
  return uint32_t(vx_to_int32(d));
}

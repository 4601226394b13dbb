// The math library's 32-bit shifts, rotations and casts, with every shift
// count the C language leaves undefined given a result: a shift by a
// negative count or by 32 or more moves every bit out (0).
#pragma once

#include <cstdint>

inline uint32_t bits_shl(uint32_t v, int64_t n) { return n < 0 || n >= 32 ? 0 : v << n; }
inline uint32_t bits_shr(uint32_t v, int64_t n) { return n < 0 || n >= 32 ? 0 : v >> n; }

// Shl, Shr: the count taken modulo 64; 32 or more gives 0.
inline uint32_t bits_shift_left(uint32_t v, int n) { return bits_shl(v, n & 63); }
inline uint32_t bits_shift_right(uint32_t v, int n) { return bits_shr(v, n & 63); }
// Sar: the count modulo 64; 32 or more shifts by 31 (the sign fills all).
inline int32_t bits_shift_arithmetic(int32_t v, int n) {
  int k = n & 63;
  return v >> (k >= 32 ? 31 : k);
}

inline uint32_t bits_width_mask(int w) { return w >= 32 ? 0xFFFFFFFFu : (1u << w) - 1u; }

// Rol within w bits (32, 16 or 8). In 32 bits the count is taken modulo 32;
// in fewer it is not reduced: counts from 0 to w rotate, and larger ones
// leave only the bits shifted within w.
inline uint32_t bits_rotate_left(uint32_t x, int n, int w) {
  uint32_t v = x & bits_width_mask(w);
  if (w == 32) {
    int k = n & 31;
    return k ? (v << k) | (v >> (32 - k)) : v;
  }
  return (bits_shl(v, n) | bits_shr(v, int64_t(w) - n)) & bits_width_mask(w);
}

// Ror within w bits. In 32 bits both shift counts (32 - n and n) are taken
// modulo 64, so a count of 0 keeps the value and counts from 33 up give 0.
inline uint32_t bits_rotate_right(uint32_t x, int n, int w) {
  uint32_t v = x & bits_width_mask(w);
  if (w == 32) return bits_shl(v, (32 - int64_t(n)) & 63) | bits_shr(v, n & 63);
  return (bits_shl(v, int64_t(w) - n) | bits_shr(v, n)) & bits_width_mask(w);
}

// The low w bits of x, read as a signed or an unsigned value.
inline double bits_cast(uint32_t x, bool is_signed, int w) {
  if (w == 32) return is_signed ? double(int32_t(x)) : double(x);
  if (w == 16) return is_signed ? double(int16_t(uint16_t(x))) : double(uint16_t(x));
  return is_signed ? double(int8_t(uint8_t(x))) : double(uint8_t(x));
}

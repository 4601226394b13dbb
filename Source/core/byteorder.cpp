/*
 * Moves integers between a stream and a fixed byte order by shifting single bytes, so the result
 * does not depend on the host's own order.
 */
#include "core/byteorder.h"

#include "core/stream.h"

// The readers combine the bytes as ints without checking the end: a -1 byte
// sets its own bits and every higher bit of the result.
uint32_t read_u32_be(vxStream* s) {
  // Declarators are evaluated left to right, so the bytes arrive in stream order. Calls placed
  // inside the expression below would have no fixed order.
  int a = stream_getc(s), b = stream_getc(s), c = stream_getc(s), d = stream_getc(s);
  return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d);
}

uint32_t read_u32_le(vxStream* s) {
  int a = stream_getc(s), b = stream_getc(s), c = stream_getc(s), d = stream_getc(s);
  return (uint32_t(d) << 24) | (uint32_t(c) << 16) | (uint32_t(b) << 8) | uint32_t(a);
}

int16_t read_s16_be(vxStream* s) {
  int a = stream_getc(s), b = stream_getc(s);
  // The cast gives the sign: bytes FF FE make 0xFFFE, which is -2.
  return int16_t((uint32_t(a) << 8) | uint32_t(b));
}

int16_t read_s16_le(vxStream* s) {
  int a = stream_getc(s), b = stream_getc(s);
  return int16_t((uint32_t(b) << 8) | uint32_t(a));
}

void write_u32_be(vxStream* s, uint32_t v) {
  // The mask keeps a single byte and makes the argument non-negative.
  stream_putc(s, int(v >> 24) & 0xFF);
  stream_putc(s, int(v >> 16) & 0xFF);
  stream_putc(s, int(v >> 8) & 0xFF);
  stream_putc(s, int(v) & 0xFF);
}

void write_u32_le(vxStream* s, uint32_t v) {
  stream_putc(s, int(v) & 0xFF);
  stream_putc(s, int(v >> 8) & 0xFF);
  stream_putc(s, int(v >> 16) & 0xFF);
  stream_putc(s, int(v >> 24) & 0xFF);
}

void write_u16_be(vxStream* s, uint32_t v) {
  // Bits above the low 16 are dropped: 0x12345 is written as 23 45.
  stream_putc(s, int(v >> 8) & 0xFF);
  stream_putc(s, int(v) & 0xFF);
}

void write_u16_le(vxStream* s, uint32_t v) {
  stream_putc(s, int(v) & 0xFF);
  stream_putc(s, int(v >> 8) & 0xFF);
}

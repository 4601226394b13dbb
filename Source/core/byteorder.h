// 16- and 32-bit integers in a fixed byte order, read and written one byte at
// a time through a stream. A byte read past the end counts as -1 (all bits
// set), so callers that must notice truncation check stream_eof themselves.
#pragma once

#include <cstdint>

struct vxStream;

uint32_t read_u32_be(vxStream* s);
uint32_t read_u32_le(vxStream* s);
int16_t read_s16_be(vxStream* s);
int16_t read_s16_le(vxStream* s);
void write_u32_be(vxStream* s, uint32_t v);
void write_u32_le(vxStream* s, uint32_t v);
void write_u16_be(vxStream* s, uint32_t v);
void write_u16_le(vxStream* s, uint32_t v);

// The same orders on memory buffers, for decoders that read a whole chunk.
inline uint32_t peek_u32_be(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint32_t peek_u32_le(const uint8_t* p) {
  return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}
inline uint16_t peek_u16_be(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint16_t peek_u16_le(const uint8_t* p) { return uint16_t((p[1] << 8) | p[0]); }
inline void poke_u32_be(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline void poke_u32_le(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void poke_u16_be(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void poke_u16_le(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

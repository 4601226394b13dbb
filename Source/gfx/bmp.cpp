// The BMP reader.
#include "gfx/bmp.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "core/byteorder.h"
#include "core/mem.h"
#include "core/stream.h"
#include "gfx/codec_common.h"

namespace {

// One channel of a bit-field pixel, scaled to 8 bits.
struct Field {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  explicit Field(uint32_t m) : mask(m) {
    if (!m) return;
    shift = std::countr_zero(m);
    // The field's width up to its highest bit, so a mask with holes still
    // gives values below 2^bits.
    bits = std::bit_width(m >> shift);
  }
  uint32_t get(uint32_t p) const {
    if (!bits) return 0;
    uint32_t v = (p & mask) >> shift;
    if (bits >= 8) return (v >> (bits - 8)) & 0xFF;  // the field's top 8 bits
    uint32_t max = (1u << bits) - 1;
    return (v * 255 + max / 2) / max;
  }
};

// RLE8 (compression 1): runs, end-of-row, end-of-picture, position moves and
// literal runs into rows of indices; rows never stored stay index 0. Returns
// false when the data ends before the picture does (neither every row nor an
// end-of-picture escape was reached): a cut file is refused like a short
// uncompressed one, instead of showing rows of index 0 that were never there.
bool decode_rle8(vxCodecReader& r, uint8_t* indices, int width, int height) {
  const int64_t row_bytes = (int64_t(width) + 3) & ~int64_t(3);
  std::vector<uint8_t> row(size_t(row_bytes), 0);
  int file_row = 0;
  int64_t x = 0;
  auto store = [&] {
    std::memcpy(indices + int64_t(height - 1 - file_row) * width, row.data(), size_t(width));
    std::fill(row.begin(), row.end(), 0);
    ++file_row;
    x = 0;
  };
  // Data that ends with the last row filled but without its closing escape
  // is whole.
  auto ended = [&] {
    if (file_row != height - 1 || x < width) return false;
    store();
    return true;
  };
  while (file_row < height) {
    int c = r.getc();
    if (c < 0) return ended();
    int d = r.getc();
    if (d < 0) return false;
    if (c > 0) {
      int64_t n = std::min<int64_t>(c, row_bytes - x);
      if (n > 0) std::memset(row.data() + x, d, size_t(n)), x += n;
      continue;
    }
    if (d == 0) {
      store();
    } else if (d == 1) {
      store();
      return true;
    } else if (d == 2) {
      int dx = r.getc(), dy = r.getc();
      if (dy < 0) return false;
      for (int i = 0; i < dy && file_row < height; ++i) {
        int64_t keep = x;
        store();
        x = keep;
      }
      x = std::min<int64_t>(x + dx, row_bytes);
    } else {
      for (int i = 0; i < d; ++i) {
        int v = r.getc();
        if (v < 0) return false;
        if (x < row_bytes) row[size_t(x++)] = uint8_t(v);
      }
      if (d & 1) r.getc();
    }
  }
  return true;
}

}  // namespace

vxErrorCode bmp_load(const char* path, int* out_width, int* out_height, uint32_t** out_pixels) {
  vxStreamPtr s(stream_open(path, STREAM_READ));
  if (!s) return ERR_READ_FILE;
  uint8_t h[66] = {};
  size_t got = stream_read(s.get(), h, sizeof h);
  if (got < 54 || h[0] != 'B' || h[1] != 'M') return ERR_IMAGE_FORMAT;
  const uint32_t data_offset = peek_u32_le(h + 10);
  const uint32_t header_size = peek_u32_le(h + 14);
  const int32_t width = int32_t(peek_u32_le(h + 18));
  const int32_t height = int32_t(peek_u32_le(h + 22));
  const int bpp = peek_u16_le(h + 28);
  const uint32_t compression = peek_u32_le(h + 30);
  const uint32_t colours_used = peek_u32_le(h + 46);
  // Headers shorter than 40 bytes (OS/2) lay their fields out differently.
  if (header_size < 40 || header_size > 0xFFFF) return ERR_IMAGE_FORMAT;
  // Top-down files (negative height) are not read.
  if (vxErrorCode rc = picture_size_check(width, height, ERR_IMAGE_FORMAT)) return rc;
  bool known;
  switch (bpp) {
    case 1:
    case 4:
    case 24: known = compression == 0; break;
    case 8: known = compression == 0 || compression == 1; break;
    case 16:
    case 32: known = compression == 0 || (compression == 3 && got >= 66); break;
    default: known = false;
  }
  if (!known) return ERR_IMAGE_FORMAT;
  if (!out_pixels) {
    *out_width = width;
    *out_height = height;
    return 0;
  }

  // The palette follows the info header (byte 54 for the usual 40-byte one).
  uint32_t palette[256] = {};
  if (bpp <= 8) {
    uint32_t entries = colours_used ? std::min<uint32_t>(colours_used, 256) : 1u << bpp;
    uint8_t raw[1024] = {};
    // A palette that the file cuts short would colour its missing entries
    // black: the file is damaged, not a picture with a dark palette.
    stream_seek(s.get(), 14 + int64_t(header_size), SEEK_FROM_START);
    if (stream_read(s.get(), raw, entries * 4) != entries * 4) return ERR_IMAGE_FORMAT;
    for (uint32_t i = 0; i < entries; ++i)
      palette[i] = uint32_t(raw[4 * i + 2]) << 16 | uint32_t(raw[4 * i + 1]) << 8 | raw[4 * i];
  }
  Field red(0x7C00), green(0x03E0), blue(0x001F);
  if (bpp == 32) red = Field(0xFF0000), green = Field(0xFF00), blue = Field(0xFF);
  if (compression == 3)
    red = Field(peek_u32_le(h + 54)), green = Field(peek_u32_le(h + 58)), blue = Field(peek_u32_le(h + 62));

  const int64_t count = int64_t(width) * height;
  const int64_t stride = ((int64_t(width) * bpp + 31) / 32) * 4;
  const int64_t used = (int64_t(width) * bpp + 7) / 8;
  // Uncompressed rows that the file cannot hold are refused before the
  // picture is allocated (the last row needs no padding).
  if (compression != 1 && int64_t(data_offset) + stride * (height - 1) + used > s->size) return ERR_IMAGE_FORMAT;
  vxMemPtr<uint32_t> pixels(static_cast<uint32_t*>(mem_alloc(size_t(count) * 4, 0)));
  if (!pixels) return ERR_OUT_OF_MEMORY;
  if (stream_seek(s.get(), data_offset, SEEK_FROM_START), s->position != int64_t(data_offset)) return ERR_IMAGE_FORMAT;
  vxCodecReader r(s.get());

  if (bpp == 8 && compression == 1) {
    vxMemPtr<uint8_t> indices(static_cast<uint8_t*>(mem_alloc(size_t(count), 1)));
    if (!indices) return ERR_OUT_OF_MEMORY;
    if (!decode_rle8(r, indices.get(), width, height)) return ERR_IMAGE_FORMAT;
    for (int64_t i = 0; i < count; ++i) pixels.get()[i] = palette[indices.get()[i]];
  } else {
    vxMemPtr<uint8_t> row(static_cast<uint8_t*>(mem_alloc(size_t(stride), 0)));
    if (!row) return ERR_OUT_OF_MEMORY;
    for (int i = 0; i < height; ++i) {
      uint8_t* in = row.get();
      if (r.read(in, size_t(used)) != size_t(used)) return ERR_IMAGE_FORMAT;
      r.skip(uint64_t(stride - used));
      uint32_t* out = pixels.get() + int64_t(height - 1 - i) * width;
      switch (bpp) {
        case 1:
          for (int x = 0; x < width; ++x) out[x] = palette[(in[x >> 3] >> (7 - (x & 7))) & 1];
          break;
        case 4:
          for (int x = 0; x < width; ++x) out[x] = palette[(in[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
          break;
        case 8:
          for (int x = 0; x < width; ++x) out[x] = palette[in[x]];
          break;
        case 24:
          for (int x = 0; x < width; ++x, in += 3) out[x] = uint32_t(in[2]) << 16 | uint32_t(in[1]) << 8 | in[0];
          break;
        case 16:
          for (int x = 0; x < width; ++x) {
            uint32_t p = peek_u16_le(in + 2 * x);
            out[x] = red.get(p) << 16 | green.get(p) << 8 | blue.get(p);
          }
          break;
        default:
          if (compression == 0) {
            for (int x = 0; x < width; ++x, in += 4) out[x] = uint32_t(in[2]) << 16 | uint32_t(in[1]) << 8 | in[0];
          } else {
            for (int x = 0; x < width; ++x) {
              uint32_t p = peek_u32_le(in + 4 * x);
              out[x] = red.get(p) << 16 | green.get(p) << 8 | blue.get(p);
            }
          }
          break;
      }
    }
  }
  *out_width = width;
  *out_height = height;
  *out_pixels = pixels.release();
  return 0;
}

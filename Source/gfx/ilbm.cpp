// The IFF ILBM reader and writer and the IFF chunk search.
#include "gfx/ilbm.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/byteorder.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/stream.h"
#include "gfx/codec_common.h"

namespace {

using StreamPtr = vxStreamPtr;
template <typename T>
using MemPtr = vxMemPtr<T>;

// Compares exactly four bytes; w needs no terminating zero.
bool window_is(const uint8_t* w, const char* name) { return std::memcmp(w, name, 4) == 0; }

}  // namespace

// Slides a four-byte window forward one byte at a time, so a name is found at any alignment. The
// search depends on where the last one left the stream: chunks before that point are seen only if
// the first pass reaches the end and the second restarts.
int iff_find_chunk(vxStream* s, const char* name) {
  const bool seeking_body = window_is(reinterpret_cast<const uint8_t*>(name), "BODY");
  bool stopped_at_body = false;
  for (int pass = 0; pass < 2; ++pass) {
    if (stream_eof(s)) {
      // Byte 12 is the first chunk, behind FORM, its size and the form type.
      stream_seek(s, 12, SEEK_FROM_START);
    } else if (stopped_at_body) {
      // Go on behind the BODY's data rather than through it: pixel data can
      // hold any four bytes, and a chance "CAMG" there must not switch the
      // picture to HAM.
      uint32_t size = read_u32_be(s);
      if (stream_eof(s)) continue;
      // An odd size has a pad byte behind the data: size 5 moves on by 6.
      stream_seek(s, int64_t(size) + (size & 1), SEEK_FROM_CURRENT);
      if (s->position > s->size) continue;
    }
    stopped_at_body = false;
    uint8_t w[4];
    bool short_read = false;
    for (int i = 0; i < 4; ++i) {
      int c = stream_getc(s);
      if (c < 0) short_read = true;
      w[i] = uint8_t(c);
    }
    // Fewer than four bytes were left; the next pass, if there is one, then starts over from byte
    // 12.
    if (short_read) continue;
    for (;;) {
      if (window_is(w, name)) return 1;
      if (!seeking_body && window_is(w, "BODY")) {
        stopped_at_body = true;
        break;
      }
      int c = stream_getc(s);
      if (c < 0) break;
      w[0] = w[1];
      w[1] = w[2];
      w[2] = w[3];
      w[3] = uint8_t(c);
    }
  }
  return 0;
}

// Chunks are sought in the order BMHD, CAMG, BODY, CMAP, whatever their order in the file, since a
// search that runs to the end lets the next one begin again at the first chunk. The outputs are
// set only on success.
vxErrorCode ilbm_load(const char* path, int* out_width, int* out_height, uint32_t** out_pixels) {
  StreamPtr s(stream_open(path, STREAM_READ));
  if (!s) return ERR_READ_FILE;
  if (!iff_find_chunk(s.get(), "BMHD")) return ERR_IMAGE_FORMAT;
  read_u32_be(s.get());
  int width = read_s16_be(s.get());
  int height = read_s16_be(s.get());
  read_u32_be(s.get());  // x, y
  int planes = stream_getc(s.get());
  int masking = stream_getc(s.get());
  int compression = stream_getc(s.get());
  // The last of the fields read: if it is there, the ones before it were too.
  if (compression < 0) return ERR_IMAGE_FORMAT;
  if (vxErrorCode rc = picture_size_check(width, height, ERR_IMAGE_FORMAT)) return rc;
  // Plane counts other than 1-8 and 24 have no colour rule.
  if (!((planes >= 1 && planes <= 8) || planes == 24)) return ERR_IMAGE_FORMAT;
  if (!out_pixels) {
    *out_width = width;
    *out_height = height;
    return 0;
  }

  bool ehb = false, ham6 = false, ham8 = false;
  // 24-plane pictures hold their colours directly, so the display mode means nothing for them.
  if (planes <= 23 && iff_find_chunk(s.get(), "CAMG")) {
    read_u32_be(s.get());
    // A mode cut off by the end of the file is ignored, leaving a plain palette picture.
    bool whole = s->position + 4 <= s->size;
    uint32_t mode = read_u32_be(s.get());
    if (whole) {
      ehb = (mode & 0x80) != 0;
      // The plane count picks the variant: 6 planes give HAM6, 8 give HAM8.
      if (mode & 0x800) (planes > 6 ? ham8 : ham6) = true;
    }
  }

  const int64_t pixel_count = int64_t(width) * height;
  MemPtr<uint32_t> pixels(static_cast<uint32_t*>(mem_alloc(size_t(pixel_count) * 4, 0)));
  if (!pixels) return ERR_OUT_OF_MEMORY;
  if (!iff_find_chunk(s.get(), "BODY")) return ERR_IMAGE_FORMAT;
  // The stored size is passed over; the picture's dimensions decide how much is decoded.
  read_u32_be(s.get());
  const int64_t bpr = ilbm_plane_row_bytes(width);
  MemPtr<uint8_t> plane_data(static_cast<uint8_t*>(mem_alloc(size_t(bpr * height * planes), 1)));
  if (!plane_data) return ERR_OUT_OF_MEMORY;
  {
    vxCodecReader reader(s.get());
    int ok = compression ? ilbm_read_body_byterun1(&reader, plane_data.get(), width, height, planes, masking)
                         : ilbm_read_body(&reader, plane_data.get(), width, height, planes, masking);
    if (!ok) return ERR_IMAGE_FORMAT;
    // The CMAP search starts behind the decoded data. A CMAP that lies before the BODY is then
    // found by the second pass, after the first has reached the end.
    stream_seek(s.get(), reader.tell(), SEEK_FROM_START);
  }

  if (planes > 8) {
    // Here the output rows are 32-bit words, so the row distance is width * 4 bytes.
    planar_to_chunky(plane_data.get(), width, height, planes, int(bpr), pixels.get(), width * 4);
  } else {
    MemPtr<uint8_t> indices(static_cast<uint8_t*>(mem_alloc(size_t(pixel_count), 1)));
    if (!indices) return ERR_OUT_OF_MEMORY;
    planar_to_chunky(plane_data.get(), width, height, planes, int(bpr), indices.get(), width);
    // The planes are no longer needed once the indices exist; freeing them now lowers the peak
    // memory.
    plane_data.reset();
    if (!iff_find_chunk(s.get(), "CMAP")) return ERR_IMAGE_FORMAT;
    uint32_t size = read_u32_be(s.get());
    uint32_t palette[256] = {};  // entries the file does not give stay black
    uint8_t rgb[768] = {};
    size_t count = std::min<uint32_t>(size / 3, 256);
    // A short read needs no check, because rgb was zeroed and missing entries come out black.
    stream_read(s.get(), rgb, count * 3);
    for (size_t i = 0; i < count; ++i)
      palette[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    if (ehb) ilbm_apply_ehb(palette);
    if (ham6) ham6_to_argb(indices.get(), pixels.get(), palette, width, height);
    else if (ham8) ham8_to_argb(indices.get(), pixels.get(), palette, width, height);
    else palette_to_argb(indices.get(), pixels.get(), palette, width, height);
  }
  *out_width = width;
  *out_height = height;
  *out_pixels = pixels.release();
  return 0;
}

namespace {

// ByteRun1 packing of one plane row: literal packets of up to 128 bytes; a
// repeat packet (up to 128 bytes) starts when two equal bytes open a packet
// or three equal bytes follow literals. Returns the packed length; out needs
// n + n / 128 + 1 bytes.
size_t pack_row(const uint8_t* in, size_t n, uint8_t* out) {
  // Literals are only counted while they gather; they always lie together at lit_start, so
  // flushing copies one block.
  size_t o = 0, i = 0, lit_start = 0, lit_len = 0;
  auto flush_literal = [&] {
    if (!lit_len) return;
    out[o++] = uint8_t(lit_len - 1);
    std::memcpy(out + o, in + lit_start, lit_len);
    o += lit_len;
    lit_len = 0;
  };
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && in[i + run] == in[i]) ++run;
    // Two equal bytes cost two bytes as a repeat packet, no less than as literals, and would force
    // a new length byte for the literals after them. Inside a literal packet only three or more
    // are worth the break.
    if (run >= (lit_len ? 3u : 2u)) {
      flush_literal();
      // The length byte is 1 - run as a signed byte: a run of 3 gives -2 (0xFE), the longest of
      // 128 gives -127 (0x81). So 5 5 5 9 packs to FE 05 00 09.
      out[o++] = uint8_t(1 - int(run));
      out[o++] = in[i];
      i += run;
      continue;
    }
    if (!lit_len) lit_start = i;
    ++lit_len;
    ++i;
    // 128 is the most a length byte of 0 to 127 can express.
    if (lit_len == 128) flush_literal();
  }
  flush_literal();
  return o;
}

// Bit j of eight channel bytes (byte i of v = pixel i) as one plane byte,
// pixel 0 in bit 7.
inline uint8_t plane_byte(uint64_t v, int j) {
  // The mask leaves pixel i's bit at position 8 * i, and the factor has a bit at 63 - 9 * i that
  // moves it to 63 - i. No two partial products meet, so no carry disturbs the top byte. If only
  // pixel 0 has bit j set, the result is 0x80; if only pixel 7, it is 0x01.
  return uint8_t((((v >> j) & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
}

}  // namespace

vxErrorCode ilbm_save(const char* path, const uint32_t* pixels, int width, int height) {
  // The format's sizes are signed 16-bit numbers.
  StreamPtr s(width >= 1 && height >= 1 && width <= 32767 && height <= 32767 ? stream_open(path, STREAM_WRITE)
                                                                             : nullptr);
  if (!s) {
    set_error_string(path);
    return ERR_WRITE_FILE;
  }
  // The fixed part of the file: BMHD's 20 data bytes start at 20, BODY at 40 and its size field at
  // 44. The two zero sizes are filled in at the end, when the packed length is known.
  uint8_t header[48];
  std::memcpy(header, "FORM\0\0\0\0ILBMBMHD", 16);
  poke_u32_be(header + 16, 20);
  poke_u16_be(header + 20, uint32_t(width));
  poke_u16_be(header + 22, uint32_t(height));
  poke_u32_be(header + 24, 0);  // x, y
  header[28] = 24;              // planes
  header[29] = 0;               // masking
  header[30] = 1;               // ByteRun1
  header[31] = 0;
  poke_u16_be(header + 32, 0);  // transparent colour
  header[34] = 1;               // x and y aspect
  header[35] = 1;
  poke_u16_be(header + 36, uint32_t(width));
  poke_u16_be(header + 38, uint32_t(height));
  std::memcpy(header + 40, "BODY\0\0\0\0", 8);
  stream_write(s.get(), header, sizeof header);

  const size_t bpr = size_t(ilbm_plane_row_bytes(width));
  // Each plane row is packed by itself, so the buffer allows for 24 rows at their worst length.
  const size_t packed_max = bpr + bpr / 128 + 1;
  MemPtr<uint8_t> planes(static_cast<uint8_t*>(mem_alloc(bpr * 24, 1)));
  MemPtr<uint8_t> packed(static_cast<uint8_t*>(mem_alloc(packed_max * 24, 0)));
  if (!planes || !packed) return ERR_OUT_OF_MEMORY;
  // Even 32767 x 32767 at the worst packing stays near 3.25 billion bytes, so the total fits the
  // 32-bit size fields.
  uint64_t body = 0;
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = pixels + int64_t(y) * width;
    // Rows are padded to 16 pixels: width 9 gives 4 bytes per plane row, of which the loop fills
    // only the first two.
    std::memset(planes.get(), 0, bpr * 24);
    for (int x0 = 0; x0 < width; x0 += 8) {
      uint64_t r = 0, g = 0, b = 0;
      // In the last group, pixels beyond the width stay 0 in all planes.
      for (int i = 0; i < 8 && x0 + i < width; ++i) {
        uint32_t p = row[x0 + i];
        r |= uint64_t((p >> 16) & 0xFF) << (8 * i);
        g |= uint64_t((p >> 8) & 0xFF) << (8 * i);
        b |= uint64_t(p & 0xFF) << (8 * i);
      }
      size_t bx = size_t(x0 / 8);
      for (int j = 0; j < 8; ++j) {
        planes.get()[size_t(j) * bpr + bx] = plane_byte(r, j);
        planes.get()[size_t(8 + j) * bpr + bx] = plane_byte(g, j);
        planes.get()[size_t(16 + j) * bpr + bx] = plane_byte(b, j);
      }
    }
    size_t o = 0;
    for (int k = 0; k < 24; ++k) o += pack_row(planes.get() + size_t(k) * bpr, bpr, packed.get() + o);
    stream_write(s.get(), packed.get(), o);
    body += o;
  }
  // The pad byte counts in FORM's size but not in BODY's. A body of 101 bytes gives BODY 101, FORM
  // 142 and a file of 150 bytes.
  uint32_t pad = uint32_t(body & 1);
  if (pad) stream_putc(s.get(), 0);
  stream_seek(s.get(), 44, SEEK_FROM_START);
  write_u32_be(s.get(), uint32_t(body));
  stream_seek(s.get(), 4, SEEK_FROM_START);
  write_u32_be(s.get(), uint32_t(body + 40 + pad));
  // Closed by hand rather than by the smart pointer because the result decides what is returned;
  // release keeps the stream from being closed twice.
  if (!stream_close(s.release())) {
    set_error_string(path);
    return ERR_WRITE_FILE;
  }
  return 0;
}

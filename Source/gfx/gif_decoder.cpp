// The GIF decoder.
#include "gfx/gif_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/mem.h"
#include "core/stream.h"
#include "gfx/bitmap.h"
#include "gfx/codec_common.h"

namespace {

struct FrameEntry {
  int32_t delay;   // 1/100 s
  uint8_t key;     // covers the screen, opaque, not "restore previous"
  int64_t offset;  // where its blocks (extensions included) begin
};

}  // namespace

struct vxGifDecoder {
  vxStream* file = nullptr;
  std::unique_ptr<vxCodecReader> owned_reader;
  vxCodecReader* reader = nullptr;  // owned_reader's, or a still's caller's
  int width = 0, height = 0;
  int background = 0;
  uint32_t global_palette[256] = {};
  uint32_t local_palette[256] = {};
  const uint32_t* palette = global_palette;
  uint32_t* canvas = nullptr;
  uint32_t* backup = nullptr;
  std::vector<FrameEntry> frames;
  int current = -1;  // the frame the next decode produces
  int64_t first_frame = 0;
  // The last decoded frame.
  int disposal = 0, left = 0, top = 0, frame_width = 0, frame_height = 0, transparent = -1;
  // LZW string tables and the row being assembled (image width + one
  // string of at most 4096 bytes).
  uint16_t prefix[4096];
  uint8_t suffix[4096];
  uint8_t first[4096];
  uint16_t length[4096];
  std::vector<uint8_t> row;
  std::vector<uint8_t> data;  // one image's LZW data without its block sizes
  uint8_t* image = nullptr;   // one image's indices in decode order (mem_alloc)
  size_t image_capacity = 0;
  uint32_t offset[4096];  // where each entry's string stands in image

  ~vxGifDecoder() {
    owned_reader.reset();
    if (file) stream_close(file);
    mem_free(canvas);
    mem_free(backup);
    mem_free(image);
  }
};

namespace {

void skip_sub_blocks(vxCodecReader& r) {
  for (;;) {
    int n = r.getc();
    if (n <= 0) return;
    r.skip(uint64_t(n));
  }
}

void read_palette(vxCodecReader& r, uint32_t* palette, int entries) {
  std::fill_n(palette, 256, 0u);
  uint8_t rgb[768] = {};
  r.read(rgb, size_t(entries) * 3);
  for (int i = 0; i < entries; ++i)
    palette[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
}

// The image rectangle clipped to the screen: columns x0..x1-1, rows y0..y1-1.
struct Clip {
  int x0, x1, y0, y1;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};
Clip clip_rect(const vxGifDecoder* d, int left, int top, int w, int h) {
  return Clip{std::min(left, d->width), std::min(left + w, d->width), std::min(top, d->height),
              std::min(top + h, d->height)};
}

void fill_rect(vxGifDecoder* d, const Clip& c, uint32_t colour) {
  for (int y = c.y0; y < c.y1; ++y) std::fill_n(d->canvas + int64_t(y) * d->width + c.x0, c.x1 - c.x0, colour);
}

void copy_rect(const vxGifDecoder* d, const Clip& c, const uint32_t* from, uint32_t* to) {
  for (int y = c.y0; y < c.y1; ++y) {
    int64_t o = int64_t(y) * d->width + c.x0;
    std::memcpy(to + o, from + o, size_t(c.x1 - c.x0) * 4);
  }
}

// What the last decoded frame leaves for the next: 2 fills its rectangle with
// the colour of its transparent index (or of the background index), 3 puts
// back what it covered.
void apply_disposal(vxGifDecoder* d) {
  Clip c = clip_rect(d, d->left, d->top, d->frame_width, d->frame_height);
  if (c.empty()) return;
  if (d->disposal == 2) fill_rect(d, c, d->palette[d->transparent >= 0 ? d->transparent : d->background & 0xFF]);
  else if (d->disposal == 3) copy_rect(d, c, d->backup, d->canvas);
}

// Codes packed least significant bit first; the buffer has 8 readable bytes
// behind its end.
struct BitReader {
  const uint8_t* bytes;
  uint64_t count;
  uint64_t bit = 0;
  int read(int size, uint32_t mask) {
    if (bit + uint64_t(size) > count) return -1;
    const uint8_t* q = bytes + (bit >> 3);
    uint64_t v;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&v, q, 8);
    } else {
      v = uint64_t(q[0]) | uint64_t(q[1]) << 8 | uint64_t(q[2]) << 16 | uint64_t(q[3]) << 24;
    }
    int c = int((v >> (bit & 7)) & mask);
    bit += uint64_t(size);
    return c;
  }
};

// The LZW code state shared by the decoding loops: a clear code resets it;
// a code is a literal, an entry of the table, or the entry being made
// (the previous string plus its own first byte); anything else, the end code
// before the picture is complete, or the data running out is damage. When
// all 4096 entries exist, codes go on without new entries until a clear.
struct LzwState {
  int clear, end, min_code_size;
  int size, next, prev = -1;
  uint32_t mask;
  explicit LzwState(int mcs) : clear(1 << mcs), end((1 << mcs) + 1), min_code_size(mcs) { reset(); }
  void reset() {
    size = min_code_size + 1;
    next = clear + 2;
    prev = -1;
    mask = (1u << size) - 1;
  }
  void grow() {
    if (next >= (1 << size) && size < 12) {
      ++size;
      mask = (1u << size) - 1;
    }
  }
};

// Checks the data of a w x h image: every code valid, enough pixels.
bool lzw_scan(vxGifDecoder* d, BitReader& bits, int min_code_size, int64_t total) {
  uint16_t* const length = d->length;
  LzwState z(min_code_size);
  std::fill_n(length, z.clear, uint16_t(1));
  int prev_len = 0;
  int64_t produced = 0;
  while (produced < total) {
    const int c = bits.read(z.size, z.mask);
    if (c < 0) return false;
    int n;
    if (c == z.clear) {
      z.reset();
      continue;
    }
    if (c < z.next && c != z.end) {
      n = length[c];  // literals have length 1
    } else if (c == z.next && z.prev >= 0) {
      n = prev_len + 1;
    } else {
      return false;
    }
    if (z.prev >= 0 && z.next < 4096) length[z.next++] = uint16_t(prev_len + 1);
    z.prev = c;
    prev_len = n;
    z.grow();
    produced += n;
  }
  return true;
}

// Draws decoded row r of a w x h image onto the canvas at (left, top),
// clipped.
void draw_row(vxGifDecoder* d, const uint8_t* px, int picture_row, int left, int top, int w, int transparent) {
  const int cy = top + picture_row;
  const int x0 = std::min(left, d->width), x1 = std::min(left + w, d->width);
  if (cy >= d->height || x0 >= x1) return;
  uint32_t* dst = d->canvas + int64_t(cy) * d->width;
  const uint32_t* pal = d->palette;
  px -= left;
  if (transparent < 0) {
    for (int cx = x0; cx < x1; ++cx) dst[cx] = pal[px[cx]];
  } else {
    for (int cx = x0; cx < x1; ++cx)
      if (px[cx] != transparent) dst[cx] = pal[px[cx]];
  }
}

// The picture row of each decoded row (interlaced images in four passes).
struct RowOrder {
  bool interlaced;
  int h;
  int pass = 0, y = 0, rows = 0;
  int next() {
    if (!interlaced) return rows++;
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    int r = y;
    y += kStep[pass];
    while (y >= h && pass < 3) y = kStart[++pass];
    ++rows;
    return r;
  }
};

// Images up to 2^24 pixels, or no larger than the screen, are decoded into
// one index buffer, each string copied from where it stands earlier in the
// output; larger ones (which can only be mostly off the screen) row by row
// through the string tables. A limit of 0 or more replaces the rule (tests).
int64_t g_whole_image_limit = -1;

bool whole_image(const vxGifDecoder* d, int64_t pixels) {
  if (g_whole_image_limit >= 0) return pixels <= g_whole_image_limit;
  return pixels <= (int64_t(1) << 24) || pixels <= int64_t(d->width) * d->height;
}

bool lzw_whole(vxGifDecoder* d, BitReader& bits, int min_code_size, int left, int top, int w, int h, bool interlaced,
               int transparent) {
  // The buffer starts with the 256 literals (and a gap), so a literal is a
  // one-byte string like any other and every code is one copy.
  constexpr int64_t kStart = 256 + 16;
  const int64_t total = int64_t(w) * h;
  // The buffer grows with the output (damaged data that ends early never
  // costs the whole picture); offsets stay valid as they count from base.
  // Room for one more string of up to 4096 bytes and a 16-byte copy is kept.
  constexpr int64_t kSlack = 4096 + 16;
  auto reserve = [d](int64_t need) {
    if (size_t(need) <= d->image_capacity) return true;
    size_t capacity = std::max<size_t>(size_t(need), std::min<size_t>(d->image_capacity * 2, size_t(need) * 4));
    auto* grown = static_cast<uint8_t*>(mem_alloc(capacity, 0));
    if (!grown) return false;
    if (d->image) std::memcpy(grown, d->image, d->image_capacity);
    mem_free(d->image);
    d->image = grown;
    d->image_capacity = capacity;
    return true;
  };
  const int64_t end_pos = kStart + total;
  if (!reserve(std::min<int64_t>(end_pos, kStart + 65536) + kSlack)) return false;
  uint8_t* base = d->image;
  uint32_t* const offset = d->offset;
  uint16_t* const length = d->length;
  LzwState z(min_code_size);
  for (int i = 0; i < z.clear; ++i) {
    base[i] = uint8_t(i);
    offset[i] = uint32_t(i);
    length[i] = 1;
  }
  int64_t pos = kStart, prev_pos = 0;
  int prev_len = 0;
  while (pos < end_pos) {
    const int c = bits.read(z.size, z.mask);
    if (c < 0) return false;
    if (c == z.clear) {
      z.reset();
      continue;
    }
    if (size_t(pos + kSlack) > d->image_capacity) {
      if (!reserve(std::min(end_pos, pos * 2) + kSlack)) return false;
      base = d->image;
    }
    int n;
    uint8_t* dst = base + pos;
    if (c < z.next && c != z.end) {
      // An entry's string stands earlier in the buffer, wholly before pos.
      n = length[c];
      const uint8_t* src = base + offset[c];
      if (n <= 16 && dst - src >= 16) std::memcpy(dst, src, 16);
      else std::memcpy(dst, src, size_t(n));
    } else if (c == z.next && z.prev >= 0) {
      n = prev_len + 1;
      std::memcpy(dst, base + prev_pos, size_t(prev_len));
      dst[prev_len] = base[prev_pos];
    } else {
      return false;
    }
    if (z.prev >= 0 && z.next < 4096) {
      // The previous string and this one's first byte, as they stand in the
      // buffer.
      offset[z.next] = uint32_t(prev_pos);
      length[z.next] = uint16_t(prev_len + 1);
      ++z.next;
    }
    z.prev = c;
    prev_pos = pos;
    prev_len = n;
    z.grow();
    pos += n;
  }
  const uint8_t* out = base + kStart;
  RowOrder order{interlaced, h};
  for (int r = 0; r < h; ++r) draw_row(d, out + int64_t(r) * w, order.next(), left, top, w, transparent);
  return true;
}

// Row by row: each string is written backwards by walking its prefixes into
// a row buffer, and complete rows are drawn.
bool lzw_rows(vxGifDecoder* d, BitReader& bits, int min_code_size, int left, int top, int w, int h, bool interlaced,
              int transparent) {
  const int64_t total = int64_t(w) * h;
  try {
    if (d->row.size() < size_t(w) + 4097) d->row.resize(size_t(w) + 4097);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint8_t* const buf = d->row.data();
  uint16_t* const prefix = d->prefix;
  uint8_t* const suffix = d->suffix;
  uint8_t* const first = d->first;
  uint16_t* const length = d->length;
  LzwState z(min_code_size);
  for (int i = 0; i < z.clear; ++i) suffix[i] = first[i] = uint8_t(i), length[i] = 1;
  RowOrder order{interlaced, h};
  int64_t produced = 0, filled = 0;
  auto put = [&](int k, uint8_t* p) {
    while (k >= z.clear) {
      *p-- = suffix[k];
      k = prefix[k];
    }
    *p = uint8_t(k);
  };
  while (produced < total) {
    const int c = bits.read(z.size, z.mask);
    if (c < 0) return false;
    if (c == z.clear) {
      z.reset();
      continue;
    }
    if (c == z.end) return false;
    int n;
    if (c < z.next) {
      n = length[c];
      put(c, buf + filled + n - 1);
      if (z.prev >= 0 && z.next < 4096) {
        prefix[z.next] = uint16_t(z.prev);
        suffix[z.next] = first[c];
        first[z.next] = first[z.prev];
        length[z.next] = uint16_t(length[z.prev] + 1);
        ++z.next;
      }
    } else if (c == z.next && z.prev >= 0) {
      n = length[z.prev] + 1;
      put(z.prev, buf + filled + n - 2);
      buf[filled + n - 1] = first[z.prev];
      prefix[z.next] = uint16_t(z.prev);
      suffix[z.next] = first[z.prev];
      first[z.next] = first[z.prev];
      length[z.next] = uint16_t(n);
      ++z.next;
    } else {
      return false;
    }
    z.prev = c;
    z.grow();
    produced += n;
    filled += n;
    int64_t o = 0;
    while (filled - o >= w && order.rows < h) {
      draw_row(d, buf + o, order.next(), left, top, w, transparent);
      o += w;
    }
    if (o) {
      std::memmove(buf, buf + o, size_t(filled - o));
      filled -= o;
    }
  }
  return true;
}

// An image's LZW data: gathered from its sub-blocks (a copy per block), so
// codes come from one contiguous buffer and the end code and padding are
// passed block by block, never taken for the start of the next block. Scan
// only checks the data; otherwise the image is drawn onto the canvas.
bool decode_image(vxGifDecoder* d, bool scan, int min_code_size, int left, int top, int w, int h, bool interlaced,
                  int transparent) {
  vxCodecReader& r = *d->reader;
  std::vector<uint8_t>& data = d->data;
  size_t length = 0;
  try {
    for (;;) {
      int n = r.getc();
      if (n <= 0) break;
      if (data.size() < length + size_t(n) + 8) data.resize(std::max(data.size() * 2, length + size_t(n) + 8));
      length += r.read(data.data() + length, size_t(n));
    }
    if (data.size() < length + 8) data.resize(length + 8);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::memset(data.data() + length, 0, 8);
  BitReader bits{data.data(), uint64_t(length) * 8};
  const int64_t total = int64_t(w) * h;
  if (total == 0) return true;
  if (scan) return lzw_scan(d, bits, min_code_size, total);
  if (whole_image(d, total)) return lzw_whole(d, bits, min_code_size, left, top, w, h, interlaced, transparent);
  return lzw_rows(d, bits, min_code_size, left, top, w, h, interlaced, transparent);
}

// What a graphic control extension says of the image after it.
struct Control {
  int delay = 0, transparent = -1, disposal = 0;
};

// Reads the blocks up to the next image: extensions are passed, a graphic
// control extension is read (the last one before the image counts). True at
// an image's separator, false at the trailer or the end of the stream.
bool read_to_image(vxCodecReader& r, Control* control) {
  *control = Control{};
  for (;;) {
    int c = r.getc();
    if (c < 0 || c == 0x3B) return false;
    if (c == 0x21) {
      int label = r.getc();
      if (label < 0) return false;
      if (label == 0xF9) {
        int n = r.getc();
        if (n < 0) return false;
        uint8_t b[4] = {};
        size_t take = size_t(std::min(n, 4));
        r.read(b, take);
        r.skip(uint64_t(n) - take);
        if (n > 0) skip_sub_blocks(r);
        control->disposal = (b[0] >> 2) & 7;
        control->delay = b[1] | b[2] << 8;
        control->transparent = (b[0] & 1) ? b[3] : -1;
      } else {
        skip_sub_blocks(r);
      }
      continue;
    }
    if (c == 0x2C) return true;
  }
}

// Decodes the next frame from the reader's position: 1 a frame, 0 the end of
// the stream, -1 a damaged frame.
int decode_one(vxGifDecoder* d, bool scan) {
  vxCodecReader& r = *d->reader;
  const int64_t offset = r.tell();
  Control control;
  if (!read_to_image(r, &control)) return 0;
  const int delay = control.delay, transparent = control.transparent, disposal = control.disposal;
  uint8_t desc[9];
  if (r.read(desc, 9) != 9) return -1;
  const int left = desc[0] | desc[1] << 8, top = desc[2] | desc[3] << 8;
  const int w = desc[4] | desc[5] << 8, h = desc[6] | desc[7] << 8;
  const int packed = desc[8];
  if (scan) {
    bool key = left == 0 && top == 0 && w >= d->width && h >= d->height && transparent < 0 && disposal != 3;
    try {
      d->frames.push_back(FrameEntry{delay, uint8_t(key ? 1 : 0), offset});
    } catch (const std::bad_alloc&) {
      return -1;
    }
  }
  if (packed & 0x80) {
    read_palette(r, d->local_palette, 2 << (packed & 7));
    d->palette = d->local_palette;
  } else {
    d->palette = d->global_palette;
  }
  if (!scan) {
    Clip clip = clip_rect(d, left, top, w, h);
    if (disposal == 3 && !clip.empty()) copy_rect(d, clip, d->canvas, d->backup);
    if (d->current == 0 && transparent >= 0 && disposal == 2)
      fill_rect(d, Clip{0, d->width, 0, d->height}, d->palette[transparent]);
  }
  int min_code_size = r.getc();
  bool ok = min_code_size >= 0 && min_code_size <= 8 &&
            decode_image(d, scan, min_code_size, left, top, w, h, (packed & 0x40) != 0, transparent);
  if (!ok) {
    if (scan) d->frames.pop_back();
    return -1;
  }
  d->disposal = disposal;
  d->left = left;
  d->top = top;
  d->frame_width = w;
  d->frame_height = h;
  d->transparent = transparent;
  d->current++;
  return 1;
}

}  // namespace

vxErrorCode gif_decoder_open(const char* path, int* out_width, int* out_height, int* out_frames, int size_only,
                             vxGifDecoder** out_decoder) {
  if (out_decoder) *out_decoder = nullptr;
  vxStream* s = stream_open(path, STREAM_READ);
  if (!s) return ERR_READ_FILE;
  std::unique_ptr<vxGifDecoder> d(new (std::nothrow) vxGifDecoder);
  if (!d) {
    stream_close(s);
    return ERR_OUT_OF_MEMORY;
  }
  d->file = s;
  try {
    d->owned_reader = std::make_unique<vxCodecReader>(s);
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEMORY;
  }
  d->reader = d->owned_reader.get();
  vxCodecReader& r = *d->reader;
  uint8_t h[13];
  if (r.read(h, 13) != 13 || (std::memcmp(h, "GIF87", 5) != 0 && std::memcmp(h, "GIF89", 5) != 0))
    return ERR_ANIM_FORMAT;
  d->width = h[6] | h[7] << 8;
  d->height = h[8] | h[9] << 8;
  d->background = h[11];
  if (vxErrorCode rc = picture_size_check(d->width, d->height, ERR_ANIM_FORMAT)) return rc;
  if (size_only) {
    if (out_width) *out_width = d->width;
    if (out_height) *out_height = d->height;
    return 0;
  }
  if (h[10] & 0x80) read_palette(r, d->global_palette, 2 << (h[10] & 7));
  const size_t pixels = size_t(d->width) * size_t(d->height);
  d->canvas = static_cast<uint32_t*>(mem_alloc(pixels * 4, 0));
  d->backup = static_cast<uint32_t*>(mem_alloc(pixels * 4, 0));
  if (!d->canvas || !d->backup) return ERR_OUT_OF_MEMORY;
  // The canvas gets its background when the first frame is asked for: every
  // request after opening starts at a key frame or from the background.
  d->first_frame = r.tell();
  if (!gif_decode_frame(d.get(), -1) && d->frames.empty()) return ERR_ANIM_FORMAT;
  if (d->frames.empty()) return ERR_ANIM_FORMAT;
  if (out_width) *out_width = d->width;
  if (out_height) *out_height = d->height;
  if (out_frames) *out_frames = int(d->frames.size());
  if (out_decoder) *out_decoder = d.release();
  return 0;
}

int gif_decode_frame(vxGifDecoder* d, int n) {
  if (n < 0) {
    d->frames.clear();
    d->current = 0;
    d->reader->seek(d->first_frame);
    d->reader->clear_ended();
    int rc;
    while ((rc = decode_one(d, true)) == 1) {
    }
    d->current = -1;
    return rc == 0 ? 1 : 0;
  }
  while (d->current <= n) {
    int rc = decode_one(d, false);
    if (rc < 0) {
      d->current = -1;
      return 0;
    }
    if (rc == 0) break;
    if (d->current <= n) apply_disposal(d);
  }
  return 1;
}

uint32_t* gif_decoder_get_frame(vxGifDecoder* d, int n) {
  if (!d || n < 0) return nullptr;
  if (n != d->current) {
    int key = -1;
    for (int k = std::min(n, int(d->frames.size()) - 1); k >= 0; --k)
      if (d->frames[size_t(k)].key) {
        key = k;
        break;
      }
    if (d->current >= 0 && d->current < n && key <= d->current) {
      // Going on from here builds the same picture as restarting would.
    } else if (key >= 0) {
      d->reader->seek(d->frames[size_t(key)].offset);
      d->current = key;
    } else {
      std::fill_n(d->canvas, size_t(d->width) * size_t(d->height), d->global_palette[d->background]);
      d->reader->seek(d->first_frame);
      d->current = 0;
    }
  }
  // Frames before n are decoded and disposed; frame n is copied out and then
  // disposed, so the next frame builds on what the viewer would see.
  bool produced = false;
  while (d->current <= n) {
    int rc = decode_one(d, false);
    if (rc < 0) {
      d->current = -1;
      return nullptr;
    }
    if (rc == 0) break;
    if (d->current <= n) apply_disposal(d);
    else produced = true;
  }
  const size_t count = size_t(d->width) * size_t(d->height);
  auto* out = static_cast<uint32_t*>(mem_alloc(count * 4, 0));
  if (!out) return nullptr;
  std::memcpy(out, d->canvas, count * 4);
  if (produced) apply_disposal(d);
  return out;
}

int gif_decoder_frame_delay(const vxGifDecoder* d, int n) {
  if (!d || n < 0 || size_t(n) >= d->frames.size()) return 0;
  return d->frames[size_t(n)].delay;
}

void gif_decoder_free(vxGifDecoder* d) { delete d; }

int64_t gif_decoder_whole_image_limit(int64_t pixels) {
  int64_t old = g_whole_image_limit;
  g_whole_image_limit = pixels;
  return old;
}

vxErrorCode gif_decode_still(vxCodecReader& r, int* out_width, int* out_height, uint32_t** out_pixels,
                             vxAlphaChannel** out_alpha) {
  *out_pixels = nullptr;
  *out_alpha = nullptr;
  std::unique_ptr<vxGifDecoder> d(new (std::nothrow) vxGifDecoder);
  if (!d) return ERR_OUT_OF_MEMORY;
  d->reader = &r;
  uint8_t h[13];
  if (r.read(h, 13) != 13 || (std::memcmp(h, "GIF87a", 6) != 0 && std::memcmp(h, "GIF89a", 6) != 0))
    return ERR_IMAGE_FORMAT;
  d->width = h[6] | h[7] << 8;
  d->height = h[8] | h[9] << 8;
  d->background = h[11];
  if (h[10] & 0x80) read_palette(r, d->global_palette, 2 << (h[10] & 7));
  Control control;
  uint8_t desc[9];
  if (!read_to_image(r, &control) || r.read(desc, 9) != 9) return ERR_IMAGE_FORMAT;
  int left = desc[0] | desc[1] << 8, top = desc[2] | desc[3] << 8;
  const int w = desc[4] | desc[5] << 8, ih = desc[6] | desc[7] << 8;
  const int packed = desc[8];
  if (vxErrorCode rc = picture_size_check(w, ih, ERR_IMAGE_FORMAT)) return rc;
  if (d->width < 1 || d->height < 1) {
    // A screen of 0 x 0 takes the image's size.
    d->width = w;
    d->height = ih;
    left = top = 0;
  }
  if (vxErrorCode rc = picture_size_check(d->width, d->height, ERR_IMAGE_FORMAT)) return rc;
  if (packed & 0x80) {
    read_palette(r, d->local_palette, 2 << (packed & 7));
    d->palette = d->local_palette;
  }
  const int transparent = control.transparent;
  const uint32_t background = d->global_palette[d->background];
  // With a transparent index, what the image leaves uncovered is marked by a
  // value no palette colour has.
  constexpr uint32_t kUncovered = 0xFF000000u;
  const size_t pixels = size_t(d->width) * size_t(d->height);
  d->canvas = static_cast<uint32_t*>(mem_alloc(pixels * 4, 0));
  if (!d->canvas) return ERR_OUT_OF_MEMORY;
  std::fill_n(d->canvas, pixels, transparent >= 0 ? kUncovered : background);
  const int min_code_size = r.getc();
  if (min_code_size < 0 || min_code_size > 8 ||
      !decode_image(d.get(), false, min_code_size, left, top, w, ih, (packed & 0x40) != 0, transparent))
    return ERR_IMAGE_FORMAT;
  if (transparent >= 0) {
    vxAlphaChannel* alpha = alpha_new(d->width, d->height, 0);
    if (!alpha) return ERR_OUT_OF_MEMORY;
    // Transparent pixels keep a colour: the transparent entry's inside the
    // image, the background colour outside it.
    const Clip inside = clip_rect(d.get(), left, top, w, ih);
    const uint32_t keyed = d->palette[transparent];
    for (int y = 0; y < d->height; ++y) {
      uint32_t* row = d->canvas + int64_t(y) * d->width;
      uint8_t* a = alpha->data + int64_t(y) * alpha->bytes_per_row;
      for (int x = 0; x < d->width; ++x) {
        const bool uncovered = row[x] == kUncovered;
        a[x] = uncovered ? 0 : 255;
        if (uncovered) row[x] = y >= inside.y0 && y < inside.y1 && x >= inside.x0 && x < inside.x1 ? keyed : background;
      }
    }
    *out_alpha = alpha;
  }
  *out_width = d->width;
  *out_height = d->height;
  *out_pixels = d->canvas;
  d->canvas = nullptr;
  return 0;
}

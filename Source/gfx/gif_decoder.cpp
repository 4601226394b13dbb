// The GIF decoder.
#include "gfx/gif_decoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/mem.h"
#include "core/stream.h"
#include "gfx/codec_common.h"

namespace {

struct FrameEntry {
  int32_t delay;  // 1/100 s
  uint8_t key;    // covers the screen, opaque, not "restore previous"
  int64_t offset; // where its blocks (extensions included) begin
};

}  // namespace

struct vxGifDecoder {
  vxStream* file = nullptr;
  std::unique_ptr<vxCodecReader> reader;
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

  ~vxGifDecoder() {
    reader.reset();
    if (file) stream_close(file);
    mem_free(canvas);
    mem_free(backup);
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
  if (d->disposal == 2)
    fill_rect(d, c, d->palette[d->transparent >= 0 ? d->transparent : d->background & 0xFF]);
  else if (d->disposal == 3)
    copy_rect(d, c, d->backup, d->canvas);
}

// LZW image data of a w x h image. Scan only checks the data (every string
// is valid and there are enough pixels); otherwise rows are drawn onto the
// canvas at (left, top), clipped, interlaced rows in their four passes.
template <bool Scan>
bool decode_image(vxGifDecoder* d, int min_code_size, int left, int top, int w, int h, bool interlaced,
                  int transparent) {
  vxCodecReader& r = *d->reader;
  uint32_t acc = 0;
  int bits = 0, block_left = 0;
  bool terminated = false;
  auto read_code = [&](int size) -> int {
    while (bits < size) {
      if (block_left == 0) {
        int n = terminated ? -1 : r.getc();
        if (n <= 0) {
          terminated = true;
          return -1;
        }
        block_left = n;
      }
      int b = r.getc();
      if (b < 0) {
        terminated = true;
        return -1;
      }
      acc |= uint32_t(b) << bits;
      bits += 8;
      --block_left;
    }
    int c = int(acc & ((1u << size) - 1));
    acc >>= size;
    bits -= size;
    return c;
  };

  const int64_t total = int64_t(w) * h;
  if (total > 0) {
    const int clear = 1 << min_code_size, end = clear + 1;
    for (int i = 0; i < clear; ++i) {
      d->suffix[i] = d->first[i] = uint8_t(i);
      d->length[i] = 1;
    }
    int size = min_code_size + 1, next = clear + 2, prev = -1;
    uint16_t* const prefix = d->prefix;
    uint8_t* const suffix = d->suffix;
    uint8_t* const first = d->first;
    uint16_t* const length = d->length;
    uint8_t* buf = nullptr;
    if (!Scan) {
      try {
        if (d->row.size() < size_t(w) + 4097) d->row.resize(size_t(w) + 4097);
      } catch (const std::bad_alloc&) {
        return false;
      }
      buf = d->row.data();
    }
    // Row bookkeeping: decoded rows so far, and with interlace the pass and
    // the picture row the next decoded row goes to.
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    int rows = 0, pass = 0, y = 0;
    int64_t produced = 0, filled = 0;
    const int draw_x0 = std::min(left, d->width), draw_x1 = std::min(left + w, d->width);
    const uint32_t* pal = d->palette;

    auto emit = [&](const uint8_t* px) {
      int picture_row = interlaced ? y : rows;
      int cy = top + picture_row;
      if (cy < d->height && draw_x0 < draw_x1) {
        uint32_t* dst = d->canvas + int64_t(cy) * d->width;
        if (transparent < 0) {
          for (int cx = draw_x0; cx < draw_x1; ++cx) dst[cx] = pal[px[cx - left]];
        } else {
          for (int cx = draw_x0; cx < draw_x1; ++cx) {
            uint8_t i = px[cx - left];
            if (i != transparent) dst[cx] = pal[i];
          }
        }
      }
      ++rows;
      if (interlaced) {
        y += kStep[pass];
        while (y >= h && pass < 3) y = kStart[++pass];
      }
    };

    while (produced < total) {
      int c = read_code(size);
      if (c < 0) return false;
      if (c == clear) {
        size = min_code_size + 1;
        next = clear + 2;
        prev = -1;
        continue;
      }
      if (c == end) return false;
      int len;
      if (c < next) {
        len = length[c];
        if (!Scan) {
          uint8_t* p = buf + filled + len - 1;
          int k = c;
          while (k >= clear) {
            *p-- = suffix[k];
            k = prefix[k];
          }
          *p = uint8_t(k);
        }
        if (prev >= 0 && next < 4096) {
          prefix[next] = uint16_t(prev);
          suffix[next] = first[c];
          first[next] = first[prev];
          length[next] = uint16_t(length[prev] + 1);
          ++next;
        }
      } else if (c == next && prev >= 0) {
        len = length[prev] + 1;
        if (!Scan) {
          uint8_t* p = buf + filled + len - 2;
          int k = prev;
          while (k >= clear) {
            *p-- = suffix[k];
            k = prefix[k];
          }
          *p = uint8_t(k);
          buf[filled + len - 1] = first[prev];
        }
        prefix[next] = uint16_t(prev);
        suffix[next] = first[prev];
        first[next] = first[prev];
        length[next] = uint16_t(len);
        ++next;
      } else {
        return false;
      }
      prev = c;
      if (next >= (1 << size) && size < 12) ++size;
      produced += len;
      if (!Scan) {
        filled += len;
        int64_t o = 0;
        while (filled - o >= w && rows < h) {
          emit(buf + o);
          o += w;
        }
        if (o) {
          std::memmove(buf, buf + o, size_t(filled - o));
          filled -= o;
        }
      }
    }
  }
  // The rest of the image data (the end code and padding) is passed block by
  // block, so no byte of it is taken for the start of a block.
  if (!terminated) {
    r.skip(uint64_t(block_left));
    skip_sub_blocks(r);
  }
  return true;
}

// Decodes the next frame from the reader's position: 1 a frame, 0 the end of
// the stream, -1 a damaged frame.
int decode_one(vxGifDecoder* d, bool scan) {
  vxCodecReader& r = *d->reader;
  const int64_t offset = r.tell();
  // A graphic control extension governs the next image only.
  int delay = 0, transparent = -1, disposal = 0;
  for (;;) {
    int c = r.getc();
    if (c < 0 || c == 0x3B) return 0;
    if (c == 0x21) {
      int label = r.getc();
      if (label < 0) return 0;
      if (label == 0xF9) {
        int n = r.getc();
        if (n < 0) return 0;
        uint8_t b[4] = {};
        size_t take = size_t(std::min(n, 4));
        r.read(b, take);
        r.skip(uint64_t(n) - take);
        if (n > 0) skip_sub_blocks(r);
        disposal = (b[0] >> 2) & 7;
        delay = b[1] | b[2] << 8;
        transparent = (b[0] & 1) ? b[3] : -1;
      } else {
        skip_sub_blocks(r);
      }
      continue;
    }
    if (c != 0x2C) continue;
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
              (scan ? decode_image<true>(d, min_code_size, left, top, w, h, (packed & 0x40) != 0, transparent)
                    : decode_image<false>(d, min_code_size, left, top, w, h, (packed & 0x40) != 0, transparent));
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
}

}  // namespace

vxErrorCode gif_decoder_open(const char* path, int* out_width, int* out_height, int* out_frames, int size_only,
                             vxGifDecoder** out_decoder) {
  if (out_decoder) *out_decoder = nullptr;
  vxStream* s = stream_open(path, STREAM_READ);
  if (!s) return kErrCannotRead;
  std::unique_ptr<vxGifDecoder> d(new (std::nothrow) vxGifDecoder);
  if (!d) {
    stream_close(s);
    return kErrOutOfMemory;
  }
  d->file = s;
  try {
    d->reader = std::make_unique<vxCodecReader>(s);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  vxCodecReader& r = *d->reader;
  uint8_t h[13];
  if (r.read(h, 13) != 13 || (std::memcmp(h, "GIF87", 5) != 0 && std::memcmp(h, "GIF89", 5) != 0))
    return kErrUnknownAnim;
  d->width = h[6] | h[7] << 8;
  d->height = h[8] | h[9] << 8;
  d->background = h[11];
  if (!picture_size_ok(d->width, d->height)) return kErrUnknownAnim;
  if (size_only) {
    if (out_width) *out_width = d->width;
    if (out_height) *out_height = d->height;
    return 0;
  }
  if (h[10] & 0x80) read_palette(r, d->global_palette, 2 << (h[10] & 7));
  const size_t pixels = size_t(d->width) * size_t(d->height);
  d->canvas = static_cast<uint32_t*>(mem_alloc(pixels * 4, 0));
  d->backup = static_cast<uint32_t*>(mem_alloc(pixels * 4, 0));
  if (!d->canvas || !d->backup) return kErrOutOfMemory;
  std::fill_n(d->canvas, pixels, d->global_palette[d->background]);
  d->first_frame = r.tell();
  if (!gif_decode_frame(d.get(), -1) && d->frames.empty()) return kErrUnknownAnim;
  if (d->frames.empty()) return kErrUnknownAnim;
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

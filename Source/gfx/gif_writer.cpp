// The GIF writer and its LZW encoder.
#include "gif_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/byteorder.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/stream.h"
#include "gfx/codec_common.h"

namespace {

// Writes animated GIF files frame by frame: gif_write_open puts out the header, each
// gif_write_frame call appends one image with its own colour table, and gif_write_close ends the
// stream. A frame is assembled in memory, its indices packed by lzw_encode through BlockWriter,
// and then written in one piece. With optimisation on, the writer keeps the composed picture in
// previous_frame, so a later frame can shrink to the rectangle that changed. The frames must
// therefore arrive in display order.
constexpr int kHashSize = 5003;

// Codes packed least significant bit first into data sub-blocks of 254 bytes.
class BlockWriter {
 public:
  explicit BlockWriter(std::vector<uint8_t>& out) : out_(out) {}
  void put(uint32_t code, int size) {
    // Fewer than 8 bits are ever left over from the previous call and a code has at most 12, so
    // the 32-bit accumulator cannot overflow.
    acc_ |= code << bits_;
    bits_ += size;
    while (bits_ >= 8) {
      byte(uint8_t(acc_));
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  void finish() {
    // The last partial byte goes out padded with zero bits. The 0 pushed after the flush is the
    // empty sub-block that ends the image data.
    if (bits_ > 0) byte(uint8_t(acc_));
    acc_ = 0, bits_ = 0;
    flush();
    out_.push_back(0);
  }

 private:
  void byte(uint8_t b) {
    block_[len_++] = b;
    if (len_ == 254) flush();
  }
  void flush() {
    if (!len_) return;
    out_.push_back(uint8_t(len_));
    out_.insert(out_.end(), block_, block_ + len_);
    len_ = 0;
  }
  std::vector<uint8_t>& out_;
  uint8_t block_[254];
  int len_ = 0;
  uint32_t acc_ = 0;
  int bits_ = 0;
};

// LZW over the rectangle's indices, row after row. The string table is an
// open-addressing hash keyed by (prefix code, byte).
bool lzw_encode(const uint8_t* indices, int stride, int left, int top, int w, int h, int min_code_size,
                std::vector<uint8_t>& out) {
  // The encoder needs w and h of at least 1 and every index below 1 << min_code_size, since higher
  // values would collide with the clear and end codes.
  std::unique_ptr<int32_t[]> keys(new (std::nothrow) int32_t[kHashSize]);
  std::unique_ptr<uint16_t[]> codes(new (std::nothrow) uint16_t[kHashSize]);
  if (!keys || !codes) return false;
  // Real keys are never negative, so -1 marks a free slot. At most 4090 strings are stored between
  // clears, which leaves free slots among the 5003 and lets every probe end.
  std::fill_n(keys.get(), kHashSize, -1);
  BlockWriter bw(out);
  const int init_bits = min_code_size + 1;
  const int clear = 1 << min_code_size, end = clear + 1;
  int n_bits = init_bits, max_code = (1 << n_bits) - 1, next = clear + 2;
  bool clearing = false;
  auto output = [&](int code) {
    bw.put(uint32_t(code), n_bits);
    if (clearing) {
      n_bits = init_bits;
      max_code = (1 << n_bits) - 1;
      clearing = false;
    } else if (next > max_code) {
      ++n_bits;
      max_code = n_bits == 12 ? 4096 : (1 << n_bits) - 1;
    }
  };
  output(clear);
  const uint8_t* row = indices + int64_t(top) * stride + left;
  int prefix = row[0];
  int x = 1, y = 0;
  for (;;) {
    if (x == w) {
      if (++y == h) break;
      row += stride;
      x = 0;
    }
    const int c = row[x++];
    // A prefix is at most 4095 and fits in the low 12 bits, so each pair of prefix and byte has
    // its own key.
    const int32_t key = (int32_t(c) << 12) + prefix;
    int i = prefix + (c << 4);
    // The largest start value is 4095 + 4080 = 8175, so a single subtraction brings it into the
    // table.
    if (i > kHashSize - 1) i -= kHashSize;
    if (keys[size_t(i)] == key) {
      prefix = codes[size_t(i)];
      continue;
    }
    bool found = false;
    if (keys[size_t(i)] >= 0) {
      // The table size is prime, so stepping by any non-zero amount visits every slot before
      // repeating.
      const int step = i == 0 ? 1 : kHashSize - i;
      for (;;) {
        i -= step;
        if (i < 0) i += kHashSize;
        if (keys[size_t(i)] == key) {
          found = true;
          break;
        }
        if (keys[size_t(i)] < 0) break;
      }
    }
    if (found) {
      prefix = codes[size_t(i)];
      continue;
    }
    output(prefix);
    prefix = c;
    if (next <= 4095) {
      // Here i is the free slot where the probe stopped, so the new string can be stored without
      // searching again.
      codes[size_t(i)] = uint16_t(next++);
      keys[size_t(i)] = key;
    } else {
      // All 4096 codes are in use, so the table starts over. The clear code itself still goes out
      // at 12 bits; the clearing flag resets the width only after it is written.
      std::fill_n(keys.get(), kHashSize, -1);
      next = clear + 2;
      clearing = true;
      output(clear);
    }
  }
  output(prefix);
  output(end);
  bw.finish();
  return true;
}

struct Rect {
  int left, top, width, height;
};

// The bounding box of the pixels whose colour differs from the composed
// previous frame; none changed gives the smallest frame a viewer accepts.
Rect changed_rect(const uint8_t* indices, const uint32_t* palette, const uint32_t* previous, int w, int h) {
  auto changed = [&](int x, int y) {
    int64_t p = int64_t(y) * w + x;
    return (palette[indices[p]] & 0xFFFFFF) != previous[p];
  };
  int top = -1, bottom = -1, left = w, right = -1;
  for (int y = 0; y < h; ++y) {
    int first = -1, last = -1;
    for (int x = 0; x < w; ++x)
      if (changed(x, y)) {
        if (first < 0) first = x;
        last = x;
      }
    if (first < 0) continue;
    if (top < 0) top = y;
    bottom = y;
    left = std::min(left, first);
    right = std::max(right, last);
  }
  // For example, changes in columns 3 to 7 of rows 2 to 4 give left 3, top 2, width 5, height 3.
  if (top < 0) return Rect{0, 0, std::min(2, w), 1};
  return Rect{left, top, right - left + 1, bottom - top + 1};
}

}  // namespace

vxErrorCode gif_write_open(const char* path, int width, int height, vxGifWriter** out_writer) {
  *out_writer = nullptr;
  // The format stores both sides in 16-bit fields.
  if (width < 1 || height < 1 || width > 65535 || height > 65535) {
    set_error_string(path);
    return ERR_WRITE_FILE;
  }
  // gif_write_frame relies on frames_written and previous_frame starting at 0 and null, and
  // nothing below sets them, so the block has to come back cleared.
  auto* wr = static_cast<vxGifWriter*>(mem_alloc(sizeof(vxGifWriter), 1));
  if (!wr) return ERR_OUT_OF_MEMORY;
  wr->scratch = static_cast<uint8_t*>(mem_alloc(size_t(width) * size_t(height), 0));
  if (!wr->scratch) {
    mem_free(wr);
    return ERR_OUT_OF_MEMORY;
  }
  wr->file = stream_open(path, STREAM_WRITE);
  if (!wr->file) {
    mem_free(wr->scratch);
    mem_free(wr);
    set_error_string(path);
    return ERR_WRITE_FILE;
  }
  wr->width = width;
  wr->height = height;
  uint8_t header[13 + 768] = {'G', 'I', 'F', '8', '9', 'a'};
  poke_u16_le(header + 6, uint32_t(width));
  poke_u16_le(header + 8, uint32_t(height));
  header[10] = 0xF7;  // global table of 256 entries, 8-bit colour resolution
  header[11] = 0;     // background index
  header[12] = 0;     // aspect
  static const uint8_t kText[12] = {0x41, 0x6D, 0x69, 0x67, 0x61, 0x20, 0x72, 0x75, 0x6C, 0x65, 0x73, 0x21};
  // These bytes fill the first four global colours. Every frame carries a local table, so they do
  // not affect the frames' colours.
  std::memcpy(header + 13, kText, sizeof kText);
  stream_write(wr->file, header, sizeof header);
  *out_writer = wr;
  return 0;
}

vxErrorCode gif_write_frame(vxGifWriter* wr, uint8_t* indices, int width, int height, int delay_ms, uint32_t* palette,
                            int colour_count, int transparent_index, int optimise) {
  colour_count = std::clamp(colour_count, 1, 256);
  // The palette must have room for 256 writable entries, because the tail is overwritten here and
  // the table written below is rounded up to a power of two: 5 colours give bits 3 and 8 entries.
  for (int i = colour_count; i < 256; ++i) palette[i] = 0xFFFFFFFF;
  int bits = 1;
  while (bits < 8 && (1 << bits) < colour_count) ++bits;
  const bool same_size = width == wr->width && height == wr->height;
  // Reduction needs a previous picture of the same size and a free transparent index, so the first
  // optimised frame is always written whole.
  const bool reduce = optimise && same_size && wr->previous_frame && transparent_index < 0;

  std::vector<uint8_t> out;
  Rect r{0, 0, width, height};
  try {
    out.reserve(1024);
    // Graphic control: with a transparent index "restore to background",
    // otherwise "leave in place"; the optimisation's unchanged pixels use the
    // reserved last entry as their transparent index.
    uint8_t packed = 0x04, tindex = 0;
    if (transparent_index >= 0) {
      packed = 0x09;
      tindex = uint8_t(transparent_index);
    } else if (optimise) {
      packed = 0x05;
      // The caller must keep this last entry free of visible pixels, as viewers treat it as
      // transparent in every optimised frame, reduced or not.
      tindex = uint8_t(colour_count - 1);
    }
    // Milliseconds become hundredths of a second, rounded down: 45 gives 4, and negative delays
    // give 0.
    const uint32_t delay = uint32_t(std::max(delay_ms, 0) / 10);
    const uint8_t gce[8] = {0x21, 0xF9, 0x04, packed, uint8_t(delay), uint8_t(delay >> 8), tindex, 0};
    out.insert(out.end(), gce, gce + 8);
    // The looping extension goes out with the first frame only; its count of 0 asks for endless
    // repetition.
    if (wr->frames_written == 0) {
      static const uint8_t kLoop[19] = {0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S',  'C',  'A', 'P',
                                        'E',  '2',  '.',  '0', 0x03, 0x01, 0x00, 0x00, 0x00};
      out.insert(out.end(), kLoop, kLoop + sizeof kLoop);
    }

    if (reduce) {
      r = changed_rect(indices, palette, wr->previous_frame, width, height);
      const uint8_t keep = uint8_t(colour_count - 1);
      for (int y = r.top; y < r.top + r.height; ++y) {
        uint8_t* row = indices + int64_t(y) * width;
        const uint32_t* prev = wr->previous_frame + int64_t(y) * width;
        // The caller's indices are overwritten with the transparent one below, so the originals
        // are saved first for updating previous_frame after the write.
        std::memcpy(wr->scratch + int64_t(y) * width + r.left, row + r.left, size_t(r.width));
        for (int x = r.left; x < r.left + r.width; ++x)
          if ((palette[row[x]] & 0xFFFFFF) == prev[x]) row[x] = keep;
      }
    }
    uint8_t desc[10] = {0x2C};
    poke_u16_le(desc + 1, uint32_t(r.left));
    poke_u16_le(desc + 3, uint32_t(r.top));
    poke_u16_le(desc + 5, uint32_t(r.width));
    poke_u16_le(desc + 7, uint32_t(r.height));
    // The high bit announces a local colour table and the low bits hold its size exponent less
    // one: bits 3 gives 0x82 for 8 entries.
    desc[9] = uint8_t(0x80 | (bits - 1));
    out.insert(out.end(), desc, desc + 10);
    for (int i = 0; i < (1 << bits); ++i) {
      uint32_t c = palette[i];
      out.push_back(uint8_t(c >> 16));
      out.push_back(uint8_t(c >> 8));
      out.push_back(uint8_t(c));
    }
    // GIF allows no code size below 2, so a two-colour image still uses 2.
    const int min_code_size = std::max(bits, 2);
    out.push_back(uint8_t(min_code_size));
    // Nothing has reached the file yet, so running out of memory here leaves no partial frame in
    // it.
    if (!lzw_encode(indices, width, r.left, r.top, r.width, r.height, min_code_size, out)) return ERR_OUT_OF_MEMORY;
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEMORY;
  }
  stream_write(wr->file, out.data(), out.size());
  wr->frames_written++;

  // The composed picture: the whole frame, or the rectangle's incoming
  // colours over the previous picture.
  if (optimise && same_size) {
    const int64_t n = int64_t(width) * height;
    if (!wr->previous_frame) {
      wr->previous_frame = static_cast<uint32_t*>(mem_alloc(size_t(n) * 4, 0));
      if (!wr->previous_frame) return ERR_OUT_OF_MEMORY;
    }
    if (!reduce) {
      for (int64_t i = 0; i < n; ++i) wr->previous_frame[i] = palette[indices[i]] & 0xFFFFFF;
    } else {
      for (int y = r.top; y < r.top + r.height; ++y) {
        // The saved indices are needed here, since the frame's own now hold the transparent entry
        // wherever nothing changed.
        const uint8_t* in = wr->scratch + int64_t(y) * width;
        uint32_t* prev = wr->previous_frame + int64_t(y) * width;
        for (int x = r.left; x < r.left + r.width; ++x) prev[x] = palette[in[x]] & 0xFFFFFF;
      }
    }
  }
  return 0;
}

vxErrorCode gif_write_close(vxGifWriter* wr) {
  if (!wr) return 0;
  // The trailer byte ends the GIF. The writer is freed whether or not closing succeeds, so it must
  // not be used again after an error.
  stream_putc(wr->file, 0x3B);
  int ok = stream_close(wr->file);
  mem_free(wr->previous_frame);
  mem_free(wr->scratch);
  mem_free(wr);
  return ok ? 0 : ERR_WRITE_FILE;
}

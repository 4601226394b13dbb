// Shared pieces of the picture and anim codecs: their error codes, the size
// limits every decoder checks, and a buffered reader over a file stream.
//
// The decoders read through vxCodecReader rather than byte by byte through
// the stream: a picture of a few megabytes is a few megabytes of reads, and a
// buffered getc costs a compare and a load. Reads never go past the stream's
// end; a reader that ran out says so (ended()), so every decoder can tell a
// truncated file from a complete one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/errors.h"
#include "core/types.h"

struct vxStream;

// Owners for the decoders' temporaries, so every early return frees them.
struct vxStreamCloser {
  void operator()(vxStream* s) const;
};
using vxStreamPtr = std::unique_ptr<vxStream, vxStreamCloser>;
struct vxMemFree {
  void operator()(void* p) const;
};
template <typename T>
using vxMemPtr = std::unique_ptr<T, vxMemFree>;

// Largest pixel count of a decoded picture, 2^28: a picture of that size is
// 1 GiB of ARGB words before any copy of it is made. A few kilobytes of a
// run-length or compressed file can claim a picture of billions of pixels;
// such a file is refused before anything is allocated for it.
constexpr int64_t kMaxPicturePixels = int64_t(1) << 28;

// True when a width x height picture may be made (both at least 1, the pixel
// count within the limit).
inline bool picture_size_ok(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxPicturePixels && height <= kMaxPicturePixels &&
         width * height <= kMaxPicturePixels;
}

// The readers' size check: 0 when the picture may be made, bad_size when a
// side is below 1 (the file is not a picture the reader knows), 1000 when it
// is larger than kMaxPicturePixels.
inline vxErrorCode picture_size_check(int64_t width, int64_t height, vxErrorCode bad_size) {
  if (width < 1 || height < 1) return bad_size;
  return picture_size_ok(width, height) ? 0 : ERR_OUT_OF_MEMORY;
}

class vxCodecReader {
 public:
  explicit vxCodecReader(vxStream* stream, size_t buffer_size = 65536);
  // Over bytes in memory, which the caller keeps while the reader is used:
  // the whole input is one buffer, nothing is copied.
  vxCodecReader(const uint8_t* bytes, size_t size);
  // The buffer pointer would outlive a copy's buffer.
  vxCodecReader(const vxCodecReader&) = delete;
  vxCodecReader& operator=(const vxCodecReader&) = delete;

  // The next byte, or -1 at the end of the stream (and ended() becomes true).
  int getc() {
    if (pos_ < len_) return data_[pos_++];
    return refill_getc();
  }
  // Copies up to n bytes; returns how many were there.
  size_t read(void* destination, size_t n);
  // Skips n bytes (or to the end of the stream).
  void skip(uint64_t n);
  // The position in the stream of the next byte.
  int64_t tell() const { return buf_start_ + int64_t(pos_); }
  // Moves to an absolute position; returns false when it is not in the stream.
  bool seek(int64_t position);
  // The stream's length in bytes.
  int64_t size() const { return size_; }
  int64_t remaining() const { return size_ > tell() ? size_ - tell() : 0; }
  // True once a read asked for bytes beyond the end.
  bool ended() const { return ended_; }
  void clear_ended() { ended_ = false; }

  uint32_t u32_be() {
    uint8_t b[4];
    return fill(b, 4) ? (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]) : 0xFFFFFFFFu;
  }
  uint32_t u32_le() {
    uint8_t b[4];
    return fill(b, 4) ? (uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]) : 0xFFFFFFFFu;
  }
  uint16_t u16_be() {
    uint8_t b[2];
    return fill(b, 2) ? uint16_t(b[0] << 8 | b[1]) : 0xFFFF;
  }
  uint16_t u16_le() {
    uint8_t b[2];
    return fill(b, 2) ? uint16_t(b[1] << 8 | b[0]) : 0xFFFF;
  }

  // Direct access to the buffered bytes for the hot loops: up to n bytes at
  // the current position without copying (fewer near a buffer's end; 0 at
  // the stream's end). consume() then advances past the ones used.
  size_t peek(const uint8_t** out, size_t n);
  void consume(size_t n) { pos_ += n; }

 private:
  bool fill(uint8_t* b, size_t n) { return read(b, n) == n; }
  int refill_getc();
  bool refill();

  vxStream* stream_;  // none over memory
  std::vector<uint8_t> buf_;
  const uint8_t* data_;  // the buffered bytes: buf_'s, or the caller's
  size_t pos_ = 0;
  size_t len_ = 0;
  int64_t buf_start_ = 0;
  int64_t size_ = 0;
  bool ended_ = false;
};

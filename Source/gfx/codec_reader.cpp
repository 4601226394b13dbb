/*
 * Serves bytes from a window of the stream: data_ holds len_ bytes starting at stream position
 * buf_start_, and pos_ is the next one to hand out. When the window is used up, refill moves it on
 * by its own length and the reading methods continue in the new one. Over memory the one window is
 * the whole input, so refill has nothing to add.
 */
#include <algorithm>

#include "core/mem.h"
#include "core/stream.h"
#include "gfx/codec_common.h"

vxCodecReader::vxCodecReader(vxStream* stream, size_t buffer_size) : stream_(stream), buf_(buffer_size) {
  data_ = buf_.data();
  buf_start_ = stream->position;
  size_ = stream->size < 0 ? 0 : stream->size;
}

vxCodecReader::vxCodecReader(const uint8_t* bytes, size_t size) : stream_(nullptr), data_(bytes) {
  len_ = size;
  size_ = int64_t(size);
}

bool vxCodecReader::refill() {
  if (!stream_) return false;  // memory: everything is in the buffer already
  buf_start_ += int64_t(len_);
  pos_ = len_ = 0;
  if (buf_start_ >= size_) return false;
  len_ = stream_read(stream_, buf_.data(), buf_.size());
  return len_ > 0;
}

int vxCodecReader::refill_getc() {
  if (!refill()) {
    ended_ = true;
    return -1;
  }
  return data_[pos_++];
}

size_t vxCodecReader::read(void* destination, size_t n) {
  auto* out = static_cast<uint8_t*>(destination);
  size_t done = 0;
  while (done < n) {
    if (pos_ == len_ && !refill()) {
      ended_ = true;
      break;
    }
    size_t take = std::min(n - done, len_ - pos_);
    std::memcpy(out + done, data_ + pos_, take);
    pos_ += take;
    done += take;
  }
  return done;
}

size_t vxCodecReader::peek(const uint8_t** out, size_t n) {
  if (pos_ == len_ && !refill()) {
    ended_ = true;
    *out = nullptr;
    return 0;
  }
  *out = data_ + pos_;
  return std::min(n, len_ - pos_);
}

void vxCodecReader::skip(uint64_t n) {
  int64_t target = tell();
  // Compared with what is left rather than added first, so a huge n cannot overflow the position.
  // Landing exactly on the end does not set ended_.
  if (n > uint64_t(size_ - target)) {
    target = size_;
    ended_ = true;
  } else {
    target += int64_t(n);
  }
  seek(target);
}

bool vxCodecReader::seek(int64_t position) {
  if (position < 0 || position > size_) return false;
  // A position inside the window only moves pos_. Over memory this covers 0 to size_, so the null
  // stream below is not reached.
  if (position >= buf_start_ && position <= buf_start_ + int64_t(len_)) {
    pos_ = size_t(position - buf_start_);
    return true;
  }
  stream_seek(stream_, position, SEEK_FROM_START);
  buf_start_ = stream_->position;
  pos_ = len_ = 0;
  return buf_start_ == position;
}

void vxStreamCloser::operator()(vxStream* s) const { stream_close(s); }
void vxMemFree::operator()(void* p) const { mem_free(p); }

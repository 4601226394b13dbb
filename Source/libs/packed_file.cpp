// Packed files: a four-byte magic, four bytes that carry nothing, and one
// zlib stream. The dos library packs and unpacks whole files with them, and a
// compressed applet has the same layout at the applet's offset.
#include <zlib.h>

#include <cstring>
#include <memory>

#include "core/errors.h"
#include "core/messages.h"
#include "core/stream.h"
#include "libs/libs.h"

namespace {

constexpr size_t kBlock = 16384;

// Callers pass it failures only; Z_OK too would come out as ERR_UNKNOWN_ERROR_CODE through the
// default case.
vxErrorCode map_zlib(int rc) {
  switch (rc) {
    case Z_ERRNO: return ERR_ZLIB_IO;
    case Z_STREAM_ERROR: return ERR_ZLIB_STREAM;
    case Z_DATA_ERROR: return ERR_ZLIB_DATA;
    case Z_MEM_ERROR: return ERR_OUT_OF_MEMORY;
    case Z_VERSION_ERROR: return ERR_ZLIB_VERSION;
    default: return ERR_UNKNOWN_ERROR_CODE;
  }
}

// unique_ptr skips its deleter for a null pointer, so a failed open never reaches stream_close,
// while an early return still closes what was opened.
struct StreamCloser {
  void operator()(vxStream* s) const { stream_close(s); }
};
using StreamPtr = std::unique_ptr<vxStream, StreamCloser>;

// Both directions stream through two fixed buffers from an opened source.
struct Transfer {
  // The nothrow form leaves a null pointer when memory runs out, and begin_transfer turns that
  // into an error code.
  std::unique_ptr<unsigned char[]> in{new (std::nothrow) unsigned char[kBlock]};
  std::unique_ptr<unsigned char[]> out{new (std::nothrow) unsigned char[kBlock]};
  StreamPtr src;
};

vxErrorCode begin_transfer(const char* source, Transfer* t) {
  if (!t->in || !t->out) return ERR_OUT_OF_MEMORY;
  t->src.reset(stream_open(source, STREAM_READ));
  if (!t->src) {
    set_error_string(source);
    return ERR_READ_FILE;
  }
  return 0;
}

}  // namespace

// Clears *out_size first, so a caller that gets an error sees 0 there. The size is filled in after
// the destination has closed successfully.
vxErrorCode compress_packed_file(const char* magic, const char* source, const char* destination, int64_t* out_size) {
  if (out_size) *out_size = 0;
  Transfer t;
  if (vxErrorCode rc = begin_transfer(source, &t)) return rc;
  auto& in = t.in;
  auto& out = t.out;
  auto& src = t.src;
  // Opening the destination truncates it: it must not be the source.
  if (stream_same_file(src.get(), destination)) return ERR_WRONG_USAGE;
  StreamPtr dst(stream_open(destination, STREAM_WRITE));
  if (!dst) {
    set_error_string(destination);
    return ERR_WRITE_FILE;
  }
  const unsigned char zero[4] = {0, 0, 0, 0};
  stream_write(dst.get(), magic, 4);
  stream_write(dst.get(), zero, 4);

  z_stream z{};
  int rc = deflateInit(&z, Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) return map_zlib(rc);
  for (;;) {
    // A block shorter than kBlock is normal at the end of the source; without the end-of-file
    // state it means that reading failed.
    size_t got = stream_read_block(src.get(), in.get(), kBlock);
    if (got < kBlock && !stream_eof(src.get())) {
      deflateEnd(&z);
      return ERR_READ_SHORT;
    }
    // The last block may hold 0 bytes. deflate still has to run with Z_FINISH, since that call
    // writes the end of the zlib stream.
    int flush = stream_eof(src.get()) ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = in.get();
    z.avail_in = unsigned(got);
    // A full output buffer may mean that deflate holds more, so the same input state is run again.
    // If a pass produces 5000 of the 16384 bytes, the input is used up and the next block can be
    // read.
    do {
      z.next_out = out.get();
      z.avail_out = unsigned(kBlock);
      deflate(&z, flush);
      size_t produced = kBlock - z.avail_out;
      if (stream_write_block(dst.get(), out.get(), produced) != produced) {
        deflateEnd(&z);
        return ERR_WRITE_SHORT;
      }
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  // Read before the close, because release gives up the pointer and stream_close ends the use of
  // the stream.
  int64_t packed = dst->position;
  // Output the system refused on the way out is as lost as a short write.
  if (!stream_close(dst.release())) return ERR_WRITE_SHORT;
  if (out_size) *out_size = packed;
  return 0;
}

// Here *out_size is set on a data or memory error from inflate and once the loop is done; other
// early returns leave it untouched, so a caller needs its own starting value.
vxErrorCode decompress_packed_file(const char* magic, const char* source, const char* destination, int64_t offset,
                                   int64_t* out_size) {
  Transfer t;
  if (vxErrorCode rc = begin_transfer(source, &t)) return rc;
  auto& in = t.in;
  auto& out = t.out;
  auto& src = t.src;
  stream_seek(src.get(), offset, SEEK_FROM_START);
  unsigned char head[4];
  // The magic is checked before the destination is opened, so a source of another format does not
  // cost the destination its contents.
  if (stream_read(src.get(), head, 4) != 4 || std::memcmp(head, magic, 4) != 0) return ERR_UNKNOWN_COMPRESSION_FORMAT;
  unsigned char skipped[4];
  stream_read(src.get(), skipped, 4);
  if (stream_same_file(src.get(), destination)) return ERR_WRONG_USAGE;
  StreamPtr dst(stream_open(destination, STREAM_WRITE));
  if (!dst) {
    set_error_string(destination);
    return ERR_WRITE_FILE;
  }

  // Zeroed fields select zlib's own allocators and tell inflateInit that there is no input yet.
  z_stream z{};
  int rc = inflateInit(&z);
  if (rc != Z_OK) return map_zlib(rc);
  bool ended = false;
  while (!ended) {
    size_t got = stream_read_block(src.get(), in.get(), kBlock);
    if (got < kBlock && !stream_eof(src.get())) {
      inflateEnd(&z);
      return ERR_READ_SHORT;
    }
    // The source ended before the zlib stream did. ended stays false, and the last line turns that
    // into ERR_ZLIB_DATA.
    if (got == 0) break;
    z.next_in = in.get();
    z.avail_in = unsigned(got);
    do {
      z.next_out = out.get();
      z.avail_out = unsigned(kBlock);
      rc = inflate(&z, Z_NO_FLUSH);
      // No dictionary is ever supplied, so a stream that asks for one cannot be unpacked and
      // counts as bad data.
      if (rc == Z_NEED_DICT) rc = Z_DATA_ERROR;
      if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR) {
        inflateEnd(&z);
        if (out_size) *out_size = dst->position;
        return map_zlib(rc);
      }
      size_t produced = kBlock - z.avail_out;
      if (stream_write_block(dst.get(), out.get(), produced) != produced) {
        inflateEnd(&z);
        return ERR_WRITE_SHORT;
      }
      // The stream's own end mark stops the loop, not the end of the source, so bytes that follow
      // the stream are ignored.
      if (rc == Z_STREAM_END) {
        ended = true;
        break;
      }
    } while (z.avail_out == 0);
  }
  inflateEnd(&z);
  if (out_size) *out_size = dst->position;
  if (!stream_close(dst.release())) return ERR_WRITE_SHORT;
  return ended ? 0 : ERR_ZLIB_DATA;
}

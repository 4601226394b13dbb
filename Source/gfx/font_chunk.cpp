// The header of fonts linked into the applet.
#include "gfx/font_chunk.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/byteorder.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/stream.h"

namespace {

// Turns the name of a linked font into the name of the data behind its header. The name is split
// into its parts, the file is opened under it to measure the header, and the parts are joined
// again with offset and length adjusted. No font data is read.
constexpr char kChunkPrefix[] = ":::chunk";
constexpr uint32_t kFlagNative = 2;
constexpr uint32_t kFlagExtra = 4;

vxErrorCode cannot_read(const char* name) {
  set_error_string(name);
  return ERR_READ_FILE;
}

// ":::chunk<offset>:<length>*<file name>/<container>".
bool split_chunk_name(const char* name, uint64_t* offset, uint64_t* length, std::string* file, std::string* container) {
  if (std::strncmp(name, kChunkPrefix, sizeof(kChunkPrefix) - 1) != 0) return false;
  const char* p = name + sizeof(kChunkPrefix) - 1;
  char* end = nullptr;
  // strtoull reports overflow only through errno, so a stale value must be cleared first; one
  // clear serves both numbers.
  errno = 0;
  *offset = std::strtoull(p, &end, 10);
  if (end == p || *end != ':' || errno) return false;
  p = end + 1;
  *length = std::strtoull(p, &end, 10);
  if (end == p || *end != '*' || errno) return false;
  p = end + 1;
  // The first slash ends the file name, so "a.font/dir/app" gives "a.font" and "dir/app".
  const char* slash = std::strchr(p, '/');
  if (!slash) return false;
  file->assign(p, size_t(slash - p));
  container->assign(slash + 1);
  return true;
}

}  // namespace

// On failure *data_name stays as it was, but *kind may already be set.
vxErrorCode parse_font_chunk(const char* name, std::string* data_name, int* kind, size_t* extra_length) {
  *extra_length = 0;
  uint64_t offset = 0, length = 0;
  std::string file, container;
  if (!name || !split_chunk_name(name, &offset, &length, &file, &container)) return cannot_read(name ? name : "");
  vxStream* s = stream_open(name, STREAM_READ);
  if (!s) return cannot_read(name);

  uint8_t word[4];
  uint64_t header = 4;
  vxErrorCode result = 0;
  if (stream_read(s, word, 4) != 4) {
    result = cannot_read(name);
  } else if (peek_u32_be(word) & kFlagNative) {
    *kind = FONTCHUNK_NATIVE;
    if (peek_u32_be(word) & kFlagExtra) {
      if (stream_read(s, word, 4) != 4) {
        result = cannot_read(name);
      } else {
        // Nothing here reads the extra block: it is only stepped over. A
        // block that does not fit the linked file is damage.
        uint64_t n = peek_u32_be(word);
        // Flags 6 with an extra block of 10 bytes give 4 + 4 + 10 = 18, so offset 100, length 50
        // become 118 and 32.
        header += 4 + n;
        if (header > length) result = cannot_read(name);
        else *extra_length = size_t(n);
      }
    }
  } else {
    *kind = FONTCHUNK_BITMAP;
  }
  stream_close(s);
  if (result) {
    *extra_length = 0;
    return result;
  }
  // length - header is unsigned below and would wrap if the header were longer.
  if (header > length || offset + header > UINT32_MAX) {
    *extra_length = 0;
    return cannot_read(name);
  }
  std::vector<char> built(file.size() + container.size() + 64);
  if (!make_chunk_name(file.c_str(), built.data(), built.size(), uint32_t(offset + header), uint32_t(length - header),
                       0, container.c_str())) {
    *extra_length = 0;
    return ERR_OUT_OF_MEMORY;
  }
  *data_name = built.data();
  return 0;
}

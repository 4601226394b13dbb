// Picture type detection and hand-over to the right decoder.
#include "gfx/image_load.h"

#include <cstring>

#include "core/mem.h"
#include "core/messages.h"
#include "core/stream.h"
#include "gfx/bitmap.h"
#include "gfx/bmp.h"
#include "gfx/codec_common.h"
#include "gfx/ilbm.h"
#include "gfx/system.h"

namespace {

enum class Kind { Unknown, Ilbm, Bmp, Platform };

Kind sniff(const uint8_t* b, size_t n) {
  // The length is checked before the bytes, so a short file never matches on bytes that were not
  // read: "ILBM" at offset 8 needs n to be at least 12.
  auto at = [&](size_t off, const char* text) {
    size_t len = std::strlen(text);
    return off + len <= n && std::memcmp(b + off, text, len) == 0;
  };
  if (at(0, "FORM") && at(8, "ILBM")) return Kind::Ilbm;
  // A JPEG is known by its start-of-image marker and the marker after it,
  // whatever segment comes first (JFIF, Exif, Adobe, a comment, or none).
  if (n >= 1 && b[0] == 0xFF) {
    if (n >= 3 && b[1] == 0xD8 && b[2] == 0xFF) return Kind::Platform;
  } else if (n >= 1 && b[0] == 0x89) {
    if (at(1, "PNG")) return Kind::Platform;
  }
  if (at(0, "BM")) return Kind::Bmp;
  // TIFF comes in two byte orders, with the number 42 stored as 00 2A after "MM" and as 2A 00
  // after "II". The bytes are compared one by one because at() takes its length from strlen, which
  // would stop at the zero byte.
  if (n >= 4 && ((b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 0x2A) ||
                 (b[0] == 'I' && b[1] == 'I' && b[2] == 0x2A && b[3] == 0)))
    return Kind::Platform;
  if (at(0, "GIF87a") || at(0, "GIF89a")) return Kind::Platform;
  return Kind::Unknown;
}

}  // namespace

vxErrorCode load_image_file(const char* path, const uint32_t*, int, int, int want_alpha, uint32_t** out_pixels,
                            vxAlphaChannel** out_alpha, void** out_mask, int* out_key, int* out_width, int* out_height,
                            int* out_has_alpha) {
  set_error_string(path);
  // The defaults go out before the first return that can fail, so after an error the caller holds
  // no array to free. Width and height are written only on success.
  if (out_alpha) *out_alpha = nullptr;
  if (out_mask) *out_mask = nullptr;
  if (out_key) *out_key = -1;
  if (out_has_alpha) *out_has_alpha = 0;
  if (out_pixels) *out_pixels = nullptr;

  vxStream* s = stream_open(path, STREAM_READ);
  if (!s) return ERR_READ_FILE;
  stream_close(s);
  s = stream_open(path, STREAM_READ);
  if (!s) return ERR_IMAGE_FORMAT;
  uint8_t head[64];
  size_t n = stream_read(s, head, sizeof head);
  stream_close(s);

  int width = 0, height = 0;
  uint32_t* pixels = nullptr;
  vxAlphaChannel* alpha = nullptr;
  int has_alpha = 0;
  vxErrorCode rc;
  switch (sniff(head, n)) {
    case Kind::Ilbm: rc = ilbm_load(path, &width, &height, out_pixels ? &pixels : nullptr); break;
    case Kind::Bmp: rc = bmp_load(path, &width, &height, out_pixels ? &pixels : nullptr); break;
    case Kind::Platform:
      rc = gfx_system().load_image ? gfx_system().load_image(path, nullptr, &width, &height,
                                                             out_pixels ? &pixels : nullptr, &alpha, &has_alpha)
                                   : ERR_IMAGE_FORMAT;
      break;
    default: rc = ERR_IMAGE_FORMAT; break;
  }
  if (rc) return rc;
  if (out_pixels) {
    // The flag is taken from the channel itself before an unwanted one is dropped, so
    // *out_has_alpha can be 1 while *out_alpha is null. A size-only call skips this block: it
    // reports the decoder's own flag and never fails for want of alpha.
    has_alpha = alpha != nullptr;
    if (want_alpha && !alpha) {
      // The array has not been handed over yet, so it must be freed here or it would leak.
      mem_free(pixels);
      return ERR_NO_ALPHA_CHANNEL;
    }
    if (!want_alpha && alpha) {
      alpha_free(alpha);
      alpha = nullptr;
    }
    *out_pixels = pixels;
    if (out_alpha) *out_alpha = alpha;
    else if (alpha) alpha_free(alpha);
  }
  if (out_has_alpha) *out_has_alpha = has_alpha;
  if (out_width) *out_width = width;
  if (out_height) *out_height = height;
  return 0;
}

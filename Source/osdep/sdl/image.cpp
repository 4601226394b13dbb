// System picture decoding and PNG/JPEG encoding on SDL2_image.
//
// The header of each picture is read here first; PNG, JPEG and TIFF are then
// decoded by the library's reader of that format (over libpng, libjpeg and
// libtiff), GIF stills by the player's own GIF decoder: the library's GIF
// reader mishandles damaged files (it frees memory it never allocated).
//
// Files are read and written through the player's own streams (an SDL_RWops
// whose callbacks call the stream layer), so linked ":::chunk" files decode
// without a temporary copy. Encoded data in memory lives in a growable byte
// vector behind its own SDL_RWops.
#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/mem.h"
#include "core/stream.h"
#include "gfx/bitmap.h"
#include "gfx/codec_common.h"
#include "gfx/gif_decoder.h"
#include "osdep/os.h"

struct vxImageData {
  std::vector<uint8_t> bytes;
  size_t position = 0;
};

namespace {

vxStream* rw_stream(SDL_RWops* rw) { return static_cast<vxStream*>(rw->hidden.unknown.data1); }

// The stream callbacks: read, skip (relative seek) and rewind are the three
// moves a decoder makes on the stream.
size_t os_image_provider_read(vxStream* s, void* buffer, size_t count) { return stream_read_block(s, buffer, count); }
void os_image_provider_skip(vxStream* s, int64_t count) { stream_seek(s, count, SEEK_FROM_CURRENT); }
void os_image_provider_rewind(vxStream* s) { stream_seek(s, 0, SEEK_FROM_START); }

Sint64 SDLCALL stream_rw_size(SDL_RWops* rw) { return rw_stream(rw)->size; }
Sint64 SDLCALL stream_rw_seek(SDL_RWops* rw, Sint64 offset, int whence) {
  vxStream* s = rw_stream(rw);
  switch (whence) {
    case RW_SEEK_SET:
      os_image_provider_rewind(s);
      os_image_provider_skip(s, offset);
      break;
    case RW_SEEK_CUR: os_image_provider_skip(s, offset); break;
    default: stream_seek(s, offset, SEEK_FROM_END); break;
  }
  return s->position;
}
// Bytes asked for beyond the end of the data read as zeros: the PNG decoder
// ignores short reads and would go on with what its buffer held before (a
// chunk whose size runs past the end then repeats for ever); zeros make it
// see an invalid chunk and stop.
size_t SDLCALL stream_rw_read(SDL_RWops* rw, void* ptr, size_t size, size_t maxnum) {
  if (!size || !maxnum || maxnum > SIZE_MAX / size) return 0;
  size_t got = os_image_provider_read(rw_stream(rw), ptr, size * maxnum);
  if (got < size * maxnum) std::memset(static_cast<uint8_t*>(ptr) + got, 0, size * maxnum - got);
  return got / size;
}
size_t SDLCALL stream_rw_write(SDL_RWops* rw, const void* ptr, size_t size, size_t num) {
  if (!size || !num || num > SIZE_MAX / size) return 0;
  return stream_write_block(rw_stream(rw), ptr, size * num) / size;
}
int SDLCALL rw_close(SDL_RWops* rw) {
  SDL_FreeRW(rw);
  return 0;
}

// An SDL_RWops with our callbacks over the object.
template <typename Size, typename Seek, typename Read, typename Write>
SDL_RWops* make_rw(void* object, Size size, Seek seek, Read read, Write write) {
  SDL_RWops* rw = SDL_AllocRW();
  if (!rw) return nullptr;
  rw->size = size;
  rw->seek = seek;
  rw->read = read;
  rw->write = write;
  rw->close = rw_close;
  rw->type = SDL_RWOPS_UNKNOWN;
  rw->hidden.unknown.data1 = object;
  return rw;
}

SDL_RWops* stream_rw(vxStream* s) {
  return make_rw(s, stream_rw_size, stream_rw_seek, stream_rw_read, stream_rw_write);
}

vxImageData* rw_data(SDL_RWops* rw) { return static_cast<vxImageData*>(rw->hidden.unknown.data1); }
Sint64 SDLCALL data_rw_size(SDL_RWops* rw) { return Sint64(rw_data(rw)->bytes.size()); }
Sint64 SDLCALL data_rw_seek(SDL_RWops* rw, Sint64 offset, int whence) {
  vxImageData* d = rw_data(rw);
  Sint64 base = whence == RW_SEEK_SET ? 0 : whence == RW_SEEK_CUR ? Sint64(d->position) : Sint64(d->bytes.size());
  Sint64 target = base + offset;
  if (target < 0) return -1;
  d->position = size_t(target);
  return target;
}
size_t SDLCALL data_rw_read(SDL_RWops* rw, void* ptr, size_t size, size_t maxnum) {
  vxImageData* d = rw_data(rw);
  if (!size || d->position >= d->bytes.size()) return 0;
  size_t n = std::min(maxnum, (d->bytes.size() - d->position) / size);
  std::memcpy(ptr, d->bytes.data() + d->position, n * size);
  d->position += n * size;
  return n;
}
size_t SDLCALL data_rw_write(SDL_RWops* rw, const void* ptr, size_t size, size_t num) {
  vxImageData* d = rw_data(rw);
  if (!size || !num || num > SIZE_MAX / size) return 0;
  size_t n = size * num;
  try {
    if (d->position + n > d->bytes.size()) d->bytes.resize(d->position + n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  std::memcpy(d->bytes.data() + d->position, ptr, n);
  d->position += n;
  return num;
}

SDL_RWops* data_rw(vxImageData* d) { return make_rw(d, data_rw_size, data_rw_seek, data_rw_read, data_rw_write); }

// A read-only view of encoded bytes with its own position.
struct ByteView {
  const uint8_t* bytes;
  size_t size;
  size_t position;
};
ByteView* rw_view(SDL_RWops* rw) { return static_cast<ByteView*>(rw->hidden.unknown.data1); }
Sint64 SDLCALL view_rw_size(SDL_RWops* rw) { return Sint64(rw_view(rw)->size); }
Sint64 SDLCALL view_rw_seek(SDL_RWops* rw, Sint64 offset, int whence) {
  ByteView* v = rw_view(rw);
  Sint64 base = whence == RW_SEEK_SET ? 0 : whence == RW_SEEK_CUR ? Sint64(v->position) : Sint64(v->size);
  Sint64 target = base + offset;
  if (target < 0) return -1;
  v->position = size_t(target);
  return target;
}
// As stream_rw_read, what lies beyond the end reads as zeros.
size_t SDLCALL view_rw_read(SDL_RWops* rw, void* ptr, size_t size, size_t maxnum) {
  ByteView* v = rw_view(rw);
  if (!size || !maxnum || maxnum > SIZE_MAX / size) return 0;
  const size_t want = size * maxnum;
  const size_t got = v->position >= v->size ? 0 : std::min(want, v->size - v->position);
  std::memcpy(ptr, v->bytes + v->position, got);
  std::memset(static_cast<uint8_t*>(ptr) + got, 0, want - got);
  v->position += got;
  return got / size;
}
size_t SDLCALL view_rw_write(SDL_RWops*, const void*, size_t, size_t) { return 0; }

// What the file's own header says, read before the decoder runs: the size
// that decoding would allocate (checked against the picture limit first, so
// a small file claiming billions of pixels costs nothing), and the facts the
// conversion needs that the decoded surface no longer shows.
struct vxImageHeader {
  enum Format { UNKNOWN, PNG, JPEG, GIF, TIFF } format = UNKNOWN;
  int64_t width = 0, height = 0;  // what the decoder makes
  // The format carries transparency: alpha samples, a tRNS chunk, a GIF
  // transparent index.
  bool alpha = false;
  // PNG: colour type, bit depth and whether a tRNS chunk comes before the
  // data (with its first three 16-bit values).
  int png_colour_type = -1, png_depth = 0;
  bool png_trns = false;
  uint16_t png_trns_value[3] = {};
  // GIF: the logical screen.
  int64_t gif_screen_w = 0, gif_screen_h = 0;
};

bool rw_bytes(SDL_RWops* rw, void* out, size_t n) { return SDL_RWread(rw, out, 1, n) == n; }
bool rw_skip(SDL_RWops* rw, int64_t n) { return n >= 0 && SDL_RWseek(rw, n, RW_SEEK_CUR) >= 0; }
uint32_t be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }
uint16_t be16(const uint8_t* b) { return uint16_t(b[0] << 8 | b[1]); }
uint16_t le16(const uint8_t* b) { return uint16_t(b[1] << 8 | b[0]); }

bool read_png_header(SDL_RWops* rw, vxImageHeader* h) {
  uint8_t b[33];
  if (!rw_bytes(rw, b, sizeof b) || std::memcmp(b + 12, "IHDR", 4) != 0) return false;
  h->width = be32(b + 16);
  h->height = be32(b + 20);
  h->png_depth = b[24];
  h->png_colour_type = b[25];
  h->alpha = h->png_colour_type == 4 || h->png_colour_type == 6;
  // Every chunk up to IEND: a tRNS before the image data gives the picture
  // transparency. A chunk that claims more bytes than the file has left
  // makes the file damaged: the decoder would take the missing bytes (as
  // zeros) up to the claimed length, seconds for a claim of a few hundred
  // megabytes, before it found the damage.
  const Sint64 end = SDL_RWsize(rw);
  bool data = false;
  for (;;) {
    const Sint64 at = SDL_RWtell(rw);
    uint8_t c[8];
    if (!rw_bytes(rw, c, 8)) return true;
    const uint32_t length = be32(c);
    if (std::memcmp(c + 4, "IEND", 4) == 0) return true;
    if (end >= 0 && at >= 0 && int64_t(length) + 12 > end - at) return false;
    int64_t skip = int64_t(length) + 4;
    if (std::memcmp(c + 4, "IDAT", 4) == 0) {
      data = true;
    } else if (!data && !h->png_trns && std::memcmp(c + 4, "tRNS", 4) == 0) {
      h->png_trns = h->alpha = true;
      uint8_t v[6] = {};
      const size_t take = std::min<size_t>(length, 6);
      if (length >= 2 && rw_bytes(rw, v, take)) {
        for (int i = 0; i < 3; ++i) h->png_trns_value[i] = be16(v + 2 * i);
        skip -= int64_t(take);
      }
    }
    if (!rw_skip(rw, skip)) return true;
  }
}

bool read_jpeg_header(SDL_RWops* rw, vxImageHeader* h) {
  uint8_t b[2];
  if (!rw_bytes(rw, b, 2)) return false;
  for (;;) {
    // A marker: one or more FF bytes and its code.
    int code;
    do {
      if (!rw_bytes(rw, b, 1)) return false;
    } while (b[0] != 0xFF);
    do {
      if (!rw_bytes(rw, b, 1)) return false;
    } while (b[0] == 0xFF);
    code = b[0];
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) continue;  // no length
    if (code == 0xD9 || code == 0xDA) return false;                // data before any frame header
    uint8_t len[2];
    if (!rw_bytes(rw, len, 2) || be16(len) < 2) return false;
    const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
    if (frame) {
      uint8_t f[5];
      if (!rw_bytes(rw, f, 5)) return false;
      h->height = be16(f + 1);
      h->width = be16(f + 3);
      return true;
    }
    if (!rw_skip(rw, be16(len) - 2)) return false;
  }
}

bool read_gif_header(SDL_RWops* rw, vxImageHeader* h) {
  uint8_t b[13];
  if (!rw_bytes(rw, b, 13)) return false;
  h->gif_screen_w = le16(b + 6);
  h->gif_screen_h = le16(b + 8);
  if ((b[10] & 0x80) && !rw_skip(rw, int64_t(3) << ((b[10] & 7) + 1))) return false;  // the global palette
  for (;;) {
    if (!rw_bytes(rw, b, 1)) return false;
    if (b[0] == 0x2C) {
      uint8_t d[8];
      if (!rw_bytes(rw, d, 8)) return false;
      h->width = le16(d + 4);
      h->height = le16(d + 6);
      return true;
    }
    if (b[0] != 0x21 || !rw_bytes(rw, b, 1)) return false;  // an extension's label
    if (b[0] == 0xF9) {
      // A graphic control block: bit 0 of its flags marks a transparent
      // index for the image that follows.
      uint8_t g[5];
      if (!rw_bytes(rw, g, 5)) return false;
      h->alpha = g[0] >= 4 && (g[1] & 1);
      if (!rw_skip(rw, int64_t(g[0]) - 4)) return false;
    }
    for (;;) {
      if (!rw_bytes(rw, b, 1)) return false;
      if (!b[0]) break;
      if (!rw_skip(rw, b[0])) return false;
    }
  }
}

bool read_tiff_header(SDL_RWops* rw, vxImageHeader* h) {
  uint8_t b[8];
  if (!rw_bytes(rw, b, 8)) return false;
  const bool big = b[0] == 'M';
  auto u16 = [&](const uint8_t* p) { return big ? be16(p) : le16(p); };
  auto u32 = [&](const uint8_t* p) { return big ? be32(p) : uint32_t(le16(p + 2)) << 16 | le16(p); };
  if (SDL_RWseek(rw, u32(b + 4), RW_SEEK_SET) < 0 || !rw_bytes(rw, b, 2)) return false;
  int64_t photometric = -1, samples = 1;
  // The decoder takes the first entry of a tag that a directory repeats, so
  // the size checked here is the first one too.
  bool seen[5] = {};
  for (int n = u16(b), i = 0; i < n; ++i) {
    uint8_t e[12];
    if (!rw_bytes(rw, e, 12)) return false;
    const int tag = u16(e), type = u16(e + 2);
    const int64_t v = type == 3 ? u16(e + 8) : type == 4 ? u32(e + 8) : 0;
    const int slot = tag == 256 ? 0 : tag == 257 ? 1 : tag == 262 ? 2 : tag == 277 ? 3 : tag == 338 ? 4 : -1;
    if (slot >= 0 && seen[slot]) continue;
    if (slot >= 0) seen[slot] = true;
    switch (tag) {
      case 256: h->width = v; break;
      case 257: h->height = v; break;
      case 262: photometric = v; break;
      case 277: samples = v; break;
      case 338: h->alpha = u32(e + 4) > 0; break;  // extra samples
      default: break;
    }
  }
  // Four samples of RGB without a word on the fourth are alpha too.
  if (photometric == 2 && samples >= 4) h->alpha = true;
  return true;
}

// Reads the header of the picture at the source's start and leaves the
// source there again. 0, 1358 (not a format the decoder is given, or a header
// without a usable size) or 1000 (a picture larger than the limit).
vxErrorCode read_header(SDL_RWops* rw, vxImageHeader* h) {
  const Sint64 start = SDL_RWtell(rw);
  uint8_t m[8] = {};
  size_t n = SDL_RWread(rw, m, 1, sizeof m);
  SDL_RWseek(rw, start, RW_SEEK_SET);
  if (n >= 8 && std::memcmp(m, "\x89PNG\r\n\x1a\n", 8) == 0) h->format = vxImageHeader::PNG;
  else if (n >= 3 && m[0] == 0xFF && m[1] == 0xD8 && m[2] == 0xFF) h->format = vxImageHeader::JPEG;
  else if (n >= 6 && (std::memcmp(m, "GIF87a", 6) == 0 || std::memcmp(m, "GIF89a", 6) == 0))
    h->format = vxImageHeader::GIF;
  else if (n >= 4 && (std::memcmp(m, "MM\0\x2A", 4) == 0 || std::memcmp(m, "II\x2A\0", 4) == 0))
    h->format = vxImageHeader::TIFF;
  bool ok = false;
  switch (h->format) {
    case vxImageHeader::PNG: ok = read_png_header(rw, h); break;
    case vxImageHeader::JPEG: ok = read_jpeg_header(rw, h); break;
    case vxImageHeader::GIF: ok = read_gif_header(rw, h); break;
    case vxImageHeader::TIFF: ok = read_tiff_header(rw, h); break;
    case vxImageHeader::UNKNOWN: break;
  }
  SDL_RWseek(rw, start, RW_SEEK_SET);
  if (!ok) return ERR_IMAGE_FORMAT;
  if (vxErrorCode rc = picture_size_check(h->width, h->height, ERR_IMAGE_FORMAT)) return rc;
  if (h->format == vxImageHeader::GIF) {
    // The picture is the logical screen (a screen of 0 x 0 takes the image's
    // size).
    if (h->gif_screen_w < 1 || h->gif_screen_h < 1) {
      h->gif_screen_w = h->width;
      h->gif_screen_h = h->height;
    }
    if (vxErrorCode rc = picture_size_check(h->gif_screen_w, h->gif_screen_h, ERR_IMAGE_FORMAT)) return rc;
  }
  return 0;
}

// Straight colour from premultiplied: c * 255 / a, rounded, at most 255.
uint32_t unpremultiply(uint32_t argb) {
  const uint32_t a = argb >> 24;
  if (a == 0xFF) return argb;
  if (a == 0) return 0;
  auto ch = [&](int shift) { return std::min<uint32_t>(255, (((argb >> shift) & 0xFF) * 255 + a / 2) / a) << shift; };
  return a << 24 | ch(16) | ch(8) | ch(0);
}

// A GIF is decoded by the player's own GIF decoder, over the same bytes.
vxErrorCode decode_gif(vxStream* stream, const ByteView* view, int* out_width, int* out_height, uint32_t** out_pixels,
                       vxAlphaChannel** out_alpha, int* out_has_alpha) {
  std::unique_ptr<vxCodecReader> reader;
  try {
    reader =
        stream ? std::make_unique<vxCodecReader>(stream) : std::make_unique<vxCodecReader>(view->bytes, view->size);
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEMORY;
  }
  int w = 0, h = 0;
  vxAlphaChannel* alpha = nullptr;
  if (vxErrorCode rc = gif_decode_still(*reader, &w, &h, out_pixels, &alpha)) return rc;
  if (out_width) *out_width = w;
  if (out_height) *out_height = h;
  if (out_has_alpha) *out_has_alpha = alpha ? 1 : 0;
  if (out_alpha) *out_alpha = alpha;
  else alpha_free(alpha);
  return 0;
}

// The decoder of the format the header named, so that no other reader of
// the library ever sees the bytes.
SDL_Surface* load_surface(SDL_RWops* rw, vxImageHeader::Format format) {
  switch (format) {
    case vxImageHeader::PNG: return IMG_LoadPNG_RW(rw);
    case vxImageHeader::JPEG: return IMG_LoadJPG_RW(rw);
    case vxImageHeader::TIFF: return IMG_LoadTIF_RW(rw);
    default: return nullptr;
  }
}

// Decodes and converts one picture; the caller has the source open, as a
// stream or as bytes in memory, and rw over it.
vxErrorCode decode(SDL_RWops* rw, vxStream* stream, const ByteView* view, int* out_width, int* out_height,
                   uint32_t** out_pixels, vxAlphaChannel** out_alpha, int* out_has_alpha) {
  vxImageHeader header;
  if (vxErrorCode rc = read_header(rw, &header)) return rc;
  const bool gif = header.format == vxImageHeader::GIF;
  if (!out_pixels) {
    // The inspection answers from the header alone: no decoding.
    if (out_width) *out_width = int(gif ? header.gif_screen_w : header.width);
    if (out_height) *out_height = int(gif ? header.gif_screen_h : header.height);
    if (out_has_alpha) *out_has_alpha = header.alpha ? 1 : 0;
    return 0;
  }
  if (gif) return decode_gif(stream, view, out_width, out_height, out_pixels, out_alpha, out_has_alpha);
  SDL_Surface* surface = load_surface(rw, header.format);
  if (!surface) return ERR_IMAGE_FORMAT;
  const int sw = surface->w, sh = surface->h;
  if (sw != header.width || sh != header.height) {
    // Not the picture whose size was checked.
    SDL_FreeSurface(surface);
    return ERR_IMAGE_FORMAT;
  }
  const bool indexed = SDL_ISPIXELFORMAT_INDEXED(surface->format->format);
  // The decoder marks a transparent palette entry (palette PNG) or colour
  // (RGB PNG) as a colour key, and gives the other kinds of transparency as
  // an alpha channel; the conversion below turns the key into alpha 0.
  bool alpha_source = (surface->format->Amask != 0 && !indexed) || SDL_HasColorKey(surface);
  const bool tiff = header.format == vxImageHeader::TIFF;
  // A grey PNG with a transparent value comes from the decoder as pairs of
  // grey and alpha bytes under a 16-bit colour format's name.
  const bool grey_pairs = header.format == vxImageHeader::PNG && header.png_colour_type == 0 && header.png_trns &&
                          !indexed && surface->format->BytesPerPixel == 2;
  if (grey_pairs) {
    alpha_source = true;
    SDL_SetColorKey(surface, SDL_FALSE, 0);
  }
  // A 16-bit RGB PNG's transparent colour is keyed on the low bytes of its
  // samples, but the pixels keep the high bytes: key the high bytes.
  if (header.format == vxImageHeader::PNG && header.png_colour_type == 2 && header.png_depth == 16 && header.png_trns &&
      SDL_HasColorKey(surface))
    SDL_SetColorKey(surface, SDL_TRUE,
                    SDL_MapRGB(surface->format, uint8_t(header.png_trns_value[0] >> 8),
                               uint8_t(header.png_trns_value[1] >> 8), uint8_t(header.png_trns_value[2] >> 8)));
  SDL_Surface* argb = grey_pairs ? nullptr : SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
  if (!grey_pairs) {
    SDL_FreeSurface(surface);
    surface = nullptr;
    if (!argb) return ERR_OUT_OF_MEMORY;
  }
  SDL_Surface* src = grey_pairs ? surface : argb;
  if (SDL_MUSTLOCK(src) && SDL_LockSurface(src) != 0) {
    SDL_FreeSurface(src);
    return ERR_LOCK_BITMAP;
  }
  // One decoded pixel as 0xAARRGGBB.
  auto pixel_at = [&](int x, int y) -> uint32_t {
    const uint8_t* row = static_cast<const uint8_t*>(src->pixels) + int64_t(y) * src->pitch;
    if (grey_pairs) return uint32_t(row[2 * x + 1]) << 24 | uint32_t(row[2 * x]) * 0x010101u;
    return reinterpret_cast<const uint32_t*>(row)[x];
  };
  if (alpha_source && tiff) {
    // TIFF pictures always come back with an alpha channel, even without one
    // in the file: for them only alpha below 255 counts.
    bool translucent = false;
    for (int y = 0; y < sh && !translucent; ++y)
      for (int x = 0; x < sw; ++x)
        if ((pixel_at(x, y) >> 24) != 0xFF) {
          translucent = true;
          break;
        }
    alpha_source = translucent;
  }
  const int w = sw, h = sh;
  vxErrorCode rc = 0;
  {
    auto* pixels = static_cast<uint32_t*>(mem_alloc(size_t(w) * size_t(h) * 4, 0));
    vxAlphaChannel* alpha = nullptr;
    if (pixels && alpha_source) alpha = alpha_new(w, h, 1);
    if (!pixels || (alpha_source && !alpha)) {
      mem_free(pixels);
      rc = ERR_OUT_OF_MEMORY;
    } else {
      // TIFF colours come premultiplied by their alpha (the decoder's RGBA
      // interface makes them so, whatever the file stores).
      const bool straighten = tiff && alpha;
      for (int y = 0; y < h; ++y) {
        uint32_t* out = pixels + int64_t(y) * w;
        for (int x = 0; x < w; ++x) {
          uint32_t p = pixel_at(x, y);
          if (straighten) p = unpremultiply(p);
          out[x] = p & 0xFFFFFF;
        }
        if (alpha) {
          uint8_t* a = alpha->data + int64_t(y) * alpha->bytes_per_row;
          for (int x = 0; x < w; ++x) a[x] = uint8_t(pixel_at(x, y) >> 24);
        }
      }
      *out_pixels = pixels;
      if (out_alpha) *out_alpha = alpha;
      else if (alpha) alpha_free(alpha);
    }
  }
  if (SDL_MUSTLOCK(src)) SDL_UnlockSurface(src);
  SDL_FreeSurface(src);
  if (rc) return rc;
  if (out_width) *out_width = w;
  if (out_height) *out_height = h;
  if (out_has_alpha) *out_has_alpha = alpha_source ? 1 : 0;
  return 0;
}

}  // namespace

vxImageData* os_new_image_data(const void* bytes, size_t length) {
  auto* d = new (std::nothrow) vxImageData;
  if (!d) return nullptr;
  try {
    d->bytes.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
  } catch (const std::bad_alloc&) {
    delete d;
    return nullptr;
  }
  return d;
}

size_t os_get_image_data(const vxImageData* data, const uint8_t** out_bytes) {
  if (!data) {
    if (out_bytes) *out_bytes = nullptr;
    return 0;
  }
  if (out_bytes) *out_bytes = data->bytes.data();
  return data->bytes.size();
}

void os_free_image_data(vxImageData* data) { delete data; }

vxErrorCode os_load_image(const char* path, const vxImageData* memory_source, int* out_width, int* out_height,
                          uint32_t** out_pixels, vxAlphaChannel** out_alpha, int* out_has_alpha) {
  if (out_pixels) *out_pixels = nullptr;
  if (out_alpha) *out_alpha = nullptr;
  if (out_has_alpha) *out_has_alpha = 0;
  if (path) {
    vxStream* s = stream_open(path, STREAM_READ);
    if (!s) return ERR_OUT_OF_MEMORY;
    SDL_RWops* rw = stream_rw(s);
    vxErrorCode rc =
        rw ? decode(rw, s, nullptr, out_width, out_height, out_pixels, out_alpha, out_has_alpha) : ERR_OUT_OF_MEMORY;
    if (rw) SDL_FreeRW(rw);
    stream_close(s);
    return rc;
  }
  if (!memory_source) return ERR_IMAGE_FORMAT;
  // A view with its own position leaves the caller's object as it was (the
  // decoder only reads and seeks).
  ByteView view{memory_source->bytes.data(), memory_source->bytes.size(), 0};
  SDL_RWops* rw = make_rw(&view, view_rw_size, view_rw_seek, view_rw_read, view_rw_write);
  if (!rw) return ERR_OUT_OF_MEMORY;
  vxErrorCode rc = decode(rw, nullptr, &view, out_width, out_height, out_pixels, out_alpha, out_has_alpha);
  SDL_FreeRW(rw);
  return rc;
}

vxErrorCode os_save_image(const char* path, const uint32_t* pixels, int width, int height, int bytes_per_row, int type,
                          int has_alpha, int quality, int, vxImageData** out_data) {
  const vxErrorCode failure = type == VX_IMAGE_PNG ? ERR_SAVE_PNG : ERR_WRITE_JPEG;
  if (out_data) *out_data = nullptr;
  if (!pixels || width < 1 || height < 1 || int64_t(bytes_per_row) < int64_t(width) * 4) return failure;
  SDL_Surface* surface =
      SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), width, height, 32, bytes_per_row,
                                         has_alpha == 1 ? SDL_PIXELFORMAT_ARGB8888 : SDL_PIXELFORMAT_RGB888);
  if (!surface) return ERR_OUT_OF_MEMORY;
  vxStream* file = nullptr;
  vxImageData* data = nullptr;
  SDL_RWops* rw = nullptr;
  if (path) {
    file = stream_open(path, STREAM_WRITE);
    if (!file) {
      SDL_FreeSurface(surface);
      return failure;
    }
    rw = stream_rw(file);
  } else {
    data = new (std::nothrow) vxImageData;
    if (data) rw = data_rw(data);
  }
  vxErrorCode rc = 0;
  if (!rw) {
    rc = ERR_OUT_OF_MEMORY;
  } else {
    int r = type == VX_IMAGE_PNG ? IMG_SavePNG_RW(surface, rw, 0)
                                 : IMG_SaveJPG_RW(surface, rw, 0, std::clamp(quality, 0, 100));
    if (r != 0) rc = failure;
    SDL_FreeRW(rw);
  }
  SDL_FreeSurface(surface);
  if (file && !stream_close(file) && !rc) rc = failure;
  if (rc || !out_data) {
    delete data;
  } else {
    *out_data = data;
  }
  return rc;
}

vxErrorCode os_save_png(const char* file_name, const uint32_t* argb, int width, int height, int with_alpha) {
  return os_save_image(file_name, argb, width, height, width * 4, VX_IMAGE_PNG, with_alpha ? 1 : 0, 0, 0, nullptr);
}

vxErrorCode os_save_jpeg(const char* file_name, const uint32_t* argb, int width, int height, int quality) {
  return os_save_image(file_name, argb, width, height, width * 4, VX_IMAGE_JPEG, 0, quality, 0, nullptr);
}

vxErrorCode os_encode_jpeg(const uint32_t* pixels, int bytes_per_row, int width, int height, int quality, int ignored,
                           vxImageData** out_data) {
  if (!out_data) return ERR_OUT_OF_MEMORY;
  return os_save_image(nullptr, pixels, width, height, bytes_per_row, VX_IMAGE_JPEG, 0, quality, ignored, out_data);
}

void* os_open_anim(const char*) { return nullptr; }
void os_free_anim(void*) {}

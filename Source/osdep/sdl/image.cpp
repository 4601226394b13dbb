// System picture decoding and PNG/JPEG encoding on SDL2_image.
//
// Files are read and written through the player's own streams (an SDL_RWops
// whose callbacks call the stream layer), so linked ":::chunk" files decode
// without a temporary copy. Encoded data in memory lives in a growable byte
// vector behind its own SDL_RWops.
#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/mem.h"
#include "core/stream.h"
#include "gfx/bitmap.h"
#include "gfx/codec_common.h"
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
size_t SDLCALL stream_rw_read(SDL_RWops* rw, void* ptr, size_t size, size_t maxnum) {
  if (!size || !maxnum || maxnum > SIZE_MAX / size) return 0;
  return os_image_provider_read(rw_stream(rw), ptr, size * maxnum) / size;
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

// Decodes and converts one surface; the caller has the source open.
vxErrorCode decode(SDL_RWops* rw, int* out_width, int* out_height, uint32_t** out_pixels, vxAlphaChannel** out_alpha,
                   int* out_has_alpha) {
  // TIFF pictures always come back with an alpha channel, even without one
  // in the file: for them only alpha below 255 counts.
  const bool tiff = IMG_isTIF(rw) != 0;
  SDL_Surface* surface = IMG_Load_RW(rw, 0);
  if (!surface) return ERR_IMAGE_FORMAT;
  const bool indexed = SDL_ISPIXELFORMAT_INDEXED(surface->format->format);
  // Palette and grey pictures carry no alpha channel, whatever their
  // transparent entries say.
  bool alpha_source = surface->format->Amask != 0 && !indexed;
  const int w = surface->w, h = surface->h;
  if (!picture_size_ok(w, h)) {
    SDL_FreeSurface(surface);
    return ERR_OUT_OF_MEMORY;
  }
  SDL_SetColorKey(surface, SDL_FALSE, 0);
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(surface);
  if (!argb) return ERR_OUT_OF_MEMORY;
  if (SDL_MUSTLOCK(argb) && SDL_LockSurface(argb) != 0) {
    SDL_FreeSurface(argb);
    return ERR_LOCK_BITMAP;
  }
  auto row_at = [&](int y) {
    return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(argb->pixels) + int64_t(y) * argb->pitch);
  };
  if (alpha_source && tiff) {
    bool translucent = false;
    for (int y = 0; y < h && !translucent; ++y) {
      const uint32_t* row = row_at(y);
      for (int x = 0; x < w; ++x)
        if ((row[x] >> 24) != 0xFF) {
          translucent = true;
          break;
        }
    }
    alpha_source = translucent;
  }
  vxErrorCode rc = 0;
  if (out_pixels) {
    auto* pixels = static_cast<uint32_t*>(mem_alloc(size_t(w) * size_t(h) * 4, 0));
    vxAlphaChannel* alpha = nullptr;
    if (pixels && alpha_source) alpha = alpha_new(w, h, 1);
    if (!pixels || (alpha_source && !alpha)) {
      mem_free(pixels);
      rc = ERR_OUT_OF_MEMORY;
    } else {
      for (int y = 0; y < h; ++y) {
        const uint32_t* row = row_at(y);
        uint32_t* out = pixels + int64_t(y) * w;
        for (int x = 0; x < w; ++x) out[x] = row[x] & 0xFFFFFF;
        if (alpha) {
          uint8_t* a = alpha->data + int64_t(y) * alpha->bytes_per_row;
          for (int x = 0; x < w; ++x) a[x] = uint8_t(row[x] >> 24);
        }
      }
      *out_pixels = pixels;
      if (out_alpha) *out_alpha = alpha;
      else if (alpha) alpha_free(alpha);
    }
  }
  if (SDL_MUSTLOCK(argb)) SDL_UnlockSurface(argb);
  SDL_FreeSurface(argb);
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
    vxErrorCode rc = rw ? decode(rw, out_width, out_height, out_pixels, out_alpha, out_has_alpha) : ERR_OUT_OF_MEMORY;
    if (rw) SDL_FreeRW(rw);
    stream_close(s);
    return rc;
  }
  if (!memory_source) return ERR_IMAGE_FORMAT;
  // A read-only view with its own position leaves the caller's object as it
  // was.
  SDL_RWops* rw =
      SDL_RWFromConstMem(memory_source->bytes.data(), int(std::min<size_t>(memory_source->bytes.size(), INT32_MAX)));
  if (!rw) return ERR_OUT_OF_MEMORY;
  vxErrorCode rc = decode(rw, out_width, out_height, out_pixels, out_alpha, out_has_alpha);
  SDL_RWclose(rw);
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

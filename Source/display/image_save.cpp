// Saving pictures: the player's own 24-bit BMP writer, PNG and JPEG through
// the platform's encoders, GIF through the quantiser and the GIF writer, IFF
// ILBM through the ILBM writer; SaveSnapshot, IsPicture and the gfx cache.
#include "display/image_save.h"

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/stream.h"
#include "display/display.h"
#include "display/gfx_cache.h"
#include "gfx/bitmap.h"
#include "gfx/gif_writer.h"
#include "gfx/ilbm.h"
#include "gfx/image_load.h"
#include "gfx/pixel_format.h"
#include "gfx/quantise.h"
#include "objects/bgpic.h"
#include "osdep/os.h"
#include "vm/vmaux.h"

namespace {

// Lets unique_ptr release buffers that came from mem_alloc; its default deleter would use delete,
// which does not match. The buffers below are thus freed on each early return.
struct FreeWith {
  void operator()(void* p) const { mem_free(p); }
};

// Writes the lowest byte first by shifting, so the result does not depend on the machine's byte
// order: 54 in 4 bytes becomes 54, 0, 0, 0.
void put_le(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Writes the picture one row at a time through a single row buffer, dropping the top byte of each
// pixel. The size test comes before the file is opened, so a picture that is too large leaves an
// existing file alone.
vxErrorCode write_bmp(const char* file, const uint32_t* argb, int w, int h) {
  // Rows of 3 bytes per pixel rounded up to whole words: 4 (w - w / 4).
  uint64_t row = 4 * (uint64_t(w) - uint64_t(w) / 4);
  // The sum is done in 64 bits so that it cannot wrap before the test below. For 5 by 2 pixels a
  // row is 4 * (5 - 1) = 16 bytes, 15 of them pixels, and the file is 54 + 32 = 86 bytes.
  uint64_t size = 54 + uint64_t(h) * row;
  if (size > 0xFFFFFFFFu) {
    set_error_string(file);
    return ERR_WRITE_FILE;  // the format cannot hold the picture
  }
  vxStream* s = stream_open(file, STREAM_WRITE);
  if (!s) {
    set_error_string(file);
    return ERR_WRITE_FILE;
  }
  std::unique_ptr<uint8_t, FreeWith> line(static_cast<uint8_t*>(mem_alloc(size_t(row), 1)));
  if (!line) {
    stream_close(s);
    return ERR_OUT_OF_MEMORY;
  }
  uint8_t header[54] = {'B', 'M'};
  put_le(header + 2, uint32_t(size), 4);
  // The pixels begin right after the two headers, 14 + 40 = 54 bytes, which must match the size of
  // the header array.
  put_le(header + 10, 54, 4);
  put_le(header + 14, 40, 4);
  put_le(header + 18, uint32_t(w), 4);
  put_le(header + 22, uint32_t(h), 4);
  put_le(header + 26, 1, 2);
  put_le(header + 28, 24, 2);
  bool ok = stream_write(s, header, sizeof header) == sizeof header;
  // A positive height in the header means that the bottom row is stored first, so the rows are
  // written from the last to the first.
  for (int y = h - 1; ok && y >= 0; --y) {
    const uint32_t* src = argb + size_t(y) * size_t(w);
    uint8_t* p = line.get();
    for (int x = 0; x < w; ++x) {
      uint32_t c = src[x];
      *p++ = uint8_t(c);
      *p++ = uint8_t(c >> 8);
      *p++ = uint8_t(c >> 16);
    }
    ok = stream_write(s, line.get(), size_t(row)) == row;
  }
  // A full disk must not pass for a written picture.
  if (!stream_close(s)) ok = false;
  if (!ok) {
    set_error_string(file);
    return ERR_WRITE_FILE;
  }
  return 0;
}

// Turns the pixels into palette indices, exactly if the colours fit and through the quantiser if
// not, then writes a GIF of one frame.
vxErrorCode write_gif(const char* file, const uint32_t* argb, int w, int h, int key, int colors, int dither) {
  std::unique_ptr<uint8_t, FreeWith> indices(static_cast<uint8_t*>(mem_alloc(size_t(w) * size_t(h), 1)));
  if (!indices) return ERR_OUT_OF_MEMORY;
  uint32_t palette[256] = {};
  int limit = colors < 1 ? 1 : colors > 256 ? 256 : colors;
  int count = 0;
  // A picture that already has few enough colours keeps them exactly; only
  // a richer one goes through the quantiser.
  std::unordered_map<uint32_t, uint8_t> exact;
  size_t n = size_t(w) * size_t(h);
  for (size_t i = 0; i < n && count <= limit; ++i) {
    // The top byte is left out of the comparison, so pixels that differ only there share one
    // palette entry.
    uint32_t c = argb[i] & 0xFFFFFF;
    auto it = exact.find(c);
    if (it != exact.end()) {
      indices.get()[i] = it->second;
    } else if (count < limit) {
      exact.emplace(c, uint8_t(count));
      palette[count] = c;
      indices.get()[i] = uint8_t(count++);
    } else {
      // One above the limit is the mark for too many colours and also ends the loop. With a limit
      // of 2, red, blue, red, green gives indices 0, 1, 0 and then a count of 3. Exactly two
      // colours would have stayed at 2 and been kept.
      count = limit + 1;
    }
  }
  if (count > limit) {
    // The count goes in as the number of colours wanted and comes back as the number used. The
    // quantiser fills the indices and palette anew, so the partial exact result does not matter.
    count = limit;
    if (!quantize_colors(argb, ARGB32, 4, w, h, w, indices.get(), palette, &count, key, 0, dither) || count == 0)
      return ERR_OUT_OF_MEMORY;
  }
  vxGifWriter* writer = nullptr;
  vxErrorCode rc = gif_write_open(file, w, h, &writer);
  if (rc) return rc;
  rc = gif_write_frame(writer, indices.get(), w, h, 0, palette, count, -1, 0);
  vxErrorCode close_rc = gif_write_close(writer);
  // The writer is closed even when the frame failed, and the first error is the one reported.
  return rc ? rc : close_rc;
}

// One cached picture, its rows stored without gaps. The alpha bytes are empty when has_alpha is
// false.
struct CacheEntry {
  std::string file;
  int width, height;
  std::vector<uint32_t> argb;
  std::vector<uint8_t> alpha;
  bool has_alpha;
};
// Null until the first picture is stored and again after free_gfx_cache; readers treat null as an
// empty cache.
std::vector<CacheEntry>* g_cache = nullptr;

}  // namespace

// Returns a new w by h buffer that the caller must release with mem_free, or null when there is no
// memory. A mask takes precedence over an alpha channel; with neither, the pixels become opaque.
uint32_t* make_argb_buffer(vxBitmap* bitmap, int w, int h, vxMask* mask, vxAlphaChannel* alpha, int key,
                           int mask_to_alpha) {
  uint32_t* argb = bitmap_to_argb(bitmap, w, h);
  if (!argb) return nullptr;
  for (int y = 0; y < h; ++y) {
    uint32_t* row = argb + size_t(y) * size_t(w);
    for (int x = 0; x < w; ++x) {
      uint32_t c = row[x] & 0xFFFFFF;
      if (mask) {
        // Pixels beyond the mask count as hidden, which also keeps the read inside a mask smaller
        // than the picture.
        bool visible = x < mask->width && y < mask->height && bitmap_read_pixel(mask, x, y, 1);
        if (mask_to_alpha) row[x] = c | (visible ? 0xFF000000u : 0);
        else if (!visible) row[x] = uint32_t(key);
      } else if (alpha) {
        uint8_t a = x < alpha->width && y < alpha->height ? alpha->data[size_t(y) * alpha->bytes_per_row + x] : 0;
        if (a == 0) c |= uint32_t(key) & 0xFFFFFF;
        row[x] = c | uint32_t(a) << 24;
      } else {
        row[x] = c | 0xFF000000u;
      }
    }
  }
  return argb;
}

// Flattens the picture to 32-bit pixels once and hands them to the writer for the format. Quality
// matters only to JPEG, colors and dither only to GIF. The bitmap stays the caller's.
vxErrorCode save_image(int format, vxBitmap* bitmap, int w, int h, const char* file, vxMask* mask, int key,
                       vxAlphaChannel* alpha, int quality, int colors, int dither) {
  if (!bitmap || w < 1 || h < 1) return ERR_WRONG_USAGE;
  std::unique_ptr<uint32_t, FreeWith> argb(make_argb_buffer(bitmap, w, h, mask, alpha, key, 0));
  if (!argb) return ERR_OUT_OF_MEMORY;
  switch (format) {
    case IMGFMT_BMP: return write_bmp(file, argb.get(), w, h);
    case IMGFMT_PNG: return os_save_png(file, argb.get(), w, h, alpha ? 1 : 0);
    case IMGFMT_JPEG: return os_save_jpeg(file, argb.get(), w, h, quality);
    case IMGFMT_GIF: return write_gif(file, argb.get(), w, h, key, colors, dither);
    case IMGFMT_ILBM: return ilbm_save(file, argb.get(), w, h);
    default: return ERR_WRONG_USAGE;
  }
}

// Gets the picture from one of three sources and saves it without mask or alpha. The owned flag
// records whether the picture was made for this call or belongs to the display, and so whether it
// is freed at the end.
vxErrorCode save_snapshot(const char* file, int source, int format, int quality, int colors, int dither) {
  vxDisplay* d = current_display;
  vxBitmap* picture = nullptr;
  bool owned = false;
  int w = 0, h = 0;
  if (source == SNAPDISPLAY) {
    if (!d || !d->bgpic) return ERR_WRONG_USAGE;
    vxBGPic* b = d->bgpic;
    w = b->curWidth;
    h = b->curHeight;
    if (d->doubleBuffer && d->frontBuffer) {
      picture = d->frontBuffer;
      // The front buffer can be smaller than the current size: 800 by 600 with a buffer of 640 by
      // 480 is saved as 640 by 480. This buffer belongs to the display, so owned stays false.
      if (w > picture->width) w = picture->width;
      if (h > picture->height) h = picture->height;
    } else {
      int own = 0;
      vxErrorCode rc = render_bgpic_rect(b, 0, 0, w, h, &picture, &own);
      if (rc) return rc;
      owned = own != 0;
      if (picture && (w > picture->width || h > picture->height)) {
        w = picture->width < w ? picture->width : w;
        h = picture->height < h ? picture->height : h;
      }
    }
  } else if (source == SNAPDESKTOP) {
    w = int(os_get_attribute(nullptr, OSATTR_SCREEN_WIDTH));
    h = int(os_get_attribute(nullptr, OSATTR_SCREEN_HEIGHT));
    picture = os_grab_desktop(0, 0, w, h, 0);
    if (!picture) return ERR_OUT_OF_MEMORY;
    owned = true;
  } else if (source == SNAPWINDOW) {
    if (!d || d->openState != DISPSTATE_OPEN) return ERR_DISPLAY_CLOSED;
    // The window is grabbed from the screen with its borders, so the saved picture is larger than
    // the display's own area when there are any.
    w = d->width + d->borderWidth;
    h = d->height + d->borderHeight;
    picture = os_grab_desktop(d->x, d->y, w, h, 0);
    if (!picture) return ERR_OUT_OF_MEMORY;
    owned = true;
  } else {
    return ERR_WRONG_USAGE;
  }
  if (!picture) return ERR_OUT_OF_MEMORY;
  // The code is kept instead of returned at once, because an owned picture has to be freed first,
  // after a failed save too.
  vxErrorCode rc = save_image(format, picture, w, h, file, nullptr, -1, nullptr, quality, colors, dither);
  if (owned) bitmap_free(picture);
  return rc;
}

// Hands out copies, so the caller owns what it gets and the cache keeps its own. Both pointers are
// cleared at the start and stay null on an error; the sizes are written only on success.
vxErrorCode get_gfx_cache_image(const char* file, int with_alpha, int* out_w, int* out_h, uint32_t** out_argb,
                                vxAlphaChannel** out_alpha) {
  *out_argb = nullptr;
  if (out_alpha) *out_alpha = nullptr;
  if (!g_cache) return ERR_GFX_CACHE;
  for (const CacheEntry& e : *g_cache) {
    // File names are compared exactly: Linux names differ by case.
    if (e.file != file) continue;
    // An entry without alpha cannot serve a request for it and counts as a miss. The search stops
    // here, at the first entry with that name.
    if (with_alpha && !e.has_alpha) return ERR_GFX_CACHE;
    size_t n = size_t(e.width) * size_t(e.height);
    auto* argb = static_cast<uint32_t*>(mem_alloc(n * 4, 0));
    if (!argb) return ERR_OUT_OF_MEMORY;
    std::memcpy(argb, e.argb.data(), n * 4);
    vxAlphaChannel* a = nullptr;
    if (with_alpha) {
      a = alpha_new(e.width, e.height, 0);
      if (!a) {
        mem_free(argb);
        return ERR_OUT_OF_MEMORY;
      }
      std::memcpy(a->data, e.alpha.data(), n);
    }
    *out_w = e.width;
    *out_h = e.height;
    *out_argb = argb;
    if (out_alpha) *out_alpha = a;
    else alpha_free(a);
    return 0;
  }
  return ERR_GFX_CACHE;
}

// Copies the picture into a new entry without looking for an older one of that name; since lookups
// take the first match, a second entry would not be seen. The entry is added last, so running out
// of memory leaves no half-filled one behind.
vxErrorCode put_gfx_cache_image(const char* file, int w, int h, const uint32_t* argb, const vxAlphaChannel* alpha) {
  try {
    if (!g_cache) g_cache = new std::vector<CacheEntry>();
    CacheEntry e{file, w, h, {}, {}, alpha != nullptr};
    size_t n = size_t(w) * size_t(h);
    e.argb.assign(argb, argb + n);
    if (alpha) {
      e.alpha.resize(n);
      // Alpha rows may be padded in their source, so they are copied one by one to close the gaps.
      for (int y = 0; y < h; ++y)
        std::memcpy(e.alpha.data() + size_t(y) * size_t(w), alpha->data + size_t(y) * alpha->bytes_per_row, size_t(w));
    }
    g_cache->push_back(std::move(e));
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEMORY;
  }
  return 0;
}

void free_gfx_cache() {
  delete g_cache;
  // Cleared so that a later store builds a new cache and lookups simply miss.
  g_cache = nullptr;
}

// Bitmap, mask and alpha-channel records: creation, locks, single pixels,
// one-pixel lines, conversions from and to ARGB arrays and the plane
// attributes. The rectangle entry points live in bitmap_blit.cpp.
#include "gfx/bitmap.h"

#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "gfx/brush_ops.h"
#include "gfx/pixel_access.h"

using namespace gfx;

namespace {

// Byte size of a plane of rows x row_bytes, or 0 when the size is refused.
size_t plane_bytes(int width, int height, int64_t row_bytes) {
  // A result of 0 is the refusal that every creator tests for. The sides are checked first, so the
  // product and the final multiplication work on positive numbers.
  if (width <= 0 || height <= 0) return 0;
  if (int64_t(width) * height > VX_MAX_PLANE_PIXELS) return 0;
  // The records keep bytes_per_row in an int. At four bytes a pixel, a row of 600,000,000 pixels
  // would take 2,400,000,000 bytes, more than an int holds, so the row is limited apart from the
  // pixel count.
  if (row_bytes > INT32_MAX) return 0;
  return size_t(row_bytes) * size_t(height);
}

}  // namespace

// --- creation and release ------------------------------------------------

vxBitmap* bitmap_new(int width, int height) {
  size_t bytes = plane_bytes(width, height, int64_t(width) * 4);
  if (!bytes) return nullptr;
  auto* bm = static_cast<vxBitmap*>(mem_alloc(sizeof(vxBitmap), 1));
  if (!bm) return nullptr;
  // The pixels are not cleared; whoever creates the bitmap has to fill them before reading.
  bm->pixels = mem_alloc(bytes, 0);
  if (!bm->pixels) {
    mem_free(bm);
    return nullptr;
  }
  bm->width = width;
  bm->height = height;
  // Cannot overflow here, because plane_bytes has already accepted the same product computed in 64
  // bits.
  bm->bytes_per_row = width * 4;
  bm->bytes_per_pixel = 4;
  bm->format = ARGB32;
  return bm;
}

vxBitmap* bitmap_new_alt(int width, int height) { return bitmap_new(width, height); }

void bitmap_free(vxBitmap* bitmap) {
  // Needs a real bitmap: unlike mask_free and alpha_free, this reads the record without testing it
  // for null.
  mem_free(bitmap->pixels);
  mem_free(bitmap);
}

vxMask* mask_new(vxBitmap*, int width, int height, int clear) {
  size_t bytes = plane_bytes(width, height, mask_bytes_per_row(width));
  if (!bytes) return nullptr;
  auto* m = static_cast<vxMask*>(mem_alloc(sizeof(vxMask), 1));
  if (!m) return nullptr;
  // With clear set, every bit starts at 0; otherwise the contents are undefined and the caller
  // must write the whole plane.
  m->data = static_cast<uint8_t*>(mem_alloc(bytes, clear));
  if (!m->data) {
    mem_free(m);
    return nullptr;
  }
  m->width = width;
  m->height = height;
  m->bytes_per_row = mask_bytes_per_row(width);
  return m;
}

void mask_free(vxMask* mask) {
  if (!mask) return;
  // A wrapped plane belongs to whoever supplied it, so just the header is released.
  if (!mask->borrowed) mem_free(mask->data);
  mem_free(mask);
}

// The header comes from cleared memory and gets no size, so width and height stay 0 and the
// single-pixel calls treat every coordinate as outside. The caller releases it with mask_free,
// which leaves the data alone.
vxMask* mask_wrap(void* data, int bytes_per_row) {
  auto* m = static_cast<vxMask*>(mem_alloc(sizeof(vxMask), 1));
  if (!m) return nullptr;
  m->data = static_cast<uint8_t*>(data);
  m->bytes_per_row = bytes_per_row;
  m->borrowed = 1;
  return m;
}

// There is one header for all callers: the next call overwrites it, so it must be used up before
// then and not kept. It is static, so it must not be passed to mask_free. Rows are taken to be
// mask_bytes_per_row(width) long.
vxMask* mask_temp_header(void* data, int, int width, int height) {
  static vxMask header;
  header = vxMask{static_cast<uint8_t*>(data), width, height, mask_bytes_per_row(width), 1};
  return &header;
}

vxAlphaChannel* alpha_new(int width, int height, int clear) {
  size_t bytes = plane_bytes(width, height, width);
  if (!bytes) return nullptr;
  auto* a = static_cast<vxAlphaChannel*>(mem_alloc(sizeof(vxAlphaChannel), 1));
  if (!a) return nullptr;
  // One byte per pixel with no padding, so the row length equals the width.
  a->data = static_cast<uint8_t*>(mem_alloc(bytes, clear));
  if (!a->data) {
    mem_free(a);
    return nullptr;
  }
  a->width = width;
  a->height = height;
  a->bytes_per_row = width;
  return a;
}

void alpha_free(vxAlphaChannel* alpha) {
  if (!alpha) return;
  if (!alpha->borrowed) mem_free(alpha->data);
  mem_free(alpha);
}

vxAlphaChannel* alpha_wrap(void* data, int width, int height, int bytes_per_row) {
  auto* a = static_cast<vxAlphaChannel*>(mem_alloc(sizeof(vxAlphaChannel), 1));
  if (!a) return nullptr;
  *a = vxAlphaChannel{static_cast<uint8_t*>(data), width, height, bytes_per_row, 1};
  return a;
}

// Shares a single static header in the same way as mask_temp_header and is equally not to be
// freed. It carries no size, so the user has to know the bounds.
vxAlphaChannel* alpha_temp_header(void* data, int bytes_per_row) {
  static vxAlphaChannel header;
  header = vxAlphaChannel{static_cast<uint8_t*>(data), 0, 0, bytes_per_row, 1};
  return &header;
}

// --- pixel access --------------------------------------------------------

int bitmap_lock(vxBitmap* bitmap, vxBitmapLock* lock) {
  // Besides a null bitmap this turns away a pixel size of zero, which the division for
  // pixels_per_row could not take. The lock is cleared on failure, so its locked field reads 0.
  if (!bitmap || bitmap->bytes_per_pixel <= 0) {
    *lock = vxBitmapLock{};
    return 0;
  }
  // The lock points straight at the bitmap's memory, so writes take effect at once and unlocking
  // has nothing to copy back. The pointer is good for as long as the bitmap lives.
  lock->base = bitmap->pixels;
  lock->locked = 1;
  lock->format = bitmap->format;
  lock->bytes_per_pixel = bitmap->bytes_per_pixel;
  // Counted in pixels, not bytes: a row of 2560 bytes at 4 bytes a pixel gives 640.
  lock->pixels_per_row = bitmap->bytes_per_row / bitmap->bytes_per_pixel;
  lock->width = bitmap->width;
  lock->height = bitmap->height;
  return 1;
}

void bitmap_unlock(vxBitmapLock* lock) { lock->locked = 0; }

namespace {

bool inside(int x, int y, int width, int height) { return x >= 0 && y >= 0 && x < width && y < height; }

uint8_t* bitmap_pixel(vxBitmap* bm, int x, int y) {
  // Does no bounds check, so callers test inside first. The casts widen the products before
  // multiplying: row 40,000 of 80,000 bytes each lies 3,200,000,000 bytes in, past the range of an
  // int.
  return static_cast<uint8_t*>(bm->pixels) + ptrdiff_t(y) * bm->bytes_per_row + ptrdiff_t(x) * bm->bytes_per_pixel;
}

// For a single pixel the visible, vanilla copy and or modes all come down to setting the bit. A
// mode not listed leaves it as it was.
void apply_fill_mode(uint8_t* row, int x, int mode) {
  switch (mode) {
    case MASKVISIBLE:
    case MASKVANILLACOPY:
    case MASKOR: set_bit(row, x); break;
    case MASKINVISIBLE: clear_bit(row, x); break;
    // The leftmost pixel of a byte is its highest bit: x = 10 lies in byte 1 under 0x80 >> 2,
    // which is 0x20.
    case MASKXOR: row[x >> 3] ^= uint8_t(0x80u >> (x & 7)); break;
    default: break;
  }
}

void plot(vxBitmap* bm, int x, int y, uint32_t colour) {
  if (!inside(x, y, bm->width, bm->height)) return;
  // The colour is 0xRRGGBB and its top byte is dropped; 0xFF8040 becomes 255, 128, 64.
  uint8_t rgb[3] = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
  pixel_write_rgb(bitmap_pixel(bm, x, y), bm->format, rgb);
}

}  // namespace

// The is_mask flag decides which record the pointer is read as, so it must match the object. A
// result of 0 can mean no object, a point outside, a clear bit or black.
uint32_t bitmap_read_pixel(void* object, int x, int y, int is_mask) {
  if (!object) return 0;
  if (is_mask) {
    auto* m = static_cast<vxMask*>(object);
    if (!inside(x, y, m->width, m->height)) return 0;
    return bit_at(plane_row(m->data, y, m->bytes_per_row), x);
  }
  auto* bm = static_cast<vxBitmap*>(object);
  if (!inside(x, y, bm->width, bm->height)) return 0;
  uint8_t rgb[3] = {0, 0, 0};
  pixel_read_rgb(bitmap_pixel(bm, x, y), bm->format, rgb);
  return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
}

void bitmap_plot_pixel(void* object, int x, int y, uint32_t value, int is_mask) {
  if (!object) return;
  if (is_mask) {
    auto* m = static_cast<vxMask*>(object);
    if (!inside(x, y, m->width, m->height)) return;
    // For a mask, value is a fill mode and not a bit: MASKINVISIBLE clears the pixel, MASKXOR
    // flips it.
    apply_fill_mode(plane_row(m->data, y, m->bytes_per_row), x, int(value));
    return;
  }
  plot(static_cast<vxBitmap*>(object), x, y, value);
}

// The line steps along its longer axis; the other coordinate of step k is the
// exact rounding of k * minor / major (halves away from the start), which is
// the classic midpoint line. Computing it directly instead of incrementally
// lets the loop start and stop at the bitmap's edges, so a line from far
// outside costs no more than one that starts inside.
void bitmap_draw_line(vxBitmap* bitmap, int x1, int y1, int x2, int y2, uint32_t colour) {
  if (!bitmap) return;
  // Taken in 64 bits, since the distance between two int coordinates can be twice the int range.
  int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
  bool x_major = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
  int64_t major = x_major ? dx : dy, minor = x_major ? dy : dx;
  int64_t start_major = x_major ? x1 : y1, start_minor = x_major ? y1 : x1;
  int64_t limit_major = x_major ? bitmap->width : bitmap->height;
  int64_t limit_minor = x_major ? bitmap->height : bitmap->width;
  int64_t smaj = major < 0 ? -1 : 1, amaj = major < 0 ? -major : major;
  // Steps k = 0..amaj; the major coordinate start + smaj * k lies in
  // [0, limit_major) for k in [kmin, kmax].
  int64_t kmin, kmax;
  if (smaj > 0) {
    // For a bitmap 100 wide and a line from x = -1000 to 1000, kmin is 1000 and kmax 1099, so 100
    // steps are made and not 2001.
    kmin = -start_major;
    kmax = limit_major - 1 - start_major;
  } else {
    // Going backwards the far edge is met first: from x = 150 on a width of 100, kmin is 51, which
    // is x = 99, and kmax is 150, which is x = 0.
    kmin = start_major - (limit_major - 1);
    kmax = start_major;
  }
  if (kmin < 0) kmin = 0;
  if (kmax > amaj) kmax = amaj;
  for (int64_t k = kmin; k <= kmax; ++k) {
    int64_t m = start_minor;
    // When both ends are the same point there is no length to divide by; the single step k = 0
    // then plots the start itself.
    if (amaj) {
      // Rounded k * minor / amaj, halves rounded away from the start point.
      __int128 num = __int128(k) * (minor < 0 ? -minor : minor) * 2 + amaj;
      // With minor 3 and amaj 6, step 1 gives (1 * 3 * 2 + 6) / 12 = 1, so a half moves away from
      // the start; the sign is put back afterwards, which makes both directions mirror images. The
      // numerator can pass 64 bits for far endpoints, hence the wider type.
      int64_t off = int64_t(num / (__int128(amaj) * 2));
      m += minor < 0 ? -off : off;
    }
    // Skips the step but goes on, because a slanting line may still enter the bitmap later. The
    // loop limits cover the longer axis alone.
    if (m < 0 || m >= limit_minor) continue;
    int64_t maj = start_major + smaj * k;
    if (x_major) plot(bitmap, int(maj), int(m), colour);
    else plot(bitmap, int(m), int(maj), colour);
  }
}

// --- conversions ---------------------------------------------------------

namespace {

// Hands out a bitmap made from an ARGB array: with key -1 alone, else with
// the mask of the pixels that are not the key colour (the bitmap is freed
// when that mask cannot be had).
vxErrorCode hand_out_keyed(vxBitmap* bm, int32_t key, int width, int height, vxBitmap** out_bitmap, vxMask** out_mask) {
  if (key == -1) {
    *out_bitmap = bm;
    if (out_mask) *out_mask = nullptr;
    return 0;
  }
  vxMask* mask = mask_new(bm, width, height, 1);
  // A keyed conversion needs somewhere to put its mask, so a null out_mask fails in the same way
  // as a failed allocation, and the bitmap is freed in both cases.
  if (!mask || !out_mask) {
    mask_free(mask);
    bitmap_free(bm);
    return ERR_OUT_OF_MEMORY;
  }
  mask_from_color_32(bm->pixels, mask->data, width, height, mask->bytes_per_row, uint32_t(key), width, 0xFFFFFFu);
  *out_bitmap = bm;
  *out_mask = mask;
  return 0;
}

}  // namespace

vxErrorCode bitmap_from_argb(const uint32_t* argb, int32_t key, int width, int height, vxBitmap** out_bitmap,
                             vxMask** out_mask) {
  // Works on a copy, so argb stays the caller's to free. The outputs are written on success alone;
  // after an error they hold what they held before.
  vxBitmap* bm = bitmap_new(width, height);
  if (!bm) return ERR_OUT_OF_MEMORY;
  for (int y = 0; y < height; ++y)
    std::memcpy(static_cast<uint8_t*>(bm->pixels) + ptrdiff_t(y) * bm->bytes_per_row, argb + ptrdiff_t(y) * width,
                size_t(width) * 4);
  return hand_out_keyed(bm, key, width, height, out_bitmap, out_mask);
}

// Owns argb from the moment of the call, whatever the outcome: it becomes the bitmap's pixels or
// is freed, here or by hand_out_keyed through bitmap_free. It must therefore come from mem_alloc,
// and the caller must not touch it after an error.
vxErrorCode bitmap_take_argb(uint32_t* argb, int32_t key, int width, int height, vxBitmap** out_bitmap,
                             vxMask** out_mask) {
  *out_bitmap = nullptr;
  if (out_mask) *out_mask = nullptr;
  // The array has the bitmap's own layout: rows of width words, no gaps.
  auto* bm =
      plane_bytes(width, height, int64_t(width) * 4) ? static_cast<vxBitmap*>(mem_alloc(sizeof(vxBitmap), 1)) : nullptr;
  // A refused size, a failed allocation and a missing array all end here with the same error.
  if (!bm || !argb) {
    mem_free(bm);
    mem_free(argb);
    return ERR_OUT_OF_MEMORY;
  }
  bm->pixels = argb;
  bm->width = width;
  bm->height = height;
  bm->bytes_per_row = width * 4;
  bm->bytes_per_pixel = 4;
  bm->format = ARGB32;
  return hand_out_keyed(bm, key, width, height, out_bitmap, out_mask);
}

uint32_t* bitmap_to_argb(vxBitmap* bitmap, int width, int height) {
  if (!bitmap || width <= 0 || height <= 0 || int64_t(width) * height > VX_MAX_PLANE_PIXELS) return nullptr;
  auto* out = static_cast<uint32_t*>(mem_alloc(size_t(width) * size_t(height) * 4, 0));
  if (!out) return nullptr;
  // The size asked for may differ from the bitmap's. Taking 6 x 4 from a 4 x 3 bitmap copies 4
  // words into each of the first three rows and zeroes the other 2, and the fourth row is all
  // zeros.
  int w = width < bitmap->width ? width : bitmap->width;
  for (int y = 0; y < height; ++y) {
    uint32_t* row = out + ptrdiff_t(y) * width;
    int copied = 0;
    // Rows are copied as whole words, so a bitmap of another pixel size yields an array of zeros.
    if (y < bitmap->height && bitmap->bytes_per_pixel == 4) {
      std::memcpy(row, static_cast<uint8_t*>(bitmap->pixels) + ptrdiff_t(y) * bitmap->bytes_per_row, size_t(w) * 4);
      copied = w;
    }
    std::memset(row + copied, 0, size_t(width - copied) * 4);
  }
  return out;
}

intptr_t bitmap_get_attr(void* object, int attribute) {
  if (!object) return 0;
  // The pointer is viewed as all three records, but each attribute reads through just one of them.
  // The caller must ask a bitmap, mask or alpha channel for attributes of its own kind.
  auto* bm = static_cast<vxBitmap*>(object);
  auto* mask = static_cast<vxMask*>(object);
  auto* alpha = static_cast<vxAlphaChannel*>(object);
  switch (attribute) {
    case PLANEATTR_BITMAP_WIDTH: return bm->width;
    case PLANEATTR_ALPHA_BYTES_PER_ROW: return alpha->bytes_per_row;
    case PLANEATTR_MASK_BYTES_PER_ROW: return mask->bytes_per_row;
    case PLANEATTR_ALPHA_DATA: return reinterpret_cast<intptr_t>(alpha->data);
    case PLANEATTR_MASK_DATA: return reinterpret_cast<intptr_t>(mask->data);
    case PLANEATTR_OBJECT: return reinterpret_cast<intptr_t>(object);
    // Worked out from the bitmap's width: the row length a mask of that width has, whether or not
    // one exists.
    case PLANEATTR_BITMAP_MASK_BYTES_PER_ROW: return mask_bytes_per_row(bm->width);
    case PLANEATTR_BITMAP_HEIGHT: return bm->height;
    case PLANEATTR_BITMAP_DEPTH: return 32;
    // An unknown attribute gives 0, the same as a null object.
    default: return 0;
  }
}

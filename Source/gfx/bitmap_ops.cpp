/*
 * Scales, transforms, copies, fills and blends rectangles of a bitmap, carrying its mask and alpha
 * plane along where an operation takes them. Scaling, transform and blending cut the requested
 * rectangle with Region, turn its corner into addresses and hand one parameter record to a kernel
 * that does the arithmetic. New planes stay in a NewPlanes record until the end, so an early
 * return frees them and leaves the caller's out pointers untouched. Both scaling operations write
 * to global scratch buffers that outlive the call, so they must not run at the same time as each
 * other or as scale_buffers_free.
 */
#include "gfx/bitmap_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "gfx/blend.h"
#include "gfx/brush_ops.h"
#include "gfx/mask_ops.h"
#include "gfx/scale.h"

namespace {

// The scaler's step tables, kept between calls and only ever grown, so that
// layers rescaled every frame allocate nothing after the first call.
struct StepTable {
  // Scratch values: growing does not carry old entries over, so nothing may rely on what an
  // earlier call left here.
  int64_t* entries = nullptr;
  int capacity = 0;  // entries
};
// g_columns goes to the kernel as x_table and g_rows as y_table, each with one entry more than the
// destination has columns or rows.
StepTable g_columns, g_rows;
// The nearest scaler's source columns of one destination row.
int32_t* g_column_index = nullptr;
int g_column_index_capacity = 0;

// Makes room for `needed` entries. The new table is allocated before the old
// one is freed, so a failure leaves the old table and its capacity valid.
vxErrorCode grow(StepTable& t, int64_t needed) {
  // A smaller request keeps the larger table: after a width of 120 the capacity is 121, and a
  // later width of 100 needs 101 and allocates nothing.
  if (t.capacity >= needed) return 0;
  // The capacity is an int. A width of 2147483647 asks for 2147483648 entries, which the cast
  // below could not hold.
  if (needed > INT32_MAX) return ERR_OUT_OF_MEMORY;
  auto* fresh = static_cast<int64_t*>(mem_alloc(size_t(needed) * sizeof(int64_t), 0));
  if (!fresh) return ERR_OUT_OF_MEMORY;
  mem_free(t.entries);
  t.entries = fresh;
  t.capacity = int(needed);
  return 0;
}

// Works as grow does, for 32-bit entries. A failure ends scale_image_part with an error, while
// scale_image_set goes on without this buffer.
vxErrorCode grow_column_index(int64_t needed) {
  if (g_column_index_capacity >= needed) return 0;
  if (needed > INT32_MAX) return ERR_OUT_OF_MEMORY;
  auto* fresh = static_cast<int32_t*>(mem_alloc(size_t(needed) * sizeof(int32_t), 0));
  if (!fresh) return ERR_OUT_OF_MEMORY;
  mem_free(g_column_index);
  g_column_index = fresh;
  g_column_index_capacity = int(needed);
  return 0;
}

// A region clipped to a plane of width x height (planes of unknown size, 0,
// are not clipped against).
struct Region {
  int x, y, w, h;
  // Intersects the region with the plane, so calls for several planes leave the area common to all
  // of them. With x = -3, w = 10 and a plane 5 wide, x0 is 0 and x1 is min(7, 5) = 5, giving x = 0
  // and w = 5. The sums are made in 64 bits because x + w may exceed an int.
  void clip(int width, int height) {
    if (width <= 0 || height <= 0) return;
    int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    int64_t x1 = std::min<int64_t>(int64_t(x) + w, width), y1 = std::min<int64_t>(int64_t(y) + h, height);
    // A region wholly to the right or below keeps its outside corner and gets size 0, so empty()
    // has to be asked before the corner is used as an address.
    x = int(x0), y = int(y0);
    w = x1 > x0 ? int(x1 - x0) : 0;
    h = y1 > y0 ? int(y1 - y0) : 0;
  }
  bool empty() const { return w <= 0 || h <= 0; }
};

// Planes created by one operation, freed together unless released.
struct NewPlanes {
  vxBitmap* bitmap = nullptr;
  vxMask* mask = nullptr;
  vxAlphaChannel* alpha = nullptr;
  ~NewPlanes() {
    // Tested here because bitmap_free must not be given none.
    if (bitmap) bitmap_free(bitmap);
    mask_free(mask);
    alpha_free(alpha);
  }
  // Passes ownership to the caller and clears the member, which keeps the destructor from freeing
  // a plane the caller now holds. A plane whose out pointer is null stays here and is freed. Call
  // it last, once nothing can fail any more.
  void hand_over(vxBitmap** b, vxMask** m, vxAlphaChannel** a) {
    if (b && bitmap) *b = bitmap, bitmap = nullptr;
    if (m && mask) *m = mask, mask = nullptr;
    if (a && alpha) *a = alpha, alpha = nullptr;
  }
};

uint8_t* pixel_address(const vxBitmapLock& l, int x, int y) {
  // The row product is widened first so that large planes do not overflow an int. Pixel (3, 2)
  // with 100 pixels per row and 4 bytes per pixel lies at (2 * 100 + 3) * 4 = 812 bytes.
  return static_cast<uint8_t*>(l.base) + (ptrdiff_t(y) * l.pixels_per_row + x) * l.bytes_per_pixel;
}

}  // namespace

// Counts entries, not bytes, of the row table when rows is non-zero and of the column table
// otherwise; the nearest scaler's index buffer is not included.
int scale_buffers_capacity(int rows) { return rows ? g_rows.capacity : g_columns.capacity; }

// Pointers and capacities are reset together: a capacity left standing would make the next grow
// report room in memory that is already freed. Scaling may follow at once and allocates anew.
void scale_buffers_free() {
  mem_free(g_columns.entries);
  mem_free(g_rows.entries);
  g_columns = StepTable{};
  g_rows = StepTable{};
  mem_free(g_column_index);
  g_column_index = nullptr;
  g_column_index_capacity = 0;
}

// Scales one source rectangle of up to three planes to new_width x new_height, either into new
// planes or into the top left corner of target. The rectangle is cut to the planes but the new
// size is not reduced with it, so what remains of the source is spread over the full new size. The
// result 0 does not promise new planes: a size below 1 also returns 0 and writes no out pointer,
// so callers should set those beforehand.
vxErrorCode scale_image_set(vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha, int x, int y, vxBitmap* target,
                            int source_width, int source_height, int new_width, int new_height, int smooth,
                            vxBitmap** out_bitmap, vxMask** out_mask, vxAlphaChannel** out_alpha) {
  if (new_width <= 0 || new_height <= 0) return 0;
  if (target && !bitmap) return ERR_LOCK_BITMAP;
  // A target receives pixels only. Dropping the other planes before the clipping below also keeps
  // their sizes from shrinking the region.
  if (target) mask = nullptr, alpha = nullptr;
  Region r{x, y, source_width, source_height};
  if (bitmap) r.clip(bitmap->width, bitmap->height);
  if (mask) r.clip(mask->width, mask->height);
  if (alpha) r.clip(alpha->width, alpha->height);

  // Both tables are made ready before any plane exists, and their sizes follow the destination,
  // not the source.
  if (vxErrorCode e = grow(g_columns, int64_t(new_width) + 1)) return e;
  if (vxErrorCode e = grow(g_rows, int64_t(new_height) + 1)) return e;

  NewPlanes made;
  vxBitmap* dst = target;
  if (target) {
    if (target->width < new_width || target->height < new_height || target->bytes_per_pixel != bitmap->bytes_per_pixel)
      return 0;  // the kernel would write beyond the target
  } else {
    // Planes stay uncleared (the kernel writes every value) unless there is
    // nothing to scale them from.
    int clear = r.empty();
    // bitmap_new also gives none for a size it refuses, so too many pixels are reported as lack of
    // memory as well.
    if (bitmap && out_bitmap && !(made.bitmap = bitmap_new(new_width, new_height))) return ERR_OUT_OF_MEMORY;
    if (made.bitmap && clear) std::memset(made.bitmap->pixels, 0, size_t(made.bitmap->bytes_per_row) * new_height);
    if (mask && out_mask && !(made.mask = mask_new(made.bitmap, new_width, new_height, clear)))
      return ERR_OUT_OF_MEMORY;
    if (alpha && out_alpha && !(made.alpha = alpha_new(new_width, new_height, clear))) return ERR_OUT_OF_MEMORY;
    dst = made.bitmap;
  }

  vxBitmapLock sl{}, dl{};
  // Without a target and without out_bitmap there is no dst; the pixels are then left out and just
  // the mask or alpha plane is scaled.
  if (bitmap && dst) {
    if (!bitmap_lock(bitmap, &sl) || !bitmap_lock(dst, &dl)) return ERR_LOCK_BITMAP;
  }
  if (!r.empty()) {
    // Starts out all null, and a plane that takes no part keeps its null pointers; the choice of
    // kernel below tests them.
    vxScaleParams p{};
    if (bitmap && dst) {
      p.source_pixels = pixel_address(sl, r.x, r.y);
      p.destination_pixels = dl.base;
      p.source_pixels_per_row = sl.pixels_per_row;
      p.destination_pixels_per_row = dl.pixels_per_row;
      p.format = sl.format;
      p.bytes_per_pixel = sl.bytes_per_pixel;
    }
    if (made.mask) {
      // A byte pointer cannot point at a single bit, so the mask pointer moves down by whole rows
      // and mask_x carries the starting column. The alpha plane has one byte per pixel and its
      // pointer can include the column.
      p.source_mask = mask->data + ptrdiff_t(r.y) * mask->bytes_per_row;
      p.destination_mask = made.mask->data;
      p.source_mask_bytes_per_row = mask->bytes_per_row;
      p.destination_mask_bytes_per_row = made.mask->bytes_per_row;
      p.mask_x = r.x;
    }
    p.source_y = r.y;
    p.source_width = r.w, p.source_height = r.h;
    p.destination_width = new_width, p.destination_height = new_height;
    p.smooth = smooth;
    p.x_table = g_columns.entries;
    p.y_table = g_rows.entries;
    if (made.alpha) {
      p.source_alpha = alpha->data + ptrdiff_t(r.y) * alpha->bytes_per_row + r.x;
      p.destination_alpha = made.alpha->data;
      p.source_alpha_bytes_per_row = alpha->bytes_per_row;
      p.destination_alpha_bytes_per_row = made.alpha->bytes_per_row;
    }
    // The nearest scaler is taken for plain pixels without smoothing, here with the whole picture
    // as its part. If its index buffer cannot grow, the condition fails and scale_pixels does the
    // work instead, so this shortage is no error.
    if (p.source_pixels && !p.source_mask && !p.source_alpha && !smooth && grow_column_index(new_width) == 0)
      scale_pixels_nearest_part(&p, 0, 0, new_width, new_height, g_column_index, nullptr);
    else if (p.source_pixels || p.source_mask || p.source_alpha) scale_pixels(&p);
    // The kernel scales the alpha plane only without a mask; a picture that
    // carries both gets its alpha plane scaled in a second pass rather than
    // left as allocated.
    if (made.mask && made.alpha) {
      // The copy keeps sizes, tables and alpha pointers; with pixels and mask removed, the alpha
      // plane is all that is left to scale.
      vxScaleParams q = p;
      q.source_pixels = nullptr, q.destination_pixels = nullptr;
      q.source_mask = nullptr, q.destination_mask = nullptr;
      scale_pixels(&q);
    }
  }
  if (bitmap && dst) {
    bitmap_unlock(&sl);
    bitmap_unlock(&dl);
  }
  made.hand_over(out_bitmap, out_mask, out_alpha);
  return 0;
}

// Draws a window of the picture as it would look at new_width x new_height, without producing the
// rest. The part rectangle is in coordinates of the scaled picture, and its corner lands at
// (target_x, target_y). Nothing visible counts as success and returns 0.
vxErrorCode scale_image_part(vxBitmap* bitmap, int x, int y, int source_width, int source_height, int new_width,
                             int new_height, int part_x, int part_y, int part_width, int part_height, vxBitmap* target,
                             int target_x, int target_y, const vxScaleBands* bands) {
  if (new_width <= 0 || new_height <= 0) return 0;
  if (!bitmap || !target) return ERR_LOCK_BITMAP;
  if (bitmap->bytes_per_pixel != target->bytes_per_pixel) return 0;
  Region r{x, y, source_width, source_height};
  r.clip(bitmap->width, bitmap->height);
  if (r.empty()) return 0;
  // The part inside the scaled picture and, where it lands, the target.
  int64_t px = part_x, py = part_y, pw = part_width, ph = part_height, tx = target_x, ty = target_y;
  // Raises a start that lies too low and moves the matching start in the other plane by the same
  // amount, so both keep naming the same pixel. With part_x = -5, target_x = 10 and part_width =
  // 20, px becomes 0, tx 15 and pw 15.
  auto cut_start = [](int64_t& at, int64_t& other, int64_t& len, int64_t lowest) {
    if (at < lowest) len -= lowest - at, other += lowest - at, at = lowest;
  };
  cut_start(px, tx, pw, 0);
  cut_start(py, ty, ph, 0);
  // The same cut seen from the target. It can only raise px and py, so the lower bounds set by the
  // two calls before it still hold.
  cut_start(tx, px, pw, 0);
  cut_start(ty, py, ph, 0);
  // The ends are cut after the starts because the room left depends on the final corners: with
  // new_width = 100 and px = 90 at most 10 columns remain.
  pw = std::min({pw, int64_t(new_width) - px, int64_t(target->width) - tx});
  ph = std::min({ph, int64_t(new_height) - py, int64_t(target->height) - ty});
  if (pw <= 0 || ph <= 0) return 0;
  // Sized by the visible columns, not by new_width, so a small window of a hugely enlarged picture
  // needs little memory.
  if (vxErrorCode e = grow_column_index(pw)) return e;
  vxBitmapLock sl{}, dl{};
  if (!bitmap_lock(bitmap, &sl)) return ERR_LOCK_BITMAP;
  if (!bitmap_lock(target, &dl)) {
    bitmap_unlock(&sl);
    return ERR_LOCK_BITMAP;
  }
  vxScaleParams p{};
  p.source_pixels = pixel_address(sl, r.x, r.y);
  p.destination_pixels = pixel_address(dl, int(tx), int(ty));
  p.source_pixels_per_row = sl.pixels_per_row;
  p.destination_pixels_per_row = dl.pixels_per_row;
  p.format = sl.format;
  p.bytes_per_pixel = sl.bytes_per_pixel;
  p.source_y = r.y;
  p.source_width = r.w, p.source_height = r.h;
  p.destination_width = new_width, p.destination_height = new_height;
  // The destination address already includes (tx, ty), while px and py tell the kernel where in
  // the scaled picture the window begins.
  scale_pixels_nearest_part(&p, int(px), int(py), int(pw), int(ph), g_column_index, bands);
  bitmap_unlock(&sl);
  bitmap_unlock(&dl);
  return 0;
}

// Maps the four corners of the rectangle and takes their bounding box. For the matrix {0, 1, -1,
// 0} and 40 x 20, X runs from -20 to 0 and Y from 0 to 40, giving a size of 20 x 40 with min_x =
// -20 and min_y = 0. Each out pointer may be null.
void matrix_rect_size(const double* m, int width, int height, int* out_width, int* out_height, double* out_min_x,
                      double* out_min_y) {
  const double xs[4] = {0, double(width), double(width), 0}, ys[4] = {0, 0, double(height), double(height)};
  double minx = 0, maxx = 0, miny = 0, maxy = 0;
  for (int k = 0; k < 4; ++k) {
    double X = m[0] * xs[k] + m[2] * ys[k], Y = m[1] * xs[k] + m[3] * ys[k];
    if (k == 0 || X < minx) minx = X;
    if (k == 0 || X > maxx) maxx = X;
    if (k == 0 || Y < miny) miny = Y;
    if (k == 0 || Y > maxy) maxy = Y;
  }
  // Sizes that do not fit a plane (or are not numbers) come out as 0, which
  // no plane can be made of.
  auto size = [](double v) {
    // Rounds to the nearest whole number with halves going down: 10.5 gives 10 and 10.6 gives 11.
    // The range test comes before the cast, since converting a double that does not fit an int is
    // undefined.
    double s = std::ceil(v - 0.5);
    return (s > 0 && s <= double(INT32_MAX)) ? int(s) : 0;
  };
  if (out_width) *out_width = size(maxx - minx);
  if (out_height) *out_height = size(maxy - miny);
  if (out_min_x) *out_min_x = minx;
  if (out_min_y) *out_min_y = miny;
}

// Makes planes as large as the transformed rectangle's bounding box and lets the kernel fill in
// the shape. Just the first four matrix values are read; the shift is worked out here. A rectangle
// that is empty after clipping, or a box that rounds to 0, makes bitmap_new refuse and so ends in
// ERR_OUT_OF_MEMORY when a bitmap is wanted.
vxErrorCode bitmap_transform(vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha, int x, int y, int width, int height,
                             const double* matrix, int smooth, vxBitmap** out_bitmap, vxMask** out_mask,
                             vxAlphaChannel** out_alpha, int* out_width, int* out_height) {
  Region r{x, y, width, height};
  if (bitmap) r.clip(bitmap->width, bitmap->height);
  if (mask) r.clip(mask->width, mask->height);
  if (alpha) r.clip(alpha->width, alpha->height);
  int nw = 0, nh = 0;
  double minx = 0, miny = 0;
  matrix_rect_size(matrix, r.w, r.h, &nw, &nh, &minx, &miny);

  NewPlanes made;
  // Everything outside the transformed shape stays as made: cleared.
  if (bitmap && out_bitmap) {
    if (!(made.bitmap = bitmap_new(nw, nh))) return ERR_OUT_OF_MEMORY;
    std::memset(made.bitmap->pixels, 0, size_t(made.bitmap->bytes_per_row) * nh);
  }
  // The result carries either alpha or a mask, not both. A source alpha plane rules the mask out
  // even when out_alpha is null; without one, a mask is made on request even if no source mask was
  // given.
  if (alpha) {
    if (out_alpha && !(made.alpha = alpha_new(nw, nh, 1))) return ERR_OUT_OF_MEMORY;
  } else if (out_mask && !(made.mask = mask_new(made.bitmap, nw, nh, 1))) {
    return ERR_OUT_OF_MEMORY;
  }
  vxBitmapLock sl{}, dl{};
  if (made.bitmap && (!bitmap_lock(bitmap, &sl) || !bitmap_lock(made.bitmap, &dl))) return ERR_LOCK_BITMAP;

  if (!r.empty() && nw > 0 && nh > 0) {
    // The shift brings the box's smallest corner to (0, 0): with minx = -20 the source corner (0,
    // 0) lands at x = 20. The kernel receives a pointer to this local array, so it has to be
    // called within this block.
    const double m6[6] = {matrix[0], matrix[1], matrix[2], matrix[3], -minx, -miny};
    vxTransformParams p{};
    if (made.bitmap) {
      p.source_pixels = pixel_address(sl, r.x, r.y);
      p.destination_pixels = dl.base;
      p.source_pixels_per_row = sl.pixels_per_row;
      p.destination_pixels_per_row = dl.pixels_per_row;
      p.format = sl.format;
      p.bytes_per_pixel = sl.bytes_per_pixel;
    }
    if (mask) {
      p.source_mask = mask->data + ptrdiff_t(r.y) * mask->bytes_per_row;
      p.source_mask_bytes_per_row = mask->bytes_per_row;
      p.mask_x = r.x;
    }
    if (alpha) {
      p.source_alpha = alpha->data + ptrdiff_t(r.y) * alpha->bytes_per_row + r.x;
      p.source_alpha_bytes_per_row = alpha->bytes_per_row;
    }
    if (made.mask) {
      p.destination_mask = made.mask->data;
      p.destination_mask_bytes_per_row = made.mask->bytes_per_row;
    }
    if (made.alpha) {
      p.destination_alpha = made.alpha->data;
      p.destination_alpha_bytes_per_row = made.alpha->bytes_per_row;
    }
    p.source_y = r.y;
    p.source_width = r.w, p.source_height = r.h;
    p.destination_width = nw, p.destination_height = nh;
    p.matrix = m6;
    p.smooth = smooth;
    transform_pixels(&p);
  }
  if (made.bitmap) {
    bitmap_unlock(&sl);
    bitmap_unlock(&dl);
  }
  made.hand_over(out_bitmap, out_mask, out_alpha);
  if (out_width) *out_width = nw;
  if (out_height) *out_height = nh;
  return 0;
}

// Copies a rectangle into new planes of exactly the requested size. The rectangle may reach beyond
// the source; the parts without a source come out as 0 and the rest keeps its position.
vxErrorCode bitmap_copy_region(vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha, int x, int y, int width,
                               int height, vxBitmap** out_bitmap, vxMask** out_mask, vxAlphaChannel** out_alpha) {
  NewPlanes made;
  // Tells whether the copy will cover the whole new plane, in which case clearing it first would
  // be wasted. A plane of unknown size counts as inside because nothing can be clipped against it.
  auto inside = [&](int w, int h) {
    return w <= 0 || h <= 0 || (x >= 0 && y >= 0 && int64_t(x) + width <= w && int64_t(y) + height <= h);
  };
  if (bitmap && out_bitmap) {
    if (!(made.bitmap = bitmap_new(width, height))) return ERR_OUT_OF_MEMORY;
    if (!inside(bitmap->width, bitmap->height))
      std::memset(made.bitmap->pixels, 0, size_t(made.bitmap->bytes_per_row) * height);
    BLTBITMAP(bitmap, x, y, made.bitmap, 0, 0, width, height);
  }
  if (mask && out_mask) {
    if (!(made.mask = mask_new(made.bitmap, width, height, !inside(mask->width, mask->height))))
      return ERR_OUT_OF_MEMORY;
    // This mode also writes the clear source bits. The new mask may be uncleared, and a mode that
    // skips them would leave stray bits set.
    mask_blit(mask, x, y, made.mask, 0, 0, width, height, MASKVANILLACOPY);
  }
  if (alpha && out_alpha) {
    if (!(made.alpha = alpha_new(width, height, !inside(alpha->width, alpha->height)))) return ERR_OUT_OF_MEMORY;
    Region r{x, y, width, height};
    r.clip(alpha->width, alpha->height);
    if (!r.empty()) {
      // The destination corner is the distance the clipping moved the source corner. With x = -4,
      // width = 10 and a plane 8 wide, r.x is 0 and r.w is 6, and the bytes go to columns 4 to 9.
      vxAlphaCombineParams p{alpha->data, r.x, r.y, made.alpha->data,     r.x - x,
                             r.y - y,     r.w, r.h, alpha->bytes_per_row, made.alpha->bytes_per_row,
                             0,           0};
      alpha_combine(&p);
    }
  }
  made.hand_over(out_bitmap, out_mask, out_alpha);
  return 0;
}

// A bitmap of none gives ERR_LOCK_BITMAP, while a rectangle that lies wholly outside changes
// nothing and returns 0.
vxErrorCode bitmap_fill_rect_blend(vxBitmap* bitmap, int x, int y, int width, int height, uint32_t colour, int level) {
  vxBitmapLock l;
  if (!bitmap_lock(bitmap, &l)) return ERR_LOCK_BITMAP;
  Region r{x, y, width, height};
  r.clip(bitmap->width, bitmap->height);
  if (!r.empty()) {
    vxFillBlendParams p{l.base, r.x, r.y, r.w, r.h, colour & 0xFFFFFFu, level, l.pixels_per_row, l.format, nullptr, 0};
    switch (l.bytes_per_pixel) {
      case 4: fill_blend_32(&p); break;
      case 3: fill_blend_24(&p); break;
      case 2:
        // The 16-bit kernel is given the colour as a ready pixel value; the other two take it as
        // 0xRRGGBB.
        p.colour = rgb_to_pixel(colour, RGB16);
        fill_blend_16(&p);
        break;
      default: break;
    }
  }
  bitmap_unlock(&l);
  return 0;
}

// Blends through the alpha plane if there is one and otherwise through the mask; a mask passed
// along with an alpha plane is ignored. Both planes lie over the source and use its coordinates.
// Bitmaps of different pixel sizes are left alone with the result 0.
vxErrorCode bitmap_blend(vxBitmap* destination, vxBitmap* source, vxMask* source_mask, int dx, int dy, int sx, int sy,
                         int width, int height, int level, vxAlphaChannel* source_alpha, int alpha_width,
                         int alpha_height) {
  vxBitmapLock sl, dl;
  if (!bitmap_lock(source, &sl) || !bitmap_lock(destination, &dl)) return ERR_LOCK_BITMAP;
  if (sl.bytes_per_pixel != dl.bytes_per_pixel) return 0;
  // One rectangle with a corner in the source (and its planes) and one in
  // the destination, clipped against all of them.
  Region s{sx, sy, width, height};
  // Clips on the source side and moves the destination corner by as much as the source corner
  // moved, which keeps the two aligned.
  auto clip_both = [&](int w, int h) {
    int ox = s.x, oy = s.y;
    s.clip(w, h);
    dx += s.x - ox, dy += s.y - oy;
  };
  clip_both(source->width, source->height);
  if (source_alpha) {
    // The caller's size is limited by the plane's own where that is known; a header without a size
    // leaves the caller's value in force.
    int aw = source_alpha->width > 0 ? std::min(alpha_width, source_alpha->width) : alpha_width;
    int ah = source_alpha->height > 0 ? std::min(alpha_height, source_alpha->height) : alpha_height;
    clip_both(std::max(aw, 0), std::max(ah, 0));
    // Region::clip takes a size of 0 as unknown and would not cut at all, so an alpha area without
    // extent has to empty the rectangle explicitly.
    if (aw <= 0 || ah <= 0) s.w = 0;
  } else if (source_mask) {
    clip_both(source_mask->width, source_mask->height);
  }
  Region d{dx, dy, s.w, s.h};
  d.clip(destination->width, destination->height);
  // Carries the cut at the destination back to the source. With dx = -5, s.x = 10 and a width of
  // 20, d.x becomes 0 and d.w 15, so s.x moves to 15.
  s.x += d.x - dx, s.y += d.y - dy, s.w = d.w, s.h = d.h;
  if (s.empty()) return 0;

  if (!source_alpha) {
    // Pixel pointers start at the rectangle's corner, but the mask pointer starts at its row and
    // s.x gives the bit column.
    vxBlendParams p{pixel_address(sl, s.x, s.y),
                    pixel_address(dl, d.x, d.y),
                    source_mask ? source_mask->data + ptrdiff_t(s.y) * source_mask->bytes_per_row : nullptr,
                    s.x,
                    nullptr,
                    0};
    int mbpr = source_mask ? source_mask->bytes_per_row : 0;
    switch (dl.bytes_per_pixel) {
      case 4: blend_pixels_32(&p, s.w, s.h, level, dl.format, sl.pixels_per_row, dl.pixels_per_row, mbpr); break;
      case 3: blend_pixels_24(&p, s.w, s.h, level, dl.format, sl.pixels_per_row, dl.pixels_per_row, mbpr); break;
      case 2: blend_pixels_16(&p, s.w, s.h, level, dl.format, sl.pixels_per_row, dl.pixels_per_row, mbpr); break;
      default: break;
    }
    return 0;
  }
  // The alpha plane scaled by the level, for the rectangle only.
  auto* scaled = static_cast<uint8_t*>(mem_alloc(size_t(s.w) * size_t(s.h), 0));
  if (!scaled) return ERR_OUT_OF_MEMORY;
  for (int j = 0; j < s.h; ++j)
    alpha_scale(source_alpha->data + ptrdiff_t(s.y + j) * source_alpha->bytes_per_row + s.x,
                scaled + ptrdiff_t(j) * s.w, level, s.w, 1);
  vxAlphaBitmapParams p{sl.base,           s.x, s.y, 0,      0,   sl.pixels_per_row, dl.base, d.x, d.y,
                        dl.pixels_per_row, s.w, s.h, scaled, s.w, dl.format};
  switch (dl.bytes_per_pixel) {
    case 4: blt_alpha_bitmap_32(&p); break;
    case 3: blt_alpha_bitmap_24(&p); break;
    case 2: blt_alpha_bitmap_16(&p); break;
    default: break;
  }
  mem_free(scaled);
  return 0;
}

// Returns a new width x height mask that the caller frees with mask_free, or none when the bitmap
// is none or memory runs out. The size may differ from the bitmap's.
vxMask* mask_from_color_key(vxBitmap* bitmap, int width, int height, uint32_t key) {
  vxBitmapLock l;
  if (!bitmap_lock(bitmap, &l)) return nullptr;
  vxMask* m = mask_new(bitmap, width, height, 1);
  if (!m) return nullptr;
  // Only the area common to mask and bitmap is compared; mask bits beyond the bitmap stay 0 from
  // the clearing above.
  int w = std::min(width, l.width), h = std::min(height, l.height);
  uint32_t value = rgb_to_pixel(key, l.format);
  if (w > 0 && h > 0) {
    switch (l.bytes_per_pixel) {
      case 4:
        // The last argument selects the 24 colour bits that count. In ARGB32 they are the low
        // ones, so the top byte of a pixel has no influence; in the other 32-bit layout the low
        // byte is left out.
        mask_from_color_32(l.base, m->data, w, h, m->bytes_per_row, value, l.pixels_per_row,
                           l.format == ARGB32 ? 0xFFFFFFu : 0xFFFFFF00u);
        break;
      case 3: mask_from_color_24(l.base, m->data, w, h, m->bytes_per_row, value, l.pixels_per_row); break;
      case 2: mask_from_color_16(l.base, m->data, w, h, m->bytes_per_row, value, l.pixels_per_row); break;
      default: break;
    }
  }
  bitmap_unlock(&l);
  return m;
}

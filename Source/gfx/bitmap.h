// Bitmaps, masks and alpha channels: the three planes in which every picture
// of the player lives, and the low-level entry points every drawing path uses.
//
// - vxBitmap: the colour plane, always ARGB32 (one native word 0x00RRGGBB per
//   pixel, rows without gaps, bytes per row = width * 4).
// - vxMask: 1 bit per pixel, most significant bit leftmost, a set bit visible;
//   rows of width / 8 + 1 bytes (always one byte more than the whole bytes the
//   row needs: 16 pixels give 3 bytes, 8 give 2, 7 give 1).
// - vxAlphaChannel: 1 byte per pixel, 0 transparent to 255 opaque.
//
// Single pixels and one-pixel lines are read and written directly in the
// bitmap's own pixels and clipped to the bitmap; everything else goes through
// the kernels of blit.h, blend.h, brush_ops.h and mask_ops.h, which reach the
// pixels through a vxBitmapLock. The entry points here clip the rectangles
// they are given against the planes involved before they call a kernel.
//
// Sizes: width and height must be at least 1 and width * height at most
// VX_MAX_PLANE_PIXELS; byte sizes are computed in 64 bits.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "gfx/pixel_format.h"

// Largest pixel count of one plane: pixel counts stay within a signed 32-bit
// number, so that width * height words arrays and their indices stay sound.
constexpr int64_t VX_MAX_PLANE_PIXELS = 0x7FFFFFFF;

struct vxBitmap {
  int32_t width;
  int32_t height;
  void* pixels;             // width * height * 4 bytes, owned, not cleared at creation
  int32_t bytes_per_row;    // width * 4
  int32_t bytes_per_pixel;  // 4
  int32_t format;           // vxPixelFormat, ARGB32
};

struct vxMask {
  uint8_t* data;  // height * bytes_per_row bytes
  int32_t width;
  int32_t height;
  int32_t bytes_per_row;  // width / 8 + 1
  int32_t borrowed;       // non-zero: data belongs to someone else
};

struct vxAlphaChannel {
  uint8_t* data;
  int32_t width;
  int32_t height;
  int32_t bytes_per_row;  // width for alpha_new, the caller's value for wrapped planes
  int32_t borrowed;
};

// The view of a bitmap through which every kernel reaches the pixels; a
// snapshot of the bitmap's fields, valid as long as the bitmap exists.
struct vxBitmapLock {
  void* base;
  int32_t locked;  // 1 when the lock succeeded
  int32_t format;
  int32_t bytes_per_pixel;
  int32_t pixels_per_row;  // bytes per row / bytes per pixel
  int32_t width;
  int32_t height;
};

// What a mask operation does to a destination bit (script constants).
//   mode            mask_blit, source set   source clear   fill and plot
//   MASKVISIBLE     set                     unchanged      set
//   MASKINVISIBLE   clear                   unchanged      clear
//   MASKVANILLACOPY set                     clear          set
//   MASKXOR         inverted                unchanged      inverted
//   MASKAND         unchanged               clear          unchanged
//   MASKOR          set                     unchanged      set
//   above 5         unchanged               unchanged      unchanged
enum vxMaskMode : int32_t {
  MASKVISIBLE = 0,
  MASKINVISIBLE = 1,
  MASKVANILLACOPY = 2,
  MASKXOR = 3,
  MASKAND = 4,
  MASKOR = 5,
};

// Bytes per row of a mask of the given width.
constexpr int32_t mask_bytes_per_row(int32_t width) { return width / 8 + 1; }

// --- creation and release ------------------------------------------------

// A new ARGB32 bitmap with uncleared pixels, or none when memory runs out or
// the size is refused (width or height below 1, too many pixels).
vxBitmap* bitmap_new(int width, int height);
vxBitmap* bitmap_new_alt(int width, int height);  // the same operation
// Frees the pixels and the record; the bitmap must not be none.
void bitmap_free(vxBitmap* bitmap);

// A new mask of height rows of width / 8 + 1 bytes, zeroed when clear is
// non-zero, or none. The bitmap argument is accepted and not used.
vxMask* mask_new(vxBitmap* bitmap, int width, int height, int clear);
// None does nothing; borrowed data stays.
void mask_free(vxMask* mask);
// A mask record over data that stays the caller's (borrowed; width and height
// 0, so the entry points cannot clip against it), or none.
vxMask* mask_wrap(void* data, int bytes_per_row);
// Fills one static header with the data and the size (bytes per row
// width / 8 + 1) and returns it: valid until the next call, never freed.
vxMask* mask_temp_header(void* data, int ignored, int width, int height);

// A new alpha channel of width * height bytes (bytes per row = width), zeroed
// when clear is non-zero, or none.
vxAlphaChannel* alpha_new(int width, int height, int clear);
void alpha_free(vxAlphaChannel* alpha);
// An alpha record over borrowed data, or none.
vxAlphaChannel* alpha_wrap(void* data, int width, int height, int bytes_per_row);
// Fills one static header with data and bytes per row only (valid until the
// next call).
vxAlphaChannel* alpha_temp_header(void* data, int bytes_per_row);

// --- pixel access --------------------------------------------------------

// Fills the lock and returns 1; for none sets locked to 0 and returns 0
// (callers then report 1152 "Could not lock bitmap!").
int bitmap_lock(vxBitmap* bitmap, vxBitmapLock* lock);
// Ends a lock; pixels never move, so this does nothing else.
void bitmap_unlock(vxBitmapLock* lock);

// For a mask (is_mask non-zero) 1 when the bit at (x, y) is set, else 0; for a
// bitmap its pixel's colour 0xRRGGBB. None and coordinates outside give 0.
uint32_t bitmap_read_pixel(void* object, int x, int y, int is_mask);
// For a mask, applies the vxMaskMode value to the bit at (x, y); for a bitmap,
// stores the colour 0xRRGGBB. Coordinates outside change nothing.
void bitmap_plot_pixel(void* object, int x, int y, uint32_t value, int is_mask);
// A one-pixel line from (x1, y1) to (x2, y2), both ends included, in the
// colour 0xRRGGBB; the parts outside the bitmap are not drawn.
void bitmap_draw_line(vxBitmap* bitmap, int x1, int y1, int x2, int y2, uint32_t colour);

// --- blits and fills -----------------------------------------------------
// Each clips the rectangle against the planes involved (moving the source and
// destination corners together), then hands it to one kernel.

// Copies the w x h rectangle at (sx, sy) of src to (dx, dy) of dst, pixel
// bytes unchanged. None as dst prints "ERROR! BLTBITMAP() CALLED WITH
// DST=NULL!"; none as src does nothing.
void BLTBITMAP(vxBitmap* src, int sx, int sy, vxBitmap* dst, int dx, int dy, int w, int h);
// As BLTBITMAP, copying only the pixels whose mask bit (at source
// coordinates) is set. A missing mask prints a console line and draws nothing.
void BLTMASK(vxBitmap* src, int sx, int sy, vxBitmap* dst, int dx, int dy, int w, int h, vxMask* mask);
// Sets every destination pixel whose template bit at (sx + i, sy + j) is set
// to the colour 0xRRGGBB.
void BLTTEMPLATE(vxMask* template_mask, int sx, int sy, vxBitmap* dst, int dx, int dy, int w, int h, uint32_t colour);
// Fills the rectangle with the colour 0xRRGGBB. None does nothing.
void bitmap_fill_rect(vxBitmap* bitmap, int x, int y, int w, int h, uint32_t colour);
// Combines the w x h bits at (sx, sy) of source (its data and bytes per row)
// into the mask at (dx, dy) by the mode's rule.
void mask_blit(vxMask* source, int sx, int sy, vxMask* mask, int dx, int dy, int w, int h, int mode);
// Applies the mode's fill rule to every bit of the rectangle.
void mask_fill_rect(vxMask* mask, int x, int y, int w, int h, int mode);

// Returns its argument; called after a series of blits.
intptr_t blit_sync_hook(intptr_t value);
// 0: there is no accelerated blit path.
int gfx_accel_flags();

// --- conversions ---------------------------------------------------------

// A new bitmap holding the width x height ARGB words (width words per row).
// With key -1 no mask is made (*out_mask becomes none when given); otherwise
// *out_mask (required) gets a mask that is set wherever a pixel's low 24 bits
// differ from key. 0, or 1000 "Out of memory!" with nothing left allocated.
vxErrorCode bitmap_from_argb(const uint32_t* argb, int32_t key, int width, int height, vxBitmap** out_bitmap,
                             vxMask** out_mask);
// The same, taking over the array (mem_alloc, width * height words) as the
// bitmap's pixels instead of copying them; the array is freed on failure.
vxErrorCode bitmap_take_argb(uint32_t* argb, int32_t key, int width, int height, vxBitmap** out_bitmap,
                             vxMask** out_mask);
// A new array (free with mem_free) of the first width pixels of the first
// height rows; parts beyond the bitmap read as 0. None on failure.
uint32_t* bitmap_to_argb(vxBitmap* bitmap, int width, int height);

// Attribute numbers of the platform attribute query (os_get_attribute) that
// concern planes. None gives 0, unknown attributes give 0.
enum vxPlaneAttribute : int32_t {
  PLANEATTR_BITMAP_WIDTH = 0,
  PLANEATTR_ALPHA_BYTES_PER_ROW = 1,
  PLANEATTR_MASK_BYTES_PER_ROW = 2,
  PLANEATTR_ALPHA_DATA = 3,
  PLANEATTR_MASK_DATA = 4,
  PLANEATTR_OBJECT = 11,
  PLANEATTR_BITMAP_MASK_BYTES_PER_ROW = 12,
  PLANEATTR_BITMAP_HEIGHT = 19,
  PLANEATTR_BITMAP_DEPTH = 22,
};
intptr_t bitmap_get_attr(void* object, int attribute);

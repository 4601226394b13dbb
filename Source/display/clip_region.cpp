// Clip regions: the list, creation, the current region of the output BGPic,
// freeing and detaching, and the private copies that transformed and
// display-scaled layers draw through.
#include "display/clip_region.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "display/display.h"
#include "display/output.h"
#include "display/position.h"
#include "display/transform.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"
#include "objects/draw.h"
#include "objects/layer_refs.h"
#include "objects/picture_drawer.h"

// Keeps the clip regions in one singly linked list and ties them to the pictures and layers that
// draw through them. Creation appends a record that owns its own mask; selecting one stores a bare
// pointer in the current output record, so freeing must clear those pointers before the memory
// goes. A region still used by layers stays listed as detached until a later sweep finds it
// unused. Transformed copies are built outside the list and belong to their caller.
vxClipRegion* clip_region_list = nullptr;

namespace {

// Both fields must agree. A numbered region has a null handle and a handle region has id 0, so one
// kind cannot be mistaken for the other.
bool matches(const vxClipRegion* r, const vxObjectId& id) { return r->id == id.id && r->handle == id.handle; }

// Walks the links rather than the records, so removing the head needs no special case. A record
// that is not listed is left alone.
void unlink(vxClipRegion* r) {
  for (vxClipRegion** p = &clip_region_list; *p; p = &(*p)->next)
    if (*p == r) {
      *p = r->next;
      r->next = nullptr;
      return;
    }
}

// Does not touch the list: the caller must unlink the record first, or the list would keep a
// dangling pointer.
void destroy(vxClipRegion* r) {
  free_clip_region_mask(r);
  mem_free(r);
}

void forget_in(vxBGPic* b, const vxClipRegion* r) {
  if (b && b->clipRegion == r) b->clipRegion = nullptr;
}

// Every record that can hold a current region lets go of it: each BGPic,
// the current output record, and each display's selection and double-buffer
// records, so that no picture is left drawing through a freed region.
void forget_everywhere(vxClipRegion* r) {
  for (vxBGPic* b = bgpic_list; b; b = b->next) forget_in(b, r);
  forget_in(current_bgpic, r);
  for (vxDisplay* d = display_list; d; d = d->next) {
    forget_in(d->bgpic, r);
    forget_in(d->selection, r);
    forget_in(d->doubleBufferRecord, r);
  }
  forget_clip_region_in_sprites(r);
}

bool used_by_layers(vxClipRegion* r) { return is_object_used_by_layers(CLIPREGION, vxObjectId{0, r}) != 0; }

int script_width() { return current_bgpic ? current_bgpic->scaledWidth : 0; }
int script_height() { return current_bgpic ? current_bgpic->scaledHeight : 0; }

// The text cursor and margins follow the current region.
void set_text_bounds(int left, int right) {
  vxDisplay* d = current_display;
  if (!d) return;
  d->cursorX = left;
  d->cursorY = 0;
  d->marginLeft = left;
  d->marginRight = right;
}

// Converting an out-of-range double or a NaN to int is undefined in C++, so those cases are
// settled first. Ordinary values round toward zero: 2.9 gives 2 and -2.9 gives -2.
int trunc32(double v) {
  if (!(v == v)) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int(std::trunc(v));
}

void display_scale(double* sx, double* sy) {
  vxDisplay* d = current_display;
  *sx = d && d->scaleX > 0 ? d->scaleX : 1.0;
  *sy = d && d->scaleY > 0 ? d->scaleY : 1.0;
}

// The corners of a w x h box, as pixels.
void box_corners(int w, int h, vxPoint out[4]) {
  out[0] = {0, 0};
  out[1] = {w - 1, 0};
  out[2] = {w - 1, h - 1};
  out[3] = {0, h - 1};
}

}  // namespace

vxErrorCode find_clip_region(vxObjectId id, vxClipRegion** out, int flags) {
  *out = nullptr;
  for (vxClipRegion* r = clip_region_list; r; r = r->next) {
    if (r->detached && !(flags & FINDF_DETACHED)) continue;
    if (matches(r, id)) {
      *out = r;
      return 0;
    }
  }
  // The kind of id decides the error. Only the numbered case records a number for the message.
  if (id.handle) return ERR_OBJECT_NOT_FOUND;
  set_error_number(id.id);
  return ERR_CLIP_REGION_NOT_FOUND;
}

int count_clip_regions() {
  int n = 0;
  for (vxClipRegion* r = clip_region_list; r; r = r->next) ++n;
  return n;
}

// Works on 64-bit copies because the negation of INT32_MIN does not fit an int. With x -10 and w
// 100, sx becomes 10 and nw 90, and the result is x 0, w 90.
vxErrorCode shift_clip_rect(int* x, int* y, int* w, int* h, vxMask** mask, int copy, int free_old) {
  int64_t sx = 0, sy = 0, nw = *w, nh = *h;
  if (*x < 0) {
    sx = -int64_t(*x);
    nw -= sx;
  }
  if (*y < 0) {
    sy = -int64_t(*y);
    nh -= sy;
  }
  bool shifted = sx || sy;
  // Writing the results back is deferred to this helper, so running out of memory leaves the
  // caller's rectangle and mask as they were.
  auto finish = [&]() {
    if (shifted) {
      *x = int(std::max<int64_t>(*x, 0));
      *y = int(std::max<int64_t>(*y, 0));
    }
    *w = int(std::max<int64_t>(nw, 0));
    *h = int(std::max<int64_t>(nh, 0));
  };
  vxMask* old = mask ? *mask : nullptr;
  if (!old || (!shifted && !copy)) {
    finish();
    if (old && (nw <= 0 || nh <= 0)) {
      if (free_old) mask_free(old);
      *mask = nullptr;
    }
    return 0;
  }
  if (nw <= 0 || nh <= 0) {
    // Nothing of the region is left on the picture: it opens no pixel.
    if (free_old) mask_free(old);
    *mask = nullptr;
    finish();
    return 0;
  }
  vxMask* made = mask_new(nullptr, int(nw), int(nh), 1);
  if (!made) return ERR_OUT_OF_MEMORY;
  // Column sx of the old mask becomes column 0 of the new one, which keeps the shape in place on
  // the picture while x moves up to 0.
  mask_blit(old, int(sx), int(sy), made, 0, 0, int(nw), int(nh), MASKVANILLACOPY);
  if (free_old) mask_free(old);
  *mask = made;
  finish();
  return 0;
}

vxErrorCode create_clip_region(vxNewObjectId id, int x, int y, int w, int h, vxMask* shape, vxClipRegion** out) {
  if (out) *out = nullptr;
  // A missing region of that number is no error here. One that layers still use is detached and
  // gives up its number, so the new record can take it. This happens before the checks below, so
  // the old region is gone even if they fail.
  if (!id.isAuto) free_clip_region({id.id, nullptr}, 0);
  // A side of 0 or less would give an empty region with a right margin left
  // of the left one, and nonsense sizes under a layer's transform.
  if (w <= 0 || h <= 0) return ERR_WRONG_USAGE;
  x = resolve_x_position(x, w, script_width(), 0.0);
  y = resolve_y_position(y, h, script_height(), 0.0);
  // At least one column and one row must reach the picture: x -49 with w 50 leaves one column, x
  // -50 leaves none. The sum is 64-bit to avoid overflow.
  if (int64_t(x) + w < 1 || int64_t(y) + h < 1) return ERR_WRONG_USAGE;
  vxMask* mask = shape;
  // Asks for a copy and keeps the original, so the region owns its mask and the caller still owns
  // shape. From here on each failure must free the copy.
  if (vxErrorCode rc = shift_clip_rect(&x, &y, &w, &h, &mask, 1, 0)) return rc;
  if (mask && !safeblt_scratch(VX_CLIP_SCRATCH_BYTES)) {
    mask_free(mask);
    return ERR_OUT_OF_MEMORY;
  }
  auto* r = static_cast<vxClipRegion*>(mem_alloc(sizeof(vxClipRegion), 1));
  if (!r) {
    mask_free(mask);
    return ERR_OUT_OF_MEMORY;
  }
  r->id = id.isAuto ? 0 : id.id;
  r->handle = id.isAuto ? r : nullptr;
  r->x = x;
  r->y = y;
  r->width = w;
  r->height = h;
  r->shape = mask;
  r->maskBytesPerRow = mask ? mask->bytes_per_row : 0;
  vxClipRegion** tail = &clip_region_list;
  while (*tail) tail = &(*tail)->next;
  *tail = r;
  if (out) *out = r;
  return 0;
}

// A null id removes the region and gives the text the full picture width again. Nothing is changed
// when a check fails.
vxErrorCode set_clip_region(const vxObjectId* id) {
  vxDisplay* d = current_display;
  if (d && (d->outputMode == OUTPUT_MASK || d->outputMode == OUTPUT_ALPHA)) return ERR_WRONG_USAGE;
  vxBGPic* b = current_bgpic;
  if (!id) {
    if (b) b->clipRegion = nullptr;
    set_text_bounds(0, script_width() - 1);
    return 0;
  }
  vxClipRegion* r = nullptr;
  if (vxErrorCode rc = find_clip_region(*id, &r, 0)) return rc;
  // Only the far edges need testing, as creation leaves x and y at 0 or more. On a picture 320
  // wide, x 300 with width 20 just fits.
  if (int64_t(r->x) + r->width > script_width() || int64_t(r->y) + r->height > script_height())
    return ERR_CLIP_REGION_TOO_LARGE;
  if (b) b->clipRegion = r;
  set_text_bounds(r->x, int(int64_t(r->x) + r->width - 1));
  return 0;
}

vxErrorCode free_clip_region(vxObjectId id, int report) {
  vxClipRegion* r = nullptr;
  if (vxErrorCode rc = find_clip_region(id, &r, 0)) return report ? rc : 0;
  // Comes before the layer check, so pictures stop using the region even when it is only detached.
  forget_everywhere(r);
  if (used_by_layers(r)) {
    // With id 0 and its own address as handle, the record no longer answers to its number, and
    // lookups skip it unless they ask for detached regions.
    r->detached = 1;
    r->id = 0;
    r->handle = r;
    return 0;
  }
  unlink(r);
  destroy(r);
  return 0;
}

void free_detached_clip_regions() {
  for (vxClipRegion* r = clip_region_list; r;) {
    // Read before the record can be destroyed, since the loop still needs the link.
    vxClipRegion* next = r->next;
    if (r->detached && !used_by_layers(r)) {
      unlink(r);
      destroy(r);
    }
    r = next;
  }
}

void free_all_clip_regions() {
  while (vxClipRegion* r = clip_region_list) {
    clip_region_list = r->next;
    // Layers let go first because the record is destroyed here without asking whether they use it.
    forget_clip_region_in_layers(r);
    forget_everywhere(r);
    destroy(r);
  }
}

void free_clip_region_mask(vxClipRegion* r) {
  if (!r) return;
  mask_free(r->shape);
  r->shape = nullptr;
  r->maskBytesPerRow = 0;
}

// Leaves the source region untouched and returns an unlisted record that the caller must free,
// mask included.
vxClipRegion* transform_clip_region(vxClipRegion* region, double anchor_x, double anchor_y, const double matrix[4],
                                    const double origin_matrix[4], int display_scale_copy, int no_clip_transform) {
  if (!region) return nullptr;
  auto* r = static_cast<vxClipRegion*>(mem_alloc(sizeof(vxClipRegion), 1));
  if (!r) return nullptr;
  r->privateCopy = 1;
  r->handle = r;
  double scale_x, scale_y;
  display_scale(&scale_x, &scale_y);
  double m[4] = {matrix[0], matrix[1], matrix[2], matrix[3]};
  // Replaces the layer's matrix with plain display scaling, so rotation and shear no longer reach
  // the clip.
  if (no_clip_transform) m[0] = scale_x, m[1] = 0, m[2] = 0, m[3] = scale_y;

  int x = region->x, y = region->y, w = region->width, h = region->height;
  vxMask* mask = nullptr;
  // Captures mask by reference, so it releases whatever mask has been built by the time of the
  // failure.
  auto fail = [&]() -> vxClipRegion* {
    mask_free(mask);
    mem_free(r);
    return nullptr;
  };
  if (region->shape) {
    vxTransform t;
    init_transform(&t);
    t.m11 = m[0], t.m12 = m[1], t.m21 = m[2], t.m22 = m[3];
    int nx = 0, ny = 0, nw = 0, nh = 0;
    if (transform_image_set(nullptr, region->shape, nullptr, 0, 0, x, y, w, h, anchor_x, anchor_y, &t, 0, nullptr,
                            &mask, nullptr, &nx, &ny, &nw, &nh) ||
        !mask)
      return fail();
    x = nx, y = ny, w = nw, h = nh;
  } else if (m[1] == 0 && m[2] == 0 && m[0] > 0 && m[3] > 0) {
    // Pure scaling keeps a plain rectangle without a mask. With a factor of 1.5, x 10 becomes 15
    // and w 25 becomes 37, the fraction dropped.
    x = trunc32(x * m[0]);
    y = trunc32(y * m[3]);
    w = trunc32(w * m[0]);
    h = trunc32(h * m[3]);
  } else {
    // Rotated, sheared or mirrored: the rectangle becomes the shape of its
    // transformed corners. (A mirrored rectangle is a full rectangle again,
    // rather than one of negative size that would open nothing.)
    vxPoint corners[4];
    box_corners(w, h, corners);
    int min_x = 0, min_y = 0, tw = 0, th = 0;
    transform_points(m, anchor_x, anchor_y, w, h, corners, 4, 1, &min_x, &min_y, &tw, &th);
    // The product is taken in 64 bits, and the size is limited before a mask is allocated for it.
    if (tw < 1 || th < 1 || int64_t(tw) * th > VX_MAX_PLANE_PIXELS) return fail();
    if (!(mask = mask_new(nullptr, tw, th, 1))) return fail();
    if (fill_polygon_mask(mask, corners, 4)) return fail();
    x = int(std::clamp<int64_t>(int64_t(x) + min_x, INT32_MIN, INT32_MAX));
    y = int(std::clamp<int64_t>(int64_t(y) + min_y, INT32_MIN, INT32_MAX));
    w = tw, h = th;
  }
  // Replaces only the position; size and mask stay as computed above. The corners are moved by the
  // unscaled matrix and the sum is scaled afterwards: region x 10, min_x -5 and scale 2 give 10.
  if (display_scale_copy && !no_clip_transform && origin_matrix) {
    vxPoint corners[4];
    box_corners(region->width, region->height, corners);
    int min_x = 0, min_y = 0;
    transform_points(origin_matrix, anchor_x, anchor_y, region->width, region->height, corners, 4, 0, &min_x, &min_y,
                     nullptr, nullptr);
    x = trunc32((double(region->x) + min_x) * scale_x);
    y = trunc32((double(region->y) + min_y) * scale_y);
  }
  // The mask was made in this function, so it needs no copy and the replaced one is freed. On
  // failure the old mask is still held, and fail releases it.
  if (shift_clip_rect(&x, &y, &w, &h, &mask, 0, 1)) return fail();
  r->x = x;
  r->y = y;
  r->width = w;
  r->height = h;
  r->shape = mask;
  r->maskBytesPerRow = mask ? mask->bytes_per_row : 0;
  return r;
}

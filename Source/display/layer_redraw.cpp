// The redraw of a rectangle of a background picture from its background,
// layers and sprites; the images a layer draws; dirty-rectangle vectors with
// their merge and flush; and the refreshes of changed rectangles.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "objects/bgpic.h"
#include "objects/sprite.h"
#include "objects/sprite_index.h"
#include "osdep/os.h"

// Builds a rectangle of a picture in a destination bitmap and brings changed rectangles to the
// display. REDRAW cuts the rectangle to the picture and the destination, copies the background,
// then has redraw_layer draw the layers from first to last and redraw_sprite the sprite instances.
// A change enters through refresh_rect, which by output mode calls show_rect at once or queues the
// rectangle in the display's vector. flush_dirty_rects merges a vector and passes its live entries
// to show_rect, which runs REDRAW into the back buffer and copies the result on. Queued rectangles
// hold inclusive corners, while show_rect and REDRAW take a position and size.
vxDirtyRects layer_dirty_rects{};

namespace {

// A rectangle {x, y, w, h} with 64-bit sums, so that no script coordinate
// can overflow an edge.
struct Rect {
  int64_t x, y, w, h;
  // Edges are inclusive: x 10 with w 5 ends at 14.
  int64_t right() const { return x + w - 1; }
  int64_t bottom() const { return y + h - 1; }
};

// The intersection of two rectangles, false when they share no pixel.
bool intersect(const Rect& a, const Rect& b, Rect* out) {
  int64_t x1 = std::max(a.x, b.x), y1 = std::max(a.y, b.y);
  int64_t x2 = std::min(a.right(), b.right()), y2 = std::min(a.bottom(), b.bottom());
  if (x2 < x1 || y2 < y1) return false;
  *out = {x1, y1, x2 - x1 + 1, y2 - y1 + 1};
  return true;
}

// The redraw rectangle cut to a clip region's bounding rectangle.
Rect cut_to_clip(const Rect& r, const vxClipRegion* clip) {
  if (!clip) return r;
  Rect c{clip->x, clip->y, clip->width, clip->height}, out{};
  // No overlap gives a size of 0 by 0, which the callers test before drawing.
  if (!intersect(r, c, &out)) return {r.x, r.y, 0, 0};
  return out;
}

int clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int(v);
}

// The size every plane of a picture covers: a mask or alpha channel smaller
// than its bitmap never lets a blit read past it.
void picture_size(vxBitmap* b, vxMask* m, vxAlphaChannel* a, int w, int h, int* out_w, int* out_h) {
  w = std::min(w, b->width);
  h = std::min(h, b->height);
  if (m && m->width > 0) w = std::min(w, m->width), h = std::min(h, m->height);
  if (a && a->width > 0) w = std::min(w, a->width), h = std::min(h, a->height);
  *out_w = w;
  *out_h = h;
}

// Draws one layer's part of the redraw rectangle.
void redraw_layer(vxLayer* layer, vxLayerParams* r, vxBitmap* dst, const Rect& area, int bound_w, int bound_h) {
  Rect rr = cut_to_clip(area, r->clip);
  Rect image{r->x, r->y, r->width, r->height}, in{};
  if (rr.w <= 0 || rr.h <= 0 || !intersect(rr, image, &in)) return;
  vxBitmap* bitmap = nullptr;
  vxMask* mask = nullptr;
  vxAlphaChannel* alpha = nullptr;
  int iw = 0, ih = 0;
  if (get_layer_image(layer, r, 1, &bitmap, &mask, &alpha, &iw, &ih) || !bitmap) return;
  // The offset into the image: a layer at x 50 redrawn from x 60 starts at column 10, and with a
  // partX of 20 at column 30.
  int64_t sx = in.x - r->x, sy = in.y - r->y;
  if (layer->type == BRUSHPART || layer->type == BGPICPART) {
    sx += static_cast<vxBrushLayerParams*>(r)->partX;
    sy += static_cast<vxBrushLayerParams*>(r)->partY;
  }
  picture_size(bitmap, mask, alpha, iw, ih, &iw, &ih);
  if (sx < 0 || sy < 0 || sx >= iw || sy >= ih) return;
  // The size stops at the image's edge: with iw 100 and sx 90, a wanted width of 30 becomes 10.
  int x = int(in.x), y = int(in.y), w = int(std::min<int64_t>(in.w, iw - sx)),
      h = int(std::min<int64_t>(in.h, ih - sy));

  vxBitmap* tinted = nullptr;
  if (layer->tintLevel > 0) {
    // Only the part that is drawn is tinted; the copy keeps the image's
    // coordinates so that its mask and alpha channel still lie over it.
    tinted = bitmap_new(iw, ih);
    // Without memory for the copy the layer is left out of this redraw.
    if (!tinted) return;
    BLTBITMAP(bitmap, int(sx), int(sy), tinted, int(sx), int(sy), w, h);
    bitmap_fill_rect_blend(tinted, int(sx), int(sy), w, h, uint32_t(layer->tintColour) & 0xFFFFFF, layer->tintLevel);
    bitmap = tinted;
  }
  int flags = SAFEBLT_NOSPRITES | SAFEBLT_EXPLICIT;
  if (layer->transparency >= 255) {
    // Fully transparent: blending at level 0 would still darken brighter
    // pixels by one step, so nothing is drawn.
  } else if (layer->transparency > 0) {
    // Transparency counts the other way from the blend level: 55 gives 200.
    int level = 255 - layer->transparency;
    // bitmap_blend is given no clip region, so a shaped clip goes through a temporary bitmap that
    // SAFEBLT then copies back with the region. A clip without a shape needs none of this, as the
    // rectangle was already cut to its bounds.
    if (r->clip && r->clip->shape) {
      vxBitmap* temp = bitmap_new(w, h);
      if (temp) {
        // The temporary bitmap starts with the destination's pixels, because the blend mixes the
        // image with what lies beneath it.
        BLTBITMAP(dst, x, y, temp, 0, 0, w, h);
        bitmap_blend(temp, bitmap, mask, 0, 0, int(sx), int(sy), w, h, level, alpha, iw, ih);
        SAFEBLT(temp, 0, 0, dst, x, y, w, h, w, h, bound_w, bound_h, flags, nullptr, nullptr, r->clip);
        bitmap_free(temp);
      }
    } else {
      bitmap_blend(dst, bitmap, mask, x, y, int(sx), int(sy), w, h, level, alpha, iw, ih);
    }
  } else {
    SAFEBLT(bitmap, int(sx), int(sy), dst, x, y, w, h, iw, ih, bound_w, bound_h, flags, mask, alpha, r->clip);
  }
  if (tinted) bitmap_free(tinted);
}

struct SpritePass {
  vxBitmap* dst;
  Rect area;
  int bound_w, bound_h;
};

bool redraw_sprite(vxSpriteInstance* s, void* context) {
  const SpritePass& p = *static_cast<SpritePass*>(context);
  Rect rr = cut_to_clip(p.area, s->clip);
  Rect image{s->x, s->y, s->width, s->height}, in{};
  if (rr.w <= 0 || rr.h <= 0 || !intersect(rr, image, &in)) return false;
  vxBitmap* bitmap = nullptr;
  vxMask* mask = nullptr;
  vxAlphaChannel* alpha = nullptr;
  // Instances count frames from 1 and the look-up from 0, so frame 3 asks for 2.
  get_sprite_frame(s->sprite, s->frame - 1, &bitmap, &mask, &alpha);
  if (!bitmap) return false;
  int iw = 0, ih = 0;
  picture_size(bitmap, mask, alpha, s->width, s->height, &iw, &ih);
  SAFEBLT(bitmap, int(in.x - s->x), int(in.y - s->y), p.dst, int(in.x), int(in.y), int(in.w), int(in.h), iw, ih,
          p.bound_w, p.bound_h, SAFEBLT_NOSPRITES | SAFEBLT_EXPLICIT, mask, alpha, s->clip);
  return false;
}

// The instances that meet the rectangle, found through the picture's sprite
// index and drawn in list order.
void redraw_sprites(vxBGPic* b, vxBitmap* dst, const Rect& area, int bound_w, int bound_h) {
  SpritePass pass{dst, area, bound_w, bound_h};
  visit_sprite_instances(b, int(area.x), int(area.y), int(area.w), int(area.h), redraw_sprite, &pass);
}

// Redraws a rectangle of the current display's picture into its back
// buffer and shows it (cut to the picture; nothing when wholly outside).
void show_rect(vxDisplay* d, int64_t x, int64_t y, int64_t w, int64_t h) {
  vxBGPic* b = d ? d->bgpic : nullptr;
  if (!b || !d->backBuffer || w <= 0 || h <= 0) return;
  if (x + w <= 0 || x >= b->curWidth || y + h <= 0 || y >= b->curHeight) return;
  // The size is cut before the coordinate is zeroed: x -5 with w 20 becomes x 0 with w 15. REDRAW
  // refuses negative coordinates, so this has to happen here.
  if (x < 0) w += x, x = 0;
  if (y < 0) h += y, y = 0;
  if (x + w > b->curWidth) w = b->curWidth - x;
  if (y + h > b->curHeight) h = b->curHeight - y;
  REDRAW(d, b, d->backBuffer, int(x), int(y), int(w), int(h), 0, 0);
  SAFEBLT(d->backBuffer, int(x), int(y), d->offscreenDest, int(x), int(y), int(w), int(h), b->curWidth, b->curHeight,
          b->curWidth, b->curHeight, SAFEBLT_NOCLIP | SAFEBLT_NOSPRITES, nullptr, nullptr, nullptr);
}

bool grow(vxDirtyRects* v) {
  // Summed in 64 bits, so that the limit test sees the true value instead of an overflowed one.
  int64_t capacity = int64_t(v->capacity) + VX_DIRTY_RECTS_STEP;
  if (capacity > INT32_MAX) return false;
  auto* items = static_cast<vxDirtyRect*>(mem_alloc(size_t(capacity) * sizeof(vxDirtyRect), 0));
  if (!items) return false;
  if (v->items && v->count > 0) std::memcpy(items, v->items, size_t(v->count) * sizeof(vxDirtyRect));
  // The old block is freed only after its entries are copied. On both failures above the vector is
  // still as it was, which push_dirty_rect relies on.
  mem_free(v->items);
  v->items = items;
  v->capacity = int(capacity);
  return true;
}

}  // namespace

void REDRAW(vxDisplay* display, vxBGPic* b, vxBitmap* dst, int x, int y, int width, int height, int, int flags) {
  if (width <= 0 || height <= 0) {
    os_printf("ERROR! REDRAW CALLED WITH WIDTH/HEIGHT <= 0\n");
    return;
  }
  if (x < 0 || y < 0) {
    os_printf("ERROR! REDRAW CALLED WITH NEGATIVE X/Y COORDINATES\n");
    return;
  }
  if (!dst) {
    os_printf("ERROR! REDRAW CALLED WITHOUT DSTBM\n");
    return;
  }
  if (!b) return;
  bool script_size = flags & REDRAW_SCRIPTSIZE;
  int bound_w = script_size ? b->scaledWidth : b->curWidth;
  int bound_h = script_size ? b->scaledHeight : b->curHeight;
  // Never past the destination, whatever size the picture says it has.
  bound_w = std::min(bound_w, dst->width);
  bound_h = std::min(bound_h, dst->height);
  // Cut at the right edge: x 90 with width 30 and a bound of 100 leaves 10. An x beyond the bound
  // gives a negative width, which the test below catches.
  if (int64_t(x) + width > bound_w) width = bound_w - x;
  if (int64_t(y) + height > bound_h) height = bound_h - y;
  if (width <= 0 || height <= 0) return;
  Rect area{x, y, width, height};

  if (!(flags & REDRAW_SPRITESONLY)) {
    // The display's picture buffer serves only when neither the script size nor the BGPic's own
    // bitmap is asked for, and either REDRAW_FROMPICTURE is set or the display shows this picture.
    // Without a display the picture's current bitmap takes its place.
    vxBitmap* source;
    if (script_size) source = b->scaledBitmap;
    else if (flags & REDRAW_FROMBGPIC) source = b->curBitmap;
    else if (display && ((flags & REDRAW_FROMPICTURE) || display->bgpic == b)) source = display->pictureBuffer;
    else source = b->curBitmap;
    // Without a source the layers are still drawn, over whatever the destination holds.
    if (source)
      SAFEBLT(source, x, y, dst, x, y, width, height, bound_w, bound_h, bound_w, bound_h,
              SAFEBLT_NOCLIP | SAFEBLT_NOSPRITES | SAFEBLT_EXPLICIT, nullptr, nullptr, nullptr);
    for (vxLayer* l = first_layer(&b->layers); l; l = next_layer(l)) {
      if (l->type == NOOBJECT || l->hidden || l->pending) continue;
      // The two records may differ in scale, so the choice has to match the bounds taken above.
      vxLayerParams* r = script_size ? l->transformed : l->display;
      if (r) redraw_layer(l, r, dst, area, bound_w, bound_h);
    }
  }
  if (flags & REDRAW_NOSPRITES) return;
  redraw_sprites(b, dst, area, bound_w, bound_h);
}

vxErrorCode get_layer_image(vxLayer* layer, vxLayerParams* r, int use_effect_images, vxBitmap** out_bitmap,
                            vxMask** out_mask, vxAlphaChannel** out_alpha, int* out_width, int* out_height) {
  // Results are gathered in locals and written out only on success, so a caller's outputs stay as
  // they were after an error.
  vxBitmap* b = nullptr;
  vxMask* m = nullptr;
  vxAlphaChannel* a = nullptr;
  int w = 0, h = 0;
  if (!layer || !r || layer->type == NOOBJECT) return ERR_WRONG_USAGE;
  // Mask and alpha channel come from the same set as the bitmap, even when that set has none, so
  // that planes of two sets are not mixed.
  if (use_effect_images && r->effectBitmap) {
    b = r->effectBitmap;
    m = r->effectMask;
    a = r->effectAlpha;
    w = r->width;
    h = r->height;
  } else if (r->bitmap) {
    b = r->bitmap;
    m = r->mask;
    a = r->alpha;
    w = r->width;
    h = r->height;
  } else {
    const vxLayerContentHandler* handler = layer_content_handler(layer->type);
    if (!handler || !handler->sourceImage) return ERR_WRONG_USAGE;
    if (vxErrorCode rc = handler->sourceImage(layer, &b, &m, &a, &w, &h)) return rc;
  }
  if (out_bitmap) *out_bitmap = b;
  if (out_mask) *out_mask = m;
  if (out_alpha) *out_alpha = a;
  if (out_width) *out_width = w;
  if (out_height) *out_height = h;
  return 0;
}

int rects_overlap(int ax1, int ay1, int ax2, int ay2, int bx1, int by1, int bx2, int by2) {
  // Inclusive edges: 0 to 9 and 9 to 20 overlap, 0 to 9 and 10 to 20 do not.
  return !(ax2 < bx1 || bx2 < ax1 || ay2 < by1 || by2 < ay1);
}

// Walks on from the layer itself, so only layers drawn after it count. Rectangles alone are
// compared: a layer above that is see-through at that place still counts as covering.
int is_layer_unobscured(vxBGPic*, vxLayer* layer) {
  if (!layer || !layer->display) return 1;
  const vxLayerParams* r = layer->display;
  Rect mine{r->x, r->y, r->width, r->height}, in{};
  for (vxLayer* l = next_layer(layer); l; l = next_layer(l)) {
    if (l->hidden || l->pending || !l->display) continue;
    Rect other{l->display->x, l->display->y, l->display->width, l->display->height};
    if (intersect(mine, other, &in)) return 0;
  }
  return 1;
}

vxErrorCode init_dirty_rects(vxDirtyRects* v) {
  v->count = 0;
  // A vector that already has its block keeps it, and only the count is reset.
  if (v->items) return 0;
  v->capacity = 0;
  return grow(v) ? 0 : ERR_OUT_OF_MEMORY;
}

void free_dirty_rects(vxDirtyRects* v) {
  mem_free(v->items);
  v->items = nullptr;
  v->count = v->capacity = 0;
}

void push_dirty_rect(vxDirtyRects* v, int x, int y, int width, int height) {
  if (!v || width <= 0 || height <= 0) return;
  // Corners are inclusive: x 10 with width 5 is stored as 10 to 14.
  vxDirtyRect rect{x, y, clamp32(int64_t(x) + width - 1), clamp32(int64_t(y) + height - 1)};
  if (v->count >= v->capacity && !grow(v)) {
    // No room: the last entry grows to cover the rectangle too, so that
    // what it should show is still shown.
    if (v->count == 0 || !v->items) return;
    vxDirtyRect& last = v->items[v->count - 1];
    last = {std::min(last.x1, rect.x1), std::min(last.y1, rect.y1), std::max(last.x2, rect.x2),
            std::max(last.y2, rect.y2)};
    return;
  }
  v->items[v->count++] = rect;
}

void push_layer_rect(vxDirtyRects* v, const vxLayerParams* r) {
  if (r) push_dirty_rect(v, r->x, r->y, r->width, r->height);
}

void flush_dirty_rects(vxDirtyRects* v) {
  vxDisplay* d = current_display;
  if (!v || !v->items || !d) return;
  int n = v->count;
  vxDirtyRect* items = v->items;
  // One pass: each rectangle absorbs the ones it overlaps as it stands then.
  for (int r = 0; r < n; ++r)
    for (int i = 0; i < n; ++i) {
      if (i == r) continue;
      vxDirtyRect& a = items[r];
      vxDirtyRect& c = items[i];
      // An absorbed entry's x1 lies to the right of any x2 below VX_DEAD_RECT, so among such
      // rectangles it fails this test in either role without a check of its own.
      if (a.y2 >= c.y1 && a.y1 <= c.y2 && a.x2 >= c.x1 && a.x1 <= c.x2) {
        // With equal heights, 0 to 10, 20 to 30 and 8 to 22 end as one: the first absorbs the
        // third and becomes 0 to 22, then the second absorbs that and becomes 0 to 30.
        a = {std::min(a.x1, c.x1), std::min(a.y1, c.y1), std::max(a.x2, c.x2), std::max(a.y2, c.y2)};
        c.x1 = VX_DEAD_RECT;
      }
    }
  for (int r = 0; r < n; ++r) {
    const vxDirtyRect& a = items[r];
    if (a.x1 == VX_DEAD_RECT) continue;
    show_rect(d, a.x1, a.y1, int64_t(a.x2) - a.x1 + 1, int64_t(a.y2) - a.y1 + 1);
  }
}

void refresh_rect(int x, int y, int width, int height) {
  vxDisplay* d = current_display;
  if (!d) return;
  if (d->outputMode == OUTPUT_DISPLAY) show_rect(d, x, y, width, height);
  else if (d->outputMode == OUTPUT_BGPIC) push_dirty_rect(&d->dirtyRects, x, y, width, height);
}

void refresh_area(int x, int y, int width, int height) { show_rect(current_display, x, y, width, height); }

void refresh_layer_change(vxLayer* layer, const vxRefreshRect* old) {
  if (!layer || !layer->display) return;
  const vxLayerParams* r = layer->display;
  if (!old) {
    refresh_rect(r->x, r->y, r->width, r->height);
    return;
  }
  int64_t x = std::min<int64_t>(old->x, r->x), y = std::min<int64_t>(old->y, r->y);
  // The span pairs the larger position with the larger size, so it covers both rectangles but can
  // be wider than their union: x 10 with width 50 and x 30 with width 20 give 30 + 50 - 10 = 70,
  // though 50 would do.
  int64_t w = std::max<int64_t>(old->x, r->x) + std::max(old->width, r->width) - x;
  int64_t h = std::max<int64_t>(old->y, r->y) + std::max(old->height, r->height) - y;
  refresh_rect(clamp32(x), clamp32(y), clamp32(w), clamp32(h));
}

// The rich-text formatter's entry: the fast path for plain text, fonts
// scaled under a transform, the layout and rendering, and the output of the
// picture (drawn, inserted as a text layer, or handed back).
#include "objects/text_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "display/position.h"
#include "display/transform.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"
#include "objects/output_selection.h"
#include "objects/picture_drawer.h"

namespace {

// The top byte counts transparency, not opacity: 0x00FF0000 is fully opaque and answers false,
// 0x80FF0000 answers true.
bool transparent(uint32_t colour) { return (colour >> 24) != 0; }

// Converting a double outside the int32 range, or one that is no number, is undefined, so the
// value is limited first: 3e9 gives 2147483647 and a NaN, the one value unequal to itself, gives
// 0. Fractions are cut toward zero.
int32_t clamp32(double v) {
  if (!(v == v)) return 0;
  return int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}
// Rounds to the nearest whole number, with halves going to the even one in the default rounding
// mode: 3 * 1.5 = 4.5 gives 4, and 5 * 1.5 = 7.5 gives 8.
int32_t scaled(int32_t v, double factor) { return clamp32(std::nearbyint(double(v) * factor)); }

// Any position-constant window, horizontal or vertical.
bool in_position_window(int32_t v) {
  return v >= POS_CENTER - VX_POSITION_WINDOW && v <= POS_BOTTOMOUT + VX_POSITION_WINDOW;
}

// The font keeps the scale it had before the call, whatever a formatting
// nested inside the call (a layer redrawn meanwhile) did with the shared
// cached font.
struct ScaleGuard {
  // The guard keeps a bare pointer, so the font must outlive it. Being a destructor, the restore
  // also runs on the error returns.
  vxFont* font;
  double x, y;
  explicit ScaleGuard(vxFont* f) : font(f), x(f->scale_x), y(f->scale_y) {}
  ~ScaleGuard() {
    if (font->scale_x != x || font->scale_y != y) font_set_scale(font, x, y);
  }
};

// A recorded table as a new mem_alloc array (never none, so that a copy
// made from it replays even when nothing was recorded).
int32_t* table_of(const std::vector<int32_t>& v) {
  // One spare entry keeps the request above zero bytes: an empty vector still gives a 4-byte
  // array, and 3 values take 16 bytes. The answer is none only when memory ran out.
  auto* out = static_cast<int32_t*>(mem_alloc((v.size() + 1) * sizeof(int32_t), 1));
  if (out && !v.empty()) std::memcpy(out, v.data(), v.size() * sizeof(int32_t));
  return out;
}

// Keeps the tables a formatting recorded in a record; false when memory ran
// out.
bool keep_tables(vxTextLayerParams* p, const vxTextLayout& layout) {
  // A table the record already has is kept, because replaying it is what makes a later formatting
  // break in the same places. On failure, tables stored so far stay in the record and are freed
  // with it.
  if (layout.recorded_breaks && !p->breakTable) {
    p->breakTable = table_of(layout.breaks);
    if (!p->breakTable) return false;
    p->breakCount = int32_t(layout.breaks.size());
  }
  if (layout.recorded_tabs && !p->tabTable) {
    p->tabTable = table_of(layout.tab_entries);
    if (!p->tabTable) return false;
    p->tabTableCount = int32_t(layout.tab_entries.size());
  }
  return true;
}

void matrix_of(const vxTransform* t, double m[4]) {
  // The order is m11, m12, m21, m22, so entries 1 and 2 are the ones that must be zero for a
  // transform without rotation or shear.
  m[0] = t->m11;
  m[1] = t->m12;
  m[2] = t->m21;
  m[3] = t->m22;
}

// The plane the output blit writes for the current display (none: the
// display itself) and the bounds it writes within.
vxBitmap* output_target(vxDisplay* d, int* bound_w, int* bound_h) {
  vxBitmap* target = d->outputMode == OUTPUT_DISPLAY ? d->pictureBuffer : d->offscreenDest;
  *bound_w = current_bgpic ? current_bgpic->scaledWidth : 0;
  *bound_h = current_bgpic ? current_bgpic->scaledHeight : 0;
  if (target) {
    *bound_w = std::min(*bound_w, target->width);
    *bound_h = std::min(*bound_h, target->height);
  }
  // The display is reported as none, although the bounds above were narrowed by its picture
  // buffer. Without a background picture both bounds are 0.
  return d->outputMode == OUTPUT_DISPLAY ? nullptr : d->offscreenDest;
}

// Draws a finished picture on the output as the drawer does: the anchor
// taken off, through the output blit (or queued as the newest layer's
// rectangle while a background picture is selected with layers on).
void draw_text_image(vxDisplay* d, const vxTextImage* image, int x, int y, int w, int h, int uw, int uh,
                     const vxTransform* t, bool layers_on) {
  if (!d || !image->bitmap) return;
  // The anchor is a fraction of the untransformed size, cut to whole pixels: with x = 200, uw =
  // 101 and an anchor of 0.5, trunc(50.5) = 50 is taken off and x becomes 150.
  x = clamp32(double(x) - std::trunc(uw * t->anchorX));
  y = clamp32(double(y) - std::trunc(uh * t->anchorY));
  // With a background picture selected no pixels are drawn here; the newest layer's rectangle is
  // queued for a later redraw instead.
  if (d->outputMode == OUTPUT_BGPIC) {
    if (current_bgpic)
      if (vxLayer* top = layer_of(list_last(&current_bgpic->layers))) push_layer_rect(&d->dirtyRects, top->display);
    return;
  }
  if (d->outputMode == OUTPUT_DISPLAY && layers_on && d->scaleLayer && d->scaleWidth && d->scaleHeight &&
      (d->scaleX != 1.0 || d->scaleY != 1.0))
    return;
  if (!current_bgpic) return;
  int bound_w = 0, bound_h = 0;
  vxBitmap* target = output_target(d, &bound_w, &bound_h);
  SAFEBLT(image->bitmap, 0, 0, target, x, y, w, h, image->bitmap->width, image->bitmap->height, bound_w, bound_h,
          SAFEBLT_TOPICTURE | SAFEBLT_LAYERREDRAW, image->mask, image->alpha, current_bgpic->clipRegion);
}

}  // namespace

void free_text_tables(vxTextLayerParams* record) {
  if (!record) return;
  mem_free(record->breakTable);
  mem_free(record->tabTable);
  // Clearing the pointers lets the record be freed again without a second free of the same arrays,
  // and lets keep_tables store new ones.
  record->breakTable = record->tabTable = nullptr;
  record->breakCount = record->tabTableCount = 0;
}

// Draws the text line by line into one or two bitmaps and gathers the touched area on the way, so
// that the display is refreshed once at the end. The line count has to be the number of line feeds
// plus one, as the caller counted it, because a vertical position constant is resolved from the
// height of the whole block.
vxErrorCode draw_plain_text(int kind, int x, int y, const char* text, uint32_t colour, vxFont* font, int antialias,
                            int line_count) {
  vxDisplay* d = current_display;
  if (!d || !text || !*text) return 0;
  if (!font) font = font_get_default();
  if (!font) return ERR_OUT_OF_MEMORY;
  const int lh = font->height;
  const int style = antialias ? ANTIALIAS : 0;
  y = resolve_y_position(y, clamp32(double(lh) * line_count), 0, 0.0);
  vxBitmap* targets[2] = {nullptr, nullptr};
  const bool to_display = d->outputMode != OUTPUT_OFFSCREEN;
  const bool autoscaled = to_display && display_is_autoscaled(d);
  // An autoscaled display gets the text in its back buffer as well as in the picture buffer; an
  // offscreen output has a single target.
  if (!to_display) targets[0] = d->offscreenDest;
  else targets[0] = d->pictureBuffer, targets[1] = autoscaled ? d->backBuffer : nullptr;
  if (!targets[0]) return 0;
  vxTextClip clip{0, 0, targets[0]->width, targets[0]->height};
  if (current_bgpic && current_bgpic->clipRegion) {
    const vxClipRegion* r = current_bgpic->clipRegion;
    clip = {r->x, r->y, r->width, r->height};
  }
  // The box starts inside out, so the first drawn line sets all four edges. If the right edge is
  // still left of the left one at the end, no line had any characters.
  int64_t bx0 = INT64_MAX, by0 = INT64_MAX, bx1 = INT64_MIN, by1 = INT64_MIN;
  int lx = x, ly = y;
  const char* p = text;
  for (;;) {
    const char* lf = std::strchr(p, '\n');
    const int length = int(lf ? lf - p : int64_t(std::strlen(p)));
    // An empty line draws nothing and leaves the box alone, but the line feed below still moves
    // down by one line.
    if (length > 0) {
      vxTextExtent e{};
      if (vxErrorCode rc = font_text_extent(font, p, length, style, &e)) return rc;
      for (vxBitmap* t : targets)
        if (t)
          if (vxErrorCode rc =
                  font_draw_text(font, t, nullptr, lx, ly, p, length, style, clip, int32_t(colour & 0xFFFFFF)))
            return rc;
      // The box follows the glyphs' own extent, which can differ from the advance width that moves
      // the pen. Its edges are inclusive: a line at y = 100 with a height of 16 ends at 115.
      bx0 = std::min<int64_t>(bx0, int64_t(lx) + e.min_x);
      bx1 = std::max<int64_t>(bx1, int64_t(lx) + e.max_x);
      by0 = std::min<int64_t>(by0, ly);
      by1 = std::max<int64_t>(by1, int64_t(ly) + lh - 1);
      lx = clamp32(double(lx) + e.width);
      if (kind == TEXTKIND_PRINT) d->cursorX = clamp32(double(d->cursorX) + e.width);
    }
    if (!lf) break;
    ly = clamp32(double(ly) + lh);
    // Printed text goes on at the display's left margin, other text below its own starting x. Only
    // printing moves the display's cursor along.
    lx = kind == TEXTKIND_PRINT ? d->marginLeft : x;
    if (kind == TEXTKIND_PRINT) {
      d->cursorX = d->marginLeft;
      d->cursorY = clamp32(double(d->cursorY) + lh);
    }
    p = lf + 1;
  }
  if (!to_display || bx1 < bx0) return 0;
  vxBitmap* picture = d->pictureBuffer;
  // Text can reach beyond the picture, so the box is cut to it before the refresh. It may turn
  // empty here, which is why the partial refresh tests it once more.
  bx0 = std::max<int64_t>(bx0, 0), by0 = std::max<int64_t>(by0, 0);
  bx1 = std::min<int64_t>(bx1, picture->width - 1), by1 = std::min<int64_t>(by1, picture->height - 1);
  if (autoscaled) refresh_display_area(d->backBuffer, 0, 0, d, 0, 0, d->backBuffer->width, d->backBuffer->height, 1);
  else if (bx1 >= bx0 && by1 >= by0)
    refresh_display_area(picture, int(bx0), int(by0), d, int(bx0), int(by0), int(bx1 - bx0 + 1), int(by1 - by0 + 1), 1);
  return 0;
}

// Brings a rendered picture under a transform. If the font could already draw at the final size,
// only the position is worked out; otherwise new planes are made and replace the old ones. The
// caller reads the final place and size from the out values, and changed tells whether the planes
// were replaced.
vxErrorCode transform_text_images(vxTextImage* image, int x, int y, int w, int h, const vxTransform* t,
                                  const vxTextLayerParams* params, int layer_width, int layer_height, int* out_x,
                                  int* out_y, int* changed, int* out_w, int* out_h) {
  *changed = 0;
  double m[4];
  matrix_of(t, m);
  const vxFont* font = params && params->style.font ? params->style.font : font_get_default();
  // Only a transform without rotation, shear or mirroring can have been done entirely by a
  // scalable font.
  if (m[1] == 0 && m[2] == 0 && m[0] >= 0 && m[3] >= 0 && font && font->scalable) {
    // The font drew the picture at its transformed size: only the position
    // follows the anchor.
    int uw = layer_width, uh = layer_height;
    // With the untransformed size known, the factors are taken from the picture really made, which
    // includes rounding: 301 pixels from 200 give 1.505 rather than a nominal 1.5.
    if (uw > 0 && uh > 0) {
      m[0] = double(w) / uw;
      m[3] = double(h) / uh;
    } else {
      // Without that size it is worked back from the matrix: 300 pixels at 1.5 give 200. A factor
      // of 0 cannot be divided by and leaves the size as it is.
      uw = m[0] > 0 ? clamp32(w / m[0]) : w;
      uh = m[3] > 0 ? clamp32(h / m[3]) : h;
    }
    transform_bounds(x, y, uw, uh, t->anchorX, t->anchorY, m, out_x, out_y, nullptr, nullptr);
    *out_w = w;
    *out_h = h;
    return 0;
  }
  vxBitmap* b = nullptr;
  vxMask* mk = nullptr;
  vxAlphaChannel* a = nullptr;
  int nx = 0, ny = 0, nw = 0, nh = 0;
  if (vxErrorCode rc = transform_image_set(image->bitmap, image->mask, image->alpha, 0, 0, x, y, w, h, t->anchorX,
                                           t->anchorY, t, t->smooth, &b, image->mask ? &mk : nullptr,
                                           image->alpha ? &a : nullptr, &nx, &ny, &nw, &nh))
    return rc;
  // The old planes go only after the new ones exist, so an error above leaves the caller's picture
  // whole.
  free_text_image(image);
  image->bitmap = b;
  image->mask = mk;
  image->alpha = a;
  image->width = image->visible_width = nw;
  image->height = nh;
  *out_x = nx;
  *out_y = ny;
  *out_w = nw;
  *out_h = nh;
  *changed = 1;
  return 0;
}

// Takes plain text straight to draw_plain_text; other text is laid out, rendered to a picture,
// placed, and then given to a layer, drawn or returned. The flags decide the ending:
// FORMAT_RERENDER fills an existing layer or a result, FORMAT_REBUILD inserts a layer without
// drawing it. The first pointer changes its meaning with them: a layer for the former, a position
// number for the latter.
vxErrorCode format_rich_text(vxVMState* L, void* layer_or_position, void* layer_area, vxTextLayerParams* params,
                             int kind, int no_tags, vxTransform* transform, vxLayerOptions* layer_options, int flags,
                             vxTextImage* result) {
  if (result) *result = vxTextImage{};
  if (!params) return ERR_WRONG_USAGE;
  vxTransform identity;
  init_transform(&identity);
  if (!transform) transform = &identity;
  // Formatting works on a copy: scaling under a transform never changes the
  // caller's record, so a record formatted again and again never compounds.
  vxTextLayerParams work = *params;
  vxFont* font = work.style.font ? work.style.font : font_get_default();
  if (!font) return ERR_OUT_OF_MEMORY;
  work.style.font = font;
  const char* text = work.text ? work.text : "";

  // 1.
  if ((work.style.flags & ANTIALIAS) && !font->native) return ERR_NO_ANTIALIAS;

  // 2. What decides the fast path. Any bracket sends the text through the
  // tag parser, so that both paths read it alike.
  const bool brackets = std::strpbrk(text, "[]") != nullptr;
  const bool tabs = std::strchr(text, '\t') != nullptr;
  int line_count = 1;
  bool text_after_line_feed = false;
  for (const char* p = text; *p; ++p) {
    if (*p != '\n') continue;
    ++line_count;
    // Text that only ends in a line feed does not count: "a\n" has two lines but leaves this
    // false, while "a\nb" sets it.
    if (p[1] && p[1] != '[' && p[1] != '\t' && p[1] != '\n') text_after_line_feed = true;
  }
  vxDisplay* d = current_display;
  const bool identity_matrix = transform_is_identity(transform);
  const bool layers_on = d && d->layersOn;

  // 3. The fast path.
  {
    const int32_t plain = work.style.flags;
    // Position constants need the width of the text, which the fast path does not work out, so
    // they take the full path.
    bool fast = (kind == TEXTKIND_TEXTOUT && !in_position_window(work.requestedX)) || kind == TEXTKIND_PRINT;
    fast = fast && (plain == NORMAL || plain == ANTIALIAS || plain == (NORMAL | ANTIALIAS));
    fast = fast && !brackets && !tabs && !transparent(work.style.colour) && identity_matrix && !work.breakTable;
    fast = fast && work.alignment == POS_LEFT && !(flags & (FORMAT_RERENDER | FORMAT_REBUILD)) && d;
    fast = fast && !(current_bgpic && current_bgpic->clipRegion && current_bgpic->clipRegion->shape);
    fast = fast && ((d->outputMode == OUTPUT_OFFSCREEN && !d->maskTarget && !d->alphaTarget) ||
                    (d->outputMode == OUTPUT_DISPLAY && !d->layersOn));
    const int32_t px = kind == TEXTKIND_PRINT ? work.cursorX : work.requestedX;
    const int32_t py = kind == TEXTKIND_PRINT ? work.cursorY : work.requestedY;
    // With a right margin the fast path is taken only when nothing can wrap, and a single
    // measurement proves that for one line only. At x = 10 with a greatest extent of 95 the end is
    // 105, so a margin of 100 sends the text to the layout. A failed measurement does the same
    // instead of ending the call.
    if (fast && work.rightMargin != 0) {
      fast = !text_after_line_feed;
      if (fast) {
        vxTextExtent e{};
        size_t n = std::strlen(text);
        if (font_text_extent(font, text, int(std::min<size_t>(n, INT32_MAX)), plain & ANTIALIAS, &e) != 0) fast = false;
        else fast = int64_t(px) + e.max_x < work.rightMargin;
      }
    }
    if (fast) {
      // A selected target is made ready (copied for the layers that show
      // it) before the first drawing into it, on this path too.
      if (d->outputMode == OUTPUT_OFFSCREEN && current_bgpic && !current_bgpic->selModified)
        if (vxErrorCode rc = prepare_selected_output()) return rc;
      return draw_plain_text(kind, px, py, text, work.style.colour, font, plain & ANTIALIAS, line_count);
    }
  }

  // 4. Fonts that scale render at the transformed size themselves.
  ScaleGuard scale_guard(font);
  // A transformed new layer is only measured here, with the font left unscaled, so the size
  // recorded for it below is the untransformed one.
  const bool measure_only = layers_on && !identity_matrix && !(flags & FORMAT_RERENDER);
  double sx = 1, sy = 1;
  bool have_local = false;
  vxTransform local;
  init_transform(&local);
  if (!measure_only && font->scalable) {
    bool decomposed = false;
    // A diagonal matrix gives its factors directly and a uniform rotation its decomposed ones.
    // With anything else the factors stay 1 and the whole transform is applied to the picture.
    if (transform->m12 == 0 && transform->m21 == 0) {
      sx = transform->m11;
      sy = transform->m22;
    } else if (!transform->nonUniform) {
      sx = transform->decomposedX;
      sy = transform->decomposedY;
      decomposed = true;
    }
    // A matrix that would scale the font to nothing (or to no number) is
    // left to the picture transform.
    if (!(std::fabs(sx) > 1e-6) || !(std::fabs(sy) > 1e-6) || !std::isfinite(sx) || !std::isfinite(sy)) {
      sx = sy = 1;
      decomposed = false;
    }
    // A font can grow but not mirror or turn, so that part goes into a local transform of unit
    // scale. For factors of -2 and 1 the font is set to 2 and 1 and the local transform mirrors
    // the picture.
    if (decomposed || sx < 0 || sy < 0) {
      set_transform(&local, 0, 0, 0, 0, sx < 0 ? -1.0 : 1.0, sy < 0 ? -1.0 : 1.0, transform->rotation);
      local.smooth = transform->smooth;
      local.anchorX = transform->anchorX;
      local.anchorY = transform->anchorY;
      have_local = true;
    }
    // This also runs for the identity, setting the shared font to 1 whatever scale it was left
    // with; the guard puts that scale back on return.
    font_set_scale(font, std::fabs(sx), std::fabs(sy));
    if (!identity_matrix) {
      // Lengths scale with the font itself, so that tab stops, margins,
      // shadows and edges keep their place beside the glyphs.
      const double fx = std::fabs(sx), fy = std::fabs(sy);
      work.leftMargin = scaled(work.leftMargin, fx);
      work.rightMargin = scaled(work.rightMargin, fx);
      for (int k = 0; k < VX_LAYER_TAB_STOPS; ++k) work.tabs[k] = scaled(work.tabs[k], fx);
      work.style.shadow_size = scaled(work.style.shadow_size, fx);
      work.style.edge_size = scaled(work.style.edge_size, fx);
      if (flags & FORMAT_SCALECURSOR) {
        work.cursorX = scaled(work.cursorX, fx);
        work.cursorY = scaled(work.cursorY, fy);
      }
      clamp_text_style(&work.style);
    }
  }

  // 5.
  vxTextLayoutRequest request;
  request.text = text;
  request.no_tags = no_tags;
  request.kind = kind;
  request.style = work.style;
  request.align = work.alignment;
  if (kind == TEXTKIND_PRINT) {
    // Printed lines are laid out relative to the left margin, and the right margin is itself part
    // of the line: margins of 10 and 109 give a width of 100.
    request.start_x = clamp32(double(work.cursorX) - work.leftMargin);
    request.line_width = clamp32(double(work.rightMargin) - work.leftMargin + 1);
    request.wrap_width = request.line_width;
    request.left_margin = work.leftMargin;
    request.tabs = work.tabs;
    request.tab_count = work.tabCount;
  } else {
    // For the other kinds the right margin is used directly as the wrapping width.
    request.wrap_width = work.rightMargin;
  }
  if (kind != TEXTKIND_OBJECT && d && output_is_offscreen(d->outputMode) && current_bgpic &&
      !current_bgpic->selModified) {
    if (vxErrorCode rc = prepare_selected_output()) return rc;
  }

  // 6.-10.
  request.breaks = work.breakTable;
  request.break_count = work.breakCount;
  request.tab_entries = work.tabTable;
  request.tab_entry_count = work.tabTableCount;
  vxTextLayout layout;
  if (vxErrorCode rc = layout_rich_text(L, request, &layout)) return rc;

  // 11.
  vxTextImage image{};
  // A recorded break table has already settled where lines end, so wrapping again is turned off.
  const int wrap = work.breakTable ? 0 : request.wrap_width;
  if (vxErrorCode rc = render_text_runs(work.style, layout.plain.c_str(), request.start_x, wrap,
                                        (work.style.flags & ANTIALIAS) ? 1 : 0, work.alignment, measure_only ? 1 : 0,
                                        &layout.runs, &image))
    return rc;
  // Frees the picture on every return from here on. Whoever hands the planes on must therefore
  // reset image to an empty value, or they would be freed under their new owner.
  struct ImageOwner {
    vxTextImage* image;
    ~ImageOwner() { free_text_image(image); }
  } owner{&image};

  // 12.
  int32_t pos_x = work.requestedX, pos_y = work.requestedY;
  if (kind == TEXTKIND_PRINT) {
    if (work.requestedX == POS_CENTER) {
      pos_x = clamp32(double(work.leftMargin) + image.shift);
      pos_y = work.cursorY;
    }
    // Formatting an existing text again must not move the print cursor. The layout's end is
    // relative to the left margin, which is added back: an end of 55 with a margin of 10 puts the
    // cursor at 65.
    if (!(flags & (FORMAT_RERENDER | FORMAT_REBUILD)) && d) {
      d->cursorX = clamp32(double(layout.end_x) + work.leftMargin);
      d->cursorY = clamp32(double(work.cursorY) + layout.last_y);
    }
  }

  // 13.
  if (flags & FORMAT_REBUILD) update_transform(transform, image.visible_width, image.height);

  // 14.
  const double fsx = layers_on ? 1.0 : std::fabs(sx), fsy = layers_on ? 1.0 : std::fabs(sy);
  // The anchor and position constants work on the size before scaling: without layers, 300 pixels
  // from a font at 1.5 count as 200.
  const int32_t uw = clamp32(image.visible_width / fsx), uh = clamp32(image.height / fsy);
  int32_t x, y;
  if (kind == TEXTKIND_PRINT) {
    x = pos_x;
    y = pos_y;
  } else {
    x = resolve_x_position(pos_x, uw, 0, transform->anchorX);
    y = resolve_y_position(pos_y, uh, 0, transform->anchorY);
  }
  // Kept before the picture's own offsets are added. A layer stores these values, and the offsets
  // are added anew each time it is rendered; storing the sum would shift it at each redraw.
  const int32_t resolved_x = x, resolved_y = y;
  x = clamp32(double(x) + image.x_offset);
  y = clamp32(double(y) + image.y_offset);
  int32_t draw_w = image.visible_width, draw_h = image.height;

  // 15.
  double full[4];
  matrix_of(transform, full);
  auto local_bounds = [&](int w, int h, int* ox, int* oy) {
    transform_bounds(x, y, w, h, transform->anchorX, transform->anchorY, full, ox, oy, nullptr, nullptr);
  };
  if (flags & FORMAT_RERENDER) {
    auto* layer = static_cast<vxLayer*>(layer_or_position);
    int ox = x, oy = y, ow = draw_w, oh = draw_h, changed = 0;
    if (image.bitmap) {
      const vxTransform* t = have_local ? &local : transform;
      const int lw = layer ? work.untransformedWidth : 0, lh = layer ? work.untransformedHeight : 0;
      if (vxErrorCode rc =
              transform_text_images(&image, x, y, draw_w, draw_h, t, &work, lw, lh, &ox, &oy, &changed, &ow, &oh))
        return rc;
      // The local transform lacks the scale, so the corner it gave is replaced by one worked out
      // from the whole matrix and the untransformed size. The picture's size stays as returned.
      if (have_local) {
        if (layer) local_bounds(work.untransformedWidth, work.untransformedHeight, &ox, &oy);
        else local_bounds(uw, uh, &ox, &oy);
      }
    }
    if (!keep_tables(params, layout)) return ERR_OUT_OF_MEMORY;
    if (!(flags & FORMAT_NOGEOMETRY) && layer) {
      set_layer_geometry(layer, static_cast<vxRefreshRect*>(layer_area), ox, oy, ow, oh, nullptr, image.bitmap,
                         image.mask, image.alpha, flags);
      // The layer has been given the planes, so the owner must find nothing to free.
      image = vxTextImage{};
    }
    if (kind == TEXTKIND_OBJECT && result) {
      *result = image;
      // The offsets are relative to the resolved position: a corner at 92 for a position of 100
      // gives -8.
      result->x_offset = clamp32(double(ox) - resolved_x);
      result->y_offset = clamp32(double(oy) - resolved_y);
      result->visible_width = result->width = ow;
      result->height = oh;
      image = vxTextImage{};
    }
    return 0;
  }
  if (kind == TEXTKIND_OBJECT) {
    if (result) {
      *result = image;
      image = vxTextImage{};
    }
    return 0;
  }
  bool layer_owns_planes = false;
  if (layers_on) {
    // Position constants are replaced by the coordinates they resolved to, in the caller's record
    // too, so that a later rendering does not resolve them again.
    params->requestedX = resolved_x;
    params->requestedY = resolved_y;
    work.requestedX = resolved_x;
    work.requestedY = resolved_y;
    work.untransformedWidth = image.visible_width;
    work.untransformedHeight = image.height;
    // The layer's copy carries this formatting's decisions, so that it
    // replays them whenever it is rendered again.
    vxTextLayerParams with_tables = work;
    // Only the pointers in this temporary record are cleared, which frees nothing. It leaves room
    // for keep_tables to store the newly recorded tables in the copy.
    if (layout.recorded_breaks) with_tables.breakTable = nullptr;
    if (layout.recorded_tabs) with_tables.tabTable = nullptr;
    vxTextLayerParams* copy = copy_text_layer_params(&with_tables);
    if (!copy || !keep_tables(copy, layout)) {
      free_text_layer_params(copy);
      return ERR_OUT_OF_MEMORY;
    }
    const int position = (flags & FORMAT_REBUILD) ? int(reinterpret_cast<intptr_t>(layer_or_position)) : -1;
    // The pointers are remembered because image is emptied before the insertion, yet the picture
    // may still have to be drawn from the same planes afterwards.
    vxBitmap* shown = image.bitmap;
    vxMask* shown_mask = image.mask;
    vxAlphaChannel* shown_alpha = image.alpha;
    image = vxTextImage{};  // the layer takes the planes, on failure too
    if (vxErrorCode rc = insert_layer(L, kind, nullptr, x, y, draw_w, draw_h, transform, layer_options, shown,
                                      shown_mask, shown_alpha, copy, position, flags | LAYERF_DISPLAYSCALE))
      return rc;
    if ((flags & FORMAT_REBUILD) || (layer_options && layer_options->special) || !shown) return 0;
    // The layer owns the planes now; the picture is drawn from them.
    image.bitmap = shown;
    image.mask = shown_mask;
    image.alpha = shown_alpha;
    layer_owns_planes = true;
  } else {
    if (!identity_matrix && image.bitmap) {
      int ox = x, oy = y, ow = draw_w, oh = draw_h, changed = 0;
      if (vxErrorCode rc = transform_text_images(&image, x, y, draw_w, draw_h, have_local ? &local : transform, &work,
                                                 0, 0, &ox, &oy, &changed, &ow, &oh))
        return rc;
      // As in a re-rendering, the corner comes from the whole matrix because the local transform
      // knows nothing of the font's scale.
      if (have_local) local_bounds(uw, uh, &ox, &oy);
      x = ox, y = oy, draw_w = ow, draw_h = oh;
    }
    if (flags & FORMAT_REBUILD) return 0;
  }
  draw_text_image(d, &image, x, y, draw_w, draw_h, uw, uh, transform, layers_on);
  // The planes were only borrowed back for drawing; emptying image keeps the owner from freeing
  // what the layer holds.
  if (layer_owns_planes) image = vxTextImage{};
  return 0;
}

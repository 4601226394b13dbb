// Boxes and lines, the most frequent drawing commands: plain rectangles and
// one-pixel lines go straight onto a display or into a selected brush, mask
// or alpha channel; other boxes and lines become a small picture (boxes with
// round corners, rotation, anti-aliasing or thick outlines through the
// shape rasteriser). Also the re-render entries of circle, ellipse, polygon
// and arc layers.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/output.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "gfx/coverage_canvas.h"
#include "gfx/font.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/draw_raster.h"
#include "objects/layer_refs.h"
#include "objects/output_selection.h"
#include "osdep/os.h"

namespace {

// Draws boxes and lines by the cheapest route that gives the right picture. render_box and
// render_line copy and clamp the style, prepare the output, resolve positions and then try to
// paint directly into the current target; when that is not possible they build a bitmap with a
// mask or alpha plane and pass it to output_shape_picture. The choice depends on the shared state
// in current_display and current_bgpic, so prepare_draw_output has to run before these are read.
// The redraw functions check their arguments, fill a vxShape and leave the drawing to
// render_shape.
int clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int(v); }

// Converting a NaN or an out-of-range double to an integer is undefined, so NaN becomes 0 and
// large values stop at 4e18. Two such results can still be added within 64 bits, which the turning
// of line ends relies on.
int64_t trunc64(double v) {
  if (!(v == v)) return 0;
  if (v >= 4.0e18) return int64_t(4e18);
  if (v <= -4.0e18) return -int64_t(4e18);
  return int64_t(std::trunc(v));
}

// A rectangle cut to bounds, with the sides the cut moved.
struct Rect {
  int64_t x = 0, y = 0, w = 0, h = 0;
  bool cut_left = false, cut_right = false, cut_top = false, cut_bottom = false;
  bool empty() const { return w <= 0 || h <= 0; }
  // The bounds are half-open: x1 and y1 lie just outside. With bounds 0 to 5, x -3 and w 10 become
  // x 0 and w 7, then w 5, with both the left and right sides marked as cut. A rectangle wholly
  // outside ends with a size of zero or less, so callers must test empty() before using it.
  void clip(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    cut_left = cut_right = cut_top = cut_bottom = false;
    if (x < x0) w -= x0 - x, x = x0, cut_left = true;
    if (y < y0) h -= y0 - y, y = y0, cut_top = true;
    if (x + w > x1) w = x1 - x, cut_right = true;
    if (y + h > y1) h = y1 - y, cut_bottom = true;
  }
};

// An alpha rectangle, cut to the plane.
void alpha_fill(vxAlphaChannel* a, int64_t x, int64_t y, int64_t w, int64_t h, int value) {
  if (!a) return;
  // The far ends are taken from the unclamped start; clamping x first would widen the fill. For
  // example, x -2 with w 5 ends at 3 and fills three columns, not five.
  int64_t x1 = std::min<int64_t>(x + w, a->width), y1 = std::min<int64_t>(y + h, a->height);
  x = std::max<int64_t>(x, 0), y = std::max<int64_t>(y, 0);
  if (x1 <= x || y1 <= y) return;
  alpha_fill_rect(a, int(x), int(y), int(x1 - x), int(y1 - y), value);
}

// The up to four sides of a 1-pixel frame, each pixel in exactly one of
// them: the top and bottom rows, then the columns between them. A cut side
// is left out; a frame one pixel wide or high is the column or row that an
// uncut side puts there.
int frame_sides(const Rect& r, Rect out[4]) {
  if (r.empty()) return 0;
  int n = 0;
  const int64_t x0 = r.x, y0 = r.y, x1 = r.x + r.w - 1, y1 = r.y + r.h - 1;
  // In a frame one row high the top and bottom are the same row, so the bottom is used only if the
  // top was cut away. The left and right columns follow the same rule.
  const bool top = !r.cut_top, bottom = !r.cut_bottom && (y1 != y0 || !top);
  const bool left = !r.cut_left, right = !r.cut_right && (x1 != x0 || !left);
  if (top) out[n++] = Rect{x0, y0, r.w, 1};
  // The columns skip the rows already taken by the top and bottom, but reach into a corner whose
  // row was cut. An uncut 5 x 3 frame gives 5 + 1 + 1 + 5 = 12 pixels, each drawn once.
  const int64_t c0 = top ? y0 + 1 : y0, c1 = bottom ? y1 - 1 : y1;
  if (right && c1 >= c0) out[n++] = Rect{x1, c0, 1, c1 - c0 + 1};
  if (left && c1 >= c0) out[n++] = Rect{x0, c0, 1, c1 - c0 + 1};
  if (bottom) out[n++] = Rect{x0, y1, r.w, 1};
  return n;
}

// Fills a rectangle of the picture's planes: colour (when asked), mask
// visible, alpha 255 - transparency; for a frame the four sides.
void fill_rect_planes(vxBitmap* b, int64_t x, int64_t y, int64_t w, int64_t h, vxMask* m, vxAlphaChannel* a,
                      uint32_t colour, int trans, int filled, int colour_pixels) {
  Rect sides[4];
  int n = 1;
  if (filled) sides[0] = Rect{x, y, w, h};
  else n = frame_sides(Rect{x, y, w, h}, sides);
  for (int k = 0; k < n; ++k) {
    const Rect& s = sides[k];
    // The colour is skipped for gradients and textures, whose pixels the caller paints afterwards;
    // the mask and alpha still have to mark the area as covered.
    if (b && colour_pixels) bitmap_fill_rect(b, int(s.x), int(s.y), int(s.w), int(s.h), colour & 0xFFFFFF);
    if (m) mask_fill_rect(m, int(s.x), int(s.y), int(s.w), int(s.h), MASKVISIBLE);
    alpha_fill(a, s.x, s.y, s.w, s.h, 255 - trans);
  }
}

// A 1-pixel frame without its cut sides on a bitmap (blended when
// translucent), in the window of a display (opaque), and in a mask and an
// alpha plane; every pixel is drawn once, so translucent corners blend once
// and an exclusive-or mask keeps them.
void draw_rect_frame(vxBitmap* b, vxMask* m, vxAlphaChannel* a, vxDisplay* window, const Rect& r, uint32_t colour,
                     int trans, int alpha_value, int mask_mode) {
  Rect sides[4];
  int n = frame_sides(r, sides);
  for (int k = 0; k < n; ++k) {
    const Rect& s = sides[k];
    int x = int(s.x), y = int(s.y), w = int(s.w), h = int(s.h);
    if (b) {
      // Transparency and opacity run in opposite directions: a transparency of 55 blends with a
      // strength of 200.
      if (trans) bitmap_fill_rect_blend(b, x, y, w, h, colour, 255 - trans);
      else bitmap_fill_rect(b, x, y, w, h, colour & 0xFFFFFF);
    }
    if (window) os_fill_rect(window, x, y, w, h, int(colour & 0xFFFFFF));
    if (m) mask_fill_rect(m, x, y, w, h, mask_mode);
    alpha_fill(a, s.x, s.y, s.w, s.h, alpha_value);
  }
}

// The clip rectangle of direct drawing: the clip region's, within the
// picture's size.
void output_bounds(int64_t* x0, int64_t* y0, int64_t* x1, int64_t* y1) {
  // Without a current picture the bounds are 0 to 0, so everything is clipped away. A clip region
  // outside the picture can leave an end below its start; Rect::clip turns that into an empty
  // rectangle, and render_line handles it separately.
  vxBGPic* b = current_bgpic;
  *x0 = 0, *y0 = 0, *x1 = b ? b->scaledWidth : 0, *y1 = b ? b->scaledHeight : 0;
  if (b && b->clipRegion) {
    const vxClipRegion* c = b->clipRegion;
    *x0 = std::max<int64_t>(*x0, c->x);
    *y0 = std::max<int64_t>(*y0, c->y);
    *x1 = std::min<int64_t>(*x1, int64_t(c->x) + c->width);
    *y1 = std::min<int64_t>(*y1, int64_t(c->y) + c->height);
  }
}

// Direct drawing to a display or of a box knows only rectangular bounds, so a region with a shape
// of its own sends the drawing through a picture.
bool clip_has_shape() { return current_bgpic && current_bgpic->clipRegion && current_bgpic->clipRegion->shape; }

// An intensity of -1 means none was set and counts as full, 255.
int alpha_intensity_value() { return g_alpha_intensity == -1 ? 255 : g_alpha_intensity; }

// The texture brush of a style, with pixels.
vxErrorCode texture_brush(const vxDrawStyle& s, vxBrush** out) {
  if (vxErrorCode rc = find_brush(s.textureBrush, out, 0)) return rc;
  if (!(*out)->bitmap) return ERR_WRONG_USAGE;  // still kept raw by the preloads
  return 0;
}

}  // namespace

// Draws a box in one of three ways: through render_shape when it is more than a plain rectangle,
// directly into the display or selected target, or as a picture that output_shape_picture places.
// Each later way is the fallback for the one before it, and the direct way must decide before it
// paints its first pixel.
vxErrorCode render_box(vxVMState* L, vxLayer* layer, int position, vxRefreshRect* geometry, const vxDrawStyle* given,
                       int x, int y, int w, int h, int colour, int round_level, const vxTransform* transform,
                       const vxLayerOptions* options, int flags) {
  if (!given) return ERR_WRONG_USAGE;
  if (w < 1 || h < 1 || !draw_value_ok(w) || !draw_value_ok(h) || !draw_value_ok(x) || !draw_value_ok(y))
    return ERR_WRONG_USAGE;
  round_level = std::clamp(round_level, 0, 100);
  // The clamping works on a copy, so the caller's style keeps its values.
  vxDrawStyle style = *given;
  clamp_draw_style(&style);
  vxTransform t;
  if (transform) t = *transform;
  else init_transform(&t);
  vxLayerOptions opts;
  if (options) opts = *options;
  else std::memset(&opts, 0, sizeof opts);
  const bool antialias = style.formStyle & ANTIALIAS;
  const int fill = style.fillStyle;
  // Round corners, a transform, soft edges and thick outlines need the rasteriser. The position
  // goes along unresolved, because the size it depends on is settled there.
  if (round_level != 0 || !transform_is_identity(&t) || (fill == FILLNONE && style.outlineThickness > 1) || antialias) {
    vxShape s{};
    s.type = BOX;
    s.x = x;
    s.y = y;
    s.width = w;
    s.height = h;
    s.roundLevel = round_level;
    s.colour = uint32_t(colour);
    s.style = &style;
    s.transform = t;
    s.options = opts;
    s.targetLayer = (flags & SHAPEF_RERENDER) ? layer : nullptr;
    s.targetGeometry = geometry;
    s.insertPosition = position;
    return render_shape(L, &s, flags);
  }

  // A plain rectangle with its edge and shadow.
  const bool filled = fill != FILLNONE;
  // An outline-only box gets neither edge nor shadow. Later code relies on this: whenever a frame
  // is drawn, m and s are 0.
  const int m = (style.formStyle & EDGE) && filled ? style.edgeSize : 0;
  const int s = (style.formStyle & SHADOW) && filled ? style.shadowSize : 0;
  const int trans = int(uint32_t(colour) >> 24);
  const int edge_trans = m ? int(uint32_t(style.edgeColour) >> 24) : 0;
  const int shadow_trans = s ? int(uint32_t(style.shadowColour) >> 24) : 0;
  const uint32_t rgb = uint32_t(colour) & 0xFFFFFF;
  const uint32_t edge_rgb = uint32_t(style.edgeColour) & 0xFFFFFF, shadow_rgb = uint32_t(style.shadowColour) & 0xFFFFFF;
  // This has to precede the position lookup, which reads the anchor from t.
  if (flags & SHAPEF_REBUILD) update_transform(&t, w, h);
  if (vxErrorCode rc = prepare_draw_output()) return rc;
  x = resolve_x_position(x, w, 0, t.anchorX);
  y = resolve_y_position(y, h, 0, t.anchorY);

  vxShapeLayerParams record;
  std::memset(static_cast<void*>(&record), 0, sizeof record);
  record.style = style;
  // The record receives the resolved pixel position, not a position constant the caller may have
  // passed.
  record.requestedX = x;
  record.requestedY = y;
  record.untransformedWidth = w;
  record.untransformedHeight = h;
  record.colour = colour;

  const vxShadowLayout sh = shadow_layout(s, style.shadowDirection);
  // The edge box is the box grown by m on each side, and the shadow enlarges the total further.
  // With x 10, w 100, an edge of 2 and a shadow layout of grow_x 4 and west 0, ew is 104, tw 108
  // and dx 8. The margins are then 2 on the left and 6 on the right, and 2 + 100 + 6 is 108 again.
  const int64_t ew = int64_t(w) + 2 * m, eh = int64_t(h) + 2 * m;
  const int64_t tw = ew + sh.grow_x, th = eh + sh.grow_y;
  const int64_t dx = int64_t(x) - m - sh.west, dy = int64_t(y) - m - sh.north;
  const int margins[4] = {clamp32(x - dx), clamp32(y - dy), clamp32(tw - w - (x - dx)), clamp32(th - h - (y - dy))};

  vxDisplay* d = current_display;
  const int mode = d ? d->outputMode : 0;
  const bool any_translucent = trans || edge_trans || shadow_trans;
  // Rebuilding or rerendering a layer needs a picture, and hidden output must not touch the
  // target, so these flags rule out direct drawing.
  bool direct =
      d && current_bgpic && !(flags & (SHAPEF_NOOUTPUT | SHAPEF_REBUILD | SHAPEF_RERENDER)) && !clip_has_shape();
  if (direct) {
    // On a display only an opaque box without edge or shadow qualifies, and only while layers are
    // off and the picture has no alpha. In a selected brush, translucency together with an edge or
    // shadow needs a picture, because the direct path below fills both of these opaquely.
    if (mode == OUTPUT_DISPLAY)
      direct = !d->layersOn && fill != FILLTEXTURE && !s && !m && !trans && !current_bgpic->curAlpha;
    else if (output_is_offscreen(mode))
      direct = !(mode == OUTPUT_OFFSCREEN && d->offscreenDest && (s || m) && any_translucent);
    else direct = false;
  }
  if (direct) {
    int64_t bx0, by0, bx1, by1;
    output_bounds(&bx0, &by0, &bx1, &by1);
    // The three rectangles are clipped separately, since a box outside the bounds may still have a
    // visible edge or shadow.
    Rect shadow{dx + sh.east, dy + sh.south, ew, eh}, edge{dx + sh.west, dy + sh.north, ew, eh}, box{x, y, w, h};
    shadow.clip(bx0, by0, bx1, by1);
    edge.clip(bx0, by0, bx1, by1);
    box.clip(bx0, by0, bx1, by1);
    const bool lost_side = box.cut_left || box.cut_right || box.cut_top || box.cut_bottom;
    // A gradient fitted to the cut box would spread its colours over the wrong size, and a texture
    // cut at the left or top would start its tiles at the wrong corner. A cut at the right or
    // bottom only shortens the tiling. Sprites over the box also force the picture path on a
    // display.
    if ((!box.empty() && mode == OUTPUT_DISPLAY &&
         rect_overlaps_sprites(current_bgpic, int(box.x), int(box.y), int(box.w), int(box.h))) ||
        (fill == FILLGRADIENT && lost_side) || (fill == FILLTEXTURE && (box.cut_left || box.cut_top)))
      direct = false;
    if (direct && mode == OUTPUT_DISPLAY) {
      if (box.empty()) return 0;
      const bool autoscaled = display_is_autoscaled(d);
      vxBitmap* pb = d->pictureBuffer;
      // The picture buffer is painted as well as the window, so both show the same box. An
      // autoscaled display also needs its back buffer, from which the window is refreshed below.
      vxBitmap* targets[2] = {pb, autoscaled ? d->backBuffer : nullptr};
      int bx = int(box.x), by = int(box.y), bw = int(box.w), bh = int(box.h);
      for (vxBitmap* target : targets) {
        if (!target) continue;
        if (fill == FILLCOLOR) bitmap_fill_rect(target, bx, by, bw, bh, rgb);
        else if (fill == FILLGRADIENT)
          DRAWGRADIENT(target, bx, by, bw, bh, style.gradientStartColour, style.gradientEndColour, style.gradientAngle);
        else draw_rect_frame(target, nullptr, nullptr, nullptr, box, rgb, 0, 255, MASKVISIBLE);
      }
      if (autoscaled) {
        if (d->backBuffer) refresh_display_area(d->backBuffer, bx, by, d, bx, by, bw, bh, 1);
      } else if (fill == FILLCOLOR) {
        os_fill_rect(d, bx, by, bw, bh, int(rgb));
      } else if (fill == FILLGRADIENT) {
        // A gradient is copied from the finished picture buffer instead of being computed a second
        // time for the window.
        if (pb) refresh_display_area(pb, bx, by, d, bx, by, bw, bh, 0);
      } else {
        draw_rect_frame(nullptr, nullptr, nullptr, d, box, rgb, 0, 255, MASKVISIBLE);
      }
      return 0;
    }
    if (direct) {
      // A selected brush, mask or alpha channel.
      vxBitmap* target = mode == OUTPUT_OFFSCREEN ? d->offscreenDest : nullptr;
      vxMask* mask = d->maskTarget;
      vxAlphaChannel* alpha = d->alphaTarget;
      const bool textured = fill == FILLGRADIENT || fill == FILLTEXTURE;
      vxBrush* brush = nullptr;
      // The brush is looked up before anything is painted, so an error leaves the target
      // untouched. The condition matches the one that guards tile_blit, so brush is set whenever
      // it is used there.
      if (target && fill == FILLTEXTURE && !box.empty())
        if (vxErrorCode rc = texture_brush(style, &brush)) return rc;
      if (target) {
        // Shadow, edge and box are painted in this order because they overlap: each covers the
        // part of the one before that should stay hidden.
        if (s && !shadow.empty())
          bitmap_fill_rect(target, int(shadow.x), int(shadow.y), int(shadow.w), int(shadow.h), shadow_rgb);
        if (m && !edge.empty()) bitmap_fill_rect(target, int(edge.x), int(edge.y), int(edge.w), int(edge.h), edge_rgb);
        if (!box.empty()) {
          int bx = int(box.x), by = int(box.y), bw = int(box.w), bh = int(box.h);
          switch (fill) {
            case FILLNONE: draw_rect_frame(target, nullptr, nullptr, nullptr, box, rgb, trans, 255, MASKVISIBLE); break;
            case FILLCOLOR:
              if (trans) bitmap_fill_rect_blend(target, bx, by, bw, bh, rgb, 255 - trans);
              else bitmap_fill_rect(target, bx, by, bw, bh, rgb);
              break;
            case FILLGRADIENT:
              DRAWGRADIENT(target, bx, by, bw, bh, style.gradientStartColour, style.gradientEndColour,
                           style.gradientAngle);
              break;
            // After the clamping only FILLTEXTURE is left for this case.
            default: tile_blit(target, bx, by, bw, bh, brush->bitmap, brush->width, brush->height); break;
          }
        }
      }
      // The mask and alpha planes: with a colour target gradients and
      // textures count as filled; without one they leave the plane.
      const int mask_mode = target ? MASKVANILLACOPY : g_mask_mode;
      // With a colour target the drawn area becomes fully opaque in its alpha plane; the alpha
      // intensity set for drawing applies only when the plane itself is the target.
      const int value = target ? 255 : alpha_intensity_value();
      const bool plane_filled = fill == FILLCOLOR || (target && textured);
      // The edge rectangle contains the box, so a single fill covers both. A frame has no edge, so
      // it uses the box.
      const Rect& cover = m ? edge : box;
      if (mask) {
        if (s && !shadow.empty())
          mask_fill_rect(mask, int(shadow.x), int(shadow.y), int(shadow.w), int(shadow.h), mask_mode);
        if (!cover.empty()) {
          if (plane_filled) mask_fill_rect(mask, int(cover.x), int(cover.y), int(cover.w), int(cover.h), mask_mode);
          else if (fill == FILLNONE) draw_rect_frame(nullptr, mask, nullptr, nullptr, cover, 0, 0, 0, mask_mode);
        }
      }
      if (alpha) {
        if (s && !shadow.empty()) alpha_fill(alpha, shadow.x, shadow.y, shadow.w, shadow.h, value);
        if (!cover.empty()) {
          if (plane_filled) alpha_fill(alpha, cover.x, cover.y, cover.w, cover.h, value);
          else if (fill == FILLNONE) draw_rect_frame(nullptr, nullptr, alpha, nullptr, cover, 0, 0, value, 0);
        }
      }
      return 0;
    }
  }

  // The picture of the box.
  if (vxErrorCode rc = check_picture_size(tw, th)) return rc;
  // The edge and shadow move the corner left and up, so it can leave the permitted range even
  // though x and y passed the first check.
  if (!draw_value_ok(dx) || !draw_value_ok(dy)) return ERR_WRONG_USAGE;
  vxBrush* brush = nullptr;
  if (fill == FILLTEXTURE)
    if (vxErrorCode rc = texture_brush(style, &brush)) return rc;
  // This owns the planes made below, so the early error returns need no cleanup of their own.
  vxOwnedPlanes pic;
  pic.bitmap = bitmap_new(int(tw), int(th));
  if (!pic.bitmap) return ERR_OUT_OF_MEMORY;
  bitmap_fill_rect(pic.bitmap, 0, 0, int(tw), int(th), 0);
  // One translucent part is enough to need an alpha plane for the whole picture; a fully opaque
  // box gets by with a mask.
  if (any_translucent) pic.alpha = alpha_new(int(tw), int(th), 1);
  else pic.mask = mask_new(nullptr, int(tw), int(th), 1);
  if (!pic.alpha && !pic.mask) return ERR_OUT_OF_MEMORY;
  if (s) fill_rect_planes(pic.bitmap, sh.east, sh.south, ew, eh, pic.mask, pic.alpha, shadow_rgb, shadow_trans, 1, 1);
  if (m) fill_rect_planes(pic.bitmap, sh.west, sh.north, ew, eh, pic.mask, pic.alpha, edge_rgb, edge_trans, 1, 1);
  // The box starts inside the picture after the edge and any shadow on the west or north side.
  // Painted last, it replaces the edge and shadow pixels beneath it.
  const int64_t bx = sh.west + m, by = sh.north + m;
  fill_rect_planes(pic.bitmap, bx, by, w, h, pic.mask, pic.alpha, rgb, trans, filled,
                   fill == FILLNONE || fill == FILLCOLOR);
  if (fill == FILLGRADIENT)
    DRAWGRADIENT(pic.bitmap, int(bx), int(by), w, h, style.gradientStartColour, style.gradientEndColour,
                 style.gradientAngle);
  else if (fill == FILLTEXTURE)
    tile_blit(pic.bitmap, int(bx), int(by), w, h, brush->bitmap, brush->width, brush->height);

  vxShapeOutput out{};
  out.type = BOX;
  out.x = int(dx);
  out.y = int(dy);
  out.width = int(tw);
  out.height = int(th);
  std::memcpy(out.margins, margins, sizeof margins);
  out.box_width = w;
  out.box_height = h;
  out.anchor_shift = 1;
  out.transform = &t;
  out.options = &opts;
  out.target = layer;
  out.geometry = geometry;
  out.position = position;
  return output_shape_picture(L, out, &record, &pic, flags);
}

// Draws a line, whose two unnamed position arguments are ignored because the ends carry the
// position. The record keeps the line as requested, before any turning or scaling, and the routes
// are then tried in order: a layer with a transform, a one-pixel line on a display, a one-pixel
// line in a selected target, and last a picture.
vxErrorCode render_line(vxVMState* L, vxLayer* layer, int position, vxRefreshRect* geometry, const vxDrawStyle* given,
                        int, int, int x1, int y1, int x2, int y2, int colour, int thickness,
                        const vxTransform* transform, const vxLayerOptions* options, int flags) {
  if (!given) return ERR_WRONG_USAGE;
  if (!draw_value_ok(x1) || !draw_value_ok(y1) || !draw_value_ok(x2) || !draw_value_ok(y2)) return ERR_WRONG_USAGE;
  vxDrawStyle style = *given;
  clamp_draw_style(&style);
  const int antialias = (style.formStyle & ANTIALIAS) ? 1 : 0;
  const int trans = int(uint32_t(colour) >> 24);
  const uint32_t rgb = uint32_t(colour) & 0xFFFFFF;
  vxTransform t;
  if (transform) t = *transform;
  else init_transform(&t);
  vxLayerOptions opts;
  if (options) opts = *options;
  else std::memset(&opts, 0, sizeof opts);
  if (vxErrorCode rc = prepare_draw_output()) return rc;
  // Each end is resolved as an item of one pixel with its anchor at zero, so position constants
  // work for the ends too.
  x1 = resolve_x_position(x1, 1, 0, 0);
  y1 = resolve_y_position(y1, 1, 0, 0);
  x2 = resolve_x_position(x2, 1, 0, 0);
  y2 = resolve_y_position(y2, 1, 0, 0);
  int64_t min_x = std::min(x1, x2), min_y = std::min(y1, y2);
  // Both end pixels count, so x from 10 to 14 is 5 wide and a vertical line is still 1 wide.
  int64_t bw = std::llabs(int64_t(x2) - x1) + 1, bh = std::llabs(int64_t(y2) - y1) + 1;

  vxShapeLayerParams record;
  std::memset(static_cast<void*>(&record), 0, sizeof record);
  record.style = style;
  record.x1 = x1;
  record.y1 = y1;
  record.x2 = x2;
  record.y2 = y2;
  // The thickness is stored before it is scaled and clamped; storing the scaled value would apply
  // the transform twice when the layer is drawn again.
  record.thickness = thickness;
  record.colour = colour;
  record.requestedX = int(min_x);
  record.requestedY = int(min_y);
  record.untransformedWidth = int(bw);
  record.untransformedHeight = int(bh);

  vxShapeOutput out{};
  out.type = LINE;
  out.transform = &t;
  out.options = &opts;
  out.target = layer;
  out.geometry = geometry;
  out.position = position;
  const bool identity = transform_is_identity(&t);
  // No planes are made here: the record and the untransformed box are all that is passed on. With
  // SHAPEF_RERENDER the pixels are really wanted, so the code goes on to turn the ends itself.
  if (draw_layers_on() && !identity && !(flags & SHAPEF_RERENDER)) {
    // The layer engine renders the line under its transform itself.
    out.x = int(min_x);
    out.y = int(min_y);
    out.width = int(bw);
    out.height = int(bh);
    vxOwnedPlanes none;
    return output_shape_picture(L, out, &record, &none, flags);
  }
  if (!identity) {
    // Both ends turn about the anchor of the line's box.
    int64_t ax = trunc64(double(bw) * t.anchorX), ay = trunc64(double(bh) * t.anchorY);
    auto turn = [&](int* px, int* py) {
      // Both offsets are computed before either coordinate is overwritten. Take a line from (10,
      // 10) to (20, 10) with anchors of 0.5 and a matrix of 0, 1, -1, 0: bw is 11, ax 5 and ay 0,
      // so the ends have u -5 and 5 and land on (15, 5) and (15, 15).
      double u = double(*px - min_x - ax), v = double(*py - min_y - ay);
      *px = clamp32(min_x + ax + trunc64(t.m11 * u + t.m21 * v));
      *py = clamp32(min_y + ay + trunc64(t.m12 * u + t.m22 * v));
    };
    turn(&x1, &y1);
    turn(&x2, &y2);
    // The width follows the horizontal scale, so 3 with m11 at 2 becomes 6. Limiting the value to
    // a million either way keeps the conversion to int defined; fmax also replaces a NaN by its
    // other operand.
    thickness = int(std::fmin(1e6, std::fmax(-1e6, std::round(thickness * std::fabs(t.m11)))));
  }
  thickness = std::clamp(thickness, 1, VX_LINE_MAX_THICKNESS);

  vxDisplay* d = current_display;
  const int mode = d ? d->outputMode : 0;
  // Sprites, soft edges and thickness are judged separately by the routes below; this covers only
  // what they share.
  const bool may_draw = d && current_bgpic && !(flags & (SHAPEF_NOOUTPUT | SHAPEF_REBUILD | SHAPEF_RERENDER));
  if (may_draw && mode == OUTPUT_DISPLAY && !trans && !clip_has_shape() && !d->layersOn && !antialias &&
      thickness == 1 && !current_bgpic->curAlpha) {
    int64_t bx0, by0, bx1, by1;
    output_bounds(&bx0, &by0, &bx1, &by1);
    if (bx1 <= bx0 || by1 <= by0) return 0;
    // The clipping works on copies, because the picture path still needs the full ends if a sprite
    // is in the way.
    int a1 = x1, b1 = y1, a2 = x2, b2 = y2;
    // The clipper takes an inclusive upper limit, hence the - 1 on the half-open bounds. The
    // second call swaps the coordinates to clip along y, starting from the ends already cut along
    // x. A line entirely outside counts as drawn.
    if (!clip_segment_axis(&a1, &b1, &a2, &b2, int(bx0), int(bx1 - 1))) return 0;
    if (!clip_segment_axis(&b1, &a1, &b2, &a2, int(by0), int(by1 - 1))) return 0;
    int lx = std::min(a1, a2), ly = std::min(b1, b2);
    int lw = std::abs(a2 - a1) + 1, lh = std::abs(b2 - b1) + 1;
    if (!rect_overlaps_sprites(current_bgpic, lx, ly, lw, lh)) {
      const bool autoscaled = display_is_autoscaled(d);
      // An autoscaled window cannot take the line at picture coordinates, so it is refreshed from
      // the whole back buffer after the line has been drawn there.
      if (!autoscaled) os_draw_line(d, a1, b1, a2, b2, int(rgb));
      if (d->pictureBuffer) bitmap_draw_line(d->pictureBuffer, a1, b1, a2, b2, rgb);
      if (autoscaled && d->backBuffer) {
        bitmap_draw_line(d->backBuffer, a1, b1, a2, b2, rgb);
        refresh_display_area(d->backBuffer, 0, 0, d, 0, 0, d->backBuffer->width, d->backBuffer->height, 1);
      }
      return 0;
    }
  }
  if (may_draw && output_is_offscreen(mode) && thickness == 1) {
    int64_t bx0, by0, bx1, by1;
    output_bounds(&bx0, &by0, &bx1, &by1);
    vxClipRegion bounds{};
    bounds.x = int(bx0);
    bounds.y = int(by0);
    // A clip region outside the picture would give a negative size, which becomes 0 here.
    bounds.width = int(std::max<int64_t>(0, bx1 - bx0));
    bounds.height = int(std::max<int64_t>(0, by1 - by0));
    const int ends[4] = {x1, y1, x2, y2};
    vxBitmap* target = mode == OUTPUT_OFFSCREEN ? d->offscreenDest : nullptr;
    int line_trans = trans, line_aa = antialias, mask_mode = MASKVANILLACOPY;
    if (!target) {
      mask_mode = g_mask_mode;
      if (mode == OUTPUT_ALPHA) {
        // The intensity is turned into a transparency: 200 becomes 55, and an unset intensity
        // becomes 0. An intensity set explicitly also switches off anti-aliasing for the line.
        line_trans = 255 - alpha_intensity_value();
        if (g_alpha_intensity != -1) line_aa = 0;
      }
    }
    return draw_coverage_shape(0, 0, 0, 0, target, nullptr, 0, rgb, line_trans, mask_mode, 0, d->maskTarget,
                               d->alphaTarget, &bounds, nullptr, ends, 1, line_aa, &style);
  }

  // The picture of the line.
  int64_t px = std::min(x1, x2), py = std::min(y1, y2);
  int64_t pw = std::llabs(int64_t(x2) - x1) + 1, ph = std::llabs(int64_t(y2) - y1) + 1;
  // A thick line reaches beyond its ends, so the picture grows around them. For x from 10 to 20
  // and a thickness of 4 without anti-aliasing, pw is 11 + 4 = 15 and px is 8; the ends then sit
  // at 2 and 12, with two free columns on either side. Soft edges get further room.
  if (thickness >= 2) {
    pw += thickness, ph += thickness;
    px -= thickness / 2, py -= thickness / 2;
    if (antialias) {
      pw += 5, ph += 5;
      px -= 2, py -= 2;
    }
  }
  if (vxErrorCode rc = check_picture_size(pw, ph)) return rc;
  const int ends[4] = {clamp32(x1 - px), clamp32(y1 - py), clamp32(x2 - px), clamp32(y2 - py)};
  out.x = int(px);
  out.y = int(py);
  out.width = int(pw);
  out.height = int(ph);
  // An opaque thick line goes straight onto the output when its picture
  // could only be blitted there.
  vxDirectOutput direct;
  if (thickness >= 2 && !trans && direct_output_target(out, flags, 0, 0, int(pw), int(ph), &direct)) {
    // A nonzero result means the line has been painted. Otherwise its coverage is drawn into a
    // temporary image and composited from there.
    if (composite_direct_line(direct, int(pw), int(ph), ends[0], ends[1], ends[2], ends[3], antialias, thickness, rgb))
      return 0;
    vxCoverageImage* image = nullptr;
    uint8_t* data = nullptr;
    int step = 0;
    coverage_image_create(int(pw), int(ph), &image, &data, &step);
    if (!image) return ERR_OUT_OF_MEMORY;
    draw_canvas_line(image, data, step, int(pw), int(ph), ends[0], ends[1], ends[2], ends[3], antialias, thickness);
    // The plane only borrows the image's memory, so the image may be released only after the
    // compositing.
    vxAlphaChannel plane{data, int(pw), int(ph), step, 1};
    composite_direct(direct, plane, rgb, nullptr, !antialias);
    coverage_image_release(image);
    return 0;
  }
  vxOwnedPlanes pic;
  pic.bitmap = bitmap_new(int(pw), int(ph));
  if (!pic.bitmap) return ERR_OUT_OF_MEMORY;
  bitmap_fill_rect(pic.bitmap, 0, 0, int(pw), int(ph), 0);
  // A mask can only show or hide a pixel; translucency and soft edges need the levels of an alpha
  // plane.
  if (!trans && !antialias) pic.mask = mask_new(nullptr, int(pw), int(ph), 1);
  else pic.alpha = alpha_new(int(pw), int(ph), 1);
  if (!pic.mask && !pic.alpha) return ERR_OUT_OF_MEMORY;
  if (vxErrorCode rc = draw_coverage_shape(0, 0, int(pw), int(ph), pic.bitmap, nullptr, 0, rgb, trans, MASKVISIBLE, 0,
                                           pic.mask, pic.alpha, nullptr, nullptr, ends, thickness, antialias, &style))
    return rc;
  return output_shape_picture(L, out, &record, &pic, flags);
}

namespace {

// What every redrawn shape shares: its colour, style, transform and options, where it goes, and the drawing.
vxErrorCode redraw_shape(vxVMState* L, vxShape* s, vxLayer* layer, int position, vxRefreshRect* geometry,
                         const vxDrawStyle* style, int colour, const vxTransform* transform,
                         const vxLayerOptions* options, int flags) {
  s->colour = uint32_t(colour);
  s->style = style;
  if (transform) s->transform = *transform;
  else init_transform(&s->transform);
  // Without options the shape keeps the zeros its caller initialised it with, so a new caller has
  // to pass a zeroed vxShape.
  if (options) s->options = *options;
  // The target layer is set only for rerendering; in other cases a layer passed by the caller is
  // ignored.
  s->targetLayer = (flags & SHAPEF_RERENDER) ? layer : nullptr;
  s->targetGeometry = geometry;
  s->insertPosition = position;
  return render_shape(L, s, flags);
}

}  // namespace

vxErrorCode redraw_ellipse_layer(vxVMState* L, vxLayer* layer, int position, vxRefreshRect* geometry,
                                 const vxDrawStyle* style, int x, int y, int type, int rx, int ry, int colour,
                                 const vxTransform* transform, const vxLayerOptions* options, int flags) {
  // The diameter is checked in 64 bits before the int arithmetic below, which could otherwise
  // overflow. A radius of 50 gives a box 101 wide, with the centre on pixel 50.
  if (rx <= 0 || ry <= 0 || !draw_value_ok(2 * int64_t(rx) + 1) || !draw_value_ok(2 * int64_t(ry) + 1))
    return ERR_WRONG_USAGE;
  if (!draw_value_ok(x) || !draw_value_ok(y)) return ERR_WRONG_USAGE;
  vxShape s{};
  // Any type other than CIRCLE is drawn as an ellipse.
  s.type = type == CIRCLE ? CIRCLE : ELLIPSE;
  s.x = x;
  s.y = y;
  s.width = 2 * rx + 1;
  s.height = 2 * ry + 1;
  s.radiusX = rx;
  s.radiusY = ry;
  return redraw_shape(L, &s, layer, position, geometry, style, colour, transform, options, flags);
}

vxErrorCode redraw_polygon_layer(vxVMState* L, vxLayer* layer, int position, vxRefreshRect* geometry,
                                 const vxDrawStyle* style, int x, int y, int width, int height, const double* points,
                                 int count, int colour, const vxTransform* transform, const vxLayerOptions* options,
                                 int flags) {
  // The count includes the closing point, so 999 vertices arrive as 1000 points.
  if (!points || count < 1 || count > VX_POLYGON_MAX_VERTICES + 1) return ERR_WRONG_USAGE;
  if (!draw_value_ok(x) || !draw_value_ok(y)) return ERR_WRONG_USAGE;
  vxShape s{};
  s.type = POLYGON;
  s.x = x;
  s.y = y;
  s.width = width;
  s.height = height;
  // The points are borrowed, not copied, so the caller's array has to last until the drawing
  // returns.
  s.points = points;
  s.pointCount = count;
  return redraw_shape(L, &s, layer, position, geometry, style, colour, transform, options, flags);
}

vxErrorCode redraw_arc_layer(vxVMState* L, vxLayer* layer, int position, vxRefreshRect* geometry,
                             const vxDrawStyle* style, int x, int y, int rx, int ry, int start, int end, int colour,
                             int clockwise, const vxTransform* transform, const vxLayerOptions* options, int flags) {
  if (rx <= 0 || ry <= 0 || start < 0 || end < 0 || !draw_value_ok(2 * int64_t(rx) + 1) ||
      !draw_value_ok(2 * int64_t(ry) + 1))
    return ERR_WRONG_USAGE;
  if (!draw_value_ok(x) || !draw_value_ok(y)) return ERR_WRONG_USAGE;
  // This comes after the checks, so a bad radius or position is still reported when the angles are
  // equal.
  if (start == end) return 0;
  vxShape s{};
  s.type = ARC;
  s.x = x;
  s.y = y;
  s.width = 2 * rx + 1;
  s.height = 2 * ry + 1;
  s.radiusX = rx;
  s.radiusY = ry;
  s.startAngle = start;
  s.endAngle = end;
  s.clockwise = clockwise ? 1 : 0;
  return redraw_shape(L, &s, layer, position, geometry, style, colour, transform, options, flags);
}

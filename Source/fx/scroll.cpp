// Scroll and stretch. A scroll draws nothing itself: it prepares an embedded
// move of the move engine and steps it once a frame, which places a target
// layer or draws the picture. A stretch scales the whole new picture
// (nearest) to the rectangle of the frame; its step stays within the size it
// sweeps and its positions are 64-bit.
#include "fx/scroll.h"

#include <algorithm>
#include <cstdint>

#include "core/errors.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "display/position.h"
#include "fx/direct.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "objects/bgpic.h"
#include "objects/move.h"
#include "objects/plane_set.h"

namespace {

// --- scroll ------------------------------------------------------------------

struct Scroll {
  // Lives inside the private data because r->embedded_layer may point at its layer field; the
  // address must stay valid until fx_scroll_free clears that pointer.
  vxMoveContext move;
};

// The point outside the display the effect comes from (x, y: where it ends).
void outside_point(int effect, int x, int y, int* ox, int* oy) {
  // The four edge effects replace one coordinate by an outside code and keep the other, so the
  // picture travels straight; the corner effects replace both. The default is the top left corner.
  switch (effect) {
    case FX_SCROLLLEFT: *ox = POS_LEFTOUT, *oy = y; break;
    case FX_SCROLLRIGHT: *ox = POS_RIGHTOUT, *oy = y; break;
    case FX_SCROLLTOP: *ox = x, *oy = POS_TOPOUT; break;
    case FX_SCROLLBOTTOM: *ox = x, *oy = POS_BOTTOMOUT; break;
    case FX_SCROLLNORTHEAST: *ox = POS_RIGHTOUT, *oy = POS_TOPOUT; break;
    case FX_SCROLLSOUTHEAST: *ox = POS_RIGHTOUT, *oy = POS_BOTTOMOUT; break;
    case FX_SCROLLSOUTHWEST: *ox = POS_LEFTOUT, *oy = POS_BOTTOMOUT; break;
    default: *ox = POS_LEFTOUT, *oy = POS_TOPOUT; break;
  }
}

// --- stretch -----------------------------------------------------------------

struct Stretch {
  // The value for the next frame to draw, not the last one drawn: it is advanced after drawing and
  // may run past 0 or S, which stretch_rect clamps.
  int64_t e;
  int64_t px, py, pw, ph;  // the previous rectangle
};

// RIGHT and BOTTOM grow by taking E down to 0.
bool counts_down(int effect) { return effect == FX_STRETCHRIGHT || effect == FX_STRETCHBOTTOM; }

// The length the effect has to cover: the side that grows or, for the zooms, the longer side, from
// which the shorter one follows.
int64_t swept(const vxEffectRequest* r) {
  switch (r->effect) {
    case FX_STRETCHLEFT:
    case FX_STRETCHRIGHT:
    case FX_VSTRETCHCENTER: return r->width;
    case FX_STRETCHTOP:
    case FX_STRETCHBOTTOM:
    case FX_HSTRETCHCENTER: return r->height;
    default: return std::max(r->width, r->height);
  }
}

// E after n steps from its start.
int64_t e_after(const vxEffectRequest* r, int64_t n) {
  const int64_t S = swept(r), s = r->speed;
  // Reversing flips the direction, so a reversed RIGHT counts up like a forward LEFT. With S = 100
  // and a step of 30, a forward RIGHT gives 70, 40, 10, -20.
  const bool from_end = counts_down(r->effect) != (r->reverse != 0);
  return from_end ? S - n * s : n * s;
}

struct Rect {
  int64_t x, y, w, h;
};

// The rectangle for E, and whether it ends the effect.
Rect stretch_rect(const vxEffectRequest* r, int64_t e, bool* finished) {
  const int64_t W = r->width, H = r->height, S = swept(r);
  const bool down = counts_down(r->effect), rev = r->reverse != 0;
  // Forward, the growing side reaches S (E at S, or at 0 for the two that
  // count down); reversed it reaches 0.
  const bool at_top = e >= S, at_bottom = e <= 0;
  *finished = down ? (rev ? at_top : at_bottom) : (rev ? at_bottom : at_top);
  // The last step may overshoot: 120 for S = 100 becomes 100, so the final rectangle is exact even
  // when the step does not divide S.
  const int64_t E = std::clamp<int64_t>(e, 0, S);
  int64_t size = down ? S - E : E;  // the length of the growing side
  // At the end the size is exactly nothing or everything, for both counting directions.
  if (*finished) size = rev ? 0 : S;
  Rect q{0, 0, W, H};
  switch (r->effect) {
    case FX_STRETCHLEFT: q.w = size; break;
    case FX_STRETCHRIGHT: q.w = size, q.x = W - size; break;
    case FX_STRETCHTOP: q.h = size; break;
    case FX_STRETCHBOTTOM: q.h = size, q.y = H - size; break;
    // Grows from the horizontal centre line. Integer division puts an odd remainder below: H = 101
    // and size 50 give y = 25, with 26 rows left under it.
    case FX_HSTRETCHCENTER: q.h = size, q.y = (H - size) / 2; break;
    case FX_VSTRETCHCENTER: q.w = size, q.x = (W - size) / 2; break;
    default: {
      // Handled apart because the minimum of 1 below would otherwise leave a sliver of the shorter
      // side at the end of a reversed zoom.
      if (size <= 0) {
        q.w = q.h = 0;
      } else if (size < S) {
        // Keeps the picture's proportions: at 640 x 480 a size of 100 gives 100 x 75. At full size
        // this is skipped and W x H stays as it is, free of rounding.
        const int64_t other = std::max<int64_t>(int64_t(double(size) * std::min(W, H) / std::max(W, H)), 1);
        q.w = W >= H ? size : other;
        q.h = W >= H ? other : size;
      }
      // The space left beside the rectangle, halved for centred anchors and whole for the right
      // and bottom ones.
      const int64_t cx = (W - q.w) / 2, cy = (H - q.h) / 2, rx = W - q.w, by = H - q.h;
      switch (r->effect) {
        case FX_ZOOMCENTER: q.x = cx, q.y = cy; break;
        case FX_ZOOMNORTH: q.x = cx, q.y = 0; break;
        case FX_ZOOMNORTHEAST: q.x = rx, q.y = 0; break;
        case FX_ZOOMEAST: q.x = rx, q.y = cy; break;
        case FX_ZOOMSOUTHEAST: q.x = rx, q.y = by; break;
        case FX_ZOOMSOUTH: q.x = cx, q.y = by; break;
        case FX_ZOOMSOUTHWEST: q.x = 0, q.y = by; break;
        case FX_ZOOMWEST: q.x = 0, q.y = cy; break;
        default: q.x = 0, q.y = 0; break;
      }
      break;
    }
  }
  return q;
}

vxLayerParams* scratch(vxEffectRequest* r) { return r->layer ? r->layer->display : nullptr; }

void erase_rect(vxEffectRequest* r, int64_t x, int64_t y, int64_t w, int64_t h, int flags) {
  vxLayerParams* rec = scratch(r);
  // Empty or negative sizes are dropped here, so stretch_draw can pass the differences of two
  // rectangles as they come.
  if (!rec || !rec->effectBitmap || w < 1 || h < 1) return;
  fx_blit(nullptr, 0, 0, rec->effectBitmap, rec->effectMask, rec->effectAlpha, int(x), int(y), int(w), int(h), r->width,
          r->height, rec->effectBitmap->width, rec->effectBitmap->height, nullptr, nullptr, r, FXBLIT_ERASE | flags);
}

// The frame of rectangle q: the scaled picture into the layer or, composed
// with the old picture under it, onto the display. 0 or the scaler's error.
vxErrorCode stretch_draw(vxEffectRequest* r, Stretch* s, const Rect& q, bool seek) {
  const int held = seek || r->replay ? FXBLIT_HOLD : 0;
  if (r->layer_mode) {
    // A seek cannot rely on the previous rectangle, so it clears the whole layer. A forward frame
    // needs no clearing, because the growing rectangle covers the one before.
    if (seek) {
      erase_rect(r, 0, 0, r->width, r->height, FXBLIT_HOLD);
    } else if (r->reverse) {
      // What the shrinking picture left.
      const int64_t px = s->px, py = s->py, pw = s->pw, ph = s->ph;
      if (q.w < 1 || q.h < 1) {
        erase_rect(r, px, py, pw, ph, held);
      } else {
        // Four strips that do not overlap: above and below at full width, left and right only as
        // high as the new rectangle. From 100 x 100 at 0,0 to 80 x 80 at 10,10 each strip is 10
        // thick.
        erase_rect(r, px, py, pw, q.y - py, held);
        erase_rect(r, px, q.y + q.h, pw, py + ph - q.y - q.h, held);
        erase_rect(r, px, q.y, q.x - px, q.h, held);
        erase_rect(r, q.x + q.w, q.y, px + pw - q.x - q.w, q.h, held);
      }
    }
  }
  // Stored after the strips have used the old values and before the early returns, so the next
  // frame compares with this rectangle even when nothing is drawn.
  s->px = q.x, s->py = q.y, s->pw = q.w, s->ph = q.h;
  if (q.w < 1 || q.h < 1) return 0;
  // An opaque picture in direct mode may be scaled straight to its destination. When that call
  // declines, the general path below does the same frame through a scaled copy.
  if (!r->layer_mode && !r->new_mask && !r->new_alpha &&
      fx_put_scaled_direct(r, r->new_image, r->x + q.x, r->y + q.y, q.w, q.h))
    return 0;
  vxOwnedPlanes scaled;
  // Mask and alpha are scaled along with the picture, so coverage matches its pixels; planes the
  // picture lacks are not asked for.
  if (vxErrorCode rc = scale_image_set(r->new_image, r->new_mask, r->new_alpha, 0, 0, nullptr, r->width, r->height,
                                       int(q.w), int(q.h), 0, &scaled.bitmap, r->new_mask ? &scaled.mask : nullptr,
                                       r->new_alpha ? &scaled.alpha : nullptr))
    return rc;
  if (!scaled.bitmap) return 0;
  const int w = int(q.w), h = int(q.h);
  if (r->layer_mode) {
    vxLayerParams* rec = scratch(r);
    if (rec && rec->effectBitmap)
      fx_blit(scaled.bitmap, 0, 0, rec->effectBitmap, rec->effectMask, rec->effectAlpha, int(q.x), int(q.y), w, h, w, h,
              rec->effectBitmap->width, rec->effectBitmap->height, scaled.mask, scaled.alpha, r, held);
    return 0;
  }
  vxBitmap* out = scaled.bitmap;
  vxBitmap* composed = nullptr;
  // See-through pixels must show the old picture, not the smaller copy drawn the frame before. If
  // the bitmap cannot be allocated, the scaled picture goes out through its own planes instead.
  if ((scaled.mask || scaled.alpha) && r->old_image && (composed = bitmap_new(w, h))) {
    // The old picture is taken from the place where the rectangle lies, while composed holds just
    // the rectangle, at its origin.
    fx_clipped_blit(r->old_image, int(q.x), int(q.y), composed, 0, 0, w, h, r->width, r->height, w, h);
    if (scaled.alpha) BLTALPHABITMAP(scaled.bitmap, 0, 0, composed, 0, 0, w, h, scaled.alpha);
    else BLTMASK(scaled.bitmap, 0, 0, composed, 0, 0, w, h, scaled.mask);
    out = composed;
  }
  vxBGPic* b = current_bgpic;
  // The planes are passed only when nothing was composed; a composed piece already contains its
  // coverage and must be output opaque.
  SAFEBLT(out, 0, 0, r->dest, int(r->x + q.x), int(r->y + q.y), w, h, w, h, r->dest_width, r->dest_height,
          r->blit_flags, composed ? nullptr : scaled.mask, composed ? nullptr : scaled.alpha,
          b ? b->clipRegion : nullptr);
  if (composed) bitmap_free(composed);
  return 0;
}

}  // namespace

// Setup prepares the move, and each frame phase advances it by one step. A seek draws nothing here
// and returns 0.
vxErrorCode fx_scroll(vxEffectRequest* r, int* done) {
  if (r->phase == FXPHASE_SETUP) {
    // The layer has to be visible while it travels, so its hidden and pending states are dropped
    // before the move is prepared.
    if (vxLayer* l = r->layer) {
      l->hidden = 0;
      l->pending = 0;
    }
    auto* s = static_cast<Scroll*>(fx_private(r, sizeof(Scroll)));
    if (!s) return ERR_OUT_OF_MEMORY;
    vxMoveContext& m = s->move;
    m.vm = r->vm;
    m.kind = NOOBJECT;
    m.embedded = 1;
    // With a layer the move shifts that layer; without one it gets the picture and its planes to
    // draw by itself.
    if (r->layer) {
      m.layer = r->layer;
      // The engine keeps the move's layer equal to its own, also when the
      // layer goes.
      r->embedded_layer = &m.layer;
    } else {
      m.bitmap = r->new_image;
      m.mask = r->new_mask;
      m.alpha = r->new_alpha;
    }
    m.width = r->width;
    m.height = r->height;
    m.path = r->parameter == FX_RANDOMPARAMETER ? 0 : r->parameter;
    m.step = r->speed;
    vxDisplay* d = current_display;
    if (r->kind == BGPIC && d && d->layersOn) m.blitFlags = SAFEBLT_FORCEPICTURE;
    int ox, oy;
    outside_point(r->effect, r->x, r->y, &ox, &oy);
    // A show runs from outside to the final place, a reversed run takes the same way back.
    if (r->reverse) {
      m.x = r->x, m.y = r->y, m.targetX = ox, m.targetY = oy;
    } else {
      m.x = ox, m.y = oy, m.targetX = r->x, m.targetY = r->y;
    }
    int rc = run_object_move(&m);
    // Only negative results and those above 1 are errors; 0 and 1 both count as success.
    return rc > 1 || rc < 0 ? vxErrorCode(rc) : 0;
  }
  auto* s = static_cast<Scroll*>(r->private_data);
  // stepFn is null once fx_scroll_free has run, so a late frame call ends here without touching
  // the move.
  if (r->phase != FXPHASE_FRAME || !s || !s->move.stepFn) return 0;
  fx_frame_start(r);
  if (r->bgpicemu) fx_refresh_emulated_bgpics(r, 2);
  int finished = 0;
  // The step's error is kept until the frame has been closed, so fx_frame_end runs on failure too.
  vxErrorCode rc = s->move.stepFn(&s->move, &finished);
  if (finished && done) *done = 1;
  fx_frame_end(r);
  return rc;
}

void fx_scroll_free(vxEffectRequest* r, int completed) {
  auto* s = static_cast<Scroll*>(r->private_data);
  if (!s) return;
  // A layer that went meanwhile (removed by the run or by the script) is
  // not touched.
  if (r->layer && s->move.layer) move_layer(r->layer, nullptr, r->saved_layer_x, r->saved_layer_y, completed, nullptr);
  // Cleared only when it still points into this move, so a pointer set elsewhere survives and none
  // is left into released state.
  if (r->embedded_layer == &s->move.layer) r->embedded_layer = nullptr;
  if (s->move.freeFn) s->move.freeFn(&s->move);
  s->move.freeFn = nullptr;
  s->move.stepFn = nullptr;
}

// Unlike fx_roll, this draws with the stored value first and advances it afterwards, so setup and
// seek must leave the value of the following frame.
vxErrorCode fx_stretch(vxEffectRequest* r, int* done) {
  const int64_t S = swept(r);
  if (r->phase == FXPHASE_SETUP) {
    auto* s = static_cast<Stretch*>(fx_private(r, sizeof(Stretch)));
    if (!s) return ERR_OUT_OF_MEMORY;
    int step = fx_speed_to_step(r->speed, int(std::min<int64_t>(S, INT32_MAX)), 30, 10, 80);
    // A step above the swept length is cut to it, so the effect then takes one frame. The inner
    // maximum keeps the limits in order when S is 0.
    step = int(std::clamp<int64_t>(step, 1, std::max<int64_t>(S, 1)));
    r->speed = step;
    // Starts one step in, so the first frame already shows a change; the frame count below
    // therefore covers only S - step.
    s->e = e_after(r, 1);
    r->total = fx_frame_count(int(S - step), step, 0);
    // A reversed run begins with the full picture visible, so its first frame clears what lies
    // outside the new rectangle.
    s->pw = r->width;
    s->ph = r->height;
    if (r->reverse) s->px = s->py = 0;
    return 0;
  }
  auto* s = static_cast<Stretch*>(r->private_data);
  if (!s) return 0;
  const bool from_end = counts_down(r->effect) != (r->reverse != 0);
  if (r->phase == FXPHASE_SEEK) {
    if (r->count <= 0) return 0;
    // Computed from the count alone, with no replay: each rectangle depends on its own value and
    // not on earlier frames.
    s->e = e_after(r, r->count);
    bool finished = false;
    Rect q = stretch_rect(r, s->e, &finished);
    vxErrorCode rc = stretch_draw(r, s, q, true);
    // Leaves the value for frame count + 1, so playing goes on right after the sought frame.
    s->e += from_end ? -r->speed : r->speed;
    return rc;
  }
  if (r->phase != FXPHASE_FRAME) return 0;
  fx_frame_start(r);
  bool finished = false;
  Rect q = stretch_rect(r, s->e, &finished);
  if (vxErrorCode rc = stretch_draw(r, s, q, false)) return rc;
  s->e += from_end ? -r->speed : r->speed;
  if (finished && done) *done = 1;
  fx_frame_end(r);
  return 0;
}

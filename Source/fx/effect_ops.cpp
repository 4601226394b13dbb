// The operations every effect routine shares: steps and frame counts, the
// clipped and the layer-mode blits, pieces of the target layer brought to
// the display, seeking, the scratch images of layer mode and the release of
// a request.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "display/position.h"
#include "fx/async_fx.h"
#include "fx/direct.h"
#include "fx/effect.h"
#include "fx/pieces.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"
#include "objects/layer_refs.h"
#include "objects/plane_set.h"
#include "osdep/os.h"

vxFxObserver g_fx_observer{};

namespace {

bool is_part_layer(const vxLayer* l) { return l && (l->type == BRUSHPART || l->type == BGPICPART); }

vxLayerParams* scratch_record(vxEffectRequest* r) { return r->layer ? r->layer->display : nullptr; }

// The request's reversed runs start from the layer's own picture: for an
// alpha effect the colour and the alpha map, else a piece of the whole
// picture that also records it as covered.
void fill_reverse_start(vxEffectRequest* r) {
  vxLayerParams* d = scratch_record(r);
  if (!d || !d->effectBitmap || !r->new_image) return;
  if (fx_is_alpha_effect(r->effect)) {
    BLTBITMAP(r->new_image, 0, 0, d->effectBitmap, 0, 0, r->width, r->height);
    if (d->effectAlpha) make_alpha_map(d->effectAlpha, r->new_mask, r->new_alpha, r->width, r->height);
    if (r->coverage_alpha) alpha_fill_rect(r->coverage_alpha, 0, 0, r->width, r->height, 255);
    return;
  }
  fx_blit(r->new_image, 0, 0, d->effectBitmap, d->effectMask, d->effectAlpha, 0, 0, r->width, r->height, r->width,
          r->height, r->width, r->height, r->new_mask, r->new_alpha, r, FXBLIT_HOLD);
}

}  // namespace

int fx_speed_to_step(int speed, int size, int normal, int fast, int slow) {
  int step = speed;
  if (speed == NORMALSPEED) step = normal ? size / normal : 0;
  else if (speed == FASTSPEED) step = fast ? size / fast : 0;
  else if (speed == SLOWSPEED) step = slow ? size / slow : 0;
  return step <= 0 ? 1 : step;
}

int fx_frame_count(int distance, int step, int exact) {
  if (distance <= 0) return 1;
  if (step < 1) step = 1;
  int64_t frames = int64_t(distance / step) + (distance % step ? 1 : 0) + (exact ? 0 : 1);
  return int(std::min<int64_t>(frames, INT32_MAX));
}

void fx_clipped_blit(vxBitmap* src, int sx, int sy, vxBitmap* dst, int dx, int dy, int w, int h, int sw, int sh, int dw,
                     int dh) {
  int64_t x0 = sx, y0 = sy, x1 = dx, y1 = dy, cw = w, ch = h;
  if (x0 < 0) {
    cw += x0;
    x1 -= x0;
    x0 = 0;
    if (cw < 0) return;
  }
  if (y0 < 0) {
    ch += y0;
    y1 -= y0;
    y0 = 0;
    if (ch < 0) return;
  }
  if (x1 < 0) {
    cw += x1;
    x0 -= x1;
    x1 = 0;
  }
  if (y1 < 0) {
    ch += y1;
    y0 -= y1;
    y1 = 0;
  }
  cw = std::min({cw, int64_t(sw) - x0, int64_t(dw) - x1});
  ch = std::min({ch, int64_t(sh) - y0, int64_t(dh) - y1});
  if (cw <= 0 || ch <= 0) return;
  BLTBITMAP(src, int(x0), int(y0), dst, int(x1), int(y1), int(cw), int(ch));
}

void fx_blit(vxBitmap* src, int sx, int sy, vxBitmap* dst, vxMask* dmask, vxAlphaChannel* dalpha, int dx, int dy, int w,
             int h, int sw, int sh, int dw, int dh, vxMask* smask, vxAlphaChannel* salpha, vxEffectRequest* r,
             int flags) {
  if (sx < 0 || sy < 0 || !dst) return;
  const int ux = sx, uy = sy, udx = dx, udy = dy, uw = w, uh = h;
  // Never past a plane, whatever sizes the caller gives.
  dw = std::min(dw, dst->width);
  dh = std::min(dh, dst->height);
  if (src) {
    sw = std::min(sw, src->width);
    sh = std::min(sh, src->height);
  }
  if (smask && smask->width > 0) sw = std::min(sw, smask->width), sh = std::min(sh, smask->height);
  if (salpha && salpha->width > 0) sw = std::min(sw, salpha->width), sh = std::min(sh, salpha->height);
  if (dmask && dmask->width > 0) dw = std::min(dw, dmask->width), dh = std::min(dh, dmask->height);
  if (dalpha && dalpha->width > 0) dw = std::min(dw, dalpha->width), dh = std::min(dh, dalpha->height);
  clip_blit_rect(nullptr, &sx, &sy, &dx, &dy, &w, &h, sw, sh, dw, dh, 0);
  if (w < 1 || h < 1) return;
  const bool coverage = !(flags & FXBLIT_NOCOVERAGE) && r;
  const bool merge = flags & FXBLIT_MERGE;

  if (flags & FXBLIT_ERASE) {
    // Only the transparency: the colour stays, unseen.
    if (dalpha) alpha_fill_rect(dalpha, dx, dy, w, h, 0);
    else if (dmask) mask_fill_rect(dmask, dx, dy, w, h, MASKINVISIBLE);
    if (coverage) {
      if (r->coverage_alpha) alpha_fill_rect(r->coverage_alpha, dx, dy, w, h, 0);
      else if (r->coverage_mask) mask_fill_rect(r->coverage_mask, dx, dy, w, h, MASKINVISIBLE);
    }
  } else {
    if (!src) return;
    if (smask) {
      if (dmask) {
        mask_blit(smask, sx, sy, dmask, dx, dy, w, h, merge ? MASKVISIBLE : MASKVANILLACOPY);
      } else if (dalpha) {
        if (!merge) alpha_fill_rect(dalpha, dx, dy, w, h, 0);
        blit_mask_to_alpha(smask, sx, sy, dalpha, dx, dy, w, h, 255);
      }
      if (coverage && r->coverage_mask) mask_fill_rect(r->coverage_mask, dx, dy, w, h, MASKVISIBLE);
    } else if (salpha) {
      if (dalpha) blit_alpha_plane(salpha, sx, sy, dalpha, dx, dy, w, h, merge ? 1 : 0, 0);
      else if (dmask) alpha_to_mask_rect(salpha, sx, sy, dmask, dx, dy, w, h, merge ? MASKOR : MASKVANILLACOPY);
      if (coverage && r->coverage_alpha) alpha_fill_rect(r->coverage_alpha, dx, dy, w, h, 255);
    } else if (dmask) {
      mask_fill_rect(dmask, dx, dy, w, h, MASKVISIBLE);
    }
    if (flags & FXBLIT_THROUGH) {
      if (smask) BLTMASK(src, sx, sy, dst, dx, dy, w, h, smask);
      else if (salpha) BLTALPHABITMAP(src, sx, sy, dst, dx, dy, w, h, salpha);
      else BLTBITMAP(src, sx, sy, dst, dx, dy, w, h);
    } else {
      BLTBITMAP(src, sx, sy, dst, dx, dy, w, h);
    }
  }
  if (!(flags & FXBLIT_HOLD) && r && r->layer)
    fx_draw_piece(r, src, ux, uy, fx_clamp_coord(int64_t(udx) + r->x), fx_clamp_coord(int64_t(udy) + r->y), uw, uh, sw,
                  sh, smask, salpha, flags);
}

void fx_draw_piece(vxEffectRequest* r, vxBitmap* src, int sx, int sy, int x, int y, int w, int h, int sw, int sh,
                   vxMask* smask, vxAlphaChannel* salpha, int flags) {
  vxDisplay* d = current_display;
  vxBGPic* b = current_bgpic;
  vxLayer* l = r ? r->layer : nullptr;
  if (!d || !b || !l || !l->display || sx < 0 || sy < 0 || !d->backBuffer) return;
  vxLayerParams* rec = l->display;
  const int bw = std::min(b->curWidth, d->backBuffer->width), bh = std::min(b->curHeight, d->backBuffer->height);
  clip_blit_rect(rec->clip, &sx, &sy, &x, &y, &w, &h, sw, sh, bw, bh, 1);
  if (w < 1 || h < 1) return;
  // A piece of an opaque layer that nothing covers goes straight out; any
  // other is composed with what lies around it.
  bool direct = src && !(flags & FXBLIT_ERASE) && !(rec->clip && rec->clip->shape) && !smask && !salpha &&
                !l->transparency && !l->tintLevel && is_layer_unobscured(b, l);
  if (direct) {
    if (r->back_buffer) BLTBITMAP(src, sx, sy, d->backBuffer, x, y, w, h);
    else refresh_display_area(src, sx, sy, d, x, y, w, h, 0);
    return;
  }
  REDRAW(d, d->bgpic, d->backBuffer, x, y, w, h, 0, 0);
  if (!r->back_buffer)
    SAFEBLT(d->backBuffer, x, y, d->offscreenDest, x, y, w, h, bw, bh, bw, bh, SAFEBLT_NOCLIP | SAFEBLT_NOSPRITES,
            nullptr, nullptr, nullptr);
}

void fx_fill_rect(vxEffectRequest* r, int x, int y, int w, int h, int colour, int flags) {
  vxDisplay* d = current_display;
  if (!r || !d || w <= 0 || h <= 0) return;
  const uint32_t rgb = uint32_t(colour) & 0xFFFFFF;
  if (!r->layer_mode) {
    if (r->back_buffer) bitmap_fill_rect(d->backBuffer, x, y, w, h, rgb);
    else if (r->dest) bitmap_fill_rect(r->dest, x, y, w, h, rgb);
    else {
      // Drawn into the window alone: the pieces held so far go first, and
      // later ones are shown at once, so that no refresh from the picture
      // buffer paints over the fill.
      fx_flush_refresh(r);
      r->window_drawn = 1;
      os_fill_rect(d, x, y, w, h, int(rgb));
    }
    return;
  }
  vxLayerParams* rec = scratch_record(r);
  if (!rec || !rec->effectBitmap) return;
  bitmap_fill_rect(rec->effectBitmap, x, y, w, h, rgb);
  if (!(flags & FXBLIT_HOLD))
    fx_draw_piece(r, rec->effectBitmap, x, y, fx_clamp_coord(int64_t(x) + rec->x), fx_clamp_coord(int64_t(y) + rec->y),
                  w, h, rec->width, rec->height, rec->effectMask, rec->effectAlpha, 0);
}

vxErrorCode fx_seek(vxEffectRequest* r, int n, int force) {
  if (!r || !r->routine) return 0;
  int done = 0;
  if (fx_has_phase2(r->effect)) {
    // A frame past the first shows the layer, as playing it would have.
    if (n > 0) fx_frame_start(r);
    r->count = n;
    r->phase = FXPHASE_SEEK;
    r->routine(r, &done);
    r->phase = FXPHASE_FRAME;
    return 0;
  }
  vxLayerParams* rec = scratch_record(r);
  if (!rec || !rec->effectBitmap) return 0;
  if (n != r->count || force) {
    // A replay starts from the state before the first frame: nothing shown
    // for a show, the whole layer for a hide or a removal.
    fx_blit(nullptr, 0, 0, rec->effectBitmap, rec->effectMask, rec->effectAlpha, 0, 0, r->width, r->height, r->width,
            r->height, r->width, r->height, nullptr, nullptr, r, FXBLIT_ERASE | FXBLIT_HOLD);
    if (r->reverse) fill_reverse_start(r);
    r->replay = 1;
    r->count = 0;
    r->phase = FXPHASE_FRAME;
    for (int i = 0; i < n; ++i) {
      done = 0;
      r->routine(r, &done);
    }
    r->count = n;
    r->replay = 0;
    return 0;
  }
  // The same frame: the current picture goes back in at the progress
  // recorded so far.
  if (r->new_mask && rec->effectMask) {
    if (r->coverage_mask)
      mask_blit(r->coverage_mask, 0, 0, rec->effectMask, 0, 0, r->width, r->height, MASKVANILLACOPY);
    mask_blit(r->new_mask, 0, 0, rec->effectMask, 0, 0, r->width, r->height, MASKAND);
  } else if (r->new_alpha && rec->effectAlpha) {
    if (r->coverage_alpha) blit_alpha_plane(r->coverage_alpha, 0, 0, rec->effectAlpha, 0, 0, r->width, r->height, 0, 0);
    clip_blit_alpha_plane(r->new_alpha, 0, 0, rec->effectAlpha, 0, 0, r->width, r->height, r->new_alpha->width,
                          r->new_alpha->height, rec->effectAlpha->width, rec->effectAlpha->height, 7, 0);
  }
  if (r->new_image) BLTBITMAP(r->new_image, 0, 0, rec->effectBitmap, 0, 0, r->width, r->height);
  return 0;
}

int fx_refresh_emulated_bgpics(vxEffectRequest* r, int which) {
  vxDisplay* d = current_display;
  vxBGPic* b = current_bgpic;
  int result = 0;
  if (!r || !d) return 0;
  if ((which & 1) && b && b->layersChanged && r->old_image && d->bgpic) {
    if (r->layer) r->layer->hidden = 1;
    REDRAW(d, d->bgpic, r->old_image, 0, 0, r->width, r->height, 0, REDRAW_NOSPRITES);
    if (r->layer) r->layer->hidden = 0;
    b->layersChanged = 0;
    result = 1;
  }
  if ((which & 2) && r->emulated_bgpic && r->emulated_bgpic->layersChanged && r->new_image) {
    REDRAW(d, r->emulated_bgpic, r->new_image, 0, 0, r->width, r->height, 0, REDRAW_NOSPRITES);
    r->emulated_bgpic->layersChanged = 0;
    result += 2;
  }
  return result;
}

void mask_to_alpha(vxMask* mask, vxAlphaChannel* alpha, int width, int height) {
  if (!mask || !alpha) return;
  if (mask->width > 0) width = std::min(width, mask->width), height = std::min(height, mask->height);
  if (alpha->width > 0) width = std::min(width, alpha->width), height = std::min(height, alpha->height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* bits = mask->data + size_t(y) * mask->bytes_per_row;
    uint8_t* out = alpha->data + size_t(y) * alpha->bytes_per_row;
    for (int x = 0; x < width; ++x) out[x] = (bits[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
  }
}

void make_alpha_map(vxAlphaChannel* alpha, vxMask* mask, vxAlphaChannel* source, int width, int height) {
  if (!alpha) return;
  if (mask) {
    mask_to_alpha(mask, alpha, width, height);
  } else if (!source) {
    std::memset(alpha->data, 255, size_t(alpha->height) * alpha->bytes_per_row);
  } else {
    clip_blit_alpha_plane(source, 0, 0, alpha, 0, 0, width, height, source->width, source->height, alpha->width,
                          alpha->height, 0, 0);
  }
}

// The part offset of a part layer goes back where it was taken from, as
// long as that record is still the layer's and shows its source through the
// offset (records with images of their own start at the part's origin).
void fx_restore_part_offset(vxEffectRequest* r) {
  if (!r->part_offset_saved) return;
  r->part_offset_saved = 0;
  vxLayer* l = r->layer;
  vxLayerParams* p = r->part_record;
  r->part_record = nullptr;
  if (!l || !p || p->bitmap) return;
  if (p != l->content && p != l->transformed && p != l->display) return;
  auto* b = static_cast<vxBrushLayerParams*>(p);
  b->partX = r->saved_part_x;
  b->partY = r->saved_part_y;
}

void fx_free_effect_slots(vxLayer* l) {
  if (!l) return;
  vxLayerParams* records[3] = {l->content, l->transformed, l->display};
  // The records may be one and the same; each plane is freed once.
  vxBitmap* bitmaps[3] = {};
  vxMask* masks[3] = {};
  vxAlphaChannel* alphas[3] = {};
  for (int i = 0; i < 3; ++i) {
    vxLayerParams* p = records[i];
    if (!p) continue;
    bitmaps[i] = p->effectBitmap;
    masks[i] = p->effectMask;
    alphas[i] = p->effectAlpha;
    p->effectBitmap = nullptr;
    p->effectMask = nullptr;
    p->effectAlpha = nullptr;
  }
  for (int i = 0; i < 3; ++i) {
    bool seen_b = false, seen_m = false, seen_a = false;
    for (int j = 0; j < i; ++j) {
      seen_b |= bitmaps[j] == bitmaps[i];
      seen_m |= masks[j] == masks[i];
      seen_a |= alphas[j] == alphas[i];
    }
    if (!seen_b) free_plane(bitmaps[i]);
    if (!seen_m) free_plane(masks[i]);
    if (!seen_a) free_plane(alphas[i]);
  }
}

void fx_save_part_offset(vxEffectRequest* r) {
  vxLayer* l = r->layer;
  vxLayerParams* rec = l ? l->display : nullptr;
  if (!is_part_layer(l) || !rec || r->part_offset_saved) return;
  auto* b = static_cast<vxBrushLayerParams*>(rec);
  r->saved_part_x = b->partX;
  r->saved_part_y = b->partY;
  r->part_record = rec;
  r->part_offset_saved = 1;
  b->partX = b->partY = 0;
}

void fx_set_target_layer(vxEffectRequest* r, vxLayer* layer) {
  r->layer = layer;
  if (r->embedded_layer) *r->embedded_layer = layer;
}

vxErrorCode fx_alloc_layer_buffers(vxEffectRequest* r) {
  vxLayer* l = r->layer;
  vxLayerParams* rec = l ? l->display : nullptr;
  if (!rec) return ERR_WRONG_USAGE;
  // The scratch images hold just the part: the offset is 0 meanwhile.
  fx_save_part_offset(r);
  // What the slots held stays aside and comes back afterwards.
  if (!r->previous_effect_saved) {
    r->previous_effect_bitmap = rec->effectBitmap;
    r->previous_effect_mask = rec->effectMask;
    r->previous_effect_alpha = rec->effectAlpha;
    r->previous_effect_saved = 1;
  } else {
    fx_free_effect_slots(l);
  }
  rec->effectBitmap = nullptr;
  rec->effectMask = nullptr;
  rec->effectAlpha = nullptr;
  const int w = r->width, h = r->height;
  const bool reversed = r->kind == HIDELAYER || r->kind == REMOVELAYER;
  // Cleared, so that what the layer shows before the effect reaches it is
  // the same on every run.
  if (!(rec->effectBitmap = bitmap_new(w, h))) return ERR_OUT_OF_MEMORY;
  bitmap_fill_rect(rec->effectBitmap, 0, 0, w, h, 0);
  const bool alpha_effect = fx_is_alpha_effect(r->effect);
  if (r->new_alpha || alpha_effect) {
    if (!(rec->effectAlpha = alpha_new(w, h, 1))) return ERR_OUT_OF_MEMORY;
    if (r->async && !(r->coverage_alpha = alpha_new(w, h, 1))) return ERR_OUT_OF_MEMORY;
    if (reversed && alpha_effect) fill_reverse_start(r);
  } else {
    if (!fx_is_background_only(r->effect) && !(rec->effectMask = mask_new(nullptr, w, h, 1))) return ERR_OUT_OF_MEMORY;
    if (r->new_mask && r->async && !(r->coverage_mask = mask_new(nullptr, w, h, 1))) return ERR_OUT_OF_MEMORY;
  }
  if (reversed && !alpha_effect) fill_reverse_start(r);
  return 0;
}

void fx_free_layer_buffers(vxEffectRequest* r) {
  vxLayer* l = r->layer;
  if (!l) return;
  fx_free_effect_slots(l);
  if (l->display && r->previous_effect_saved) {
    l->display->effectBitmap = r->previous_effect_bitmap;
    l->display->effectMask = r->previous_effect_mask;
    l->display->effectAlpha = r->previous_effect_alpha;
  }
  r->previous_effect_bitmap = nullptr;
  r->previous_effect_mask = nullptr;
  r->previous_effect_alpha = nullptr;
  r->previous_effect_saved = 0;
  fx_restore_part_offset(r);
  if (r->deferred_remove) {
    r->deferred_remove = 0;
    fx_set_target_layer(r, nullptr);
    remove_layer(r->vm, l, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  } else if (r->deferred_restore) {
    r->deferred_restore = 0;
    l->hidden = 1;
    move_layer(l, nullptr, USELAYERPOSITION, USELAYERPOSITION, 0, nullptr);
    rerender_layer(r->vm, l);
    l->hidden = r->kind == LAYER ? 1 : 0;
    move_layer(l, nullptr, USELAYERPOSITION, USELAYERPOSITION, 0, nullptr);
  }
}

void fx_free_state(vxEffectRequest* r, int completed) {
  if (!r) return;
  if (r->use_count) {
    --*r->use_count;
    r->use_count = nullptr;
  }
  if (r->layer_buffers) {
    fx_free_layer_buffers(r);
    r->layer_buffers = 0;
  }
  if (r->private_data) {
    if (r->cleanup) r->cleanup(r, completed);
    mem_free(r->private_data);
    r->private_data = nullptr;
  }
  if (r->owns_new_image) free_plane(r->new_image);
  if (r->owns_new_alpha) free_plane(r->new_alpha);
  if (r->owns_new_mask) free_plane(r->new_mask);
  free_plane(r->old_image);
  free_plane(r->old_picture);
  free_plane(r->coverage_mask);
  free_plane(r->coverage_alpha);
  mem_free(r->held);
  r->held = nullptr;
  if (vxLayer* l = r->layer) {
    if (!completed) {
      if (r->kind == LAYER && !r->layer_mode) l->hidden = 1;
      refresh_layer_change(l, nullptr);
    }
    // The layer is no longer animated by a transition.
    l->transitionA = 0;
    l->transitionB = 0;
  }
  mem_free(r);
}

namespace {

// Such a piece is shown with the frame's other pieces at its end while the
// window mirrors the picture buffer everywhere (nothing drawn into the
// window alone): effects of many narrow bands would otherwise refresh the
// window band by band.
bool hold_refresh(const vxEffectRequest* r) { return r->hold_pieces && !r->window_drawn && fx_output_to_picture(r); }

void note_refresh(vxEffectRequest* r, int64_t x, int64_t y, int w, int h) {
  int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  int64_t x1 = std::min<int64_t>(x + w, r->dest_width), y1 = std::min<int64_t>(y + h, r->dest_height);
  if (x1 <= x0 || y1 <= y0) return;
  if (!r->refresh_pending) {
    r->refresh_pending = 1;
    r->refresh_x0 = int(x0);
    r->refresh_y0 = int(y0);
    r->refresh_x1 = int(x1);
    r->refresh_y1 = int(y1);
    return;
  }
  r->refresh_x0 = std::min(r->refresh_x0, int(x0));
  r->refresh_y0 = std::min(r->refresh_y0, int(y0));
  r->refresh_x1 = std::max(r->refresh_x1, int(x1));
  r->refresh_y1 = std::max(r->refresh_y1, int(y1));
}

// Keeps an opaque piece for the frame's end; false when it must be drawn
// now (memory for the list ran out).
bool hold_piece(vxEffectRequest* r, int sx, int sy, int dx, int dy, int w, int h) {
  if (r->held_count == r->held_capacity) {
    int grown = r->held_capacity ? 2 * r->held_capacity : 64;
    auto* list = static_cast<vxFxHeldPiece*>(mem_alloc(size_t(grown) * sizeof(vxFxHeldPiece), 0));
    if (!list) return false;
    if (r->held_count) std::memcpy(list, r->held, size_t(r->held_count) * sizeof(vxFxHeldPiece));
    mem_free(r->held);
    r->held = list;
    r->held_capacity = grown;
  }
  r->held[r->held_count++] = {sx, sy, dx, dy, w, h};
  return true;
}

// One row of a piece. The narrow bands of a frame are many rows of a few
// bytes: those are read whole before they are written (two overlapping
// words), instead of a call each.
inline void copy_short(uint8_t* to, const uint8_t* from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + n - 8, 8);
    std::memcpy(to, &a, 8);
    std::memcpy(to + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + n - 4, 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &b, 4);
  } else {
    std::memcpy(to, from, n);
  }
}

// Draws the held pieces into the picture buffer row by row.
void draw_held_pieces(vxEffectRequest* r, vxDisplay* d) {
  const int n = r->held_count;
  if (!n || !r->new_image || !d->pictureBuffer) return;
  vxBitmapLock sl, dl;
  if (!bitmap_lock(r->new_image, &sl) || !bitmap_lock(d->pictureBuffer, &dl)) return;
  if (sl.bytes_per_pixel != dl.bytes_per_pixel || sl.format != dl.format) {
    for (int i = 0; i < n; ++i) {
      const vxFxHeldPiece& q = r->held[i];
      BLTBITMAP(r->new_image, q.sx, q.sy, d->pictureBuffer, q.dx, q.dy, q.w, q.h);
    }
    return;
  }
  // Swept from the top row down: the pieces a row meets are drawn in the
  // order they were asked for, so every pixel ends as if they had been
  // drawn one after another.
  struct Running {
    int index, rows;
    size_t bytes;
    const uint8_t* from;
    uint8_t* to;
  };
  std::vector<int> order(static_cast<size_t>(n));
  std::vector<Running> active;
  for (int i = 0; i < n; ++i) order[size_t(i)] = i;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return r->held[a].dy < r->held[b].dy; });
  const size_t bpp = size_t(sl.bytes_per_pixel);
  const size_t ss = size_t(sl.pixels_per_row) * bpp, ds = size_t(dl.pixels_per_row) * bpp;
  auto* src = static_cast<const uint8_t*>(sl.base);
  auto* dst = static_cast<uint8_t*>(dl.base);
  size_t next = 0;
  int y = r->held[order[0]].dy;
  while (next < order.size() || !active.empty()) {
    if (active.empty()) y = std::max(y, r->held[order[next]].dy);
    for (; next < order.size() && r->held[order[next]].dy <= y; ++next) {
      const vxFxHeldPiece& q = r->held[order[next]];
      Running run{order[next], q.h, size_t(q.w) * bpp, src + size_t(q.sy) * ss + size_t(q.sx) * bpp,
                  dst + size_t(q.dy) * ds + size_t(q.dx) * bpp};
      auto at = std::lower_bound(active.begin(), active.end(), run.index,
                                 [](const Running& a, int index) { return a.index < index; });
      active.insert(at, run);
    }
    bool ended = false;
    uintptr_t fetched = 0;
    for (Running& run : active) {
      // Rows a few below are fetched meanwhile (once a cache line): the
      // bands of a frame lie too far apart for the processor to guess them.
      if (run.rows > 4 && (uintptr_t(run.to) >> 6) != fetched) {
        fetched = uintptr_t(run.to) >> 6;
        __builtin_prefetch(run.from + 4 * ss, 0);
        __builtin_prefetch(run.to + 4 * ds, 1);
      }
      copy_short(run.to, run.from, run.bytes);
      run.from += ss;
      run.to += ds;
      ended |= --run.rows == 0;
    }
    if (ended)
      active.erase(std::remove_if(active.begin(), active.end(), [](const Running& run) { return run.rows == 0; }),
                   active.end());
    ++y;
  }
}

}  // namespace

void fx_flush_refresh(vxEffectRequest* r) {
  if (!r) return;
  vxDisplay* d = current_display;
  const int n = r->held_count;
  const bool pending = r->refresh_pending;
  if (n && d && d->pictureBuffer) draw_held_pieces(r, d);
  r->held_count = 0;
  r->refresh_pending = 0;
  if (!n || !pending || !d || !d->pictureBuffer) return;
  // The window gets the pieces one by one, or their bounds at once when
  // that copies less: each row of a piece costs about as much as 40 pixels
  // (a call and a page walk for every row of a narrow band).
  constexpr int64_t kRowCost = 40;
  int64_t apart = 0;
  for (int i = 0; i < n; ++i) apart += int64_t(r->held[i].h) * (kRowCost + r->held[i].w);
  const int64_t bw = r->refresh_x1 - r->refresh_x0, bh = r->refresh_y1 - r->refresh_y0;
  // A scaled window is refreshed whole by any refresh.
  if (bh * (kRowCost + bw) <= apart || (d->scaleWidth && d->scaleHeight)) {
    refresh_display_area(d->pictureBuffer, r->refresh_x0, r->refresh_y0, d, r->refresh_x0, r->refresh_y0, int(bw),
                         int(bh), 1);
    return;
  }
  for (int i = 0; i < n; ++i) {
    const vxFxHeldPiece& q = r->held[i];
    refresh_display_area(d->pictureBuffer, q.dx, q.dy, d, q.dx, q.dy, q.w, q.h, 1);
  }
}

void fx_put_new(vxEffectRequest* r, int sx, int sy, int w, int h, int dx, int dy) {
  if (g_fx_observer.piece) g_fx_observer.piece(g_fx_observer.context, r, sx, sy, w, h, dx, dy);
  if (!r->layer_mode) {
    vxBGPic* b = current_bgpic;
    vxDisplay* d = current_display;
    const bool hold = hold_refresh(r);
    const int64_t x = int64_t(r->x) + dx, y = int64_t(r->y) + dy;
    if (hold && !r->new_mask && !r->new_alpha && !(b && b->clipRegion)) {
      // An opaque piece: clipped as the output blit clips it, drawn with the
      // frame's others at its end.
      if (sx < 0 || sy < 0 || !r->new_image) return;
      int csx = sx, csy = sy, cdx = fx_clamp_coord(x), cdy = fx_clamp_coord(y), cw = w, ch = h;
      clip_blit_rect(nullptr, &csx, &csy, &cdx, &cdy, &cw, &ch, std::min(r->width, r->new_image->width),
                     std::min(r->height, r->new_image->height), std::min(r->dest_width, d->pictureBuffer->width),
                     std::min(r->dest_height, d->pictureBuffer->height), 0);
      if (cw < 1 || ch < 1) return;
      if (hold_piece(r, csx, csy, cdx, cdy, cw, ch)) {
        note_refresh(r, cdx, cdy, cw, ch);
        return;
      }
    }
    // Drawn at once (after the pieces held so far, which it may cover).
    fx_flush_refresh(r);
    SAFEBLT(r->new_image, sx, sy, r->dest, fx_clamp_coord(x), fx_clamp_coord(y), w, h, r->width, r->height,
            r->dest_width, r->dest_height, r->blit_flags, r->new_mask, r->new_alpha, b ? b->clipRegion : nullptr);
    return;
  }
  vxLayerParams* rec = scratch_record(r);
  if (!rec || !rec->effectBitmap) return;
  int flags = (r->reverse ? FXBLIT_ERASE : 0) | (r->replay ? FXBLIT_HOLD : 0);
  fx_blit(r->new_image, sx, sy, rec->effectBitmap, rec->effectMask, rec->effectAlpha, dx, dy, w, h, r->width, r->height,
          rec->effectBitmap->width, rec->effectBitmap->height, r->new_mask, r->new_alpha, r, flags);
}

void fx_frame_start(vxEffectRequest* r) {
  if (vxLayer* l = r->layer) {
    l->hidden = 0;
    l->pending = 0;
  }
}

void fx_frame_end(vxEffectRequest* r) {
  fx_flush_refresh(r);
  vxDisplay* d = current_display;
  if (!r->layer_mode && r->back_buffer && !r->replay && d && d->backBuffer)
    refresh_display_area(d->backBuffer, 0, 0, d, 0, 0, r->dest_width, r->dest_height, 1);
  ++r->count;
}

void* fx_private(vxEffectRequest* r, size_t size) {
  mem_free(r->private_data);
  r->private_data = mem_alloc(size, 1);
  return r->private_data;
}

// Output selection (SelectBrush, SelectAnim, SelectMask, SelectAlphaChannel,
// SelectBGPic outside layer mode), its end, and double buffering.
#include "objects/output_selection.h"

#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "core/settings.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "gfx/mask_ops.h"
#include "objects/anim_frames.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/plane_set.h"

namespace {

// Redirects drawing from the display into a brush, anim frame, mask, alpha channel or BGPic, or
// into a double buffer, by swapping current_bgpic and the display's target pointers.
// select_output_target installs a wrapper record for the chosen object, prepare_selected_output
// looks the object up again for modification and supplies a missing mask or alpha plane, and
// end_output_selection puts the previous output back. A selection made during double buffering
// suspends it, and ending that selection resumes it. Double buffering has to be begun before it
// can be flipped or ended, and both are refused while it is suspended.
bool shown_by_any_display(const vxBGPic* b) {
  for (vxDisplay* d = display_list; d; d = d->next)
    if (d->bgpic == b) return true;
  return false;
}

// Automatic scaling counts only with both sizes set; a zero width or height is treated as
// unscaled.
bool autoscaled(const vxDisplay* d) { return d->scaleAuto && d->scaleWidth && d->scaleHeight; }

int min_int(int a, int b) { return a < b ? a : b; }

// The record a display keeps for a selection or its double buffer.
vxBGPic* display_record(vxBGPic** slot) {
  // Allocated on first use and then kept in the display's slot, so later selections reuse the same
  // record.
  if (!*slot) *slot = static_cast<vxBGPic*>(mem_alloc(sizeof(vxBGPic), 0));
  return *slot;
}

// The planes of the selected object, as slots that preparing may fill.
struct Target {
  // Pointers to the object's own plane fields, so that a plane created or freed through them
  // changes the object itself.
  vxBitmap** bitmap = nullptr;
  vxMask** mask = nullptr;
  vxAlphaChannel** alpha = nullptr;
  int width = 0, height = 0;
  void* record = nullptr;
};

// Writes *t only on success. The sizes come from the object's record, which lets a missing mask or
// alpha plane be created to match.
vxErrorCode find_target(int type, vxObjectId id, int frame0, int flags, Target* t) {
  if (type == BRUSH) {
    vxBrush* b = nullptr;
    vxErrorCode rc = find_brush(id, &b, flags);
    if (rc) return rc;
    if (!b->bitmap) return ERR_WRONG_USAGE;  // still kept raw by the preloads
    *t = {&b->bitmap, &b->mask, &b->alpha, b->width, b->height, b};
    return 0;
  }
  if (type == ANIM) {
    vxAnimFrameRef ref{};
    vxErrorCode rc = get_anim_frame_ref(id, frame0, flags, 0, &ref);
    if (rc) return rc;
    // Without a bitmap slot there is no place in the object to draw to, so the decoded planes are
    // released here before the refusal.
    if (ref.disk || !ref.bitmap) {
      // A disk anim's frame was decoded for the look-up; nothing can draw into it.
      free_plane(ref.decodedBitmap);
      free_plane(ref.decodedMask);
      free_plane(ref.decodedAlpha);
      return ERR_DISK_ANIM;
    }
    *t = {ref.bitmap, ref.mask, ref.alpha, ref.width, ref.height, ref.record};
    return 0;
  }
  if (type == BGPIC) {
    vxBGPic* b = nullptr;
    vxErrorCode rc = find_bgpic(id, &b, flags);
    if (rc) return rc;
    if (!b->origBitmap) return ERR_WRONG_USAGE;
    *t = {&b->origBitmap, &b->origMask, &b->origAlpha, b->origWidth, b->origHeight, b};
    return 0;
  }
  return ERR_WRONG_USAGE;
}

// After drawing into a BGPic's original set, the sets with objects of their
// own are made again from it (the sets that share the original's bitmap
// already share its planes).
vxErrorCode update_selected_bgpic(vxBGPic* b) {
  // Both flags are taken before any pointer changes, since the replacements below would alter the
  // comparisons. With an original of 640x480 and an own scaled set of 320x240 that the current set
  // shares, own_scaled is true and own_current false: one scaling serves both.
  bool own_scaled = b->scaledBitmap != b->origBitmap;
  bool own_current = b->curBitmap != b->origBitmap && b->curBitmap != b->scaledBitmap;
  if (own_scaled) {
    vxBitmap* nb = nullptr;
    vxMask* nm = nullptr;
    vxAlphaChannel* na = nullptr;
    vxErrorCode rc = scale_image_set(b->origBitmap, b->origMask, b->origAlpha, 0, 0, nullptr, b->origWidth,
                                     b->origHeight, b->scaledWidth, b->scaledHeight, 0, &nb,
                                     b->origMask ? &nm : nullptr, b->origAlpha ? &na : nullptr);
    // The new planes exist before any old one is released, so a failed scaling returns with the
    // previous sets still in place.
    if (rc) return rc;
    if (!nb) return ERR_OUT_OF_MEMORY;
    free_bgpic_current_set(b);
    if (b->scaledBitmap) bitmap_free(b->scaledBitmap);
    // A plane shared with the original must survive here, because the original set still uses it.
    if (b->scaledMask != b->origMask) mask_free(b->scaledMask);
    if (b->scaledAlpha != b->origAlpha) alpha_free(b->scaledAlpha);
    b->scaledBitmap = nb;
    b->scaledMask = nm;
    b->scaledAlpha = na;
    // The current set had no bitmap of its own, so it follows the new scaled set instead of
    // keeping pointers to the planes just freed.
    if (!own_current) {
      b->curBitmap = nb;
      b->curMask = nm;
      b->curAlpha = na;
      b->curWidth = b->scaledWidth;
      b->curHeight = b->scaledHeight;
      return 0;
    }
  }
  // Scaled from the original again rather than from the scaled set, so the losses of one scaling
  // don't feed into the other.
  if (own_current) {
    int w = b->curWidth, h = b->curHeight;
    vxBitmap* nb = nullptr;
    vxMask* nm = nullptr;
    vxAlphaChannel* na = nullptr;
    vxErrorCode rc =
        scale_image_set(b->origBitmap, b->origMask, b->origAlpha, 0, 0, nullptr, b->origWidth, b->origHeight, w, h, 0,
                        &nb, b->origMask ? &nm : nullptr, b->origAlpha ? &na : nullptr);
    if (rc) return rc;
    if (!nb) return ERR_OUT_OF_MEMORY;
    free_bgpic_current_set(b);
    b->curBitmap = nb;
    b->curMask = nm;
    b->curAlpha = na;
    b->curWidth = w;
    b->curHeight = h;
  }
  return 0;
}

// A plane added to or taken from a BGPic's original set also changes in the
// sets that share the original's bitmap; a plane taken away is freed once.
template <typename T>
void replace_original_plane(vxBGPic* b, T* vxBGPic::*orig, T* vxBGPic::*scaled, T* vxBGPic::*cur, T* plane,
                            void (*free_fn)(T*)) {
  // The old plane is remembered first because the sharing tests compare against it. If all three
  // sets share one bitmap and mask m1, storing m2 moves all three to m2 and m1 is freed once. A
  // null plane removes the old one in the same way.
  T* old = b->*orig;
  if (b->scaledBitmap == b->origBitmap && b->*scaled == old) b->*scaled = plane;
  if (b->curBitmap == b->origBitmap && b->*cur == old) b->*cur = plane;
  b->*orig = plane;
  // Freed last, when the sets that shared it no longer point to it.
  if (old) free_fn(old);
}

}  // namespace

vxList* init_selection_wrapper(vxBGPic* r, int type, void* object, int frame, const vxObjectId* id, vxBitmap* bitmap,
                               vxMask* mask, vxAlphaChannel* alpha, int width, int height, int initialise) {
  // Zeroing also wipes the layer list, so the list is initialised after it. With initialise 0 the
  // existing list and the fields not set below are kept.
  if (initialise) {
    std::memset(r, 0, sizeof *r);
    list_init(&r->layers);
  }
  r->selType = type;
  r->selObject = object;
  r->selFrame = frame;
  if (id) {
    r->id = id->id;
    r->handle = id->handle;
  }
  // The three sets are aliases of the same planes, as in an unscaled BGPic; code that reads any of
  // them finds the same picture and size.
  r->curBitmap = r->scaledBitmap = r->origBitmap = bitmap;
  r->curMask = r->scaledMask = r->origMask = mask;
  r->curAlpha = r->scaledAlpha = r->origAlpha = alpha;
  r->curWidth = r->scaledWidth = r->origWidth = width;
  r->curHeight = r->scaledHeight = r->origHeight = height;
  r->transparentColor = -1;
  return &r->layers;
}

vxErrorCode end_output_selection(vxDisplay* d, int no_flush) {
  if (!d) return 0;
  // The selection had interrupted double buffering: drawing returns to the back buffer and not to
  // the display, and the function ends here.
  if (d->doubleBufferSuspended) {
    if (d == current_display) current_bgpic = d->doubleBufferRecord;
    d->offscreenDest = d->doubleBackBuffer;
    d->maskTarget = nullptr;
    d->alphaTarget = nullptr;
    d->outputMode = OUTPUT_OFFSCREEN;
    d->doubleBuffer = 1;
    d->doubleBufferSuspended = 0;
    restore_display_text_state(d);
    return 0;
  }
  // The mode and the selected picture are read before the reset below, because the choice of the
  // closing work depends on them.
  int old_mode = d->outputMode;
  vxBGPic* selected = d == current_display ? current_bgpic : nullptr;
  d->offscreenDest = nullptr;
  d->maskTarget = nullptr;
  d->alphaTarget = nullptr;
  d->outputMode = OUTPUT_DISPLAY;
  vxErrorCode rc = 0;
  // Drawing went to the picture this display is showing, so its pending layers are cleared and the
  // dirty areas flushed unless the caller declines.
  if (old_mode == OUTPUT_BGPIC && selected && selected == d->bgpic) {
    clear_pending_layers(selected);
    if (!no_flush) flush_dirty_rects(&d->dirtyRects);
  } else if (output_is_offscreen(old_mode) && d->selection && d->selection->selType == BGPIC &&
             d->selection->selModified && d->selection->selObject) {
    auto* b = static_cast<vxBGPic*>(d->selection->selObject);
    // An error here is returned only after the output is back on the display; the selection is
    // ended either way.
    rc = update_selected_bgpic(b);
    d->selection->selModified = 0;
  }
  if (d == current_display) current_bgpic = d->bgpic;
  restore_display_text_state(d);
  return rc;
}

vxErrorCode select_output_target(int type, vxObjectId id, int output_mode, int frame, int mode) {
  vxDisplay* d = current_display;
  if (!d) return ERR_WRONG_USAGE;
  // Anim frames are numbered from 1 by the caller and from 0 in the record: frame 1 becomes 0, and
  // frame 0 becomes -1, which is refused below.
  int frame0 = type == ANIM ? frame - 1 : frame;
  vxBGPic* c = current_bgpic;
  // Selecting the current target again returns early, which avoids ending the selection and
  // rebuilding the wrapper.
  if (d->outputMode == output_mode && c && c == d->selection && c->selType == type && c->selFrame == frame0 &&
      c->id == id.id && c->handle == id.handle)
    return 0;
  // A double buffer that is active is left for the suspension below. One already suspended by an
  // earlier selection is resumed by this call and then suspended again. Failures after this point
  // return with the earlier selection already ended.
  if (d->outputMode != OUTPUT_DISPLAY && !d->doubleBuffer) end_output_selection(d, 0);
  if (type == ANIM && frame0 < 0) return ERR_ANIM_FRAME_OUT_OF_RANGE;
  Target t;
  vxErrorCode rc = find_target(type, id, frame0, 0, &t);
  if (rc) return rc;
  if (type == BGPIC && shown_by_any_display(static_cast<vxBGPic*>(t.record))) return ERR_MODIFY_DISPLAY_BGPIC;
  vxBGPic* r = display_record(&d->selection);
  if (!r) return ERR_OUT_OF_MEMORY;
  current_bgpic = r;
  // The wrapper carries the identifier, frame and size but no planes; the drawing targets are set
  // in the display below.
  init_selection_wrapper(r, type, t.record, frame0, &id, nullptr, nullptr, nullptr, t.width, t.height, 1);
  r->selModified = 0;
  save_display_text_state(d, output_mode == OUTPUT_BGPIC ? 1 : 0, t.width);
  d->outputMode = output_mode;
  // Exactly one of the two flags stays set, which is how end_output_selection knows to go back to
  // the back buffer.
  if (d->doubleBuffer) {
    d->doubleBuffer = 0;
    d->doubleBufferSuspended = 1;
  }
  d->offscreenDest = nullptr;
  d->maskTarget = nullptr;
  d->alphaTarget = nullptr;
  // The mask or alpha target may still be null here; prepare_selected_output creates the plane
  // when it is needed.
  if (output_mode == OUTPUT_MASK) {
    d->maskTarget = *t.mask;
  } else if (output_mode == OUTPUT_ALPHA) {
    d->alphaTarget = *t.alpha;
  } else {
    d->offscreenDest = *t.bitmap;
    if (mode == SELMODE_COMBO) {
      d->maskTarget = *t.mask;
      d->alphaTarget = *t.alpha;
    }
  }
  return 0;
}

vxErrorCode prepare_selected_output() {
  vxDisplay* d = current_display;
  vxBGPic* r = current_bgpic;
  if (!d || !r) return 0;
  // The double buffer's record stands for no object, so there is nothing to look up or to mark as
  // modified.
  if (r == d->doubleBufferRecord) return 0;
  Target t;
  // The object is found again by its identifier, since the script may have freed or locked it
  // after selecting it.
  vxErrorCode rc = find_target(r->selType, {r->id, r->handle}, r->selFrame, FINDF_MODIFY, &t);
  if (rc) return rc;
  auto* bg = r->selType == BGPIC ? static_cast<vxBGPic*>(t.record) : nullptr;
  if (d->outputMode == OUTPUT_MASK) {
    if (!*t.mask) {
      vxMask* m = mask_new(nullptr, t.width, t.height, 1);
      if (!m) return ERR_OUT_OF_MEMORY;
      plane_invert(m->data, m->height, m->bytes_per_row);  // all visible
      if (bg) replace_original_plane(bg, &vxBGPic::origMask, &vxBGPic::scaledMask, &vxBGPic::curMask, m, mask_free);
      else *t.mask = m;
      d->maskTarget = m;
    }
    // An object drawn to through its mask keeps no alpha channel. The alpha target is null in this
    // mode, so the display holds no pointer to the freed plane.
    if (*t.alpha) {
      if (bg) {
        replace_original_plane<vxAlphaChannel>(bg, &vxBGPic::origAlpha, &vxBGPic::scaledAlpha, &vxBGPic::curAlpha,
                                               nullptr, alpha_free);
      } else {
        alpha_free(*t.alpha);
        *t.alpha = nullptr;
      }
    }
  } else if (d->outputMode == OUTPUT_ALPHA) {
    if (!*t.alpha) {
      vxAlphaChannel* a = alpha_new(t.width, t.height, 0);
      if (!a) return ERR_OUT_OF_MEMORY;
      // Filled with 255, fully opaque, so that adding the channel does not by itself hide any of
      // the picture.
      plane8_fill_rect(a->data, 0, 0, t.width, t.height, a->bytes_per_row, 255);
      if (bg) replace_original_plane(bg, &vxBGPic::origAlpha, &vxBGPic::scaledAlpha, &vxBGPic::curAlpha, a, alpha_free);
      else *t.alpha = a;
      d->alphaTarget = a;
    }
    // The reverse of the mask case: the new or existing alpha channel replaces the mask.
    if (*t.mask) {
      if (bg) {
        replace_original_plane<vxMask>(bg, &vxBGPic::origMask, &vxBGPic::scaledMask, &vxBGPic::curMask, nullptr,
                                       mask_free);
      } else {
        mask_free(*t.mask);
        *t.mask = nullptr;
      }
    }
  }
  // Tells end_output_selection that a BGPic's scaled sets may need to be made again.
  r->selModified = 1;
  return 0;
}

vxErrorCode check_display_output(const vxDisplay* d) {
  if (!d) return 0;
  switch (d->outputMode) {
    case OUTPUT_BGPIC: return ERR_SELECTBGPIC_ACTIVE;
    case OUTPUT_OFFSCREEN:
      // Tested first because double buffering uses the same output mode as a brush or anim
      // selection.
      if (d->doubleBuffer) return ERR_DOUBLE_BUFFER_ACTIVE;
      return current_bgpic && current_bgpic->selType == ANIM ? ERR_SELECTANIM_ACTIVE : ERR_SELECTBRUSH_ACTIVE;
    case OUTPUT_MASK: return ERR_SELECTMASK_ACTIVE;
    case OUTPUT_ALPHA: return ERR_SELECTALPHACHANNEL_ACTIVE;
    default: return 0;
  }
}

vxErrorCode begin_double_buffer() {
  vxDisplay* d = current_display;
  vxBGPic* c = current_bgpic;
  if (!d || !c) return ERR_WRONG_USAGE;
  if (vxErrorCode rc = check_display_output(d)) return rc;
  if (d->layersOn || !list_is_empty(&c->layers)) return ERR_LAYERS_MUST_BE_OFF;
  if (c->sprites) return ERR_SPRITES_SHOWN;
  if (c->curMask || c->curAlpha) return ERR_DOUBLE_BUFFER_TRANSPARENT;
  if (d->frontBuffer) bitmap_free(d->frontBuffer);
  if (d->doubleBackBuffer) bitmap_free(d->doubleBackBuffer);
  // Cleared at once, so that a failed allocation below leaves no pointers to freed bitmaps.
  d->frontBuffer = d->doubleBackBuffer = nullptr;
  int w = c->scaledWidth, h = c->scaledHeight;
  bool as = autoscaled(d);
  // The front buffer has the size shown on screen, the back buffer that of the picture. A 640x480
  // picture scaled to 1280x960 gets a 1280x960 front and a 640x480 back buffer.
  vxBitmap* front = bitmap_new(as ? d->scaleWidth : w, as ? d->scaleHeight : h);
  vxBitmap* back = bitmap_new(w, h);
  vxBGPic* r = display_record(&d->doubleBufferRecord);
  // Only the bitmaps are released; the record belongs to the display and is used by the next
  // attempt.
  if (!front || !back || !r) {
    if (front) bitmap_free(front);
    if (back) bitmap_free(back);
    return ERR_OUT_OF_MEMORY;
  }
  bitmap_fill_rect(front, 0, 0, front->width, front->height, 0);
  bitmap_fill_rect(back, 0, 0, w, h, 0);
  d->frontBuffer = front;
  d->doubleBackBuffer = back;
  // The record's own address serves as its handle, which keeps it distinct from any numbered
  // object.
  vxObjectId own{0, r};
  init_selection_wrapper(r, BRUSH, nullptr, 0, &own, nullptr, nullptr, nullptr, w, h, 1);
  current_bgpic = r;
  d->outputMode = OUTPUT_OFFSCREEN;
  d->doubleBuffer = 1;
  d->offscreenDest = back;
  d->maskTarget = nullptr;
  d->alphaTarget = nullptr;
  return 0;
}

void show_front_buffer(vxDisplay* d, int uncovered, int flags) {
  if (!d || !d->frontBuffer) return;
  vxBGPic* r = d->doubleBufferRecord;
  vxBGPic* shown = d->bgpic;
  bool as = autoscaled(d);
  int rw = r ? r->scaledWidth : d->frontBuffer->width, rh = r ? r->scaledHeight : d->frontBuffer->height;
  // Unscaled, only the part that both the buffer and the shown picture cover is drawn.
  int w = as ? d->scaleWidth : min_int(rw, shown ? shown->curWidth : rw);
  int h = as ? d->scaleHeight : min_int(rh, shown ? shown->curHeight : rh);
  w = min_int(w, d->frontBuffer->width);
  h = min_int(h, d->frontBuffer->height);
  refresh_display_area(d->frontBuffer, 0, 0, d, 0, 0, w, h, flags);
  // The rest of a larger picture comes from the picture buffer. With a 640x480 buffer and an
  // 800x600 picture, the right strip is 160x600 at (640,0) and the lower one 640x120 at (0,480),
  // so the corner is drawn once.
  if (!as && uncovered && shown && d->pictureBuffer) {
    int sw = shown->curWidth, sh = shown->curHeight;
    if (sw > w) refresh_display_area(d->pictureBuffer, w, 0, d, w, 0, sw - w, sh, flags);
    if (sh > h) refresh_display_area(d->pictureBuffer, 0, h, d, 0, h, min_int(w, sw), sh - h, flags);
  }
}

vxErrorCode resize_front_buffer(vxDisplay* d, int width, int height) {
  vxBitmap* front = bitmap_new(width, height);
  // The old front buffer is still in place if the allocation fails.
  if (!front) return ERR_OUT_OF_MEMORY;
  bitmap_fill_rect(front, 0, 0, width, height, 0);
  if (d->frontBuffer) bitmap_free(d->frontBuffer);
  d->frontBuffer = front;
  show_front_buffer(d, 0, 0);
  return 0;
}

vxErrorCode flip_double_buffer() {
  vxDisplay* d = current_display;
  if (!d || !d->doubleBuffer || !d->doubleBufferRecord || !d->frontBuffer || !d->doubleBackBuffer)
    return ERR_NO_DOUBLE_BUFFER;
  vxBGPic* r = d->doubleBufferRecord;
  // Limited to the back buffer's real size, so the copy never reads beyond it.
  int w = min_int(r->scaledWidth, d->doubleBackBuffer->width),
      h = min_int(r->scaledHeight, d->doubleBackBuffer->height);
  if (autoscaled(d)) {
    vxErrorCode rc = scale_image_set(d->doubleBackBuffer, nullptr, nullptr, 0, 0, d->frontBuffer, w, h,
                                     d->frontBuffer->width, d->frontBuffer->height, 0, nullptr, nullptr, nullptr);
    if (rc) return rc;
  } else {
    BLTBITMAP(d->doubleBackBuffer, 0, 0, d->frontBuffer, 0, 0, w, h);
  }
  show_front_buffer(d, 0, 0);
  return 0;
}

vxErrorCode end_double_buffer(vxDisplay* d) {
  if (!d || !d->doubleBuffer) return ERR_NO_DOUBLE_BUFFER;
  vxBGPic* shown = d->bgpic;
  // The back buffer's content is carried over to the display's buffers, including anything drawn
  // since the last flip.
  if (d->doubleBackBuffer && shown) {
    // The picture may have changed size meanwhile: only what both hold.
    int w = min_int(d->doubleBackBuffer->width, shown->curWidth);
    int h = min_int(d->doubleBackBuffer->height, shown->curHeight);
    if (d->pictureBuffer) BLTBITMAP(d->doubleBackBuffer, 0, 0, d->pictureBuffer, 0, 0, w, h);
    if (autoscaled(d) && d->backBuffer) BLTBITMAP(d->doubleBackBuffer, 0, 0, d->backBuffer, 0, 0, w, h);
  }
  if (d->frontBuffer) bitmap_free(d->frontBuffer);
  if (d->doubleBackBuffer) bitmap_free(d->doubleBackBuffer);
  // With the pointers null, a later show_front_buffer returns without drawing.
  d->frontBuffer = d->doubleBackBuffer = nullptr;
  if (d == current_display) current_bgpic = shown;
  d->doubleBuffer = 0;
  d->doubleBufferSuspended = 0;
  d->outputMode = OUTPUT_DISPLAY;
  d->offscreenDest = nullptr;
  d->maskTarget = nullptr;
  d->alphaTarget = nullptr;
  return 0;
}

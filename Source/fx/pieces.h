// What the routines that move, scale or interleave whole pictures share:
// pieces of either picture put opaque or through planes of their own, the
// whole of the target layer's scratch images brought to the display at the
// end of a frame, and the private data kept in one typed block.
#pragma once

#include <cstdint>

#include "fx/effect.h"

// Puts the w x h rectangle at (sx, sy) of `image` (the new image or the old
// snapshot, effect-rectangle sized) at (dx, dy) of the effect rectangle,
// opaque and without adding the request's x and y: in direct mode through
// the output blit, in layer mode into the scratch images with the fx_blit
// flags given (held back while replaying).
void fx_put_plain(vxEffectRequest* request, vxBitmap* image, int64_t sx, int64_t sy, int64_t w, int64_t h, int64_t dx,
                  int64_t dy, int flags);
// The same through a mask or an alpha channel (each may be none) lying over
// the image; in direct mode onto `target` (a bitmap of the effect's size)
// when one is given.
void fx_put_through(vxEffectRequest* request, vxBitmap* image, vxMask* mask, vxAlphaChannel* alpha, int64_t sx,
                    int64_t sy, int64_t w, int64_t h, int64_t dx, int64_t dy, int flags, vxBitmap* target);
// fx_put_new with 64-bit coordinates (clamped: the output blits clip the
// rest away).
void fx_put_new64(vxEffectRequest* request, int64_t sx, int64_t sy, int64_t w, int64_t h, int64_t dx, int64_t dy);
// Tells the test seam of a piece of the new image as a routine asked for
// it (fx_put_through does so itself).
void fx_observe_piece(vxEffectRequest* request, vxBitmap* image, int64_t sx, int64_t sy, int64_t w, int64_t h,
                      int64_t dx, int64_t dy);
// Direct mode: the whole of b (its own size) opaque at the effect
// rectangle through the output blit, cut to the clip region.
void fx_put_opaque(vxEffectRequest* request, vxBitmap* b);
// Layer mode, not while replaying: the whole scratch images to the display.
void fx_show_scratch(vxEffectRequest* request);
// The scratch images of layer mode (none in direct mode).
vxBitmap* fx_scratch_bitmap(vxEffectRequest* request);
vxMask* fx_scratch_mask(vxEffectRequest* request);
vxAlphaChannel* fx_scratch_alpha(vxEffectRequest* request);
// A 64-bit value clamped to what the blits take.
int fx_clamp_coord(int64_t v);

// The private data of a routine as a State (zero-filled in phase 0).
template <typename State>
State* fx_new_state(vxEffectRequest* r) {
  return static_cast<State*>(fx_private(r, sizeof(State)));
}
template <typename State>
State* fx_state(vxEffectRequest* r) {
  return static_cast<State*>(r->private_data);
}

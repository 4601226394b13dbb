// Direct drawing: routines of direct mode that write the effect's pixels
// into the display's picture buffer themselves, where the output blit would
// only copy them there and refresh the window from it. One test of when
// that may be, the pieces cut as the output blit cuts them, the refresh of
// what a routine wrote, and the band by band copies and scales that show
// each band while its rows are still in the processor's cache.
#pragma once

#include <cstdint>

#include "fx/effect.h"
#include "gfx/bitmap.h"

// True when the output blit puts a direct-mode piece anywhere on the
// picture into the display's picture buffer and refreshes the window from
// there (layers off, the display's own output, not into a back buffer or a
// bitmap of the routine's, no sprite over the picture). Pieces held for
// the frame's end are held only then.
bool fx_output_to_picture(const vxEffectRequest* request);

// The display's picture buffer when a direct-mode frame may write the
// effect's pixels into it itself: fx_output_to_picture, and the output blit
// would copy them there unchanged (the display's output without mask or
// alpha targets, the window not scaled, no clip region). None otherwise:
// the routine draws through the output blit. The window may show fills
// drawn into it alone (window_drawn): only what the routine wrote is to be
// shown from the buffer.
vxBitmap* fx_direct_picture(vxEffectRequest* request);

// Shows the w x h rectangle at (x, y) of the picture buffer (display
// coordinates, cut to the destination and the buffer) that the routine
// wrote itself, after any held pieces.
void fx_show_drawn(vxEffectRequest* request, int x, int y, int w, int h);

// Direct mode: *out locked at the rectangle's top-left pixel of the
// display's picture buffer, when a whole frame may be written straight into
// it (fx_direct_picture gives it, the rectangle lies inside it, it has the
// pixel format of the new picture locked in n); the routine then shows the
// rectangle with fx_show_drawn. False otherwise.
bool fx_direct_frame(vxEffectRequest* request, const vxBitmapLock& n, vxBitmapLock* out);

// A piece that a direct-mode routine draws itself into the display's picture
// buffer: where it lands there (x, y, w x h) and where that starts in the
// piece (sx, sy).
struct vxFxDirectPiece {
  vxBitmap* picture;
  int sx, sy, x, y, w, h;
};

// True when an opaque w x h piece from (sx, sy) of a source_width x
// source_height picture, put at (dx, dy) as fx_put_plain puts it, would go
// through the output blit into the display's picture buffer unchanged and
// then be shown: what fx_direct_picture asks, except that only sprites
// over the piece itself count. The piece is then clipped into `out` as the
// output blit clips it (w or h 0: nothing to draw); the routine draws it
// there itself (say, scaled on the way, without a scratch bitmap between)
// and shows it with fx_show_drawn. The pieces held for the frame's end are
// drawn first. False: the piece goes through fx_put_plain.
bool fx_direct_piece(vxEffectRequest* request, int source_width, int source_height, int64_t sx, int64_t sy, int64_t w,
                     int64_t h, int64_t dx, int64_t dy, vxFxDirectPiece* out);

// Copies direct pieces of whole images (pieces[i] from images[i], in that
// order, so that a later one covers an earlier one) into the picture buffer
// band by band, each band shown as soon as its rows are drawn: the window
// is refreshed from rows still in the processor's cache, and pieces that
// tile a band's rows side by side in one refresh.
void fx_copy_direct(const vxFxDirectPiece* pieces, vxBitmap* const* images, int count);

// The whole new or old picture (the rectangle's size) scaled nearest to
// w x h, as scale_image_set scales it, straight into the display's picture
// buffer at (x, y) (display coordinates) and shown band by band; false when
// it cannot go there (the caller then draws through the output blit).
bool fx_put_scaled_direct(vxEffectRequest* request, vxBitmap* source, int64_t x, int64_t y, int64_t w, int64_t h);

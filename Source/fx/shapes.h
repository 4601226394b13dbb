// Effects 97, 98 and 114: a clock hand sweeping clockwise from the top
// centre, a five-pointed star and an ellipse of the picture's proportions
// growing from the centre, each revealing the new picture through a polygon
// filled into a work mask that accumulates over the run. Also the two
// operations they share with the dissolve and the roll: a piece of a picture
// drawn through a mask or alpha channel in either drawing mode, and a mask
// combined with an alpha channel.
#pragma once

#include "fx/effect.h"

vxErrorCode fx_clockwipe(vxEffectRequest* request, int* done);
vxErrorCode fx_star(vxEffectRequest* request, int* done);
vxErrorCode fx_sun(vxEffectRequest* request, int* done);
void fx_clockwipe_free(vxEffectRequest* request, int completed);
void fx_star_free(vxEffectRequest* request, int completed);
void fx_sun_free(vxEffectRequest* request, int completed);

// Draws the w x h rectangle at (sx, sy) of the source at (dx, dy) of the
// display picture: in layer mode into the target layer's scratch images (at
// dx - x, dy - y of the request) through the mask or alpha channel with the
// layer flags (held back while replaying); in direct mode the background's
// rectangle (sx, sy) and the source through its planes are composed in the
// work bitmap, whose w x h corner then goes out opaque with the blit flags.
void fx_masked_piece(vxBitmap* source, int sx, int sy, vxBitmap* destination, int dx, int dy, int w, int h,
                     int source_width, int source_height, int destination_width, int destination_height, int blit_flags,
                     int layer_flags, vxBitmap* background, vxMask* mask, vxBitmap* work, vxAlphaChannel* alpha,
                     vxEffectRequest* request);

// output = source where the mask bit is set and 0 where it is clear (the
// other way round with invert), width x height, each plane by its own bytes
// per row.
void fx_mask_alpha(vxMask* mask, vxAlphaChannel* output, vxAlphaChannel* source, int width, int height, int invert);

// Effects 132, 133, 138 and 139, drawn pixel by pixel through the pixel
// engine's kernels: the strudel swirls the new picture in, the dissolve
// reveals it in a random order fixed at set-up, and the pixel zooms show it
// through square blocks that shrink to single pixels (the second one first
// coarsens the old picture).
#pragma once

#include "fx/effect.h"
#include "gfx/bitmap.h"

// Direct mode: *out locked at the rectangle's top-left pixel of the
// display's picture buffer, when a whole frame may be written straight into
// it (fx_direct_picture gives it, the rectangle lies inside it, it has the
// pixel format of the new picture locked in n); the routine then shows the
// rectangle with fx_show_drawn. False otherwise.
bool fx_direct_frame(vxEffectRequest* request, const vxBitmapLock& n, vxBitmapLock* out);

vxErrorCode fx_strudel(vxEffectRequest* request, int* done);
vxErrorCode fx_dissolve(vxEffectRequest* request, int* done);
vxErrorCode fx_pixelzoom(vxEffectRequest* request, int* done);
void fx_strudel_free(vxEffectRequest* request, int completed);
void fx_dissolve_free(vxEffectRequest* request, int completed);
void fx_pixelzoom_free(vxEffectRequest* request, int completed);

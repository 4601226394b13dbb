// Effects 132, 133, 138 and 139, drawn pixel by pixel through the pixel
// engine's kernels: the strudel swirls the new picture in, the dissolve
// reveals it in a random order fixed at set-up, and the pixel zooms show it
// through square blocks that shrink to single pixels (the second one first
// coarsens the old picture).
#pragma once

#include "fx/effect.h"
#include "gfx/bitmap.h"

vxErrorCode fx_strudel(vxEffectRequest* request, int* done);
vxErrorCode fx_dissolve(vxEffectRequest* request, int* done);
vxErrorCode fx_pixelzoom(vxEffectRequest* request, int* done);
void fx_strudel_free(vxEffectRequest* request, int completed);
void fx_dissolve_free(vxEffectRequest* request, int completed);
void fx_pixelzoom_free(vxEffectRequest* request, int completed);

// Effects 99, 100, 118, 119, 128-131: turndowns, which fold the rectangle
// at its middle like a page; zoom in, which shrinks the old picture to a
// point on a colour and grows the new one from it, and zoom out, which
// magnifies the old picture's middle to a point and shrinks a magnified
// new one back to full size (all four for background pictures only); and
// the strange pushes, which slide the new picture in from both sides at
// once, odd rows from one side and even rows from the other. All can draw
// any frame directly.
#pragma once

#include "fx/effect.h"

vxErrorCode fx_turndown(vxEffectRequest* request, int* done);
vxErrorCode fx_zoom_inout(vxEffectRequest* request, int* done);
void fx_fold_free(vxEffectRequest* request, int completed);
vxErrorCode fx_strangepush(vxEffectRequest* request, int* done);
void fx_strangepush_free(vxEffectRequest* request, int completed);

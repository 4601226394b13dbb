// Effects 30-37: lines that lay the new picture down one pixel line at a
// time (every other line first, or from both ends at once), and reveals that
// sweep a band from one edge to the opposite one. New image only; replayed
// to seek.
#pragma once

#include "fx/effect.h"

vxErrorCode fx_reveal_left(vxEffectRequest* request, int* done);
vxErrorCode fx_reveal_right(vxEffectRequest* request, int* done);
vxErrorCode fx_reveal_top(vxEffectRequest* request, int* done);
vxErrorCode fx_reveal_bottom(vxEffectRequest* request, int* done);
vxErrorCode fx_vlines(vxEffectRequest* request, int* done);
vxErrorCode fx_hlines(vxEffectRequest* request, int* done);
vxErrorCode fx_vlines2(vxEffectRequest* request, int* done);
vxErrorCode fx_hlines2(vxEffectRequest* request, int* done);

// Effects 0-29: stripes flying in alternately from both sides, blinds that
// open band by band, curtains opening from the middle or closing from the
// edges, bars growing first as columns and then as rows of a 16-pixel grid,
// and quarters that uncover the left half downwards and the right half
// upwards. They draw from the new image only and are replayed to seek.
#pragma once

#include "fx/effect.h"

vxErrorCode fx_hstripes(vxEffectRequest* request, int* done);
vxErrorCode fx_vstripes(vxEffectRequest* request, int* done);
vxErrorCode fx_hblinds(vxEffectRequest* request, int* done);
vxErrorCode fx_vblinds(vxEffectRequest* request, int* done);
vxErrorCode fx_curtain_open_h(vxEffectRequest* request, int* done);
vxErrorCode fx_curtain_open_v(vxEffectRequest* request, int* done);
vxErrorCode fx_curtain_close_h(vxEffectRequest* request, int* done);
vxErrorCode fx_curtain_close_v(vxEffectRequest* request, int* done);
vxErrorCode fx_bars(vxEffectRequest* request, int* done);
vxErrorCode fx_quarters(vxEffectRequest* request, int* done);

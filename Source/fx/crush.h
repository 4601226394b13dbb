// Effects 120-127: the crushes, in which the new picture grows scaled from
// one edge and squeezes the old one against the opposite edge, and the
// flip-coins, in which the old picture is squeezed to a line over a colour
// field and the new one opens out from it. Background pictures and layers
// standing in for one only; pieces are opaque.
#pragma once

#include "fx/effect.h"

vxErrorCode fx_crush(vxEffectRequest* request, int* done);
vxErrorCode fx_flipcoin(vxEffectRequest* request, int* done);

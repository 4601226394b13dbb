// Effects 38-46 and 88-96: a rectangle of the new picture, shaped like the
// effect rectangle, grows from one of nine anchors until it covers the
// picture, or the new picture closes in on a hole of the old one that
// shrinks towards one of nine anchors. Each frame draws only the ring
// between the previous rectangle and the current one; replayed to seek.
#pragma once

#include "fx/effect.h"

vxErrorCode fx_rect(vxEffectRequest* request, int* done);
vxErrorCode fx_rect_back(vxEffectRequest* request, int* done);

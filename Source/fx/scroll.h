// Effects 47-69: the scrolls move the new picture in from outside the display
// (or out to it, for hide and remove runs) along a move path, with an
// embedded move of the move engine; the stretches and zooms grow the new
// picture, scaled, from an edge, a centre line, the centre, a side or a
// corner of the rectangle up to its full size, or shrink it away.
#pragma once

#include "fx/effect.h"

vxErrorCode fx_scroll(vxEffectRequest* request, int* done);
void fx_scroll_free(vxEffectRequest* request, int completed);
vxErrorCode fx_stretch(vxEffectRequest* request, int* done);

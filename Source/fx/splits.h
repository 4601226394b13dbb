// Effects 105-109: pieces of the new picture uncovered in place. Splits
// open each half of the rectangle from its quarter line; quadrect grows a
// rectangle in two opposite quadrants and then in the other two; swiss
// grows one from each corner; the spiral uncovers a grid of 7 x 6 cells
// clockwise from the top right corner inwards. Replayed to seek.
#pragma once

#include "fx/effect.h"

vxErrorCode fx_split(vxEffectRequest* request, int* done);
vxErrorCode fx_quadrect(vxEffectRequest* request, int* done);
vxErrorCode fx_swiss(vxEffectRequest* request, int* done);
vxErrorCode fx_spiral(vxEffectRequest* request, int* done);

// Effects 84-87: the new picture unrolled like a carpet from the left or top
// edge, the still-rolled part drawn as a cylinder whose face shows the
// picture's columns (or rows) squeezed by an arc-cosine projection; small
// cylinders for the rolls, large ones for the wallpapers. Hide and remove
// runs roll the picture back up.
#pragma once

#include "fx/effect.h"

vxErrorCode fx_roll(vxEffectRequest* request, int* done);
void fx_roll_free(vxEffectRequest* request, int completed);

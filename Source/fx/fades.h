// Effects 115-117 and 134-137, which change the whole rectangle every
// frame: the crossfade blends from the old picture to the new one; the fade
// takes the old picture to a colour and the colour to the new picture; the
// blend shows the new picture at once, takes it to the colour and back; the
// waters ripple the new picture in. In layer mode they work on the scratch
// alpha channel.
#pragma once

#include "fx/effect.h"

vxErrorCode fx_crossfade(vxEffectRequest* request, int* done);
vxErrorCode fx_fade(vxEffectRequest* request, int* done);
vxErrorCode fx_water(vxEffectRequest* request, int* done);
void fx_crossfade_free(vxEffectRequest* request, int completed);
void fx_fade_free(vxEffectRequest* request, int completed);
void fx_water_free(vxEffectRequest* request, int completed);

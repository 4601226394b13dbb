// Effects 101-104, 110-112: slides, in which the old picture slides out
// over a colour and the new one slides back in from the same side; cards,
// in which the two pictures part along a moving seam and come back together
// with the new one in place (both for background pictures only, drawing
// any frame directly); and up-and-down, which uncovers the new picture in
// eight columns, one growing down and one up at a time (replayed).
#pragma once

#include "fx/effect.h"

vxErrorCode fx_slide(vxEffectRequest* request, int* done);
vxErrorCode fx_card(vxEffectRequest* request, int* done);
vxErrorCode fx_upndown(vxEffectRequest* request, int* done);

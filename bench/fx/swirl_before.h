// The swirl kernel as it was before its rework, for the effects benchmark.
#pragma once

#include "gfx/water_swirl.h"

// One frame of ARGB32 pictures sharing one stride (and an alpha plane of
// that stride), as fx_swirl_32 made it before; false (nothing drawn) for any
// other case or without AVX2.
bool swirl_before_32(const vxSwirlParams* p, int frame);

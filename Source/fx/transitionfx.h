// What the rest of the player uses of the transition engine: it runs its
// effects as asynchronous drawing objects of kind ADF_FX and registers the
// transitionfx library (core/library.h).
#pragma once

#include "core/types.h"

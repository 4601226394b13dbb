// Stand-in for the bitmap scaler's teardown until the scaler is built.
#include "core/standin.h"
#include "gfx/shutdown.h"

VX_STANDIN void scale_buffers_free() {}

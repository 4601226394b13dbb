// Stand-in for the transition library until it is built.
#include "core/library.h"
#include "core/standin.h"

VX_STANDIN vxErrorCode open_transitionfx_library(vxVMState*) { return 0; }

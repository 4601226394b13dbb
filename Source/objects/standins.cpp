// Stand-ins for the picture objects until they are built: the moveobject
// library registers nothing.
#include "core/library.h"
#include "core/standin.h"

VX_STANDIN vxErrorCode open_moveobject_library(vxVMState*) { return 0; }

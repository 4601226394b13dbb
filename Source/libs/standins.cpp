// Stand-ins for the system library until it is built.
#include "core/errors.h"
#include "core/library.h"
#include "core/mem.h"
#include "core/standin.h"
#include "libs/libs.h"

// Defines system library functions that do nothing: each returns 0, so a script call gets no
// results and no error, and opening the library succeeds without registering any function name or
// constant.
VX_STANDIN int count_timers() { return 0; }

VX_STANDIN void free_system_objects() {}

VX_STANDIN int GetCommandLine(vxVMState*) { return 0; }
VX_STANDIN int GetProgramInfo(vxVMState*) { return 0; }
VX_STANDIN int GetConstant(vxVMState*) { return 0; }
VX_STANDIN int GetLastError(vxVMState*) { return 0; }
VX_STANDIN int ExitOnError(vxVMState*) { return 0; }
VX_STANDIN int DebugOutput(vxVMState*) { return 0; }
VX_STANDIN int Sort(vxVMState*) { return 0; }

VX_STANDIN vxErrorCode open_system_library(vxVMState*) { return 0; }

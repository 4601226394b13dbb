// Stand-ins for the data, file, system and event libraries until they are
// built: no handles open, no handlers installed, queues empty.
#include "core/errors.h"
#include "core/library.h"
#include "core/mem.h"
#include "core/standin.h"
#include "libs/event_queue.h"
#include "libs/libs.h"

VX_STANDIN vxEventHandlerSlot g_global_event_handlers[VX_GLOBAL_HANDLER_COUNT] = {
    {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};

VX_STANDIN int dispatch_events(vxVMState*) { return 0; }
VX_STANDIN void remove_layer_button(vxVMState*, vxBGPic*, vxLayer*) {}
VX_STANDIN vxErrorCode find_interval(vxObjectId id, vxInterval** out) {
  *out = nullptr;
  return id.handle ? ERR_OBJECT_NOT_FOUND : ERR_INTERVAL_NOT_FOUND;
}
VX_STANDIN vxErrorCode find_timeout(vxObjectId id, vxTimeout** out) {
  *out = nullptr;
  return id.handle ? ERR_OBJECT_NOT_FOUND : ERR_TIMEOUT_NOT_FOUND;
}
VX_STANDIN vxErrorCode find_memblock(vxObjectId id, vxMemBlock** out) {
  *out = nullptr;
  return id.handle ? ERR_OBJECT_NOT_FOUND : ERR_MEMORY_BLOCK_NOT_FOUND;
}
VX_STANDIN int count_directory_handles() { return 0; }
VX_STANDIN int count_memblocks() { return 0; }
VX_STANDIN int count_timers() { return 0; }

VX_STANDIN void free_system_objects() {}
VX_STANDIN void free_dos_objects() {}
VX_STANDIN void free_all_memblocks() {}
VX_STANDIN void free_event_objects() {}

VX_STANDIN int CreateButton(vxVMState*) { return 0; }
VX_STANDIN int CreateKeyDown(vxVMState*) { return 0; }
VX_STANDIN int OpenFile(vxVMState*) { return 0; }
VX_STANDIN int GetCommandLine(vxVMState*) { return 0; }
VX_STANDIN int GetProgramInfo(vxVMState*) { return 0; }
VX_STANDIN int GetConstant(vxVMState*) { return 0; }
VX_STANDIN int GetLastError(vxVMState*) { return 0; }
VX_STANDIN int ExitOnError(vxVMState*) { return 0; }
VX_STANDIN int DebugOutput(vxVMState*) { return 0; }
VX_STANDIN int Sort(vxVMState*) { return 0; }
VX_STANDIN int WriteFunction(vxVMState*) { return 0; }

VX_STANDIN vxErrorCode open_string_library(vxVMState*) { return 0; }
VX_STANDIN vxErrorCode open_math_library(vxVMState*) { return 0; }
VX_STANDIN vxErrorCode open_dos_library(vxVMState*) { return 0; }
VX_STANDIN vxErrorCode open_event_library(vxVMState*) { return 0; }
VX_STANDIN vxErrorCode open_system_library(vxVMState*) { return 0; }
VX_STANDIN vxErrorCode open_memblock_library(vxVMState*) { return 0; }

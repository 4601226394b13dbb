// What the rest of the player uses of the dos, string, math, system, memblock
// and event libraries.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxVMState;
struct vxDisplay;
struct vxBGPic;
struct vxLayer;
struct vxFileHandle;
struct vxTimedCallback;
struct vxMemBlock;

// A script callback slot: references to the function and its user data, -1 = none.
struct vxEventHandlerSlot {
  int functionRef;
  int userDataRef;
};

// The process-wide handlers: onsampleloop, onsampleend, onmusicend, onarexx.
constexpr int VX_GLOBAL_HANDLER_COUNT = 4;
extern vxEventHandlerSlot g_global_event_handlers[VX_GLOBAL_HANDLER_COUNT];

// Deletes the button of the BGPic that is bound to the layer, if any (the
// layer engine calls it whenever a layer goes).
void remove_layer_button(vxVMState* L, vxBGPic* bgpic, vxLayer* layer);
// Deletes every button of a BGPic that is being destroyed.
void free_bgpic_buttons(vxBGPic* bgpic);
// A display goes away: the event dispatcher lets go of its entry and cursor
// on it (called beside os_event_forget_display).
void dispatcher_forget_display(const vxDisplay* display);
// Binds the buttons of the BGPic that follow a layer to the layer that
// replaces it.
void rebind_layer_buttons(vxBGPic* bgpic, vxLayer* old_layer, vxLayer* new_layer);
void refresh_whole_display(vxDisplay* display, int flags);
// The run's start-up configuration (registry entry "clargs").
struct vxStartupConfig;
vxStartupConfig* get_command_line_info(vxVMState* L);

// Packed files: inflates the zlib stream after a four-byte magic (the three
// characters and a zero byte) and four further bytes at offset into a new
// destination file.
vxErrorCode compress_packed_file(const char* magic, const char* source, const char* destination, int64_t* out_size);
vxErrorCode decompress_packed_file(const char* magic, const char* source, const char* destination, int64_t offset,
                                   int64_t* out_size);

enum vxFileMode : int {
  MODE_READWRITE = 1004,
  MODE_READ = 1005,
  MODE_WRITE = 1006,
};

vxErrorCode find_file_handle(vxObjectId id, vxFileHandle** out);
vxErrorCode find_interval(vxObjectId id, vxTimedCallback** out);
vxErrorCode find_timeout(vxObjectId id, vxTimedCallback** out);
vxErrorCode find_memblock(vxObjectId id, vxMemBlock** out);
int count_file_handles();
int count_directory_handles();
int count_memblocks();
int count_timers();

void free_system_objects();
void free_dos_objects();
void free_all_memblocks();
void free_event_objects();

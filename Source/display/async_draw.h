// Asynchronous drawing objects: a transition, an object move or an anim that
// a script runs frame by frame. The command that starts one registers an
// object with its callbacks and hands the script its handle; the script
// steps it with AsyncDrawFrame until the call reports that it is finished.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxDisplay;
struct vxBGPic;
struct vxLayer;

// The kinds (script constants ADF_FX, ADF_MOVEOBJECT, ADF_ANIM).
enum vxAsyncDrawKind : int {
  ADF_FX = 0,
  ADF_MOVEOBJECT = 1,
  ADF_ANIM = 2,
};

// Operations of the control callback.
enum vxAsyncDrawControlOp : int {
  ASYNC_LAYER_REPLACED = 0,    // argument: the layer a new one replaced; follow it
  ASYNC_LAYER_CHANGED = 1,     // argument: the layer that changed; re-initialise, keep the progress
  ASYNC_FRAME_COUNT = 2,       // result: the number of frames
  ASYNC_CURRENT_FRAME = 3,     // result: the frame shown last (0 before the first)
  ASYNC_SEEK = 4,              // argument: int* frame; result: 0 or an error code
  ASYNC_REFRESH = 5,           // refreshes what the object shows
  ASYNC_REPORT_LAYER = 6,      // argument: vxLayer** that receives the layer it drives
  ASYNC_TRANSITION_BGPIC = 7,  // argument: vxBGPic** (ADF_FX: the BGPic being brought in)
  ASYNC_DRAWING = 8,           // argument: int* 1 before a frame is drawn, 0 after
};

// Draws the next frame; sets *done when it was the last. 0 or an error code.
using vxAsyncDrawFrameFn = vxErrorCode (*)(void* user_data, int32_t* done);
// Brings the effect to its end state (finish) or releases the creator's
// state (free); completed 1 when the object ran to its end.
using vxAsyncEndFn = void (*)(void* user_data, int completed);
using vxAsyncControlFn = int (*)(int operation, void* argument, void* user_data);

struct vxAsyncDraw {
  vxAsyncDraw* next;
  int id;              // always 0: scripts know these objects by handle only
  void* handle;        // the record's own address
  vxDisplay* display;  // current when the object was made
  int kind;            // vxAsyncDrawKind
  int32_t done;
  vxAsyncDrawFrameFn drawFrame;
  void* object;              // the creator's, not used here
  vxAsyncEndFn finish;       // none: nothing to finish
  vxAsyncEndFn free;         // always given
  vxAsyncControlFn control;  // none: no frames to count or seek
  void* userData;
};

extern vxAsyncDraw* async_draw_list;

// Registers an object bound to the current display (appended); out (may be
// none) receives it. 0 or 1000.
vxErrorCode add_async_draw(int kind, vxAsyncDrawFrameFn draw_frame, void* object, vxAsyncEndFn finish,
                           vxAsyncEndFn free, vxAsyncControlFn control, void* user_data, vxAsyncDraw** out);
// 1041 for a handle that names no object, 1326 for a number (none has one).
vxErrorCode find_async_draw(vxObjectId id, vxAsyncDraw** out);
int count_async_draws();
// The control callback's answer, -1 without a callback.
int async_draw_control(vxAsyncDraw* object, int operation, void* argument);

// AsyncDrawFrame's refusals by the current display's output mode: 0, 1229,
// 1339, 1082, 1147 or 1167.
vxErrorCode check_async_draw_output();
// Steps the object (has_frame 0), or goes to the frame; *out_finished is 1
// when the object was finished and freed by this call (the record is gone),
// else the done flag after a seek, else 0. 1379, 1078, 1094 or the callback's
// error (the object stays).
vxErrorCode async_draw_frame(vxAsyncDraw* object, int has_frame, int frame, int* out_finished);
// Stops the object without finishing it and frees it.
void cancel_async_draw(vxAsyncDraw* object);
// Finishes the object at once (its done flag as completed) and frees it.
void finish_async_draw(vxAsyncDraw* object);

// Calls every object's control callback in list order.
void broadcast_async_control(int operation, void* argument);
// The BGPic a running transition brings in, or none.
vxBGPic* find_transition_bgpic();
// 1 when some object reports the layer as its own.
int is_async_draw_object(vxLayer* layer);
// Cancels the transitions (ADF_FX) that report the layer as their own, so
// that none of them is left holding it when it is freed.
void cancel_layer_transitions(vxLayer* layer);
// display_has_async_draws and free_all_async_draws are in display/display.h.

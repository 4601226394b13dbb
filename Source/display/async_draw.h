// What the layer engine and display scaling use of asynchronous drawing
// objects (transitions, moves and anims stepped by the script).
#pragma once

struct vxBGPic;
struct vxLayer;

// Control operations the layer engine sends to every object.
enum : int {
  ASYNC_LAYER_REPLACED = 0,  // argument: the layer a new one replaced
  ASYNC_LAYER_CHANGED = 1,   // argument: the layer that was re-rendered or moved
};

// Calls every object's control callback in list order.
void broadcast_async_control(int operation, void* argument);
// The BGPic a running transition brings in, or none.
vxBGPic* find_transition_bgpic();
// 1 when some object reports the layer as its own.
int is_async_draw_object(vxLayer* layer);

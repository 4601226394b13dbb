// Transitions run as asynchronous drawing objects (kind ADF_FX): the script
// steps them frame by frame or jumps to a frame while it changes its layers;
// a layer that is replaced or changed under a running transition in layer
// mode takes the transition along at the same progress. Also the parts of
// the engine that the callbacks share with it.
#pragma once

#include "fx/effect.h"

struct vxAsyncDraw;

// Registers the request (set up, in phase 1) as an ADF_FX object bound to the
// current display; 0 or 1000.
vxErrorCode fx_register_async(vxEffectRequest* request, vxAsyncDraw** out);
// The four callbacks.
vxErrorCode fx_async_step(void* request, int32_t* done);
void fx_async_finish(void* request, int flag);
void fx_async_free(void* request, int completed);
int fx_async_control(int operation, void* argument, void* request);

// The engine's steps that the callbacks repeat: the target layer's images
// (for a part layer a copy of the part), the picture a "bgpicemu" layer
// stands in for rendered into the new image, and the snapshot of what lies
// under the effect rectangle (the layer shown or hidden meanwhile).
vxErrorCode fx_take_layer_image(vxEffectRequest* request);
void fx_render_emulated(vxEffectRequest* request);
vxErrorCode fx_snapshot_under(vxEffectRequest* request, int layer_shown);
// The snapshot the effect draws from, when it takes one: a background
// picture's previous picture (moved: it is freed as the snapshot only),
// else what lies under the rectangle.
vxErrorCode fx_take_snapshot(vxEffectRequest* request);

// The target layer (also the embedded reference of the routine's private
// data); none once it is gone.
void fx_set_target_layer(vxEffectRequest* request, vxLayer* layer);
// The part offset of a part layer: set to 0 while the scratch images hold
// just the part (saved once), and put back.
void fx_save_part_offset(vxEffectRequest* request);
void fx_restore_part_offset(vxEffectRequest* request);
// Frees the effect-image slots of the layer's records (each plane once).
void fx_free_effect_slots(vxLayer* layer);

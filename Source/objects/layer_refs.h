// Layers that refer to objects: copy-on-write when an object that layers show
// is changed, and re-pointing when it is freed.
#pragma once

#include "core/types.h"

struct vxVMState;
struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;
struct vxTransform;
struct vxLayerOptions;
struct vxClipRegion;

// Makes a private copy of an object for the layers that show it; 0 or an error code.
using vxCopyForLayersFn = vxErrorCode (*)(void* record, vxNewObjectId new_id, void** out_copy_handle);

vxErrorCode copy_on_write_for_layers(int type, vxObjectId object, vxCopyForLayersFn copier, void* record,
                                     void** out_copy_handle);
int retarget_object_layers(int type, vxObjectId object, void* new_handle);
int is_object_used_by_layers(int type, vxObjectId object);
void forget_clip_region_in_layers(vxClipRegion* region);
vxErrorCode insert_brush_layer(vxVMState* L, int type, vxObjectId id, int part_x, int part_y, int x, int y, int width,
                               int height, const vxTransform* transform, const vxLayerOptions* options,
                               vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha, int position, int insert_flags);

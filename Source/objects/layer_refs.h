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

struct vxBGPic;

// Every layer of every background picture is scanned. A layer shows an
// object of a kind when its type is the kind (a BRUSH also through BRUSHPART
// layers; background pictures are passed as BGPICPART) and its source is the
// object's {id, handle}. A CLIPREGION is passed as {0, the region} and is
// used by a layer whose content record clips to it.

// When layers show the object, the copier makes one copy (automatic id) and
// every layer that showed the object shows the copy; out gets its handle.
// Nothing happens (0, out untouched) when no layer shows it or no copier is
// given; the copier's error changes no layer.
vxErrorCode copy_on_write_for_layers(int type, vxObjectId object, vxCopyForLayersFn copier, void* record,
                                     void** out_copy_handle);
// Re-points every layer that shows the object to {0, new handle}; 1 when
// there was one. For CLIPREGION: 1 when a layer uses the region new_handle.
int retarget_object_layers(int type, vxObjectId object, void* new_handle);
int is_object_used_by_layers(int type, vxObjectId object);
// Clears the region from the three records of every layer.
void forget_clip_region_in_layers(vxClipRegion* region);
// Clears the region from the sprite instances of every background picture
// and refreshes the union of those on the current display's picture.
void forget_clip_region_in_sprites(vxClipRegion* region);
// 1 when the rectangle overlaps a sprite instance of the picture.
int rect_overlaps_sprites(vxBGPic* bgpic, int x, int y, int width, int height);
// A layer that shows a brush, a brush part or a background-picture part:
// the record (part origin, requested position, untransformed size) goes with
// the planes to insert_layer; 1000 (planes freed) when it cannot be made.
vxErrorCode insert_brush_layer(vxVMState* L, int type, vxObjectId id, int part_x, int part_y, int x, int y, int width,
                               int height, const vxTransform* transform, const vxLayerOptions* options,
                               vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha, int position, int insert_flags);

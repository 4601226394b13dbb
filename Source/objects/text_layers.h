// What the layer engine uses of text objects and of the text formatter: the
// images of a TEXTOBJECT layer's object, the rendering of TEXTOBJECT, TEXTOUT
// and PRINT layers, and the collection of text objects freed while layers
// showed them.
#pragma once

#include "core/types.h"

struct vxVMState;
struct vxLayer;
struct vxLayerParams;
struct vxRefreshRect;
struct vxTransform;
struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;

// The rendered images and size of the text object a layer shows (detached
// ones too); the layer keeps the record it found while no object list
// changes, as for brushes.
vxErrorCode text_object_layer_image(vxLayer* layer, vxBitmap** out_bitmap, vxMask** out_mask,
                                    vxAlphaChannel** out_alpha, int* out_width, int* out_height);
// Renders a text layer's content into the record (the layer engine's
// CONTENTF_* flags; second: the layer, or the insert position).
vxErrorCode render_text_layer_content(vxVMState* L, vxLayer* layer, void* second, vxLayerParams* record,
                                      vxRefreshRect* geometry, const vxTransform* transform, int flags);
// Frees the text objects that were detached while layers showed them, once
// no layer does.
void collect_detached_text_objects();

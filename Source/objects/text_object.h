// Text objects: formatted text rendered once into a picture that the script
// shows, moves, transforms, copies and frees like a brush. Each keeps the
// text record it was made from, so that it is rendered again from the text
// (not from its pixels) when it is scaled or rotated, or when a layer shows
// it under a transform. Look-up, locks, copy-on-write and detaching follow
// the rules of every picture object (objects/object_rules.h).
#pragma once

#include "core/types.h"
#include "display/transform.h"
#include "objects/picture_drawer.h"

struct vxVMState;
struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;
struct vxLayer;
struct vxLayerParams;
struct vxLayerOptions;
struct vxRefreshRect;
struct vxTextLayerParams;

struct vxTextObject {
  vxTextObject* next;
  int id;        // 0 for an automatic identifier and once detached
  void* handle;  // the record's own address for Nil-created and detached records
  vxBitmap* bitmap;
  vxMask* mask;  // one of mask and alpha is set
  vxAlphaChannel* alpha;
  int width, height;                  // of the current picture
  int unscaledWidth, unscaledHeight;  // at creation: what scaling refers to
  // Where the picture starts relative to the drawing position (<= 0: italic
  // overhang, shadow, edge); 0 while the object is rotated.
  int xOffset, yOffset;
  int lockCount;  // raised while an effect or a move draws the object
  int detached;
  vxTextLayerParams* params;  // owned: the style, text, align and wrap width at creation
  vxTransform transform;      // identity at creation
};

extern vxTextObject* text_object_list;

// Flags: vxFindFlags. 1041 / 1175 / 1314 or the copy-on-write error.
vxErrorCode find_text_object(vxObjectId id, vxTextObject** out, int flags);
// Formats the text with the current style (align, wrap width 0: none) into
// a new object under the identifier; an old object of that number goes
// first. 1055 for a negative wrap width, the old object's 1314, the
// formatter's error or 1000; nothing is created on failure.
vxErrorCode create_text_object(vxVMState* L, vxNewObjectId id, const char* text, int align, int wrap_width,
                               vxTextObject** out);
// A TEXTOBJECT layer of the object (its planes come from the object): the
// record's requested position and untransformed size, and the layer's
// rectangle. 0, 1000 or the insertion's error.
vxErrorCode add_text_object_layer(vxVMState* L, vxObjectId id, int param_x, int param_y, int param_width,
                                  int param_height, int x, int y, int width, int height, const vxTransform* transform,
                                  const vxLayerOptions* layer_options, int position, int flags);
// Draws the object at x, y (position constants allowed), or inserts a layer
// while layers are on. Without a transform the object's own is taken, with
// the display options (none: nothing more) applied to it. flags: the
// picture drawer's DRAWF_*; with DRAWF_REBUILD the layer engine rebuilds a
// layer at position (the given transform is brought to the object's size).
vxErrorCode display_text_object(vxVMState* L, int position, vxRefreshRect* layer_area, vxObjectId id, int x, int y,
                                vxTransform* transform, const vxDrawOptions* options, int flags);
// Frees the object, or detaches it while layers show it. With report 0 a
// missing object is no error; 1314 for a locked one.
vxErrorCode free_text_object(vxObjectId id, int report);
// A copy of the record under a new identifier (appended); 0 or 1000.
vxErrorCode duplicate_text_object(vxTextObject* source, vxNewObjectId new_id, vxTextObject** out);
// The copier that copy-on-write hands the layers' copy with.
vxErrorCode copy_text_object_for_layers(void* record, vxNewObjectId new_id, void** out_copy_handle);
// CopyTextObject: 1055 for the source's own number; an old object of the
// new number goes first.
vxErrorCode copy_text_object(vxObjectId source, vxNewObjectId new_id, vxTextObject** out);
// Renders the object again from its text, turned by angle degrees (kept
// modulo 360 with its sign) or at width x height (KEEPASPRAT resolved by the
// caller), its other transform kept. The layers that show it keep a copy
// of it as it was. 1041 / 1175 / 1314, the formatter's error; the object is
// unchanged on failure.
vxErrorCode rotate_text_object(vxVMState* L, vxObjectId id, int angle);
vxErrorCode scale_text_object(vxVMState* L, vxObjectId id, int width, int height);
// The layer engine's rendering of a TEXTOBJECT layer (CONTENTF_* flags).
vxErrorCode render_text_object_layer(vxVMState* L, vxLayer* layer, void* second, vxLayerParams* record,
                                     vxRefreshRect* geometry, const vxTransform* transform, int flags);
void free_all_text_objects();
// Records in the list, detached ones included.
int count_text_objects();

// The one path by which brushes, brush parts, anim frames and background
// picture parts reach the output, the display options that drawing and text
// commands share, and pictures under a transform.
#pragma once

#include "core/types.h"

struct vxVMState;
struct vxLayer;
struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;
struct vxTransform;

constexpr int VX_LAYER_NAME_SIZE = 256;

// The layer options of a drawing command's option table.
struct vxLayerOptions {
  char name[VX_LAYER_NAME_SIZE];
  int hidden;
  int insertPosition;  // 0: on top
  int transparency;    // 0..255
  int tintLevel;       // 0..255
  int tintColour;      // 0xRRGGBB
  int special;         // the layer insertion refreshes, not the drawer
};

// Flags of draw_image_object.
enum : int {
  DRAWF_HIDDEN = 1,
  DRAWF_DISPLAYSCALE = 2,
  DRAWF_NOREFRESH = 4,
  DRAWF_REBUILD = 8,
  DRAWF_RERENDER = 0x10,
};

// Flags of the display options' reading and applying.
enum : int {
  DOPT_INIT = 1,
  DOPT_TABLE_REQUIRED = 2,
  DOPT_NO_SIZE = 4,
  DOPT_NO_ROTATE = 8,
  DOPT_SMOOTH_ON_ROTATE = 0x10,
  DOPT_NO_LAYER = 0x20,  // the layer keys are not read
};

// What a drawing command's display option table says, read by the library
// side before the object is found; applying it to the object's size makes
// the transform and the layer options. A key the table does not have is not
// given (its has* field 0).
struct vxDrawOptions {
  int argument;  // the table's argument index; 0: no options (not the last argument)
  int notTable;  // the argument there is no table
  int hasMatrix;
  double matrix[4];
  int hasScaleX, hasScaleY;
  double scaleX, scaleY;
  int hasWidth, hasHeight, width, height;
  int rotation;
  int hasSmooth, smooth;
  int hasAnchorX, hasAnchorY;
  double anchorX, anchorY;
  int layer;  // the layer keys below were read
  int hasHidden, hidden;
  int hasTransparency, hasTint;
  double transparency, tint;  // 0..255 (percentages resolved)
  int hasTintColour, tintColour;
  int hasInsertPos, insertPos;
  int hasName;
  char name[VX_LAYER_NAME_SIZE];
};

// The rectangles of a re-rendered layer (display/layer.h).
struct vxRefreshRect;

// Draws the object (BRUSH, BRUSHPART, ANIM or BGPICPART) on the output, as a
// layer while layers are on. layer_or_position: the layer to re-render
// (DRAWF_RERENDER) or the position of the layer to replace (DRAWF_REBUILD).
// Without a transform the options (none: the defaults) give it.
vxErrorCode draw_image_object(vxVMState* L, void* layer_or_position, vxRefreshRect* refresh, int type, vxObjectId id,
                              int frame, int part_x, int part_y, int x, int y, int width, int height, int with_layers,
                              const vxDrawOptions* options, vxTransform* transform, vxLayerOptions* layer_options,
                              vxBitmap** image_out, int* owned_out, int flags);
// Applies display options (none: only DOPT_INIT's defaults) for a source of
// the size: the transform and, unless none, the layer options. 0, 1140 (no
// table where one is required), 1055 (a matrix that cannot be used, a scale
// of 0, an anchor outside 0..1) or 1370 (an insert position below 0).
vxErrorCode apply_draw_options(const vxDrawOptions* options, int source_width, int source_height, int target_width,
                               int target_height, int smooth, vxTransform* transform, vxLayerOptions* layer_options,
                               int flags);
// New planes of the region under the transform, and where they go.
vxErrorCode transform_image_set(vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha, int part_x, int part_y, int x,
                                int y, int width, int height, double anchor_x, double anchor_y,
                                const vxTransform* transform, int smooth, vxBitmap** out_bitmap, vxMask** out_mask,
                                vxAlphaChannel** out_alpha, int* out_x, int* out_y, int* out_width, int* out_height);
// The size a w x h picture takes under the transform (at least 1 x 1; sides
// that would not fit a plane give 0).
void transformed_size(const vxTransform* transform, int width, int height, int* out_width, int* out_height);
// Inserts a layer that shows an anim frame (the layer engine's record of the
// anim kind); frees the planes and returns 1000 when it cannot.
vxErrorCode insert_anim_layer(vxVMState* L, vxObjectId id, int x, int y, int width, int height,
                              const vxTransform* transform, const vxLayerOptions* options, vxBitmap* bitmap,
                              vxMask* mask, vxAlphaChannel* alpha, int frame, int frame_count, int delay, int position,
                              int flags);

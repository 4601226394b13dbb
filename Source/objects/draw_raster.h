// What the draw library's files share besides draw.h: drawing one outline or
// line through the coverage canvas, the layout of a shadow, the preparation
// of the output, and the last step of every shape: its picture on the
// output, in a new shape layer or in the layer being rendered again.
#pragma once

#include <cstdint>

#include "objects/draw.h"
#include "objects/plane_set.h"

struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;
struct vxClipRegion;
struct vxShapeLayerParams;
struct vxCoverageImage;

// Where a shadow of size s in the direction puts the picture's parts: the
// margins it needs west and north of the edge, where the shadow copy lies
// (east, south) and how much the picture grows along each axis.
struct vxShadowLayout {
  int west, north, east, south;
  int grow_x, grow_y;
};
vxShadowLayout shadow_layout(int size, int direction);

// Draws one polygon (filled, or as a closed outline of the style's outline
// thickness) or one line (line_ends: x1, y1, x2, y2 in target coordinates)
// into the target through a canvas of cw x ch placed at (x, y) of the
// target; points are relative to the canvas. A line of thickness 1 goes
// straight onto the target. Every plotted pixel stays inside the target's
// planes and the clip region's rectangle (none: the planes' bounds). 0, or
// 1000 when the canvas or a lock cannot be made (nothing is drawn then).
vxErrorCode draw_coverage_shape(int x, int y, int cw, int ch, vxBitmap* target, const vxPoint* points, int count,
                                uint32_t colour, int transparency, int mask_mode, int filled, vxMask* target_mask,
                                vxAlphaChannel* target_alpha, const vxClipRegion* clip, vxBitmap* fill_source,
                                const int* line_ends, int line_thickness, int antialias, const vxDrawStyle* style);

// A line of the thickness (2 or more) on a coverage canvas of w x h whose
// pixels start at data, rows step bytes apart: the canvas's own line. A
// horizontal or vertical one with room about it (or laid out as a line's
// picture) is drawn short and its straight middle stretched to the length:
// the same pixels, a few of them drawn, since every column (row) of its
// middle is the same.
void draw_canvas_line(vxCoverageImage* image, uint8_t* data, int step, int w, int h, int x1, int y1, int x2, int y2,
                      int antialias, int thickness);

// Before the first drawing into a selected brush, mask or alpha channel.
vxErrorCode prepare_draw_output();
// 1 when direct drawing and shape pictures go to a layer.
bool draw_layers_on();
// A coordinate, radius or size the draw code can work with.
inline bool draw_value_ok(int64_t v) { return v >= -VX_DRAW_COORD_LIMIT && v <= VX_DRAW_COORD_LIMIT; }
// 0, or 1055 for a picture whose side or pixel count is beyond what one
// plane may hold.
vxErrorCode check_picture_size(int64_t width, int64_t height);

// Where a shape's picture goes once it is made (or, for a shape the layer
// engine renders under its transform, once it was not made).
struct vxShapeOutput {
  int type;
  int x, y;           // placement of the picture's top-left
  int width, height;  // the picture
  int margins[4];     // left, top, right, bottom
  int box_width, box_height;
  int anchor_shift;  // take the anchor off before blitting (not for lines)
  const vxTransform* transform;
  const vxLayerOptions* options;
  vxLayer* target;
  vxRefreshRect* geometry;
  int position;
};
// Hands the picture (taken, whatever happens) to the target layer, a new
// layer of the record, and the output, by the SHAPEF_* flags. 0 or an error.
vxErrorCode output_shape_picture(vxVMState* L, const vxShapeOutput& out, vxShapeLayerParams* record,
                                 vxOwnedPlanes* picture, int flags);
// Where a shape's coverage may go straight onto the output instead of
// through its picture: with layers off and no special output flags or
// options, onto a display or a selected brush without mask or alpha
// targets, no shaped clip region and no sprite under it, when the picture
// could only have been blitted there. The canvas lies at (canvas_x,
// canvas_y) of the picture the shape would make (o.x, o.y); the clipped
// rectangle comes back. 1 when the way is open.
struct vxDirectOutput {
  vxBitmap* target;
  int sx, sy;        // first canvas pixel drawn
  int dx, dy, w, h;  // where, clipped
};
bool direct_output_target(const vxShapeOutput& o, int flags, int64_t canvas_x, int64_t canvas_y, int cw, int ch,
                          vxDirectOutput* out);
// Paints the colour, or the texture (indexed like the canvas), through the
// coverage onto the target as the picture's alpha or mask would have, row
// by row over the runs that hold coverage, and shows the rectangle; binary:
// the coverage is only 0 and 255 (drawn without anti-aliasing).
void composite_direct(const vxDirectOutput& t, const vxAlphaChannel& coverage, uint32_t colour, vxBitmap* texture,
                      int binary);
// A horizontal or vertical thick line (drawn short and stretched by
// draw_canvas_line on the canvas of its picture, w x h, ends relative to
// it) painted onto the output as composite_direct paints that canvas,
// without making it: the short line's caps as they are, its middle one
// coverage value a row (column). false, with nothing drawn, for any other
// line or output, which goes through the canvas.
bool composite_direct_line(const vxDirectOutput& t, int w, int h, int x1, int y1, int x2, int y2, int antialias,
                           int thickness, uint32_t colour);
// A new layer of the shape's type showing the planes (taken; freed with 1000
// when the record cannot be copied), with its own copy of the record and of
// a polygon's vertices.
vxErrorCode shape_to_layer(vxVMState* L, int type, int x, int y, int width, int height, const vxTransform* transform,
                           const vxLayerOptions* options, vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha,
                           const vxShapeLayerParams* record, int position, int flags);

// The draw library's engine: the one process-wide draw style, the geometry
// that turns every shape into a closed outline, the rasteriser that paints
// outlines through a coverage canvas into a picture, the box and line paths,
// shape layers and the entries through which the layer engine renders them
// again, and the pixel operations behind Plot, ReadPixel and Cls.
//
// Matrices are the layer engine's vxTransform: a vector (u, v) maps to
// (m11 u + m21 v, m12 u + m22 v). The draw code's m0, m1, m2, m3 are m11,
// m12, m21, m22.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "display/transform.h"
#include "gfx/mask_ops.h"
#include "objects/picture_drawer.h"

struct vxVMState;
struct vxLayer;
struct vxRefreshRect;

// How a shape is filled (script constants).
enum vxFillStyle : int {
  FILLNONE = 0,  // the outline only
  FILLCOLOR = 1,
  FILLGRADIENT = 2,
  FILLTEXTURE = 3,
};
// A draw constant that names no layer type (the others are the shape layer
// types BOX, CIRCLE, ELLIPSE, LINE, POLYGON and ARC of core/types.h).
constexpr int PLOT = 18;
// The gradient kind; the drawing always paints a linear gradient.
constexpr int GRADIENT_LINEAR = 2;

// Points one scratch buffer holds; no outline has more.
constexpr int VX_DRAW_POINTS = 1001;
// A polygon has at most this many vertices (one more is refused), so that
// it stays within the scratch buffers with its closing point.
constexpr int VX_POLYGON_MAX_VERTICES = 999;
// Coordinates, radii and sizes beyond this magnitude are refused (1055):
// the 16.16 fixed-point work and every size stay far inside 64 bits.
constexpr int64_t VX_DRAW_COORD_LIMIT = int64_t(1) << 30;
// The outline thickness of the style, and the thickness of lines.
constexpr int VX_OUTLINE_MAX_THICKNESS = 255;
constexpr int VX_LINE_MAX_THICKNESS = 64;
// Edge and shadow sizes.
constexpr int VX_DRAW_MIN_SIZE = 1;
constexpr int VX_DRAW_MAX_SIZE = 64;

// Flags of render_shape, render_box, render_line and the re-render entries;
// the layer engine passes its CONTENTF_* words, which have these values.
enum : int {                // vxShapeRenderFlags
  SHAPEF_NOOUTPUT = 1,      // draw nothing on the output (with SHAPEF_REBUILD: the layer is hidden)
  SHAPEF_DISPLAYSCALE = 2,  // added to every layer insertion
  SHAPEF_REBUILD = 8,       // a new layer replaces the one above the insert position
  SHAPEF_RERENDER = 0x10,   // render into the target layer instead of making one
  SHAPEF_MARGINS = 0x40,    // with SHAPEF_RERENDER: the layer stores the margins too
};

// The draw style: every shape copies it when it is drawn, every shape layer
// keeps its own copy. Colours are 0xRRGGBB, edge and shadow colours
// 0xTTRRGGBB (the top byte a transparency, 0 opaque, 255 invisible).
struct vxDrawStyle {
  int fillStyle;  // vxFillStyle
  int formStyle;  // vxStyleFlags: NORMAL, ANTIALIAS, SHADOW, EDGE
  int gradientStyle;
  int gradientStartColour;
  int gradientEndColour;
  int gradientAngle;  // degrees
  vxObjectId textureBrush;
  int edgeSize;  // 1..64
  int edgeColour;
  int shadowSize;       // 1..64
  int shadowDirection;  // vxShadowDirection
  int shadowColour;
  int outlineThickness;  // 1..255: FILLNONE shapes
};

// A point of an outline before it is rounded to pixels.
struct vxDPoint {
  double x, y;
};

// One shape on its way from a script function or a re-render entry to the
// rasteriser. The box of a shape of width w and height h spans 0 .. w-1 and
// 0 .. h-1; x grows to the right, y downwards.
struct vxShape {
  int type;  // BOX, CIRCLE, ELLIPSE, POLYGON, ARC
  int x, y;  // requested position of the box (position constants allowed)
  int width, height;
  int radiusX, radiusY;      // CIRCLE, ELLIPSE, ARC
  int startAngle, endAngle;  // ARC, degrees, both >= 0
  int clockwise;             // ARC
  int roundLevel;            // BOX, 0..100
  const double* points;      // POLYGON: x, y pairs relative to the box, closed
  int pointCount;
  uint32_t colour;  // 0xTTRRGGBB
  const vxDrawStyle* style;
  vxTransform transform;
  vxLayerOptions options;
  vxLayer* targetLayer;           // SHAPEF_RERENDER
  vxRefreshRect* targetGeometry;  // SHAPEF_RERENDER
  int insertPosition;             // SHAPEF_REBUILD
};

// --- the library state --------------------------------------------------------

// The style back to its defaults and the scratch point buffers made (kept
// when already made); 0 or 1000.
vxErrorCode init_draw_library();
// Frees the scratch buffers (at shutdown).
void free_draw_library();
// The current draw style.
vxDrawStyle* get_draw_style();
// The style's invariants in place: outline thickness 1..255, edge and shadow
// size 1..64, a shadow direction above 7 (unsigned) south-east, a fill
// style above 3 (unsigned) FILLNONE.
vxDrawStyle* clamp_draw_style(vxDrawStyle* style);
// The scratch buffers: 0-2 of double points, 3-5 of integer points, each of
// VX_DRAW_POINTS (none before init_draw_library succeeded).
vxDPoint* draw_double_points(int which);
vxPoint* draw_int_points(int which);

// --- geometry -----------------------------------------------------------------

// Degrees between samples of an arc of the radius (the larger radius).
int draw_step_angle(int64_t radius);
// An elliptic arc as points; centre and radii in 16.16 fixed point. With a
// matrix other than the identity the points are rotated about the centre and
// then shifted so that the rotation acts about the anchor of the ellipse's
// box. start, end: degrees, any size (reduced in 64 bits; a sweep beyond 360
// is the whole ellipse). close: a sweep below 360 ends at the centre. bbox:
// the first two points are the corners of the whole ellipse. Writes at most
// capacity points; the count (at least 2) comes back.
int arc_points(int64_t centre_x, int64_t centre_y, int64_t radius_x, int64_t radius_y, const vxTransform* transform,
               double anchor_x, double anchor_y, int64_t start, int64_t end, vxDPoint* out, int capacity, int step,
               int close, int bbox);
// The closed outline of the shape for a box of w x h (round boxes, circles,
// ellipses and arcs already under the shape's transform; square boxes and
// polygons untransformed); the point count, 0 for a type without outline.
int build_shape_outline(const vxShape* shape, int width, int height, vxDPoint* out, int capacity);
// Transforms the points in place about the anchor of a w x h box (each
// product sum truncated toward zero); with normalise the minimum becomes
// (0, 0). Outputs (each may be none): the minimum and the size max - min + 1;
// with no points the minimum is 100000 and the maximum -100000.
void transform_points(const double matrix[4], double anchor_x, double anchor_y, int width, int height, vxPoint* points,
                      int count, int normalise, int* out_min_x, int* out_min_y, int* out_width, int* out_height);
// Reads polygon vertices from the table at the index: x of vertex k at table
// index 2k, y at 2k + 1. vertex_count 0 reads until the first nil x; a
// positive count reads that many (a nil coordinate counts as 0). 1066 for a
// 1000th vertex in either mode, 1189 ("polygon") for a value that is no
// number, 1055 for a coordinate beyond the limit, 1000. On success the points
// (mem_alloc, the caller frees them) are relative to the polygon's box and
// closed; the size and minimum come from the vertices rounded to nearest.
vxErrorCode read_polygon_points(vxVMState* L, int table_index, int vertex_count, int* out_count, double** out_points,
                                int* out_width, int* out_height, int* out_min_x, int* out_min_y);
// Clips the segment (a1, b1)-(a2, b2) to low <= a <= high along a; 0 when it
// lies wholly outside, else 1 with the clipped ends.
int clip_segment_axis(int* a1, int* b1, int* a2, int* b2, int low, int high);

// --- rendering ----------------------------------------------------------------

// Circles, ellipses, arcs, polygons and boxes that are not plain rectangles:
// the shape laid out with its edge and shadow, rasterised, and put on the
// output, into a new shape layer or into the target layer. 0 or an error.
vxErrorCode render_shape(vxVMState* L, vxShape* shape, int flags);
// Boxes (fast paths for plain rectangles) and lines; layer is the target of
// SHAPEF_RERENDER, position the insert position of SHAPEF_REBUILD.
vxErrorCode render_box(vxVMState* L, vxLayer* layer, int position, vxRefreshRect* geometry, const vxDrawStyle* style,
                       int x, int y, int width, int height, int colour, int round_level, const vxTransform* transform,
                       const vxLayerOptions* options, int flags);
vxErrorCode render_line(vxVMState* L, vxLayer* layer, int position, vxRefreshRect* geometry, const vxDrawStyle* style,
                        int x, int y, int x1, int y1, int x2, int y2, int colour, int thickness,
                        const vxTransform* transform, const vxLayerOptions* options, int flags);
// The re-render entries of CIRCLE and ELLIPSE, POLYGON and ARC layers (also
// the script functions' way in): 1055 for a radius <= 0 or a negative angle;
// an arc whose angles are equal draws nothing.
vxErrorCode redraw_ellipse_layer(vxVMState* L, vxLayer* layer, int position, vxRefreshRect* geometry,
                                 const vxDrawStyle* style, int x, int y, int type, int radius_x, int radius_y,
                                 int colour, const vxTransform* transform, const vxLayerOptions* options, int flags);
vxErrorCode redraw_polygon_layer(vxVMState* L, vxLayer* layer, int position, vxRefreshRect* geometry,
                                 const vxDrawStyle* style, int x, int y, int width, int height, const double* points,
                                 int count, int colour, const vxTransform* transform, const vxLayerOptions* options,
                                 int flags);
vxErrorCode redraw_arc_layer(vxVMState* L, vxLayer* layer, int position, vxRefreshRect* geometry,
                             const vxDrawStyle* style, int x, int y, int radius_x, int radius_y, int start_angle,
                             int end_angle, int colour, int clockwise, const vxTransform* transform,
                             const vxLayerOptions* options, int flags);

// --- pixels -------------------------------------------------------------------

// One pixel on the output (1271 with layers on); outside the picture or its
// clip region, or under a masked sprite, nothing is plotted.
vxErrorCode plot_output_pixel(vxVMState* L, int x, int y, uint32_t colour);
// The pixel of the output (1168 outside the picture or its clip region).
vxErrorCode read_output_pixel(int x, int y, uint32_t* out_value);
// Clears the output: a display or a selected picture back to its background
// (layers and sprites removed), a selected brush, mask or alpha channel
// filled. 0, 1372 or the preparation's error.
vxErrorCode clear_output(vxVMState* L, uint32_t colour);

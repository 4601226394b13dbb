// The draw library: what the layer, clip-region and transform code use of it.
#pragma once

#include "core/types.h"
#include "gfx/mask_ops.h"

struct vxVMState;
struct vxLayer;
struct vxTransform;

struct vxDrawStyle {
  int fillStyle;
  int formStyle;
  int gradientStyle;
  int gradientStartColour;
  int gradientEndColour;
  double gradientAngle;
  int textureBrush;
  int edgeSize;
  int edgeColour;
  int shadowSize;
  int shadowDirection;
  int shadowColour;
  int outlineThickness;
};

vxDrawStyle* get_draw_style();
void clamp_draw_style(vxDrawStyle* style);
void transform_points(const double matrix[4], double anchor_x, double anchor_y, int width, int height, vxPoint* points,
                      int count, int shift, int* out_min_x, int* out_min_y, int* out_width, int* out_height);
vxErrorCode read_polygon_points(vxVMState* L, int table_index, int flags, int* out_count, double** out_points,
                                int* out_width, int* out_height, int* out_x, int* out_y);

// Shape renderers (flag 0x10: render into the layer; flag 8: insert a new layer).
vxErrorCode render_box(vxVMState* L, vxLayer* layer, int position, void* geometry, const vxDrawStyle* style, int x,
                       int y, int width, int height, int colour, int round_level, const vxTransform* transform,
                       void* reserved, int flags);
vxErrorCode redraw_ellipse_layer(vxVMState* L, vxLayer* layer, int position, void* geometry, const vxDrawStyle* style,
                                 int x, int y, int type, int radius_a, int radius_b, int colour,
                                 const vxTransform* transform, void* reserved, int flags);
vxErrorCode render_line(vxVMState* L, vxLayer* layer, int position, void* geometry, const vxDrawStyle* style, int x,
                        int y, int x1, int y1, int x2, int y2, int colour, int thickness, const vxTransform* transform,
                        void* reserved, int flags);
vxErrorCode redraw_polygon_layer(vxVMState* L, vxLayer* layer, int position, void* geometry, const vxDrawStyle* style,
                                 int x, int y, int width, int height, const double* vertices, int count, int colour,
                                 const vxTransform* transform, void* reserved, int flags);
vxErrorCode redraw_arc_layer(vxVMState* L, vxLayer* layer, int position, void* geometry, const vxDrawStyle* style,
                             int x, int y, int radius_a, int radius_b, double start_angle, double end_angle, int colour,
                             int clockwise, const vxTransform* transform, void* reserved, int flags);

// The sine and cosine tables of whole degrees: gfx/angle_tables.h.
void free_draw_library();

// Position constants, KEEPASPRAT and the small blit utilities that the
// drawing, text, transition and display code share.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "gfx/mask_ops.h"  // vxPoint

struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;
struct vxClipRegion;

enum vxPositionConstant : int {
  POS_CENTER = -100000,
  POS_LEFT = -90000,
  POS_RIGHT = -80000,
  POS_TOP = -70000,
  POS_BOTTOM = -60000,
  POS_LEFTOUT = -50000,
  POS_RIGHTOUT = -40000,
  POS_TOPOUT = -30000,
  POS_BOTTOMOUT = -20000,
};
constexpr int VX_POSITION_WINDOW = 4999;
constexpr int KEEPASPRAT = 100000;
constexpr int KEEPPOSITION = 100000;
constexpr int USELAYERPOSITION = 100000;
constexpr int VX_NO_POSITION = 99999;  // an absent x or y in {x, y} option readers

// A value inside a constant's window (C - 4999 .. C + 4999) is C with the
// offset value - C; it is placed for an object of size s in a bound of size B
// (0: the current output BGPic, or its clip region). Values outside every
// window come back unchanged.
int resolve_x_position(int value, int object_width, int bound_width, double anchor_x);
int resolve_y_position(int value, int object_height, int bound_height, double anchor_y);
// Resolves KEEPASPRAT from the source's aspect ratio: 0, 1218 or 1055.
vxErrorCode apply_keep_aspect(int source_width, int source_height, int* width, int* height);
// Clips a blit rectangle to the clip region (when given and use_clip), to 0
// and to both sizes; the caller skips the blit when w or h is below 1.
void clip_blit_rect(const vxClipRegion* clip, int* sx, int* sy, int* dx, int* dy, int* w, int* h, int source_width,
                    int source_height, int destination_width, int destination_height, int use_clip);
// Tiles the tile over the rectangle; a tile without size draws nothing.
void tile_blit(vxBitmap* destination, int x, int y, int w, int h, vxBitmap* tile, int tile_width, int tile_height);
// Alpha-plane operations (8-bit planes; rectangles inside both planes).
void blit_alpha_plane(vxAlphaChannel* source, int sx, int sy, vxAlphaChannel* destination, int dx, int dy, int w, int h,
                      int mode, int value);
void clip_blit_alpha_plane(vxAlphaChannel* source, int sx, int sy, vxAlphaChannel* destination, int dx, int dy, int w,
                           int h, int source_width, int source_height, int destination_width, int destination_height,
                           int mode, int value);
void blit_mask_to_alpha(vxMask* mask, int sx, int sy, vxAlphaChannel* destination, int dx, int dy, int w, int h,
                        int value);
void alpha_fill_rect(vxAlphaChannel* alpha, int x, int y, int w, int h, int value);
void alpha_to_mask_rect(vxAlphaChannel* alpha, int sx, int sy, vxMask* mask, int dx, int dy, int w, int h, int mode);
// Per channel a + ((w * (b - a)) >> 8), the shift rounding toward minus infinity.
int mix_rgb(int a, int b, int weight);

// Fills the rectangle of the destination with a two-colour linear gradient
// (0xRRGGBB colours, angle in whole degrees); a missing destination prints a
// console line and draws nothing.
void DRAWGRADIENT(vxBitmap* destination, int x, int y, int w, int h, int colour1, int colour2, int angle);
// Paints a colour (0xRRGGBB) or a texture through an 8-bit coverage plane by
// mode 0-4 (modes 2 and 3 also update the destination alpha plane). The
// rectangle lies inside every plane; the clipping form cuts it first.
void BLTALPHACHANNEL(vxAlphaChannel* coverage, int cx, int cy, vxBitmap* destination, int dx, int dy, int w, int h,
                     int colour, int mode, vxAlphaChannel* destination_alpha, int level, const uint16_t* coverage16,
                     int coverage16_per_row, vxBitmap* texture);
void clip_blt_alpha_channel(vxAlphaChannel* coverage, int cx, int cy, vxBitmap* destination, int dx, int dy, int w,
                            int h, int coverage_width, int coverage_height, int destination_width,
                            int destination_height, int colour, int mode, vxAlphaChannel* destination_alpha, int level,
                            const uint16_t* coverage16, int coverage16_per_row, vxBitmap* texture);

// The bounding box of the w x h rectangle at (x, y) mapped through the 2x2
// matrix {m11, m12, m21, m22} about the anchor point; any output may be none.
void transform_bounds(int x, int y, int w, int h, double anchor_x, double anchor_y, const double matrix[4], int* out_x,
                      int* out_y, int* out_w, int* out_h);
// Points of the ellipse inside its (2rx + 1) x (2ry + 1) box from the first
// to the last whole degree; an arc other than the full circle 0..360 is closed
// through the centre. out holds at least last - first + 3 points; the number
// written comes back (0 when last < first).
int ellipse_points(vxPoint* out, int radius_x, int radius_y, int first, int last);
// One clipping step of a closed polygon against an edge (0 left: x >= e,
// 1 top: y >= e, 2 right: x <= e, 3 bottom: y <= e); out holds at least
// 2 * count points. The number of points written comes back.
int clip_polygon_edge(int count, const vxPoint* points, vxPoint* out, int edge_coordinate, int edge);
// Sets the mask bits inside the polygon by the even-odd rule; points outside
// the mask are clipped to it first. 0 or 1000.
vxErrorCode fill_polygon_mask(vxMask* mask, const vxPoint* points, int count);

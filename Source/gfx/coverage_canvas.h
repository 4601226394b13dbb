// The coverage canvas of the draw library: thick lines, polygon outlines and
// filled polygons drawn in white (255) by OpenCV on a temporary 8-bit canvas,
// which the caller then composites as coverage (wrapping the pixels with
// alpha_wrap). Rows are padded to a multiple of 4 bytes. A call that OpenCV
// refuses leaves the canvas as it was; no exception leaves these functions.
#pragma once

#include <cstdint>

struct vxCoverageImage;

// A zeroed canvas of width x height; *out_image stays none when it cannot be
// made (the caller reports out of memory).
void coverage_image_create(int width, int height, vxCoverageImage** out_image, uint8_t** out_data, int* out_step);
// A line of value 255 and the thickness (256 or more draws nothing),
// anti-aliased or 8-connected.
void coverage_draw_line(vxCoverageImage* image, int x1, int y1, int x2, int y2, int antialias, int thickness);
// points: count (x, y) pairs, copied before use. Thickness above 0: a closed
// polyline (above 255 draws nothing); 0: the filled polygon.
void coverage_draw_polygon(vxCoverageImage* image, const int32_t* points, int count, int antialias, int thickness);
void coverage_image_release(vxCoverageImage* image);

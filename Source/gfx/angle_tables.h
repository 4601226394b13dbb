// The sine and cosine of whole degrees that the draw library's geometry and
// the decomposition of layer transforms look angles up in: 361 entries each,
// entry i holding the sine and the cosine of (360 - i) degrees (entry 0 is
// 360 degrees, entry 360 is 0 degrees), computed with exactly the expression
// that builds rotation matrices, so that a matrix of a whole-degree rotation
// finds its own angle in the tables.
#pragma once

constexpr int VX_ANGLE_TABLE_SIZE = 361;
// Degrees to radians, as every rotation of the player converts them.
constexpr double VX_DEGREES_TO_RADIANS = 0.017453292519943295;

// Made on first use, never freed; the tables do not change.
const double* draw_sin_table();
const double* draw_cos_table();

// The transform record of layers, text and the picture drawer: a 2x2 matrix
// built from a target size, scales and a rotation, or given by the script.
// The matrix maps (x, y) to (x m11 + y m21, x m12 + y m22).
#pragma once

struct vxTransform {
  double m11, m12, m21, m22;
  double scaleX, scaleY;
  int targetWidth, targetHeight;  // 0: the scale factors apply
  int rotation;                   // degrees
  double user[4];                 // m11, m12, m21, m22 as the script gave them
  int userMatrix;                 // 1: the matrix is the user matrix
  int smooth;
  int nonUniform;
  double decomposedX, decomposedY;
  double anchorX, anchorY;  // 0.0 .. 1.0
};

// Zero, then the identity matrix and scales of 1.
void init_transform(vxTransform* t);
// Builds the matrix: a target of 0 is the source size; a target equal to the
// source size takes the scales, any other the target over the source; then
// the rotation (positive turns counter-clockwise on the screen). 0.
int set_transform(vxTransform* t, int target_width, int target_height, int source_width, int source_height,
                  double scale_x, double scale_y, int rotation);
// Rebuilds the matrix from the record's own fields for a new source size.
void update_transform(vxTransform* t, int source_width, int source_height);
// Finds the scales of a matrix made by a whole-degree rotation: the first
// angle of the tables (among those whose cosine has the sign of m11) at which
// m12 / sin and m11 / cos agree within 0.0001 gives the x scale, likewise m22
// and m21 the y scale. 1 when both were found, 0 when not (an x scale found
// stays stored).
int decompose_transform(const vxTransform* t, double* out_scale_x, double* out_scale_y);
// A matrix with rotation or shear is non-uniform unless it decomposes into
// two scales within 0.01 of each other (text is then rendered as a picture
// and transformed); one without keeps its fields.
void transform_check_uniform(vxTransform* t);
// The rectangle with its inclusive corners scaled and rounded to nearest;
// outputs may be none.
void scale_rect(int x, int y, int width, int height, double factor_x, double factor_y, int* out_x, int* out_y,
                int* out_width, int* out_height);
// 1 for a user matrix {m11, m12, m21, m22} that a picture may be mapped
// through: no 0 on the diagonal, finite, and with an inverse (a determinant
// of 0 would map the picture onto a line and divide by zero later).
bool user_matrix_usable(const double m[4]);
// 1 when the matrix is exactly the identity.
inline bool transform_is_identity(const vxTransform* t) {
  return t->m11 == 1.0 && t->m12 == 0.0 && t->m21 == 0.0 && t->m22 == 1.0;
}

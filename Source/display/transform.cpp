// Building transform matrices.
#include "display/transform.h"

#include <cmath>
#include <cstring>

#include "gfx/angle_tables.h"

// Fills the 2x2 matrix of a transform record and answers questions about it. A record starts as
// the identity; update_transform then rebuilds the matrix from the script's four values or from
// target size, scales and rotation. The uniformity check reads the finished matrix, so it has to
// follow a rebuild.
void init_transform(vxTransform* t) {
  std::memset(t, 0, sizeof *t);
  t->m11 = t->m22 = 1.0;
  t->scaleX = t->scaleY = 1.0;
}

int set_transform(vxTransform* t, int tw, int th, int sw, int sh, double sx, double sy, int rotation) {
  if (tw == 0) tw = sw;
  if (th == 0) th = sh;
  if (tw == sw && th == sh) {
    t->m11 = sx;
    t->m22 = sy;
  } else {
    // A source without size keeps the scales instead of dividing by zero.
    t->m11 = sw ? double(tw) / sw : sx;
    t->m22 = sh ? double(th) / sh : sy;
  }
  t->m12 = t->m21 = 0;
  if (rotation != 0) {
    // Screen y grows downwards, so the angle is reversed: a rotation of 90 becomes 270 degrees
    // with sine -1, and (1, 0) maps to (0, -m11), which is up.
    double a = (360 - rotation % 360) * VX_DEGREES_TO_RADIANS;
    double c = std::cos(a), s = std::sin(a);
    double m11 = t->m11, m12 = t->m12, m21 = t->m21, m22 = t->m22;
    t->m11 = m11 * c - m12 * s;
    t->m12 = m11 * s + m12 * c;
    t->m21 = m21 * c - m22 * s;
    t->m22 = m21 * s + m22 * c;
  }
  return 0;
}

void update_transform(vxTransform* t, int sw, int sh) {
  if (t->userMatrix) {
    t->m11 = t->user[0];
    t->m12 = t->user[1];
    t->m21 = t->user[2];
    t->m22 = t->user[3];
    return;
  }
  set_transform(t, t->targetWidth, t->targetHeight, sw, sh, t->scaleX, t->scaleY, t->rotation);
}

bool user_matrix_usable(const double m[4]) {
  // An infinite or NaN element makes the determinant non-finite. {1, 2, 2, 4} fails with
  // determinant 0; {0, -1, 1, 0} has determinant 1 but fails on its diagonal.
  double det = m[0] * m[3] - m[2] * m[1];
  return m[0] != 0 && m[3] != 0 && std::isfinite(det) && std::fabs(det) >= 1e-9;
}

namespace {

// The first table angle whose cosine has the wanted sign at which a / sin
// and b / cos agree; -1 when none does. A zero sine never matches.
int find_angle(double a, double b, bool negative_cosine, double sine_sign) {
  const double* sn = draw_sin_table();
  const double* cs = draw_cos_table();
  for (int i = 0; i < VX_ANGLE_TABLE_SIZE; ++i) {
    if ((cs[i] < 0) != negative_cosine) continue;
    double s = sine_sign * sn[i];
    if (s == 0) continue;
    if (std::fabs(a / s - b / cs[i]) <= 0.0001) return i;
  }
  return -1;
}

}  // namespace

int decompose_transform(const vxTransform* t, double* out_x, double* out_y) {
  // Rotation leaves m11 = x scale * cos and m12 = x scale * sin, so both quotients give the scale
  // at the right angle. m21 holds -sin, hence the -1.0 in the second search.
  int i = find_angle(t->m12, t->m11, t->m11 < 0, 1.0);
  if (i < 0) return 0;
  *out_x = t->m11 / draw_cos_table()[i];
  int j = find_angle(t->m21, t->m22, t->m22 < 0, -1.0);
  if (j < 0) return 0;
  *out_y = t->m22 / draw_cos_table()[j];
  return 1;
}

void transform_check_uniform(vxTransform* t) {
  if (t->m12 == 0 && t->m21 == 0) return;
  t->nonUniform = 1;
  if (decompose_transform(t, &t->decomposedX, &t->decomposedY) && std::fabs(t->decomposedX - t->decomposedY) <= 0.01)
    t->nonUniform = 0;
}

void scale_rect(int x, int y, int w, int h, double fx, double fy, int* out_x, int* out_y, int* out_w, int* out_h) {
  // With x 10, w 5 and factor 2 the corners 10 and 14 become 20 and 28, so the width is 9, not 10.
  // Adding as double avoids integer overflow.
  long nx = std::lrint(x * fx), ny = std::lrint(y * fy);
  long nw = std::lrint((double(x) + w - 1) * fx) - nx + 1;
  long nh = std::lrint((double(y) + h - 1) * fy) - ny + 1;
  if (out_x) *out_x = int(nx);
  if (out_y) *out_y = int(ny);
  if (out_w) *out_w = int(nw);
  if (out_h) *out_h = int(nh);
}

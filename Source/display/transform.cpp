// Building transform matrices.
#include "display/transform.h"

#include <cmath>
#include <cstring>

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
    double a = (360 - rotation % 360) * 0.017453292519943295;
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
  double det = m[0] * m[3] - m[2] * m[1];
  return m[0] != 0 && m[3] != 0 && std::isfinite(det) && std::fabs(det) >= 1e-9;
}

/*
 * Both accessors reach one function-local static whose constructor fills the two arrays together,
 * so the first call of either builds both and later calls return the same pointers.
 */
#include "gfx/angle_tables.h"

#include <cmath>

namespace {

struct Tables {
  double sin[VX_ANGLE_TABLE_SIZE];
  double cos[VX_ANGLE_TABLE_SIZE];
  Tables() {
    for (int i = 0; i < VX_ANGLE_TABLE_SIZE; ++i) {
      sin[i] = std::sin((360 - i) * VX_DEGREES_TO_RADIANS);
      cos[i] = std::cos((360 - i) * VX_DEGREES_TO_RADIANS);
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

const double* draw_sin_table() { return tables().sin; }
const double* draw_cos_table() { return tables().cos; }

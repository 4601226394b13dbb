/*
 * Plots shapes pixel by pixel into a target bitmap and its optional mask and alpha planes. Each
 * shape function works out coordinates and ends in plot, which tests the clip, writes the pixel
 * through the access policy that by_size picks, then updates the planes. The context carries the
 * state between them: anti-aliased lines set level before each plot, while dc_line draws with the
 * level it finds.
 */
#include "gfx/draw_context.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "gfx/bitmap.h"
#include "gfx/pixel_access.h"

using namespace gfx;

namespace {

inline bool clipped(const vxDrawContext* dc, int x, int y) {
  if (!dc->clip_on) return false;
  const int64_t cx = int64_t(x) - dc->clip_x, cy = int64_t(y) - dc->clip_y;
  // The rectangle is tested first because clip_mask has bits only for the rectangle; there a clear
  // bit clips too.
  if (cx < 0 || cy < 0 || cx >= dc->clip_width || cy >= dc->clip_height) return true;
  return dc->clip_mask && !bit_at(plane_row(dc->clip_mask, int(cy), dc->clip_mask_bytes_per_row), int(cx));
}

template <class P>
void plot_pixel(vxDrawContext* dc, int x, int y) {
  uint8_t* d = pixel_at<P>(dc->target, x, y, dc->target_pixels_per_row);
  const uint8_t* t = dc->texture ? pixel_at<P>(dc->texture, x, y, dc->texture_pixels_per_row) : nullptr;
  // No blending with an alpha target: plot stores the level in that plane instead.
  if (dc->level == 255 || dc->alpha_target) {
    if (t) P::copy(d, t);
    else P::store(d, P::raw(dc->colour_value));
    return;
  }
  if (t) {
    const Channels c = channels8<P>(t, dc->format);  // as the context keeps the paint
    dc->red = c.r, dc->green = c.g, dc->blue = c.b;
  }
  const int level = dc->level;
  Channels c = P::channels(d, dc->format);
  if constexpr (P::bytes == 2) {
    // The 5- and 6-bit fields move towards the 8-bit paint channels.
    c.r += (level * (dc->red - c.r * 8)) >> 11;
    // The shift is 8 bits for the level plus 2 for the field's scale. Green field 20, paint 200,
    // level 128: 128 * (200 - 80) >> 10 = 15, so 35, half way to 50.
    c.g += (level * (dc->green - c.g * 4)) >> 10;
    c.b += (level * (dc->blue - c.b * 8)) >> 11;
  } else {
    c = {blend_step(c.r, dc->red, level), blend_step(c.g, dc->green, level), blend_step(c.b, dc->blue, level)};
  }
  P::put(d, dc->format, c);
}

template <class P>
inline void plot(vxDrawContext* dc, int x, int y) {
  if (clipped(dc, x, y)) return;
  if constexpr (P::bytes > 0) plot_pixel<P>(dc, x, y);
  if (dc->mask_target) {
    uint8_t* row = plane_row(dc->mask_target, y, dc->mask_bytes_per_row);
    switch (dc->mask_mode) {
      case MASKINVISIBLE: clear_bit(row, x); break;
      case MASKXOR: row[x >> 3] ^= uint8_t(0x80u >> (x & 7)); break;
      case MASKVISIBLE:
      case MASKVANILLACOPY:
      case MASKOR: set_bit(row, x); break;
      default: break;  // MASKAND and unknown modes leave the bit
    }
  }
  if (dc->alpha_target) plane_row(dc->alpha_target, y, dc->alpha_bytes_per_row)[x] = uint8_t(dc->level);
}

// A stand-in access policy for targets of no known pixel size: planes only.
struct PxNone {
  // Zero bytes make the if constexpr in plot drop plot_pixel, which could not compile for this
  // type.
  static constexpr int bytes = 0;
};

template <class F>
inline void by_size(const vxDrawContext* dc, F f) {
  switch (dc->bytes_per_pixel) {
    case 4: f(Px32{}); break;
    case 3: f(Px24{}); break;
    case 2: f(Px16{}); break;
    default: f(PxNone{}); break;
  }
}

}  // namespace

void dc_plot(vxDrawContext* dc, int x, int y) {
  by_size(dc, [&](auto px) { plot<decltype(px)>(dc, x, y); });
}

void dc_composite_coverage(const uint8_t* coverage, int x, int y, vxDrawContext* dc, int width, int height,
                           int coverage_bytes_per_row, int plain) {
  if (width <= 0 || height <= 0) return;
  by_size(dc, [&](auto px) {
    using P = decltype(px);
    const int master = dc->master_level;
    for (int j = 0; j < height; ++j) {
      const uint8_t* row = plane_row(coverage, j, coverage_bytes_per_row);
      for (int i = 0; i < width; ++i) {
        const int v = row[i];
        if (!v) continue;
        // Master 128 and value 200 give 25600 / 255 = 100.
        if (!plain) dc->level = master != 255 ? v * master / 255 : v;
        plot<P>(dc, x + i, y + j);
      }
    }
  });
}

void dc_line(vxDrawContext* dc, int x1, int y1, int x2, int y2) {
  const int64_t dx = std::llabs(int64_t(x2) - x1), dy = std::llabs(int64_t(y2) - y1);
  const double width = double(dc->line_width);
  if (dx < dy) {
    // Steep: rows from the upper point down, a horizontal span per row.
    const double s = std::sin(std::atan2(double(dy), double(dx)));
    // A row cuts a slanted stroke in width / sin(angle) pixels, so the stroke keeps its thickness.
    // Width 5 with dx 3, dy 4: 5 / 0.8 = 6.25 gives c = 6, and b = 3 puts the span at gx - 3 to gx
    // + 2.
    int64_t c = s != 0 ? int64_t(width / s) : 0, b = c / 2;
    if (s == 0 || c == 0) c = 1, b = 0;
    int64_t gx = y1 <= y2 ? x1 : x2, y = y1 <= y2 ? y1 : y2;
    const int64_t other_x = y1 <= y2 ? x2 : x1, y_end = y1 <= y2 ? y2 : y1;
    const int64_t step = other_x > gx ? 1 : -1;
    // The sign of err decides when x moves. With dx 1, dy 3 it starts at -1, becomes 1 (x stays),
    // then -3 as x steps, then -1, so the one step falls on the second row down.
    int64_t err = 2 * dx - dy;
    auto span = [&] {
      for (int64_t k = 0; k < c; ++k) dc_plot(dc, int(gx - b + k), int(y));
    };
    span();
    while (y < y_end) {
      ++y;
      if (err < 0) {
        err += 2 * dx;
      } else {
        err += 2 * (dx - dy);
        gx += step;
      }
      span();
    }
    return;
  }
  // Flat (and single points): columns from the left point, vertical spans.
  const double s = std::cos(std::atan2(double(dy), double(dx)));
  int64_t c = s != 0 ? int64_t(width / s) : 0, b = c / 2;
  // A single point has cosine 1 and would get a span of the whole line width; it is cut to one
  // pixel here. A width that truncates to no pixels is raised to one.
  if ((dx == 0 && dy == 0) || s == 0 || c == 0) c = 1, b = 0;
  int64_t gy = x1 <= x2 ? y1 : y2, x = x1 <= x2 ? x1 : x2;
  const int64_t other_y = x1 <= x2 ? y2 : y1, x_end = x1 <= x2 ? x2 : x1;
  const int64_t step = other_y > gy ? 1 : -1;
  int64_t err = 2 * dy - dx;
  auto span = [&] {
    for (int64_t k = 0; k < c; ++k) dc_plot(dc, int(x), int(gy - b + k));
  };
  span();
  while (x < x_end) {
    ++x;
    if (err < 0) {
      err += 2 * dy;
    } else {
      err += 2 * (dy - dx);
      gy += step;
    }
    span();
  }
}

void dc_line_aa(vxDrawContext* dc, int x1, int y1, int x2, int y2) {
  const int master = dc->master_level;
  auto at = [&](int64_t x, int64_t y, int level) {
    // A weight of 0 would still set the mask bit and write the alpha plane
    // (and, with an alpha target, the full colour) beside the line.
    if (master != 255) level = master * level / 255;
    if (level <= 0) return;
    dc->level = level;
    dc_plot(dc, int(x), int(y));
  };
  if (x1 == x2 && y1 == y2) {
    at(x1, y1, 255);
    return;
  }
  // 16.16 fixed point along the major axis. The slope is formed in 64 bits:
  // lines longer than 32767 pixels keep their direction.
  if (std::llabs(int64_t(y2) - y1) < std::llabs(int64_t(x2) - x1)) {
    if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
    const int64_t slope = (int64_t(y2) - y1) * 65536 / (int64_t(x2) - x1);
    int64_t y = int64_t(y1) * 65536;
    for (int64_t x = x1; x <= x2; ++x, y += slope) {
      // f is the way to the next row in 1/256. From (0, 0) to (4, 1) the slope is 16384, so x = 1
      // has f = 64: row 0 gets 191 and row 1 gets 64. The shift rounds down below zero, so y =
      // -0.25 gives row -1 level 63 and row 0 level 192.
      const int f = int((y >> 8) & 0xFF);
      at(x, y >> 16, 255 - f);
      at(x, (y >> 16) + 1, f);
    }
    return;
  }
  if (y1 > y2) std::swap(x1, x2), std::swap(y1, y2);
  // The divisor is not zero: a line with y1 == y2 gets here only if x1 == x2 too, and that case
  // returned above.
  const int64_t slope = (int64_t(x2) - x1) * 65536 / (int64_t(y2) - y1);
  int64_t x = int64_t(x1) * 65536;
  for (int64_t y = y1; y <= y2; ++y, x += slope) {
    const int f = int((x >> 8) & 0xFF);
    at(x >> 16, y, 255 - f);
    at((x >> 16) + 1, y, f);
  }
}

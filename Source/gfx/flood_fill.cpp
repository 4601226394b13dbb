#include "gfx/flood_fill.h"

#include <new>
#include <vector>

#include "core/errors.h"
#include "gfx/pixel_access.h"

using namespace gfx;

namespace {

struct Seed {
  int x, y;
};

template <class P>
vxErrorCode fill(const vxFloodFillParams* p, int sx, int sy, uint32_t cmask) {
  const int x_end = p->min_x + p->width;  // one past the last column
  const int y_last = p->min_y + p->height - 1;
  if (p->width <= 0 || p->height <= 0 || sx < p->min_x || sx >= x_end || sy < p->min_y || sy > y_last) return 0;
  const uint32_t border = P::raw(p->border), fillv = P::raw(p->fill);
  auto value = [&](const uint8_t* q) { return P::load(q) & cmask; };
  auto row_of = [&](int y) { return pixel_at<P>(p->pixels, 0, y, p->pixels_per_row); };

  std::vector<Seed> stack;
  try {
    stack.push_back({sx, sy});
    bool first = true;
    while (!stack.empty()) {
      Seed s = stack.back();
      stack.pop_back();
      uint8_t* row = row_of(s.y);
      uint32_t v = value(row + ptrdiff_t(s.x) * P::bytes);
      if (v == border) continue;
      // A pending seed that another run has painted meanwhile would paint
      // that same run again: its run is fixed by the border pixels of its row.
      if (!first && v == fillv) continue;
      first = false;
      int i = s.x, e = s.x;
      P::store(row + ptrdiff_t(s.x) * P::bytes, fillv);
      while (i - 1 >= p->min_x && value(row + ptrdiff_t(i - 1) * P::bytes) != border)
        P::store(row + ptrdiff_t(--i) * P::bytes, fillv);
      while (e + 1 < x_end && value(row + ptrdiff_t(e + 1) * P::bytes) != border)
        P::store(row + ptrdiff_t(++e) * P::bytes, fillv);
      // Seeds at the first pixel of every stretch of pixels that are
      // neither border nor filled, in the rows above and below.
      for (int ny : {s.y - 1, s.y + 1}) {
        if (ny < p->min_y || ny > y_last) continue;
        const uint8_t* nrow = row_of(ny);
        bool in_stretch = false;
        for (int x = i; x <= e; ++x) {
          uint32_t w = value(nrow + ptrdiff_t(x) * P::bytes);
          bool open = w != border && w != fillv;
          if (open && !in_stretch) stack.push_back({x, ny});
          in_stretch = open;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEMORY;
  }
  return 0;
}

}  // namespace

vxErrorCode flood_fill_32(const vxFloodFillParams* p, int x, int y, uint32_t colour_mask) {
  return fill<Px32>(p, x, y, colour_mask);
}
vxErrorCode flood_fill_24(const vxFloodFillParams* p, int x, int y) { return fill<Px24>(p, x, y, 0xFFFFFFu); }
vxErrorCode flood_fill_16(const vxFloodFillParams* p, int x, int y) { return fill<Px16>(p, x, y, 0xFFFFu); }

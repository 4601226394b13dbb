/*
 * Sets, combines and cuts areas of 1-bit mask planes and 8-bit alpha planes directly in the
 * caller's memory, with no state kept between calls. The functions that take a position find each
 * row with plane_row, then change it bit by bit, byte by byte or as a run. Runs of mask bits go
 * through for_bit_run, which the rectangle fill and the polygon fill share. The polygon fill first
 * turns its points into sorted crossings per row, using the caller's scratch buffer as its only
 * working memory.
 */
#include "gfx/mask_ops.h"

#include <algorithm>
#include <cstring>

#include "gfx/bitmap.h"
#include "gfx/pixel_access.h"

using namespace gfx;

namespace {

// Applies op(byte, bits) to the bits x .. x + width - 1 of one row, a byte at
// a time: bits holds the row's bits of that byte that lie inside the run.
template <class Op>
inline void for_bit_run(uint8_t* row, int x, int width, Op op) {
  // The width must be at least 1, which both callers ensure. For x = 5 and width = 6 the run is
  // bits 5 to 10: first = 0, last = 1, lead = 0x07 and tail = 0xE0.
  int first = x >> 3, last = (x + width - 1) >> 3;
  uint8_t lead = uint8_t(0xFFu >> (x & 7));
  uint8_t tail = uint8_t(0xFF00u >> (((x + width - 1) & 7) + 1));
  // Within one byte both ends must limit the same op, or bits outside the run would change: x = 2
  // and width = 3 give 0x3F & 0xF8 = 0x38.
  if (first == last) {
    op(row[first], uint8_t(lead & tail));
    return;
  }
  op(row[first], lead);
  for (int b = first + 1; b < last; ++b) op(row[b], uint8_t(0xFF));
  op(row[last], tail);
}

}  // namespace

// Acts as a blit whose source bits are all set, which is why a copy and an OR do the same as
// MASKVISIBLE here.
void mask_fill_bits(uint8_t* mask, int bytes_per_row, int x, int y, int width, int height, int mode) {
  if (width <= 0 || height <= 0) return;
  for (int j = 0; j < height; ++j) {
    uint8_t* row = plane_row(mask, y + j, bytes_per_row);
    switch (mode) {
      case MASKVISIBLE:
      case MASKVANILLACOPY:
      case MASKOR: for_bit_run(row, x, width, [](uint8_t& b, uint8_t m) { b |= m; }); break;
      case MASKINVISIBLE: for_bit_run(row, x, width, [](uint8_t& b, uint8_t m) { b &= uint8_t(~m); }); break;
      case MASKXOR: for_bit_run(row, x, width, [](uint8_t& b, uint8_t m) { b ^= m; }); break;
      default: return;  // MASKAND and unknown modes leave the mask
    }
  }
}

void mask_blit_bits(const uint8_t* source, int source_bytes_per_row, int sx, int sy, uint8_t* mask,
                    int mask_bytes_per_row, int dx, int dy, int width, int height, int mode) {
  if (width <= 0 || height <= 0 || mode < MASKVISIBLE || mode > MASKOR) return;
  for (int j = 0; j < height; ++j) {
    const uint8_t* s = plane_row(source, sy + j, source_bytes_per_row);
    uint8_t* d = plane_row(mask, dy + j, mask_bytes_per_row);
    // Bits are moved singly because source and destination may start at different positions within
    // a byte. Only MASKVANILLACOPY writes both states; the other modes leave the destination bit
    // alone for one of the two source values.
    for (int i = 0; i < width; ++i) {
      bool on = bit_at(s, sx + i);
      int x = dx + i;
      uint8_t bit = uint8_t(0x80u >> (x & 7));
      uint8_t& b = d[x >> 3];
      switch (mode) {
        case MASKVISIBLE:
        case MASKOR:
          if (on) b |= bit;
          break;
        case MASKINVISIBLE:
          if (on) b &= uint8_t(~bit);
          break;
        case MASKVANILLACOPY: b = on ? uint8_t(b | bit) : uint8_t(b & ~bit); break;
        case MASKXOR:
          if (on) b ^= bit;
          break;
        case MASKAND:
          if (!on) b &= uint8_t(~bit);
          break;
      }
    }
  }
}

void plane_invert(uint8_t* data, int rows, int bytes_per_row) {
  if (rows <= 0 || bytes_per_row <= 0) return;
  // The product is formed in size_t so that a large plane does not overflow int.
  size_t n = size_t(rows) * size_t(bytes_per_row);
  for (size_t i = 0; i < n; ++i) data[i] = uint8_t(~data[i]);
}

void plane8_fill_rect(uint8_t* data, int x, int y, int width, int height, int bytes_per_row, int value) {
  if (width <= 0 || height <= 0) return;
  for (int j = 0; j < height; ++j) std::memset(plane_row(data, y + j, bytes_per_row) + x, value & 0xFF, size_t(width));
}

void alpha_scale(const uint8_t* source, uint8_t* destination, int level, int width, int height) {
  if (width <= 0 || height <= 0) return;
  size_t n = size_t(width) * size_t(height);
  // With level 128 a source byte of 200 becomes 25600 / 255 = 100; level 255 keeps every byte as
  // it is. Levels from 0 to 255 keep the result within a byte.
  for (size_t i = 0; i < n; ++i) destination[i] = uint8_t(level * source[i] / 255);
}

void alpha_from_mask(const vxAlphaFromMaskParams* p) {
  if (p->width <= 0 || p->height <= 0) return;
  uint8_t v = uint8_t(p->value);
  for (int j = 0; j < p->height; ++j) {
    // The mask row stays at column 0 because bit_at needs the full bit index to find its byte,
    // while the alpha row can be moved on to its first column.
    const uint8_t* m = plane_row(p->mask, p->mask_y + j, p->mask_bytes_per_row);
    uint8_t* a = plane_row(p->alpha, p->alpha_y + j, p->alpha_bytes_per_row) + p->alpha_x;
    for (int i = 0; i < p->width; ++i)
      if (bit_at(m, p->mask_x + i)) a[i] = v;
  }
}

void alpha_to_mask(const uint8_t* alpha, uint8_t* mask, int alpha_bytes_per_row, int mask_bytes_per_row, int mode,
                   const vxAlphaToMaskRect* r) {
  if (r->width <= 0 || r->height <= 0 || mode < MASKVISIBLE || mode > MASKOR) return;
  for (int j = 0; j < r->height; ++j) {
    const uint8_t* a = plane_row(alpha, r->alpha_y + j, alpha_bytes_per_row) + r->alpha_x;
    uint8_t* m = plane_row(mask, r->mask_y + j, mask_bytes_per_row);
    for (int i = 0; i < r->width; ++i) {
      // Only 255 counts as opaque; 254 is treated like 0. Unlike in mask_blit_bits, MASKVISIBLE
      // and MASKINVISIBLE write the bit in both cases here.
      bool opaque = a[i] == 255;
      int x = r->mask_x + i;
      switch (mode) {
        case MASKVISIBLE:
        case MASKVANILLACOPY:
          if (opaque) set_bit(m, x);
          else clear_bit(m, x);
          break;
        case MASKINVISIBLE:
          if (opaque) clear_bit(m, x);
          else set_bit(m, x);
          break;
        case MASKXOR:
          if (opaque) m[x >> 3] ^= uint8_t(0x80u >> (x & 7));
          break;
        case MASKAND:
          if (!opaque) clear_bit(m, x);
          break;
        case MASKOR:
          if (opaque) set_bit(m, x);
          break;
      }
    }
  }
}

void alpha_combine(const vxAlphaCombineParams* p) {
  if (p->width <= 0 || p->height <= 0) return;
  int level = p->level;
  for (int j = 0; j < p->height; ++j) {
    const uint8_t* s = plane_row(p->source, p->source_y + j, p->source_bytes_per_row) + p->source_x;
    uint8_t* d = plane_row(p->destination, p->destination_y + j, p->destination_bytes_per_row) + p->destination_x;
    for (int i = 0; i < p->width; ++i) {
      int v = s[i];
      // A zero source byte leaves the destination alone in modes 1 to 6, but clears it in mode 7
      // and by default. Mode 4 tests the source and not the result, so a small level can still
      // write 0: level 1 with source 100 gives 100 / 255 = 0.
      switch (p->mode) {
        case 1:
          if (v) d[i] = uint8_t(v);
          break;
        case 2:
          if (v) d[i] = uint8_t(255 - v);
          break;
        case 3:
          if (v) d[i] = 255;
          break;
        case 4:
          if (v) d[i] = uint8_t(level * v / 255);
          break;
        case 5:
          if (v && d[i]) d[i] = uint8_t(255 - v);
          break;
        case 6:
          if (v) d[i] = uint8_t(level);
          break;
        case 7: d[i] = (v && d[i]) ? uint8_t(v) : uint8_t(0); break;
        default: d[i] = uint8_t(v); break;
      }
    }
  }
}

void plane_apply_clip_mask(const vxClipMaskParams* p) {
  if (p->width <= 0 || p->height <= 0) return;
  // Moves the rectangle's display position into the clip mask's own coordinates: display_x 110
  // with clip_x 100 starts at clip column 10.
  int cx = p->display_x - p->clip_x, cy = p->display_y - p->clip_y;
  for (int j = 0; j < p->height; ++j) {
    const uint8_t* c = plane_row(p->clip, cy + j, p->clip_bytes_per_row);
    // A source alpha plane takes precedence over a source mask, and the output rows are then
    // stepped by alpha_bytes_per_row.
    if (p->source_alpha) {
      const uint8_t* s = plane_row(p->source_alpha, p->y + j, p->alpha_bytes_per_row) + p->x;
      uint8_t* o = plane_row(p->output, p->y + j, p->alpha_bytes_per_row) + p->x;
      for (int i = 0; i < p->width; ++i) o[i] = bit_at(c, cx + i) ? s[i] : uint8_t(0);
      continue;
    }
    uint8_t* o = plane_row(p->output, p->y + j, p->mask_bytes_per_row);
    const uint8_t* s = p->source_mask ? plane_row(p->source_mask, p->y + j, p->mask_bytes_per_row) : nullptr;
    for (int i = 0; i < p->width; ++i) {
      // The source bit is read before the same output bit is written, so the output may be the
      // source mask itself.
      bool on = bit_at(c, cx + i) && (!s || bit_at(s, p->x + i));
      if (on) set_bit(o, p->x + i);
      else clear_bit(o, p->x + i);
    }
  }
}

int mask_fill_polygon(uint8_t* mask, int mask_bytes_per_row, int32_t* scratch, const vxPoint* points, int count) {
  if (count <= 0) return 0;
  int ymin = points[0].y, ymax = points[0].y;
  for (int k = 1; k < count; ++k) {
    if (points[k].y < ymin) ymin = points[k].y;
    if (points[k].y > ymax) ymax = points[k].y;
  }
  // The edges that are not level (edge k runs from point k - 1 to point k),
  // by their top row; a row looks only at the edges that reach it (a
  // polygon of hundreds of points crosses a row with a few).
  int32_t* crossings = scratch;
  // The scratch buffer is split into three parts of count words. None can overflow, as each point
  // begins or ends at most one listed edge per index k.
  int32_t* by_top = scratch + count;
  int32_t* active = scratch + 2 * size_t(count);
  auto top_of = [&](int k) { return std::min(points[k == 0 ? count - 1 : k - 1].y, points[k].y); };
  auto bottom_of = [&](int k) { return std::max(points[k == 0 ? count - 1 : k - 1].y, points[k].y); };
  int edges = 0;
  // Level edges are left out because the crossing formula divides by the edge's height. Point 0 is
  // joined to the last point, which closes the polygon; a single point yields no edge and sets no
  // bits.
  for (int k = 0; k < count; ++k)
    if (points[k == 0 ? count - 1 : k - 1].y != points[k].y) by_top[edges++] = k;
  // Sorting by top row lets next move only forward, so each edge enters the active list once.
  std::sort(by_top, by_top + edges, [&](int32_t a, int32_t b) { return top_of(a) < top_of(b); });
  int next = 0, live = 0, n = 0;
  // A 64-bit y can step past ymax even when that is the largest 32-bit value, so the loop ends.
  for (int64_t y = ymin; y <= ymax; ++y) {
    while (next < edges && top_of(by_top[next]) <= y) active[live++] = by_top[next++];
    // An edge stays while the row lies above its bottom; the last row also
    // takes the edges that end on it.
    int kept = 0;
    // Leaving out an edge's bottom row makes a point where one edge ends and the next begins count
    // once, which keeps the crossings paired. The list is packed in place, since kept never passes
    // i.
    for (int i = 0; i < live; ++i)
      if (bottom_of(active[i]) > y || (y == ymax && top_of(active[i]) < y)) active[kept++] = active[i];
    live = kept;
    n = 0;
    for (int i = 0; i < live; ++i) {
      const int k = active[i];
      const vxPoint& a = points[k == 0 ? count - 1 : k - 1];
      const vxPoint& b = points[k];
      const vxPoint& top = a.y < b.y ? a : b;
      const vxPoint& bottom = a.y < b.y ? b : a;
      // The crossing is placed in single precision, as the shapes that clip
      // regions were built with always have been.
      float q = float((y - top.y) * (int64_t(bottom.x) - top.x)) / float(int64_t(bottom.y) - top.y);
      // The added 0.5 makes the cut to an integer round to the nearest column for positive x. From
      // (2, 0) to (7, 4), row 1 gives 1.25 + 0.5 + 2 = 3.75, so column 3.
      double x = double(q) + 0.5 + double(top.x);
      int32_t cx = int32_t(x);
      int at = n++;
      // Insertion keeps the row's crossings in ascending order, which the pairing below relies on.
      while (at > 0 && crossings[at - 1] > cx) {
        crossings[at] = crossings[at - 1];
        --at;
      }
      crossings[at] = cx;
    }
    uint8_t* row = plane_row(mask, int(y), mask_bytes_per_row);
    // Both columns of a pair are filled: crossings 3 and 6 set bits 3 to 6, a run of 4. Bits are
    // only ever added, so what the mask already held stays.
    for (int m = 0; m + 1 < n; m += 2) {
      int x0 = crossings[m], x1 = crossings[m + 1];
      if (x1 >= x0) for_bit_run(row, x0, x1 - x0 + 1, [](uint8_t& b, uint8_t bits) { b |= bits; });
    }
  }
  return n;
}

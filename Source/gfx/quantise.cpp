// The colour quantiser.
#include "gfx/quantise.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/mem.h"
#include "gfx/pixel_format.h"

namespace {

// Histogram cells: R and B keep 5 bits, G 6 bits.
constexpr int kR = 32, kG = 64, kB = 32;
// Blue is the innermost index, so hist + cell(r, g, 0) is a run of 32 blue cells. The largest
// index is (31 * 64 + 63) * 32 + 31 = 65535.
inline size_t cell(int r, int g, int b) { return (size_t(r) * kG + size_t(g)) * kB + size_t(b); }
// Distances weigh red, green and blue 2 : 3 : 1 (squared 4 : 9 : 1); box
// lengths measure a span of cells in those units (R 8 * 2, G 4 * 3, B 8 * 1).
constexpr int kRLen = 16, kGLen = 12, kBLen = 8;

// Bounds are inclusive and count histogram cells, not 8-bit levels.
struct Box {
  int r0, r1, g0, g1, b0, b1;
  // Squared diagonal in the weighted units, not a product of sides; 0 means a single cell or an
  // empty box, neither of which can be split.
  int64_t volume;
  int64_t population;  // non-empty cells
};

// hist is borrowed and serves twice: as pixel counts for median_cut and then box_colours, and,
// once the caller has cleared it, as the cache behind lookup, where 0 means not yet filled.
struct Quantiser {
  uint16_t* hist;
  std::vector<Box> boxes;
  int colours = 0;  // box colours
  uint8_t pr[256], pg[256], pb[256];

  // Tightens the box to its occupied cells. Afterwards each outer face holds a colour, so a cut
  // between the faces leaves neither half empty.
  void shrink(Box& b) const {
    int r0 = kR, r1 = -1, g0 = kG, g1 = -1, b0 = kB, b1 = -1;
    int64_t population = 0;
    for (int r = b.r0; r <= b.r1; ++r)
      for (int g = b.g0; g <= b.g1; ++g) {
        const uint16_t* h = hist + cell(r, g, 0);
        for (int c = b.b0; c <= b.b1; ++c)
          if (h[c]) {
            ++population;
            r0 = std::min(r0, r), r1 = std::max(r1, r);
            g0 = std::min(g0, g), g1 = std::max(g1, g);
            b0 = std::min(b0, c), b1 = std::max(b1, c);
          }
      }
    b.population = population;
    if (!population) {
      b.volume = 0;
      return;
    }
    b.r0 = r0, b.r1 = r1, b.g0 = g0, b.g1 = g1, b.b0 = b0, b.b1 = b1;
    int64_t dr = int64_t(r1 - r0) * kRLen, dg = int64_t(g1 - g0) * kGLen, db = int64_t(b1 - b0) * kBLen;
    b.volume = dr * dr + dg * dg + db * db;
  }

  void median_cut(int desired) {
    boxes.reserve(size_t(desired));
    boxes.push_back(Box{0, kR - 1, 0, kG - 1, 0, kB - 1, 0, 0});
    shrink(boxes[0]);
    while (int(boxes.size()) < desired) {
      // With 256 wanted, the fullest box is split while there are at most 128 boxes, then the
      // longest one.
      const bool by_population = int(boxes.size()) * 2 <= desired;
      int pick = -1;
      int64_t best = 0;
      for (int i = 0; i < int(boxes.size()); ++i) {
        const Box& b = boxes[size_t(i)];
        if (b.volume <= 0) continue;
        int64_t v = by_population ? b.population : b.volume;
        if (v > best) best = v, pick = i;
      }
      // Only single-cell or empty boxes remain, so the palette ends up smaller than wanted.
      if (pick < 0) break;
      Box a = boxes[size_t(pick)], c = a;
      int lr = (a.r1 - a.r0) * kRLen, lg = (a.g1 - a.g0) * kGLen, lb = (a.b1 - a.b0) * kBLen;
      // Cuts the longest axis; on ties green goes before red and red before blue. The chosen
      // length is above 0, so mid stays below the upper bound and both halves are valid.
      if (lb > lr && lb > lg) {
        int mid = (a.b1 + a.b0) / 2;
        a.b1 = mid, c.b0 = mid + 1;
      } else if (lg >= lr) {
        int mid = (a.g1 + a.g0) / 2;
        a.g1 = mid, c.g0 = mid + 1;
      } else {
        int mid = (a.r1 + a.r0) / 2;
        a.r1 = mid, c.r0 = mid + 1;
      }
      shrink(a);
      shrink(c);
      boxes[size_t(pick)] = a;
      boxes.push_back(c);
    }
  }

  // Each colour is the mean of its box's cell centres, weighted by pixel count. Centres reach 252
  // for red and blue and 254 for green, so a lone white cell gives (252, 254, 252).
  void box_colours() {
    colours = int(boxes.size());
    for (int i = 0; i < colours; ++i) {
      const Box& b = boxes[size_t(i)];
      uint64_t total = 0, sr = 0, sg = 0, sb = 0;
      if (b.population)
        for (int r = b.r0; r <= b.r1; ++r)
          for (int g = b.g0; g <= b.g1; ++g) {
            const uint16_t* h = hist + cell(r, g, 0);
            for (int c = b.b0; c <= b.b1; ++c)
              if (uint64_t n = h[c]) {
                total += n;
                sr += n * uint64_t(r * 8 + 4);
                sg += n * uint64_t(g * 4 + 2);
                sb += n * uint64_t(c * 8 + 4);
              }
          }
      if (!total) {
        // Happens when no pixel was counted, for example when all of them have the key colour; the
        // single box then becomes white.
        pr[i] = pg[i] = pb[i] = 255;
      } else {
        pr[i] = uint8_t((sr + total / 2) / total);
        pg[i] = uint8_t((sg + total / 2) / total);
        pb[i] = uint8_t((sb + total / 2) / total);
      }
    }
  }

  // Fills the 4 x 8 x 4 block of cache cells holding cell (r, g, b) with the
  // nearest box colour (index + 1) of each cell's centre.
  void fill_block(int r, int g, int b) {
    // Rounds down to the block's corner: cell (5, 13, 6) gives (4, 8, 4), whose red centres run
    // from 36 to 60.
    const int br = r & ~3, bg = g & ~7, bb = b & ~3;
    const int min_r = br * 8 + 4, max_r = min_r + 3 * 8, mid_r = (min_r + max_r) >> 1;
    const int min_g = bg * 4 + 2, max_g = min_g + 7 * 4, mid_g = (min_g + max_g) >> 1;
    const int min_b = bb * 8 + 4, max_b = min_b + 3 * 8, mid_b = (min_b + max_b) >> 1;
    int64_t min_dist[256];
    int64_t smallest_max = INT64_MAX;
    // Squared weighted distance from x to the nearest and the farthest point of [lo, hi]. Inside
    // the range the farthest is the opposite end: red 40 in 36..60 gives 0 and (20 * 2)^2 = 1600.
    auto axis = [](int x, int lo, int hi, int mid, int scale, int64_t& dmin, int64_t& dmax) {
      auto sq = [scale](int d) { return int64_t(d * scale) * (d * scale); };
      if (x < lo) {
        dmin = sq(x - lo), dmax = sq(x - hi);
      } else if (x <= hi) {
        dmin = 0, dmax = x <= mid ? sq(x - hi) : sq(x - lo);
      } else {
        dmin = sq(x - hi), dmax = sq(x - lo);
      }
    };
    for (int i = 0; i < colours; ++i) {
      int64_t a, b2, c, d, e, f;
      axis(pr[i], min_r, max_r, mid_r, 2, a, b2);
      axis(pg[i], min_g, max_g, mid_g, 3, c, d);
      axis(pb[i], min_b, max_b, mid_b, 1, e, f);
      min_dist[i] = a + c + e;
      smallest_max = std::min(smallest_max, b2 + d + f);
    }
    uint8_t candidates[256];
    int n = 0;
    // A colour whose nearest distance exceeds another's farthest loses at every cell of the block.
    // The colour that set smallest_max always passes, so the list is never empty.
    for (int i = 0; i < colours; ++i)
      if (min_dist[i] <= smallest_max) candidates[n++] = uint8_t(i);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 8; ++j)
        for (int k = 0; k < 4; ++k) {
          const int cr = (br + i) * 8 + 4, cg = (bg + j) * 4 + 2, cb = (bb + k) * 8 + 4;
          int64_t best = INT64_MAX;
          int best_index = 0;
          for (int m = 0; m < n; ++m) {
            int ci = candidates[m];
            int64_t dr = cr - pr[ci], dg = cg - pg[ci], db = cb - pb[ci];
            int64_t dist = 4 * dr * dr + 9 * dg * dg + db * db;
            if (dist < best) best = dist, best_index = ci;
          }
          hist[cell(br + i, bg + j, bb + k)] = uint16_t(best_index + 1);
        }
  }

  // Takes 8-bit channels. c refers to the cell itself, so it sees the value fill_block has just
  // stored.
  int lookup(int r, int g, int b) {
    uint16_t& c = hist[cell(r >> 3, g >> 2, b >> 3)];
    if (!c) fill_block(r >> 3, g >> 2, b >> 3);
    return c - 1;
  }
};

// Floyd-Steinberg errors are limited: small ones pass, middle ones are
// halved, large ones stop at 32.
int limit_error(int e) {
  // For example 10 stays 10, 30 becomes 23, and 48 or more becomes 32; the pieces join without a
  // jump.
  int a = e < 0 ? -e : e;
  int out = a < 16 ? a : a < 48 ? 16 + (a - 16) / 2 : 32;
  return e < 0 ? -out : out;
}

struct MemFree {
  void operator()(void* p) const { mem_free(p); }
};

}  // namespace

int quantize_colors(const void* pixels, int format, int bytes_per_pixel, int width, int height, int pixels_per_row,
                    uint8_t* out_indices, uint32_t* out_palette, int* inout_count, int32_t transparent, int reserve,
                    int dither) {
  const bool keyed = transparent != -1;
  const bool extra = keyed || reserve;
  // The extra entry needs an index of its own that still fits a byte, hence 255.
  int desired = std::min(*inout_count, extra ? 255 : 256);
  *inout_count = desired;
  if (desired < 1) desired = 1;
  if (width < 1 || height < 1) return 0;
  const uint32_t key = uint32_t(transparent) & 0xFFFFFF;

  std::unique_ptr<uint16_t, MemFree> hist(static_cast<uint16_t*>(mem_alloc(size_t(kR) * kG * kB * 2, 1)));
  std::unique_ptr<int16_t, MemFree> errors(
      dither ? static_cast<int16_t*>(mem_alloc((size_t(width) + 2) * 3 * sizeof(int16_t), 1)) : nullptr);
  if (!hist || (dither && !errors)) return 0;
  Quantiser q;
  q.hist = hist.get();

  const bool argb = format == ARGB32 && bytes_per_pixel == 4;
  auto row_at = [&](int y) {
    return static_cast<const uint8_t*>(pixels) + int64_t(y) * pixels_per_row * bytes_per_pixel;
  };
  auto rgb_at = [&](const uint8_t* row, int x) -> uint32_t {
    if (argb) {
      uint32_t w;
      std::memcpy(&w, row + int64_t(x) * 4, 4);
      return w & 0xFFFFFF;
    }
    uint8_t c[3];
    pixel_read_rgb(row + int64_t(x) * bytes_per_pixel, format, c);
    return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
  };

  for (int y = 0; y < height; ++y) {
    const uint8_t* row = row_at(y);
    for (int x = 0; x < width; ++x) {
      uint32_t c = rgb_at(row, x);
      if (keyed && c == key) continue;
      uint16_t& h = q.hist[cell(int(c >> 19), int((c >> 10) & 63), int((c >> 3) & 31))];
      // Saturates, since wrapping to 0 would make a crowded cell look empty.
      if (h != 0xFFFF) ++h;
    }
  }
  try {
    q.median_cut(desired);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  q.box_colours();
  const int reserved = q.colours;
  // Must come after box_colours has read the counts and before the first lookup, which would take
  // a leftover count for a cached index.
  std::memset(q.hist, 0, size_t(kR) * kG * kB * 2);

  for (int y = 0; y < height; ++y) {
    const uint8_t* row = row_at(y);
    uint8_t* out = out_indices + int64_t(y) * width;
    if (!dither) {
      for (int x = 0; x < width; ++x) {
        uint32_t c = rgb_at(row, x);
        out[x] =
            keyed && c == key ? uint8_t(reserved) : uint8_t(q.lookup(int(c >> 16), int((c >> 8) & 255), int(c & 255)));
      }
      continue;
    }
    // The error row holds, per column (entry x + 1), what the row above
    // passed down, in 1/16 units; each entry is replaced by what this row
    // passes on once the column to its right has been done.
    int16_t* err = errors.get();
    int cur[3] = {0, 0, 0}, below[3] = {0, 0, 0}, below_prev[3] = {0, 0, 0};
    for (int x = 0; x < width; ++x) {
      int16_t* e = err + (size_t(x) + 1) * 3;
      uint32_t c = rgb_at(row, x);
      int delta[3] = {0, 0, 0};
      if (keyed && c == key) {
        out[x] = uint8_t(reserved);
        // A key pixel drops the error reaching it and, with delta 0, adds none, so dithering does
        // not bleed across transparent areas.
        cur[0] = cur[1] = cur[2] = 0;
      } else {
        int v[3];
        const int in[3] = {int(c >> 16), int((c >> 8) & 255), int(c & 255)};
        for (int k = 0; k < 3; ++k) {
          // Adding 8 rounds the sixteenths to nearest: 40 from the left and 20 from above give 68
          // >> 4 = 4.
          int t = (cur[k] + e[k] + 8) >> 4;
          t = limit_error(std::clamp(t, -255, 255));
          v[k] = std::clamp(in[k] + t, 0, 255);
        }
        int idx = q.lookup(v[0], v[1], v[2]);
        out[x] = uint8_t(idx);
        // Measured from the clamped value, so error cut off by the limits is not passed on.
        delta[0] = v[0] - q.pr[idx];
        delta[1] = v[1] - q.pg[idx];
        delta[2] = v[2] - q.pb[idx];
      }
      for (int k = 0; k < 3; ++k) {
        int d = delta[k];
        // This column's entry was read above and the left one is finished with, so one row of
        // storage is enough. A delta of 16 sends 48, 80, 16 and 112, together 16 * 16. At x = 0
        // the write lands in the padding entry.
        e[k - 3] = int16_t(below_prev[k] + 3 * d);  // below left, now complete
        below_prev[k] = below[k] + 5 * d;           // below
        below[k] = d;                               // below right
        cur[k] = 7 * d;                             // right
      }
    }
    // The last column has no right neighbour to complete its entry, so it is stored here.
    int16_t* last = err + size_t(width) * 3;
    for (int k = 0; k < 3; ++k) last[k] = int16_t(below_prev[k]);
  }

  for (int i = 0; i < q.colours; ++i) out_palette[i] = uint32_t(q.pr[i]) << 16 | uint32_t(q.pg[i]) << 8 | q.pb[i];
  int count = q.colours;
  // Lands at index reserved, the one key pixels were given.
  if (extra) out_palette[count++] = keyed ? key : 0;
  *inout_count = count;
  return 1;
}

// Square dilation of 1-bit masks and square sums of coverage planes, both
// separable: a row pass and a column pass. The dilation works on 64 pixels
// at a time and widens its window by doubling, so a square of side 2e + 1
// costs about log2(2e + 1) word operations per 64 pixels and pass.
#include "gfx/dilate.h"

#include <algorithm>
#include <new>
#include <vector>

#include "core/errors.h"
#include "gfx/bitmap.h"

namespace {

// count (1..64) bits of a mask row from bit position p, leftmost pixel in the
// word's top bit; bytes past the row's end read as 0.
uint64_t read_bits(const uint8_t* row, int64_t row_bytes, int64_t p, int count) {
  int64_t first = p >> 3;
  int shift = int(p & 7);
  uint64_t v = 0;
  for (int b = 0; b < 8; ++b) {
    int64_t i = first + b;
    v = (v << 8) | (i < row_bytes ? row[i] : 0);
  }
  if (shift) {
    int64_t i = first + 8;
    v = (v << shift) | ((i < row_bytes ? row[i] : 0) >> (8 - shift));
  }
  return count >= 64 ? v : v & ~(~uint64_t(0) >> count);
}

// row |= row moved n pixels to the right (towards higher x).
void or_shifted(uint64_t* row, size_t words, int64_t n) {
  const int64_t q = n >> 6;
  const int r = int(n & 63);
  for (int64_t k = int64_t(words) - 1; k >= q; --k) {
    uint64_t v = row[k - q] >> r;
    if (r && k - q - 1 >= 0) v |= row[k - q - 1] << (64 - r);
    row[k] |= v;
  }
}

}  // namespace

int mask_dilate_square(const vxMask* src, int sx, int sy, int w, int h, int e, vxMask* dst) {
  if (!src || !dst || w <= 0 || h <= 0 || e < 0) return 0;
  const int64_t W = int64_t(w) + 2 * int64_t(e), H = int64_t(h) + 2 * int64_t(e), L = 2 * int64_t(e) + 1;
  const size_t words = size_t((W + 63) / 64);
  std::vector<uint64_t> rows;
  try {
    rows.assign(words * size_t(H), 0);
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEMORY;
  }

  // Each source row, widened to the right by the window.
  for (int r = 0; r < h; ++r) {
    const uint8_t* srow = src->data + int64_t(sy + r) * src->bytes_per_row;
    uint64_t* row = rows.data() + size_t(r) * words;
    for (size_t k = 0; int64_t(k) * 64 < w; ++k) {
      int count = int(std::min<int64_t>(64, w - int64_t(k) * 64));
      row[k] = read_bits(srow, src->bytes_per_row, int64_t(sx) + int64_t(k) * 64, count);
    }
    int64_t span = 1;
    for (; span * 2 <= L; span *= 2) or_shifted(row, words, span);
    if (span < L) or_shifted(row, words, L - span);
  }

  // Then downwards: rows are combined from the bottom up, so each reads rows
  // above it that this step has not changed yet.
  auto or_rows = [&](int64_t d) {
    for (int64_t y = H - 1; y >= d; --y) {
      uint64_t* to = rows.data() + size_t(y) * words;
      const uint64_t* from = rows.data() + size_t(y - d) * words;
      for (size_t k = 0; k < words; ++k) to[k] |= from[k];
    }
  };
  int64_t span = 1;
  for (; span * 2 <= L; span *= 2) or_rows(span);
  if (span < L) or_rows(L - span);

  // Stored over the result's bits only; a last partial byte keeps the bits
  // beyond the result.
  const int64_t full_bytes = W >> 3;
  const int tail_bits = int(W & 7);
  for (int64_t y = 0; y < H; ++y) {
    const uint64_t* row = rows.data() + size_t(y) * words;
    uint8_t* out = dst->data + y * dst->bytes_per_row;
    for (int64_t b = 0; b < full_bytes; ++b) out[b] = uint8_t(row[b >> 3] >> (56 - 8 * (b & 7)));
    if (tail_bits) {
      uint8_t v = uint8_t(row[full_bytes >> 3] >> (56 - 8 * (full_bytes & 7)));
      uint8_t keep = uint8_t(0xFF >> tail_bits);
      out[full_bytes] = uint8_t((out[full_bytes] & keep) | (v & ~keep));
    }
  }
  return 0;
}

int coverage_box_sum(const uint8_t* cov, int cov_bytes_per_row, int w, int h, int e, uint32_t* sums,
                     size_t sums_per_row) {
  if (!cov || !sums || w <= 0 || h <= 0 || e < 0) return 0;
  const int64_t L = 2 * int64_t(e) + 1;
  const int64_t W = int64_t(w) + L, H = int64_t(h) + L;  // 2e + 1 more than the plane
  std::vector<uint32_t> across, column;
  try {
    across.assign(size_t(h) * size_t(W), 0);
    column.assign(size_t(W), 0);
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEMORY;
  }
  // Sums along each row over the window [X - 2e, X].
  for (int y = 0; y < h; ++y) {
    const uint8_t* c = cov + int64_t(y) * cov_bytes_per_row;
    uint32_t* out = across.data() + size_t(y) * size_t(W);
    uint32_t acc = 0;
    for (int64_t x = 0; x < W; ++x) {
      if (x < w) acc += c[x];
      if (x - L >= 0 && x - L < w) acc -= c[x - L];
      out[x] = acc;
    }
  }
  // Then down each column over the window [Y - 2e, Y].
  for (int64_t y = 0; y < H; ++y) {
    const uint32_t* add = y < h ? across.data() + size_t(y) * size_t(W) : nullptr;
    const uint32_t* sub = y - L >= 0 && y - L < h ? across.data() + size_t(y - L) * size_t(W) : nullptr;
    uint32_t* out = sums + size_t(y) * sums_per_row;
    for (int64_t x = 0; x < W; ++x) {
      if (add) column[size_t(x)] += add[x];
      if (sub) column[size_t(x)] -= sub[x];
      out[x] = column[size_t(x)];
    }
  }
  return 0;
}

// Square dilation of masks and square sums of coverage against the squares
// done point by point, over random pictures, offsets and sizes.
#include "gfx/dilate.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gfx/bitmap.h"

namespace {

// The result picture is (w + 2e) by (h + 2e), and its origin lies e pixels left of and above the
// source rectangle's. Rectangle pixel (x, y) therefore covers result columns x to x + 2e and rows
// y to y + 2e, which is what the reference loops mark.
TEST(Dilate, MaskDilationIsTheUnionOfTheShiftedRectangle) {
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    // Small squares, and a few of the largest size on small pictures.
    const bool large = round % 15 == 14;
    const int sw = 1 + int(rng() % (large ? 12 : 150)), sh = 1 + int(rng() % (large ? 4 : 20));
    // Rounds 0 to 9 take e = round, so e = 0, a plain copy, is reached whatever the generator
    // yields.
    const int e = large ? 64 : round < 10 ? round : int(rng() % 20);
    // sx stays below sw and w is at most sw - sx, so the rectangle holds at least one pixel and
    // never leaves the source.
    const int sx = int(rng() % unsigned(sw)), sy = int(rng() % unsigned(sh));
    const int w = 1 + int(rng() % unsigned(sw - sx)), h = 1 + int(rng() % unsigned(sh - sy));
    vxMask* src = mask_new(nullptr, sw, sh, 1);
    const int density = 1 + int(rng() % 30);
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x)
        if (int(rng() % 100) < density) bitmap_plot_pixel(src, x, y, MASKVISIBLE, 1);
    const int W = w + 2 * e, H = h + 2 * e;
    vxMask* dst = mask_new(nullptr, W + 5, H, 0);
    // Bits right of the result must stay as they were.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W + 5; ++x) bitmap_plot_pixel(dst, x, y, (x + y) % 3 ? MASKVISIBLE : MASKINVISIBLE, 1);
    // The destination enters with about two bits in three set, so the call has to clear old bits
    // inside the result as well as set new ones.
    ASSERT_EQ(mask_dilate_square(src, sx, sy, w, h, e, dst), 0);
    // Every set bit of the rectangle, spread over its square.
    std::vector<uint8_t> want(size_t(W) * size_t(H), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (bitmap_read_pixel(src, sx + x, sy + y, 1))
          for (int j = 0; j <= 2 * e; ++j)
            for (int i = 0; i <= 2 * e; ++i) want[size_t(y + j) * size_t(W) + size_t(x + i)] = 1;
    for (int Y = 0; Y < H; ++Y)
      for (int X = 0; X < W + 5; ++X) {
        int expected = X < W ? want[size_t(Y) * size_t(W) + size_t(X)] : (X + Y) % 3 ? 1 : 0;
        ASSERT_EQ(int(bitmap_read_pixel(dst, X, Y, 1)), expected)
            << "round " << round << " e " << e << " at " << X << "," << Y;
      }
    mask_free(src);
    mask_free(dst);
  }
}

TEST(Dilate, CoverageSumsAddTheSquare) {
  std::mt19937 rng(11);
  for (int round = 0; round < 30; ++round) {
    const bool large = round % 10 == 9;
    const int w = 1 + int(rng() % (large ? 6 : 40)), h = 1 + int(rng() % (large ? 4 : 25));
    const int e = large ? 64 : int(rng() % 16);
    const int stride = w + int(rng() % 5);
    std::vector<uint8_t> cov(size_t(stride) * size_t(h));
    // Mostly full coverage makes the sums large: up to 31 * 25 * 255 = 197625, past 16 bits.
    for (uint8_t& c : cov) c = rng() % 3 ? 255 : uint8_t(rng());
    // The sums have one column and one row more than a dilation would. The furthest contribution
    // lands at x + i = w - 1 + 2e = W - 2, so the last column and row must come out as 0.
    const size_t W = size_t(w + 2 * e + 1), H = size_t(h + 2 * e + 1), per_row = W + 3;
    std::vector<uint32_t> sums(per_row * H, 0xDEADBEEF);
    ASSERT_EQ(coverage_box_sum(cov.data(), stride, w, h, e, sums.data(), per_row), 0);
    std::vector<uint64_t> want(W * H, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int j = 0; j <= 2 * e; ++j)
          for (int i = 0; i <= 2 * e; ++i)
            want[size_t(y + j) * W + size_t(x + i)] += cov[size_t(y) * size_t(stride) + size_t(x)];
    for (size_t Y = 0; Y < H; ++Y)
      for (size_t X = 0; X < W; ++X)
        ASSERT_EQ(sums[Y * per_row + X], want[Y * W + X]) << "round " << round << " at " << X << "," << Y;
  }
}

}  // namespace

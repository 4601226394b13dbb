// Flood fill, the pixelate, dissolve and roll kernels, and the water and
// swirl kernels with their integer square root.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/mem.h"
#include "gfx/effect_kernels.h"
#include "gfx/flood_fill.h"
#include "gfx/water_swirl.h"
#include "planes.h"

using namespace gfxtest;

namespace {

// --- flood fill ----------------------------------------------------------------

vxErrorCode fill_at(TestBitmap& t, int x, int y, uint32_t border, uint32_t fill) {
  // Border and fill go in already packed for the format, because the kernels compare and store raw
  // pixels. The 32-bit kernel takes a compare mask as well, and 0xFFFFFF leaves the top byte out
  // of the border test.
  vxFloodFillParams p{t.bm.pixels,
                      t.bm.width,
                      t.bm.height,
                      t.bm.width,
                      rgb_to_pixel(border, t.bm.format),
                      rgb_to_pixel(fill, t.bm.format),
                      0,
                      0};
  switch (t.bm.bytes_per_pixel) {
    case 4: return flood_fill_32(&p, x, y, 0xFFFFFF);
    case 3: return flood_fill_24(&p, x, y);
    default: return flood_fill_16(&p, x, y);
  }
}

// Pictures drawn as text: '#' border, '.' open, 'o' already filled.
void draw(TestBitmap& t, const std::vector<std::string>& rows) {
  // Each character becomes one pixel, so the bitmap must have at least as many rows and columns as
  // the text.
  for (int y = 0; y < int(rows.size()); ++y)
    for (int x = 0; x < int(rows[y].size()); ++x)
      t.set_rgb(x, y, rows[y][x] == '#' ? 0x00FF00 : rows[y][x] == 'o' ? 0xFF0000 : 0x000000);
}
// Turns the bitmap back into the text form that draw takes, so a failed comparison prints as a
// picture. A colour that is neither border nor fill reads as '.', an unexpected one included.
std::vector<std::string> picture(TestBitmap& t) {
  // 16-bit pixels keep only the upper bits of each channel.
  uint32_t keep = t.bm.bytes_per_pixel == 2 ? 0xF8FCF8 : 0xFFFFFF;
  std::vector<std::string> rows;
  for (int y = 0; y < t.bm.height; ++y) {
    std::string r;
    for (int x = 0; x < t.bm.width; ++x) {
      uint32_t c = t.rgb(x, y);
      // In 16 bits red 0xFF0000 reads back as 0xF80000, so the expected colours are cut with keep
      // before the comparison.
      r += c == (0x00FF00 & keep) ? '#' : c == (0xFF0000 & keep) ? 'o' : '.';
    }
    rows.push_back(r);
  }
  return rows;
}

TEST(FloodFill, CasesForAllSizes) {
  struct Case {
    std::vector<std::string> before;
    int x, y;
    std::vector<std::string> after;
    // Cases use green, the '#' of draw, unless they name another colour; only the last one does,
    // and it names the fill colour itself.
    uint32_t border = 0x00FF00;
  } cases[] = {
      // Inside a closed rectangle; the border keeps its colour.
      {{"......", ".####.", ".#..#.", ".#..#.", ".####.", "......"},
       2,
       2,
       {"......", ".####.", ".#oo#.", ".#oo#.", ".####.", "......"}},
      // A seed on the border changes nothing.
      {{"......", ".####.", ".#..#."}, 1, 1, {"......", ".####.", ".#..#."}},
      // Filled pixels conduct along the row but start no run vertically.
      {{"..o...", "#o####", "......"}, 0, 0, {"oooooo", "#o####", "......"}},
      {{"......", "#.o.##", "..#..."}, 0, 0, {"oooooo", "#ooo##", "oo#ooo"}},
      // No border at all: everything.
      {{"....", "....", "...."}, 3, 2, {"oooo", "oooo", "oooo"}},
      // Around corners and back up.
      {{"#.#...", "#.#.#.", "#...#."}, 1, 0, {"#o#ooo", "#o#o#o", "#ooo#o"}},
      // Border and fill the same colour: painted pixels are border at once.
      {{"..o...", "..o..."}, 0, 1, {"ooo...", "ooo..."}, 0xFF0000},
  };
  for (int format : kFormatsBySize) {
    for (const Case& c : cases) {
      // The first row's length gives the width, so the rows of a case must all be equally long. A
      // new bitmap per case and format keeps paint from one fill out of the next.
      TestBitmap t(int(c.before[0].size()), int(c.before.size()), format);
      draw(t, c.before);
      ASSERT_EQ(fill_at(t, c.x, c.y, c.border, 0xFF0000), 0);
      EXPECT_EQ(picture(t), c.after) << "format " << format << " seed " << c.x << "," << c.y;
    }
  }
}

TEST(FloodFill, BorderComparesColourBitsOnly) {
  TestBitmap t(3, 1, ARGB32);
  // The middle pixel has its top byte set. Under the compare mask it still matches border 0x00FF00
  // and stops the fill; compared as a whole word it would not, and the fill would run on into
  // pixel 2.
  t.set_raw(0, 0, 0), t.set_raw(1, 0, 0xFF00FF00), t.set_raw(2, 0, 0);
  ASSERT_EQ(fill_at(t, 0, 0, 0x00FF00, 0x0000FF), 0);
  EXPECT_EQ(t.raw(0, 0), 0x0000FFu);
  EXPECT_EQ(t.raw(1, 0), 0xFF00FF00u);
  EXPECT_EQ(t.raw(2, 0), 0u);
}

// A one-pixel-wide spiral corridor through a 4096 x 4096 picture: every
// corridor pixel is reached and the recursion would have been millions deep.
TEST(FloodFill, Spiral4096) {
  // The even size puts the cells at 0, 2, and so on up to 4094, which leaves the odd coordinates
  // for walls and for the openings between cells.
  const int n = 4096;
  std::vector<uint32_t> px(size_t(n) * n, 0x00FF00);  // all wall
  // A turtle on the even coordinates carves two pixels per step and turns
  // clockwise where the cell ahead is outside or carved: one corridor that
  // winds inwards, with walls one pixel thick.
  auto carved = [&](int x, int y) { return px[size_t(y) * n + x] == 0; };
  int x = 0, y = 0, dir = 0;
  const int dx[4] = {1, 0, -1, 0}, dy[4] = {0, 1, 0, -1};
  px[0] = 0;
  // A blocked step turns and a successful one resets the count. One turn is a corner; two in a row
  // mean that the way ahead and the way to the right are both closed, which is the end of the
  // spiral.
  for (int turns = 0; turns < 2;) {
    int nx = x + 2 * dx[dir], ny = y + 2 * dy[dir];
    if (nx < 0 || ny < 0 || nx >= n || ny >= n || carved(nx, ny)) {
      dir = (dir + 1) % 4;
      ++turns;
      continue;
    }
    // The pixel between two cells is opened along with the new cell, else the corridor would fall
    // apart into single pixels that no fill could connect.
    px[size_t(y + dy[dir]) * n + x + dx[dir]] = 0;
    px[size_t(ny) * n + nx] = 0;
    x = nx, y = ny, turns = 0;
  }
  int64_t open_before = 0;
  for (uint32_t v : px) open_before += v == 0;
  vxFloodFillParams p{px.data(), n, n, n, 0x00FF00, 0x0000FF, 0, 0};
  ASSERT_EQ(flood_fill_32(&p, 0, 0, 0xFFFFFF), 0);
  int64_t painted = 0, open_left = 0;
  for (uint32_t v : px) painted += v == 0x0000FF, open_left += v == 0;
  EXPECT_EQ(open_left, 0);
  EXPECT_EQ(painted, open_before);
  // The 2048 * 2048 cells take two pixels each, apart from the first, which makes 8388607, well
  // above n * n / 3 = 5592405. The bound catches a carving that ended early, which the two
  // equalities alone would let through.
  EXPECT_GT(painted, int64_t(n) * n / 3);
}

// --- pixelate, dissolve, roll ------------------------------------------------------

TEST(Pixelate, BlocksFromTheirTopLeftPixel) {
  // Each 4 x 4 block takes its colour and its visibility from its top left pixel. Ten is no
  // multiple of 4, so the blocks that start at 8 are cut to 2 pixels.
  for (int format : kFormatsBySize) {
    TestBitmap s(10, 10, format), d(10, 10, format);
    s.pattern(1);
    TestMask sm(10, 10, 0xFF), dm(10, 10);
    sm.set(4, 4, false);  // the square at (4, 4) is transparent
    vxPixelateParams p{s.bm.pixels,
                       d.bm.pixels,
                       sm.data.data(),
                       dm.data.data(),
                       nullptr,
                       nullptr,
                       10,
                       10,
                       sm.m.bytes_per_row,
                       dm.m.bytes_per_row,
                       0,
                       0,
                       10,
                       10,
                       4};
    switch (s.bm.bytes_per_pixel) {
      case 4: fx_pixelate_32(&p); break;
      case 3: fx_pixelate_24(&p); break;
      default: fx_pixelate_16(&p); break;
    }
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        // Rounds down to the block's start: x = 9 gives 8. Pixels 4 to 7 in both directions share
        // the cleared corner (4, 4), so their mask bits have to be 0 and their destination pixels
        // keep the initial 0.
        int bx = x / 4 * 4, by = y / 4 * 4;
        bool transparent = bx == 4 && by == 4;
        EXPECT_EQ(dm.bit(x, y), !transparent) << x << "," << y;
        EXPECT_EQ(d.raw(x, y), transparent ? 0u : s.raw(bx, by)) << x << "," << y;
      }
  }
  // Block size 1 with an alpha plane copies opaque pixels and their alpha; a
  // source without alpha into an alpha target is opaque.
  TestBitmap s(3, 1, ARGB32), d(3, 1, ARGB32);
  s.pattern(2);
  // The output alpha starts at 9, so a written 0 can be told from an untouched byte: alpha 0 is
  // stored even though its pixel is not painted.
  uint8_t sa[3] = {0, 7, 255}, da[3] = {9, 9, 9};
  vxPixelateParams p{s.bm.pixels, d.bm.pixels, nullptr, nullptr, sa, da, 3, 3, 0, 0, 3, 3, 3, 1, 1};
  fx_pixelate_32(&p);
  EXPECT_EQ(da[0], 0);
  EXPECT_EQ(da[1], 7);
  EXPECT_EQ(da[2], 255);
  EXPECT_EQ(d.raw(0, 0), 0u);
  EXPECT_EQ(d.raw(1, 0), s.raw(1, 0));
  p.source_alpha = nullptr;
  fx_pixelate_32(&p);
  EXPECT_EQ(da[0], 255);
}

TEST(Pixelate, OpaqueSquaresWithoutPlanesCutAtTheEdges) {
  // No planes on either side: every square is painted, the last ones cut by
  // the edges, and rows of the destination beyond the rectangle untouched.
  struct Case {
    // Blocks of 10 and 11 are as wide as the picture or wider, and taller than it, so a single
    // square covers everything. In the picture one pixel wide each square is cut to one column.
    int w, h, block;
  } cases[] = {{10, 7, 1}, {10, 7, 3}, {10, 7, 4}, {10, 7, 10}, {10, 7, 11}, {1, 9, 2}};
  for (int format : kFormatsBySize)
    for (const Case& c : cases) {
      TestBitmap s(c.w, c.h, format), d(c.w + 2, c.h + 1, format, 0x5A);
      s.pattern(7);
      const int dppr = d.bm.bytes_per_row / d.bm.bytes_per_pixel;
      vxPixelateParams p{s.bm.pixels, d.bm.pixels, nullptr, nullptr, nullptr, nullptr, c.w,    dppr,
                         0,           0,           0,       0,       c.w,     c.h,     c.block};
      switch (s.bm.bytes_per_pixel) {
        case 4: fx_pixelate_32(&p); break;
        case 3: fx_pixelate_24(&p); break;
        default: fx_pixelate_16(&p); break;
      }
      // Filled the same way as d was before the call, this gives the raw value of an untouched
      // pixel in each format.
      const TestBitmap untouched(c.w + 2, c.h + 1, format, 0x5A);
      for (int y = 0; y <= c.h; ++y)
        for (int x = 0; x < c.w + 2; ++x) {
          const bool inside = x < c.w && y < c.h;
          const uint32_t want = inside ? s.raw(x / c.block * c.block, y / c.block * c.block)
                                       : const_cast<TestBitmap&>(untouched).raw(x, y);
          ASSERT_EQ(d.raw(x, y), want) << c.w << "x" << c.h << " block " << c.block << " at " << x << "," << y;
        }
    }
}

TEST(Gather, EverySampleWhateverItsOrder) {
  // Samples rising slowly and fast, falling, out of order within sixteen,
  // and reaching the row's last pixel; lengths that are no multiple of 16.
  const int width = 100;
  std::vector<uint32_t> row(width);
  // The top byte is x itself, as x * 7919 stays below 2^24 for x up to 99, so each word names the
  // pixel it came from.
  for (int x = 0; x < width; ++x) row[size_t(x)] = 0x01000000u * uint32_t(x) + uint32_t(x * 7919);
  std::vector<std::vector<int32_t>> cases(6);
  for (int i = 0; i < 70; ++i) {
    cases[0].push_back(int32_t(i * 13 / 10));
    cases[1].push_back(int32_t(i * 7 / 5));
    cases[2].push_back(int32_t(99 - i * 9 / 7));
    // Each group of sixteen jumps about within 30 pixels of its start, and the start moves on by
    // 16 per group. The last group begins at 64 and reaches 93 at most, inside the row.
    cases[3].push_back(int32_t((i * 37) % 30 + (i / 16) * 16));
    cases[4].push_back(int32_t(std::min(99, 60 + i)));
  }
  // Going back and forth between 0 and 99 spans the whole row at every step, and 33 samples are
  // two groups of sixteen with one left over.
  for (int i = 0; i < 33; ++i) cases[5].push_back(int32_t(i % 2 ? 99 : 0));
  for (const std::vector<int32_t>& at : cases) {
    // One word more than requested, which has to keep its fill: storing a full sixteen for the
    // last 6 of 70 samples would overwrite it.
    std::vector<uint32_t> out(at.size() + 1, 0xDEADBEEF);
    fx_gather_32(out.data(), row.data(), at.data(), int64_t(at.size()), width);
    for (size_t i = 0; i < at.size(); ++i) ASSERT_EQ(out[i], row[size_t(at[i])]) << i;
    EXPECT_EQ(out.back(), 0xDEADBEEFu);
  }
}

TEST(Dissolve, ThresholdRules) {
  const int w = 9, h = 2;
  std::vector<uint8_t> map(w * h);
  // The values i * 13 reach 221 and so stay under 255: threshold 255 shows every pixel and
  // threshold 0 none, and reverse swaps the two.
  for (int i = 0; i < w * h; ++i) map[i] = uint8_t(i * 13 % 255);
  TestMask src(w, h), out(w, h);
  for (int x = 0; x < w; x += 2) src.set(x, 1, true);
  struct Case {
    bool alpha, reverse, source;
    int t;
  } cases[] = {{false, false, false, 0}, {false, false, false, 255}, {false, false, true, 100}, {false, true, true, 0},
               {false, true, true, 100}, {true, false, true, 100},   {true, true, true, 0},     {true, false, true, 0}};
  // alpha runs from 1 to 18, so a shown value, a hidden 0 and an unwritten 77 cannot be confused.
  std::vector<uint8_t> alpha(w * h), aout(w * h, 77);
  for (int i = 0; i < w * h; ++i) alpha[i] = uint8_t(i + 1);
  for (const Case& c : cases) {
    // Mask cases without a source pass null, which stands for a source with every bit set.
    vxDissolveParams p{c.alpha    ? alpha.data()
                       : c.source ? src.data.data()
                                  : nullptr,
                       c.alpha ? aout.data() : out.data.data(),
                       w,
                       h,
                       c.alpha ? w : src.m.bytes_per_row,
                       c.alpha ? w : out.m.bytes_per_row,
                       map.data(),
                       c.alpha,
                       c.reverse};
    // The output planes are not reset between cases, so the call must write the hidden pixels as
    // well as the shown ones.
    fx_dissolve_reveal(&p, c.t);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int m = map[y * w + x];
        bool shown = c.reverse ? m >= c.t : m < c.t;
        if (c.alpha) {
          ASSERT_EQ(aout[y * w + x], shown ? alpha[y * w + x] : 0) << c.t;
        } else {
          bool s = !c.source || src.bit(x, y);
          ASSERT_EQ(out.bit(x, y), shown && s) << c.t << " " << x << "," << y;
        }
      }
  }
}

// Planes wide enough for the whole-byte paths, rows of ragged widths, every
// rule against the per-pixel formula over a random map.
TEST(Dissolve, WidePlanesFollowTheRules) {
  // 16 is two whole bytes, 53 is six bytes and 5 bits, and 130 is sixteen bytes and 2 bits.
  for (int w : {16, 53, 130}) {
    const int h = 3;
    std::mt19937 rng{uint32_t(w)};
    std::vector<uint8_t> map(size_t(w) * h), alpha(size_t(w) * h);
    // Map values stop at 254, so threshold 255 already shows everything and 256 must do no
    // differently.
    for (auto& v : map) v = uint8_t(rng() % 255);
    for (auto& v : alpha) v = uint8_t(rng());
    TestMask src(w, h);
    for (auto& v : src.data) v = uint8_t(rng());
    for (bool use_alpha : {false, true})
      for (bool reverse : {false, true})
        for (bool source : {false, true})
          for (int t : {0, 1, 100, 254, 255, 256}) {
            TestMask out(w, h);
            for (auto& v : out.data) v = uint8_t(rng());
            const TestMask before = out;
            std::vector<uint8_t> aout(size_t(w) * h, 77);
            // Without a source the two kinds of plane part ways: a mask target gets its shown
            // pixels set, while an alpha target gets 0 everywhere.
            vxDissolveParams p{use_alpha ? (source ? alpha.data() : nullptr)
                               : source  ? src.data.data()
                                         : nullptr,
                               use_alpha ? aout.data() : out.data.data(),
                               w,
                               h,
                               use_alpha ? w : src.m.bytes_per_row,
                               use_alpha ? w : out.m.bytes_per_row,
                               map.data(),
                               use_alpha,
                               reverse};
            fx_dissolve_reveal(&p, t);
            for (int y = 0; y < h; ++y) {
              for (int x = 0; x < w; ++x) {
                const int m = map[size_t(y) * w + x];
                const bool shown = reverse ? m >= t : m < t;
                if (use_alpha)
                  ASSERT_EQ(aout[size_t(y) * w + x], shown && source ? alpha[size_t(y) * w + x] : 0)
                      << w << " " << t << " " << x << "," << y;
                else
                  ASSERT_EQ(out.bit(x, y), shown && (!source || src.bit(x, y)))
                      << w << " " << t << " " << reverse << source << " " << x << "," << y;
              }
              // Bits past the width stay as they were.
              for (int x = w; x < out.m.bytes_per_row * 8 && !use_alpha; ++x)
                ASSERT_EQ(out.bit(x, y), before.bit(x, y)) << w << " " << x;
            }
          }
  }
}

TEST(Roll, StepAndCopies) {
  for (int format : kFormatsBySize) {
    TestBitmap s(6, 3, format), d(6, 3, format);
    s.pattern(4);
    // Entry j moves source column position + table[j] to column position - count + j, with j
    // starting at 1. Here position is 3 and count is 4, so entry 0, the 999, takes no part, and j
    // = 1 moves column 5 to column 0.
    const int32_t table[4] = {999, 2, 1, 0};
    vxRollParams p{
        s.bm.pixels, d.bm.pixels,          nullptr, nullptr, nullptr, nullptr, table, 6, 6, 6, 3, 0, 0, 0, 0, 1, 4,
        3,           s.bm.bytes_per_pixel, 0,       0,       0};
    fx_roll_step(&p);
    // Destination columns 0, 1, 2 take source columns 3 + 2, 3 + 1, 3 + 0.
    EXPECT_EQ(p.copied, 3);
    EXPECT_EQ(p.first, 0);
    EXPECT_EQ(p.last_position, 3);
    for (int y = 0; y < 3; ++y) {
      EXPECT_EQ(d.raw(0, y), s.raw(5, y));
      EXPECT_EQ(d.raw(1, y), s.raw(4, y));
      EXPECT_EQ(d.raw(2, y), s.raw(3, y));
      EXPECT_EQ(d.raw(3, y), 0u);
    }
    // Beyond the width only lines whose both ends fall inside move.
    p.position = 8;
    fx_roll_step(&p);
    EXPECT_EQ(p.copied, 0);
    EXPECT_EQ(p.first, -100000);
    // With a single entry the run from j = 1 is empty, so nothing moves although position 2 lies
    // inside the picture.
    p.count = 1;
    p.position = 2;
    fx_roll_step(&p);
    EXPECT_EQ(p.copied, 0);
    EXPECT_EQ(p.first, -100000);
  }
  // A left roll moves its columns row by row: the same pixels, mask bits and
  // alpha bytes as the columns copied one by one, also past a thousand
  // columns and with source columns that fall outside.
  for (int planes = 0; planes < 3; ++planes) {
    // With position 1250 and count 1200 the destinations are columns 51 to 1249, all inside the
    // 1600.
    const int w = 1600, h = 3, count = 1200;
    TestBitmap src(w, h, ARGB32), fast(w, h, ARGB32, 0x33), slow(w, h, ARGB32, 0x33);
    src.pattern(9);
    TestMask sm(w, h), fm(w, h, 0xF0), lm(w, h, 0xF0);
    std::vector<uint8_t> sa(size_t(w) * h), fa(size_t(w) * h, 9), la(size_t(w) * h, 9);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        sm.set(x, y, (x * 7 + y) % 3 != 0);
        sa[size_t(y) * w + x] = uint8_t((x * 5 + y * 11) % 4 == 0 ? 0 : x + y);
      }
    std::vector<int32_t> table(count);
    // Every fiftieth entry is 400, which puts its source at column 1650, outside. The others run
    // from -300 to 99 and give sources from 950 to 1349. That leaves 1199 - 23 = 1176 columns to
    // copy, more than the 1024 asked for below.
    for (int j = 0; j < count; ++j) table[size_t(j)] = j % 50 == 0 ? 400 : j * 37 % 400 - 300;
    // Both runs read the same sources and table and differ in their destination planes alone.
    // planes selects what goes along with the pixels: 0 nothing, 1 the masks, 2 the alpha planes.
    auto params = [&](TestBitmap& d, TestMask& dm, std::vector<uint8_t>& da) {
      vxRollParams p{};
      p.source_pixels = src.bm.pixels;
      p.destination_pixels = d.bm.pixels;
      p.source_mask = planes == 1 ? sm.data.data() : nullptr;
      p.destination_mask = planes == 1 ? dm.data.data() : nullptr;
      p.source_alpha = planes == 2 ? sa.data() : nullptr;
      p.destination_alpha = planes == 2 ? da.data() : nullptr;
      p.table = table.data();
      p.source_pixels_per_row = p.destination_pixels_per_row = w;
      p.width = w;
      p.height = h;
      p.source_mask_bytes_per_row = p.destination_mask_bytes_per_row = sm.m.bytes_per_row;
      p.source_alpha_bytes_per_row = p.destination_alpha_bytes_per_row = w;
      p.horizontal = 1;
      p.count = count;
      p.position = 1250;
      p.bytes_per_pixel = 4;
      return p;
    };
    vxRollParams f = params(fast, fm, fa), l = params(slow, lm, la);
    fx_roll_step(&f);
    int copied = 0, first = -100000;
    // The reference redoes the step's arithmetic and copies each column by itself, in order of
    // rising j, keeping the first destination that passed both range checks.
    for (int j = 1; j < count; ++j) {
      const int i = l.position - count + j, from = l.position + table[size_t(j)];
      if (i < 0 || i >= w || from < 0 || from >= w) continue;
      if (first == -100000) first = i;
      copied += fx_roll_copy_32(&l, from, 0, 1, h, i, 0);
    }
    EXPECT_EQ(f.copied, copied);
    EXPECT_EQ(f.first, first);
    EXPECT_GT(copied, 1024);
    // Whole stores are compared, so columns that no entry reaches, which keep the fill 0x33, count
    // as well.
    EXPECT_EQ(fast.store, slow.store) << "planes " << planes;
    EXPECT_EQ(fm.data, lm.data) << "planes " << planes;
    EXPECT_EQ(fa, la) << "planes " << planes;
  }
  // Mask and alpha rules of the copy, vertical.
  TestBitmap s(2, 2, ARGB32), d(2, 2, ARGB32, 0x11);
  s.pattern(5);
  TestMask sm(2, 2), dm(2, 2, 0xFF);
  sm.set(0, 1, true);
  const int32_t table[2] = {0, 0};
  // With horizontal 0 the lines are rows: position 1 and count 2 give, for j = 1, destination row
  // 1 - 2 + 1 = 0 and source row 1 + 0 = 1. Of that source row only pixel 0 has its mask bit, so
  // destination pixel (1, 0) keeps its 0x11 bytes and loses its mask bit.
  vxRollParams p{s.bm.pixels,
                 d.bm.pixels,
                 sm.data.data(),
                 dm.data.data(),
                 nullptr,
                 nullptr,
                 table,
                 2,
                 2,
                 2,
                 2,
                 1,
                 1,
                 0,
                 0,
                 0,
                 2,
                 1,
                 4,
                 0,
                 0,
                 0};
  fx_roll_step(&p);  // destination row 0 takes source row 1
  EXPECT_EQ(p.copied, 1);
  EXPECT_EQ(d.raw(0, 0), s.raw(0, 1));
  EXPECT_EQ(d.raw(1, 0), 0x11111111u);
  EXPECT_TRUE(dm.bit(0, 0));
  EXPECT_FALSE(dm.bit(1, 0));
  // Source row 1 has the alphas 0 and 9. The 0 replaces the old 5 just as the 9 does; it is not
  // skipped.
  uint8_t sa[4] = {0, 0, 0, 9}, da[4] = {5, 5, 5, 5};
  p.source_mask = nullptr, p.destination_mask = nullptr, p.source_alpha = sa, p.destination_alpha = da;
  p.source_alpha_bytes_per_row = 2, p.destination_alpha_bytes_per_row = 2;
  EXPECT_EQ(fx_roll_copy_32(&p, 0, 1, 2, 1, 0, 1), 1);
  EXPECT_EQ(da[2], 0);
  EXPECT_EQ(da[3], 9);
  EXPECT_EQ(d.raw(1, 1), s.raw(1, 1));
  EXPECT_EQ(fx_roll_copy_32(&p, 0, 0, 0, 1, 0, 0), 0);
}

// --- water, swirl, isqrt -----------------------------------------------------------

TEST(Isqrt, ExactOverTheRange) {
  // Several of these values sit on either side of a square, such as 255 and 256, where an error of
  // one in the root shows.
  for (auto [x, r] : {std::pair{0, 0}, {1, 1}, {255, 15}, {256, 16}, {65535, 255}, {65536, 256}, {1 << 30, 32768}})
    EXPECT_EQ(isqrt(x), r) << x;
  EXPECT_EQ(isqrt(-5), -1);
  EXPECT_EQ(isqrt(INT32_MIN), -1);
  for (int32_t x = 0; x < (1 << 24); ++x) {
    // The root is held in 64 bits because for 46340 the upper test needs 46341 * 46341 =
    // 2147488281, which is past INT32_MAX.
    int64_t r = isqrt(x);
    ASSERT_TRUE(r * r <= x && (r + 1) * (r + 1) > x) << x;
  }
  std::mt19937 rng(3);
  for (int n = 0; n < 2000000; ++n) {
    // Dropping the top bit keeps x between 0 and INT32_MAX, as negative input gives -1 and has no
    // root to test.
    int32_t x = int32_t(rng() & 0x7FFFFFFF);
    int64_t r = isqrt(x);
    ASSERT_TRUE(r * r <= x && (r + 1) * (r + 1) > x) << x;
  }
  // 46340 squared is 2147395600, the largest square that fits in int32_t. The cap at INT32_MAX
  // keeps the cast below from changing the value.
  for (int64_t r = 46340; r <= 46341; ++r)
    for (int64_t x = r * r - 2; x <= std::min<int64_t>(r * r + 2, INT32_MAX); ++x) {
      int64_t q = isqrt(int32_t(x));
      ASSERT_TRUE(q * q <= x && (q + 1) * (q + 1) > x) << x;
    }
  EXPECT_EQ(isqrt(INT32_MAX), 46340);
}

// Owns the tables of a water run and lends out pointers to them, so it must outlive each params
// made from it. wave holds h entries per frame and distance one per pair of row and column
// offsets; columns and rows each supply one part of the index into distance.
struct WaterSet {
  int w, h, frames;
  std::vector<int32_t> wave, distance, columns, rows;
  WaterSet(int w_, int h_, int frames_)
      : w(w_), h(h_), frames(frames_), wave(size_t(frames_) * h_), distance(size_t(w_) * h_), columns(w_), rows(h_) {}
  // All three row strides are w, so the bitmaps passed in must be w pixels wide. The alpha planes
  // stay null and reverse stays 0 until a test sets them.
  vxWaterParams params(const TestBitmap& n, const TestBitmap& o, TestBitmap& out, int mode) {
    return vxWaterParams{n.bm.pixels,    o.bm.pixels, out.bm.pixels, w, w, w,      wave.data(), distance.data(),
                         columns.data(), rows.data(), mode,          w, h, frames, n.bm.format, 0,
                         nullptr,        0,           nullptr,       0};
  }
};

TEST(Water, TablesAndFrames) {
  WaterSet ws(12, 8, 60);
  TestBitmap nw(12, 8, ARGB32), old(12, 8, ARGB32), out(12, 8, ARGB32);
  nw.pattern(1), old.pattern(2);
  vxWaterParams p = ws.params(nw, old, out, 1);
  fx_water_tables(&p, 30, 20);
  // distance is indexed by dy * w + dx, and 3 down and 4 across is 5 away. rows[0] is 48 because
  // row 0 lies 4 above the centre row 4, times the width; columns[11] is 5 from the centre column
  // 6. Their sum is a pixel's index into distance.
  EXPECT_EQ(ws.distance[3 * 12 + 4], 5);
  EXPECT_EQ(ws.rows[0], 12 * 4);
  EXPECT_EQ(ws.columns[11], 5);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(ws.wave[k], 0);  // frame 0 has no amplitude
  // At frame 45 the amplitude is 15, half of the 30 given. The angle is -42 * 20 = -840 degrees
  // with sine -0.866, and -12.99 is cut towards zero to -12, not down to -13.
  EXPECT_EQ(ws.wave[45 * 8 + 3], int(std::trunc(15 * std::sin(double((3 - 45) * 20) * std::numbers::pi / 180))));

  // Frame 0 gives the old picture's colours.
  fx_water_32(&p, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(out.raw(x, y), old.raw(x, y) & 0xFFFFFF);
  // Mode 1: the centre row moves by entry 0 of the frame's wave.
  for (int f : {7, 30, 59}) {
    fx_water_32(&p, f);
    int b = f * 255 / 60;
    // Pixel (6, 4) is the centre, at distance 0, so it uses entry 0 of the frame's wave. The
    // source row is clamped, so the edge rows repeat and do not wrap.
    int si = std::clamp(4 + ws.wave[f * 8 + 0], 0, 7);
    uint32_t o = old.raw(6, si), n = nw.raw(6, si), want = 0;
    for (int shift : {16, 8, 0})
      want |= uint32_t(blend_step(int(o >> shift & 0xFF), int(n >> shift & 0xFF), b)) << shift;
    EXPECT_EQ(out.raw(6, 4), want) << f;
  }
  // Mode 2 wraps a wave entry of -width - 3 into the row.
  p.mode = 2;
  ws.wave[10 * 8 + 2] = -12 - 3;
  fx_water_32(&p, 10);
  for (int x = 0; x < 12; ++x) {
    // In C++ % keeps the sign of the left side, hence the added 12: x = 0 gives -15 % 12 = -3 and
    // then 9.
    int sj = ((x - 15) % 12 + 12) % 12;
    uint32_t o = old.raw(sj, 2), n = nw.raw(sj, 2), want = 0;
    for (int shift : {16, 8, 0})
      want |= uint32_t(blend_step(int(o >> shift & 0xFF), int(n >> shift & 0xFF), 10 * 255 / 60)) << shift;
    EXPECT_EQ(out.raw(x, 2), want) << x;
  }
}

TEST(Water, AlphaVariantAndSmallerSizes) {
  WaterSet ws(5, 4, 10);
  TestBitmap nw(5, 4, RGB16), out(5, 4, RGB16);
  nw.pattern(3);
  std::vector<uint8_t> na(20, 200), oa(20, 1);
  na[0] = 0;
  vxWaterParams p = ws.params(nw, nw, out, 2);
  // Without an old picture the fade goes into the output alpha instead of the colours. Frame 5 of
  // 10 has level 127, so alpha 200 becomes 127 * 200 / 255 = 99; with reverse the level is 128 and
  // the result 100.
  p.old_pixels = nullptr, p.new_alpha = na.data(), p.new_alpha_bytes_per_row = 5;
  p.output_alpha = oa.data(), p.output_alpha_bytes_per_row = 5;
  fx_water_tables(&p, 0, 0);  // no waves
  fx_water_16(&p, 5);
  EXPECT_EQ(oa[0], 0);
  EXPECT_EQ(out.raw(0, 0), 0u);  // left
  EXPECT_EQ(oa[1], 127 * 200 / 255);
  EXPECT_EQ(out.raw(1, 0), nw.raw(1, 0));
  p.reverse = 1;
  fx_water_16(&p, 5);
  EXPECT_EQ(oa[1], (255 - 127) * 200 / 255);
}

struct SwirlSet {
  int w, h;
  // The sine and cosine tables step by 0.01 radians, so 630 entries reach 6.29, just past a full
  // turn of 6.283. falloff has one value per pixel.
  std::vector<double> falloff, sine, cosine;
  std::vector<uint16_t> radius;
  SwirlSet(int w_, int h_) : w(w_), h(h_), falloff(size_t(w_) * h_), sine(630), cosine(630), radius(size_t(w_) * h_) {}
};

TEST(Swirl, FramesAndTables) {
  SwirlSet ss(16, 10);
  for (int format : kFormatsBySize) {
    TestBitmap nw(16, 10, format), old(16, 10, format), out(16, 10, format);
    nw.pattern(6), old.pattern(7);
    vxSwirlParams p{nw.bm.pixels,
                    old.bm.pixels,
                    out.bm.pixels,
                    16,
                    16,
                    16,
                    ss.falloff.data(),
                    ss.sine.data(),
                    ss.cosine.data(),
                    format,
                    16,
                    10,
                    0,
                    nullptr,
                    0,
                    nullptr,
                    0,
                    ss.radius.data()};
    fx_swirl_tables(&p);
    auto run = [&](int a) {
      switch (nw.bm.bytes_per_pixel) {
        case 4: fx_swirl_32(&p, a); break;
        case 3: fx_swirl_24(&p, a); break;
        default: fx_swirl_16(&p, a); break;
      }
    };
    // Frame 0: no twist and no fade, the old picture.
    run(0);
    // At angle 0 the table index comes out as -1 and is held at entry 0, with sine 0 and cosine 1,
    // so each pixel samples itself.
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(out.rgb(x, y), old.rgb(x, y)) << format << " " << x << "," << y;
  }
  EXPECT_DOUBLE_EQ(ss.falloff[5 * 16 + 8], 1.0);
  EXPECT_EQ(ss.radius[5 * 16 + 8], 0);
  EXPECT_EQ(ss.radius[0], 9);            // isqrt(5 * 5 + 8 * 8)
  EXPECT_EQ(ss.radius[9 * 16 + 15], 8);  // isqrt(4 * 4 + 7 * 7)
  double angle = 0;
  // The reference adds up 0.01 step by step as the table does, since the comparison is exact and k
  // * 0.01 rounds differently.
  for (int k = 0; k < 630; ++k, angle += 0.01) ASSERT_EQ(ss.sine[k], std::sin(angle));
  EXPECT_NE(ss.sine[629], std::sin(6.29));  // accumulated, not multiplied out
  // Frame 360 at the centre: k = 627.
  EXPECT_EQ(int(2 * std::numbers::pi * ss.falloff[5 * 16 + 8] / 0.01) - 1, 627);

  // With alpha and reverse at frame 0 the output alpha is full.
  TestBitmap nw(16, 10, ARGB32), out(16, 10, ARGB32);
  nw.pattern(8);
  std::vector<uint8_t> na(160, 255), oa(160, 0);
  // ss still holds the tables built in the loop above for the same size, so they are not built
  // again. radius is null here, which makes the kernel read the falloff per pixel.
  vxSwirlParams p{nw.bm.pixels,
                  nullptr,
                  out.bm.pixels,
                  16,
                  16,
                  16,
                  ss.falloff.data(),
                  ss.sine.data(),
                  ss.cosine.data(),
                  ARGB32,
                  16,
                  10,
                  1,
                  na.data(),
                  16,
                  oa.data(),
                  16,
                  nullptr};
  fx_swirl_32(&p, 0);
  for (uint8_t a : oa) ASSERT_EQ(a, 255);
  EXPECT_EQ(out.raw(3, 3), nw.raw(3, 3));
  // Frame 360 turns the centre pixel onto itself and others elsewhere.
  fx_swirl_32(&p, 360);
  EXPECT_EQ(out.raw(8, 5), nw.raw(8, 5));
}

}  // namespace

namespace {

// The whole-word paths of ARGB32 against the plain path of RGBA32 over the
// same colours, for both kernels, with and without alpha.
TEST(Distortions, FastPathsMatchThePlainPath) {
  // 36 x 20 has sides divisible by 4; 37 x 21 is odd both ways and leaves a remainder for code
  // that takes several pixels at once.
  for (auto [w, h] : {std::pair{36, 20}, {37, 21}}) {
    TestBitmap n1(w, h, ARGB32), o1(w, h, ARGB32), n2(w, h, RGBA32), o2(w, h, RGBA32);
    std::mt19937 rng(w);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t a = rng() & 0xFFFFFF, b = rng() & 0xFFFFFF;
        // ARGB32 gets the raw words and RGBA32 the same colours packed its own way, which is why
        // the outputs are compared as colours and not as raw words.
        n1.set_raw(x, y, a), o1.set_raw(x, y, b), n2.set_rgb(x, y, a), o2.set_rgb(x, y, b);
      }
    std::vector<uint8_t> na(size_t(w) * h);
    // At least about a third of the alphas are 0, so pixels that must be left alone turn up
    // throughout the rows.
    for (auto& v : na) v = uint8_t(rng() % 3 ? rng() : 0);
    for (bool alpha : {false, true}) {
      std::vector<uint8_t> oa1(size_t(w) * h, 7), oa2(size_t(w) * h, 7);
      TestBitmap d1(w, h, ARGB32), d2(w, h, RGBA32);
      auto same = [&](const char* what, int frame) {
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            ASSERT_EQ(d1.rgb(x, y), d2.rgb(x, y)) << what << " frame " << frame << " " << x << "," << y;
        ASSERT_EQ(oa1, oa2) << what << " frame " << frame;
      };
      SwirlSet ss(w, h);
      vxSwirlParams s1{n1.bm.pixels,
                       alpha ? nullptr : o1.bm.pixels,
                       d1.bm.pixels,
                       w,
                       w,
                       w,
                       ss.falloff.data(),
                       ss.sine.data(),
                       ss.cosine.data(),
                       ARGB32,
                       w,
                       h,
                       1,
                       alpha ? na.data() : nullptr,
                       w,
                       oa1.data(),
                       w,
                       ss.radius.data()};
      fx_swirl_tables(&s1);
      // The copy shares the tables with s1, so a difference can only stem from how the two formats
      // are handled. Pictures, format and output alpha are then replaced to give the second run
      // planes of its own.
      vxSwirlParams s2 = s1;
      s2.new_pixels = n2.bm.pixels, s2.old_pixels = alpha ? nullptr : o2.bm.pixels, s2.output_pixels = d2.bm.pixels;
      s2.format = RGBA32, s2.output_alpha = oa2.data();
      for (int frame : {0, 123, 360, 600, 719}) {
        fx_swirl_32(&s1, frame);
        fx_swirl_32(&s2, frame);
        same("swirl", frame);
      }
      for (int mode : {1, 2}) {
        WaterSet ws(w, h, 60);
        vxWaterParams w1{n1.bm.pixels,
                         alpha ? nullptr : o1.bm.pixels,
                         d1.bm.pixels,
                         w,
                         w,
                         w,
                         ws.wave.data(),
                         ws.distance.data(),
                         ws.columns.data(),
                         ws.rows.data(),
                         mode,
                         w,
                         h,
                         60,
                         ARGB32,
                         0,
                         alpha ? na.data() : nullptr,
                         w,
                         oa1.data(),
                         w};
        fx_water_tables(&w1, 30, 20);
        vxWaterParams w2 = w1;
        w2.new_pixels = n2.bm.pixels, w2.old_pixels = alpha ? nullptr : o2.bm.pixels, w2.output_pixels = d2.bm.pixels;
        w2.format = RGBA32, w2.output_alpha = oa2.data();
        for (int frame : {0, 17, 30, 59}) {
          fx_water_32(&w1, frame);
          fx_water_32(&w2, frame);
          same(mode == 1 ? "radial" : "horizontal", frame);
        }
      }
    }
  }
}

}  // namespace

namespace {

// --- the distortions against their formulas ------------------------------------------

// One ARGB32 picture with its own row stride, random words (top bytes too).
struct Words {
  int w, h, stride;
  std::vector<uint32_t> v;
  // The padding is random as well, so a kernel that sampled past w would most likely pick up a
  // wrong word and fail the comparison.
  Words(int w_, int h_, int pad, std::mt19937& rng) : w(w_), h(h_), stride(w_ + pad), v(size_t(w_ + pad) * h_) {
    for (auto& x : v) x = rng();
  }
};

// Each channel moves from o towards n by level on its own. The top byte of the result is 0
// whatever the inputs held there.
uint32_t mix_words(uint32_t o, uint32_t n, int level) {
  uint32_t d = 0;
  for (int shift : {16, 8, 0})
    d |= uint32_t(blend_step(int(o >> shift & 0xFF), int(n >> shift & 0xFF), level)) << shift;
  return d;
}

// Output pixel (i, j) from sample (si, sj): the old word mixed into the new
// one, or with alpha planes the new word where its alpha is set and the alpha
// faded.
struct PlainFrame {
  const Words *nw, *old;
  Words* out;
  const std::vector<uint8_t>* na;
  std::vector<uint8_t>* oa;
  int abpr;  // both alpha planes
  // fade is used without alpha planes and level with them; they differ when a run is reversed.
  int fade, level;
  // Mind the order: i and j are the output's row and column, but si is the sample's column and sj
  // its row.
  void put(int i, int j, int si, int sj) const {
    const uint32_t n = nw->v[size_t(sj) * nw->stride + si];
    uint32_t& d = out->v[size_t(i) * out->stride + j];
    if (na) {
      const int a = (*na)[size_t(sj) * abpr + si];
      (*oa)[size_t(i) * abpr + j] = uint8_t(level * a / 255);
      // Where the sample's alpha is 0 the output keeps its previous word, although the output
      // alpha has just been set to 0.
      if (a) d = n;
      return;
    }
    d = mix_words(old->v[size_t(sj) * old->stride + si], n, fade);
  }
};

void water_by_formula(const vxWaterParams& p, int f, const PlainFrame& fr) {
  const int w = p.width, h = p.height;
  const int32_t* wave = p.wave + size_t(f) * h;
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      if (p.mode == 1) {
        // wave has h entries per frame, so larger distances are held at the last one. At 203 x 97
        // the corner lies isqrt(101 * 101 + 48 * 48) = 111 away and uses entry 96.
        const int d = std::min(p.distance[p.rows[i] + p.columns[j]], h - 1);
        fr.put(i, j, j, std::clamp(i + wave[d], 0, h - 1));
      } else {
        fr.put(i, j, int(((j + int64_t(wave[i])) % w + w) % w), i);
      }
    }
}

// Negative coordinates stick at 0, while large ones wrap: for size 16, -3 gives 0 and 40 gives 8.
int wrap_by_formula(int64_t v, int size) { return v < 0 ? 0 : int(v % size); }

void swirl_by_formula(const vxSwirlParams& p, int a, const PlainFrame& fr) {
  const int w = p.width, h = p.height;
  // The twist grows by one degree per frame up to 360 at frame 360 and then shrinks at the same
  // rate: frame 540 has 180 degrees.
  const double t = double(a <= 359 ? a : 720 - a) * std::numbers::pi / 180.0;
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      const double dx = double(j - w / 2), dy = double(i - h / 2);
      // A full turn at falloff 1 gives 628 - 1 = 627. The clamp takes up the -1 that angle 0
      // yields.
      const int k = std::clamp(int(t * p.falloff[size_t(i) * w + j] / 0.01) - 1, 0, VX_SWIRL_TABLE_SIZE - 1);
      const double s = p.sine[k], c = p.cosine[k];
      // Adding w / 2 undoes the offset from the centre, and a further w keeps samples a little
      // left of the picture positive, so that they wrap and do not stick at 0. Unturned with w =
      // 16, dx = -8 gives -8 + 16 + 8 = 16, which is column 0.
      fr.put(i, j, wrap_by_formula(int64_t(c * dx - s * dy + double(w) + double(w / 2)), w),
             wrap_by_formula(int64_t(s * dx + c * dy + double(h) + double(h / 2)), h));
    }
}

// Both kernels over random pictures give every bit the formulas give: with
// and without alpha, planes with a shared stride and with strides of their
// own, sizes with and without ragged tiles, up to a full HD frame.
TEST(Distortions, KernelsEqualTheirFormulas) {
  struct Case {
    int w, h, new_pad, old_pad;
    std::vector<int> water_frames, swirl_frames;
    // water_total is the number of frames in the wave table and the divisor of the fade, so each
    // water frame listed must be below it.
    int water_total = 60, amplitude = 30;
    bool other_columns = false;  // a column table of another order
    bool no_memory = false;      // the kernels' work memory refused
  };
  const Case cases[] = {
      {1, 1, 0, 0, {0, 30}, {0, 200}},
      {7, 3, 0, 0, {5, 59}, {17, 360, 719}},
      {64, 64, 0, 0, {12, 31, 59}, {8, 333, 600}},
      {203, 97, 0, 0, {1, 29, 44, 58}, {16, 150, 359, 361, 500, 712}},
      {203, 97, 3, 0, {29, 58}, {150, 500}},
      {130, 161, 5, 5, {29, 58}, {90, 640}},
      {150, 90, 0, 0, {17, 30}, {}, 60, 30, true},
      {150, 90, 0, 0, {17, 30}, {300}, 60, 30, false, true},
      {300, 301, 0, 0, {100, 150}, {}, 300, 150},
      {1920, 1080, 0, 0, {37}, {8, 296, 712}},
  };
  for (const Case& c : cases) {
    std::mt19937 rng(uint32_t(c.w * 7 + c.h + c.new_pad));
    const Words nw(c.w, c.h, c.new_pad, rng), old(c.w, c.h, c.old_pad, rng);
    std::vector<uint8_t> na(size_t(c.w + c.new_pad) * c.h);
    for (auto& v : na) v = uint8_t(rng() % 3 ? rng() : 0);
    for (bool alpha : {false, true}) {
      // Both outputs start from the same random words, padding included, and are compared whole,
      // so a write into the padding or a pixel wrongly left out shows. Neither is reset between
      // frames, so pixels skipped for alpha 0 carry the same leftovers in both.
      Words out1(c.w, c.h, 2, rng), out2 = out1;
      std::vector<uint8_t> oa1(na.size(), 9), oa2 = oa1;
      const int abpr = c.w + c.new_pad;
      auto check = [&](const char* what, int frame) {
        ASSERT_TRUE(out1.v == out2.v) << what << " " << c.w << "x" << c.h << " frame " << frame << " alpha " << alpha;
        ASSERT_TRUE(oa1 == oa2) << what << " " << c.w << "x" << c.h << " frame " << frame;
      };
      WaterSet ws(c.w, c.h, c.water_total);
      // The refusal lasts for the water and swirl runs of this pass. mem_fail_after(-1) at the end
      // of the pass lifts it, else it would carry over into the next cases.
      if (c.no_memory) mem_fail_after(0);
      for (int mode : {1, 2}) {
        vxWaterParams p{nw.v.data(),
                        alpha ? nullptr : old.v.data(),
                        out1.v.data(),
                        nw.stride,
                        old.stride,
                        out1.stride,
                        ws.wave.data(),
                        ws.distance.data(),
                        ws.columns.data(),
                        ws.rows.data(),
                        mode,
                        c.w,
                        c.h,
                        c.water_total,
                        ARGB32,
                        0,
                        alpha ? na.data() : nullptr,
                        abpr,
                        oa1.data(),
                        abpr};
        fx_water_tables(&p, c.amplitude, 20);
        // Done after fx_water_tables, which would overwrite it. 7 shares no factor with 150, so
        // the entries are 0 to 149 in another order, and the sum of row and column part stays
        // inside the distance table.
        if (c.other_columns)
          for (int j = 0; j < c.w; ++j) ws.columns[j] = (j * 7) % c.w;
        for (int frame : c.water_frames) {
          fx_water_32(&p, frame);
          const int fade = frame * 255 / c.water_total;
          // The water run is not reversed, so the same number serves as fade and as alpha level:
          // frame 30 of 60 has 127.
          water_by_formula(p, frame, {&nw, &old, &out2, alpha ? &na : nullptr, &oa2, abpr, fade, fade});
          check(mode == 1 ? "radial" : "horizontal", frame);
        }
      }
      SwirlSet ss(c.w, c.h);
      vxSwirlParams p{nw.v.data(),
                      alpha ? nullptr : old.v.data(),
                      out1.v.data(),
                      nw.stride,
                      old.stride,
                      out1.stride,
                      ss.falloff.data(),
                      ss.sine.data(),
                      ss.cosine.data(),
                      ARGB32,
                      c.w,
                      c.h,
                      1,
                      alpha ? na.data() : nullptr,
                      abpr,
                      oa1.data(),
                      abpr,
                      ss.radius.data()};
      fx_swirl_tables(&p);
      // With the radius table (the falloff taken by radius) and without it
      // (the falloff read per pixel).
      for (uint16_t* radius : {ss.radius.data(), static_cast<uint16_t*>(nullptr)})
        for (int frame : c.swirl_frames) {
          p.radius = radius;
          fx_swirl_32(&p, frame);
          // reverse is 1 in these runs, so the alpha level is the complement of the fade: frame
          // 360 has fade 127 and level 128.
          const int fade = std::clamp(frame * 255 / 720, 0, 255);
          swirl_by_formula(p, frame, {&nw, &old, &out2, alpha ? &na : nullptr, &oa2, abpr, fade, 255 - fade});
          check(radius ? "swirl by radius" : "swirl", frame);
        }
      mem_fail_after(-1);
    }
  }
}

}  // namespace

namespace {

// The swirl against its formula over pictures of random sizes (so random
// centres, odd and even sides, rows that end inside a vector), tall and flat
// ones whose samples wrap more than twice, with and without alpha, planes
// sharing one stride so that the whole-word paths take them, and a full HD
// frame on the code without AVX-512.
TEST(Distortions, SwirlEqualsItsFormulaAtAnySize) {
  std::mt19937 rng(35);
  // In the 9 x 517 picture a pixel can lie 258 rows from the centre. Turned by a quarter, its
  // sample falls near column 258 + 9 + 4 = 271, which is 30 widths too far.
  std::vector<std::pair<int, int>> sizes = {{16, 200}, {9, 517}, {600, 5}, {257, 129}, {1021, 3}, {17, 17}, {33, 2}};
  for (int n = 0; n < 10; ++n) sizes.push_back({1 + int(rng() % 700), 1 + int(rng() % 400)});
  sizes.push_back({1920, 1080});
  for (auto [w, h] : sizes) {
    const int pad = int(rng() % 3);
    const Words nw(w, h, pad, rng), old(w, h, pad, rng);
    std::vector<uint8_t> na(size_t(w + pad) * h);
    for (auto& v : na) v = uint8_t(rng() % 3 ? rng() : 0);
    SwirlSet ss(w, h);
    for (bool alpha : {false, true}) {
      // out2 starts as a copy of out1, so pixels that both sides leave alone, and the padding
      // column, compare equal.
      Words out1(w, h, 1, rng), out2 = out1;
      std::vector<uint8_t> oa1(na.size(), 9), oa2 = oa1;
      const int abpr = w + pad, reverse = int(rng() % 2);
      vxSwirlParams p{nw.v.data(),
                      alpha ? nullptr : old.v.data(),
                      out1.v.data(),
                      nw.stride,
                      old.stride,
                      out1.stride,
                      ss.falloff.data(),
                      ss.sine.data(),
                      ss.cosine.data(),
                      ARGB32,
                      w,
                      h,
                      reverse,
                      alpha ? na.data() : nullptr,
                      abpr,
                      oa1.data(),
                      abpr,
                      ss.radius.data()};
      fx_swirl_tables(&p);
      // Also with the code of processors without AVX-512 where this one has
      // it.
      for (bool avx2_only : {false, true})
        for (int frame : {int(rng() % 720), int(rng() % 720), 359}) {
          if (w == 1920 && !avx2_only) continue;  // the test before takes it
          // The switch is put back right after the call and before the assertions, because a
          // failed ASSERT returns from the test and would leave it on for later ones.
          fx_swirl_avx2_only(avx2_only);
          fx_swirl_32(&p, frame);
          fx_swirl_avx2_only(false);
          const int fade = std::clamp(frame * 255 / 720, 0, 255);
          swirl_by_formula(p, frame,
                           {&nw, &old, &out2, alpha ? &na : nullptr, &oa2, abpr, fade, reverse ? 255 - fade : fade});
          ASSERT_TRUE(out1.v == out2.v) << w << "x" << h << " frame " << frame << " alpha " << alpha << " avx2 only "
                                        << avx2_only;
          ASSERT_TRUE(oa1 == oa2) << w << "x" << h << " frame " << frame;
        }
    }
  }
}

}  // namespace

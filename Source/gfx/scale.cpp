// Scaling (16.16 step tables) and affine transformation (inverse mapping with
// per-row spans) of a picture with its mask or alpha plane.
#include "gfx/scale.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "gfx/pixel_access.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

using namespace gfx;

int64_t scale_step(int source_size, int destination_size, int smooth) {
  if (destination_size <= 0) return 0;
  double s = double(float(source_size));
  if (smooth) s -= 1.0;
  double step = s * 65536.0 / double(float(destination_size));
  return step > 0 ? int64_t(step) : 0;
}

namespace {

void fill_table(int64_t* table, int n, int64_t step) {
  table[0] = 0;
  for (int i = 1; i <= n; ++i) table[i] = step + (table[i - 1] & 0xFFFF);
}

inline void copy_pixel(uint8_t* d, const uint8_t* s, int bytes) {
  switch (bytes) {
    case 4: std::memcpy(d, s, 4); break;
    case 3: d[0] = s[0], d[1] = s[1], d[2] = s[2]; break;
    case 2: std::memcpy(d, s, 2); break;
    default: break;
  }
}

// One bilinear channel of the scaler: fx and fy are 16-bit fractions.
inline int lerp16(int a, int b, int f) { return a + ((f * (b - a)) >> 16); }
inline int bilinear16(int p00, int p10, int p01, int p11, int fx, int fy) {
  int top = lerp16(p00, p10, fx) & 0xFF;
  int bottom = lerp16(p01, p11, fx) & 0xFF;
  return lerp16(top, bottom, fy);
}

inline uint32_t bilinear_argb(const uint32_t* top, const uint32_t* bottom, int64_t c0, int64_t c1, int fx, int fy) {
  uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    int v = bilinear16(int(top[c0] >> shift & 0xFF), int(top[c1] >> shift & 0xFF), int(bottom[c0] >> shift & 0xFF),
                       int(bottom[c1] >> shift & 0xFF), fx, fy);
    out |= uint32_t(v & 0xFF) << shift;
  }
  return out;
}

// One destination row of the smooth ARGB32 scaler (source at least two
// pixels wide, so that every sample's right neighbour exists).
//
// Two pixels at a time in 16-bit lanes: floor(f * d / 65536) for a 16-bit
// fraction f and a channel difference d is the signed high half of the
// product of f read as a signed number and d, plus d when f >= 32768 (then
// the signed reading is f - 65536). Every lerp stays between its two ends,
// so no lane leaves 0..255 and the result equals the scalar recipe.
void scale_row_argb(uint32_t* d, const uint32_t* top, const uint32_t* bottom, const int64_t* xt, int dw, int fy) {
  int64_t c = 0;
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i fyv = _mm_set1_epi16(short(fy));
  const __m128i fymask = _mm_srai_epi16(fyv, 15);
  auto lerp = [](__m128i a, __m128i b, __m128i f, __m128i fmask) {
    __m128i diff = _mm_sub_epi16(b, a);
    return _mm_add_epi16(_mm_add_epi16(a, _mm_mulhi_epi16(f, diff)), _mm_and_si128(diff, fmask));
  };
  for (; i + 2 <= dw; i += 2) {
    c += xt[i] >> 16;
    const int64_t ca = c;
    const int fa = int(xt[i] & 0xFFFF);
    c += xt[i + 1] >> 16;
    const int64_t cb = c;
    const int fb = int(xt[i + 1] & 0xFFFF);
    // [p(c), p(c + 1)] of both pixels, for the top and the bottom row.
    __m128i ta = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + ca));
    __m128i tb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + cb));
    __m128i ba = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom + ca));
    __m128i bb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom + cb));
    __m128i t = _mm_unpacklo_epi32(ta, tb);  // t00a t00b t10a t10b
    __m128i b = _mm_unpacklo_epi32(ba, bb);
    __m128i fxv = _mm_cvtsi32_si128(fa | fb << 16);
    fxv = _mm_unpacklo_epi16(fxv, fxv);
    fxv = _mm_unpacklo_epi32(fxv, fxv);  // fa x4, fb x4
    __m128i fxmask = _mm_srai_epi16(fxv, 15);
    __m128i vt = lerp(_mm_unpacklo_epi8(t, zero), _mm_unpackhi_epi8(t, zero), fxv, fxmask);
    __m128i vb = lerp(_mm_unpacklo_epi8(b, zero), _mm_unpackhi_epi8(b, zero), fxv, fxmask);
    __m128i v = lerp(vt, vb, fyv, fymask);
    __m128i packed = _mm_and_si128(_mm_packus_epi16(v, zero), _mm_set1_epi32(0x00FFFFFF));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), packed);
  }
#endif
  for (; i < dw; ++i) {
    c += xt[i] >> 16;
    d[i] = bilinear_argb(top, bottom, c, c + 1, int(xt[i] & 0xFFFF), fy);
  }
}

}  // namespace

void scale_pixels(const vxScaleParams* p) {
  const int sw = p->source_width, sh = p->source_height, dw = p->destination_width, dh = p->destination_height;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  const bool smooth = p->smooth != 0;
  fill_table(p->x_table, dw, scale_step(sw, dw, smooth));
  fill_table(p->y_table, dh, scale_step(sh, dh, smooth));
  const int bytes = p->bytes_per_pixel;
  const int format = p->format;
  const auto* src = static_cast<const uint8_t*>(p->source_pixels);
  auto* dst = static_cast<uint8_t*>(p->destination_pixels);
  const bool do_pixels = src && dst && (bytes == 2 || bytes == 3 || bytes == 4);
  const bool do_mask = p->source_mask && p->destination_mask;
  const bool do_alpha = !p->source_mask && p->source_alpha && p->destination_alpha;
  const bool fast_argb = do_pixels && smooth && bytes == 4 && format == ARGB32 && sw >= 2;
  const bool fast_nearest = do_pixels && !smooth && bytes == 4;
  const ptrdiff_t sstride = ptrdiff_t(p->source_pixels_per_row) * bytes;
  const ptrdiff_t dstride = ptrdiff_t(p->destination_pixels_per_row) * bytes;

  int64_t r = 0, previous_row = -1;
  for (int j = 0; j < dh; ++j) {
    r += p->y_table[j] >> 16;
    const int fy = int(p->y_table[j] & 0xFFFF);
    // The bottom neighbour of a one-row source is the row itself (weight 0).
    const int64_t r1 = r + 1 < sh ? r + 1 : sh - 1;
    uint8_t* drow = do_pixels ? dst + ptrdiff_t(j) * dstride : nullptr;
    const uint8_t* srow = do_pixels ? src + ptrdiff_t(r) * sstride : nullptr;
    const uint8_t* srow1 = do_pixels ? src + ptrdiff_t(r1) * sstride : nullptr;
    const uint8_t* mrow = do_mask ? p->source_mask + ptrdiff_t(r) * p->source_mask_bytes_per_row : nullptr;
    uint8_t* dmrow = do_mask ? p->destination_mask + ptrdiff_t(j) * p->destination_mask_bytes_per_row : nullptr;
    const uint8_t* arow = do_alpha ? p->source_alpha + ptrdiff_t(r) * p->source_alpha_bytes_per_row : nullptr;
    const uint8_t* arow1 = do_alpha ? p->source_alpha + ptrdiff_t(r1) * p->source_alpha_bytes_per_row : nullptr;
    uint8_t* darow = do_alpha ? p->destination_alpha + ptrdiff_t(j) * p->destination_alpha_bytes_per_row : nullptr;

    int64_t c = 0;
    if (fast_argb) {
      scale_row_argb(reinterpret_cast<uint32_t*>(drow), reinterpret_cast<const uint32_t*>(srow),
                     reinterpret_cast<const uint32_t*>(srow1), p->x_table, dw, fy);
      if (!do_mask && !do_alpha) continue;
    } else if (fast_nearest) {
      auto* d32 = reinterpret_cast<uint32_t*>(drow);
      auto* s32 = reinterpret_cast<const uint32_t*>(srow);
      if (j > 0 && r == previous_row) {
        // A magnified row repeats the one above it: the same pixels, copied.
        std::memcpy(d32, drow - dstride, size_t(dw) * 4);
      } else {
        for (int i = 0; i < dw; ++i) {
          c += p->x_table[i] >> 16;
          d32[i] = s32[c];
        }
      }
      previous_row = r;
      c = 0;
      if (!do_mask && !do_alpha) continue;
    }
    for (int i = 0; i < dw; ++i) {
      c += p->x_table[i] >> 16;
      const int fx = int(p->x_table[i] & 0xFFFF);
      const int64_t c1 = c + 1 < sw ? c + 1 : sw - 1;
      if (do_pixels && !fast_argb && !fast_nearest) {
        uint8_t* dp = drow + ptrdiff_t(i) * bytes;
        if (!smooth) {
          copy_pixel(dp, srow + c * bytes, bytes);
        } else {
          uint8_t q00[3], q10[3], q01[3], q11[3], out[3];
          pixel_read_rgb(srow + c * bytes, format, q00);
          pixel_read_rgb(srow + c1 * bytes, format, q10);
          pixel_read_rgb(srow1 + c * bytes, format, q01);
          pixel_read_rgb(srow1 + c1 * bytes, format, q11);
          for (int k = 0; k < 3; ++k) out[k] = uint8_t(bilinear16(q00[k], q10[k], q01[k], q11[k], fx, fy));
          pixel_write_rgb(dp, format, out);
        }
      }
      if (do_mask) {
        if (bit_at(mrow, int(p->mask_x + c))) set_bit(dmrow, i);
        else clear_bit(dmrow, i);
      }
      if (do_alpha) {
        darow[i] = smooth ? uint8_t(bilinear16(arow[c], arow[c1], arow1[c], arow1[c1], fx, fy)) : arow[c];
      }
    }
  }
}

// --- nearest, over part of the destination ---------------------------------

namespace {

// One row of the nearest scaler for 4-byte pixels: d[i] = s[columns[i]].
// The columns come from one step, so they rise by 0 or 1 each (a
// magnification), by 1 each (the same size) or by 1 or more each.
void nearest_row32_scalar(uint32_t* d, const uint32_t* s, const int32_t* columns, int n) {
  for (int i = 0; i < n; ++i) d[i] = s[columns[i]];
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VX_HAVE_AVX2_NEAREST 1
// Eight pixels at a time: when the eight columns lie within 32 pixels of
// the first one (every magnification, and reductions up to about four
// times), up to four vectors of the row are loaded from the first column on
// and each destination lane picks its pixel from them by permutation;
// gathers are slower than plain loads on many processors. No load reaches
// past the rectangle's `source_width` pixels.
__attribute__((target("avx2"))) void nearest_row32_avx2(uint32_t* d, const uint32_t* s, const int32_t* columns, int n,
                                                        int source_width) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const int base = columns[i];
    const int vectors = ((columns[i + 7] - base) >> 3) + 1;
    if (vectors > 4 || int64_t(base) + 8 * vectors > source_width) {
      nearest_row32_scalar(d + i, s, columns + i, 8);
      continue;
    }
    const __m256i rel =
        _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + i)), _mm256_set1_epi32(base));
    // The permutation reads the low three bits of each lane's offset; the
    // higher bits choose the vector.
    __m256i out = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + base)), rel);
    for (int q = 1; q < vectors; ++q) {
      const __m256i part =
          _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + base + 8 * q)), rel);
      out = _mm256_blendv_epi8(out, part, _mm256_cmpgt_epi32(rel, _mm256_set1_epi32(8 * q - 1)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), out);
  }
  nearest_row32_scalar(d + i, s, columns + i, n - i);
}
#endif

void nearest_row32(uint32_t* d, const uint32_t* s, const int32_t* columns, int n, int source_width) {
  if (columns[n - 1] - columns[0] == n - 1) {
    // The columns of one step that rise by n - 1 over n pixels rise by one
    // each: the row as it is.
    std::memcpy(d, s + columns[0], size_t(n) * 4);
    return;
  }
#ifdef VX_HAVE_AVX2_NEAREST
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    nearest_row32_avx2(d, s, columns, n, source_width);
    return;
  }
#endif
  (void)source_width;
  nearest_row32_scalar(d, s, columns, n);
}

}  // namespace

void scale_pixels_nearest_part(const vxScaleParams* p, int part_x, int part_y, int part_width, int part_height,
                               int32_t* columns, const vxScaleBands* bands) {
  const int sw = p->source_width, sh = p->source_height, dw = p->destination_width, dh = p->destination_height;
  const int bytes = p->bytes_per_pixel;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || part_width <= 0 || part_height <= 0 || part_x < 0 || part_y < 0 ||
      int64_t(part_x) + part_width > dw || int64_t(part_y) + part_height > dh || !columns || !p->source_pixels ||
      !p->destination_pixels || (bytes != 2 && bytes != 3 && bytes != 4))
    return;
  // The sample of destination column i is floor(i * step / 65536): from
  // the part's first column on, walked as scale_pixels walks its step table
  // (a whole part and a fraction); the first one from a 128-bit product, so
  // that a part far along a huge scaled picture costs no walk over what
  // lies before it and nothing overflows.
  auto walk = [](int64_t step, int from, int count, auto&& each) {
    const unsigned __int128 at = static_cast<unsigned __int128>(uint64_t(step)) * uint64_t(from);
    int64_t whole = int64_t(at >> 16), fraction = int64_t(at & 0xFFFF);
    for (int k = 0; k < count; ++k) {
      if (k > 0) {
        const int64_t t = step + fraction;
        whole += t >> 16;
        fraction = t & 0xFFFF;
      }
      each(k, whole);
    }
  };
  walk(scale_step(sw, dw, 0), part_x, part_width, [&](int k, int64_t c) { columns[k] = int32_t(c); });
  const auto* src = static_cast<const uint8_t*>(p->source_pixels);
  auto* dst = static_cast<uint8_t*>(p->destination_pixels);
  const ptrdiff_t sstride = ptrdiff_t(p->source_pixels_per_row) * bytes;
  const ptrdiff_t dstride = ptrdiff_t(p->destination_pixels_per_row) * bytes;
  const size_t row_bytes = size_t(part_width) * size_t(bytes);
  // The source columns a row reads: fetched two rows ahead, since the rows
  // of a part lie too far apart for the processor to guess the next one
  // (not when the columns lie so far apart that most lines go unread).
  const ptrdiff_t span_begin = ptrdiff_t(columns[0]) * bytes;
  const ptrdiff_t span_end = (ptrdiff_t(columns[part_width - 1]) + 1) * bytes;
  const bool fetch_ahead = span_end - span_begin <= ptrdiff_t(part_width) * 64;
  int64_t previous = -1, stride = 1;
  auto row = [&](int k, int64_t r) {
    uint8_t* drow = dst + ptrdiff_t(k) * dstride;
    if (k > 0 && r == previous) {
      // A magnified row repeats the one above it.
      std::memcpy(drow, drow - dstride, row_bytes);
      return;
    }
    if (previous >= 0) stride = r - previous;
    previous = r;
    const uint8_t* srow = src + ptrdiff_t(r) * sstride;
    if (fetch_ahead && r + 2 * stride < sh) {
      const uint8_t* ahead = srow + ptrdiff_t(2 * stride) * sstride;
      for (ptrdiff_t o = span_begin; o < span_end; o += 64) __builtin_prefetch(ahead + o, 0);
    }
    if (bytes == 4) {
      nearest_row32(reinterpret_cast<uint32_t*>(drow), reinterpret_cast<const uint32_t*>(srow), columns, part_width,
                    sw);
    } else {
      for (int i = 0; i < part_width; ++i)
        copy_pixel(drow + ptrdiff_t(i) * bytes, srow + ptrdiff_t(columns[i]) * bytes, bytes);
    }
  };
  const bool banded = bands && bands->written && bands->rows > 0;
  int band_start = 0;
  walk(scale_step(sh, dh, 0), part_y, part_height, [&](int k, int64_t r) {
    row(k, r);
    if (banded && (k + 1 - band_start == bands->rows || k + 1 == part_height)) {
      bands->written(bands->context, band_start, k + 1 - band_start);
      band_start = k + 1;
    }
  });
}

// --- transformation ----------------------------------------------------------

namespace {

struct Inverse {
  double ia, ic, itx, ib, id, ity;
};

// Narrows [start, end] to the columns whose pixel centres map inside
// 0 <= s < limit, where s = slope * x + k along the row.
void narrow(double& start, double& end, double slope, double k, double limit) {
  if (slope > 1e-12) {
    start = std::fmax(start, std::ceil(-k / slope + 1e-12 - 0.5));
    end = std::fmin(end, std::ceil((limit - k) / slope - 1e-12 - 0.5));
  } else if (slope < -1e-12) {
    start = std::fmax(start, std::ceil((limit - k) / slope + 1e-12 - 0.5));
    end = std::fmin(end, std::ceil(-k / slope - 1e-12 - 0.5));
  } else if (!(k >= 0 && k < limit)) {
    end = start - 1;  // empty
  }
}

// A double coordinate as a loop bound, kept inside [-1, limit].
int64_t bound(double v, int64_t limit) {
  if (!(v > -1)) return -1;
  if (v > double(limit)) return limit;
  return int64_t(v);
}

inline int clamp_index(double v, int size) {
  // trunc, then into 0 .. size - 1
  if (!(v > 0)) return 0;
  if (v >= double(size - 1)) return size - 1;
  return int(v);
}

// trunc and floor without a library call; sample coordinates stay near the
// source, far inside the 64-bit range.
inline double trunc_fast(double v) { return std::fabs(v) < 4.0e18 ? double(int64_t(v)) : std::trunc(v); }
inline double floor_fast(double v) {
  double t = trunc_fast(v);
  return t > v ? t - 1 : t;
}

inline int round_channel(double fx, double fy, double p00, double p10, double p01, double p11) {
  return int((1 - fy) * ((1 - fx) * p00 + fx * p10) + fy * ((1 - fx) * p01 + fx * p11) + 0.5);
}

// The smooth ARGB32 row of the transformation, without mask or alpha: the
// hot path of every rotated picture.
struct SmoothRow {
  uint32_t* d;
  const uint8_t* src;
  ptrdiff_t stride;  // bytes
  int W, H;
  int64_t x0, x1;
  double ia, icy, itx, ib, idy, ity;
};

inline void sample_corners(const SmoothRow& r, int64_t x, double& fx, double& fy, const uint32_t* q[4]) {
  const double sx = r.ia * double(x) + r.icy + r.itx;
  const double sy = r.ib * double(x) + r.idy + r.ity;
  fx = sx - floor_fast(sx);
  fy = sy - floor_fast(sy);
  const double tx = trunc_fast(sx), ty = trunc_fast(sy);
  const int c0 = clamp_index(tx, r.W), c1 = clamp_index(tx + 1, r.W);
  const int r0 = clamp_index(ty, r.H), r1 = clamp_index(ty + 1, r.H);
  const auto* row0 = reinterpret_cast<const uint32_t*>(r.src + ptrdiff_t(r0) * r.stride);
  const auto* row1 = reinterpret_cast<const uint32_t*>(r.src + ptrdiff_t(r1) * r.stride);
  q[0] = row0 + c0, q[1] = row0 + c1, q[2] = row1 + c0, q[3] = row1 + c1;
}

void smooth_row_argb_scalar(const SmoothRow& r) {
  for (int64_t x = r.x0; x <= r.x1; ++x) {
    double fx, fy;
    const uint32_t* q[4];
    sample_corners(r, x, fx, fy, q);
    uint32_t out = 0;
    for (int shift : {16, 8, 0})
      out |= uint32_t(round_channel(fx, fy, double(*q[0] >> shift & 0xFF), double(*q[1] >> shift & 0xFF),
                                    double(*q[2] >> shift & 0xFF), double(*q[3] >> shift & 0xFF)) &
                      0xFF)
             << shift;
    r.d[x] = out;
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VX_HAVE_AVX2_PATH 1
// The same row with the channels of one pixel in the four lanes of a vector:
// the operations and their order are those of round_channel, lane by lane,
// so the bits are the same.
__attribute__((target("avx2"))) inline __m256d channel_pd(__m128i p, __m128i count, __m128i byte) {
  return _mm256_cvtepi32_pd(_mm_and_si128(_mm_srl_epi32(p, count), byte));
}

// Four words at the four offsets (plain loads: gathers are slower on some
// processors).
__attribute__((target("avx2"))) inline __m128i load4(const int* base, __m128i off) {
  return _mm_set_epi32(base[_mm_extract_epi32(off, 3)], base[_mm_extract_epi32(off, 2)],
                       base[_mm_extract_epi32(off, 1)], base[_mm_cvtsi128_si32(off)]);
}

// The same row four pixels at a time, one pixel per vector lane and one
// channel per vector: every value goes through the operations of
// round_channel in their order, so the bits are the same.
__attribute__((target("avx2"))) void smooth_row_argb_avx2(const SmoothRow& r) {
  const __m256d one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5), zero = _mm256_setzero_pd();
  const __m256d wmax = _mm256_set1_pd(double(r.W - 1)), hmax = _mm256_set1_pd(double(r.H - 1));
  const __m256d ia = _mm256_set1_pd(r.ia), icy = _mm256_set1_pd(r.icy), itx = _mm256_set1_pd(r.itx);
  const __m256d ib = _mm256_set1_pd(r.ib), idy = _mm256_set1_pd(r.idy), ity = _mm256_set1_pd(r.ity);
  const __m128i stride = _mm_set1_epi32(int(r.stride / 4)), byte = _mm_set1_epi32(0xFF);
  const int* base = reinterpret_cast<const int*>(r.src);
  int64_t x = r.x0;
  for (; x + 3 <= r.x1; x += 4) {
    const double xd = double(x);
    const __m256d xv = _mm256_set_pd(xd + 3, xd + 2, xd + 1, xd);
    const __m256d sx = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ia, xv), icy), itx);
    const __m256d sy = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ib, xv), idy), ity);
    const __m256d fx = _mm256_sub_pd(sx, _mm256_round_pd(sx, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
    const __m256d fy = _mm256_sub_pd(sy, _mm256_round_pd(sy, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
    const __m256d tx = _mm256_round_pd(sx, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d ty = _mm256_round_pd(sy, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m128i c0 = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(tx, zero), wmax));
    const __m128i c1 = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(_mm256_add_pd(tx, one), zero), wmax));
    const __m128i r0 = _mm_mullo_epi32(_mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(ty, zero), hmax)), stride);
    const __m128i r1 =
        _mm_mullo_epi32(_mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(_mm256_add_pd(ty, one), zero), hmax)), stride);
    const __m128i p00 = load4(base, _mm_add_epi32(r0, c0));
    const __m128i p10 = load4(base, _mm_add_epi32(r0, c1));
    const __m128i p01 = load4(base, _mm_add_epi32(r1, c0));
    const __m128i p11 = load4(base, _mm_add_epi32(r1, c1));
    const __m256d ufx = _mm256_sub_pd(one, fx), ufy = _mm256_sub_pd(one, fy);
    __m128i out = _mm_setzero_si128();
    for (int shift : {16, 8, 0}) {
      const __m128i count = _mm_cvtsi32_si128(shift);
      __m256d top = _mm256_add_pd(_mm256_mul_pd(ufx, channel_pd(p00, count, byte)),
                                  _mm256_mul_pd(fx, channel_pd(p10, count, byte)));
      __m256d bot = _mm256_add_pd(_mm256_mul_pd(ufx, channel_pd(p01, count, byte)),
                                  _mm256_mul_pd(fx, channel_pd(p11, count, byte)));
      __m256d v = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ufy, top), _mm256_mul_pd(fy, bot)), half);
      out = _mm_or_si128(out, _mm_sll_epi32(_mm256_cvttpd_epi32(v), count));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r.d + x), out);
  }
  SmoothRow tail = r;
  tail.x0 = x;
  smooth_row_argb_scalar(tail);
}
#endif

void smooth_row_argb(const SmoothRow& r) {
#ifdef VX_HAVE_AVX2_PATH
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    smooth_row_argb_avx2(r);
    return;
  }
#endif
  smooth_row_argb_scalar(r);
}

}  // namespace

void transform_pixels(const vxTransformParams* p) {
  const int W = p->source_width, H = p->source_height, dw = p->destination_width, dh = p->destination_height;
  if (W <= 0 || H <= 0 || dw <= 0 || dh <= 0) return;
  const double a = p->matrix[0], b = p->matrix[1], c = p->matrix[2], d = p->matrix[3], tx = p->matrix[4],
               ty = p->matrix[5];
  for (int k = 0; k < 6; ++k)
    if (!std::isfinite(p->matrix[k])) return;
  const double xs[4] = {0, double(W), double(W), 0}, ys[4] = {0, 0, double(H), double(H)};
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (int k = 0; k < 4; ++k) {
    double X = a * xs[k] + c * ys[k] + tx, Y = b * xs[k] + d * ys[k] + ty;
    if (k == 0 || X < minX) minX = X;
    if (k == 0 || X > maxX) maxX = X;
    if (k == 0 || Y < minY) minY = Y;
    if (k == 0 || Y > maxY) maxY = Y;
  }
  const double det = a * d - c * b;
  if (det == 0 || !std::isfinite(det)) return;
  const Inverse inv{d / det, -c / det, (c * ty - d * tx) / det, -b / det, a / det, (b * tx - a * ty) / det};
  if (!std::isfinite(inv.ia) || !std::isfinite(inv.ic) || !std::isfinite(inv.itx) || !std::isfinite(inv.ib) ||
      !std::isfinite(inv.id) || !std::isfinite(inv.ity))
    return;

  const int64_t first = minY < 0 ? 0 : bound(std::ceil(minY - 0.5), dh);
  const double m = maxY >= dh ? double(dh - 1) : maxY;
  int64_t last = bound(std::floor(m + 0.5), dh);
  if (last > dh - 1) last = dh - 1;

  const int bytes = p->bytes_per_pixel;
  const int format = p->format;
  const auto* src = static_cast<const uint8_t*>(p->source_pixels);
  auto* dst = static_cast<uint8_t*>(p->destination_pixels);
  const bool do_pixels = src && dst && (bytes == 2 || bytes == 3 || bytes == 4);
  const bool smooth = p->smooth != 0;
  const bool exclude = smooth && p->source_mask && !p->source_alpha;
  const ptrdiff_t sstride = ptrdiff_t(p->source_pixels_per_row) * bytes;
  const bool fast_argb = do_pixels && smooth && bytes == 4 && format == ARGB32 && !p->source_mask && !p->source_alpha;

  for (int64_t y = first; y <= last; ++y) {
    const double yc = double(y) + 0.5;
    double start = minX, end = maxX;
    narrow(start, end, inv.ia, inv.ic * yc + inv.itx, W);
    narrow(start, end, inv.ib, inv.id * yc + inv.ity, H);
    if (end < start) continue;
    const int64_t x0 = start < 0 ? 0 : bound(std::ceil(start - 0.5), dw);
    const double e = end >= dw ? double(dw - 1) : end;
    int64_t x1 = bound(std::floor(e + 0.5), dw);
    if (x1 > dw - 1) x1 = dw - 1;
    if (x1 < x0) continue;

    const double icy = inv.ic * double(y), idy = inv.id * double(y);
    uint8_t* drow = do_pixels ? dst + ptrdiff_t(y) * p->destination_pixels_per_row * bytes : nullptr;
    uint8_t* dmrow =
        p->destination_mask ? p->destination_mask + ptrdiff_t(y) * p->destination_mask_bytes_per_row : nullptr;
    if (fast_argb) {
      smooth_row_argb(SmoothRow{reinterpret_cast<uint32_t*>(drow), src, sstride, W, H, x0, x1, inv.ia, icy, inv.itx,
                                inv.ib, idy, inv.ity});
      if (dmrow)
        for (int64_t x = x0; x <= x1; ++x) set_bit(dmrow, int(x));
      if (!p->destination_alpha) continue;
    }
    uint8_t* darow =
        p->destination_alpha ? p->destination_alpha + ptrdiff_t(y) * p->destination_alpha_bytes_per_row : nullptr;
    for (int64_t x = x0; x <= x1; ++x) {
      // Sampled at the pixel's corner.
      const double sx = inv.ia * double(x) + icy + inv.itx;
      const double sy = inv.ib * double(x) + idy + inv.ity;
      const int cx = clamp_index(sx, W), cy = clamp_index(sy, H);
      const int xi = int(x);
      bool keep_pixel = false;  // all four samples masked out
      double fx = 0, fy = 0;
      int sc[4], sr[4];
      if (smooth) {
        fx = sx - floor_fast(sx);
        fy = sy - floor_fast(sy);
        const double c0d = trunc_fast(sx), r0d = trunc_fast(sy);
        const int c0 = clamp_index(c0d, W), r0 = clamp_index(r0d, H);
        const int c1 = clamp_index(c0d + 1, W), r1 = clamp_index(r0d + 1, H);
        sc[0] = c0, sr[0] = r0, sc[1] = c1, sr[1] = r0, sc[2] = c0, sr[2] = r1, sc[3] = c1, sr[3] = r1;
        if (exclude) {
          bool in[4];
          int firstin = -1;
          for (int k = 0; k < 4; ++k) {
            in[k] = bit_at(p->source_mask + ptrdiff_t(sr[k]) * p->source_mask_bytes_per_row, p->mask_x + sc[k]);
            if (in[k] && firstin < 0) firstin = k;
          }
          if (firstin < 0) {
            keep_pixel = true;
          } else {
            for (int k = 0; k < 4; ++k)
              if (!in[k]) sc[k] = sc[firstin], sr[k] = sr[firstin];
          }
        }
      }
      if (do_pixels && !keep_pixel && !fast_argb) {
        uint8_t* dp = drow + ptrdiff_t(xi) * bytes;
        if (!smooth) {
          copy_pixel(dp, src + ptrdiff_t(cy) * sstride + ptrdiff_t(cx) * bytes, bytes);
        } else {
          uint8_t q[4][3], out[3];
          for (int k = 0; k < 4; ++k)
            pixel_read_rgb(src + ptrdiff_t(sr[k]) * sstride + ptrdiff_t(sc[k]) * bytes, format, q[k]);
          for (int ch = 0; ch < 3; ++ch)
            out[ch] = uint8_t(round_channel(fx, fy, q[0][ch], q[1][ch], q[2][ch], q[3][ch]));
          pixel_write_rgb(dp, format, out);
        }
      }
      if (dmrow) {
        bool on;
        if (p->source_mask)
          on = !keep_pixel && bit_at(p->source_mask + ptrdiff_t(cy) * p->source_mask_bytes_per_row, p->mask_x + cx);
        else on = !p->source_alpha;
        if (on) set_bit(dmrow, xi);
        else clear_bit(dmrow, xi);
      }
      if (darow && p->source_alpha && !p->source_mask) {
        const uint8_t* sa = p->source_alpha;
        const int ab = p->source_alpha_bytes_per_row;
        if (smooth)
          darow[xi] =
              uint8_t(round_channel(fx, fy, sa[ptrdiff_t(sr[0]) * ab + sc[0]], sa[ptrdiff_t(sr[1]) * ab + sc[1]],
                                    sa[ptrdiff_t(sr[2]) * ab + sc[2]], sa[ptrdiff_t(sr[3]) * ab + sc[3]]));
        else darow[xi] = sa[ptrdiff_t(cy) * ab + cx];
      }
    }
  }
}

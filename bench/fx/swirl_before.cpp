// The swirl kernel as it was before it took its steps by radius, kept here
// so that the kernel's speed-up is measured against it in the same run: the
// whole-word ARGB32 path of pictures sharing one stride (the benchmark's
// case). The frame is walked in tiles of 64 x 64 pixels; the sample offsets
// of the row 31 rows ahead are worked out four at a time in doubles, by the
// formula's operations in their order, and their lines fetched; a row with a
// lane three or more sizes out takes the scalar formula. Without alpha four
// samples of each picture are mixed at a time; with alpha pixel by pixel.
#include "swirl_before.h"

#include <algorithm>
#include <cstddef>
#include <numbers>

#include "gfx/pixel_format.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VX_BENCH_AVX2 1
#endif

namespace {

constexpr int kTile = 64, kLead = 32;

struct Plan {
  const vxSwirlParams* p;
  double t;
  int fade, level;
  alignas(16) double pairs[2 * VX_SWIRL_TABLE_SIZE];
};

int wrap(int64_t v, int size) {
  if (v < 0) return 0;
  if (v >= 4 * int64_t(size)) return int(v % size);
  while (v >= size) v -= size;
  return int(v);
}

// The offsets row * stride + column of n output pixels of row i from column
// x on, by the scalar formula.
void offsets_scalar(const Plan& pl, int i, int x, int n, int32_t* off) {
  const vxSwirlParams* p = pl.p;
  const int w = p->width, h = p->height;
  const double dy = double(i - h / 2);
  const double* fall = p->falloff + ptrdiff_t(i) * w;
  for (int k = 0; k < n; ++k) {
    const int j = x + k;
    const double dx = double(j - w / 2);
    const int idx = std::clamp(int(pl.t * fall[j] / 0.01) - 1, 0, VX_SWIRL_TABLE_SIZE - 1);
    const double s = p->sine[idx], c = p->cosine[idx];
    const int sc = wrap(int64_t(c * dx - s * dy + double(w) + double(w / 2)), w);
    const int sr = wrap(int64_t(s * dx + c * dy + double(h) + double(h / 2)), h);
    off[k] = sr * p->new_pixels_per_row + sc;
  }
}

#ifdef VX_BENCH_AVX2
void prefetch(const Plan& pl, int32_t off) {
  const vxSwirlParams* p = pl.p;
  _mm_prefetch(static_cast<const char*>(p->new_pixels) + ptrdiff_t(off) * 4, _MM_HINT_T0);
  if (p->new_alpha) _mm_prefetch(reinterpret_cast<const char*>(p->new_alpha) + off, _MM_HINT_T0);
  else _mm_prefetch(static_cast<const char*>(p->old_pixels) + ptrdiff_t(off) * 4, _MM_HINT_T0);
}

__attribute__((target("avx2"))) __m128i wrap4(__m128i v, __m128i size) {
  v = _mm_max_epi32(v, _mm_setzero_si128());
  for (int pass = 0; pass < 2; ++pass) v = _mm_sub_epi32(v, _mm_andnot_si128(_mm_cmplt_epi32(v, size), size));
  return v;
}

// Four at a time; false when a lane is left outside (n a multiple of 4).
__attribute__((target("avx2"))) bool offsets_avx2(const Plan& pl, int i, int x, int n, int32_t* off) {
  const vxSwirlParams* p = pl.p;
  const int w = p->width, h = p->height;
  const __m256d t = _mm256_set1_pd(pl.t), hundredth = _mm256_set1_pd(0.01), dy = _mm256_set1_pd(double(i - h / 2));
  const __m256d wd = _mm256_set1_pd(double(w)), w2 = _mm256_set1_pd(double(w / 2));
  const __m256d hd = _mm256_set1_pd(double(h)), h2 = _mm256_set1_pd(double(h / 2));
  const __m128i one = _mm_set1_epi32(1), zero = _mm_setzero_si128(), last = _mm_set1_epi32(VX_SWIRL_TABLE_SIZE - 1);
  const __m128i wi = _mm_set1_epi32(w), hi = _mm_set1_epi32(h), stride = _mm_set1_epi32(p->new_pixels_per_row);
  const __m128i wlast = _mm_sub_epi32(wi, one), hlast = _mm_sub_epi32(hi, one);
  const double* fall = p->falloff + ptrdiff_t(i) * w;
  __m128i outside = zero;
  for (int k = 0; k < n; k += 4) {
    const int j = x + k;
    const double d0 = double(j - w / 2);
    const __m256d dx = _mm256_set_pd(d0 + 3, d0 + 2, d0 + 1, d0);
    const __m256d kd = _mm256_div_pd(_mm256_mul_pd(t, _mm256_loadu_pd(fall + j)), hundredth);
    __m128i idx = _mm_sub_epi32(_mm256_cvttpd_epi32(kd), one);
    idx = _mm_min_epi32(_mm_max_epi32(idx, zero), last);
    const double* q = pl.pairs;
    const __m256d a =
        _mm256_set_m128d(_mm_load_pd(q + 2 * _mm_extract_epi32(idx, 2)), _mm_load_pd(q + 2 * _mm_cvtsi128_si32(idx)));
    const __m256d b = _mm256_set_m128d(_mm_load_pd(q + 2 * _mm_extract_epi32(idx, 3)),
                                       _mm_load_pd(q + 2 * _mm_extract_epi32(idx, 1)));
    const __m256d s = _mm256_unpacklo_pd(a, b), c = _mm256_unpackhi_pd(a, b);
    const __m256d col = _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(c, dx), _mm256_mul_pd(s, dy)), wd), w2);
    const __m256d row = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(s, dx), _mm256_mul_pd(c, dy)), hd), h2);
    const __m128i ci = wrap4(_mm256_cvttpd_epi32(col), wi), ri = wrap4(_mm256_cvttpd_epi32(row), hi);
    outside = _mm_or_si128(outside, _mm_or_si128(_mm_cmpgt_epi32(ci, wlast), _mm_cmpgt_epi32(ri, hlast)));
    const __m128i o = _mm_add_epi32(_mm_mullo_epi32(ri, stride), ci);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(off + k), o);
    if (_mm_testz_si128(outside, outside)) {
      prefetch(pl, _mm_cvtsi128_si32(o));
      prefetch(pl, _mm_extract_epi32(o, 3));
    }
  }
  return _mm_testz_si128(outside, outside);
}

// Four words of each picture mixed at a time.
void mix_row(uint32_t* d, const uint32_t* o, const uint32_t* nw, const int32_t* off, int fade, int n) {
  const __m128i wo = _mm_set1_epi16(short(256 - fade)), wn = _mm_set1_epi16(short(fade)), zero = _mm_setzero_si128();
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m128i ov = _mm_set_epi32(int(o[off[k + 3]]), int(o[off[k + 2]]), int(o[off[k + 1]]), int(o[off[k]]));
    const __m128i nv = _mm_set_epi32(int(nw[off[k + 3]]), int(nw[off[k + 2]]), int(nw[off[k + 1]]), int(nw[off[k]]));
    const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(ov, zero), wo),
                                     _mm_mullo_epi16(_mm_unpacklo_epi8(nv, zero), wn));
    const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(ov, zero), wo),
                                     _mm_mullo_epi16(_mm_unpackhi_epi8(nv, zero), wn));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(d + k),
        _mm_and_si128(_mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)), _mm_set1_epi32(0x00FFFFFF)));
  }
  for (; k < n; ++k) {
    const uint32_t c = o[off[k]], m = nw[off[k]], iw = 256 - uint32_t(fade), fw = uint32_t(fade);
    d[k] = ((((c & 0xFF00FFu) * iw + (m & 0xFF00FFu) * fw) >> 8) & 0xFF00FFu) |
           ((((c & 0xFF00u) * iw + (m & 0xFF00u) * fw) >> 8) & 0xFF00u);
  }
}
#endif

void write_row(const Plan& pl, int i, int x, const int32_t* off, int n) {
  const vxSwirlParams* p = pl.p;
  const auto* nw = static_cast<const uint32_t*>(p->new_pixels);
  uint32_t* d = static_cast<uint32_t*>(p->output_pixels) + ptrdiff_t(i) * p->output_pixels_per_row + x;
  if (p->new_alpha) {
    uint8_t* a = p->output_alpha + ptrdiff_t(i) * p->output_alpha_bytes_per_row + x;
    for (int k = 0; k < n; ++k) {
      const int v = p->new_alpha[off[k]];
      a[k] = uint8_t(pl.level * v / 255);
      if (v) d[k] = nw[off[k]];
    }
    return;
  }
#ifdef VX_BENCH_AVX2
  mix_row(d, static_cast<const uint32_t*>(p->old_pixels), nw, off, pl.fade, n);
#endif
}

}  // namespace

bool swirl_before_32(const vxSwirlParams* p, int a) {
#ifdef VX_BENCH_AVX2
  const int w = p->width, h = p->height;
  if (w <= 0 || h <= 0 || w % 4 || p->format != ARGB32 ||
      (!p->new_alpha && p->old_pixels_per_row != p->new_pixels_per_row) ||
      (p->new_alpha && p->new_alpha_bytes_per_row != p->new_pixels_per_row) || !__builtin_cpu_supports("avx2"))
    return false;
  Plan pl;
  pl.p = p;
  pl.t = double(a <= 359 ? a : 720 - a) * std::numbers::pi / 180.0;
  pl.fade = std::clamp(a * 255 / 720, 0, 255);
  pl.level = p->reverse ? 255 - pl.fade : pl.fade;
  for (int k = 0; k < VX_SWIRL_TABLE_SIZE; ++k) pl.pairs[2 * k] = p->sine[k], pl.pairs[2 * k + 1] = p->cosine[k];
  int32_t off[kLead][kTile];
  bool ok[kLead] = {};
  for (int y = 0; y < h; y += kTile)
    for (int x = 0; x < w; x += kTile) {
      const int n = std::min(kTile, w - x), last = std::min(h, y + kTile);
      for (int i = y; i < std::min(last, y + kLead - 1); ++i) ok[i % kLead] = offsets_avx2(pl, i, x, n, off[i % kLead]);
      for (int i = y; i < last; ++i) {
        const int ahead = i + kLead - 1;
        if (ahead < last) ok[ahead % kLead] = offsets_avx2(pl, ahead, x, n, off[ahead % kLead]);
        if (!ok[i % kLead]) offsets_scalar(pl, i, x, n, off[i % kLead]);
        write_row(pl, i, x, off[i % kLead], n);
      }
    }
  return true;
#else
  (void)p, (void)a;
  return false;
#endif
}

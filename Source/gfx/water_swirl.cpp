#include "gfx/water_swirl.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/mem.h"
#include "gfx/mix.h"
#include "gfx/pixel_access.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VX_HAVE_AVX2_PATH 1
#endif

using namespace gfx;

// --- integer square root -------------------------------------------------------

namespace {

// floor(16 * sqrt(i)) for i < 256, built exactly in integers.
struct RootTable {
  uint8_t v[256];
  RootTable() {
    int r = 0;
    for (int i = 0; i < 256; ++i) {
      while ((r + 1) * (r + 1) <= 256 * i) ++r;
      v[i] = uint8_t(r);
    }
  }
};
const RootTable kRoots;

}  // namespace

int32_t isqrt(int32_t x) {
  if (x < 0) return -1;
  const uint8_t* t = kRoots.v;
  int64_t r;
  if (x >= 0x10000) {
    // A table estimate from the top bits, refined by Newton steps.
    if (x >= 0x1000000) {
      if (x >= 0x10000000) r = x >= 0x40000000 ? int64_t(t[x >> 24]) << 8 : int64_t(t[x >> 22]) << 7;
      else r = x >= 0x4000000 ? int64_t(t[x >> 20]) << 6 : int64_t(t[x >> 18]) << 5;
      r = (r + 1 + x / r) >> 1;
      r = (r + 1 + x / r) >> 1;
    } else {
      if (x >= 0x100000) r = x >= 0x400000 ? int64_t(t[x >> 16]) << 4 : int64_t(t[x >> 14]) << 3;
      else r = x >= 0x40000 ? int64_t(t[x >> 12]) << 2 : int64_t(t[x >> 10]) << 1;
      r = (r + 1 + x / r) >> 1;
    }
  } else if (x >= 0x100) {
    if (x >= 0x1000) r = x >= 0x4000 ? int64_t(t[x >> 8]) + 1 : int64_t(t[x >> 6] >> 1) + 1;
    else r = x >= 0x400 ? int64_t(t[x >> 4] >> 2) + 1 : int64_t(t[x >> 2] >> 3) + 1;
  } else {
    return t[x] >> 4;
  }
  if (r * r > x) --r;
  return int32_t(r);
}

// --- shared pixel work -----------------------------------------------------------

namespace {

// The distortions read their samples from a neighbourhood of each output
// pixel, so the frame is walked in strips of kTile columns (the swirl also in
// bands of kTile rows): the samples of one tile stay in the cache instead of
// each output row sweeping across the whole source. A tile row's samples go
// into stack arrays.
constexpr int kTile = 64;

// d[k] = mix32(old sample k, new sample k, fade) for samples at (sc[k], sr[k]).
// Four samples are loaded straight into a vector and mixed as mix_rows_argb
// does (gathers and staging buffers were both slower here).
void mix_gathered_argb(uint32_t* d, const uint32_t* o, int op, const uint32_t* n, int np, const int32_t* sc,
                       const int32_t* sr, int fade, int count) {
  int k = 0;
#if defined(__SSE2__)
  const __m128i wo = _mm_set1_epi16(short(256 - fade)), wn = _mm_set1_epi16(short(fade));
  for (; k + 4 <= count; k += 4) {
    const ptrdiff_t r0 = sr[k], r1 = sr[k + 1], r2 = sr[k + 2], r3 = sr[k + 3];
    const ptrdiff_t c0 = sc[k], c1 = sc[k + 1], c2 = sc[k + 2], c3 = sc[k + 3];
    const __m128i ov =
        _mm_set_epi32(int(o[r3 * op + c3]), int(o[r2 * op + c2]), int(o[r1 * op + c1]), int(o[r0 * op + c0]));
    const __m128i nv =
        _mm_set_epi32(int(n[r3 * np + c3]), int(n[r2 * np + c2]), int(n[r1 * np + c1]), int(n[r0 * np + c0]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), mix4(ov, nv, wo, wn));
  }
#endif
  for (; k < count; ++k)
    d[k] = mix32(o[ptrdiff_t(sr[k]) * op + sc[k]], n[ptrdiff_t(sr[k]) * np + sc[k]], uint32_t(fade));
}

// d[k] = mix32(o[off[k]], n[off[k]], fade), four at a time.
void mix_offsets_argb(uint32_t* d, const uint32_t* o, const uint32_t* n, const int32_t* off, int fade, int count) {
  int k = 0;
#if defined(__SSE2__)
  const __m128i wo = _mm_set1_epi16(short(256 - fade)), wn = _mm_set1_epi16(short(fade));
  for (; k + 4 <= count; k += 4) {
    const __m128i ov = _mm_set_epi32(int(o[off[k + 3]]), int(o[off[k + 2]]), int(o[off[k + 1]]), int(o[off[k]]));
    const __m128i nv = _mm_set_epi32(int(n[off[k + 3]]), int(n[off[k + 2]]), int(n[off[k + 1]]), int(n[off[k]]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), mix4(ov, nv, wo, wn));
  }
#endif
  for (; k < count; ++k) d[k] = mix32(o[off[k]], n[off[k]], uint32_t(fade));
}

// Writes output pixel (i, j) from the sample (si, sj) of both pictures: the
// old one mixed into the new one by fade, or with alpha the new pixel with
// its alpha faded.
template <class P>
struct Frame {
  const uint8_t *nw, *old;
  uint8_t* out;
  ptrdiff_t nstride, ostride, dstride;
  int format;
  int fade;
  bool reverse;
  const uint8_t* nalpha;
  int nabpr;
  uint8_t* oalpha;
  int oabpr;
  bool fast;  // ARGB32 without alpha: whole words through mix32

  void pixel(int i, int j, int si, int sj) const {
    const uint8_t* n = nw + ptrdiff_t(sj) * nstride + ptrdiff_t(si) * P::bytes;
    uint8_t* d = out + ptrdiff_t(j) * dstride + ptrdiff_t(i) * P::bytes;
    if (nalpha) {
      const int v = nalpha[ptrdiff_t(sj) * nabpr + si];
      uint8_t& a = oalpha[ptrdiff_t(j) * oabpr + i];
      if (v) {
        P::copy(d, n);
        a = uint8_t((reverse ? 255 - fade : fade) * v / 255);
      } else {
        a = 0;
      }
      return;
    }
    const uint8_t* o = old + ptrdiff_t(sj) * ostride + ptrdiff_t(si) * P::bytes;
    Channels co = channels8<P>(o, format), cn = channels8<P>(n, format);
    put8<P>(d, format, {blend_step(co.r, cn.r, fade), blend_step(co.g, cn.g, fade), blend_step(co.b, cn.b, fade)});
  }
  // Starts fetching the picture lines of samples to be read soon.
  void prefetch(const int32_t* sc, const int32_t* sr, int count) const {
#if defined(__SSE2__)
    for (int k = 0; k < count; k += 8) {
      const ptrdiff_t r = sr[k], c = sc[k];
      _mm_prefetch(reinterpret_cast<const char*>(nw + r * nstride + c * P::bytes), _MM_HINT_T0);
      if (nalpha) _mm_prefetch(reinterpret_cast<const char*>(nalpha + r * nabpr + c), _MM_HINT_T0);
      else if (old) _mm_prefetch(reinterpret_cast<const char*>(old + r * ostride + c * P::bytes), _MM_HINT_T0);
    }
#else
    (void)sc, (void)sr, (void)count;
#endif
  }
  // Output row j from the samples (sc[k], sr[k]) of columns x .. x + count - 1.
  void row(int j, int x, int count, const int32_t* sc, const int32_t* sr) const {
    if constexpr (P::bytes == 4) {
      if (fast) {
        mix_gathered_argb(reinterpret_cast<uint32_t*>(out + ptrdiff_t(j) * dstride) + x,
                          reinterpret_cast<const uint32_t*>(old), int(ostride / 4),
                          reinterpret_cast<const uint32_t*>(nw), int(nstride / 4), sc, sr, fade, count);
        return;
      }
    }
    if (nalpha) {
      // The new picture's pixels where its alpha is set, the alpha faded.
      uint8_t* d = out + ptrdiff_t(j) * dstride + ptrdiff_t(x) * P::bytes;
      uint8_t* a = oalpha + ptrdiff_t(j) * oabpr + x;
      const int level = reverse ? 255 - fade : fade;
      for (int k = 0; k < count; ++k) {
        const ptrdiff_t r = sr[k], c = sc[k];
        const int v = nalpha[r * nabpr + c];
        a[k] = uint8_t(level * v / 255);
        if (v) P::copy(d + ptrdiff_t(k) * P::bytes, nw + r * nstride + c * P::bytes);
      }
      return;
    }
    for (int k = 0; k < count; ++k) pixel(x + k, j, sc[k], sr[k]);
  }
};

template <class P>
Frame<P> frame_of(const void* nw, const void* old, void* out, int nppr, int oppr, int dppr, int format, int fade,
                  int reverse, const uint8_t* na, int nabpr, uint8_t* oa, int oabpr) {
  return Frame<P>{static_cast<const uint8_t*>(nw),
                  static_cast<const uint8_t*>(old),
                  static_cast<uint8_t*>(out),
                  ptrdiff_t(nppr) * P::bytes,
                  ptrdiff_t(oppr) * P::bytes,
                  ptrdiff_t(dppr) * P::bytes,
                  format,
                  fade,
                  reverse != 0,
                  na,
                  nabpr,
                  oa,
                  oabpr,
                  P::bytes == 4 && format == ARGB32 && !na && old};
}

// Walks the output in bands of `band` rows and strips of kTile columns; the
// samples of the row kLead rows ahead are worked out and their lines fetched
// while the current row is written, so that the fetches have time to arrive.
constexpr int kLead = 32;

template <class P, class Samples>
void pipelined(const Frame<P>& fr, int w, int h, int band, Samples samples) {
  int32_t sc[kLead][kTile], sr[kLead][kTile];
  auto ahead = [&](int i, int x, int n) {
    samples(i, x, n, sc[i % kLead], sr[i % kLead]);
    fr.prefetch(sc[i % kLead], sr[i % kLead], n);
  };
  for (int y = 0; y < h; y += band)
    for (int x = 0; x < w; x += kTile) {
      const int n = std::min(kTile, w - x), last = std::min(h, y + band);
      for (int i = y; i < std::min(last, y + kLead - 1); ++i) ahead(i, x, n);
      for (int i = y; i < last; ++i) {
        if (i + kLead - 1 < last) ahead(i + kLead - 1, x, n);
        fr.row(i, x, n, sc[i % kLead], sr[i % kLead]);
      }
    }
}

// The whole-word fast paths: 32-bit pictures whose planes share one stride
// (pixels for the pictures, bytes for the alpha planes), so that a sample is
// one offset row * stride + column into every plane.
struct OffsetFrame {
  const uint32_t* old;  // none in the alpha variant
  const uint32_t* nw;
  const uint8_t* nalpha;  // none without alpha
  uint32_t* out;
  uint8_t* oalpha;
  int out_stride, oabpr;
  int stride;
  int fade, level;

  void prefetch(int32_t off) const {
#if defined(__SSE2__)
    _mm_prefetch(reinterpret_cast<const char*>(nw + off), _MM_HINT_T0);
    if (nalpha) _mm_prefetch(reinterpret_cast<const char*>(nalpha + off), _MM_HINT_T0);
    else _mm_prefetch(reinterpret_cast<const char*>(old + off), _MM_HINT_T0);
#else
    (void)off;
#endif
  }
  void row(int i, int x, const int32_t* off, int n) const {
    if (!nalpha) {
      mix_offsets_argb(out + ptrdiff_t(i) * out_stride + x, old, nw, off, fade, n);
      return;
    }
    uint32_t* d = out + ptrdiff_t(i) * out_stride + x;
    uint8_t* a = oalpha + ptrdiff_t(i) * oabpr + x;
    for (int k = 0; k < n; ++k) {
      const int v = nalpha[off[k]];
      a[k] = uint8_t(level * v / 255);
      if (v) d[k] = nw[off[k]];
    }
  }
};

// Whether the planes allow the offset paths, and the frame for them.
template <class P>
bool offset_frame(const Frame<P>& fr, int height, int new_ppr, int old_ppr, int out_ppr, int new_abpr,
                  OffsetFrame& of) {
  if constexpr (P::bytes != 4) {
    return false;
  } else {
    if ((int64_t(height) + 1) * new_ppr >= INT32_MAX) return false;
    if (fr.nalpha ? new_abpr != new_ppr : !(fr.fast && old_ppr == new_ppr)) return false;
    of = OffsetFrame{reinterpret_cast<const uint32_t*>(fr.old),
                     reinterpret_cast<const uint32_t*>(fr.nw),
                     fr.nalpha,
                     reinterpret_cast<uint32_t*>(fr.out),
                     fr.oalpha,
                     out_ppr,
                     fr.oabpr,
                     new_ppr,
                     fr.fade,
                     fr.reverse ? 255 - fr.fade : fr.fade};
    return true;
  }
}

// pipelined() for the offset paths; the producer returns false when a row
// must take the general path instead.
template <class P, class Offsets, class Samples>
void pipelined_offsets(const Frame<P>& fr, const OffsetFrame& of, int w, int h, int band, Offsets offsets,
                       Samples samples) {
  int32_t off[kLead][kTile];
  bool ok[kLead] = {};
  for (int y = 0; y < h; y += band)
    for (int x = 0; x < w; x += kTile) {
      const int n = std::min(kTile, w - x), last = std::min(h, y + band);
      for (int i = y; i < std::min(last, y + kLead - 1); ++i) ok[i % kLead] = offsets(i, x, n, off[i % kLead]);
      for (int i = y; i < last; ++i) {
        const int a = i + kLead - 1;
        if (a < last) ok[a % kLead] = offsets(a, x, n, off[a % kLead]);
        if (ok[i % kLead]) {
          of.row(i, x, off[i % kLead], n);
        } else {
          int32_t sc[kTile], sr[kTile];
          samples(i, x, n, sc, sr);
          fr.row(i, x, n, sc, sr);
        }
      }
    }
}

// --- water -------------------------------------------------------------------------

#ifdef VX_HAVE_AVX2_PATH
// mix4 on eight words (unpacking and packing stay within the 128-bit halves,
// so the words keep their places).
__attribute__((target("avx2"))) inline __m256i mix8(__m256i c, __m256i n, __m256i wc, __m256i wn) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(c, zero), wc),
                                      _mm256_mullo_epi16(_mm256_unpacklo_epi8(n, zero), wn));
  const __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(c, zero), wc),
                                      _mm256_mullo_epi16(_mm256_unpackhi_epi8(n, zero), wn));
  return _mm256_and_si256(_mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8)),
                          _mm256_set1_epi32(0x00FFFFFF));
}

// Eight output words of the alpha variant from the sample offsets: the new
// word where the sample's alpha is set, the alpha taken to the level
// (level * v / 255 is (level * v * 0x8081) >> 23 for every product of two
// bytes).
__attribute__((target("avx2"))) inline void alpha8(const OffsetFrame& of, uint32_t* d, uint8_t* a, __m256i off,
                                                   __m256i level) {
  alignas(32) int32_t o[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(o), off);
  const __m256i v = _mm256_setr_epi32(of.nalpha[o[0]], of.nalpha[o[1]], of.nalpha[o[2]], of.nalpha[o[3]],
                                      of.nalpha[o[4]], of.nalpha[o[5]], of.nalpha[o[6]], of.nalpha[o[7]]);
  // Every offset lies in the plane, so the new words are loaded for every
  // lane and kept where the alpha is set (a masked gather was slower).
  const __m256i set = _mm256_cmpgt_epi32(v, _mm256_setzero_si256());
  const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
  const uint32_t* nw = of.nw;
  const __m256i fresh = _mm256_setr_epi32(int(nw[o[0]]), int(nw[o[1]]), int(nw[o[2]]), int(nw[o[3]]), int(nw[o[4]]),
                                          int(nw[o[5]]), int(nw[o[6]]), int(nw[o[7]]));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_blendv_epi8(old, fresh, set));
  const __m256i faded =
      _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_mullo_epi32(v, level), _mm256_set1_epi32(0x8081)), 23);
  const __m128i w16 = _mm_packus_epi32(_mm256_castsi256_si128(faded), _mm256_extracti128_si256(faded, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(a), _mm_packus_epi16(w16, w16));
}

// Output row i from column x0 on, n pixels, from their sample offsets
// (32-byte aligned): the old and new words mixed, or with alpha the new
// word where the sample's alpha is set and the alpha faded.
__attribute__((target("avx2"))) void mix_offsets_row_avx2(const OffsetFrame& of, int i, int x0, const int32_t* off,
                                                          int n) {
  const int* old = reinterpret_cast<const int*>(of.old);
  const int* nw = reinterpret_cast<const int*>(of.nw);
  uint32_t* d = of.out + ptrdiff_t(i) * of.out_stride + x0;
  uint8_t* a = of.nalpha ? of.oalpha + ptrdiff_t(i) * of.oabpr + x0 : nullptr;
  const __m256i wo = _mm256_set1_epi16(short(256 - of.fade)), wn = _mm256_set1_epi16(short(of.fade));
  const __m256i level = _mm256_set1_epi32(of.level);
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    const int32_t* o = off + k;
    if (a) {
      alpha8(of, d + k, a + k, _mm256_load_si256(reinterpret_cast<const __m256i*>(o)), level);
    } else {
      const __m256i ov =
          _mm256_setr_epi32(old[o[0]], old[o[1]], old[o[2]], old[o[3]], old[o[4]], old[o[5]], old[o[6]], old[o[7]]);
      const __m256i nv =
          _mm256_setr_epi32(nw[o[0]], nw[o[1]], nw[o[2]], nw[o[3]], nw[o[4]], nw[o[5]], nw[o[6]], nw[o[7]]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + k), mix8(ov, nv, wo, wn));
    }
  }
  if (k < n) of.row(i, x0 + k, off + k, n - k);
}

// The radial water on the whole-word planes. Column j samples its own column
// in the row the wave moves it to, at most `reach` rows away (the largest
// wave of the frame). Rows at least reach from both edges need no clamp:
// their sample is the pixel itself moved by a whole number of rows, looked up
// once per distance in a table of moves (heights up to kWaterMoves).
constexpr int kWaterMoves = 4096;

// With alpha the samples are scattered over the rows within reach of both
// planes, so the sample offsets of a row are worked out kWaterLead rows
// before it is written and their lines fetched then; the frame is walked in
// segments of kWaterSegment columns, row by row.
constexpr int kWaterSegment = 1024;
constexpr int kWaterLead = 4;

// The sample offsets of n output pixels of row i from column x0 on (base =
// i * stride + x0), their lines fetched in the new plane and the second one
// (offsets shifted by second_shift into bytes). moves: the row needs no
// clamp.
__attribute__((target("avx2"))) void water_offsets(const int32_t* dist, const int32_t* cols, int n, int h, int base,
                                                   const int32_t* moves, const int32_t* wave, int i, int stride,
                                                   const int* nw, const char* second, int second_shift, int32_t* off) {
  const int last = h - 1;
  if (moves) {
    for (int k = 0; k < n; ++k) {
      const int o = base + k + moves[std::min(dist[cols[k]], last)];
      off[k] = o;
      _mm_prefetch(reinterpret_cast<const char*>(nw + o), _MM_HINT_T0);
      _mm_prefetch(second + (ptrdiff_t(o) << second_shift), _MM_HINT_T0);
    }
    return;
  }
  const int x0 = base - i * stride;
  for (int k = 0; k < n; ++k) {
    const int o = std::clamp(i + wave[std::min(dist[cols[k]], last)], 0, last) * stride + x0 + k;
    off[k] = o;
    _mm_prefetch(reinterpret_cast<const char*>(nw + o), _MM_HINT_T0);
    _mm_prefetch(second + (ptrdiff_t(o) << second_shift), _MM_HINT_T0);
  }
}

__attribute__((target("avx2"))) void water_sampled_avx2(const vxWaterParams* p, const OffsetFrame& of, int f,
                                                        int64_t reach) {
  const int w = p->width, h = p->height, stride = of.stride;
  const int32_t* wave = p->wave + ptrdiff_t(f) * h;
  int32_t moves[kWaterMoves];
  if (h > kWaterMoves || 2 * reach >= h) reach = h;  // no row without a clamp
  else
    for (int k = 0; k < h; ++k) moves[k] = wave[k] * stride;
  const int* nw = reinterpret_cast<const int*>(of.nw);
  alignas(32) int32_t ring[kWaterLead + 1][kWaterSegment];
  // The plane read beside the new pixels: the old pixels, or the alpha bytes.
  const char* second = of.nalpha ? reinterpret_cast<const char*>(of.nalpha) : reinterpret_cast<const char*>(of.old);
  const int second_shift = of.nalpha ? 0 : 2;
  for (int x0 = 0; x0 < w; x0 += kWaterSegment) {
    const int n = std::min(kWaterSegment, w - x0);
    auto offsets = [&](int i) {
      water_offsets(p->distance + p->rows[i], p->columns + x0, n, h, i * stride + x0,
                    i >= reach && i + reach < h ? moves : nullptr, wave, i, stride, nw, second, second_shift,
                    ring[i % (kWaterLead + 1)]);
    };
    for (int i = 0; i < std::min(h, kWaterLead); ++i) offsets(i);
    for (int i = 0; i < h; ++i) {
      if (i + kWaterLead < h) offsets(i + kWaterLead);
      mix_offsets_row_avx2(of, i, x0, ring[i % (kWaterLead + 1)], n);
    }
  }
}

// Without alpha both pictures are sampled at the same place, so the mix
// commutes with the sampling: each row of the frame's mix is made once, into
// a ring of the 2 * reach + 1 rows around the output row (rows beyond the
// edges repeat the edge rows, which is the clamp), and each output pixel is
// one word of that small ring instead of a word of each picture. Every ring
// row is stored twice, so that the window of an output row is contiguous.
// The frame is walked in segments of kPremixSegment columns; the picture
// rows, distance rows and output rows of a segment are fetched kAhead rows
// early (each row of a segment starts on other pages).
constexpr int kPremixSegment = 128;
constexpr int kPremixReach = 128;
constexpr int kAhead = 8;

// a[k] = b[k] = mix32(o[k], nw[k], fade) for k < n; a and b 32-byte aligned.
__attribute__((target("avx2"))) void mix_row_twice(uint32_t* a, uint32_t* b, const uint32_t* o, const uint32_t* nw,
                                                   int n, int fade) {
  const __m256i wo = _mm256_set1_epi16(short(256 - fade)), wn = _mm256_set1_epi16(short(fade));
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256i v = mix8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(o + k)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(nw + k)), wo, wn);
    _mm256_store_si256(reinterpret_cast<__m256i*>(a + k), v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(b + k), v);
  }
  for (; k < n; ++k) a[k] = b[k] = mix32(o[k], nw[k], uint32_t(fade));
}

// ring: 2 * (2 * reach + 1) rows of kPremixSegment words, 32-byte aligned.
__attribute__((target("avx2"))) void water_premixed_avx2(const vxWaterParams* p, const OffsetFrame& of, int f,
                                                         int reach, uint32_t* ring) {
  const int w = p->width, h = p->height, stride = of.stride, seg = kPremixSegment, last = h - 1;
  const int32_t* wave = p->wave + ptrdiff_t(f) * h;
  const int R = 2 * reach + 1;
  int32_t moves[kWaterMoves];
  for (int k = 0; k < h; ++k) moves[k] = wave[k] * seg;
  // Columns |j - w / 2| (as the tables are made) need not be read: the
  // distances run down to the centre column and up after it.
  bool centred = true;
  for (int j = 0; j < w && centred; ++j) centred = p->columns[j] == std::abs(j - w / 2);
  for (int x0 = 0; x0 < w; x0 += seg) {
    const int n = std::min(seg, w - x0);
    auto premix = [&](int r) {
      if (r + kAhead >= 0 && r + kAhead < h) {
        const ptrdiff_t next = ptrdiff_t(r + kAhead) * stride + x0;
        for (int k = 0; k < n; k += 16) {
          _mm_prefetch(reinterpret_cast<const char*>(of.old + next + k), _MM_HINT_T0);
          _mm_prefetch(reinterpret_cast<const char*>(of.nw + next + k), _MM_HINT_T0);
        }
      }
      const ptrdiff_t at = ptrdiff_t(std::clamp(r, 0, last)) * stride + x0;
      uint32_t* into = ring + ptrdiff_t((r + reach) % R) * seg;
      mix_row_twice(into, into + ptrdiff_t(R) * seg, of.old + at, of.nw + at, n, of.fade);
    };
    for (int r = -reach; r < reach; ++r) premix(r);
    for (int i = 0; i < h; ++i) {
      premix(i + reach);
      if (i + kAhead < h) {
        const int32_t* next = p->distance + p->rows[i + kAhead];
        const uint32_t* out = of.out + ptrdiff_t(i + kAhead) * of.out_stride + x0;
        for (int k = 0; k < n; k += 16) {
          _mm_prefetch(reinterpret_cast<const char*>(next + p->columns[x0 + k]), _MM_HINT_T0);
          _mm_prefetch(reinterpret_cast<const char*>(out + k), _MM_HINT_ET0);
        }
      }
      // Row i of the mix; row i + m lies m * seg words away.
      const uint32_t* centre = ring + ptrdiff_t(i % R + reach) * seg;
      const int32_t* dist = p->distance + p->rows[i];
      uint32_t* d = of.out + ptrdiff_t(i) * of.out_stride + x0;
      if (centred) {
        const int c = w / 2 - x0;  // the centre column's place in the segment
        const int left = std::clamp(c, 0, n);
        for (int k = 0; k < left; ++k) d[k] = centre[moves[std::min(dist[c - k], last)] + k];
        for (int k = left; k < n; ++k) d[k] = centre[moves[std::min(dist[k - c], last)] + k];
      } else {
        const int32_t* cols = p->columns + x0;
        for (int k = 0; k < n; ++k) d[k] = centre[moves[std::min(dist[cols[k]], last)] + k];
      }
    }
  }
}

__attribute__((target("avx2"))) void water_radial_avx2(const vxWaterParams* p, const OffsetFrame& of, int f) {
  const int h = p->height;
  const int32_t* wave = p->wave + ptrdiff_t(f) * h;
  int64_t reach = 0;
  for (int k = 0; k < h; ++k) reach = std::max(reach, std::abs(int64_t(wave[k])));
  if (!of.nalpha && h <= kWaterMoves && reach <= kPremixReach) {
    const size_t words = size_t(2 * (2 * reach + 1)) * kPremixSegment;
    if (void* block = mem_alloc(words * sizeof(uint32_t) + 32, 0)) {
      auto* ring = reinterpret_cast<uint32_t*>((reinterpret_cast<uintptr_t>(block) + 31) & ~uintptr_t(31));
      water_premixed_avx2(p, of, f, int(reach), ring);
      mem_free(block);
      return;
    }
  }
  water_sampled_avx2(p, of, f, reach);
}
#endif

template <class P>
void water(const vxWaterParams* p, int f) {
  const int w = p->width, h = p->height;
  if (w <= 0 || h <= 0 || p->frames <= 0 || f < 0 || f >= p->frames) return;
  const int fade = f * 255 / p->frames;
  const Frame<P> fr =
      frame_of<P>(p->new_pixels, p->old_pixels, p->output_pixels, p->new_pixels_per_row, p->old_pixels_per_row,
                  p->output_pixels_per_row, p->format, fade, p->reverse, p->new_alpha, p->new_alpha_bytes_per_row,
                  p->output_alpha, p->output_alpha_bytes_per_row);
  const int32_t* wave = p->wave + ptrdiff_t(f) * h;
  auto radial = [&](int i, int x, int n, int32_t* sc, int32_t* sr) {
    const int32_t* dist = p->distance + p->rows[i];
    for (int k = 0; k < n; ++k) {
      const int j = x + k;
      const int d = std::min(dist[p->columns[j]], h - 1);
      sc[k] = j;
      sr[k] = std::clamp(i + wave[d], 0, h - 1);
    }
  };
  OffsetFrame of;
  if (p->mode == 1 && offset_frame(fr, h, p->new_pixels_per_row, p->old_pixels_per_row, p->output_pixels_per_row,
                                   p->new_alpha_bytes_per_row, of)) {
#ifdef VX_HAVE_AVX2_PATH
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
      water_radial_avx2(p, of, f);
      return;
    }
#endif
    // Radial: column j samples its own column in the row the wave moves it to.
    const int stride = p->new_pixels_per_row;
    pipelined_offsets(
        fr, of, w, h, h,
        [&](int i, int x, int n, int32_t* off) {
          const int32_t* dist = p->distance + p->rows[i];
          for (int k = 0; k < n; ++k) {
            const int j = x + k;
            const int d = std::min(dist[p->columns[j]], h - 1);
            off[k] = std::clamp(i + wave[d], 0, h - 1) * stride + j;
          }
          for (int k = 0; k < n; k += 8) of.prefetch(off[k]);
          return true;
        },
        radial);
    return;
  }
  if (p->mode == 1) {
    pipelined(fr, w, h, h, radial);
    return;
  }
  for (int i = 0; i < h; ++i) {
    // Horizontal: the row turned by the wave, in two straight pieces.
    const int start = int(((int64_t(wave[i]) % w) + w) % w);
    if constexpr (P::bytes == 4) {
      if (fr.fast) {
        auto* d = reinterpret_cast<uint32_t*>(fr.out + ptrdiff_t(i) * fr.dstride);
        const auto* o = reinterpret_cast<const uint32_t*>(fr.old + ptrdiff_t(i) * fr.ostride);
        const auto* n = reinterpret_cast<const uint32_t*>(fr.nw + ptrdiff_t(i) * fr.nstride);
        mix_rows_argb(d, o + start, n + start, uint32_t(fade), w - start);
        mix_rows_argb(d + (w - start), o, n, uint32_t(fade), start);
        continue;
      }
    }
    int sj = start;
    for (int j = 0; j < w; ++j) {
      fr.pixel(j, i, sj, i);
      if (++sj == w) sj = 0;
    }
  }
}

// --- swirl -------------------------------------------------------------------------

bool g_swirl_avx2_only = false;  // fx_swirl_avx2_only

// The source coordinate of the swirl, wrapped into 0 .. size - 1 by the
// remainder of truncating division, a negative remainder counting as 0. The
// values stay within a few sizes, so subtraction replaces the division.
inline int wrap(int64_t v, int size) {
  if (v < 0) return 0;
  if (v >= 4 * int64_t(size)) return int(v % size);
  while (v >= size) v -= size;
  return int(v);
}

// The falloff of a pixel at radius r: (1 - r / span)^2 with span the larger
// side.
inline double radius_falloff(int r, int w, int h) {
  const double q = 1.0 - double(r) / double(std::max(w, h));
  return q * q;
}

// The radius of the pixel farthest from the centre (w / 2, h / 2).
inline int max_radius(int w, int h) {
  const int64_t dy = std::max(h / 2, h - 1 - h / 2), dx = std::max(w / 2, w - 1 - w / 2);
  return isqrt(int32_t(std::min<int64_t>(dy * dy + dx * dx, INT32_MAX)));
}

struct SwirlRow {
  const double* fall;  // the row's falloff
  const double* sine;
  const double* cosine;
  const double* pairs;         // sine and cosine side by side, for the vector code
  const uint16_t* radius;      // the row's radii, or none
  const double* radial_pairs;  // with radii: the sine and cosine of each radius in this frame
  double t, dy;
  int w, h;
};

// Source columns and rows of output columns x .. x + n - 1 of one row.
void swirl_samples_scalar(const SwirlRow& r, int x, int n, int32_t* sc, int32_t* sr) {
  for (int k = 0; k < n; ++k) {
    const int j = x + k;
    const double dx = double(j - r.w / 2);
    // t <= 2 pi and the falloff <= 1 keep the quotient below 629.
    const int idx = std::clamp(int(r.t * r.fall[j] / 0.01) - 1, 0, VX_SWIRL_TABLE_SIZE - 1);
    const double s = r.sine[idx], c = r.cosine[idx];
    sc[k] = wrap(int64_t(c * dx - s * r.dy + double(r.w) + double(r.w / 2)), r.w);
    sr[k] = wrap(int64_t(s * dx + c * r.dy + double(r.h) + double(r.h / 2)), r.h);
  }
}

#ifdef VX_HAVE_AVX2_PATH
__attribute__((target("avx2"))) inline __m128i wrap4(__m128i v, __m128i size) {
  v = _mm_max_epi32(v, _mm_setzero_si128());
  for (int pass = 0; pass < 2; ++pass) v = _mm_sub_epi32(v, _mm_andnot_si128(_mm_cmplt_epi32(v, size), size));
  return v;
}

// The same four columns at a time; each value goes through the scalar
// operations in their order. Lanes that land three or more sizes out are
// wrapped by the scalar code.
// The swirl's constants for one row, and the source column and row of four
// output columns j .. j + 3 (values wrapped by subtraction; lanes three or
// more sizes out are left for the scalar code to wrap).
struct SwirlQuad {
  __m256d t, hundredth, dy, wd, w2, hd, h2;
  __m128i one, zero, last, wi, hi, wlast, hlast;
  const SwirlRow* r;

  __attribute__((target("avx2"))) explicit SwirlQuad(const SwirlRow& row) : r(&row) {
    t = _mm256_set1_pd(row.t), hundredth = _mm256_set1_pd(0.01), dy = _mm256_set1_pd(row.dy);
    wd = _mm256_set1_pd(double(row.w)), w2 = _mm256_set1_pd(double(row.w / 2));
    hd = _mm256_set1_pd(double(row.h)), h2 = _mm256_set1_pd(double(row.h / 2));
    one = _mm_set1_epi32(1), zero = _mm_setzero_si128(), last = _mm_set1_epi32(VX_SWIRL_TABLE_SIZE - 1);
    wi = _mm_set1_epi32(row.w), hi = _mm_set1_epi32(row.h);
    wlast = _mm_sub_epi32(wi, one), hlast = _mm_sub_epi32(hi, one);
  }
  // Columns into ci, rows into ri; non-zero lanes of the result are outside.
  // Radial: the step of each lane from its radius.
  template <bool Radial>
  __attribute__((target("avx2"), always_inline)) inline __m128i at(int j, __m128i& ci, __m128i& ri) const {
    __m128i idx;
    const double* q;
    if constexpr (Radial) {
      idx = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r->radius + j)));
      q = r->radial_pairs;
    } else {
      const __m256d kd = _mm256_div_pd(_mm256_mul_pd(t, _mm256_loadu_pd(r->fall + j)), hundredth);
      idx = _mm_sub_epi32(_mm256_cvttpd_epi32(kd), one);
      idx = _mm_min_epi32(_mm_max_epi32(idx, zero), last);
      q = r->pairs;
    }
    const double d0 = double(j - r->w / 2);
    const __m256d dx = _mm256_set_pd(d0 + 3, d0 + 2, d0 + 1, d0);
    const __m256d a =
        _mm256_set_m128d(_mm_load_pd(q + 2 * _mm_extract_epi32(idx, 2)), _mm_load_pd(q + 2 * _mm_cvtsi128_si32(idx)));
    const __m256d b = _mm256_set_m128d(_mm_load_pd(q + 2 * _mm_extract_epi32(idx, 3)),
                                       _mm_load_pd(q + 2 * _mm_extract_epi32(idx, 1)));
    const __m256d s = _mm256_unpacklo_pd(a, b), c = _mm256_unpackhi_pd(a, b);
    const __m256d col = _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(c, dx), _mm256_mul_pd(s, dy)), wd), w2);
    const __m256d row = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(s, dx), _mm256_mul_pd(c, dy)), hd), h2);
    ci = wrap4(_mm256_cvttpd_epi32(col), wi);
    ri = wrap4(_mm256_cvttpd_epi32(row), hi);
    return _mm_or_si128(_mm_cmpgt_epi32(ci, wlast), _mm_cmpgt_epi32(ri, hlast));
  }
};

// The same four columns at a time; each value goes through the scalar
// operations in their order.
__attribute__((target("avx2"))) void swirl_samples_avx2(const SwirlRow& r, int x, int n, int32_t* sc, int32_t* sr) {
  const SwirlQuad quad(r);
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    __m128i ci, ri;
    const __m128i outside = quad.at<false>(x + k, ci, ri);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sc + k), ci);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sr + k), ri);
    if (!_mm_testz_si128(outside, outside)) swirl_samples_scalar(r, x + k, 4, sc + k, sr + k);
  }
  if (k < n) swirl_samples_scalar(r, x + k, n - k, sc + k, sr + k);
}

#endif

// The swirl on the whole-word planes is walked in bands of kSwirlBand rows
// and strips of kSwirlSegment columns (the samples of a strip's rows lie
// near each other); the sample offsets of a row are worked out kSwirlLead
// rows before it is written and their lines fetched then, and the falloff
// or radius rows kTableLead rows before that.
constexpr int kSwirlSegment = 64, kSwirlBand = 128, kSwirlLead = 8, kTableLead = 8;

// The sample offsets row * stride + column of n output pixels of a row from
// column x on, their lines fetched in the new plane and the second one.
template <bool Radial>
__attribute__((target("avx2"))) void swirl_offsets_row(const SwirlRow& r, int x, int n, int stride, int32_t* off,
                                                       const int* nw, const char* second, int second_shift) {
  const SwirlQuad quad(r);
  const __m128i vstride = _mm_set1_epi32(stride);
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    __m128i ci, ri;
    const __m128i outside = quad.template at<Radial>(x + k, ci, ri);
    if (!_mm_testz_si128(outside, outside)) {
      alignas(16) int32_t sc[4], sr[4];
      swirl_samples_scalar(r, x + k, 4, sc, sr);
      ci = _mm_load_si128(reinterpret_cast<const __m128i*>(sc));
      ri = _mm_load_si128(reinterpret_cast<const __m128i*>(sr));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(off + k), _mm_add_epi32(_mm_mullo_epi32(ri, vstride), ci));
  }
  if (k < n) {
    int32_t sc[4], sr[4];
    swirl_samples_scalar(r, x + k, n - k, sc, sr);
    for (int q = 0; q < n - k; ++q) off[k + q] = sr[q] * stride + sc[q];
  }
  for (k = 0; k < n; ++k) {
    _mm_prefetch(reinterpret_cast<const char*>(nw + off[k]), _MM_HINT_T0);
    _mm_prefetch(second + (ptrdiff_t(off[k]) << second_shift), _MM_HINT_T0);
  }
}

// The swirl's coordinates in fixed point. With radii, the sine and cosine of
// each radius's step in this frame are held as integers C and S scaled by
// 2^bits (rounded), and a sample's column is floor((C dx - S dy) / 2^bits)
// + w + w / 2 in integers, its row likewise. The double sum the coordinate
// is defined by lies within guard / 2^bits of the fixed-point one
// (0.5 (|dx| + |dy|) from rounding C and S, far less from the doubles'
// own rounding), so wherever the fixed-point sum lies further than that from
// a whole number both truncate to the same place (below zero both wrap to
// 0); the few lanes closer to one take the double code.
struct SwirlFixed {
  const int64_t* cs;  // per radius: C in the low half, S in the high half
  int bits, guard;
};

__attribute__((target("avx2"))) void swirl_offsets_fixed(const SwirlRow& r, const SwirlFixed& fx, int x, int n,
                                                         int stride, int32_t* off, const int* nw, const char* second,
                                                         int second_shift) {
  const int w = r.w, h = r.h;
  const __m256i dy = _mm256_set1_epi32(int(r.dy));
  const __m256i wbase = _mm256_set1_epi32(w + w / 2), hbase = _mm256_set1_epi32(h + h / 2);
  const __m256i wi = _mm256_set1_epi32(w), hi = _mm256_set1_epi32(h);
  const __m256i wlast = _mm256_set1_epi32(w - 1), hlast = _mm256_set1_epi32(h - 1);
  const __m256i fraction = _mm256_set1_epi32((1 << fx.bits) - 1), guard = _mm256_set1_epi32(fx.guard);
  const __m256i band = _mm256_set1_epi32(2 * fx.guard), zero = _mm256_setzero_si256();
  const __m256i vstride = _mm256_set1_epi32(stride), eight = _mm256_set1_epi32(8);
  const __m128i bits = _mm_cvtsi32_si128(fx.bits);
  __m256i dx = _mm256_add_epi32(_mm256_set1_epi32(x - w / 2), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const uint16_t* radius = r.radius + x;
  const int64_t* cs = fx.cs;
  const SwirlQuad quad(r);
  int k = 0;
  for (; k + 8 <= n; k += 8, dx = _mm256_add_epi32(dx, eight)) {
    const uint16_t* q = radius + k;
    const __m256i a = _mm256_set_epi64x(cs[q[3]], cs[q[2]], cs[q[1]], cs[q[0]]);
    const __m256i b = _mm256_set_epi64x(cs[q[7]], cs[q[6]], cs[q[5]], cs[q[4]]);
    // a, b: C0 S0 C1 S1 .. as 32-bit lanes; the shuffles keep the lanes of
    // each half, the permutes put the halves in order.
    const __m256i c = _mm256_permute4x64_epi64(
        _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0))),
        _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i s = _mm256_permute4x64_epi64(
        _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(3, 1, 3, 1))),
        _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i u = _mm256_sub_epi32(_mm256_mullo_epi32(c, dx), _mm256_mullo_epi32(s, dy));
    const __m256i v = _mm256_add_epi32(_mm256_mullo_epi32(s, dx), _mm256_mullo_epi32(c, dy));
    // Near a whole number: (fraction + guard) mod 2^bits below 2 guard.
    // Lanes of step 0 (S rounds to 0 only there: sine 0, cosine 1) are
    // exact in both.
    __m256i doubt = _mm256_andnot_si256(
        _mm256_cmpeq_epi32(s, zero),
        _mm256_or_si256(_mm256_cmpgt_epi32(band, _mm256_and_si256(_mm256_add_epi32(u, guard), fraction)),
                        _mm256_cmpgt_epi32(band, _mm256_and_si256(_mm256_add_epi32(v, guard), fraction))));
    __m256i col = _mm256_max_epi32(_mm256_add_epi32(_mm256_sra_epi32(u, bits), wbase), zero);
    __m256i row = _mm256_max_epi32(_mm256_add_epi32(_mm256_sra_epi32(v, bits), hbase), zero);
    for (int pass = 0; pass < 2; ++pass) {
      col = _mm256_sub_epi32(col, _mm256_andnot_si256(_mm256_cmpgt_epi32(wi, col), wi));
      row = _mm256_sub_epi32(row, _mm256_andnot_si256(_mm256_cmpgt_epi32(hi, row), hi));
    }
    doubt = _mm256_or_si256(doubt, _mm256_or_si256(_mm256_cmpgt_epi32(col, wlast), _mm256_cmpgt_epi32(row, hlast)));
    if (!_mm256_testz_si256(doubt, doubt)) {
      // The double code, four lanes at a time (lanes it leaves outside go
      // through the scalar wrap).
      alignas(32) int32_t sc[8], sr[8];
      for (int half = 0; half < 8; half += 4) {
        __m128i ci, ri;
        const __m128i outside = quad.at<true>(x + k + half, ci, ri);
        _mm_store_si128(reinterpret_cast<__m128i*>(sc + half), ci);
        _mm_store_si128(reinterpret_cast<__m128i*>(sr + half), ri);
        if (!_mm_testz_si128(outside, outside)) swirl_samples_scalar(r, x + k + half, 4, sc + half, sr + half);
      }
      col = _mm256_load_si256(reinterpret_cast<const __m256i*>(sc));
      row = _mm256_load_si256(reinterpret_cast<const __m256i*>(sr));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(off + k), _mm256_add_epi32(_mm256_mullo_epi32(row, vstride), col));
  }
  if (k < n) {
    int32_t sc[8], sr[8];
    swirl_samples_scalar(r, x + k, n - k, sc, sr);
    for (int q = 0; q < n - k; ++q) off[k + q] = sr[q] * stride + sc[q];
  }
  for (k = 0; k < n; ++k) {
    _mm_prefetch(reinterpret_cast<const char*>(nw + off[k]), _MM_HINT_T0);
    _mm_prefetch(second + (ptrdiff_t(off[k]) << second_shift), _MM_HINT_T0);
  }
}

// The fixed-point form of a frame's steps by radius (cs: top + 1 entries),
// or false when the picture is too large for it.
bool swirl_fixed_table(const double* radial, int top, int w, int h, int64_t* cs, SwirlFixed& fixed) {
  // 2^bits times the largest radius (and the rounding) stays below 2^31.
  int bits = 30;
  while (bits > 0 && (int64_t(top) + 2) << bits >= (int64_t(1) << 31)) --bits;
  const int guard = (std::max(w / 2, w - 1 - w / 2) + std::max(h / 2, h - 1 - h / 2)) / 2 + 2;
  if (bits < 12 || 32 * int64_t(guard) >= (int64_t(1) << bits)) return false;
  const double scale = double(int64_t(1) << bits);
  for (int q = 0; q <= top; ++q) {
    const int64_t c = std::llround(radial[2 * q + 1] * scale), s = std::llround(radial[2 * q] * scale);
    cs[q] = int64_t(uint64_t(uint32_t(int32_t(c))) | uint64_t(uint32_t(int32_t(s))) << 32);
  }
  fixed = SwirlFixed{cs, bits, guard};
  return true;
}

__attribute__((target("avx2"))) void swirl_avx2(const vxSwirlParams* p, const OffsetFrame& of, double t,
                                                const double* pairs) {
  const int w = p->width, h = p->height;
  const char* second = of.nalpha ? reinterpret_cast<const char*>(of.nalpha) : reinterpret_cast<const char*>(of.old);
  const int shift = of.nalpha ? 0 : 2;
  const int* nw = reinterpret_cast<const int*>(of.nw);
  // With radii: the sine and cosine of each radius's step in this frame, in
  // doubles and in fixed point (both in one block).
  const int top = p->radius ? max_radius(w, h) : -1;
  const size_t entries = size_t(top) + 1;
  void* block = top >= 0 && top < 65536 ? mem_alloc(entries * (2 * sizeof(double) + sizeof(int64_t)), 0) : nullptr;
  double* radial = static_cast<double*>(block);
  SwirlFixed fixed{nullptr, 0, 0};
  if (radial) {
    for (int q = 0; q <= top; ++q) {
      const int k = std::clamp(int(t * radius_falloff(q, w, h) / 0.01) - 1, 0, VX_SWIRL_TABLE_SIZE - 1);
      radial[2 * q] = p->sine[k], radial[2 * q + 1] = p->cosine[k];
    }
    swirl_fixed_table(radial, top, w, h, reinterpret_cast<int64_t*>(radial + 2 * entries), fixed);
  }
  alignas(32) int32_t ring[kSwirlLead + 1][kSwirlSegment];
  for (int y = 0; y < h; y += kSwirlBand)
    for (int x = 0; x < w; x += kSwirlSegment) {
      const int n = std::min(kSwirlSegment, w - x), last = std::min(h, y + kSwirlBand);
      auto offsets = [&](int i) {
        if (i + kTableLead < last) {
          const ptrdiff_t ahead = ptrdiff_t(i + kTableLead) * w + x;
          if (radial)
            for (int k = 0; k < n; k += 32)
              _mm_prefetch(reinterpret_cast<const char*>(p->radius + ahead + k), _MM_HINT_T0);
          else
            for (int k = 0; k < n; k += 8)
              _mm_prefetch(reinterpret_cast<const char*>(p->falloff + ahead + k), _MM_HINT_T0);
        }
        const SwirlRow row{p->falloff + ptrdiff_t(i) * w,
                           p->sine,
                           p->cosine,
                           pairs,
                           radial ? p->radius + ptrdiff_t(i) * w : nullptr,
                           radial,
                           t,
                           double(i - h / 2),
                           w,
                           h};
        int32_t* off = ring[i % (kSwirlLead + 1)];
        if (fixed.cs) swirl_offsets_fixed(row, fixed, x, n, of.stride, off, nw, second, shift);
        else if (radial) swirl_offsets_row<true>(row, x, n, of.stride, off, nw, second, shift);
        else swirl_offsets_row<false>(row, x, n, of.stride, off, nw, second, shift);
      };
      for (int i = y; i < std::min(last, y + kSwirlLead); ++i) offsets(i);
      for (int i = y; i < last; ++i) {
        if (i + kSwirlLead < last) offsets(i + kSwirlLead);
        mix_offsets_row_avx2(of, i, x, ring[i % (kSwirlLead + 1)], n);
      }
    }
  mem_free(block);
}

// The swirl with AVX-512, sixteen pixels at a time: each pixel's step from
// its radius, its coordinates in doubles by the scalar operations in their
// order (the same bits, so no lane needs a second look as in fixed point),
// the samples of both planes gathered and mixed sixteen at a time.
//
// Along a row the radius changes by at most 1 from pixel to pixel, and its
// largest value over a run lies at one end of the run (the distance from the
// centre is convex along a line), so the radii of eight neighbours lie within
// the eight entries below the larger of the two ends: one permute of those
// eight entries of the frame's sine and cosine by radius gives every lane's.
struct SwirlWide {
  const double* sine;    // by radius, entries of them
  const double* cosine;  // likewise
  int entries;           // at least 8
};

#define VX_AVX512 __attribute__((target("avx512f,avx512bw")))

// GCC 12 takes the undefined vectors inside its AVX-512 intrinsics for
// uninitialised values.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Source columns and rows (not yet wrapped) of eight output pixels of a row
// whose radii are q[0] .. q[7] and whose distances from the centre are dx
// and dy.
VX_AVX512 inline void swirl_eight(const SwirlWide& sw, const uint16_t* q, __m512d dx, __m512d dy, __m512d wd,
                                  __m512d w2, __m512d hd, __m512d h2, __m256i& ci, __m256i& ri) {
  const int top = std::max(q[0], q[7]);
  const int base = std::clamp(top - 7, 0, sw.entries - 8);
  const __m512i idx = _mm512_sub_epi64(_mm512_cvtepu16_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))),
                                       _mm512_set1_epi64(base));
  const __m512d s = _mm512_permutexvar_pd(idx, _mm512_loadu_pd(sw.sine + base));
  const __m512d c = _mm512_permutexvar_pd(idx, _mm512_loadu_pd(sw.cosine + base));
  const __m512d col = _mm512_add_pd(_mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(c, dx), _mm512_mul_pd(s, dy)), wd), w2);
  const __m512d row = _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(s, dx), _mm512_mul_pd(c, dy)), hd), h2);
  ci = _mm512_cvttpd_epi32(col);
  ri = _mm512_cvttpd_epi32(row);
}

// mix8 on sixteen words.
VX_AVX512 inline __m512i mix16(__m512i c, __m512i n, __m512i wc, __m512i wn) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i lo = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpacklo_epi8(c, zero), wc),
                                      _mm512_mullo_epi16(_mm512_unpacklo_epi8(n, zero), wn));
  const __m512i hi = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpackhi_epi8(c, zero), wc),
                                      _mm512_mullo_epi16(_mm512_unpackhi_epi8(n, zero), wn));
  return _mm512_and_si512(_mm512_packus_epi16(_mm512_srli_epi16(lo, 8), _mm512_srli_epi16(hi, 8)),
                          _mm512_set1_epi32(0x00FFFFFF));
}

// The sample offsets row * stride + column of n output pixels of a row from
// column x on, and their lines fetched in the new plane and the second one.
VX_AVX512 void swirl_offsets_avx512(const SwirlRow& r, const SwirlWide& sw, int x, int n, int stride, int32_t* out,
                                    const int* nw, const char* second, int second_shift) {
  const int w = r.w, h = r.h;
  const __m512d wd = _mm512_set1_pd(double(w)), w2 = _mm512_set1_pd(double(w / 2));
  const __m512d hd = _mm512_set1_pd(double(h)), h2 = _mm512_set1_pd(double(h / 2));
  const __m512d dy = _mm512_set1_pd(r.dy), eight = _mm512_set1_pd(8.0);
  const __m512i wi = _mm512_set1_epi32(w), hi = _mm512_set1_epi32(h), zero = _mm512_setzero_si512();
  const __m512i vstride = _mm512_set1_epi32(stride);
  __m512d dx = _mm512_add_pd(_mm512_set1_pd(double(x - w / 2)), _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7));
  int k = 0;
  for (; k + 16 <= n; k += 16) {
    __m256i c0, r0, c1, r1;
    swirl_eight(sw, r.radius + x + k, dx, dy, wd, w2, hd, h2, c0, r0);
    dx = _mm512_add_pd(dx, eight);
    swirl_eight(sw, r.radius + x + k + 8, dx, dy, wd, w2, hd, h2, c1, r1);
    dx = _mm512_add_pd(dx, eight);
    __m512i col = _mm512_max_epi32(_mm512_inserti64x4(_mm512_castsi256_si512(c0), c1, 1), zero);
    __m512i row = _mm512_max_epi32(_mm512_inserti64x4(_mm512_castsi256_si512(r0), r1, 1), zero);
    for (int pass = 0; pass < 2; ++pass) {
      col = _mm512_mask_sub_epi32(col, _mm512_cmpge_epi32_mask(col, wi), col, wi);
      row = _mm512_mask_sub_epi32(row, _mm512_cmpge_epi32_mask(row, hi), row, hi);
    }
    if (_mm512_cmpge_epi32_mask(col, wi) | _mm512_cmpge_epi32_mask(row, hi)) {
      // Lanes that far out take the scalar wrap.
      alignas(64) int32_t sc[16], sr[16];
      swirl_samples_scalar(r, x + k, 16, sc, sr);
      col = _mm512_load_si512(sc);
      row = _mm512_load_si512(sr);
    }
    _mm512_storeu_si512(out + k, _mm512_add_epi32(_mm512_mullo_epi32(row, vstride), col));
  }
  if (k < n) {
    int32_t sc[16], sr[16];
    swirl_samples_scalar(r, x + k, n - k, sc, sr);
    for (int q = 0; q < n - k; ++q) out[k + q] = sr[q] * stride + sc[q];
  }
  for (k = 0; k < n; ++k) {
    _mm_prefetch(reinterpret_cast<const char*>(nw + out[k]), _MM_HINT_T0);
    _mm_prefetch(second + (ptrdiff_t(out[k]) << second_shift), _MM_HINT_T0);
  }
}

// Output row i from column x on, n pixels, from their sample offsets.
VX_AVX512 void swirl_mix_avx512(const OffsetFrame& of, int i, int x, const int32_t* off, int n) {
  const __m512i wo = _mm512_set1_epi16(short(256 - of.fade)), wn = _mm512_set1_epi16(short(of.fade));
  const __m512i level = _mm512_set1_epi32(of.level), three = _mm512_set1_epi32(3), zero = _mm512_setzero_si512();
  const int* nw = reinterpret_cast<const int*>(of.nw);
  const int* old = reinterpret_cast<const int*>(of.old);
  uint32_t* d = of.out + ptrdiff_t(i) * of.out_stride + x;
  uint8_t* a = of.nalpha ? of.oalpha + ptrdiff_t(i) * of.oabpr + x : nullptr;
  int k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m512i o = _mm512_loadu_si512(off + k);
    if (!a) {
      const __m512i nv = _mm512_i32gather_epi32(o, nw, 4), ov = _mm512_i32gather_epi32(o, old, 4);
      _mm512_storeu_si512(d + k, mix16(ov, nv, wo, wn));
      continue;
    }
    // The alpha bytes as the top byte of the word ending at each (or, in
    // the plane's first three bytes, within the plane's first word), so
    // that no read leaves the plane.
    const __m512i back = _mm512_min_epi32(o, three);
    const __m512i words = _mm512_i32gather_epi32(_mm512_sub_epi32(o, back), of.nalpha, 1);
    const __m512i v = _mm512_and_si512(_mm512_srlv_epi32(words, _mm512_slli_epi32(back, 3)), _mm512_set1_epi32(0xFF));
    const __mmask16 set = _mm512_test_epi32_mask(v, v);
    _mm512_mask_storeu_epi32(d + k, set, _mm512_mask_i32gather_epi32(zero, set, o, nw, 4));
    const __m512i faded =
        _mm512_srli_epi32(_mm512_mullo_epi32(_mm512_mullo_epi32(v, level), _mm512_set1_epi32(0x8081)), 23);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a + k), _mm512_cvtepi32_epi8(faded));
  }
  if (k < n) of.row(i, x + k, off + k, n - k);
}

// The whole frame with AVX-512 (a picture with its radius table), walked in
// bands of kWideBand rows and strips of kWideSegment columns as swirl_avx2
// walks it (wider strips measured faster here), the offsets of a row worked
// out and fetched kWideLead rows before it is written.
constexpr int kWideSegment = 256, kWideBand = 128, kWideLead = 8;

VX_AVX512 void swirl_avx512(const vxSwirlParams* p, const OffsetFrame& of, double t, const double* pairs) {
  const int w = p->width, h = p->height;
  const int top = max_radius(w, h);
  const int entries = std::max(top + 1, 8);
  double* block = static_cast<double*>(mem_alloc(size_t(entries) * 2 * sizeof(double), 0));
  if (!block) {
    swirl_avx2(p, of, t, pairs);
    return;
  }
  for (int q = 0; q < entries; ++q) {
    const int k = std::clamp(int(t * radius_falloff(q, w, h) / 0.01) - 1, 0, VX_SWIRL_TABLE_SIZE - 1);
    block[q] = p->sine[k], block[entries + q] = p->cosine[k];
  }
  const SwirlWide sw{block, block + entries, entries};
  const char* second = of.nalpha ? reinterpret_cast<const char*>(of.nalpha) : reinterpret_cast<const char*>(of.old);
  const int shift = of.nalpha ? 0 : 2;
  const int* nw = reinterpret_cast<const int*>(of.nw);
  alignas(64) int32_t ring[kWideLead + 1][kWideSegment];
  for (int y = 0; y < h; y += kWideBand)
    for (int x = 0; x < w; x += kWideSegment) {
      const int n = std::min(kWideSegment, w - x), last = std::min(h, y + kWideBand);
      auto offsets = [&](int i) {
        // The radius rows come from far apart in the table: they are
        // fetched kTableLead rows before their offsets are made.
        if (i + kTableLead < h)
          for (int k = 0; k < n; k += 32)
            _mm_prefetch(reinterpret_cast<const char*>(p->radius + ptrdiff_t(i + kTableLead) * w + x + k), _MM_HINT_T0);
        const SwirlRow row{p->falloff + ptrdiff_t(i) * w,
                           p->sine,
                           p->cosine,
                           pairs,
                           p->radius + ptrdiff_t(i) * w,
                           nullptr,
                           t,
                           double(i - h / 2),
                           w,
                           h};
        swirl_offsets_avx512(row, sw, x, n, of.stride, ring[i % (kWideLead + 1)], nw, second, shift);
      };
      for (int i = y; i < std::min(last, y + kWideLead); ++i) offsets(i);
      for (int i = y; i < last; ++i) {
        if (i + kWideLead < last) offsets(i + kWideLead);
        swirl_mix_avx512(of, i, x, ring[i % (kWideLead + 1)], n);
      }
    }
  mem_free(block);
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void swirl_samples(const SwirlRow& r, int x, int n, int32_t* sc, int32_t* sr) {
#ifdef VX_HAVE_AVX2_PATH
  static const bool avx2 = __builtin_cpu_supports("avx2");
  // Coordinates beyond the 32-bit range stay with the scalar code.
  if (avx2 && r.w < (1 << 28) && r.h < (1 << 28)) {
    swirl_samples_avx2(r, x, n, sc, sr);
    return;
  }
#endif
  swirl_samples_scalar(r, x, n, sc, sr);
}

template <class P>
void swirl(const vxSwirlParams* p, int a) {
  const int w = p->width, h = p->height;
  if (w <= 0 || h <= 0) return;
  const double t = double(a <= 359 ? a : 720 - a) * std::numbers::pi / 180.0;
  const int fade = std::clamp(a * 255 / 720, 0, 255);
  const Frame<P> fr =
      frame_of<P>(p->new_pixels, p->old_pixels, p->output_pixels, p->new_pixels_per_row, p->old_pixels_per_row,
                  p->output_pixels_per_row, p->format, fade, p->reverse, p->new_alpha, p->new_alpha_bytes_per_row,
                  p->output_alpha, p->output_alpha_bytes_per_row);
  alignas(16) double pairs[2 * VX_SWIRL_TABLE_SIZE];
  for (int k = 0; k < VX_SWIRL_TABLE_SIZE; ++k) pairs[2 * k] = p->sine[k], pairs[2 * k + 1] = p->cosine[k];
  auto samples = [&](int i, int x, int n, int32_t* sc, int32_t* sr) {
    const SwirlRow row{
        p->falloff + ptrdiff_t(i) * w, p->sine, p->cosine, pairs, nullptr, nullptr, t, double(i - h / 2), w, h};
    swirl_samples(row, x, n, sc, sr);
  };
#ifdef VX_HAVE_AVX2_PATH
  static const bool avx2 = __builtin_cpu_supports("avx2");
  OffsetFrame of;
  // Coordinates beyond the 32-bit range stay with the scalar code.
  if (avx2 && w < (1 << 28) && h < (1 << 28) &&
      offset_frame(fr, h, p->new_pixels_per_row, p->old_pixels_per_row, p->output_pixels_per_row,
                   p->new_alpha_bytes_per_row, of)) {
    // The radius table fits its entries in 16 bits.
    static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    if (avx512 && !g_swirl_avx2_only && p->radius && max_radius(w, h) < 65536) swirl_avx512(p, of, t, pairs);
    else swirl_avx2(p, of, t, pairs);
    return;
  }
#endif
  pipelined(fr, w, h, kTile, samples);
}

}  // namespace

void fx_water_tables(const vxWaterParams* p, int amplitude, int phase_step) {
  const int w = p->width, h = p->height;
  if (w <= 0 || h <= 0) return;
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j)
      p->distance[ptrdiff_t(i) * w + j] = isqrt(int32_t(std::min<int64_t>(int64_t(i) * i + int64_t(j) * j, INT32_MAX)));
  for (int f = 0; f < p->frames; ++f) {
    const int g = f < amplitude ? f : 2 * amplitude - f;
    for (int k = 0; k < h; ++k)
      p->wave[ptrdiff_t(f) * h + k] =
          int32_t(std::trunc(double(g) * std::sin(double((k - f) * phase_step) * std::numbers::pi / 180.0)));
  }
  for (int i = 0; i < h; ++i) p->rows[i] = w * std::abs(i - h / 2);
  for (int j = 0; j < w; ++j) p->columns[j] = std::abs(j - w / 2);
}

void fx_water_32(const vxWaterParams* p, int frame) { water<Px32>(p, frame); }
void fx_water_24(const vxWaterParams* p, int frame) { water<Px24>(p, frame); }
void fx_water_16(const vxWaterParams* p, int frame) { water<Px16>(p, frame); }

void fx_swirl_tables(const vxSwirlParams* p) {
  const int w = p->width, h = p->height;
  if (w > 0 && h > 0) {
    const bool radii = p->radius && max_radius(w, h) < 65536;
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) {
        const int64_t dy = i - h / 2, dx = j - w / 2;
        const int r = isqrt(int32_t(std::min<int64_t>(dy * dy + dx * dx, INT32_MAX)));
        p->falloff[ptrdiff_t(i) * w + j] = radius_falloff(r, w, h);
        if (radii) p->radius[ptrdiff_t(i) * w + j] = uint16_t(r);
      }
  }
  // The angle is accumulated step by step, not multiplied out.
  double angle = 0;
  for (int k = 0; k < VX_SWIRL_TABLE_SIZE; ++k) {
    p->sine[k] = std::sin(angle);
    p->cosine[k] = std::cos(angle);
    angle += 0.01;
  }
}

void fx_swirl_avx2_only(bool on) { g_swirl_avx2_only = on; }

void fx_swirl_32(const vxSwirlParams* p, int frame) { swirl<Px32>(p, frame); }
void fx_swirl_24(const vxSwirlParams* p, int frame) { swirl<Px24>(p, frame); }
void fx_swirl_16(const vxSwirlParams* p, int frame) { swirl<Px16>(p, frame); }

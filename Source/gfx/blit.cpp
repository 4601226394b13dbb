#include "gfx/blit.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gfx/pixel_access.h"

using namespace gfx;

namespace {

// One row of a copy. Rows that do not overlap go through memcpy; rows that
// do (a bitmap copied onto itself) are walked pixel by pixel from the left, so
// that pixels already written are read again, as the copy is defined.
template <class P>
inline void copy_row(uint8_t* d, const uint8_t* s, int width) {
  size_t n = size_t(width) * P::bytes;
  if (d + n <= s || s + n <= d) {
    std::memcpy(d, s, n);
    return;
  }
  for (int i = 0; i < width; ++i, d += P::bytes, s += P::bytes) P::store(d, P::load(s));
}

template <class P>
void copy_plain(const vxBltBitmapParams* p) {
  if (p->width <= 0 || p->height <= 0) return;
  const uint8_t* s = pixel_at<P>(p->source, p->sx, p->sy, p->source_pixels_per_row);
  uint8_t* d = pixel_at<P>(p->destination, p->dx, p->dy, p->destination_pixels_per_row);
  ptrdiff_t ss = ptrdiff_t(p->source_pixels_per_row) * P::bytes;
  ptrdiff_t ds = ptrdiff_t(p->destination_pixels_per_row) * P::bytes;
  for (int j = 0; j < p->height; ++j, s += ss, d += ds) copy_row<P>(d, s, p->width);
}

bool is_32bit_format(int f) { return f >= ARGB32 && f <= RGBA32; }

void copy_convert_32(const vxBltBitmapParams* p) {
  int sf = p->source_format, df = p->destination_format;
  if (!is_32bit_format(df) || !is_32bit_format(sf)) return;
  // The destination keeps its non-colour byte: the top byte of ARGB32, the
  // low byte of the other two.
  uint32_t keep = df == ARGB32 ? 0xFF000000u : 0x000000FFu;
  const uint8_t* s = pixel_at<Px32>(p->source, p->sx, p->sy, p->source_pixels_per_row);
  uint8_t* d = pixel_at<Px32>(p->destination, p->dx, p->dy, p->destination_pixels_per_row);
  ptrdiff_t ss = ptrdiff_t(p->source_pixels_per_row) * 4, ds = ptrdiff_t(p->destination_pixels_per_row) * 4;
  for (int j = 0; j < p->height; ++j, s += ss, d += ds) {
    for (int i = 0; i < p->width; ++i) {
      uint32_t c = work32_from_pixel(Px32::load(s + i * 4), sf);
      uint32_t old = Px32::load(d + i * 4);
      Px32::store(d + i * 4, (old & keep) | pixel_from_work32(c, df));
    }
  }
}

// Walks one row of a 1-bit plane from bit column x: calls set(i) for every
// set bit. Whole bytes of 0 are skipped, whole bytes of 0xFF handed on as a
// run of eight and other whole bytes to part8(i, byte) (the bits of pixels
// i .. i + 7, the high bit first), which keeps the inner loop free of bit
// tests for solid areas.
template <class Set, class Run, class Part>
inline void for_mask_bytes(const uint8_t* row, int x, int width, Set set, Run run8, Part part8) {
  const uint8_t* m = row + (x >> 3);
  int i = 0;
  unsigned bit = 0x80u >> (x & 7);
  while (i < width && bit != 0x80u) {
    if (*m & bit) set(i);
    ++i;
    bit >>= 1;
    if (!bit) bit = 0x80u, ++m;
  }
  for (; i + 8 <= width; i += 8, ++m) {
    uint8_t b = *m;
    if (b == 0) continue;
    if (b == 0xFF) {
      run8(i);
      continue;
    }
    part8(i, unsigned(b));
  }
  for (bit = 0x80u; i < width; ++i, bit >>= 1)
    if (*m & bit) set(i);
}

template <class Set, class Run>
inline void for_set_bits(const uint8_t* row, int x, int width, Set set, Run run8) {
  for_mask_bytes(row, x, width, set, run8, [&](int i, unsigned b) {
    for (int k = 0; k < 8; ++k)
      if (b & (0x80u >> k)) set(i + k);
  });
}

template <class P>
void masked(const vxBltMaskParams* p) {
  if (p->width <= 0 || p->height <= 0) return;
  const uint8_t* s = pixel_at<P>(p->source, p->sx, p->sy, p->source_pixels_per_row);
  uint8_t* d = pixel_at<P>(p->destination, p->dx, p->dy, p->destination_pixels_per_row);
  const uint8_t* m = plane_row(p->mask, p->sy, p->mask_bytes_per_row);
  ptrdiff_t ss = ptrdiff_t(p->source_pixels_per_row) * P::bytes;
  ptrdiff_t ds = ptrdiff_t(p->destination_pixels_per_row) * P::bytes;
  const size_t n = size_t(p->width) * P::bytes;
  for (int j = 0; j < p->height; ++j, s += ss, d += ds, m += p->mask_bytes_per_row) {
    auto one = [&](int i) { P::store(d + i * P::bytes, P::load(s + i * P::bytes)); };
    auto run = [&](int i) {
      for (int k = i; k < i + 8; ++k) one(k);
    };
#if defined(__SSE2__)
    if constexpr (P::bytes == 4) {
      // A byte of mixed bits moves its eight words at once, each kept or
      // replaced by its bit (rows that overlap keep the pixel order).
      if (d + n <= s || s + n <= d) {
        const __m128i high = _mm_setr_epi32(0x80, 0x40, 0x20, 0x10), low = _mm_setr_epi32(8, 4, 2, 1);
        auto part = [&](int i, unsigned b) {
          const __m128i v = _mm_set1_epi32(int(b));
          const __m128i m0 = _mm_cmpeq_epi32(_mm_and_si128(v, high), high);
          const __m128i m1 = _mm_cmpeq_epi32(_mm_and_si128(v, low), low);
          auto* dp = reinterpret_cast<__m128i*>(d + i * 4);
          const auto* sp = reinterpret_cast<const __m128i*>(s + i * 4);
          const __m128i d0 = _mm_loadu_si128(dp), d1 = _mm_loadu_si128(dp + 1);
          _mm_storeu_si128(dp, _mm_or_si128(_mm_and_si128(m0, _mm_loadu_si128(sp)), _mm_andnot_si128(m0, d0)));
          _mm_storeu_si128(dp + 1, _mm_or_si128(_mm_and_si128(m1, _mm_loadu_si128(sp + 1)), _mm_andnot_si128(m1, d1)));
        };
        for_mask_bytes(m, p->sx, p->width, one, run, part);
        continue;
      }
    }
#endif
    for_set_bits(m, p->sx, p->width, one, run);
  }
}

template <class P>
void stamp(const vxBltTemplateParams* p) {
  if (p->width <= 0 || p->height <= 0) return;
  uint8_t* d = pixel_at<P>(p->destination, p->dx, p->dy, p->destination_pixels_per_row);
  const uint8_t* m = plane_row(p->template_data, p->sy, p->template_bytes_per_row);
  ptrdiff_t ds = ptrdiff_t(p->destination_pixels_per_row) * P::bytes;
  uint32_t v = P::raw(p->pixel_value);
  for (int j = 0; j < p->height; ++j, d += ds, m += p->template_bytes_per_row) {
    auto one = [&](int i) { P::store(d + i * P::bytes, v); };
    auto run = [&](int i) {
      for (int k = i; k < i + 8; ++k) one(k);
    };
    for_set_bits(m, p->sx, p->width, one, run);
  }
}

}  // namespace

void blit_copy_32(const vxBltBitmapParams* p) {
  if (p->width <= 0 || p->height <= 0) return;
  if (p->convert) copy_convert_32(p);
  else copy_plain<Px32>(p);
}
void blit_copy_24(const vxBltBitmapParams* p) { copy_plain<Px24>(p); }
void blit_copy_16(const vxBltBitmapParams* p) { copy_plain<Px16>(p); }

void blit_masked_32(const vxBltMaskParams* p) { masked<Px32>(p); }
void blit_masked_24(const vxBltMaskParams* p) { masked<Px24>(p); }
void blit_masked_16(const vxBltMaskParams* p) { masked<Px16>(p); }

void blit_template_32(const vxBltTemplateParams* p) { stamp<Px32>(p); }
void blit_template_24(const vxBltTemplateParams* p) { stamp<Px24>(p); }
void blit_template_16(const vxBltTemplateParams* p) { stamp<Px16>(p); }

namespace {

// n words of value v. On x86-64 a string store fills as fast as memset does
// (it writes whole cache lines without reading them first); elsewhere the
// compiler's vector loop.
inline void fill_words32(uint32_t* d, size_t n, uint32_t v) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if ((reinterpret_cast<uintptr_t>(d) & 7) && n) *d++ = v, --n;
  uint64_t pattern = uint64_t(v) << 32 | v;
  size_t pairs = n / 2;
  void* p = d;
  asm volatile("rep stosq" : "+D"(p), "+c"(pairs) : "a"(pattern) : "memory");
  if (n & 1) d[n - 1] = v;
#else
  std::fill_n(d, n, v);
#endif
}

}  // namespace

void fill_rect_32(void* base, int pixels_per_row, int x, int y, int width, int height, uint32_t value) {
  if (width <= 0 || height <= 0) return;
  uint32_t* row = reinterpret_cast<uint32_t*>(pixel_at<Px32>(base, x, y, pixels_per_row));
  if (width == pixels_per_row) {  // whole rows: one run
    fill_words32(row, size_t(width) * size_t(height), value);
    return;
  }
  for (int j = 0; j < height; ++j, row += pixels_per_row) fill_words32(row, size_t(width), value);
}

void fill_rect_24(void* base, int pixels_per_row, int x, int y, int width, int height, uint32_t value) {
  if (width <= 0 || height <= 0) return;
  uint8_t* row = pixel_at<Px24>(base, x, y, pixels_per_row);
  for (int j = 0; j < height; ++j, row += ptrdiff_t(pixels_per_row) * 3) {
    uint8_t* d = row;
    for (int i = 0; i < width; ++i, d += 3) Px24::store(d, value);
  }
}

void fill_rect_16(void* base, int pixels_per_row, int x, int y, int width, int height, uint32_t value) {
  if (width <= 0 || height <= 0) return;
  uint16_t* row = reinterpret_cast<uint16_t*>(pixel_at<Px16>(base, x, y, pixels_per_row));
  for (int j = 0; j < height; ++j, row += pixels_per_row) std::fill_n(row, width, uint16_t(value));
}

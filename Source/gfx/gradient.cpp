// The two-colour linear gradient. The recipe is integer arithmetic whose
// quantisation shows in the picture (at most height distinct steps at any
// angle), so it is followed step by step; only the per-pixel division is
// replaced by an exact incremental quotient.
#include <cmath>
#include <numbers>

#include "gfx/blend.h"
#include "gfx/pixel_access.h"

using namespace gfx;

namespace {

// trunc((I0 + k * E) / J) for k = 0, 1, 2, ... without a division per step:
// I is kept as q * J + r with 0 <= r < J (floor division, J > 0), and the
// truncating quotient is q, or q + 1 when I is negative and not a multiple.
template <class Int>
struct Quotient {
  Int q, r, J, eq, er;
  Quotient(Int I0, Int E, Int J0) : J(J0) {
    if (J < 0) J = -J, I0 = -I0, E = -E;
    floor_div(I0, q, r);
    floor_div(E, eq, er);
  }
  void floor_div(Int a, Int& quot, Int& rem) const {
    quot = a / J;
    rem = a % J;
    if (rem < 0) rem += J, quot -= 1;
  }
  Int value() const { return q + (q < 0 && r != 0 ? 1 : 0); }
  void step() {
    q += eq;
    r += er;
    if (r >= J) r -= J, q += 1;
  }
};

template <class P, class Int>
void gradient(const vxGradientParams* p) {
  const Int w = p->width, h = p->height;
  const int64_t a = p->angle;
  const int64_t r = a < 0 ? (360 - (-a % 360)) % 360 : a % 360;
  const double theta = double(p->angle) * std::numbers::pi / 180.0;
  const Int S = Int(std::trunc(255.0 * std::sin(theta)));
  const Int T = Int(std::trunc(-255.0 * std::cos(theta)));
  const bool first_half = (r >= 0 && r <= 90) || (r >= 181 && r <= 270);
  const Int C = first_half ? h : -h;
  const Int B = first_half ? 0 : h;
  const Int D = (r >= 91 && r <= 270) ? -1 : 1;
  const Int G0 = D == -1 ? h : 0;
  const Int F = S * w * (D == -1 ? h - B : B);
  const Int J = w * S - C * T;
  const Int E = D * C * S;

  const int sr = int((p->start_colour >> 16) & 0xFF), sg = int((p->start_colour >> 8) & 0xFF),
            sb = int(p->start_colour & 0xFF);
  const int dr = int((p->end_colour >> 16) & 0xFF) - sr, dg = int((p->end_colour >> 8) & 0xFF) - sg,
            db = int(p->end_colour & 0xFF) - sb;
  const int format = p->format;
  auto colour_of = [&](Int L, uint8_t* out) {
    Channels c{int(sr + dr * L / h), int(sg + dg * L / h), int(sb + db * L / h)};
    if constexpr (P::bytes == 2) c = {c.r >> 3, c.g >> 2, c.b >> 3};
    P::put(out, format, c);
  };

  for (int j = 0; j < p->height; ++j) {
    uint8_t* d = pixel_at<P>(p->base, p->x, p->y + j, p->pixels_per_row);
    const Int G = G0 + D * j;
    const Int I = F - T * C * G;
    if (J == 0) {  // cannot happen for whole-degree angles; keep the start colour
      for (int i = 0; i < p->width; ++i) colour_of(0, d + i * P::bytes);
      continue;
    }
    Quotient<Int> quot(I, E, J);
    Int last_L = quot.value();
    uint8_t pixel[4];
    colour_of(last_L, pixel);
    for (int i = 0; i < p->width; ++i, d += P::bytes, quot.step()) {
      Int L = quot.value();
      if (L != last_L) {
        last_L = L;
        colour_of(L, pixel);
      }
      P::copy(d, pixel);
    }
  }
}

template <class P>
void gradient_entry(const vxGradientParams* p) {
  if (p->width <= 0 || p->height <= 0) return;
  // The products reach about 255 * height * (width + height): 64 bits hold
  // them for every picture of sensible size; giant ones take 128 bits.
  double bound = 256.0 * double(p->height) * (double(p->width) + double(p->height)) * 4.0;
  if (bound < 9.0e18) gradient<P, int64_t>(p);
  else gradient<P, __int128>(p);
}

}  // namespace

void gradient_fill_32(const vxGradientParams* p) { gradient_entry<Px32>(p); }
void gradient_fill_24(const vxGradientParams* p) { gradient_entry<Px24>(p); }
void gradient_fill_16(const vxGradientParams* p) { gradient_entry<Px16>(p); }

// A model of effects 0-29 written from their formulas: for an effect, a
// rectangle and a speed it gives the step, the frame count and the pieces of
// every frame. It simulates the positions frame by frame exactly as the
// formulas state them; nothing is taken from the engine.
#pragma once

#include <algorithm>
#include <cstdint>

#include "support/fx_rig.h"

namespace fxtest {

// Works out which rectangles each frame of effects 0 to 29 copies. band_model picks a family by
// effect number, gets the step from model_step and the frame count from model_frames, then lets
// run call the family's lambda once per frame; the lambda appends its pieces and moves a captured
// position. total comes from the closed formula and frames from the simulation, so a caller can
// check one against the other. Pieces are not clipped to the rectangle.
struct BandModel {
  int step = 0;
  int total = 0;
  ModelFrames frames;
};

// Speeds -1, -2 and -3 divide size by the matching divisor; other values are the step itself.
// Results below 1 become 1, as with 50 / 70. Upper limits are left to the caller.
inline int64_t model_step(int64_t speed, int64_t size, int64_t normal, int64_t fast, int64_t slow) {
  int64_t s = speed;
  if (speed == -1) s = size / normal;
  if (speed == -2) s = size / fast;
  if (speed == -3) s = size / slow;
  return s < 1 ? 1 : s;
}

// Counts the positions 0, step, 2 * step and so on up to the first that reaches distance. For 631
// at step 9, 639 / 9 = 71, plus 1 is 72. step must not be 0.
inline int64_t model_frames(int64_t distance, int64_t step) {
  if (distance <= 0) return 1;
  return (distance + step - 1) / step + 1;
}

// rand_a, rand_b: the two draws of a random stripe size.
inline BandModel band_model(int effect, int W, int H, int speed, int parameter, int rand_a = 0, int rand_b = 0) {
  BandModel m;
  auto piece = [](int64_t sx, int64_t sy, int64_t w, int64_t h) {
    // Huge stripe sizes stay in 64 bits until here; the clamp makes the narrowing to int lossless.
    auto c = [](int64_t v) { return int(std::clamp<int64_t>(v, -(int64_t(1) << 30), int64_t(1) << 30)); };
    return Piece{0, c(sx), c(sy), c(w), c(h), c(sx), c(sy)};
  };
  // Runs `frame` until it reports the last frame (a guard stops runaways).
  auto run = [&](auto frame) {
    for (int k = 0; k < 100000; ++k) {
      m.frames.emplace_back();
      if (frame(m.frames.back())) break;
    }
  };

  if (effect <= 13) {  // stripes
    bool vertical = effect >= 7;
    int64_t along = vertical ? H : W, across = vertical ? W : H;
    int n = effect - (vertical ? 7 : 0);
    // For n = 0 with parameter -1, the divisor is 2 to 9: along 64 and rand_b 3 give 64 / 5 = 12,
    // so S is rand_a % 12. A quotient of 0 yields 1 instead of a modulo by zero.
    int64_t S;
    if (n) S = int64_t(1) << n;
    else if (parameter == -1) S = (along / ((rand_b % 8) + 2)) ? rand_a % (along / ((rand_b % 8) + 2)) : 1;
    else S = parameter;
    if (S <= 0) S = 1;
    int64_t s = std::max<int64_t>(std::min(model_step(speed, along, 70, 30, 200), along - 1), 1);
    m.step = int(s);
    m.total = int(model_frames(along - s, s));
    int64_t p = 0;
    run([&](std::vector<Piece>& out) {
      bool last = p >= along - s;
      // Pulled back so the last strip ends flush with the edge: at 640 and step 9, position 639
      // becomes 631.
      if (last) p = along - s;
      for (int64_t r = 0; r < across; r += 2 * S) {
        if (!vertical) {
          out.push_back(piece(p, r, s, S));
          out.push_back(piece(W - p - s, r + S, s, S));
        } else {
          out.push_back(piece(r, p, S, s));
          out.push_back(piece(r + S, H - p - s, S, s));
        }
      }
      p += s;
      return last;
    });
  } else if (effect <= 23) {  // blinds
    bool vertical = effect >= 19;
    int64_t B = int64_t(8) << (effect - (vertical ? 19 : 14));
    int64_t n = (vertical ? W : H) / B;
    int64_t s = std::max<int64_t>(std::min(model_step(speed, B, 8, 3, 20), B / 2), 1);
    m.step = int(s);
    m.total = int(model_frames(B - s, s));
    // p is the strip's far edge, so it starts at s and ends at B.
    int64_t p = s;
    run([&](std::vector<Piece>& out) {
      bool last = p >= B;
      if (last) p = B;
      // Running to n inclusive covers a partial blind at the end; when B divides the size, that
      // extra blind lies outside.
      for (int64_t i = 0; i <= n; ++i)
        out.push_back(vertical ? piece(p + i * B - s, 0, s, H) : piece(0, p + i * B - s, W, s));
      p += s;
      return last;
    });
  } else if (effect <= 27) {  // curtains
    bool open = effect == 24 || effect == 26;
    bool columns = effect == 24 || effect == 25;  // the V curtains move across x
    int64_t size = columns ? W : H;
    int64_t s = model_step(speed, size, 140, 60, 320);
    // Bands are s + 1 thick, so a step of 0 on sizes below 4 still advances.
    if (open) s = std::min(s, size / 4);
    else if (s > size / 2) s = 1;
    m.step = int(s);
    m.total = int(open ? model_frames(size - size / 2 - s, s + 1) : model_frames(size / 2, s + 1));
    auto band = [&](int64_t at) { return columns ? piece(at, 0, s + 1, H) : piece(0, at, W, s + 1); };
    if (open) {
      int64_t u = size / 2, d = size / 2 - 1;
      run([&](std::vector<Piece>& out) {
        bool last = d >= size - s - 1;
        if (last) d = size - s - 1;
        // Keeps the band moving towards 0 from starting at a negative coordinate.
        if (u - s < 0) u = s;
        out.push_back(band(d));
        out.push_back(band(u - s));
        u -= s + 1;
        d += s + 1;
        return last;
      });
    } else {
      int64_t t = 0, b = size - 1;
      run([&](std::vector<Piece>& out) {
        bool last = t >= size / 2;
        if (last) t = size / 2;
        out.push_back(band(t));
        out.push_back(band(b - s));
        t += s + 1;
        b -= s + 1;
        return last;
      });
    }
  } else if (effect == 28) {  // bars
    int64_t s = std::min<int64_t>(model_step(speed, 16, 16, 8, 40), 8);
    m.step = int(s);
    m.total = int(model_frames(23, s + 1));
    int64_t p = 0;
    run([&](std::vector<Piece>& out) {
      bool last = p > 22;
      if (last) p = 23;
      // Columns grow from 1 to 9 pixels wide up to p = 8; after that full-width rows take over, 2
      // high at p = 9 and 16 at p = 23, which closes the gaps.
      if (p <= 8) {
        for (int64_t c = 0; c < 16 * (W / 16); c += 16) out.push_back(piece(c, 0, p + 1, H));
        if (W - 16 * (W / 16) > 0) out.push_back(piece(16 * (W / 16), 0, W - 16 * (W / 16), H));
      } else {
        for (int64_t r = 0; r < 16 * (H / 16); r += 16) out.push_back(piece(0, r, W, p - 7));
        if (H - 16 * (H / 16) > 0) out.push_back(piece(0, 16 * (H / 16), W, H - 16 * (H / 16)));
      }
      p += s + 1;
      return last;
    });
  } else {  // quarters
    int64_t w2 = W / 2, h2 = H / 2;
    // The step is derived from the width although the bands move vertically; the H / 4 cap makes
    // it 0 when H is below 4.
    int64_t s = std::min<int64_t>(model_step(speed, W, 70, 30, 200), H / 4);
    m.step = int(s);
    m.total = int(model_frames(H - h2 - s - 1, s + 1));
    int64_t p = 0;
    run([&](std::vector<Piece>& out) {
      bool last = p >= H - h2 - s - 1;
      if (last) p = H - h2 - s - 1;
      out.push_back(piece(0, p, w2, s + 1));
      out.push_back(piece(0, h2 + p, w2, s + 1));
      out.push_back(piece(w2, H - p - h2 - s - 1, w2, s + 1));
      out.push_back(piece(w2, H - p - s - 1, w2, s + 1));
      // Two halves of W / 2 leave the last column of an odd width uncovered, so it moves with the
      // right half.
      if (W % 2) {
        out.push_back(piece(2 * w2, H - p - h2 - s - 1, 1, s + 1));
        out.push_back(piece(2 * w2, H - p - s - 1, 1, s + 1));
      }
      p += s + 1;
      return last;
    });
  }
  return m;
}

}  // namespace fxtest

// A model of the effects that move, fold or interleave whole pictures
// (flows, pushes, gates, slides, cards, strange pushes, turndowns, zooms),
// written from their formulas: the step and frame count for an effect, a
// rectangle and a speed, and the picture a background picture transition
// shows after frame k, composed pixel by pixel from the position-coded old
// and new pictures (the scaled pieces scaled with the player's nearest
// scaler, as the formulas ask). Nothing is taken from the engine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fx/band_model.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "support/fx_rig.h"

namespace fxtest {

// Predicts, from an effect number, the picture size and a speed, what a transition should show
// after a given frame. move_steps() turns the speed into pixels per frame and a frame count, and
// move_frame() uses that step to compose the window, calling scaled_piece() for zooms and
// turndowns. Ask this function first: move_steps() treats a number it does not recognise as a
// turndown. Frames count from 1, and the formulas rely on that.
inline bool move_modelled(int e) {
  return (e >= 70 && e <= 81) || e == 99 || e == 100 || (e >= 101 && e <= 104) || e == 111 || e == 112 || e == 118 ||
         e == 119 || (e >= 128 && e <= 131);
}

struct MoveModel {
  int step = 0, total = 0;
};

// The branches share one scheme: find the length to travel, derive and cap the step, then count
// the frames for the length less one step, since the first frame already stands one step in. A
// flow over 480 rows at step 30 gives model_frames(450, 30), which is 16 frames.
inline MoveModel move_steps(int e, int W, int H, int speed) {
  const int64_t M = std::max(W, H);
  int64_t S = 0, s = 0, total = 0;
  // The numbers act as divisors of the size, and here the fast one is larger than the normal one,
  // so FASTSPEED gives the smaller step: 480 / 120 = 4 against 480 / 60 = 8.
  auto inverted = [&](int64_t size) { return model_step(speed, size, 60, 120, 30); };
  if (e >= 70 && e <= 73) {
    S = e <= 71 ? H : W;
    s = e <= 71 ? model_step(speed, S, 50, 20, 120) : model_step(speed, S, 30, 10, 80);
    s = std::clamp<int64_t>(s, 1, 30);
    total = model_frames(S - s, s);
  } else if (e >= 78 && e <= 81) {
    S = e <= 79 ? W : H;
    s = std::min(model_step(speed, S, 40, 10, 100), S);
    total = model_frames(S - s, s);
  } else if (e >= 74 && e <= 77) {
    S = e <= 75 ? H : W;
    // On an odd size the opening gates travel the larger half and the closing gates the smaller:
    // 47 rows give 24 and 23. The cap below is kept at 1 or more because a size of 1 has a smaller
    // half of 0.
    int64_t c = S / 2, half = (e == 74 || e == 76) ? S - c : c;
    s = std::min(model_step(speed, S, 80, 30, 200), std::max<int64_t>(half, 1));
    total = model_frames(half - s, s);
  } else if (e >= 101 && e <= 104) {
    S = e <= 102 ? W : H;
    s = std::clamp<int64_t>(inverted(S), 1, 30);
    // Twice the size, because the old picture slides out completely before the new one comes in.
    total = model_frames(2 * S - s, s);
  } else if (e == 111 || e == 112) {
    // The step comes from the longer side but the frames from the height, so the step can exceed
    // the distance: 64 x 20 at speed 30 leaves -10 and still counts one frame.
    s = std::clamp<int64_t>(inverted(M), 1, 30);
    total = model_frames(H - s, s);
  } else if (e == 99 || e == 100) {
    S = e == 99 ? W : H;
    s = std::min(inverted(S), S);
    // An even step keeps the same alternate lines moving from frame to frame. Rounding follows the
    // cap, so the step may pass the size: 65 becomes 66.
    if (s % 2) ++s;
    total = model_frames(S - s, s);
  } else if (e == 118 || e == 119) {
    s = std::min(inverted(M), 2 * M);
    total = model_frames(2 * M - s, s);
  } else {
    S = e <= 129 ? H : W;
    s = std::min(inverted(S), S);
    total = model_frames(S - s, s);
  }
  return {int(s), int(total)};
}

// The nearest scaler of the player over a position-coded picture.
inline std::vector<uint32_t> scaled_piece(const RefPicture& from, int sx, int sy, int sw, int sh, int w, int h) {
  vxBitmap* src = bitmap_new(from.width, from.height);
  for (int y = 0; y < from.height; ++y)
    for (int x = 0; x < from.width; ++x) bitmap_plot_pixel(src, x, y, from.colour[size_t(y) * from.width + x], 0);
  vxBitmap* out = nullptr;
  std::vector<uint32_t> pixels;
  if (scale_image_set(src, nullptr, nullptr, sx, sy, nullptr, sw, sh, w, h, 0, &out, nullptr, nullptr) == 0 && out) {
    // Read row by row, so pixel x, y lands at y * w + x as paste() expects; the mask drops the
    // byte above the colour.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) pixels.push_back(bitmap_read_pixel(out, x, y, 0) & 0xFFFFFF);
    bitmap_free(out);
  }
  bitmap_free(src);
  return pixels;
}

// The window after frame k of a background picture transition from `old`
// to `fresh` (both W x H, opaque).
inline std::vector<uint32_t> move_frame(int e, const RefPicture& old, const RefPicture& fresh, int speed, int k,
                                        int fill) {
  const int W = fresh.width, H = fresh.height;
  const int64_t M = std::max(W, H);
  const MoveModel mm = move_steps(e, W, H, speed);
  const int64_t s = mm.step;
  // Starting from the old picture means a case that leaves a pixel unset shows the old one there,
  // as the closing gates and strange pushes do.
  std::vector<uint32_t> out = old.colour;
  auto N = [&](int64_t x, int64_t y) { return fresh.colour[size_t(y) * W + size_t(x)]; };
  auto O = [&](int64_t x, int64_t y) { return old.colour[size_t(y) * W + size_t(x)]; };
  auto at = [&](int64_t x, int64_t y) -> uint32_t& { return out[size_t(y) * W + size_t(x)]; };
  auto paste = [&](const std::vector<uint32_t>& piece, int64_t pw, int64_t ph, int64_t dx, int64_t dy) {
    for (int64_t y = 0; y < ph; ++y)
      for (int64_t x = 0; x < pw; ++x)
        if (dx + x >= 0 && dx + x < W && dy + y >= 0 && dy + y < H) at(dx + x, dy + y) = piece[size_t(y * pw + x)];
  };
  // The last frame is the plain new picture, whatever the formulas would give. Below it, k * s
  // stays short of the full travel.
  if (k >= mm.total) return fresh.colour;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      uint32_t& v = at(x, y);
      const int64_t ks = int64_t(k) * s;
      switch (e) {
        case 70: {
          int64_t m = std::min<int64_t>(ks, H);
          // Rows not yet reached repeat the last new row: with m = 18, rows 18 and on show new row
          // 17. Frame 0 would read row -1.
          v = y < m ? N(x, y) : N(x, m - 1);
          break;
        }
        case 71: {
          int64_t m = std::max<int64_t>(H - ks, 0);
          v = y >= m ? N(x, y) : N(x, m - 1);
          break;
        }
        case 72: {
          int64_t m = std::min<int64_t>(ks, W);
          v = x < m ? N(x, y) : N(m - 1, y);
          break;
        }
        case 73: {
          int64_t m = std::max<int64_t>(W - ks, 0);
          v = x >= m ? N(x, y) : N(m - 1, y);
          break;
        }
        case 74:
        case 76: {  // opening gates
          bool rows = e == 74;
          // With S = 47 and ks = 5, c is 23, t is 19 and u is 28: rows 0 to 18 show old rows 4 to
          // 22, rows 28 to 46 show old rows 23 to 41, and the new picture lies between.
          int64_t S = rows ? H : W, c = S / 2, e2 = S - c, t = e2 - ks, u = c + ks, pos = rows ? y : x;
          auto pick = [&](int64_t along, bool fresh_one) {
            return fresh_one ? (rows ? N(x, along) : N(along, y)) : (rows ? O(x, along) : O(along, y));
          };
          if (pos < t) v = pick(pos - t + c, false);
          else if (pos >= u) v = pick(pos - u + c, false);
          else v = pick(pos, true);
          break;
        }
        case 75:
        case 77: {  // closing gates
          bool rows = e == 75;
          // With S = 48 and ks = 8, rows 0 to 7 show new rows 16 to 23 and rows 40 to 47 show new
          // rows 24 to 31, so the halves meet in the middle.
          int64_t S = rows ? H : W, c = S / 2, a = ks, b = S - ks, pos = rows ? y : x;
          auto fresh_at = [&](int64_t along) { return rows ? N(x, along) : N(along, y); };
          if (pos < a) v = fresh_at(pos - a + c);
          else if (pos >= b) v = fresh_at(pos - b + c);
          break;
        }
        case 78: {
          int64_t p = std::min<int64_t>(ks, W);
          v = x < p ? N(x - p + W, y) : O(x - p, y);
          break;
        }
        case 79: {
          int64_t p = std::min<int64_t>(ks, W);
          v = x >= W - p ? N(x - W + p, y) : O(x + p, y);
          break;
        }
        case 80: {
          int64_t p = std::min<int64_t>(ks, H);
          v = y < p ? N(x, y - p + H) : O(x, y - p);
          break;
        }
        case 81: {
          int64_t p = std::min<int64_t>(ks, H);
          v = y >= H - p ? N(x, y - H + p) : O(x, y + p);
          break;
        }
        case 99: {
          int64_t p = std::min<int64_t>(ks, W);
          // Even rows enter from the right with the new picture's left edge first, odd rows from
          // the left with its right edge first.
          if (y % 2 == 0 && x >= W - p) v = N(x - W + p, y);
          else if (y % 2 == 1 && x < p) v = N(W - p + x, y);
          break;
        }
        case 100: {
          int64_t p = std::min<int64_t>(ks, H);
          if (y >= H - p && (y - H + p) % 2 == 0) v = N(x, y - H + p);
          else if (y < p && (H - p + y) % 2 == 1) v = N(x, H - p + y);
          break;
        }
        case 101:
        case 102:
        case 103:
        case 104: {  // slides
          bool horizontal = e <= 102;
          // Up to p = S the old picture moves out; after that the new one returns from the same
          // side. For effect 101 and W = 64, p = 80 gives an offset of 48, so 16 new columns show
          // at the right.
          int64_t S = horizontal ? W : H, p = std::min<int64_t>(ks, 2 * S), off;
          if (e == 101) off = p <= W ? p : 2 * W - p;
          else if (e == 102) off = p <= W ? -p : p - 2 * W;
          else if (e == 103) off = p <= H ? p : 2 * H - p;
          else off = p <= H ? -p : p - 2 * H;
          int64_t along = (horizontal ? x : y) - off;
          bool inside = along >= 0 && along < S;
          if (!inside) v = uint32_t(fill);
          else if (p <= S) v = horizontal ? O(along, y) : O(x, along);
          else v = horizontal ? N(along, y) : N(x, along);
          break;
        }
        case 111: {
          int64_t p = std::min<int64_t>(ks, H);
          // With H = 48, p = 10 shows new rows 10 to 19 above old rows 0 to 37, and p = 30 shows
          // new rows 18 to 47 above old rows 12 to 29. Both formulas agree at 2 * p = H, so the
          // change causes no jump.
          if (2 * p < H) v = y < p ? N(x, y + p) : O(x, y - p);
          else v = y < p ? N(x, H - p + y) : O(x, p - H + y);
          break;
        }
        case 112: {
          int64_t p = std::min<int64_t>(ks, H);
          if (2 * p < H) v = y < H - p ? O(x, p + y) : N(x, y - p);
          else v = y < H - p ? O(x, H - p + y) : N(x, y - H + p);
          break;
        }
        default: break;
      }
    }
  if (e == 118 || e == 119) {
    // Zooms: the rectangle of this frame over the colour (zoom in) or the
    // rectangle of the picture magnified to the whole (zoom out).
    const int64_t p = std::min<int64_t>(int64_t(k) * s, 2 * M), z = std::max<int64_t>(p <= M ? M - p : p - M, 1);
    int64_t w, h;
    // The longer side takes z and the other follows in proportion, plus one so that it cannot
    // reach 0: at 64 x 48, z = 32 gives 32 x 25 and z = 1 gives a single pixel.
    if (W < H) h = z, w = int64_t(double(z) * W / H + 1.0);
    else w = z, h = int64_t(double(z) * H / W + 1.0);
    w = std::max<int64_t>(w, 1);
    h = std::max<int64_t>(h, 1);
    const int64_t x = (W - w) / 2, y = (H - h) / 2;
    const RefPicture& shown = p <= M ? old : fresh;
    if (e == 118) {
      out.assign(size_t(W) * H, uint32_t(fill));
      paste(scaled_piece(shown, 0, 0, W, H, int(w), int(h)), w, h, x, y);
    } else {
      out = scaled_piece(shown, int(x), int(y), int(w), int(h), W, H);
    }
  } else if (e >= 128) {
    // Turndowns: the turning half squeezed with what is left of the old
    // one, then the other half unfolding from the fold.
    const bool rows = e <= 129, far = e == 129 || e == 131;
    const int64_t C = rows ? H : W, half = C / 2, rest = C - half;
    auto put = [&](const RefPicture& pic, int64_t from, int64_t len, int64_t to_len, int64_t at) {
      if (len <= 0 || to_len <= 0) return;
      if (rows) paste(scaled_piece(pic, 0, int(from), W, int(len), W, int(to_len)), W, to_len, 0, at);
      else paste(scaled_piece(pic, int(from), 0, int(len), H, int(to_len), H), to_len, H, at, 0);
    };
    // Frames are replayed from the first because the second half is drawn over what the first half
    // left standing.
    for (int frame = 1; frame <= k; ++frame) {
      const int64_t p = int64_t(frame) * s;
      const int64_t turn = far ? half : 0, other = far ? 0 : half;
      if (p <= half) {
        // If the next step would pass the fold, the new half is drawn at full size now. With C =
        // 48 and s = 10, frame 1 splits the half into 10 new and 14 old rows, frame 2 shows 24 new
        // rows, and frame 3 unfolds 6 rows of the other half.
        const int64_t d = p + s > half ? half : p, u = half - p;
        put(fresh, turn, half, d, far ? C - d : 0);
        if (p + s <= half) put(old, turn, half, u, far ? half : d);
      } else {
        put(fresh, other, rest, p - half, far ? C - p + C % 2 : half);
      }
    }
  }
  return out;
}

}  // namespace fxtest

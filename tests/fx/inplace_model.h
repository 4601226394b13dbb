// A model of the effects that uncover the new picture in place, piece by
// piece (lines and reveals, rectangles, puzzle, diagonal, up-and-down,
// splits, quadrect, swiss, spiral), written from their formulas: for an
// effect, a rectangle and a speed it gives the step, the frame count and
// the pieces of every frame. Nothing is taken from the engine.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fx/band_model.h"
#include "libs/random.h"

namespace fxtest {

// Effects the model covers.
inline bool shape_modelled(int e) {
  // shape_model does not test this itself: an effect outside these ranges falls through to its
  // last branch and gets up-and-down pieces, so callers filter with this first.
  return (e >= 30 && e <= 46) || (e >= 88 && e <= 96) || e == 82 || e == 83 || (e >= 105 && e <= 110);
}

// The puzzle order as first written: for each place a draw, then the
// nearest number not yet in the order at or below floor(r * n), else above
// it, found by searching the whole order.
inline std::vector<int> naive_puzzle_order(int n, const std::vector<double>& draws) {
  // Places not yet filled hold -1, which matches no tile number in the search below.
  std::vector<int> order(size_t(n), -1);
  auto in_order = [&](int j) { return std::find(order.begin(), order.end(), j) != order.end(); };
  for (int i = 0; i < n; ++i) {
    // The cap keeps a draw of exactly 1 in range. Traced for n = 4 and draws 0.3, 0.3, 0.9, 0.0:
    // the starts are 1, 1, 3, 0 and the order becomes 1, 0, 3, 2; the last draw finds 0 and 1
    // taken and climbs to 2.
    int j0 = std::min(int(std::floor(draws[size_t(i)] * n)), n - 1);
    int j = -1;
    for (int k = j0; k >= 0 && j < 0; --k)
      if (!in_order(k)) j = k;
    // Runs only when nothing at or below j0 was free. Fewer than n numbers are taken at this
    // point, so one of the two loops finds a number.
    for (int k = j0 + 1; k < n && j < 0; ++k)
      if (!in_order(k)) j = k;
    order[size_t(i)] = j;
  }
  return order;
}

// The random draws of the run must come from the 48-bit generator as
// seeded for it (the puzzle draws one per tile in its set-up).
inline BandModel shape_model(int effect, int W, int H, int speed) {
  BandModel m;
  // Coordinates are worked out in 64 bits and clamped before narrowing, so huge speeds cannot
  // overflow an int.
  auto c = [](int64_t v) { return int(std::clamp<int64_t>(v, -(int64_t(1) << 30), int64_t(1) << 30)); };
  // x and y are passed twice because a piece is drawn at the place it has in the picture.
  auto piece = [&](int64_t x, int64_t y, int64_t w, int64_t h) { return Piece{0, c(x), c(y), c(w), c(h), c(x), c(y)}; };
  // Calls the branch's lambda with a new, empty piece list per frame until it returns true; that
  // last frame is kept. The lambdas hold their positions by reference, so state carries over from
  // frame to frame. The cap ends a run whose end condition is not met.
  auto run = [&](auto frame) {
    for (int k = 0; k < 200000; ++k) {
      m.frames.emplace_back();
      if (frame(m.frames.back())) break;
    }
  };
  const int64_t M = std::max(W, H), mn = std::min(W, H);
  // Length along the shorter side for n along the longer one: on 640 x 480, 9 gives 6.75 + 1, cut
  // to 7. For n = M it gives one more than the shorter side, so full-size frames must not rely on
  // it.
  auto minor = [&](int64_t n) { return int64_t(double(n) * double(mn) / double(M) + 1.0); };
  if (effect >= 30 && effect <= 33) {  // reveals
    bool rows = effect >= 32, back = effect == 31 || effect == 33;
    int64_t S = rows ? H : W;
    int64_t s = model_step(speed, S, 70, 30, 200);
    // A step over half the side is replaced differently per direction: at speed 400 on 640 x 480
    // columns drop to step 1, while rows take 240.
    if (s > S / 2) s = rows ? S / 2 : 1;
    m.step = int(s);
    // Bands are s + 1 thick. With S = 640 and s = 9 they start at 0, 10, ... 630, which is 64
    // frames.
    m.total = int(model_frames(S - s - 1, s + 1));
    auto band = [&](int64_t at) { return rows ? piece(0, at, W, s + 1) : piece(at, 0, s + 1, H); };
    int64_t p = back ? S - 1 : 0;
    run([&](std::vector<Piece>& out) {
      bool last;
      if (!back) {
        last = p >= S - s - 1;
        // The last band is pulled back to end on the far edge, overlapping the one before; the
        // floor of 0 covers a side shorter than one band.
        if (last) p = std::max<int64_t>(S - s - 1, 0);
        out.push_back(band(p));
        p += s + 1;
      } else {
        // Going back, p is the band's far pixel, so the band starts at p - s. Setting p to s puts
        // the last band at 0.
        last = s >= p;
        if (last) p = s;
        out.push_back(band(p - s));
        p -= s + 1;
      }
      return last;
    });
  } else if (effect >= 34 && effect <= 37) {  // lines
    bool rows = effect == 35 || effect == 36, both = effect <= 35;
    int64_t S = rows ? H : W;
    auto line = [&](int64_t at) { return rows ? piece(0, at, W, 1) : piece(at, 0, 1, H); };
    // The speed is only recorded; lines advance by 2 whatever it is.
    m.step = speed;
    m.total = int(both ? model_frames(S, 2) : model_frames(2 * S, 2));
    if (!both) {
      int64_t p = 0;
      run([&](std::vector<Piece>& out) {
        // p is even and so is 2 * S, so the equality is met exactly, after S + 1 frames.
        bool last = p == 2 * S;
        // Even lines on the way out, odd ones on the way back. The min catches the turn, where the
        // formula can give S + 1: for S = 4 the lines are 0, 2, 3, 3, 1.
        out.push_back(line(p < S ? p : std::min(S - 1, 2 * S - p + 1)));
        p += 2;
        return last;
      });
    } else {
      // a starts on the highest odd line and descends while b climbs the even ones, so together
      // they fill the side. The last frame clamps both to the edges.
      int64_t a = S % 2 ? S - 2 : S - 1, b = 0;
      run([&](std::vector<Piece>& out) {
        bool last = b >= S;
        a = std::max<int64_t>(a, 0);
        b = std::min(b, S - 1);
        out.push_back(line(b));
        out.push_back(line(a));
        b += 2;
        a -= 2;
        return last;
      });
    }
  } else if (effect >= 38 && effect <= 46) {  // growing rectangles
    int64_t s = model_step(speed, M, 70, 30, 200);
    // A step above a quarter of the longer side falls back to 1, so speed 400 on 640 x 480 takes
    // 640 frames.
    if (s < 1 || s > M / 4) s = 1;
    m.step = int(s);
    m.total = int(model_frames(M - s, s));
    // 0 is the centre; 1 to 8 go clockwise from the top centre to the top left.
    const int a = effect - 38;
    auto size = [&](int64_t n, int64_t& w, int64_t& h) {
      if (W >= H) w = n, h = std::max<int64_t>(minor(n), 1);
      else h = n, w = std::max<int64_t>(minor(n), 1);
    };
    int64_t n = s;
    run([&](std::vector<Piece>& out) {
      int64_t d, t;
      bool last = n >= M;
      if (!last) size(n, d, t);
      else d = W, t = H;
      // The last frame measures from two steps back, so its pieces also redraw the ring of the
      // frame before.
      int64_t prev_major = last ? n - 2 * s : n - s;
      int64_t rx, ry;
      bool west = a == 6 || a == 7 || a == 8, east = a == 2 || a == 3 || a == 4;
      bool north = a == 1 || a == 2 || a == 8, south = a == 4 || a == 5 || a == 6;
      if (west) rx = 0;
      else if (east) rx = W - d;
      else {
        // An odd margin cannot be halved, so the rectangle grows by a pixel: on 640 x 480 with s =
        // 9, d goes from 9 to 10 and rx is 315; t goes from 7 to 8 and ry is 236.
        if ((W - d) % 2) ++d;
        rx = (W - d) / 2;
      }
      if (north) ry = 0;
      else if (south) ry = H - t;
      else {
        if ((H - t) % 2) ++t;
        ry = (H - t) / 2;
      }
      int64_t b, ah;
      size(prev_major, b, ah);
      // N and J are the growth in width and height over the previous rectangle b x ah, X and K
      // their halves. The pieces cover the new rectangle except the part already shown.
      int64_t N = d - b, J = t - ah, X = N / 2, K = J / 2;
      switch (a) {
        case 0:
          out = {piece(rx, ry, X, t), piece(rx + X, ry, d - X, K), piece(rx + X, ry + ah + K, d - X, J - K),
                 piece(rx + X + b, ry + K, N - X, ah)};
          break;
        case 1: out = {piece(rx, ry, X, t), piece(rx + X + b, ry, N - X, t), piece(rx + X, ry + ah, b, J)}; break;
        case 2: out = {piece(rx, ry, N, t), piece(rx + N, ry + ah, b, J)}; break;
        case 3: out = {piece(rx, ry, d, K), piece(rx, ry + ah + K, d, J - K), piece(rx, ry + K, N, ah)}; break;
        case 4: out = {piece(rx, ry, N, t), piece(rx + N, ry, b, J)}; break;
        case 5: out = {piece(rx, ry, X, t), piece(rx + X + b, ry, N - X, t), piece(rx + X, ry, b, J)}; break;
        case 6: out = {piece(rx, ry, d, J), piece(rx + b, ry + J, N, ah)}; break;
        case 7: out = {piece(rx, ry, d, K), piece(rx, ry + ah + K, d, J - K), piece(rx + b, ry + K, N, ah)}; break;
        default: out = {piece(rx, ry + ah, d, J), piece(rx + b, ry, N, ah)}; break;
      }
      n += s;
      return last;
    });
  } else if (effect >= 88 && effect <= 96) {  // shrinking holes
    int64_t s = model_step(speed, M, 70, 30, 200);
    if (s < 1 || s > M / 4) s = 1;
    m.step = int(s);
    m.total = int(model_frames(M - s, s));
    const int a = effect - 88;
    auto size = [&](int64_t n, int64_t& w, int64_t& h) {
      if (W >= H) w = n, h = std::max<int64_t>(minor(n), 1);
      else h = n, w = std::max<int64_t>(minor(n), 1);
    };
    // n is the longer side of the hole still showing the old picture; (px, py) is the previous
    // hole's corner, at first the whole picture's.
    int64_t n = M - s, px = 0, py = 0;
    run([&](std::vector<Piece>& out) {
      bool last = n <= 0;
      int64_t b = 0, t = 0;
      // Skipped on the last frame because size never returns a height or width below 1 for the
      // shorter side, and the hole must be 0 x 0 to close.
      if (!last) size(n, b, t);
      // centre, bottom centre, bottom left, left centre, top left, top
      // centre, top right, right centre, bottom right
      const int hor[] = {1, 1, 0, 0, 0, 1, 2, 2, 2}, ver[] = {1, 2, 2, 1, 0, 0, 0, 1, 2};
      int64_t hx = hor[a] == 0 ? 0 : hor[a] == 2 ? W - b : (W - b) / 2;
      int64_t hy = ver[a] == 0 ? 0 : ver[a] == 2 ? H - t : (H - t) / 2;
      int64_t pb, pa;
      size(n + s, pb, pa);
      // The extra pixel makes up for halving odd differences. On 640 x 480 with s = 9 the first
      // centred hole is 631 wide at x = 4, leaving 4 columns on the left but 5 on the right; dx =
      // 5 covers both.
      int64_t dx = hx - px + 1, dy = hy - py + 1;
      switch (a) {
        case 0:
          out = {piece(px, py, pb, dy), piece(px, hy, dx, t), piece(px, hy + t, pb, dy), piece(hx + b, hy, dx, t)};
          break;
        case 1: out = {piece(px, py, pb, pa - t), piece(px, hy, dx, t), piece(hx + b, hy, dx, t)}; break;
        case 2: out = {piece(px, py, pb, dy), piece(px + b, hy, pb - b, t)}; break;
        case 3: out = {piece(px, py, pb, dy), piece(px + b, hy, pb - b, t), piece(px, hy + t, pb, dy)}; break;
        case 4: out = {piece(0, t, pb, pa - t), piece(b, 0, pb - b, pa)}; break;
        case 5: out = {piece(px, py, dx, pa), piece(hx, py + t, b, pa - t), piece(hx + b, py, dx, pa)}; break;
        case 6: out = {piece(px, py, dx, pa), piece(hx, py + t, b, pa - t)}; break;
        case 7: out = {piece(px, py, pb, dy), piece(px, hy, dx, t), piece(px, hy + t, pb, dy)}; break;
        default: out = {piece(px, py, pb, pa - t), piece(px, py, pb - b, pa)}; break;
      }
      px = hx;
      py = a == 4 ? hy + t : hy;
      n -= s;
      return last;
    });
  } else if (effect == 82) {  // puzzle
    int64_t s = std::max<int64_t>(model_step(speed, W, 20, 10, 30), 5);
    m.step = int(s);
    // The added column and row cover the remainder of the division. For 4 x 7 and s = 5 this gives
    // 1 x 2 tiles.
    int64_t cols = W / s + 1, rows = H / s + 1, N = cols * rows;
    std::vector<double> draws;
    // All N draws are taken here, before any frame, so a run to be compared needs the generator
    // seeded again afterwards.
    for (int64_t i = 0; i < N; ++i) draws.push_back(random_unit());
    std::vector<int> order = naive_puzzle_order(int(N), draws);
    m.total = int(N);
    int64_t i = 0;
    run([&](std::vector<Piece>& out) {
      int64_t k = order[size_t(i)];
      out.push_back(piece((k % cols) * s, (k / cols) * s, s, s));
      return ++i >= N;
    });
  } else if (effect == 83) {  // diagonal
    int64_t s = model_step(speed, W, 60, 20, 130);
    if (s > W / 4) s = 1;
    m.step = int(s);
    m.total = int(model_frames(W + H - s, s));
    int64_t p = s, rows = 0;
    run([&](std::vector<Piece>& out) {
      bool last = p >= W + H;
      if (last) p = W + H;
      // One more row joins per frame, each a tile behind the row above: first (0, 0), then (s, 0)
      // and (0, s). Tiles past the edges are still listed.
      rows = std::min(rows + 1, H / s + 1);
      for (int64_t i = 0; i < rows; ++i) out.push_back(piece(p - s * (i + 1), i * s, s, s));
      p += s;
      return last;
    });
  } else if (effect == 105) {  // spiral
    // The step does not depend on the picture: three negative speeds have fixed steps, other
    // values up to 0 give 1, and positive ones stop at 30.
    int64_t s = speed == -2 ? 15 : speed == -1 ? 10 : speed == -3 ? 5 : speed <= 0 ? 1 : std::min(speed, 30);
    m.step = int(s);
    int64_t cw = W / 7 + 1, rh = H / 6 + 1;
    // The first four columns are measured from the left and the rest from the right, so the excess
    // width overlaps in the middle and the last column ends at W. For W = 64, cw is 10, column 3
    // starts at 30 and column 4 at 34. Rows work alike.
    auto cs = [&](int i) { return i <= 3 ? i * cw : W - (7 - i) * cw; };
    auto rs = [&](int i) { return i <= 3 ? i * rh : H - (6 - i) * rh; };
    auto ce = [&](int i) { return cs(i) + cw; };
    auto re = [&](int i) { return rs(i) + rh; };
    // column or row, its index, down or right, from, to
    struct Seg {
      bool col;
      int i;
      bool fwd;
      int64_t from, to;
    };
    // Three turns inward, starting down the right column. Positions are a piece's top or left
    // edge, so backward segments start s before the line they leave from.
    const Seg segs[12] = {
        {true, 6, true, 0, H - 1},           {false, 5, false, cs(6) - s, 0},    {true, 0, false, rs(5) - s, 0},
        {false, 0, true, ce(0), cs(6)},      {true, 5, true, re(0), rs(5)},      {false, 4, false, cs(5) - s, ce(0)},
        {true, 1, false, rs(4) - s, re(0)},  {false, 1, true, ce(1), cs(5)},     {true, 4, true, re(1), rs(4)},
        {false, 3, false, cs(4) - s, ce(1)}, {true, 2, false, rs(3) - s, re(1)}, {false, 2, true, ce(2), cs(4)}};
    int seg = 0;
    int64_t pos = 0;
    run([&](std::vector<Piece>& out) {
      const Seg& g = segs[seg];
      out.push_back(g.col ? piece(cs(g.i), pos, cw, s) : piece(pos, rs(g.i), s, rh));
      // The end position is drawn before moving on. The equality is reached because the steps
      // below clamp to it: with H = 48 and s = 10 the first segment visits 0, 10, 20, 30, 40, 47.
      if (pos == g.to) {
        if (seg == 11) return true;
        pos = segs[++seg].from;
        return false;
      }
      if (g.fwd) pos = pos > g.to ? g.to : std::min(pos + s, g.to);
      else pos = pos < g.to ? g.to : std::max(pos - s, g.to);
      return false;
    });
    // Counted from the frames built, as the segments have no closed formula here.
    m.total = int(m.frames.size());
  } else {
    int64_t s = std::clamp<int64_t>(model_step(speed, M, 120, 240, 60), 1, 30);
    if (effect == 110) s = std::clamp<int64_t>(model_step(speed, M, 60, 120, 30), 1, 30);
    m.step = int(s);
    if (effect == 108 || effect == 109) {  // splits
      bool rows = effect == 109;
      int64_t L = rows ? H : W, q = L / 4, h2 = L / 2, hu = (L + 1) / 2;
      m.total = int((s + q + s - 1) / s);
      // One step off on both sides, so the first frame puts both bands on the quarter line q. o
      // then moves towards the edge and i towards the middle, with twins hu further on.
      int64_t o = q + s, i = q - s;
      run([&](std::vector<Piece>& out) {
        o -= s;
        i += s;
        bool last = o <= 0;
        if (last) o = 0;
        for (int64_t at : {o, i, o + hu, i + hu}) out.push_back(rows ? piece(0, at, W, s) : piece(at, 0, s, H));
        i = std::min(i, h2);
        // The whole picture closes the run, filling whatever the bands did not reach.
        if (last) out.push_back(piece(0, 0, W, H));
        return last;
      });
    } else if (effect == 107) {  // quadrect
      // On odd sides the quadrants leave a middle line out: for W = 65, A is 32 and cx is 33, so
      // column 32 waits for the full picture at the end.
      int64_t A = W / 2, B = H / 2, cx = (W + 1) / 2, cy = (H + 1) / 2;
      m.total = int((M + s - 1) / s);
      int64_t pw = 0, ph = 0, p = 0, base = 0;
      bool second = false;
      run([&](std::vector<Piece>& out) {
        p += s;
        int64_t t = p - base;
        int64_t w = W >= H ? t : minor(t), h = W >= H ? minor(t) : t, ox = 0, oy = 0;
        if (w < A) ox = (A - w) / 2, oy = (B - h) / 2;
        else w = A, h = B;
        // Half the growth plus one, so opposite strips overlap instead of leaving a gap after
        // rounding.
        int64_t E = (w - pw) / 2 + 1, C = (h - ph) / 2 + 1;
        std::vector<std::pair<int64_t, int64_t>> origins =
            second ? std::vector<std::pair<int64_t, int64_t>>{{cx, 0}, {0, cy}}
                   : std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {cx, cy}};
        for (auto [qx, qy] : origins) {
          int64_t x = qx + ox, y = qy + oy;
          out.push_back(piece(x, y, E, h));
          out.push_back(piece(x + w - E, y, E, h));
          out.push_back(piece(x + E, y, pw, C));
          out.push_back(piece(x + E, y + h - C, pw, C));
        }
        // Half way, the other diagonal pair starts from nothing. With M = 64 and s = 10 the switch
        // comes at p = 40 and the end at p = 70, the seventh frame.
        if (!second && p >= M / 2) second = true, base = p, pw = ph = 0;
        else if (p < M) pw = w, ph = h;
        if (second && p >= M) {
          out.push_back(piece(0, 0, W, H));
          return true;
        }
        return false;
      });
    } else if (effect == 106) {  // swiss
      // At least 1, since a picture of one pixel has M / 2 = 0 but still gets its closing frame.
      m.total = int(std::max<int64_t>((M / 2 + s - 1) / s, 1));
      int64_t p = 0, pw = 0, ph = 0;
      run([&](std::vector<Piece>& out) {
        p += s;
        int64_t cw = W >= H ? p : minor(p), ch = W >= H ? minor(p) : p;
        if (p >= M / 2) {
          out.push_back(piece(0, 0, W, H));
          return true;
        }
        // Each corner grows by an L of two pieces, a side strip and a strip along the inner edge.
        out = {piece(pw, 0, cw - pw, ch),      piece(0, ph, cw, ch - ph),          piece(0, H - ch, cw, ch - ph),
               piece(pw, H - ph, cw - pw, ph), piece(W - cw, H - ch, cw, ch - ph), piece(W - cw, H - ph, cw - pw, ph),
               piece(W - cw, 0, cw - pw, ch),  piece(W - cw, ph, cw, ch - ph)};
        pw = cw, ph = ch;
        return false;
      });
    } else {  // up-and-down
      int64_t cwid = W / 8 + 1;
      m.total = int(model_frames(4 * H, s));
      int64_t p = 0, last_stage = 0;
      const int down[] = {0, 3, 4, 7}, up[] = {1, 2, 5, 6};
      run([&](std::vector<Piece>& out) {
        int64_t stage = p / H, l = p % H;
        // Must come before the table lookups, which have entries for stages 0 to 3 only.
        if (stage >= 4) {
          out.push_back(piece(0, 0, W, H));
          return true;
        }
        int64_t dc = down[stage] * cwid, uc = up[stage] * cwid;
        // p rarely lands on a multiple of H, so a new column pair would start with a gap: with H =
        // 48 and s = 10, stage 1 begins at l = 2. These two pieces fill the starting edges.
        if (stage >= 1 && stage != last_stage) {
          last_stage = stage;
          out.push_back(piece(dc, 0, cwid, s + 2));
          out.push_back(piece(uc, H - s - 1, cwid, s + 2));
        }
        // The rising piece mirrors the falling one, and the floor of 1 keeps its top at row 0 or
        // below. For H = 48 and s = 10 it starts at row 37 and ends at row 0.
        int64_t mm = std::max<int64_t>(H - l - s, 1);
        out.push_back(piece(dc, l, cwid, s + 2));
        out.push_back(piece(uc, mm - 1, cwid, s + 2));
        p += s;
        return false;
      });
    }
  }
  return m;
}

}  // namespace fxtest

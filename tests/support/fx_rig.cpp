/*
 * Plays both sides of an effect test: it records what the engine draws and computes what a model
 * says should be drawn. Reference pictures become engine planes for the objects under test, and a
 * Recorder hooks the global g_fx_observer to collect pieces, hashes and window images while an
 * effect runs. The model functions replay pieces onto plain pixel vectors through a shared
 * clipping helper, so both results are 0xRRGGBB vectors that can be compared directly.
 */
#include "support/fx_rig.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "display/display.h"
#include "fx/effect.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "osdep/sdl/window.h"

namespace fxtest {

namespace {

// Plain pointers without a destructor: whoever calls planes_of must free the planes or hand them
// to an object. A null mask or alpha means that the picture has none.
struct Planes3 {
  vxBitmap* bitmap = nullptr;
  vxMask* mask = nullptr;
  vxAlphaChannel* alpha = nullptr;
};

Planes3 planes_of(const RefPicture& p) {
  Planes3 out;
  out.bitmap = bitmap_new(p.width, p.height);
  if (!p.mask.empty()) out.mask = mask_new(nullptr, p.width, p.height, 1);
  if (!p.alpha.empty()) out.alpha = alpha_new(p.width, p.height, 1);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      size_t k = size_t(y) * p.width + x;
      bitmap_plot_pixel(out.bitmap, x, y, p.colour[k], 0);
      if (out.mask && p.mask[k]) bitmap_plot_pixel(out.mask, x, y, MASKVISIBLE, 1);
      // The reference planes are packed tightly, but the engine's alpha rows are bytes_per_row
      // apart, so the two need different indices.
      if (out.alpha) out.alpha->data[size_t(y) * out.alpha->bytes_per_row + x] = uint8_t(p.alpha[k]);
    }
  return out;
}

// The rectangle a piece covers in its source and destination after the
// output blit's clipping; false when nothing is drawn.
bool clip_piece(Piece p, int sw, int sh, int64_t ox, int64_t oy, int dw, int dh, int* sx, int* sy, int* dx, int* dy,
                int* w, int* h) {
  // The source corner is tested as the piece gave it, before the shifts below can move it.
  if (p.sx < 0 || p.sy < 0) return false;
  int64_t x = ox + p.dx, y = oy + p.dy, s = p.sx, t = p.sy, cw = p.w, ch = p.h;
  // A piece hanging over the left edge loses its hidden columns from the source as well: with ox
  // 10, dx -15, sx 0 and w 20, x is -5, so the copy starts at source column 5, is 15 wide and
  // lands at 0.
  if (x < 0) {
    s -= x;
    cw += x;
    x = 0;
  }
  if (y < 0) {
    t -= y;
    ch += y;
    y = 0;
  }
  // This must follow the shifts, because the room left in the source and destination is counted
  // from the moved corners.
  cw = std::min({cw, int64_t(sw) - s, int64_t(dw) - x});
  ch = std::min({ch, int64_t(sh) - t, int64_t(dh) - y});
  // A piece wholly left of or above the canvas has a zero or negative size by now and ends here
  // too.
  if (cw < 1 || ch < 1) return false;
  *sx = int(s);
  *sy = int(t);
  *dx = int(x);
  *dy = int(y);
  *w = int(cw);
  *h = int(ch);
  return true;
}

}  // namespace

const char* planes_name(Planes planes) {
  switch (planes) {
    case Planes::OPAQUE: return "Opaque";
    case Planes::MASKED: return "Masked";
    case Planes::ALPHA: return "Alpha";
  }
  return "Unknown";
}

std::string speed_name(int speed) {
  switch (speed) {
    case NORMALSPEED: return "Normal";
    case FASTSPEED: return "Fast";
    case SLOWSPEED: return "Slow";
  }
  return std::to_string(speed);
}

// The mask and alpha depend on the position alone, so a misplaced pixel shows in them too. Pixel
// (2, 1) is hidden when masked; pixel (7, 0) gets alpha 259 & 255 = 3.
RefPicture coded_picture(int w, int h, uint32_t blue, Planes planes) {
  RefPicture p;
  p.width = w;
  p.height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      p.colour.push_back(coded(x, y, blue));
      if (planes == Planes::MASKED) p.mask.push_back((x + y) % 3 != 0);
      if (planes == Planes::ALPHA) p.alpha.push_back((x * 37 + y * 11) & 255);
    }
  return p;
}

// Works on a copy without mask and alpha, so that only colour reaches the scaler. The result is
// empty when scaling fails, which a comparison by size will notice.
std::vector<uint32_t> scaled_colour(const RefPicture& picture, int w, int h) {
  RefPicture colour = picture;
  colour.mask.clear();
  colour.alpha.clear();
  Planes3 p = planes_of(colour);
  vxBitmap* scaled = nullptr;
  std::vector<uint32_t> out;
  if (scale_image_set(p.bitmap, nullptr, nullptr, 0, 0, nullptr, picture.width, picture.height, w, h, 0, &scaled,
                      nullptr, nullptr) == 0 &&
      scaled) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out.push_back(bitmap_read_pixel(scaled, x, y, 0) & 0xFFFFFF);
    bitmap_free(scaled);
  }
  bitmap_free(p.bitmap);
  return out;
}

// ASSERT_EQ leaves only this helper on failure; the calling test goes on unless it checks for the
// failure itself.
void make_bgpic(int id, const RefPicture& picture) {
  Planes3 p = planes_of(picture);
  vxNewObjectId nid{id, 0};
  ASSERT_EQ(add_bgpic(&nid, picture.width, picture.height, nullptr, p.bitmap, p.mask, -1, p.alpha, nullptr), 0);
}

void make_brush(int id, const RefPicture& picture) {
  Planes3 p = planes_of(picture);
  vxNewObjectId nid{id, 0};
  ASSERT_EQ(add_brush(&nid, picture.width, picture.height, nullptr, p.bitmap, -1, p.mask, p.alpha), 0);
}

std::string to_string(const Piece& p) {
  char text[160];
  std::snprintf(text, sizeof text, "frame %d: (%d,%d %dx%d) at (%d,%d)", p.frame, p.sx, p.sy, p.w, p.h, p.dx, p.dy);
  return text;
}

// Pixels beyond the surface stay 0, and so does the whole picture when there is no surface or it
// is not 4 bytes per pixel. Rows are found by pitch, and SDL_GetRGB removes the surface's channel
// order, so the values compare with reference colours.
std::vector<uint32_t> window_image(vxDisplay* d, int width, int height) {
  std::vector<uint32_t> out(size_t(width) * height, 0);
  SDL_Surface* s = window_surface(d);
  if (!s || s->format->BytesPerPixel != 4) return out;
  for (int y = 0; y < height && y < s->h; ++y) {
    const Uint32* row = reinterpret_cast<const Uint32*>(static_cast<const uint8_t*>(s->pixels) + size_t(y) * s->pitch);
    for (int x = 0; x < width && x < s->w; ++x) {
      Uint8 r = 0, g = 0, b = 0;
      SDL_GetRGB(row[x], s->format, &r, &g, &b);
      out[size_t(y) * width + x] = uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    }
  }
  return out;
}

// Takes red, then green, then blue of each pixel and ignores the top byte. The picture's
// dimensions are not hashed.
uint64_t image_hash(const std::vector<uint32_t>& pixels) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t p : pixels)
    for (int shift = 16; shift >= 0; shift -= 8) {
      h ^= (p >> shift) & 0xFF;
      h *= 1099511628211ull;
    }
  return h;
}

// A total of 10 gives 1, 3, 5, 10. Short runs repeat numbers (2 gives 1, 1, 1, 2), but a Recorder
// still keeps such a frame once.
std::vector<int> sample_frames(int total) { return {1, (total + 3) / 4, (total + 1) / 2, total}; }

Recorder::Recorder(vxDisplay* display, int width, int height, std::vector<int> k, const std::vector<uint32_t>* target)
    : keep(std::move(k)), display_(display), width_(width), height_(height), target_(target) {
  // The observer is one global holding this object's address, so only one Recorder can listen at a
  // time, and the destructor must clear it before the address goes stale.
  g_fx_observer = {on_piece, on_frame, this, on_setup, on_ended};
}

void Recorder::on_ended(void* self, const vxEffectRequest* r) {
  static_cast<Recorder*>(self)->capture.aborted = r->aborted != 0;
}

// Also read here, not just after each frame, so that the values are known for a run that draws no
// frame.
void Recorder::on_setup(void* self, const vxEffectRequest* r) {
  Capture& c = static_cast<Recorder*>(self)->capture;
  c.total = r->total;
  c.effect = r->effect;
  c.layer_mode = r->layer_mode;
}

Recorder::~Recorder() { g_fx_observer = {}; }

void Recorder::on_piece(void* self, const vxEffectRequest* r, int sx, int sy, int w, int h, int dx, int dy) {
  auto* me = static_cast<Recorder*>(self);
  // Only a piece that comes before any finished frame takes this picture; if the first frame has
  // no pieces, before_first stays empty.
  if (me->capture.pieces.empty() && me->capture.frames == 0)
    me->capture.before_first = window_image(me->display_, me->width_, me->height_);
  // The request's count is taken as the number of frames already done, hence the + 1 for a 1-based
  // frame.
  me->capture.pieces.push_back({r->count + 1, sx, sy, w, h, dx, dy});
}

int Recorder::on_frame(void* self, vxEffectRequest* r) {
  auto* me = static_cast<Recorder*>(self);
  Capture& c = me->capture;
  ++c.frames;
  c.total = r->total;
  c.effect = r->effect;
  c.layer_mode = r->layer_mode;
  // The callback runs before the window is read, so whatever it changes there is part of this
  // frame's hash and image.
  int answer = me->after_frame ? me->after_frame(r, c.frames) : 0;
  bool kept = std::find(me->keep.begin(), me->keep.end(), c.frames) != me->keep.end();
  // With hash_every_frame off, hashes and target_pixels get entries for kept frames only, so their
  // index is no longer the frame number - 1.
  if (!me->hash_every_frame && !kept) return answer;
  std::vector<uint32_t> image = window_image(me->display_, me->width_, me->height_);
  c.hashes.push_back(image_hash(image));
  if (me->target_) {
    int n = 0;
    for (size_t i = 0; i < image.size() && i < me->target_->size(); ++i) n += image[i] == (*me->target_)[i];
    c.target_pixels.push_back(n);
  }
  if (kept) c.kept.push_back(std::move(image));
  return answer;
}

// The frame number comes from the position in the model and replaces whatever the piece carried,
// so a model need not fill it in.
std::vector<Piece> flatten_pieces(const ModelFrames& frames) {
  std::vector<Piece> out;
  for (size_t k = 0; k < frames.size(); ++k)
    for (Piece p : frames[k]) {
      p.frame = int(k) + 1;
      out.push_back(p);
    }
  return out;
}

// Pieces are copied in order, so where they overlap the later one wins. An upto beyond the model's
// last frame applies all of them.
void apply_direct(std::vector<uint32_t>& canvas, int cw, int ch, const std::vector<uint32_t>& source, int w, int h,
                  int x, int y, const ModelFrames& frames, int upto) {
  for (int k = 0; k < upto && k < int(frames.size()); ++k)
    for (const Piece& p : frames[size_t(k)]) {
      int sx, sy, dx, dy, pw, ph;
      if (!clip_piece(p, w, h, x, y, cw, ch, &sx, &sy, &dx, &dy, &pw, &ph)) continue;
      for (int j = 0; j < ph; ++j)
        for (int i = 0; i < pw; ++i) canvas[size_t(dy + j) * cw + dx + i] = source[size_t(sy + j) * w + sx + i];
    }
}

// Uses the direct-mode clipping with the picture itself as the destination at origin 0, so nothing
// outside it is marked.
std::vector<uint8_t> coverage_after(int w, int h, const ModelFrames& frames, int upto, bool erase) {
  std::vector<uint8_t> shown(size_t(w) * h, erase ? 1 : 0);
  for (int k = 0; k < upto && k < int(frames.size()); ++k)
    for (const Piece& p : frames[size_t(k)]) {
      int sx, sy, dx, dy, pw, ph;
      if (!clip_piece(p, w, h, 0, 0, w, h, &sx, &sy, &dx, &dy, &pw, &ph)) continue;
      for (int j = 0; j < ph; ++j)
        for (int i = 0; i < pw; ++i) shown[size_t(dy + j) * w + dx + i] = erase ? 0 : 1;
    }
  return shown;
}

// A picture with alpha is cut there and its mask is left alone. Otherwise the mask is cut, and an
// opaque picture first gets one that is all visible.
RefPicture covered(const RefPicture& picture, const std::vector<uint8_t>& coverage) {
  RefPicture out = picture;
  size_t n = size_t(picture.width) * picture.height;
  if (!out.alpha.empty()) {
    for (size_t i = 0; i < n; ++i)
      if (!coverage[i]) out.alpha[i] = 0;
    return out;
  }
  if (out.mask.empty()) out.mask.assign(n, 1);
  for (size_t i = 0; i < n; ++i) out.mask[i] = out.mask[i] && coverage[i];
  return out;
}

std::vector<uint32_t> compose(const std::vector<uint32_t>& background, int width, int height,
                              const std::vector<RefLayer>& layers) {
  std::vector<uint32_t> out = background;
  for (const RefLayer& l : layers) vxtest::draw_ref_layer(out, width, height, l);
  return out;
}

// The position follows from the index: with width 64, index 130 is reported as 2,2.
std::string first_difference(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want, int width) {
  if (got.size() != want.size()) return "sizes differ";
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i]) {
      char text[120];
      std::snprintf(text, sizeof text, "at %d,%d: %06x != %06x", int(i % width), int(i / width), got[i], want[i]);
      return text;
    }
  return "";
}

}  // namespace fxtest

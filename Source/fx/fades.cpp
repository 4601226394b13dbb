// Crossfade, fade, blend and the waters: whole-rectangle frames through the
// pixel engine's blend, alpha and wave kernels. In layer mode the target's
// scratch alpha channel carries the effect over an alpha copy of the new
// picture's coverage; direct mode composes each frame in work bitmaps and
// draws it opaque.
#include "fx/fades.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "display/layer.h"
#include "display/output.h"
#include "display/position.h"
#include "fx/direct.h"
#include "fx/pieces.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "gfx/blend.h"
#include "gfx/mask_ops.h"
#include "gfx/pixel_format.h"
#include "gfx/water_swirl.h"
#include "libs/random.h"
#include "objects/bgpic.h"
#include "objects/plane_set.h"

namespace {

vxLayerParams* scratch(vxEffectRequest* r) { return r->layer ? r->layer->display : nullptr; }

bool has_scratch(vxEffectRequest* r) {
  vxLayerParams* rec = scratch(r);
  return rec && rec->effectBitmap && rec->effectAlpha;
}

size_t cells(int width, int height) {
  if (width < 1 || height < 1) return 0;
  const size_t n = size_t(width) * size_t(height);
  return n / size_t(width) == size_t(height) ? n : 0;
}

// The new picture's coverage as a new alpha channel, or into the one given.
vxAlphaChannel* alpha_copy(vxEffectRequest* r, vxAlphaChannel* into) {
  if (!into) into = alpha_new(r->width, r->height, 0);
  if (into) make_alpha_map(into, r->new_mask, r->new_alpha, r->width, r->height);
  return into;
}

void scratch_alpha_from(vxEffectRequest* r, vxAlphaChannel* copy, int level) {
  vxLayerParams* rec = scratch(r);
  if (!copy || !rec || !rec->effectAlpha) return;
  if (level >= 255) blit_alpha_plane(copy, 0, 0, rec->effectAlpha, 0, 0, r->width, r->height, 0, 0);
  else alpha_scale(copy->data, rec->effectAlpha->data, level, r->width, r->height);
}

// The step of fade and crossfade: the three speed codes, 10 for any other
// value of 0 or less, a positive speed up to `most`.
int level_step(int speed, int most) {
  if (speed == FASTSPEED) return 20;
  if (speed == NORMALSPEED) return 10;
  if (speed == SLOWSPEED) return 5;
  if (speed <= 0) return 10;
  return std::min(speed, most);
}

template <typename Frame>
vxErrorCode frame(vxEffectRequest* r, int* done, Frame draw) {
  fx_frame_start(r);
  if (draw() && done) *done = 1;
  if (r->layer_mode) fx_show_scratch(r);
  fx_frame_end(r);
  return 0;
}

// The bitmap taken towards the colour by d (255: the colour itself).
void towards(vxBitmap* b, int w, int h, uint32_t colour, int d) {
  if (d >= 255) bitmap_fill_rect(b, 0, 0, w, h, colour);
  else if (d > 0) bitmap_fill_rect_blend(b, 0, 0, w, h, colour, d);
}

// --- crossfade -------------------------------------------------------------------

struct Crossfade {
  int64_t level;
  vxBitmap* work;
  vxAlphaChannel* copy;
};

uint8_t* row_at(const vxBitmapLock& l, int y) {
  return static_cast<uint8_t*>(l.base) + size_t(y) * size_t(l.pixels_per_row) * size_t(l.bytes_per_pixel);
}

// Direct mode: the new picture blended with the old one straight into the
// display's picture buffer in one pass, band by band (each band shown while
// it is still in the cache), instead of in the work bitmap and drawn. False
// where the pictures do not cover the rectangle or differ in format: the
// frame then goes through the work bitmap.
bool crossfade_direct(vxEffectRequest* r, int l) {
  vxBitmap* fresh = r->new_image;
  vxBitmap* old = l != 255 ? r->old_image : nullptr;
  vxBitmapLock n{}, o{}, out{};
  if (!fresh || fresh->width < r->width || fresh->height < r->height || !bitmap_lock(fresh, &n)) return false;
  if (old && (old->width < r->width || old->height < r->height || !bitmap_lock(old, &o) || o.format != n.format ||
              o.bytes_per_pixel != n.bytes_per_pixel))
    return false;
  if (!fx_direct_frame(r, n, &out)) return false;
  const size_t row_bytes = size_t(r->width) * size_t(n.bytes_per_pixel);
  constexpr int kBand = 32;
  for (int y = 0; y < r->height; y += kBand) {
    const int h = std::min(kBand, r->height - y);
    if (!old) {
      for (int j = y; j < y + h; ++j) std::memcpy(row_at(out, j), row_at(n, j), row_bytes);
    } else {
      vxBlendParams p{row_at(o, y), row_at(out, y), nullptr, 0, row_at(n, y), n.pixels_per_row};
      if (out.bytes_per_pixel == 4)
        blend_pixels_32(&p, r->width, h, 255 - l, out.format, o.pixels_per_row, out.pixels_per_row, 0);
      else if (out.bytes_per_pixel == 3)
        blend_pixels_24(&p, r->width, h, 255 - l, out.format, o.pixels_per_row, out.pixels_per_row, 0);
      else if (out.bytes_per_pixel == 2)
        blend_pixels_16(&p, r->width, h, 255 - l, out.format, o.pixels_per_row, out.pixels_per_row, 0);
    }
    fx_show_drawn(r, r->x, r->y + y, r->width, h);
  }
  return true;
}

int crossfade_draw(vxEffectRequest* r, Crossfade* s) {
  int finished = 0;
  if (s->level > 254) {
    s->level = 255;
    finished = 1;
  }
  const int l = int(s->level);
  if (r->layer_mode) {
    scratch_alpha_from(r, s->copy, r->reverse ? 255 - l : l);
  } else if (s->work && !crossfade_direct(r, l)) {
    BLTBITMAP(r->new_image, 0, 0, s->work, 0, 0, r->width, r->height);
    if (l != 255 && r->old_image)
      bitmap_blend(s->work, r->old_image, nullptr, 0, 0, 0, 0, r->width, r->height, 255 - l, nullptr, 0, 0);
    fx_put_opaque(r, s->work);
  }
  return finished;
}

// --- fade and blend ------------------------------------------------------------------

struct Fade {
  int64_t c;
  int colour;
  bool alpha_restored;  // a forward fade's layer has its full coverage back
  vxBitmap* work1;
  vxBitmap* work2;
  vxAlphaChannel* copy;
  vxBitmap* source;  // direct mode: the picture being taken to the colour
};

int fade_level(int64_t c) {
  if (c < 256) return int(c);
  if (c <= 510) return int(255 - (c % 256));
  return 0;
}

// Layer mode draws the colour through the scaled coverage while the first
// rule holds, else the new picture taken towards the colour.
bool colour_rule(const vxEffectRequest* r, int64_t c) {
  return (r->effect == FX_FADE && c < 256 && !r->reverse) || (c > 256 && r->reverse);
}

// Rows y .. y + h - 1 of the w columns of `in` taken towards the colour by
// d (0 < d < 255) into the same rows of `out`.
void tint_rows(const vxBitmapLock& out, const vxBitmapLock& in, int w, int y, int h, uint32_t colour, int d) {
  vxFillBlendParams p{};
  p.base = out.base, p.y = y, p.width = w, p.height = h;
  p.colour = colour, p.level = d, p.pixels_per_row = out.pixels_per_row, p.format = out.format;
  p.source = in.base, p.source_pixels_per_row = in.pixels_per_row;
  if (out.bytes_per_pixel == 4) fill_blend_32(&p);
  else if (out.bytes_per_pixel == 3) fill_blend_24(&p);
  else if (out.bytes_per_pixel == 2) {
    p.colour = rgb_to_pixel(colour, RGB16);
    fill_blend_16(&p);
  }
}

bool covers(const vxBitmap* b, int w, int h) { return b && b->width >= w && b->height >= h; }

// Direct mode with an opaque new picture: the frame is the picture taken
// towards the colour, which is tinted straight into the display's picture
// buffer in one pass (band by band, each band shown while it is still in the
// cache) instead of composed in the work bitmaps and drawn. False where it
// cannot: the frame then goes the composing way, as the levels 0 and 255 do
// (a copy and a fill).
bool fade_direct(vxEffectRequest* r, vxBitmap* source, uint32_t colour, int d) {
  vxBitmapLock in{}, out{};
  if (d <= 0 || d >= 255 || r->layer_mode || r->new_mask || r->new_alpha || !covers(source, r->width, r->height) ||
      !bitmap_lock(source, &in) || !fx_direct_frame(r, in, &out))
    return false;
  constexpr int kBand = 32;
  for (int y = 0; y < r->height; y += kBand) {
    const int h = std::min(kBand, r->height - y);
    tint_rows(out, in, r->width, y, h, colour, d);
    fx_show_drawn(r, r->x, r->y + y, r->width, h);
  }
  return true;
}

// The w x h picture copied into the bitmap and taken towards the colour by
// d: in one pass where both cover the rectangle in one format, else the
// copy and then the tint.
void towards_copy(vxBitmap* to, vxBitmap* from, int w, int h, uint32_t colour, int d) {
  vxBitmapLock in{}, out{};
  if (d > 0 && d < 255 && covers(to, w, h) && covers(from, w, h) && bitmap_lock(from, &in) && bitmap_lock(to, &out) &&
      in.format == out.format && in.bytes_per_pixel == out.bytes_per_pixel) {
    tint_rows(out, in, w, 0, h, colour, d);
    return;
  }
  BLTBITMAP(from, 0, 0, to, 0, 0, w, h);
  towards(to, w, h, colour, d);
}

int fade_draw(vxEffectRequest* r, Fade* s) {
  int finished = 0;
  if (s->c > 510) {
    s->c = 511;
    finished = 1;
  }
  const int d = fade_level(s->c);
  const uint32_t colour = uint32_t(s->colour) & 0xFFFFFF;
  if (r->layer_mode) {
    vxLayerParams* rec = scratch(r);
    if (!has_scratch(r)) return finished;
    if (colour_rule(r, s->c)) {
      scratch_alpha_from(r, s->copy, d);
    } else {
      // A forward fade past the pure colour shows the new picture at its
      // full coverage: the scaled coverage of the first half goes.
      if (r->effect == FX_FADE && !r->reverse && !s->alpha_restored) {
        scratch_alpha_from(r, s->copy, 255);
        s->alpha_restored = true;
      }
      towards_copy(rec->effectBitmap, r->new_image, r->width, r->height, colour, d);
    }
    return finished;
  }
  if (!s->work1 || !s->work2 || !s->source || fade_direct(r, s->source, colour, d)) return finished;
  BLTBITMAP(s->source, 0, 0, s->work2, 0, 0, r->width, r->height);
  towards(s->work2, r->width, r->height, colour, d);
  if (r->old_image) BLTBITMAP(r->old_image, 0, 0, s->work1, 0, 0, r->width, r->height);
  if (r->new_mask) BLTMASK(s->work2, 0, 0, s->work1, 0, 0, r->width, r->height, r->new_mask);
  else if (r->new_alpha) BLTALPHABITMAP(s->work2, 0, 0, s->work1, 0, 0, r->width, r->height, r->new_alpha);
  else BLTBITMAP(s->work2, 0, 0, s->work1, 0, 0, r->width, r->height);
  fx_put_opaque(r, s->work1);
  return finished;
}

void fade_advance(vxEffectRequest* r, Fade* s) {
  s->c += r->speed;
  if (s->c >= 256) s->source = r->new_image;
}

// --- water -----------------------------------------------------------------------

struct Water {
  vxBitmap* work;
  vxAlphaChannel* copy;
  int64_t k;
  vxWaterParams params;
};

void water_alpha(vxEffectRequest* r, Water* s) {
  s->copy = alpha_copy(r, s->copy);
  vxLayerParams* rec = scratch(r);
  vxWaterParams& p = s->params;
  p.new_alpha = s->copy ? s->copy->data : nullptr;
  p.new_alpha_bytes_per_row = s->copy ? s->copy->bytes_per_row : 0;
  p.output_alpha = rec && rec->effectAlpha ? rec->effectAlpha->data : nullptr;
  p.output_alpha_bytes_per_row = rec && rec->effectAlpha ? rec->effectAlpha->bytes_per_row : 0;
  p.reverse = r->reverse;
}

int water_draw(vxEffectRequest* r, Water* s) {
  vxWaterParams& p = s->params;
  vxLayerParams* rec = scratch(r);
  if (s->k >= p.frames) {
    if (r->layer_mode) {
      if (!r->reverse && has_scratch(r)) {
        BLTBITMAP(r->new_image, 0, 0, rec->effectBitmap, 0, 0, r->width, r->height);
        scratch_alpha_from(r, s->copy, 255);
      }
    } else {
      fx_put_opaque(r, r->new_image);
    }
    return 1;
  }
  vxBitmapLock n{}, o{}, out{};
  bool locked = bitmap_lock(r->new_image, &n);
  if (!r->layer_mode) locked = locked && bitmap_lock(r->old_image, &o);
  // Direct mode waves straight into the display's picture buffer where it
  // may, else into the work bitmap, which is then drawn.
  const bool direct = locked && fx_direct_frame(r, n, &out);
  vxBitmap* target = r->layer_mode ? (rec ? rec->effectBitmap : nullptr) : s->work;
  if (!direct) locked = locked && bitmap_lock(target, &out);
  if (locked && (!r->layer_mode || (p.new_alpha && p.output_alpha))) {
    p.new_pixels = n.base;
    p.new_pixels_per_row = n.pixels_per_row;
    p.old_pixels = r->layer_mode ? nullptr : o.base;
    p.old_pixels_per_row = r->layer_mode ? 0 : o.pixels_per_row;
    p.output_pixels = out.base;
    p.output_pixels_per_row = out.pixels_per_row;
    p.format = n.format;
    if (n.bytes_per_pixel == 4) fx_water_32(&p, int(s->k));
    else if (n.bytes_per_pixel == 3) fx_water_24(&p, int(s->k));
    else if (n.bytes_per_pixel == 2) fx_water_16(&p, int(s->k));
  }
  if (direct) fx_show_drawn(r, r->x, r->y, r->width, r->height);
  else if (!r->layer_mode && s->work) fx_put_opaque(r, s->work);
  return 0;
}

}  // namespace

vxErrorCode fx_crossfade(vxEffectRequest* r, int* done) {
  if (r->phase == FXPHASE_SETUP) {
    auto* s = static_cast<Crossfade*>(fx_private(r, sizeof(Crossfade)));
    if (!s) return ERR_OUT_OF_MEMORY;
    const int step = level_step(r->speed, 120);
    r->speed = step;
    r->total = fx_frame_count(255, step, 1);
    if (r->layer_mode) {
      if (has_scratch(r)) BLTBITMAP(r->new_image, 0, 0, scratch(r)->effectBitmap, 0, 0, r->width, r->height);
      if (!(s->copy = alpha_copy(r, nullptr))) return ERR_OUT_OF_MEMORY;
    } else if (!(s->work = bitmap_new(r->width, r->height))) {
      return ERR_OUT_OF_MEMORY;
    }
    return 0;
  }
  auto* s = static_cast<Crossfade*>(r->private_data);
  if (!s) return 0;
  if (r->phase == FXPHASE_SEEK) {
    if (r->layer_mode) {
      if (has_scratch(r)) BLTBITMAP(r->new_image, 0, 0, scratch(r)->effectBitmap, 0, 0, r->width, r->height);
      s->copy = alpha_copy(r, s->copy);
    }
    s->level = int64_t(r->count) * r->speed;
    if (r->count > 0) crossfade_draw(r, s);
    return 0;
  }
  if (r->phase != FXPHASE_FRAME) return 0;
  s->level += r->speed;
  return frame(r, done, [&] { return crossfade_draw(r, s); });
}

vxErrorCode fx_fade(vxEffectRequest* r, int* done) {
  if (r->phase == FXPHASE_SETUP) {
    auto* s = static_cast<Fade*>(fx_private(r, sizeof(Fade)));
    if (!s) return ERR_OUT_OF_MEMORY;
    const int step = level_step(r->speed, 255);
    r->speed = step;
    r->total = fx_frame_count(511 - step, step, 0);
    s->c = step;
    s->colour = r->parameter == FX_RANDOMPARAMETER ? (random_int() & 0xFFFFFF) : r->parameter;
    if (r->layer_mode) {
      if (!(s->copy = alpha_copy(r, nullptr))) return ERR_OUT_OF_MEMORY;
      if (r->effect == FX_FADE && !r->reverse) {
        if (has_scratch(r))
          bitmap_fill_rect(scratch(r)->effectBitmap, 0, 0, r->width, r->height, uint32_t(s->colour) & 0xFFFFFF);
      } else {
        scratch_alpha_from(r, s->copy, 255);
      }
    } else {
      if (!(s->work1 = bitmap_new(r->width, r->height)) || !(s->work2 = bitmap_new(r->width, r->height)))
        return ERR_OUT_OF_MEMORY;
      s->source = r->effect == FX_FADE ? r->old_image : r->new_image;
    }
    return 0;
  }
  auto* s = static_cast<Fade*>(r->private_data);
  if (!s) return 0;
  if (r->phase == FXPHASE_SEEK) {
    const int n = r->count;
    s->c = n > 0 ? int64_t(n) * r->speed : r->speed;
    s->source = s->c >= 256 || r->effect != FX_FADE ? r->new_image : r->old_image;
    if (r->layer_mode) {
      s->copy = alpha_copy(r, s->copy);
      if (!has_scratch(r)) return 0;
      vxLayerParams* rec = scratch(r);
      const uint32_t colour = uint32_t(s->colour) & 0xFFFFFF;
      if (colour_rule(r, s->c)) {
        if (r->reverse) {
          // A hide run past the colour fades out the picture its first half
          // left: the new picture at the level of its last frame below 257.
          const int64_t last = (256 / r->speed) * r->speed;
          towards_copy(rec->effectBitmap, r->new_image, r->width, r->height, colour, fade_level(last));
        } else {
          bitmap_fill_rect(rec->effectBitmap, 0, 0, r->width, r->height, colour);
        }
      } else {
        scratch_alpha_from(r, s->copy, 255);
      }
      s->alpha_restored = r->effect == FX_FADE && !r->reverse && s->c >= 256;
    }
    if (n > 0) {
      fade_draw(r, s);
      // The frame after a seek is frame n + 1.
      fade_advance(r, s);
    }
    return 0;
  }
  if (r->phase != FXPHASE_FRAME) return 0;
  return frame(r, done, [&] {
    int finished = fade_draw(r, s);
    fade_advance(r, s);
    return finished;
  });
}

vxErrorCode fx_water(vxEffectRequest* r, int* done) {
  const int W = r->width, H = r->height;
  if (r->phase == FXPHASE_SETUP) {
    auto* s = static_cast<Water*>(fx_private(r, sizeof(Water)));
    if (!s) return ERR_OUT_OF_MEMORY;
    const bool slow = r->effect == FX_WATER2 || r->effect == FX_WATER4;
    vxWaterParams& p = s->params;
    p.frames = slow ? 120 : 60;
    p.mode = r->effect == FX_WATER1 || r->effect == FX_WATER2 ? 1 : 2;
    p.width = W;
    p.height = H;
    r->total = p.frames;
    const size_t area = cells(W, H), waves = cells(H, p.frames);
    if (!area || !waves || area > SIZE_MAX / sizeof(int32_t)) return ERR_OUT_OF_MEMORY;
    if (!r->layer_mode && !(s->work = bitmap_new(W, H))) return ERR_OUT_OF_MEMORY;
    p.distance = static_cast<int32_t*>(mem_alloc(area * sizeof(int32_t), 0));
    p.wave = static_cast<int32_t*>(mem_alloc(waves * sizeof(int32_t), 0));
    p.columns = static_cast<int32_t*>(mem_alloc(size_t(W) * sizeof(int32_t), 0));
    p.rows = static_cast<int32_t*>(mem_alloc(size_t(H) * sizeof(int32_t), 0));
    if (!p.distance || !p.wave || !p.columns || !p.rows) return ERR_OUT_OF_MEMORY;
    fx_water_tables(&p, slow ? 60 : 30, slow ? 10 : 20);
    if (r->layer_mode) {
      water_alpha(r, s);
      if (!s->copy) return ERR_OUT_OF_MEMORY;
    }
    return 0;
  }
  auto* s = static_cast<Water*>(r->private_data);
  if (!s || !s->params.distance) return 0;
  if (r->phase == FXPHASE_SEEK) {
    if (r->layer_mode) water_alpha(r, s);
    s->k = r->count;
    if (r->count > 0) water_draw(r, s);
    return 0;
  }
  if (r->phase != FXPHASE_FRAME) return 0;
  ++s->k;
  return frame(r, done, [&] { return water_draw(r, s); });
}

void fx_crossfade_free(vxEffectRequest* r, int) {
  auto* s = static_cast<Crossfade*>(r->private_data);
  if (!s) return;
  free_plane(s->work);
  free_plane(s->copy);
  *s = Crossfade{};
}

void fx_fade_free(vxEffectRequest* r, int) {
  auto* s = static_cast<Fade*>(r->private_data);
  if (!s) return;
  free_plane(s->work1);
  free_plane(s->work2);
  free_plane(s->copy);
  *s = Fade{};
}

void fx_water_free(vxEffectRequest* r, int) {
  auto* s = static_cast<Water*>(r->private_data);
  if (!s) return;
  mem_free(s->params.distance);
  mem_free(s->params.wave);
  mem_free(s->params.columns);
  mem_free(s->params.rows);
  free_plane(s->work);
  free_plane(s->copy);
  *s = Water{};
}

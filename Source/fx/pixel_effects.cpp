// Strudel, dissolve and pixel zoom. The kernels work on locked pixel
// buffers and never clip: every plane handed to them is the rectangle's own
// size. A frame whose bitmaps cannot be locked skips its kernel and shows
// what the work planes held before.
#include "fx/pixel_effects.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/output.h"
#include "display/position.h"
#include "fx/direct.h"
#include "fx/pieces.h"
#include "fx/shapes.h"
#include "gfx/bitmap.h"
#include "gfx/effect_kernels.h"
#include "gfx/water_swirl.h"
#include "libs/random.h"
#include "objects/bgpic.h"
#include "objects/plane_set.h"

namespace {

// Does not look at layer_mode, so a caller for which the mode matters has to test it as well.
vxLayerParams* scratch(vxEffectRequest* r) { return r->layer ? r->layer->display : nullptr; }

// width x height elements of the given size, or 0 when the product does not
// fit.
size_t plane_bytes(int width, int height, size_t element) {
  // An empty size gives 0 too, so a caller can treat 0 as one failure for both cases.
  if (width < 1 || height < 1) return 0;
  const size_t n = size_t(width) * size_t(height);
  // Dividing the product by the width gives the height back unless the multiplication wrapped; the
  // second test does the same job for the element size. 640 x 480 doubles give 307,200 elements
  // and 2,457,600 bytes.
  if (n / size_t(width) != size_t(height) || n > SIZE_MAX / element) return 0;
  return n * element;
}

// The whole new picture into the scratch bitmap (colour only).
void copy_new_to_scratch(vxEffectRequest* r) {
  vxLayerParams* rec = scratch(r);
  if (rec && rec->effectBitmap && r->new_image)
    BLTBITMAP(r->new_image, 0, 0, rec->effectBitmap, 0, 0, r->width, r->height);
}

// The new picture's coverage as an alpha channel (its mask, its alpha
// channel, or all 255).
void refill_alpha_copy(vxEffectRequest* r, vxAlphaChannel* copy) {
  make_alpha_map(copy, r->new_mask, r->new_alpha, r->width, r->height);
}

// show: the whole scratch goes to the display after a layer-mode frame
// (the pixel zooms bring their pieces themselves).
template <typename Frame>
vxErrorCode frame(vxEffectRequest* r, int* done, bool show, Frame draw) {
  // The order matters: the drawing and the showing of the scratch both have to fall between frame
  // start and frame end. draw returns nonzero on the last frame, and done is left untouched on the
  // others.
  fx_frame_start(r);
  if (draw() && done) *done = 1;
  if (r->layer_mode && show) fx_show_scratch(r);
  fx_frame_end(r);
  return 0;
}

// --- strudel -------------------------------------------------------------------

struct Strudel {
  // Made in direct mode alone, for frames that cannot be drawn straight into the display's picture
  // buffer.
  vxBitmap* work;
  // Made in layer mode alone: the new picture's coverage as alpha, whether it came as a mask, as
  // alpha or not at all.
  vxAlphaChannel* alpha_copy;
  // Place in the swirl, raised by the step on each frame; 720 or more means the final picture.
  int64_t counter;
  // Kept between frames because it holds the tables, which this state owns. The pixel pointers in
  // it are good for one frame and are set again by the next.
  vxSwirlParams params;
};

// The step is how far the counter moves per frame: 8 reaches 720 on the 90th frame, 16 on the
// 45th. Other speeds are held between 2 and 16, so 0 or a negative speed still makes progress.
int strudel_step(int speed) {
  if (speed == FASTSPEED) return 16;
  if (speed == NORMALSPEED) return 8;
  if (speed == SLOWSPEED) return 4;
  return std::clamp(speed <= 1 ? 2 : speed, 2, 16);
}

// The swirl of the counter's frame (below 720), or the final picture.
int strudel_draw(vxEffectRequest* r, Strudel* s, bool hold) {
  vxLayerParams* rec = scratch(r);
  // Tested with >= because a step need not divide 720: with 7 the counter goes from 714 to 721.
  if (s->counter >= 720) {
    if (r->layer_mode) {
      // In reverse the scratch keeps what the previous swirl frame left in it.
      if (!r->reverse && rec && rec->effectBitmap) {
        copy_new_to_scratch(r);
        // copy_new_to_scratch brings the colours alone, so the coverage has to follow separately.
        if (rec->effectAlpha && s->alpha_copy)
          blit_alpha_plane(s->alpha_copy, 0, 0, rec->effectAlpha, 0, 0, r->width, r->height, 0, 0);
      }
    } else {
      fx_put_opaque(r, r->new_image);
    }
    return 1;
  }
  vxBitmapLock n{}, o{}, out{};
  bool locked = bitmap_lock(r->new_image, &n);
  // The old picture is read in direct mode only; in layer mode the kernel gets a null pointer for
  // it.
  if (!r->layer_mode) locked = locked && bitmap_lock(r->old_image, &o);
  // Direct mode swirls straight into the display's picture buffer where it
  // may, else into the work bitmap, which is then drawn.
  const bool direct = locked && fx_direct_frame(r, n, &out);
  vxBitmap* target = r->layer_mode ? (rec ? rec->effectBitmap : nullptr) : s->work;
  // Locked only when direct drawing was refused. Otherwise out already describes the display's
  // buffer, and locking the target would replace it.
  if (!direct) locked = locked && bitmap_lock(target, &out);
  if (locked) {
    vxSwirlParams& p = s->params;
    // Set afresh for each frame, since the output may be the display's buffer in one frame and the
    // work bitmap in the next.
    p.new_pixels = n.base;
    p.new_pixels_per_row = n.pixels_per_row;
    p.old_pixels = r->layer_mode ? nullptr : o.base;
    p.old_pixels_per_row = r->layer_mode ? 0 : o.pixels_per_row;
    p.output_pixels = out.base;
    p.output_pixels_per_row = out.pixels_per_row;
    p.format = n.format;
    if (r->layer_mode && rec) {
      p.output_alpha = rec->effectAlpha ? rec->effectAlpha->data : nullptr;
      p.output_alpha_bytes_per_row = rec->effectAlpha ? rec->effectAlpha->bytes_per_row : 0;
    }
    // In layer mode the swirl writes coverage along with colour, so without a scratch alpha plane
    // the kernel is not run.
    if (!r->layer_mode || p.output_alpha) {
      const int a = int(s->counter);
      // The new picture's pixel size picks the kernel for the old picture and the output too, so
      // these must share its format.
      if (n.bytes_per_pixel == 4) fx_swirl_32(&p, a);
      else if (n.bytes_per_pixel == 3) fx_swirl_24(&p, a);
      else if (n.bytes_per_pixel == 2) fx_swirl_16(&p, a);
    }
  }
  // A direct frame is already in the display's buffer and has only to be shown; otherwise the work
  // bitmap is drawn. In layer mode neither happens here, as frame() brings the scratch over.
  if (direct) fx_show_drawn(r, r->x, r->y, r->width, r->height);
  else if (!r->layer_mode && s->work) fx_put_opaque(r, s->work);
  (void)hold;
  return 0;
}

// --- dissolve ------------------------------------------------------------------

struct Dissolve {
  // Direct mode only, like work_mask: the bitmap lent to fx_masked_piece, while work_mask receives
  // the kernel's result.
  vxBitmap* work;
  vxMask* work_mask;
  // One random byte per pixel, which settles when that pixel changes. It is filled once at setup,
  // so a seek finds the same pattern.
  uint8_t* map;
  // Rises by the step on each frame and is handed to the kernel until it reaches 255.
  int64_t threshold;
  vxDissolveParams params;
};

// Steps run from 1 to 8. With 8 the threshold is 248 after 31 frames and 256 on the 32nd, which is
// the last.
int dissolve_step(int speed) {
  if (speed == FASTSPEED) return 8;
  if (speed == NORMALSPEED) return 4;
  if (speed == SLOWSPEED) return 2;
  return std::clamp(speed, 1, 8);
}

// The block's planes for layer mode: the new picture's alpha channel into
// the scratch alpha channel, or its mask (none: every bit shown) into the
// scratch mask.
void dissolve_planes(vxEffectRequest* r, Dissolve* s) {
  vxLayerParams* rec = scratch(r);
  vxDissolveParams& p = s->params;
  // Alpha is used only when both the picture and the scratch have such a plane; any other
  // combination falls back to the masks.
  if (r->new_alpha && rec && rec->effectAlpha) {
    p.source = r->new_alpha->data;
    p.source_bytes_per_row = r->new_alpha->bytes_per_row;
    p.output = rec->effectAlpha->data;
    p.output_bytes_per_row = rec->effectAlpha->bytes_per_row;
    p.alpha = 1;
  } else {
    p.source = r->new_mask ? r->new_mask->data : nullptr;
    p.source_bytes_per_row = r->new_mask ? r->new_mask->bytes_per_row : 0;
    // Stays null when the scratch has no mask, and dissolve_draw then leaves the kernel out.
    p.output = rec && rec->effectMask ? rec->effectMask->data : nullptr;
    p.output_bytes_per_row = rec && rec->effectMask ? rec->effectMask->bytes_per_row : 0;
    p.alpha = 0;
  }
}

int dissolve_draw(vxEffectRequest* r, Dissolve* s, bool hold) {
  const int W = r->width, H = r->height;
  vxLayerParams* rec = scratch(r);
  // The last frame sets the end state outright instead of relying on the kernel to have reached
  // every pixel.
  if (s->threshold >= 255) {
    if (!r->layer_mode) {
      fx_put_new(r, 0, 0, W, H, 0, 0);
    } else if (rec && rec->effectBitmap) {
      if (r->reverse) {
        // A reversed dissolve ends with nothing left. The erase is held back from the display
        // because frame() shows the scratch afterwards.
        fx_blit(nullptr, 0, 0, rec->effectBitmap, rec->effectMask, rec->effectAlpha, 0, 0, W, H, W, H, W, H, nullptr,
                nullptr, r, FXBLIT_ERASE | FXBLIT_HOLD);
      } else if (rec->effectAlpha && r->new_alpha) {
        // The colours have been in the scratch since setup or the last seek, so in this and the
        // following branches only the coverage has to be completed.
        blit_alpha_plane(r->new_alpha, 0, 0, rec->effectAlpha, 0, 0, W, H, 0, 0);
      } else if (rec->effectMask && r->new_mask) {
        mask_blit(r->new_mask, 0, 0, rec->effectMask, 0, 0, W, H, MASKVANILLACOPY);
      } else if (rec->effectMask) {
        // A picture without a mask covers its whole rectangle.
        mask_fill_rect(rec->effectMask, 0, 0, W, H, MASKVISIBLE);
      } else if (rec->effectAlpha) {
        alpha_fill_rect(rec->effectAlpha, 0, 0, W, H, 255);
      }
    }
    return 1;
  }
  // Direct mode skips this because its output plane, the work mask, was set once at setup.
  if (r->layer_mode) dissolve_planes(r, s);
  if (s->params.output) fx_dissolve_reveal(&s->params, int(s->threshold));
  if (!r->layer_mode)
    fx_masked_piece(r->new_image, 0, 0, r->dest, r->x, r->y, W, H, W, H, r->dest_width, r->dest_height, r->blit_flags,
                    hold ? FXBLIT_HOLD : 0, r->old_image, s->work_mask, s->work, nullptr, r);
  return 0;
}

// --- pixel zoom -------------------------------------------------------------------

struct PixelZoom {
  // Receives the picture in squares, or a plain copy of it once the squares are one pixel wide.
  vxBitmap* work;
  // Made only when the new picture has a mask or an alpha channel, for fx_masked_piece to work in.
  vxBitmap* compose;
  // Goes with a new mask; work_alpha goes with an alpha channel when there is no mask. At most one
  // of the two exists.
  vxMask* work_mask;
  vxAlphaChannel* work_alpha;
  // The frame number itself: this effect moves by one per frame whatever the speed.
  int64_t counter;
  vxPixelateParams params;
};

int pixelzoom_draw(vxEffectRequest* r, PixelZoom* s, bool hold) {
  const int W = r->width, H = r->height;
  const int64_t c = s->counter;
  // Effect FX_PIXELZOOM2 coarsens the old picture and then sharpens the new one. In layer mode
  // without bgpicemu it runs as the one-part zoom. fx_pixelzoom makes the same test for its total,
  // so the two must change together.
  const bool second = r->effect == FX_PIXELZOOM2 && !(r->layer_mode && !r->bgpicemu);
  vxLayerParams* rec = scratch(r);
  const bool rev = r->reverse && r->layer_mode;
  // Forwards, the frame before this one was already sharp (b = 0), so ending needs no drawing. In
  // reverse the frame before still showed squares of 25, and the erase below removes them.
  if (rev ? c >= 25 : second ? c > 48 : c >= 25) {
    if (rev && rec && rec->effectBitmap)
      fx_blit(nullptr, 0, 0, rec->effectBitmap, rec->effectMask, rec->effectAlpha, 0, 0, W, H, W, H, W, H, nullptr,
              nullptr, r, FXBLIT_ERASE | FXBLIT_HOLD);
    return 1;
  }
  const bool show_old = second && c < 24;
  if (second && r->bgpicemu) fx_refresh_emulated_bgpics(r, show_old ? 3 : 2);
  // b is the side of a square less one. One part: counter 1 gives 23, so squares of 24, and 24
  // gives 0, the sharp picture. Two parts: 1 gives squares of 2 from the old picture, 24 gives
  // squares of 25 from the new one, and 48 gives 0. In reverse b simply grows with the counter.
  const int64_t b = rev ? c : r->effect == FX_PIXELZOOM1 || !second ? 24 - c : c < 24 ? c : 48 - c;
  vxBitmap* source = show_old ? r->old_image : r->new_image;
  // The old picture is treated as opaque, so it takes no coverage planes.
  vxMask* source_mask = show_old ? nullptr : r->new_mask;
  vxAlphaChannel* source_alpha = show_old ? nullptr : r->new_alpha;
  const bool planes = r->new_mask || r->new_alpha;
  // An opaque frame of direct mode goes straight into the display's
  // picture buffer when the rectangle lies inside it.
  vxBitmapLock in{}, out{};
  if (!planes && !r->layer_mode && bitmap_lock(source, &in) && fx_direct_frame(r, in, &out)) {
    // Band by band of whole rows of squares, each shown while it is still
    // in the cache.
    const int square = int(b + 1), band = square * std::max(1, 32 / square);
    // The band is a multiple of the square because the kernel starts its grid afresh at the top of
    // each band: squares of 10 give bands of 30 rows, squares of 25 bands of 25. Other heights
    // would cut squares in two.
    const size_t bpp = size_t(out.bytes_per_pixel);
    for (int y = 0; y < H; y += band) {
      const int h = std::min(band, H - y);
      if (b > 0) {
        // Works on a copy: the band's height must not reach s->params, where the full height set
        // at setup is relied on by the route through the work bitmap.
        vxPixelateParams p = s->params;
        // Row lengths are counted in pixels, so the byte offset of a band needs the pixel size as
        // well.
        p.source_pixels = static_cast<uint8_t*>(in.base) + size_t(y) * size_t(in.pixels_per_row) * bpp;
        p.source_pixels_per_row = in.pixels_per_row;
        p.destination_pixels = static_cast<uint8_t*>(out.base) + size_t(y) * size_t(out.pixels_per_row) * bpp;
        p.destination_pixels_per_row = out.pixels_per_row;
        p.source_mask = nullptr;
        p.source_alpha = nullptr;
        p.destination_mask = nullptr;
        p.destination_alpha = nullptr;
        p.height = h;
        p.block_size = square;
        if (bpp == 4) fx_pixelate_32(&p);
        else if (bpp == 3) fx_pixelate_24(&p);
        else if (bpp == 2) fx_pixelate_16(&p);
      } else {
        // Squares of one pixel are the picture itself. This copy addresses the whole picture
        // buffer and so adds r->x and r->y, which the kernel's pointers above do without.
        BLTBITMAP(source, 0, y, current_display->pictureBuffer, r->x, r->y + y, W, h);
      }
      fx_show_drawn(r, r->x, r->y + y, W, h);
    }
    return 0;
  }
  // Reached in layer mode, for pictures with coverage, and when the direct route was refused.
  if (b > 0) {
    if (bitmap_lock(source, &in) && bitmap_lock(s->work, &out)) {
      vxPixelateParams& p = s->params;
      p.source_pixels = in.base;
      p.source_pixels_per_row = in.pixels_per_row;
      p.destination_pixels = out.base;
      p.destination_pixels_per_row = out.pixels_per_row;
      p.source_mask = source_mask ? source_mask->data : nullptr;
      p.source_mask_bytes_per_row = source_mask ? source_mask->bytes_per_row : 0;
      p.source_alpha = source_alpha ? source_alpha->data : nullptr;
      p.source_alpha_bytes_per_row = source_alpha ? source_alpha->bytes_per_row : 0;
      // Follows the choice made at setup: a mask comes before an alpha channel, and just one of
      // them is written.
      p.destination_mask = source_mask && s->work_mask ? s->work_mask->data : nullptr;
      p.destination_alpha = !source_mask && source_alpha && s->work_alpha ? s->work_alpha->data : nullptr;
      p.block_size = int(b + 1);
      if (in.bytes_per_pixel == 4) fx_pixelate_32(&p);
      else if (in.bytes_per_pixel == 3) fx_pixelate_24(&p);
      else if (in.bytes_per_pixel == 2) fx_pixelate_16(&p);
    }
  } else if (!planes) {
    // Lets the opaque branches below draw from the work bitmap at any square size. With coverage
    // planes the sharp frame uses the new picture directly.
    BLTBITMAP(source, 0, 0, s->work, 0, 0, W, H);
  }
  const int flags = (rev ? FXBLIT_ERASE : 0) | (hold || r->replay ? FXBLIT_HOLD : 0);
  if (planes) {
    vxBitmap* picture = b == 0 ? r->new_image : s->work;
    // At full sharpness the picture's own planes apply; before that, the ones in squares, so that
    // the outline matches the colours.
    vxMask* m = b == 0 ? r->new_mask : r->new_mask ? s->work_mask : nullptr;
    vxAlphaChannel* a = b == 0 ? r->new_alpha : !r->new_mask && r->new_alpha ? s->work_alpha : nullptr;
    if (r->layer_mode) {
      if (rec && rec->effectBitmap)
        fx_blit(picture, 0, 0, rec->effectBitmap, rec->effectMask, rec->effectAlpha, 0, 0, W, H, W, H,
                rec->effectBitmap->width, rec->effectBitmap->height, m, a, r, flags & ~FXBLIT_ERASE);
    } else {
      fx_masked_piece(picture, 0, 0, r->dest, r->x, r->y, W, H, W, H, r->dest_width, r->dest_height, r->blit_flags, 0,
                      r->old_image, m, s->compose, a, r);
    }
  } else if (r->layer_mode) {
    if (rec && rec->effectBitmap)
      fx_blit(s->work, 0, 0, rec->effectBitmap, rec->effectMask, rec->effectAlpha, 0, 0, W, H, W, H,
              rec->effectBitmap->width, rec->effectBitmap->height, nullptr, nullptr, r, flags & ~FXBLIT_ERASE);
  } else {
    fx_put_opaque(r, s->work);
  }
  return 0;
}

}  // namespace

vxErrorCode fx_strudel(vxEffectRequest* r, int* done) {
  const int W = r->width, H = r->height;
  if (r->phase == FXPHASE_SETUP) {
    auto* s = static_cast<Strudel*>(fx_private(r, sizeof(Strudel)));
    if (!s) return ERR_OUT_OF_MEMORY;
    const int step = strudel_step(r->speed);
    // The speed is replaced by the step, which the seek and frame phases below then use as it is.
    r->speed = step;
    r->total = fx_frame_count(720, step, 1);
    vxSwirlParams& p = s->params;
    const size_t falloff = plane_bytes(W, H, sizeof(double));
    if (!falloff) return ERR_OUT_OF_MEMORY;
    // Results go straight into the private state, so after an early return fx_strudel_free can
    // still find what was made.
    if (!r->layer_mode && !(s->work = bitmap_new(W, H))) return ERR_OUT_OF_MEMORY;
    p.falloff = static_cast<double*>(mem_alloc(falloff, 0));
    p.sine = static_cast<double*>(mem_alloc(sizeof(double) * VX_SWIRL_TABLE_SIZE, 0));
    p.cosine = static_cast<double*>(mem_alloc(sizeof(double) * VX_SWIRL_TABLE_SIZE, 0));
    if (!p.falloff || !p.sine || !p.cosine) return ERR_OUT_OF_MEMORY;
    // The radius table only speeds the frames up: without it they read the
    // falloff.
    p.radius = static_cast<uint16_t*>(mem_alloc(plane_bytes(W, H, sizeof(uint16_t)), 0));
    p.width = W;
    p.height = H;
    // Gets nothing but p, so the table pointers and the size have to be in place by now.
    fx_swirl_tables(&p);
    if (r->layer_mode) {
      // Bringing mask, alpha or neither into one alpha plane leaves the kernel a single kind of
      // coverage to deal with.
      if (!(s->alpha_copy = alpha_new(W, H, 0))) return ERR_OUT_OF_MEMORY;
      refill_alpha_copy(r, s->alpha_copy);
      p.new_alpha = s->alpha_copy->data;
      p.new_alpha_bytes_per_row = s->alpha_copy->bytes_per_row;
      p.reverse = r->reverse;
    }
    return 0;
  }
  auto* s = static_cast<Strudel*>(r->private_data);
  // No falloff table means setup did not get that far, and the later phases do nothing.
  if (!s || !s->params.falloff) return 0;
  if (r->phase == FXPHASE_SEEK) {
    if (s->alpha_copy) refill_alpha_copy(r, s->alpha_copy);
    // Puts the counter where count frames would have left it: 10 frames of step 8 give 80, and the
    // next frame draws 88.
    s->counter = int64_t(r->count) * r->speed;
    if (r->count > 0) strudel_draw(r, s, true);
    return 0;
  }
  if (r->phase != FXPHASE_FRAME) return 0;
  // Raised before drawing, so the first frame already shows one step of the swirl.
  s->counter += r->speed;
  return frame(r, done, true, [&] { return strudel_draw(r, s, false); });
}

vxErrorCode fx_dissolve(vxEffectRequest* r, int* done) {
  const int W = r->width, H = r->height;
  if (r->phase == FXPHASE_SETUP) {
    auto* s = static_cast<Dissolve*>(fx_private(r, sizeof(Dissolve)));
    if (!s) return ERR_OUT_OF_MEMORY;
    const int step = dissolve_step(r->speed);
    r->speed = step;
    r->total = fx_frame_count(255, step, 1);
    const size_t bytes = plane_bytes(W, H, 1);
    if (!bytes || !(s->map = static_cast<uint8_t*>(mem_alloc(bytes, 0)))) return ERR_OUT_OF_MEMORY;
    vxDissolveParams& p = s->params;
    if (r->layer_mode) {
      // Colours go in once; the frames that follow change coverage alone.
      copy_new_to_scratch(r);
      p.reverse = r->reverse;
    } else {
      if (!(s->work = bitmap_new(W, H)) || !(s->work_mask = mask_new(nullptr, W, H, 1))) return ERR_OUT_OF_MEMORY;
      p.output = s->work_mask->data;
      p.output_bytes_per_row = s->work_mask->bytes_per_row;
      p.reverse = 0;
    }
    // For draws of 0 or more the remainder runs from 0 to 254, which keeps each value below the
    // closing threshold of 255.
    for (size_t i = 0; i < bytes; ++i) s->map[i] = uint8_t(random_int() % 255);
    p.threshold_map = s->map;
    p.width = W;
    p.height = H;
    return 0;
  }
  auto* s = static_cast<Dissolve*>(r->private_data);
  if (!s || !s->map) return 0;
  if (r->phase == FXPHASE_SEEK) {
    if (r->layer_mode) {
      // Puts the colours back before the step is drawn, so the result does not depend on what the
      // scratch held.
      copy_new_to_scratch(r);
      vxLayerParams* rec = scratch(r);
      // A reversed dissolve takes coverage away, so it has to start again from the picture's whole
      // coverage.
      if (r->reverse && rec) {
        if (r->new_mask && rec->effectMask) mask_blit(r->new_mask, 0, 0, rec->effectMask, 0, 0, W, H, MASKVANILLACOPY);
        else if (r->new_alpha && rec->effectAlpha)
          blit_alpha_plane(r->new_alpha, 0, 0, rec->effectAlpha, 0, 0, W, H, 0, 0);
      }
    }
    s->threshold = int64_t(r->count) * r->speed;
    // At count 0 nothing has changed yet, so there is no step to draw.
    if (r->count > 0) dissolve_draw(r, s, true);
    return 0;
  }
  if (r->phase != FXPHASE_FRAME) return 0;
  s->threshold += r->speed;
  return frame(r, done, true, [&] { return dissolve_draw(r, s, false); });
}

vxErrorCode fx_pixelzoom(vxEffectRequest* r, int* done) {
  const int W = r->width, H = r->height;
  if (r->phase == FXPHASE_SETUP) {
    auto* s = static_cast<PixelZoom*>(fx_private(r, sizeof(PixelZoom)));
    if (!s) return ERR_OUT_OF_MEMORY;
    const bool second = r->effect == FX_PIXELZOOM2 && !(r->layer_mode && !r->bgpicemu);
    // These totals match the ends tested in pixelzoom_draw: 48 drawn frames and a closing one for
    // two parts, 24 and a closing one otherwise.
    r->total = second && !(r->reverse && r->layer_mode) ? 49 : 25;
    if (!(s->work = bitmap_new(W, H))) return ERR_OUT_OF_MEMORY;
    if (r->new_mask || r->new_alpha) {
      if (!(s->compose = bitmap_new(W, H))) return ERR_OUT_OF_MEMORY;
      if (r->new_mask && !(s->work_mask = mask_new(nullptr, W, H, 1))) return ERR_OUT_OF_MEMORY;
      if (!r->new_mask && !(s->work_alpha = alpha_new(W, H, 1))) return ERR_OUT_OF_MEMORY;
    }
    vxPixelateParams& p = s->params;
    // The work planes last as long as the effect, so their row sizes can be set once; 0 stands for
    // a plane that was not made.
    p.destination_mask_bytes_per_row = s->work_mask ? s->work_mask->bytes_per_row : 0;
    p.destination_alpha_bytes_per_row = s->work_alpha ? s->work_alpha->bytes_per_row : 0;
    p.width = W;
    p.height = H;
    return 0;
  }
  auto* s = static_cast<PixelZoom*>(r->private_data);
  if (!s || !s->work) return 0;
  if (r->phase == FXPHASE_SEEK) {
    // One frame is one count here, so no step enters the sum.
    s->counter = r->count;
    if (r->count > 0) pixelzoom_draw(r, s, true);
    return 0;
  }
  if (r->phase != FXPHASE_FRAME) return 0;
  ++s->counter;
  return frame(r, done, false, [&] { return pixelzoom_draw(r, s, false); });
}

void fx_strudel_free(vxEffectRequest* r, int) {
  auto* s = static_cast<Strudel*>(r->private_data);
  // Nothing to release if the state itself was never made. Otherwise the state is emptied at the
  // end, so that a second call meets null pointers and not freed ones.
  if (!s) return;
  mem_free(s->params.falloff);
  mem_free(s->params.radius);
  mem_free(s->params.sine);
  mem_free(s->params.cosine);
  free_plane(s->work);
  free_plane(s->alpha_copy);
  *s = Strudel{};
}

void fx_dissolve_free(vxEffectRequest* r, int) {
  auto* s = static_cast<Dissolve*>(r->private_data);
  // Works as fx_strudel_free does, and likewise leaves the state block itself in place.
  if (!s) return;
  mem_free(s->map);
  free_plane(s->work_mask);
  free_plane(s->work);
  *s = Dissolve{};
}

void fx_pixelzoom_free(vxEffectRequest* r, int) {
  auto* s = static_cast<PixelZoom*>(r->private_data);
  if (!s) return;
  // Some of these four may be null, depending on the coverage the new picture had at setup.
  free_plane(s->work);
  free_plane(s->compose);
  free_plane(s->work_mask);
  free_plane(s->work_alpha);
  *s = PixelZoom{};
}

// Roll and wallpaper. The roll kernel copies the n - 1 lines of the
// cylinder into the rolled image each frame; the routine draws the strip
// that became flat since the frame before and the cylinder. Written for
// columns; the row effects exchange the axes through `Lines`.
#include "fx/roll.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "core/errors.h"
#include "core/mem.h"
#include "display/layer.h"
#include "display/output.h"
#include "fx/shapes.h"
#include "gfx/bitmap.h"
#include "gfx/effect_kernels.h"
#include "objects/bgpic.h"
#include "objects/plane_set.h"

namespace {

// Stands in previous_first for "the frame before drew no cylinder"; roll_frame then skips the flat
// strip that would start at that line.
constexpr int kNone = -100000;

// State kept from setup to fx_roll_free, which releases the planes and both tables. params holds
// pointers into the same memory (table, rolled_mask, rolled_alpha), so none of it may be replaced
// without refreshing params.
struct Roll {
  vxBitmap* rolled;
  vxMask* rolled_mask;
  vxAlphaChannel* rolled_alpha;
  vxBitmap* compose;
  int32_t* positions;  // L entries
  int32_t* table;      // n + 1 entries
  vxRollParams params;
  // Progress in lines, kept within 0 .. S: a forward run counts up from 0, a reversed one down
  // from S. It indexes positions, and reaching the far end finishes the run.
  int64_t a;
  int previous_first;
  // Line count of the last kernel pass that ran; 0 selects the branches of roll_frame that draw no
  // cylinder.
  int copied;
  // Used by forward runs: the line up to which the picture lies flat. The next strip starts on
  // this line again, so strips overlap by one line and leave no gap.
  int flat_end;
  int64_t previous_end;  // rolling up: the line after the previous cylinder
  int64_t length;        // L
};

// The rectangle of `count` lines from `first` along the effect's axis.
struct Lines {
  bool columns;
  int W, H;
  void rect(int64_t first, int64_t count, int* x, int* y, int* w, int* h) const {
    // Limits to 2^30 either way, so the narrowing to int keeps its sign and adding the effect's
    // own position afterwards has room before int overflows.
    auto c = [](int64_t v) { return int(std::clamp<int64_t>(v, -(int64_t(1) << 30), int64_t(1) << 30)); };
    if (columns) *x = c(first), *y = 0, *w = c(count), *h = H;
    else *x = 0, *y = c(first), *w = W, *h = c(count);
  }
};

// Null without a layer or without its display record; callers must test both the result and its
// effectBitmap.
vxLayerParams* scratch(vxEffectRequest* r) { return r->layer ? r->layer->display : nullptr; }

// Lines the roll advances per frame. Other speeds are divided by 5 and limited: 23 gives 4, 3
// gives 1 (never 0, which would stall the run), 100 gives 8.
int roll_step(int speed) {
  if (speed == FASTSPEED) return 5;
  if (speed == NORMALSPEED) return 2;
  if (speed == SLOWSPEED) return 1;
  return std::clamp(speed / 5, 1, 8);
}

// A picture with a mask or alpha leaves see-through pixels, so a plain copy would let the last
// frame's cylinder show there; flat and cylinder take another path for it.
bool with_planes(const vxEffectRequest* r) { return r->new_mask || r->new_alpha; }

// A piece of a picture at its own place: into the layer (held back as
// asked), or onto the display.
void put(vxEffectRequest* r, vxBitmap* src, vxMask* m, vxAlphaChannel* a, int x, int y, int w, int h, int flags) {
  if (w < 1 || h < 1 || !src) return;
  if (r->layer_mode) {
    vxLayerParams* rec = scratch(r);
    if (rec && rec->effectBitmap)
      fx_blit(src, x, y, rec->effectBitmap, rec->effectMask, rec->effectAlpha, x, y, w, h, r->width, r->height,
              rec->effectBitmap->width, rec->effectBitmap->height, m, a, r, flags | (r->replay ? FXBLIT_HOLD : 0));
    return;
  }
  vxBGPic* b = current_bgpic;
  SAFEBLT(src, x, y, r->dest, r->x + x, r->y + y, w, h, r->width, r->height, r->dest_width, r->dest_height,
          r->blit_flags, m, a, b ? b->clipRegion : nullptr);
}

// Lines of the new picture at their own place, through its planes when it
// has any.
void flat(vxEffectRequest* r, Roll* s, const Lines& L, int64_t first, int64_t count, bool hold) {
  int x, y, w, h;
  L.rect(first, count, &x, &y, &w, &h);
  if (w < 1 || h < 1) return;
  // In direct mode this lays the old picture and then the new one into compose and outputs the
  // result once, so transparent pixels show the old picture instead of the cylinder that stood
  // there.
  if (with_planes(r))
    fx_masked_piece(r->new_image, x, y, r->dest, r->x + x, r->y + y, w, h, r->width, r->height, r->dest_width,
                    r->dest_height, r->blit_flags, hold ? FXBLIT_HOLD : 0, r->old_image, r->new_mask, s->compose,
                    r->new_alpha, r);
  else put(r, r->new_image, nullptr, nullptr, x, y, w, h, hold ? FXBLIT_HOLD : 0);
}

// The cylinder's lines b .. b + k - 1.
void cylinder(vxEffectRequest* r, Roll* s, const Lines& L, int64_t b, int64_t k, bool hold) {
  int x, y, w, h;
  L.rect(b, k, &x, &y, &w, &h);
  if (w < 1 || h < 1) return;
  const int held = hold ? FXBLIT_HOLD : 0;
  if (!with_planes(r)) {
    put(r, s->rolled, nullptr, nullptr, x, y, w, h, held);
    return;
  }
  // Two passes in layer mode: the flat picture first, as the ground under the cylinder, then the
  // rolled lines merged over it. The first is held even in a normal frame, so the half-built state
  // is not shown.
  if (r->layer_mode) {
    put(r, r->new_image, r->new_mask, r->new_alpha, x, y, w, h, held | FXBLIT_HOLD);
    put(r, s->rolled, s->rolled_mask, s->rolled_alpha, x, y, w, h, held | FXBLIT_MERGE | FXBLIT_THROUGH);
    return;
  }
  // Direct mode builds the piece at the origin of compose in the order old picture, new picture,
  // cylinder, and sends it out in one blit. The order matters, since each later picture covers the
  // one before.
  vxBitmap* c = s->compose;
  if (!c) return;
  // The cylinder may hang over an edge. Cutting here keeps the source coordinates inside the
  // pictures; the output below uses the cut x and y too, so the piece stays in place.
  x = std::max(x, 0), y = std::max(y, 0);
  w = std::min(w, r->width - x), h = std::min(h, r->height - y);
  if (w < 1 || h < 1) return;
  if (r->old_image) BLTBITMAP(r->old_image, x, y, c, 0, 0, w, h);
  if (r->new_mask) BLTMASK(r->new_image, x, y, c, 0, 0, w, h, r->new_mask);
  else BLTALPHABITMAP(r->new_image, x, y, c, 0, 0, w, h, r->new_alpha);
  if (s->rolled_mask) BLTMASK(s->rolled, x, y, c, 0, 0, w, h, s->rolled_mask);
  else if (s->rolled_alpha) BLTALPHABITMAP(s->rolled, x, y, c, 0, 0, w, h, s->rolled_alpha);
  vxBGPic* bg = current_bgpic;
  SAFEBLT(c, 0, 0, r->dest, r->x + x, r->y + y, w, h, c->width, c->height, r->dest_width, r->dest_height, r->blit_flags,
          nullptr, nullptr, bg ? bg->clipRegion : nullptr);
}

// Clears lines from the layer's effect images. Counts below 1 are accepted and do nothing, so
// roll_frame can pass differences without testing them. Without effect images there is nothing to
// clear.
void erase(vxEffectRequest* r, const Lines& L, int64_t first, int64_t count, bool hold) {
  vxLayerParams* rec = scratch(r);
  if (!rec || !rec->effectBitmap || count < 1) return;
  int x, y, w, h;
  L.rect(first, count, &x, &y, &w, &h);
  fx_blit(nullptr, 0, 0, rec->effectBitmap, rec->effectMask, rec->effectAlpha, x, y, w, h, r->width, r->height,
          rec->effectBitmap->width, rec->effectBitmap->height, nullptr, nullptr, r,
          FXBLIT_ERASE | (hold || r->replay ? FXBLIT_HOLD : 0));
}

// One kernel pass for the position; a picture that cannot be locked keeps
// the results of the pass before.
void kernel(vxEffectRequest* r, Roll* s, int64_t p) {
  // The source planes are read again from the request on each pass, while the destination planes
  // belong to this effect and are set once in setup.
  vxRollParams& k = s->params;
  k.source_mask = r->new_mask ? r->new_mask->data : nullptr;
  k.source_mask_bytes_per_row = r->new_mask ? r->new_mask->bytes_per_row : 0;
  k.source_alpha = r->new_alpha ? r->new_alpha->data : nullptr;
  k.source_alpha_bytes_per_row = r->new_alpha ? r->new_alpha->bytes_per_row : 0;
  vxBitmapLock in{}, out{};
  if (!bitmap_lock(r->new_image, &in) || !bitmap_lock(s->rolled, &out)) return;
  k.source_pixels = in.base;
  k.source_pixels_per_row = in.pixels_per_row;
  k.destination_pixels = out.base;
  k.destination_pixels_per_row = out.pixels_per_row;
  k.bytes_per_pixel = in.bytes_per_pixel;
  // Halving the 32-bit range leaves the kernel room to add line offsets to the position.
  k.position = int32_t(std::clamp<int64_t>(p, INT32_MIN / 2, INT32_MAX / 2));
  fx_roll_step(&k);
  s->copied = k.copied;
}

int roll_frame(vxEffectRequest* r, Roll* s, bool seek) {
  // One frame for the current s->a; returns 1 when the run is over. A seek redraws everything the
  // frames before would have left, held back, while a normal frame draws only what changed since
  // the last one.
  const Lines L{r->effect == FX_ROLLLEFT || r->effect == FX_WALLPAPERLEFT, r->width, r->height};
  const int64_t S = L.columns ? r->width : r->height;
  if (!r->reverse) {
    // The end is tested before the lookup: the last frame lays the remaining lines flat over the
    // cylinder, so no kernel pass is needed.
    if (s->a >= S) {
      const int64_t from = seek ? 0 : s->flat_end;
      flat(r, s, L, from, S - from, seek);
      return 1;
    }
    const int64_t p = s->positions[s->a];
    kernel(r, s, p);
    const int64_t k = s->copied, b = s->params.first;
    if (k > 0) {
      if (seek) flat(r, s, L, 0, b + k, true);
      else if (s->previous_first != kNone) flat(r, s, L, s->previous_first, b - s->previous_first + 1, false);
      cylinder(r, s, L, b, k, seek);
      s->flat_end = int(b);
    } else {
      // Before the cylinder reaches the picture the lines up to the position
      // are flat, as the frames before drew them.
      if (seek) flat(r, s, L, 0, p + 1, true);
      else if (s->flat_end >= 0 && s->flat_end < S) flat(r, s, L, s->flat_end, p - s->flat_end + 1, false);
      s->flat_end = int(std::clamp<int64_t>(p, INT32_MIN, INT32_MAX));
    }
    // Remembered for the next frame's strip, and set after a seek as well, so that playing can
    // continue from the sought frame.
    s->previous_first = k > 0 ? int(b) : kNone;
    return 0;
  }
  // Fully rolled up: the whole rectangle is cleared, whatever the earlier strips left.
  if (s->a <= 0) {
    erase(r, L, 0, S, seek);
    return 1;
  }
  const int64_t p = s->positions[s->a];
  kernel(r, s, p);
  const int64_t k = s->copied, b = s->params.first;
  // A seek first restores the part not yet rolled up; the cylinder and the clearing behind it
  // follow on top.
  if (seek) {
    int x, y, w, h;
    L.rect(0, k > 0 ? b : p, &x, &y, &w, &h);
    put(r, r->new_image, r->new_mask, r->new_alpha, x, y, w, h, FXBLIT_HOLD);
  }
  if (k > 0) {
    cylinder(r, s, L, b, k, seek);
    // Behind the roll: everything up to where the previous cylinder ended
    // (a cylinder that shrinks at the edge leaves more than two lines).
    const int64_t e = b + k;
    erase(r, L, e, seek ? S - e : std::max<int64_t>(s->previous_first - b + 2, s->previous_end - e), seek);
    s->previous_first = int(b);
    s->previous_end = e;
  } else {
    // The cylinder has left the picture: nothing of it stays.
    erase(r, L, p, seek ? S - p : s->previous_end - p, seek);
    // Moves only downwards, so the next frame clears just the lines between its position and this
    // one.
    s->previous_end = std::min<int64_t>(s->previous_end, p);
  }
  return 0;
}

}  // namespace

// Setup allocates and fills the tables, a seek rebuilds the frame numbered r->count, and a frame
// advances s->a before drawing. Other phases, or calls after fx_roll_free, do nothing.
vxErrorCode fx_roll(vxEffectRequest* r, int* done) {
  const int W = r->width, H = r->height;
  const bool columns = r->effect == FX_ROLLLEFT || r->effect == FX_WALLPAPERLEFT;
  const int64_t S = columns ? W : H;
  if (r->phase == FXPHASE_SETUP) {
    auto* s = static_cast<Roll*>(fx_private(r, sizeof(Roll)));
    if (!s) return ERR_OUT_OF_MEMORY;
    const bool wallpaper = r->effect == FX_WALLPAPERLEFT || r->effect == FX_WALLPAPERTOP;
    // Lines around the cylinder's face: for 640 lines a roll gets 53 and a wallpaper 320. The
    // floor of 20 keeps small pictures readable: 200 / 12 is 16, so 20 is used.
    const int n = int(std::max<int64_t>(S / (wallpaper ? 2 : 12), 20));
    const int step = roll_step(r->speed);
    // From here on r->speed is the step in lines; the seek and frame phases multiply and add it
    // directly.
    r->speed = step;
    r->total = fx_frame_count(int(S), step, 1);
    if (!(s->rolled = bitmap_new(W, H))) return ERR_OUT_OF_MEMORY;
    if (r->new_mask && !(s->rolled_mask = mask_new(nullptr, W, H, 0))) return ERR_OUT_OF_MEMORY;
    if (r->new_alpha && !(s->rolled_alpha = alpha_new(W, H, 0))) return ERR_OUT_OF_MEMORY;
    // Needed in direct mode only, since layer mode merges inside the layer's own images.
    if (!r->layer_mode && !(s->compose = bitmap_new(W, H))) return ERR_OUT_OF_MEMORY;
    // s->a can equal S, so the table must reach past index S - 1; the extra step entries cover
    // that.
    s->length = S + step;
    s->positions = static_cast<int32_t*>(mem_alloc(size_t(s->length) * sizeof(int32_t), 0));
    s->table = static_cast<int32_t*>(mem_alloc((size_t(n) + 1) * sizeof(int32_t), 1));
    if (!s->positions || !s->table) return ERR_OUT_OF_MEMORY;
    for (int64_t i = 0; i < s->length; ++i) s->positions[i] = int32_t(i >= step ? i - step : 0);
    // Maps an even distance across the face to a line around the half circle, 0 .. n. For n = 20,
    // entry 1 is 17, entry 10 is 10 and entry 20 is 0, so lines crowd towards the edges.
    for (int i = 1; i <= n; ++i)
      s->table[i] = int32_t(std::acos(std::clamp(2.0 * i / n - 1.0, -1.0, 1.0)) * n / std::numbers::pi);
    vxRollParams& k = s->params;
    k.destination_mask = s->rolled_mask ? s->rolled_mask->data : nullptr;
    k.destination_mask_bytes_per_row = s->rolled_mask ? s->rolled_mask->bytes_per_row : 0;
    k.destination_alpha = s->rolled_alpha ? s->rolled_alpha->data : nullptr;
    k.destination_alpha_bytes_per_row = s->rolled_alpha ? s->rolled_alpha->bytes_per_row : 0;
    k.table = s->table;
    k.width = W;
    k.height = H;
    k.horizontal = columns ? 1 : 0;
    k.count = n;
    k.first = kNone;
    // A reversed run starts with the whole picture flat, as if a cylinder had ended at S.
    s->previous_first = r->reverse ? int(S - 1) : kNone;
    s->previous_end = S;
    s->a = r->reverse ? S : 0;
    return 0;
  }
  auto* s = static_cast<Roll*>(r->private_data);
  if (!s || !s->positions) return 0;
  if (r->phase == FXPHASE_SEEK) {
    const int64_t n = r->count;
    if (n <= 0) return 0;
    // Clamped because a count past the end must land on the finishing frame, not outside
    // positions.
    s->a = std::clamp<int64_t>(r->reverse ? S - n * r->speed : n * r->speed, 0, S);
    s->flat_end = 0;
    // Unless resyncing, the layer starts empty, so nothing of a later frame survives a seek
    // backwards.
    if (!r->resync) {
      vxLayerParams* rec = scratch(r);
      if (rec && rec->effectBitmap)
        fx_blit(nullptr, 0, 0, rec->effectBitmap, rec->effectMask, rec->effectAlpha, 0, 0, W, H, W, H,
                rec->effectBitmap->width, rec->effectBitmap->height, nullptr, nullptr, r, FXBLIT_ERASE | FXBLIT_HOLD);
    }
    roll_frame(r, s, true);
    return 0;
  }
  if (r->phase != FXPHASE_FRAME) return 0;
  s->a = std::clamp<int64_t>(s->a + (r->reverse ? -r->speed : r->speed), 0, S);
  fx_frame_start(r);
  if (roll_frame(r, s, false) && done) *done = 1;
  fx_frame_end(r);
  return 0;
}

// Releases everything whether or not the run completed. The state is reset afterwards, so a second
// call finds null pointers and fx_roll returns early on the missing positions.
void fx_roll_free(vxEffectRequest* r, int) {
  auto* s = static_cast<Roll*>(r->private_data);
  if (!s) return;
  free_plane(s->rolled);
  free_plane(s->rolled_mask);
  free_plane(s->rolled_alpha);
  free_plane(s->compose);
  mem_free(s->positions);
  mem_free(s->table);
  *s = Roll{};
}

// Anim playback, blocking or as an asynchronous drawing object.
#include "objects/anim_playback.h"

#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "display/async_draw.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_commands.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "objects/anim.h"
#include "objects/bgpic.h"
#include "objects/picture_drawer.h"
#include "objects/plane_set.h"
#include "osdep/os.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

// Long waits are cut into slices with the event pump between them, so that
// the window stays alive and a stop request ends the playback.
constexpr int kWaitSlice = 20;

// Sleeps in slices of at most kWaitSlice: 45 ms becomes 20, 20 and 5, with events pumped after the
// first two. The last slice is not followed by a pump because the loop in play_anim pumps before
// its next step. A non-zero answer from the pump abandons the rest of the wait and is passed on as
// 1.
int real_wait(vxVMState* L, int ms) {
  while (ms > 0) {
    int slice = ms < kWaitSlice ? ms : kWaitSlice;
    os_delay(L, slice);
    ms -= slice;
    if (ms > 0 && os_handle_events(L, 0)) return 1;
  }
  return 0;
}

// One pointer for every blocking playback; anim_async_step calls through it, so it must not become
// null.
vxPlaybackWaitFn g_wait = real_wait;

uint64_t now_us() { return os_monotonic_us(); }

// Clears the pointers after freeing, because prepare_anim_background calls this before each new
// pair and again when an allocation fails, and end_playback calls it once more.
void free_work(vxAnimPlayback* p) {
  if (p->work) bitmap_free(p->work);
  if (p->background) bitmap_free(p->background);
  p->work = p->background = nullptr;
}

// The one way out for a playback, whether it failed to start, ran to its end or belonged to a
// drawing object. The lock pointer is null until play_anim has raised the count, so an early
// failure does not lower a count it never raised.
void end_playback(vxAnimPlayback* p) {
  if (p->lock) --*p->lock;
  p->lock = nullptr;
  free_work(p);
  mem_free(p);
}

void anim_async_free(void* user_data, int) { end_playback(static_cast<vxAnimPlayback*>(user_data)); }

// Keeps the layer pointer valid when the engine swaps layers, and answers which layer the playback
// drives; other operations are ignored.
int anim_async_control(int op, void* argument, void* user_data) {
  auto* p = static_cast<vxAnimPlayback*>(user_data);
  if (op == ASYNC_LAYER_REPLACED) {
    // The replacement stands just before the layer it replaces.
    if (argument && argument == p->layer) p->layer = layer_of(list_prev(p->layer));
  } else if (op == ASYNC_REPORT_LAYER) {
    if (argument) *static_cast<vxLayer**>(argument) = p->layer;
  }
  return 0;
}

vxErrorCode step_frame(void* user_data, int32_t* done) {
  return anim_async_step(static_cast<vxAnimPlayback*>(user_data), done);
}

// The saved background under the area, and the bitmap frames are composed
// in; the area is clipped to the picture first, so that an anim beyond its
// right or bottom edge is refused instead of making an empty bitmap.
vxErrorCode prepare_anim_background(vxAnimPlayback* p, int x, int y, int w, int h) {
  free_work(p);
  p->clipX = p->clipY = 0;
  // The sums are done in 64 bits so that extreme positions cannot overflow. At x = -10 with a
  // width of 50, the area becomes 40 wide at 0 and clipX is 10, the first frame column that is
  // still visible.
  int64_t ax = x, ay = y, aw = w, ah = h;
  if (ax < 0) {
    aw += ax;
    p->clipX = int(-ax);
    ax = 0;
  }
  if (ay < 0) {
    ah += ay;
    p->clipY = int(-ay);
    ay = 0;
  }
  vxDisplay* d = current_display;
  vxBGPic* b = current_bgpic;
  if (!d || !b || !d->pictureBuffer) return ERR_WRONG_USAGE;
  // The area must fit both the scaled picture and the buffer behind it, so the smaller of each
  // side counts. With a limit of 640, x = 600 and width 100 leave 40 columns; x = 700 leaves -60
  // and is refused below.
  int64_t bw = b->scaledWidth, bh = b->scaledHeight;
  if (bw > d->pictureBuffer->width) bw = d->pictureBuffer->width;
  if (bh > d->pictureBuffer->height) bh = d->pictureBuffer->height;
  if (ax + aw > bw) aw = bw - ax;
  if (ay + ah > bh) ah = bh - ay;
  if (aw <= 0 || ah <= 0) return ERR_WRONG_USAGE;
  p->x = int(ax);
  p->y = int(ay);
  p->areaWidth = int(aw);
  p->areaHeight = int(ah);
  // Remembered so that play_anim can notice a resized picture and build the area again.
  p->bgWidth = b->scaledWidth;
  p->bgHeight = b->scaledHeight;
  p->work = bitmap_new(p->areaWidth, p->areaHeight);
  p->background = bitmap_new(p->areaWidth, p->areaHeight);
  if (!p->work || !p->background) {
    free_work(p);
    return ERR_OUT_OF_MEMORY;
  }
  // Must happen before a frame is drawn into the area, since each masked frame starts from this
  // copy.
  BLTBITMAP(d->pictureBuffer, p->x, p->y, p->background, 0, 0, p->areaWidth, p->areaHeight);
  return 0;
}

// One frame without layers.
vxErrorCode show_frame(vxAnimPlayback* p) {
  vxAnim* a = p->anim;
  vxBitmap* b = nullptr;
  vxMask* m = nullptr;
  vxAlphaChannel* al = nullptr;
  if (vxErrorCode rc = get_anim_frame_images(a, p->frame - 1, 0, 1, &b, &m, &al)) return rc;
  vxOwnedPlanes owned;
  // Images of a disk anim are handed over to the caller, so owned takes them; those of other anims
  // still belong to the anim and must not be freed here.
  if (a->disk) {
    owned.bitmap = b;
    owned.mask = m;
    owned.alpha = al;
  }
  // Transforms the frame into new images. The source images go only after the transform has read
  // them, and t is emptied once owned has taken the results, so that each image has a single
  // owner.
  if (p->transformed) {
    vxOwnedPlanes t;
    vxErrorCode rc =
        transform_image_set(b, m, al, 0, 0, 0, 0, b->width, b->height, p->transform.anchorX, p->transform.anchorY,
                            &p->transform, p->transform.smooth, &t.bitmap, m ? &t.mask : nullptr,
                            al ? &t.alpha : nullptr, nullptr, nullptr, nullptr, nullptr);
    if (rc) return rc;
    owned.free_all();
    b = owned.bitmap = t.bitmap;
    m = owned.mask = t.mask;
    al = owned.alpha = t.alpha;
    t.bitmap = nullptr;
    t.mask = nullptr;
    t.alpha = nullptr;
  }
  vxBGPic* bg = current_bgpic;
  if (!bg) return 0;
  int bw = bg->scaledWidth, bh = bg->scaledHeight;
  // A masked frame would let the previous one show through, so it is composed off screen:
  // background first, then the frame from its clipped corner, then the finished area goes to the
  // picture in a single blit.
  if (m || al) {
    BLTBITMAP(p->background, 0, 0, p->work, 0, 0, p->areaWidth, p->areaHeight);
    // An explicit blit into the playback's own bitmap, whatever the display.
    SAFEBLT(b, p->clipX, p->clipY, p->work, 0, 0, p->areaWidth, p->areaHeight, b->width, b->height, p->areaWidth,
            p->areaHeight, SAFEBLT_NOCLIP | SAFEBLT_NOSPRITES | SAFEBLT_EXPLICIT, m, al, nullptr);
    SAFEBLT(p->work, 0, 0, nullptr, p->x, p->y, p->areaWidth, p->areaHeight, p->areaWidth, p->areaHeight, bw, bh,
            SAFEBLT_TOPICTURE, nullptr, nullptr, bg->clipRegion);
  } else {
    // An opaque frame covers its predecessor completely, so it needs no background and is drawn
    // whole from the unclipped position.
    SAFEBLT(b, 0, 0, nullptr, p->drawX, p->drawY, p->drawnWidth, p->drawnHeight, b->width, b->height, bw, bh,
            SAFEBLT_TOPICTURE, nullptr, nullptr, bg->clipRegion);
  }
  return 0;
}

}  // namespace

// Null brings the real wait back.
void set_playback_wait_for_tests(vxPlaybackWaitFn wait) { g_wait = wait ? wait : real_wait; }

int anim_speed_delay(int speed) {
  // The named codes are matched before the sign test, so that a negative one keeps its own
  // meaning. DEFAULTSPEED passes through as a marker that anim_async_step replaces with the delay
  // of each frame.
  switch (speed) {
    case FASTSPEED: return 0;
    case NORMALSPEED: return 60;
    case SLOWSPEED: return 160;
    case DEFAULTSPEED: return DEFAULTSPEED;
    default: break;
  }
  if (speed < 0) return 0;
  // Speed 5 gives 100 ms. Speed 200000000 would give 4000000000, beyond an int, and is cut to
  // VX_MAX_FRAME_DELAY.
  int64_t ms = int64_t(speed) * 20;
  return ms > VX_MAX_FRAME_DELAY ? VX_MAX_FRAME_DELAY : int(ms);
}

// Shows p->frame, settles the time until the next one and moves the counters on. It sets *done at
// the end but never clears it, so the caller must start it at 0.
vxErrorCode anim_async_step(vxAnimPlayback* p, int32_t* done) {
  uint64_t now = now_us();
  // An asynchronous step that comes too early returns without drawing or waiting. A late one
  // restarts the schedule from now: due at 1000 ms, run at 1030 with a delay of 60, the next frame
  // is due at 1090, so missed time causes no burst of frames.
  if (p->async) {
    if (p->frameTime > now) return 0;
    p->frameTime = now;
  }
  vxDisplay* d = current_display;
  if (d && d->layersOn && p->layer) {
    // The layer is kept by pointer: removing a layer below it or changing
    // the picture must not make the playback change another one.
    if (layer_position(p->layer) < 1) {
      *done = 1;
      return 0;
    }
    vxLayer* now_showing = nullptr;
    // The call can hand back a different layer object for the same place, so the pointer is taken
    // from its result.
    if (vxErrorCode rc =
            set_layer_position(p->L, p->layer, USELAYERPOSITION, USELAYERPOSITION, p->frame, 0, &now_showing))
      return rc;
    p->layer = now_showing;
  } else {
    if (vxErrorCode rc = show_frame(p)) return rc;
  }
  // Frames count from 1 here but from 0 in the anim's functions.
  int delay = p->delay == DEFAULTSPEED ? get_anim_frame_delay(p->anim, p->frame - 1) : p->delay;
  if (delay < 0) delay = 0;
  if (p->async) {
    p->frameTime += uint64_t(delay) * 1000u;
  } else if (delay > 0) {
    // Only the part of the delay not yet used up is waited for: with a delay of 60 ms and 15 ms
    // spent since frameTime, the wait is 45. A stop request during it ends the playback through
    // *done.
    uint64_t after = now_us();
    uint64_t elapsed_ms = after > p->frameTime ? (after - p->frameTime) / 1000u : 0;
    if (elapsed_ms < uint64_t(delay) && g_wait(p->L, int(uint64_t(delay) - elapsed_ms))) *done = 1;
    p->frameTime = now_us();
  }
  // With three frames and two passes, the first overrun goes back to frame 1 as pass 2, and the
  // second finds pass 2 >= 2 and finishes. With passes at 0 the wrap is always taken.
  if (++p->frame > p->anim->frameCount) {
    if (p->passes != 0 && p->pass >= p->passes) {
      *done = 1;
    } else {
      ++p->pass;
      p->frame = 1;
    }
  }
  return 0;
}

vxErrorCode play_anim(vxVMState* L, const vxPlayRequest& request, vxAsyncDraw** out_async) {
  if (out_async) *out_async = nullptr;
  vxObjectId id = request.id;
  int x = request.x, y = request.y;

  // 3. Refusals by output mode.
  vxDisplay* d = current_display;
  if (!d || !current_bgpic) return ERR_WRONG_USAGE;
  switch (d->outputMode) {
    case OUTPUT_BGPIC: return ERR_SELECTBGPIC_ACTIVE;
    case OUTPUT_OFFSCREEN:
      if (d->doubleBuffer) return ERR_DOUBLE_BUFFER_ACTIVE;
      return current_bgpic->selType == ANIM ? ERR_SELECTANIM_ACTIVE : ERR_SELECTBRUSH_ACTIVE;
    case OUTPUT_MASK: return ERR_SELECTMASK_ACTIVE;
    case OUTPUT_ALPHA: return ERR_SELECTALPHACHANNEL_ACTIVE;
    default: break;
  }

  // The failure path reads lock, work and background before they are set, so this memory has to
  // start out zeroed.
  auto* p = static_cast<vxAnimPlayback*>(mem_alloc(sizeof(vxAnimPlayback), 1));
  if (!p) return ERR_OUT_OF_MEMORY;
  auto fail = [&](vxErrorCode rc) {
    end_playback(p);
    return rc;
  };
  p->L = L;
  p->animId = id;
  // A negative count is treated as 0, which means endless.
  p->passes = request.times < 0 ? 0 : request.times;
  p->async = request.async ? 1 : 0;

  // 4. The anim and the display options.
  vxAnim* a = nullptr;
  if (vxErrorCode rc = find_anim(id, &a, 0)) return fail(rc);
  p->anim = a;
  if (vxErrorCode rc = apply_draw_options(&request.options, a->frameWidth, a->frameHeight, a->width, a->height, 0,
                                          &p->transform, nullptr, DOPT_INIT))
    return fail(rc);

  // 5.-7.
  ++a->lockCount;
  // From here on end_playback lowers the count again, on failure as well as at the end.
  p->lock = &a->lockCount;
  p->delay = anim_speed_delay(request.speed);
  // With layers on these sizes stay as they are; with layers off prepare_anim_background replaces
  // the area with its clipped size.
  p->areaWidth = p->drawnWidth = a->frameWidth;
  p->areaHeight = p->drawnHeight = a->frameHeight;
  x = resolve_x_position(x, a->frameWidth, 0, p->transform.anchorX);
  y = resolve_y_position(y, a->frameHeight, 0, p->transform.anchorY);
  p->x = p->drawX = x;
  p->y = p->drawY = y;
  p->frame = 1;
  p->pass = 1;

  // 8. The layer, or the background.
  if (d->layersOn) {
    vxErrorCode rc = draw_image_object(L, nullptr, nullptr, ANIM, id, 0, 0, 0, x, y, 0, 0, 0, 0, &p->transform, nullptr,
                                       nullptr, nullptr, DRAWF_NOREFRESH);
    if (rc) return fail(rc);
    // The new layer is found as the last one in the list, so this must directly follow the draw
    // call.
    p->layerPosition = count_layers(current_bgpic);
    p->layer = layer_of(list_last(&current_bgpic->layers));
  } else {
    // A transform can move the top-left corner and change the size, so both are worked out once
    // here, while show_frame transforms the pixels of each frame.
    if (!transform_is_identity(&p->transform)) {
      double m[4] = {p->transform.m11, p->transform.m12, p->transform.m21, p->transform.m22};
      transform_bounds(p->drawX, p->drawY, a->frameWidth, a->frameHeight, p->transform.anchorX, p->transform.anchorY, m,
                       &p->drawX, &p->drawY, nullptr, nullptr);
      transformed_size(&p->transform, a->frameWidth, a->frameHeight, &p->drawnWidth, &p->drawnHeight);
      if (p->drawnWidth < 1 || p->drawnHeight < 1) return fail(ERR_OUT_OF_MEMORY);
      p->transformed = 1;
    }
    // The anchor is a fraction of the untransformed frame: a width of 101 with anchor 0.5 shifts
    // the drawing left by 50, as the half pixel is dropped.
    p->drawX -= int(std::trunc(a->frameWidth * p->transform.anchorX));
    p->drawY -= int(std::trunc(a->frameHeight * p->transform.anchorY));
    if (vxErrorCode rc = prepare_anim_background(p, p->drawX, p->drawY, p->drawnWidth, p->drawnHeight)) return fail(rc);
  }

  // 9.
  p->frameTime = now_us();

  // 10. Asynchronous: the drawing object owns the playback from here on.
  if (p->async) {
    vxAsyncDraw* object = nullptr;
    // If no object is made, the playback still belongs to this function and fail releases it;
    // otherwise anim_async_free does so later.
    if (vxErrorCode rc =
            add_async_draw(ADF_ANIM, step_frame, nullptr, nullptr, anim_async_free, anim_async_control, p, &object))
      return fail(rc);
    if (out_async) *out_async = object;
    return 0;
  }

  // 11. Blocking: to the last frame, the first error, or a stop request.
  int32_t done = 0;
  vxErrorCode rc = 0;
  // Events are pumped before every step, so that even a playback without delays can be stopped. A
  // stop is not an error and returns 0.
  while (!done && !rc && !os_handle_events(L, 0)) {
    vxBGPic* b = current_bgpic;
    // The area is rebuilt from the unclipped drawX and drawY, not from p->x and p->y, so that a
    // picture that has grown shows more of the frame again.
    if (!d->layersOn && b && (b->scaledWidth != p->bgWidth || b->scaledHeight != p->bgHeight)) {
      // The picture changed its size: the saved background must match it.
      rc = prepare_anim_background(p, p->drawX, p->drawY, p->drawnWidth, p->drawnHeight);
      if (rc) break;
    }
    rc = anim_async_step(p, &done);
    if (!rc) wait_vblank(L);
  }
  end_playback(p);
  return rc;
}

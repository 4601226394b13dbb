// The move engine: preparation (the object bound and locked, the path's
// steps worked out), the step along the eight paths with its drawing, the
// synchronous loop, and the release of what a move holds.
#include "objects/move.h"

#include <algorithm>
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
#include "display/transform.h"
#include "gfx/bitmap.h"
#include "objects/anim.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/layer_refs.h"
#include "objects/output_selection.h"
#include "objects/picture_drawer.h"
#include "objects/sprite.h"
#include "objects/text_object.h"
#include "osdep/os.h"
#include "vm/vm.h"

namespace {

// Positions are kept inside this range, so that no sum of a position and a
// step or an overshoot leaves the integers.
constexpr int64_t kCoordinateLimit = int64_t(1) << 30;

// Callers add in 64 bits and pass the sum here, so that it is clamped before it is narrowed to
// int.
int clamp_coordinate(int64_t v) { return int(std::clamp(v, -kCoordinateLimit, kCoordinateLimit)); }

int sign(int64_t v) { return (v > 0) - (v < 0); }

// The x and y direction of travel of each compass direction.
constexpr int kDirX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
// Directions count clockwise from 0, straight up, with y growing downward: 2 is right (1, 0), 3 is
// right and down (1, 1), 6 is left (-1, 0).
constexpr int kDirY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

bool is_horizontal(int direction) { return direction == 2 || direction == 6; }
bool is_vertical(int direction) { return direction == 0 || direction == 4; }
// Waves and arcs need a horizontal move. With one of those paths on a slanted or vertical move
// this is false, and move_step takes the plain approach straight to the target.
bool is_wave(const vxMoveContext* c) {
  return is_horizontal(c->direction) && (c->path == MOVEPATH_SINE || c->path == MOVEPATH_BIGSINE);
}
bool is_arc(const vxMoveContext* c) {
  return is_horizontal(c->direction) && (c->path == MOVEPATH_LOWERCURVE || c->path == MOVEPATH_UPPERCURVE);
}

// The overshoot of each leg in units of the speed, for a move whose
// coordinate grows, and the way the leg travels.
constexpr int kLegFactor[8] = {16, -8, 4, -2, 1, 0, 8, 0};
// Indexed by state - 1. At speed 10 toward x 200 going right, states 1 to 5 run to 360, 120, 240,
// 180 and 210. A factor of 0 belongs to a leg that returns to the target itself.
constexpr int kLegTravel[8] = {1, -1, 1, -1, 1, -1, 1, -1};

// A step toward a target that stops at it.
int64_t approach(int64_t from, int64_t by, int64_t target) {
  if (from < target) return std::min(from + by, target);
  if (from > target) return std::max(from - by, target);
  return from;
}

// One axis of a bounce or damped leg; true once the leg's target is reached
// or passed.
bool leg_step(int* position, int target, int dir, const vxMoveContext* c) {
  // The bounce and damped states start at 1, the tables at 0. The leg's end is measured in
  // legUnit, because step shrinks from leg to leg while the overshoots must stay in units of the
  // planned speed.
  int leg = c->state - 1;
  int64_t leg_target = int64_t(target) + int64_t(dir) * kLegFactor[leg] * c->legUnit;
  int travel = kLegTravel[leg] * dir;
  int64_t p = int64_t(*position) + int64_t(travel) * c->step;
  *position = clamp_coordinate(p);
  return travel > 0 ? p >= leg_target : p <= leg_target;
}

// One axis of the approach: smoothing, the step, the extra pixel of a
// diagonal's remainder, stopped at the target.
void approach_step(vxMoveContext* c, int* position, int target, int* step, int smooth_distance, int smooth_decrease,
                   bool extra_pixel) {
  // The step shrinks before it is used. At speed 10 the distance is 60 and the decrease 1, so from
  // 60 pixels away the steps are 9, 8, 7 and so on, down to no less than 1.
  if (c->path == MOVEPATH_SMOOTHOUT && std::llabs(int64_t(target) - *position) <= smooth_distance)
    *step = std::max(*step - smooth_decrease, 1);
  // An axis already at its target gets direction 0 and stays there while the other axis catches
  // up.
  int dir = sign(int64_t(target) - *position);
  int64_t p = int64_t(*position) + int64_t(dir) * *step;
  // Spreads what plan_path's division left over, one pixel a step from the first step on, until
  // the whole remainder is used.
  if (extra_pixel && c->remainderUsed < c->remainder) {
    p += dir;
    ++c->remainderUsed;
  }
  // Never past the target.
  if ((dir > 0 && p > target) || (dir < 0 && p < target)) p = target;
  *position = clamp_coordinate(p);
}

// Pictures borrowed from an object's record are only forgotten, and just the move's own copies are
// freed. The cleared bitmap is also the signal that makes draw_on_background fetch the anim's
// current frame.
void free_own_images(vxMoveContext* c) {
  if (c->ownImages) {
    if (c->bitmap) bitmap_free(c->bitmap);
    mask_free(c->mask);
    alpha_free(c->alpha);
  }
  c->bitmap = nullptr;
  c->mask = nullptr;
  c->alpha = nullptr;
}

// The anim's current frame as the moved picture (decoded copies of a disk
// anim's frame are the move's own), with its delay.
vxErrorCode fetch_anim_frame(vxMoveContext* c, int* delay) {
  auto* a = static_cast<vxAnim*>(c->animRecord);
  if (vxErrorCode rc = get_anim_frame_images(a, c->frame, 0, 0, &c->bitmap, &c->mask, &c->alpha)) return rc;
  c->ownImages = a->disk;
  if (delay) *delay = get_anim_frame_delay(a, c->frame);
  // A fetch that reports success but gives no bitmap still counts as a failed frame.
  return c->bitmap ? 0 : ERR_LOAD_ANIM_FRAME;
}

// The first layer from the top that a drawing command made from the moved
// object, or none.
vxLayer* layer_made_from(vxBGPic* b, int kind, vxObjectId id) {
  for (vxLayer* l = layer_of(list_last(&b->layers)); l; l = layer_of(list_prev(l)))
    if (l->type == kind && l->undo.id == id.id && l->undo.handle == id.handle) return l;
  return nullptr;
}

// Moves the driven layer to the current position. A text object's layer is
// placed by the position it was drawn at, which its offsets do not include.
void drive_layer(vxMoveContext* c) {
  // run_object_move added the offsets to every position, so they are taken off again here. Only a
  // text object sets them in bind_object.
  move_layer(c->layer, nullptr, clamp_coordinate(int64_t(c->x) - c->offsetX),
             clamp_coordinate(int64_t(c->y) - c->offsetY), 0, nullptr);
}

// Binds the object that moves: its lock raised, its picture and size.
vxErrorCode bind_object(vxMoveContext* c) {
  // The object's own lock is raised at the very end, after all checks, so a failed binding has
  // nothing of it to lower. A layer takes no lock and returns early.
  vxObjectId id{c->id, c->handle};
  vxDisplay* d = current_display;
  switch (c->kind) {
    case BRUSH: {
      vxBrush* b = nullptr;
      if (vxErrorCode rc = find_brush(id, &b, 0)) return rc;
      if (!b->bitmap) return ERR_WRONG_USAGE;
      // Points into the brush's record, which has to stay in place until release_locks has lowered
      // the count.
      c->lockRef = &b->lockCount;
      // These planes still belong to the brush; ownImages is not set here, so free_own_images
      // leaves them alone.
      c->bitmap = b->bitmap;
      c->mask = b->mask;
      c->alpha = b->alpha;
      c->width = b->width;
      c->height = b->height;
      break;
    }
    case TEXTOBJECT: {
      vxTextObject* o = nullptr;
      if (vxErrorCode rc = find_text_object(id, &o, 0)) return rc;
      if (!o->bitmap) return ERR_WRONG_USAGE;
      c->lockRef = &o->lockCount;
      c->bitmap = o->bitmap;
      c->mask = o->mask;
      c->alpha = o->alpha;
      c->width = o->width;
      c->height = o->height;
      // Added to the start and target in run_object_move, so that the path is worked out for the
      // visible picture and not for the position the text was drawn at.
      c->offsetX = o->xOffset;
      c->offsetY = o->yOffset;
      break;
    }
    case ANIM: {
      vxAnim* a = nullptr;
      if (vxErrorCode rc = find_anim(id, &a, 0)) return rc;
      c->animRecord = a;
      c->lockRef = &a->lockCount;
      c->width = a->width;
      c->height = a->height;
      // No picture is fetched yet: draw_on_background does that when it finds no bitmap. A move
      // that drives a layer never needs one.
      c->frame = 0;
      c->frameCount = a->frameCount;
      c->ownImages = a->disk;
      break;
    }
    case LAYER: {
      if (!d || !d->layersOn) return ERR_LAYERS_REQUIRED;
      vxLayer* l = get_layer_by_index(current_bgpic, c->id);
      if (!l || !l->content) return ERR_LAYER_OUT_OF_RANGE;
      c->layer = l;
      c->layerIndex = c->id;
      c->width = l->content->width;
      c->height = l->content->height;
      // Each of the four coordinates can take the layer's requested position on its own. This must
      // happen before run_object_move resolves the positions.
      if (c->x == USELAYERPOSITION) c->x = l->content->requestedX;
      if (c->targetX == USELAYERPOSITION) c->targetX = l->content->requestedX;
      if (c->y == USELAYERPOSITION) c->y = l->content->requestedY;
      if (c->targetY == USELAYERPOSITION) c->targetY = l->content->requestedY;
      return 0;
    }
    case SPRITE: {
      vxSprite* s = nullptr;
      if (vxErrorCode rc = find_sprite(id, &s, 0)) return rc;
      if (s->links) {
        int n = 0;
        while (s->links[n]) ++n;
        // One slot more than there are links, because release_locks walks the array up to the
        // first null entry.
        c->linkedLocks = static_cast<int**>(mem_alloc(size_t(n + 1) * sizeof(int*), 1));
        if (!c->linkedLocks) return ERR_OUT_OF_MEMORY;
        for (int i = 0; i < n; ++i) {
          c->linkedLocks[i] = &s->links[i]->lockCount;
          // Linked sprites are locked as well as the sprite that links to them; release_locks
          // lowers each of these counts again.
          ++*c->linkedLocks[i];
        }
      }
      c->lockRef = &s->lockCount;
      c->width = s->width;
      c->height = s->height;
      c->frame = 0;
      c->frameCount = s->frameCount;
      break;
    }
    default: return ERR_WRONG_USAGE;
  }
  // From here on release_locks must run exactly once for this count, through give_up or
  // free_move_context.
  if (c->lockRef) ++*c->lockRef;
  return 0;
}

// The steps of the path from the distances (preparation steps 7 to 9).
void plan_path(vxMoveContext* c) {
  // Start and target differ here, because run_object_move has dealt with equal positions. At least
  // one distance is therefore above 0, and together with a speed of 1 or more that keeps the
  // divisions below from dividing by zero.
  int64_t dx = int64_t(c->targetX) - c->x, dy = int64_t(c->targetY) - c->y;
  if (dx > 0) c->direction = dy == 0 ? 2 : dy > 0 ? 3 : 1;
  else if (dx < 0) c->direction = dy == 0 ? 6 : dy > 0 ? 5 : 7;
  else c->direction = dy > 0 ? 4 : 0;
  int64_t distance = std::llabs(dx), rise = std::llabs(dy);
  int speed = c->step;
  if (is_horizontal(c->direction)) {
    if (is_wave(c)) {
      double amplitude = c->path == MOVEPATH_SINE ? 50.0 : double((current_bgpic ? current_bgpic->curHeight : 0) / 2);
      // The table holds finished y positions around the starting line, so move_step can overwrite
      // y at every step without losing the centre of the wave.
      for (int i = 0; i < VX_MOVE_WAVE_SIZE; ++i) c->wave[i] = c->y + amplitude * std::sin(0.08 * (i + 1));
      // Rounded up, since a last partial step counts as a step: 95 pixels at speed 10 take 10
      // steps.
      int64_t steps = (distance + speed - 1) / speed;
      c->waveStep = std::max(speed / 4, 1);
      // Starts the index so far before the table's end that it comes round to 0 after the last
      // step. 10 steps with a waveStep of 2 start 20 entries before the end of a longer table. The
      // outer modulo turns a full table length into index 0.
      c->waveIndex = int((VX_MOVE_WAVE_SIZE - (steps * c->waveStep) % VX_MOVE_WAVE_SIZE) % VX_MOVE_WAVE_SIZE);
    } else if (is_arc(c)) {
      // An arc needs no table, so the first entry holds its scale: the radians for one pixel of
      // travel, giving half a sine period over the whole distance.
      c->wave[0] = M_PI / double(distance);
    }
    c->minorStep = speed;
  } else if (is_vertical(c->direction)) {
    c->minorStep = speed;
  } else if (c->width > c->height) {
    // For a picture wider than it is high, x sets the number of steps and y is divided among them.
    // With 100 across, 33 down and speed 10 there are 10 steps of 3 and a remainder of 3, so three
    // steps move y by 4 and seven by 3.
    int64_t steps = (distance + speed - 1) / speed;
    c->minorStep = int(rise / steps);
    c->remainder = int(rise % steps);
  } else {
    // The y axis is major: the x step comes from the number of y steps.
    int64_t steps = (rise + speed - 1) / speed;
    // The legs measure both axes with this unit, so a bounce on such a move overshoots in
    // multiples of the x step. The step is 0 when x has fewer pixels to go than there are steps;
    // move_step then raises it to 1.
    c->step = c->legUnit = int(distance / steps);
    c->minorStep = speed;
    c->remainder = int(distance % steps);
  }
  // A tenth of the step, rounded to the nearest and at least 1: 14 gives 1, 15 gives 2.
  auto decrease = [](int s) { return std::max(s / 10 + (s % 10 > 4 ? 1 : 0), 1); };
  // Smoothing begins within six steps of the target. The product is formed in 64 bits and capped,
  // as the script's speed has no upper limit.
  c->smoothDistX = int(std::min<int64_t>(int64_t(c->step) * 6, INT32_MAX));
  c->smoothDistY = int(std::min<int64_t>(int64_t(c->minorStep) * 6, INT32_MAX));
  c->smoothDecX = decrease(c->step);
  c->smoothDecY = decrease(c->minorStep);
}

// Lowers the lock counts a preparation raised.
void release_locks(vxMoveContext* c) {
  // The references are cleared once lowered, so that a second release does not lower a count
  // twice.
  if (c->lockRef) --*c->lockRef;
  c->lockRef = nullptr;
  if (c->linkedLocks) {
    for (int** l = c->linkedLocks; *l; ++l) --**l;
    mem_free(c->linkedLocks);
    c->linkedLocks = nullptr;
  }
}

// The end of a preparation that failed or had nothing to do.
int give_up(vxMoveContext* c, int result) {
  // An embedded context belongs to its holder and is left for it to free. Any other context is
  // gone after this call, so callers return at once without touching it.
  if (c->embedded) return result;
  free_move_context(c);
  return result;
}

// The first placement (preparation step 10).
vxErrorCode place_first(vxMoveContext* c) {
  vxDisplay* d = current_display;
  vxObjectId id{c->id, c->handle};
  // Frame numbers given to the sprite are counted from 1, while the context counts from 0.
  if (c->kind == SPRITE) return update_sprite_instance(id, c->x, c->y, 1);
  // With layers on, the object is moved as a layer: the topmost one already made from it, or a new
  // one added here.
  if (!c->embedded && !c->layer && d && d->layersOn && current_bgpic) {
    if (vxLayer* l = layer_made_from(current_bgpic, c->kind, id)) {
      c->layer = l;
      c->layerIndex = layer_position(l);
    } else {
      vxErrorCode rc = 0;
      if (c->kind == BRUSH) {
        vxTransform t;
        init_transform(&t);
        vxLayerOptions o{};
        rc = insert_brush_layer(c->vm, BRUSH, id, 0, 0, c->x, c->y, c->width, c->height, &t, &o, nullptr, nullptr,
                                nullptr, -1, LAYERF_DISPLAYSCALE);
      } else if (c->kind == ANIM) {
        rc = draw_image_object(c->vm, nullptr, nullptr, ANIM, id, 0, 0, 0, c->x, c->y, 0, 0, 0, 0, nullptr, nullptr,
                               nullptr, nullptr, 0);
      } else if (c->kind == TEXTOBJECT) {
        vxTextObject* o = nullptr;
        if (!(rc = find_text_object(id, &o, 0))) {
          vxTransform t;
          init_transform(&t);
          vxLayerOptions options{};
          // Takes both positions: the one the text is drawn at, without the offsets, and the one
          // of its visible picture.
          rc = add_text_object_layer(c->vm, id, c->x - c->offsetX, c->y - c->offsetY, o->params->untransformedWidth,
                                     o->params->untransformedHeight, c->x, c->y, c->width, c->height, &t, &options, -1,
                                     LAYERF_DISPLAYSCALE);
        }
      } else {
        rc = ERR_WRONG_USAGE;
      }
      if (rc) return rc;
      // The new layer is taken to be the last one, so its index equals the number of layers.
      c->layerIndex = count_layers(current_bgpic);
      c->layer = get_layer_by_index(current_bgpic, c->layerIndex);
      if (!c->layer) return ERR_LAYER_OUT_OF_RANGE;
    }
    // From now on the context describes a layer. The lock and the anim record of the original
    // object are kept, so that it stays locked and its frames can still advance.
    c->kind = LAYER;
    c->id = c->layerIndex;
    c->handle = nullptr;
  }
  if (c->layer) {
    drive_layer(c);
    return 0;
  }
  // Without a layer the move draws the picture itself and needs a copy of what lies behind it.
  return move_save_background(c);
}

// Bridges the int32_t flag of the asynchronous draw and the int that move_step takes.
vxErrorCode async_frame(void* user_data, int32_t* done) {
  int d = *done;
  vxErrorCode rc = move_step(static_cast<vxMoveContext*>(user_data), &d);
  *done = d;
  return rc;
}
// Once the asynchronous draw has been added it owns the context, and this is where the context
// ends.
void async_free(void* user_data, int) { free_move_context(static_cast<vxMoveContext*>(user_data)); }
int async_control(int operation, void* argument, void* user_data) {
  return move_async_control(operation, argument, static_cast<vxMoveContext*>(user_data));
}

// Draws the picture at the current position over the union of its old and
// new rectangles, on the private copy of the background, then on the output.
vxErrorCode draw_on_background(vxMoveContext* c) {
  vxBGPic* b = current_bgpic;
  if (!b) return 0;
  // A picture whose size changed (scaled, or the display rescaled it) gets
  // buffers of its new size before anything is drawn from them.
  if (!c->workBuffer || !c->cleanBackground || c->workBuffer->width != b->curWidth ||
      c->workBuffer->height != b->curHeight) {
    if (vxErrorCode rc = move_save_background(c)) return rc;
  }
  int bw = std::min(c->workBuffer->width, c->cleanBackground->width);
  int bh = std::min(c->workBuffer->height, c->cleanBackground->height);
  // Covering the old rectangle too is what erases the picture from where it was. A picture 50 wide
  // going from x 100 to 110 redraws 100 up to 160. Parts outside the buffers are cut off.
  int64_t x1 = std::max<int64_t>(std::min(c->prevX, c->x), 0), y1 = std::max<int64_t>(std::min(c->prevY, c->y), 0);
  int64_t x2 = std::min<int64_t>(int64_t(std::max(c->prevX, c->x)) + c->width, bw);
  int64_t y2 = std::min<int64_t>(int64_t(std::max(c->prevY, c->y)) + c->height, bh);
  // Done before the test for an empty area, so an anim goes on playing while it is outside the
  // picture.
  if (c->kind == ANIM && !c->bitmap) {
    // The frame shows for the anim speed the script gave; only DEFAULTSPEED
    // takes each frame's own delay.
    int delay = 0;
    if (vxErrorCode rc = fetch_anim_frame(c, &delay)) return rc;
    if (c->frameDelay != DEFAULTSPEED) delay = c->frameDelay;
    // Delays are in milliseconds, the clock in microseconds.
    c->nextFrameTime += uint64_t(std::max(delay, 0)) * 1000u;
  }
  if (x2 <= x1 || y2 <= y1) return 0;
  int rx = int(x1), ry = int(y1), rw = int(x2 - x1), rh = int(y2 - y1);
  const int out_flags = SAFEBLT_NOSPRITES | SAFEBLT_TOPICTURE | c->blitFlags;
  vxDisplay* d = current_display;
  // The direct way needs a picture buffer, output to a display that is not autoscaled, no layers
  // unless the flags force the picture, and no clip region, since its blits pass none. Everything
  // else goes through the work buffer.
  const bool to_picture = d && d->pictureBuffer && d->outputMode == OUTPUT_DISPLAY && !display_is_autoscaled(d) &&
                          (!d->layersOn || (out_flags & SAFEBLT_FORCEPICTURE)) && !b->clipRegion;
  if (c->bitmap && !c->mask && !c->alpha && to_picture) {
    // An opaque picture covers its rectangle: that goes into the picture
    // buffer straight from it, and the rest of the two rectangles from the
    // clean background, as the composition would show them; the window is
    // refreshed once, as from the composition.
    int64_t px0 = std::max<int64_t>(c->x, x1), py0 = std::max<int64_t>(c->y, y1);
    // Limited by the bitmap's real size as well as the move's, so that a smaller bitmap leaves the
    // rest of the rectangle to the background.
    int64_t px1 = std::min<int64_t>({int64_t(c->x) + std::min(c->width, c->bitmap->width), x2});
    int64_t py1 = std::min<int64_t>({int64_t(c->y) + std::min(c->height, c->bitmap->height), y2});
    // With nothing of the picture visible, its rectangle shrinks to the top-left corner, and the
    // second strip below then restores the whole area.
    if (px1 <= px0 || py1 <= py0) px0 = px1 = x1, py0 = py1 = y1;
    auto background = [&](int64_t ax, int64_t ay, int64_t aw, int64_t ah) {
      if (aw > 0 && ah > 0)
        SAFEBLT(c->cleanBackground, int(ax), int(ay), nullptr, int(ax), int(ay), int(aw), int(ah), bw, bh, bw, bh,
                out_flags | SAFEBLT_NOREFRESH, nullptr, nullptr, nullptr);
    };
    // Four strips around the picture: above, below, left and right. In a move from x 100 to 110
    // only the left strip, 10 pixels wide, has any area.
    background(x1, y1, x2 - x1, py0 - y1);
    background(x1, py1, x2 - x1, y2 - py1);
    background(x1, py0, px0 - x1, py1 - py0);
    background(px1, py0, x2 - px1, py1 - py0);
    if (px1 > px0)
      SAFEBLT(c->bitmap, int(px0 - c->x), int(py0 - c->y), nullptr, int(px0), int(py0), int(px1 - px0), int(py1 - py0),
              c->bitmap->width, c->bitmap->height, bw, bh, out_flags | SAFEBLT_NOREFRESH, nullptr, nullptr, nullptr);
    if (!(out_flags & SAFEBLT_NOREFRESH)) refresh_display_area(d->pictureBuffer, rx, ry, d, rx, ry, rw, rh, 1);
    return 0;
  }
  // Background and picture are put together off screen, so the output never shows the area without
  // the picture. Clipping waits for the last blit, which passes the picture's clip region.
  SAFEBLT(c->cleanBackground, rx, ry, c->workBuffer, rx, ry, rw, rh, bw, bh, bw, bh, SAFEBLT_NOCLIP | SAFEBLT_NOSPRITES,
          nullptr, nullptr, nullptr);
  if (c->bitmap)
    SAFEBLT(c->bitmap, 0, 0, c->workBuffer, c->x, c->y, c->width, c->height, c->bitmap->width, c->bitmap->height, bw,
            bh, SAFEBLT_NOCLIP | SAFEBLT_NOSPRITES, c->mask, c->alpha, nullptr);
  SAFEBLT(c->workBuffer, rx, ry, nullptr, rx, ry, rw, rh, bw, bh, bw, bh, out_flags, nullptr, nullptr, b->clipRegion);
  return 0;
}

}  // namespace

// Numbers above 0 are pixels per step as they stand. Zero and unknown negative values give -1,
// which run_object_move turns into an error.
int move_speed_pixels(int speed) {
  switch (speed) {
    case NORMALSPEED: return 10;
    case FASTSPEED: return 15;
    case SLOWSPEED: return 5;
    default: return speed > 0 ? speed : -1;
  }
}

// The result is in milliseconds; a plain number counts in units of 20, so 3 gives 60. For an anim
// DEFAULTSPEED is passed through as a marker for each frame's own delay, so kind must still be the
// original one and not yet LAYER.
int move_frame_delay(int animspeed, int kind) {
  switch (animspeed) {
    case NORMALSPEED: return 60;
    case SLOWSPEED: return 160;
    case FASTSPEED: return 0;
    case DEFAULTSPEED: return kind == ANIM ? DEFAULTSPEED : 60;
    default: return animspeed >= 0 ? int(std::min<int64_t>(int64_t(animspeed) * 20, INT32_MAX)) : 0;
  }
}

// Also called in the middle of a move when the picture's size changes, so the old buffers go
// first. Afterwards either both buffers exist or neither does.
vxErrorCode move_save_background(vxMoveContext* c) {
  if (c->workBuffer) bitmap_free(c->workBuffer);
  if (c->cleanBackground) bitmap_free(c->cleanBackground);
  c->workBuffer = c->cleanBackground = nullptr;
  vxBGPic* b = current_bgpic;
  vxDisplay* d = current_display;
  if (!b) return ERR_WRONG_USAGE;
  c->workBuffer = bitmap_new(b->curWidth, b->curHeight);
  c->cleanBackground = bitmap_new(b->curWidth, b->curHeight);
  if (!c->workBuffer || !c->cleanBackground) {
    if (c->workBuffer) bitmap_free(c->workBuffer);
    if (c->cleanBackground) bitmap_free(c->cleanBackground);
    c->workBuffer = c->cleanBackground = nullptr;
    return ERR_OUT_OF_MEMORY;
  }
  // What the display holds is preferred to the picture's own bitmap. With neither, the move runs
  // over a background filled with 0.
  vxBitmap* background = d && d->pictureBuffer ? d->pictureBuffer : b->curBitmap;
  if (!background) {
    bitmap_fill_rect(c->cleanBackground, 0, 0, b->curWidth, b->curHeight, 0);
    return 0;
  }
  // The copy would leave the area beyond a smaller source unset, so that area is filled
  // beforehand.
  if (background->width < b->curWidth || background->height < b->curHeight)
    bitmap_fill_rect(c->cleanBackground, 0, 0, b->curWidth, b->curHeight, 0);
  BLTBITMAP(background, 0, 0, c->cleanBackground, 0, 0, b->curWidth, b->curHeight);
  return 0;
}

// Lowers the locks and frees the buffers and the move's own images. The context's memory itself is
// freed only when it is not embedded in another structure.
void free_move_context(vxMoveContext* c) {
  if (!c) return;
  release_locks(c);
  if (c->workBuffer) bitmap_free(c->workBuffer);
  if (c->cleanBackground) bitmap_free(c->cleanBackground);
  c->workBuffer = c->cleanBackground = nullptr;
  free_own_images(c);
  if (!c->embedded) mem_free(c);
}

int move_async_control(int operation, void* argument, vxMoveContext* c) {
  // Lets go of a replaced layer for the one before it in the list; otherwise the next step would
  // go on moving the replaced one.
  if (operation == ASYNC_LAYER_REPLACED && c->layer && argument == c->layer) {
    c->layer = layer_of(list_prev(c->layer));
  } else if (operation == ASYNC_REPORT_LAYER && argument) {
    *static_cast<vxLayer**>(argument) = c->layer;
  }
  return 0;
}

// Each failure leaves through give_up, so unless the context is embedded the caller must not use
// it afterwards. A finished synchronous move returns 0, an asynchronous one 1 with its handle
// pushed, and an embedded one 0 with its step and free functions set.
int run_object_move(vxMoveContext* c) {
  vxDisplay* d = current_display;
  // 1, 2. What the output allows.
  if (!c->embedded) {
    if (!d || !current_bgpic) return give_up(c, ERR_WRONG_USAGE);
    if (vxErrorCode rc = check_display_output(d)) return give_up(c, rc);
  }
  // Embedded moves skipped the output checks above, so the display and picture are tested again
  // here.
  if (c->kind == SPRITE && (!d || d->layersOn || !current_bgpic || !list_is_empty(&current_bgpic->layers)))
    return give_up(c, ERR_LAYERS_MUST_BE_OFF);
  // 3. Speeds.
  int speed = move_speed_pixels(c->step);
  if (speed < 0) return give_up(c, ERR_WRONG_USAGE);
  // step changes during smoothing and the legs; legUnit keeps the planned speed.
  c->step = c->legUnit = speed;
  c->frameDelay = move_frame_delay(c->frameDelay, c->kind);
  // 4. The object.
  if (!c->embedded) {
    if (vxErrorCode rc = bind_object(c)) return give_up(c, rc);
  }
  // 5. Positions.
  double anchor_x = c->layer ? c->layer->anchorX : 0, anchor_y = c->layer ? c->layer->anchorY : 0;
  // Resolving special positions needs the object's size, and for a layer its anchor, so this has
  // to follow the binding.
  c->x = clamp_coordinate(int64_t(resolve_x_position(c->x, c->width, 0, anchor_x)) + c->offsetX);
  c->y = clamp_coordinate(int64_t(resolve_y_position(c->y, c->height, 0, anchor_y)) + c->offsetY);
  c->targetX = clamp_coordinate(int64_t(resolve_x_position(c->targetX, c->width, 0, anchor_x)) + c->offsetX);
  c->targetY = clamp_coordinate(int64_t(resolve_y_position(c->targetY, c->height, 0, anchor_y)) + c->offsetY);
  // 6. Nothing to do.
  if (c->x == c->targetX && c->y == c->targetY) {
    if (!c->embedded) return give_up(c, 0);
    // An embedded move has to run all the same, so it starts 10 pixels up and left of the target,
    // which also gives plan_path a distance to work with.
    c->x = c->targetX - 10;
    c->y = c->targetY - 10;
  }
  // 7 - 9.
  c->prevX = c->x;
  c->prevY = c->y;
  plan_path(c);
  // 10.
  if (vxErrorCode rc = place_first(c)) return give_up(c, rc);
  // 11.
  int first_delay = c->frameDelay;
  if (c->frameDelay == DEFAULTSPEED)
    first_delay = c->animRecord ? get_anim_frame_delay(static_cast<vxAnim*>(c->animRecord), 0) : 0;
  c->nextFrameTime = os_monotonic_us() + uint64_t(std::max(first_delay, 0)) * 1000u;
  // 12.
  if (c->embedded) {
    // Nothing is drawn in a loop here: the holder calls the step function until it reports done,
    // then the free function.
    c->stepFn = move_step;
    c->freeFn = free_move_context;
    return 0;
  }
  if (c->async) {
    vxAsyncDraw* a = nullptr;
    // If adding fails, the context is still this function's to free; after success async_free does
    // it.
    if (vxErrorCode rc = add_async_draw(ADF_MOVEOBJECT, async_frame, c, nullptr, async_free, async_control, c, &a))
      return give_up(c, rc);
    vm_push_light_userdata(c->vm, a);
    return 1;
  }
  vxVMState* L = c->vm;
  // Takes one step per vertical blank. An event result other than 0 ends the move early, with the
  // object where it stands and 0 as the result.
  for (int done = 0; !done && os_handle_events(L, 0) == 0;) {
    if (vxErrorCode rc = move_step(c, &done)) return give_up(c, rc);
    wait_vblank(L);
  }
  return give_up(c, 0);
}

// One step: x, then y, then the state, then the drawing, then the anim frame. done is only ever
// set to 1 and never cleared, so the caller must start it at 0.
vxErrorCode move_step(vxMoveContext* c, int* done) {
  int dir_x = kDirX[c->direction], dir_y = kDirY[c->direction];
  bool wave = is_wave(c), arc = is_arc(c);
  bool wide = c->width > c->height, tall = c->height > c->width;
  bool x_done = false, y_done = false;
  // 1. x.
  if (is_vertical(c->direction)) {
    // An axis without travel counts as done, so that a leg waits for the other one alone.
    x_done = true;
  } else if (wave) {
    c->y = clamp_coordinate(int64_t(std::trunc(c->wave[c->waveIndex])));
    c->waveIndex = (c->waveIndex + c->waveStep) % VX_MOVE_WAVE_SIZE;
    c->x = clamp_coordinate(approach(c->x, c->step, c->targetX));
  } else if (arc) {
    // Counts the pixels travelled. Over 300 pixels the sine peaks after about 150, where the
    // offset is the full 150 pixels below or above the line.
    c->waveIndex = int(std::min<int64_t>(int64_t(c->waveIndex) + c->step, INT32_MAX));
    int offset = int(std::trunc(150.0 * std::sin((double(c->waveIndex) + 1) * c->wave[0])));
    c->y = clamp_coordinate(int64_t(c->targetY) + (c->path == MOVEPATH_LOWERCURVE ? offset : -offset));
    c->x = clamp_coordinate(approach(c->x, c->step, c->targetX));
  } else if (c->state == MOVESTATE_APPROACH) {
    // Only the minor axis gets the remainder's pixels: x for a picture higher than it is wide, y
    // for a wider one.
    approach_step(c, &c->x, c->targetX, &c->step, c->smoothDistX, c->smoothDecX, tall);
  } else {
    x_done = leg_step(&c->x, c->targetX, dir_x, c);
  }
  // 2. y.
  if (is_horizontal(c->direction)) {
    y_done = true;
  } else if (c->state == MOVESTATE_APPROACH) {
    approach_step(c, &c->y, c->targetY, &c->minorStep, c->smoothDistY, c->smoothDecY, wide);
  } else {
    y_done = leg_step(&c->y, c->targetY, dir_y, c);
  }
  // 3. The state.
  bool at_target = c->x == c->targetX && c->y == c->targetY;
  switch (c->state) {
    case MOVESTATE_APPROACH:
      // The curve's last offset need not be 0, so y is set onto the target line.
      if (arc && c->x == c->targetX) {
        c->y = c->targetY;
        *done = 1;
      } else if (wave) {
        if (c->x == c->targetX) c->state = MOVESTATE_WAVE_END;
      } else if (at_target) {
        if (c->path == MOVEPATH_BOUNCE) {
          c->state = MOVESTATE_BOUNCE_FIRST;
        } else if (c->path == MOVEPATH_DAMPED) {
          c->state = MOVESTATE_DAMPED_FIRST;
          // A damped move goes on at about three quarters of its speed: 10 becomes 8.
          c->step -= c->step / 4;
        } else {
          *done = 1;
        }
      }
      break;
    case 1:
    case 2:
    case 3:
    case 4:
    case MOVESTATE_DAMPED_FIRST:
      if (x_done && y_done) {
        // Halves the step, rounding up: 10, 5, 3, 2, 1. Counting the state up selects the next
        // leg, so the order of the state constants must match the leg tables.
        c->step -= c->step / 2;
        ++c->state;
      }
      break;
    case 5:
      if (x_done && y_done) {
        c->state = MOVESTATE_BOUNCE_RETURN;
        c->step = 1;
      }
      break;
    case MOVESTATE_BOUNCE_RETURN:
    case MOVESTATE_DAMPED_RETURN:
      if (x_done && y_done) {
        c->x = c->targetX;
        c->y = c->targetY;
        *done = 1;
      }
      break;
    case MOVESTATE_WAVE_END:
      // The wave reached the target x in the step before, at whatever height its table gave; this
      // extra step settles it on the line.
      c->y = c->targetY;
      *done = 1;
      break;
    default: *done = 1; break;
  }
  // A step of 0 comes from a plan with fewer x pixels than steps, such as 3 over 10. At least 1
  // keeps x moving toward its target.
  if (c->step <= 0) c->step = 1;
  // 4. Drawing.
  if (c->kind == SPRITE) {
    if (vxErrorCode rc = update_sprite_instance({c->id, c->handle}, c->x, c->y, c->frame + 1)) return rc;
    // The delay of a new sprite frame begins once that frame has been shown.
    if (c->frameAdvanced) {
      c->nextFrameTime += uint64_t(std::max(c->frameDelay, 0)) * 1000u;
      c->frameAdvanced = 0;
    }
  } else if (c->layer) {
    drive_layer(c);
  } else if (vxErrorCode rc = draw_on_background(c)) {
    return rc;
  }
  // 5.
  c->prevX = c->x;
  c->prevY = c->y;
  // 6. The anim's next frame when it is due.
  if (c->frameCount > 0) {
    uint64_t now = os_monotonic_us();
    // The clock restarts from now instead of adding to the missed time, so after a slow step
    // frames are not rushed through to catch up.
    if (c->nextFrameTime < now) {
      c->frame = c->frame + 1 >= c->frameCount ? 0 : c->frame + 1;
      c->nextFrameTime = now;
      // A driven anim layer is made again at its new frame, where it stands,
      // and shown now: after the last step nothing else would show it. The
      // frame stays for the anim speed, as a frame drawn by the move does.
      if (c->layer && c->layer->type == ANIM) {
        int delay = c->frameDelay;
        if (delay == DEFAULTSPEED && c->animRecord)
          delay = get_anim_frame_delay(static_cast<vxAnim*>(c->animRecord), c->frame);
        c->nextFrameTime += uint64_t(std::max(delay, 0)) * 1000u;
        vxLayer* now_showing = nullptr;
        if (vxErrorCode rc =
                set_layer_position(c->vm, c->layer, USELAYERPOSITION, USELAYERPOSITION, c->frame + 1, 0, &now_showing))
          return rc;
        // The layer was made anew, so the old pointer must not be used again; it is looked up by
        // its index, with the layer the call reported as a fallback.
        c->layer = get_layer_by_index(current_bgpic, c->layerIndex);
        if (!c->layer) c->layer = now_showing;
      }
      // Dropping the images makes the next draw_on_background fetch the new frame and add its
      // delay.
      if (c->kind != SPRITE) free_own_images(c);
      c->frameAdvanced = 1;
    }
  }
  return 0;
}

// Anim playback: PlayAnim shows the frames of an anim one after another,
// blocking until the last pass (the event pump keeps running) or as an
// asynchronous drawing object of kind ADF_ANIM that the script steps. With
// layers on the anim is one layer whose frame changes; with layers off each
// frame is composed over a saved copy of the background, so that frames
// with masks leave no trails.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "display/transform.h"
#include "objects/picture_drawer.h"

struct vxVMState;
struct vxAnim;
struct vxBGPic;
struct vxBitmap;
struct vxLayer;
struct vxAsyncDraw;

struct vxAnimPlayback {
  vxVMState* L;
  vxBitmap* work;        // a masked frame composed over the background (layers off)
  vxBitmap* background;  // the background under the playback area (layers off)
  vxAnim* anim;
  vxLayer* layer;  // the layer that shows the anim (layers on)
  vxObjectId animId;
  int layerPosition;
  int x, y;    // the resolved position, then the background area's top-left
  int delay;   // ms per frame, or DEFAULTSPEED: each frame's own
  int passes;  // 0 plays for ever
  int areaWidth, areaHeight;
  int drawX, drawY;
  int drawnWidth, drawnHeight;
  int clipX, clipY;    // the part of the frame cut off at a negative position
  int frame;           // the next frame to show, from 1
  int pass;            // from 1
  uint64_t frameTime;  // µs of the monotonic clock: the last frame (blocking) or the next (asynchronous)
  int async;
  int* lock;  // the anim's lock count, held raised
  vxTransform transform;
  int transformed;
  int bgWidth, bgHeight;  // the background picture's size the area was made for
};

// The longest delay a speed can ask for; larger speeds are clamped to it
// rather than overflowing.
constexpr int VX_MAX_FRAME_DELAY = 0x7FFFFFFF;

// The delay of a speed code (FASTSPEED 0, NORMALSPEED 60, SLOWSPEED 160,
// DEFAULTSPEED kept, n >= 0 n x 20 ms, other negative values 0).
int anim_speed_delay(int speed);

// What PlayAnim and PlayAnimDisk ask for.
struct vxPlayRequest {
  vxObjectId id;
  int x, y;               // position constants allowed
  int speed;              // vxSpeedCode, or n >= 0: n x 20 ms
  int times;              // passes; 0 plays until the event pump ends the playback
  int async;              // an asynchronous drawing object instead of blocking
  vxDrawOptions options;  // the display options (no layer keys)
};

// Starts the playback: 1056, 1229, 1339, 1082, 1147, 1167 while drawing is
// selected elsewhere; the anim's look-up; the display options' errors; 1055
// for an area wholly outside the picture. Blocking, it plays to the end (0,
// or the first frame's error). With async, *out_async gets the drawing
// object that owns the playback from then on.
vxErrorCode play_anim(vxVMState* L, const vxPlayRequest& request, vxAsyncDraw** out_async);

// The frame step both modes share: shows one frame when it is due.
vxErrorCode anim_async_step(vxAnimPlayback* playback, int32_t* done);

// How a blocking playback waits between frames (it pumps events during
// long waits; 1 asks the playback to stop). Tests replace it, with a clock
// of their own (os_set_clock_for_tests), so that nothing sleeps.
using vxPlaybackWaitFn = int (*)(vxVMState* L, int ms);
void set_playback_wait_for_tests(vxPlaybackWaitFn wait);

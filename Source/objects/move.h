// The move engine: carries a picture from a start point to a target point,
// one step per frame, along one of eight paths. What moves is a brush, an
// anim (animated on the way), a text object, a layer, a sprite or a picture
// handed over directly. With layers off each frame is composed on a private
// copy of the background; with layers on a layer is moved; sprites move as
// their instances. A move runs to its end inside the call (synchronous), as
// an asynchronous drawing object that the script steps, or embedded in a
// transition effect that prepares and steps it itself.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxVMState;
struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;
struct vxLayer;

// The paths (script constants of the moveobject library; 0 is a straight
// move). The waves and arcs apply to horizontal moves only; in any other
// direction they are straight.
enum vxMovePath : int {
  MOVEPATH_STRAIGHT = 0,
  MOVEPATH_BOUNCE = 1,
  MOVEPATH_SMOOTHOUT = 2,
  MOVEPATH_DAMPED = 3,
  MOVEPATH_SINE = 4,
  MOVEPATH_BIGSINE = 5,
  MOVEPATH_LOWERCURVE = 6,
  MOVEPATH_UPPERCURVE = 7,
};

// The states of a step: approach, the legs of a bounce and of a damped
// move, and the last step of a wave.
enum : int {
  MOVESTATE_APPROACH = 0,
  MOVESTATE_BOUNCE_FIRST = 1,
  MOVESTATE_BOUNCE_RETURN = 6,
  MOVESTATE_DAMPED_FIRST = 7,
  MOVESTATE_DAMPED_RETURN = 8,
  MOVESTATE_WAVE_END = 9,
};

constexpr int VX_MOVE_WAVE_SIZE = 79;

struct vxMoveContext {
  vxVMState* vm;
  vxBitmap* bitmap;  // the moved picture (an anim's current frame, fetched when needed)
  vxMask* mask;
  vxAlphaChannel* alpha;
  vxBitmap* workBuffer;       // layers off: the frame is composed here ...
  vxBitmap* cleanBackground;  // ... from this copy of the display's background buffer
  int kind;                   // BRUSH, ANIM, NOOBJECT (embedded), TEXTOBJECT, LAYER or SPRITE
  int id;                     // LAYER: the layer's 1-based index from the bottom
  void* handle;
  int path;  // vxMovePath
  int x, y;  // current position, top-left of the picture
  int targetX, targetY;
  int prevX, prevY;  // drawn in the previous step
  int width, height;
  int step;        // pixels per step on the major axis (both axes in the legs); before
                   // preparation the speed code
  int minorStep;   // pixels per step on the minor axis
  int legUnit;     // the speed as given: the unit of the overshoots
  int frameDelay;  // ms per anim frame, -4 each frame's own; before preparation the animspeed code
  int state;
  int smoothDistX, smoothDistY;
  int smoothDecX, smoothDecY;
  int frame, frameCount;  // 0-based; 0 frames for pictures without
  int direction;          // 0 north, clockwise to 7 north-west (y grows downwards)
  int waveStep, waveIndex;
  int remainder, remainderUsed;  // diagonal moves: pixels spread over the minor axis
  double wave[VX_MOVE_WAVE_SIZE];
  void* animRecord;
  vxLayer* layer;  // the driven layer
  int layerIndex;  // its 1-based index from the bottom
  int async, embedded, ownImages;
  uint64_t nextFrameTime;  // microseconds of the monotonic clock
  int blitFlags;           // extra SAFEBLT flags of the final blit (embedded users)
  vxErrorCode (*stepFn)(vxMoveContext* context, int* done);
  void (*freeFn)(vxMoveContext* context);
  int* lockRef;          // the moved object's lock count, raised while the move runs
  int** linkedLocks;     // a linked sprite's sources' lock counts, ended by none
  int frameAdvanced;     // an anim frame was just advanced (a sprite's delay is still to add)
  int offsetX, offsetY;  // a text object's drawing offsets
};

// Prepares the move and runs it: 0, 1 (the handle of the asynchronous
// drawing object pushed) or an error code. Unless embedded, the engine owns
// the context and frees it on every path; an embedded user keeps it, also
// on errors, and gets the step and free operations in stepFn and freeFn.
int run_object_move(vxMoveContext* context);
// One step, drawn; done becomes 1 once the move has ended (it is never
// cleared here). 0 or an error code.
vxErrorCode move_step(vxMoveContext* context, int* done);
// Releases what the move holds: the lock counts, the work buffers, decoded
// frames; the context itself unless embedded.
void free_move_context(vxMoveContext* context);
// The control callback of an asynchronous move: operation 0 (the layer
// argument is removed or replaced: a driven one is followed to the layer
// before it), 6 (the driven layer into the vxLayer** argument). 0.
int move_async_control(int operation, void* argument, vxMoveContext* context);
// The work buffers at current_bgpic's current size, the clean background
// copied from the display's background buffer: 0 or 1000.
vxErrorCode move_save_background(vxMoveContext* context);

// Pixels per step for a speed code, -1 for a refused one (0 or a negative
// value other than the codes).
int move_speed_pixels(int speed);
// Milliseconds per anim frame for an animspeed code (-4: each frame's own
// delay, or 60 for sprites).
int move_frame_delay(int animspeed, int kind);

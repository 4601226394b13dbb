// Transitions: the effect request that the transitionfx library fills and the
// engine plays, the contract of the effect routines, and the drawing
// operations that every routine shares.
//
// A routine is called in three phases: 0 sets up (private data, step,
// frame count), 1 draws the next frame, 2 draws frame `count` directly (only
// routines that can; the others are replayed from their first frame). It
// draws either straight onto the display (direct mode) or into scratch
// images that stand in the target layer's effect-image slots while the
// transition runs (layer mode), so that the layer engine shows the layer as
// far as the effect has brought it.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "fx/effect_numbers.h"

struct vxVMState;
struct vxLayer;
struct vxLayerParams;
struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;
struct vxBGPic;

struct vxEffectRequest;

// vxEffectRoutine: 0 or an error code; done is none in phase 0.
using vxEffectRoutine = vxErrorCode (*)(vxEffectRequest* request, int* done);
// Frees what the routine's private data points to (not the block).
using vxEffectCleanup = void (*)(vxEffectRequest* request, int completed);

// vxEffectPhase
enum vxEffectPhase : int {
  FXPHASE_SETUP = 0,
  FXPHASE_FRAME = 1,
  FXPHASE_SEEK = 2,
};

// vxEffectTarget: what a transition brings in (object type numbers).
// BRUSH, TEXTOBJECT and BGPICPART become LAYER while layers are on.

// One transition. The entry point fills one (all zero, then its fields) and
// hands it to fx_run, which plays a heap copy of it.
struct vxEffectRequest {
  vxVMState* vm;
  vxLayer* layer;  // the target layer, once there is one
  vxBitmap* dest;  // always none: the display
  vxEffectRoutine routine;
  vxEffectCleanup cleanup;
  int kind;           // vxEffectTarget
  int effect;         // vxEffectNumber
  vxObjectId object;  // layer targets: {1-based layer index, none}
  int x, y;           // top-left of the effect rectangle on the current BGPic
  int speed;          // the speed code; the set-up stores the step here
  int speed_given;
  int parameter;
  int width, height;  // the effect rectangle (the new image's size)
  int dest_width, dest_height;
  int undo_type, undo_level;
  vxBitmap* new_image;
  vxBitmap* old_image;    // what the rectangle showed before (some effects)
  vxBitmap* old_picture;  // BGPIC: the previous picture, moved into old_image
  vxMask* new_mask;
  vxAlphaChannel* new_alpha;
  int layer_buffers;
  int saved_part_x, saved_part_y;
  int saved_layer_x, saved_layer_y;
  vxBGPic* old_bgpic;
  int owns_new_image, owns_new_mask, owns_new_alpha;
  int part_x, part_y;  // BGPICPART
  int with_layers;
  int reverse;
  int blit_flags;
  int back_buffer;
  int async;
  int restart;  // written into the caller's request: run it again
  int aborted;
  int layer_mode;
  int force_realtime_layers;
  int deferred_restore, deferred_remove;
  int* use_count;  // the source object's lock count, raised meanwhile
  int bgpic_x, bgpic_y;
  int bgpicemu;
  vxBGPic* emulated_bgpic;
  void* private_data;
  vxMask* coverage_mask;
  vxAlphaChannel* coverage_alpha;
  int phase;
  int count;
  int total;
  int replay;
  int resync;
  int finished;

  // Kept by the engine beside the fields above.
  vxEffectRequest* caller;     // where restart goes (synchronous runs)
  int created_layer;           // the run inserted its layer
  int part_offset_saved;       // saved_part_x, saved_part_y hold the offset
  vxLayerParams* part_record;  // the record whose part offset was set to 0
  // A routine whose private data refers to the target layer points this at
  // that reference: the engine keeps it equal to `layer` (also when the
  // layer goes).
  vxLayer** embedded_layer;
  // What the layer's display record held in its effect slots before.
  int previous_effect_saved;
  vxBitmap* previous_effect_bitmap;
  vxMask* previous_effect_mask;
  vxAlphaChannel* previous_effect_alpha;
  // Direct-mode pieces drawn into the picture buffer whose window refresh
  // is held for the end of the frame (one refresh of their bounds instead
  // of one per piece); window_drawn: something was drawn into the window
  // alone, so pieces are shown one by one from then on.
  int refresh_pending;
  int refresh_x0, refresh_y0, refresh_x1, refresh_y1;
  int window_drawn;
  // Set by a routine's set-up when it draws only through fx_put_new and
  // fx_fill_rect: its opaque direct-mode pieces are then held and drawn at
  // the frame's end row by row, every pixel receiving its pieces in the
  // order they were asked for (narrow bands drawn one by one walk the
  // whole height of the picture once per band).
  int hold_pieces;
  struct vxFxHeldPiece* held;
  int held_count, held_capacity;
};

// A held direct-mode piece, clipped: the new image's rectangle at (sx, sy)
// to (dx, dy) of the display's picture buffer.
struct vxFxHeldPiece {
  int sx, sy, dx, dy, w, h;
};

// Plays the request: 0 (a synchronous transition ran), 1 (an asynchronous
// one was registered and its handle pushed as the one result) or an error
// code. Only the caller's restart may be written; callers run it again
// while the answer is 0 and restart is set.
vxErrorCode fx_run(vxEffectRequest* request);
// Frees the new image's planes that the request owns and forgets them all.
void fx_drop_new_images(vxEffectRequest* request);
// The end of a run whose last frame was drawn, synchronous or not: the
// layer buffers and the lock on the object let go, the target layer as the
// effect leaves it (hidden, removed, or drawn from its own images again),
// the request marked finished.
void fx_end_run(vxEffectRequest* request);

// --- the routine table ----------------------------------------------------

// The routine of an effect number and its cleanup (none when the routine
// has none); false for numbers without a routine (families not built).
bool fx_find_routine(int effect, vxEffectRoutine* out_routine, vxEffectCleanup* out_cleanup);
// 1 when the number has a routine.
bool fx_effect_available(int effect);
// A random effect number: 0..139, never 113; with for_objects never a
// background-only effect; only effects that have a routine.
int fx_random_effect(bool for_objects);

// --- shared operations ----------------------------------------------------

// The step per frame for a speed code: NORMALSPEED, FASTSPEED, SLOWSPEED
// divide the size by their divisor; other values stay; 0 or less gives 1.
int fx_speed_to_step(int speed, int size, int normal, int fast, int slow);
// Frames for a distance still to cover after the first step (rounded up,
// plus one unless exact); a distance of 0 or less gives 1.
int fx_frame_count(int distance, int step, int exact);
// Copies a rectangle clipped to both bitmaps (sizes as given).
void fx_clipped_blit(vxBitmap* source, int sx, int sy, vxBitmap* destination, int dx, int dy, int w, int h,
                     int source_width, int source_height, int destination_width, int destination_height);

// Flags of fx_blit.
enum : int {
  FXBLIT_MERGE = 1,        // merge the transparency instead of replacing it
  FXBLIT_THROUGH = 2,      // draw the colour through the source's transparency
  FXBLIT_ERASE = 4,        // make the rectangle transparent
  FXBLIT_HOLD = 8,         // draw only: the piece is not brought to the display
  FXBLIT_NOCOVERAGE = 16,  // leave the coverage planes alone
};
// A layer-mode piece: the rectangle of the source into the scratch images
// (request may be none), then, unless held back, brought to the display.
void fx_blit(vxBitmap* source, int sx, int sy, vxBitmap* destination, vxMask* destination_mask,
             vxAlphaChannel* destination_alpha, int dx, int dy, int w, int h, int source_width, int source_height,
             int destination_width, int destination_height, vxMask* source_mask, vxAlphaChannel* source_alpha,
             vxEffectRequest* request, int flags);
// Brings a changed piece of the target layer to the display (x, y on the
// current BGPic).
void fx_draw_piece(vxEffectRequest* request, vxBitmap* source, int sx, int sy, int x, int y, int w, int h,
                   int source_width, int source_height, vxMask* source_mask, vxAlphaChannel* source_alpha, int flags);
// Fills a rectangle of the effect (colour 0xRRGGBB).
void fx_fill_rect(vxEffectRequest* request, int x, int y, int w, int h, int colour, int flags);
// Brings the transition to the state after n frames (layer mode); 0.
vxErrorCode fx_seek(vxEffectRequest* request, int n, int force);
// Renders "bgpicemu" pictures again that changed meanwhile (which: bit 1 the
// old snapshot, bit 2 the new image); bit 1 / bit 2 set for what was.
int fx_refresh_emulated_bgpics(vxEffectRequest* request, int which);
// Alpha 255 where the mask bit is set, 0 elsewhere (width x height).
void mask_to_alpha(vxMask* mask, vxAlphaChannel* alpha, int width, int height);
// The alpha channel from a mask, a source alpha channel, or all 255.
void make_alpha_map(vxAlphaChannel* alpha, vxMask* mask, vxAlphaChannel* source_alpha, int width, int height);
// The scratch images of layer mode; 0 or 1000 (what was made stays for
// fx_free_layer_buffers).
vxErrorCode fx_alloc_layer_buffers(vxEffectRequest* request);
void fx_free_layer_buffers(vxEffectRequest* request);
// Releases everything the request holds, then the request itself; also the
// free callback of asynchronous transitions.
void fx_free_state(vxEffectRequest* request, int completed);

// --- what routines use --------------------------------------------------------

// Puts the w x h rectangle of the new image at (sx, sy) at (dx, dy) of the
// effect rectangle: in direct mode through the output blit with the new
// image's mask and alpha channel, in layer mode into the scratch images
// (erasing when the run is reversed, held back while replaying).
void fx_put_new(vxEffectRequest* request, int sx, int sy, int w, int h, int dx, int dy);
// The start of every phase 1 call: the target layer counts as shown.
void fx_frame_start(vxEffectRequest* request);
// The end of every phase 1 call: the window refresh of an autoscaled
// display or of the pieces held for the frame's end, and the frame counted.
void fx_frame_end(vxEffectRequest* request);
// Shows the pieces whose window refresh is held (nothing when none is).
void fx_flush_refresh(vxEffectRequest* request);
// The private data block of a routine (zero-filled in phase 0); none when
// memory runs out.
void* fx_private(vxEffectRequest* request, size_t size);

// --- the test seam --------------------------------------------------------

// What tests observe of a run: every piece as a routine asked for it (before
// clipping), and every frame after the routine drew it; a frame callback
// may answer an error code, which the run then takes as the frame's (how
// tests reach the paths of frames that fail). All none normally.
struct vxFxObserver {
  void (*piece)(void* context, const vxEffectRequest* request, int sx, int sy, int w, int h, int dx, int dy);
  vxErrorCode (*frame)(void* context, vxEffectRequest* request);
  void* context;
  // After the routine's set-up in fx_run (its frame count known, also for
  // a run that ends before its first frame).
  void (*setup)(void* context, const vxEffectRequest* request);
  // When a synchronous run's frame loop is left (`aborted` tells a run the
  // picture's change of size stopped).
  void (*ended)(void* context, const vxEffectRequest* request);
};
extern vxFxObserver g_fx_observer;

// Background pictures: what the display, layer, picture and start-up code use
// of them.
#pragma once

#include <cstdint>

#include "core/list.h"
#include "core/types.h"

struct vxVMState;
struct vxDisplay;
struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;
struct vxSpriteInstance;
struct vxSpriteIndex;
struct vxBGPicButton;
struct vxClipRegion;
struct vxBrush;

// A background picture with its three image sets: ORIGINAL (as loaded or
// created), SCALED (by the script's ScaleBGPic; its size is the picture's size
// in script coordinates) and CURRENT (as a display shows it, after display
// scaling). The sets share objects: an original object is always freed with
// its set, a scaled one only when it differs from the original of the same
// plane, a current one only when it differs from both.
struct vxBGPic {
  vxBGPic* next;
  int id;                   // 0 for a handle, and once detached
  void* handle;             // the record's own address for Nil-created and detached records
  uint32_t* pendingPixels;  // raw ARGB while the preloads keep pictures raw
  vxBitmap* curBitmap;
  vxMask* curMask;
  vxAlphaChannel* curAlpha;
  vxBitmap* scaledBitmap;
  vxMask* scaledMask;
  vxAlphaChannel* scaledAlpha;
  vxBitmap* origBitmap;
  vxMask* origMask;
  vxAlphaChannel* origAlpha;
  int curWidth, curHeight;
  int scaledWidth, scaledHeight;
  int origWidth, origHeight;
  int transparentColor;        // -1 for none
  uint32_t* palette;           // 256 pens, or none
  vxList layers;               // bottom first
  vxSpriteInstance* sprites;   // in drawing order; changed only through objects/sprite.h
  vxSpriteIndex* spriteIndex;  // the instances by identifier and by place (objects/sprite_index.h)
  int lockCount;
  int detached;
  vxBGPicButton* buttons;
  int selType;  // selection records only
  int selFrame;
  void* selObject;
  int selModified;
  int layersChanged;
  vxClipRegion* clipRegion;
};

// The current output background picture: the shown one, a SelectBGPic
// target, or a selection wrapper. Every layer operation works on its layers.
extern vxBGPic* current_bgpic;

// Appends a BGPic whose three image sets are the given planes (the record
// takes them over); for an automatic id the record's address is its handle.
// out_record (optional) receives the record. 0 or 1000.
vxErrorCode add_bgpic(vxNewObjectId* new_id, int width, int height, uint32_t* raw_argb, vxBitmap* bitmap, vxMask* mask,
                      int transparent_colour, vxAlphaChannel* alpha, uint32_t* palette, vxBGPic** out_record = nullptr);
// Flags: vxFindFlags (modify: refused while locked, copy-on-write first
// unless FINDF_NOCOPY; detached: detached records count too).
vxErrorCode find_bgpic(vxObjectId id, vxBGPic** out, int flags);
// A copy of the record's image sets under a new id (out_record: the copy).
vxErrorCode duplicate_bgpic(vxBGPic* source, vxNewObjectId* new_id, vxBGPic** out_record);
// Frees (or, while shown or used by layers, detaches) a BGPic; script_call 0
// reports only 1314.
vxErrorCode free_bgpic(vxObjectId id, int script_call);
void destroy_bgpic(vxBGPic* bgpic, int remove_buttons);
void collect_detached_bgpics();
// Frees the objects of an image set that its other sets do not share.
void free_bgpic_current_set(vxBGPic* bgpic);
extern vxBGPic* bgpic_list;
void free_all_bgpics();
int count_bgpics();
int count_layers_all_bgpics();
// Makes the BGPic the current display's picture (moving the display when x
// or y is not KEEPPOSITION); with transition the new and the old picture are
// handed back as new bitmaps of the new picture's current size (the caller
// frees them) and the window is not refreshed.
vxErrorCode display_bgpic(vxVMState* L, vxObjectId id, int x, int y, int transition, vxBitmap** out_new,
                          vxBitmap** out_old);
vxErrorCode load_display_background(vxDisplay* display, vxBGPic* bgpic, int reallocate);
vxBitmap* get_displayed_bgpic_image(vxDisplay* display, vxBGPic* bgpic);
vxErrorCode render_bgpic_rect(vxBGPic* bgpic, int x, int y, int width, int height, vxBitmap** out_bitmap,
                              int* out_owned);
// ScaleBGPic: the scaled and current sets made from the original at the new
// size (KEEPASPRAT resolved); nothing when the size is unchanged.
vxErrorCode scale_bgpic(vxBGPic* bgpic, int width, int height, int smooth);
// The original set scaled to the display's scale size as the current set,
// the scale factors set, the display's buffers reloaded when asked, and the
// layers re-rendered.
vxErrorCode scale_bgpic_to_display(vxVMState* L, vxDisplay* display, vxBGPic* bgpic, int reload);
// The scale factors for a newly shown picture: under layer scaling a picture
// of another size is rescaled; under autoscale the picture's mask and alpha
// come back scaled to the display (for the window's shape); otherwise 1.0.
vxErrorCode update_display_scaling(vxVMState* L, vxDisplay* display, vxBGPic* bgpic, vxMask** out_shape_mask,
                                   vxAlphaChannel** out_shape_alpha);
vxErrorCode realize_pending_bgpics();
vxList* init_selection_wrapper(vxBGPic* record, int selected_type, void* selected_object, int selected_frame,
                               const vxObjectId* id, vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha, int width,
                               int height, int initialise);
vxErrorCode end_output_selection(vxDisplay* display, int no_flush);
void read_xy_table_option(vxVMState* L, int arg_index, int* out_x, int* out_y);

// The creators (bgpic_create.cpp). Each appends a picture under the
// identifier, whose number must be free (clear_bgpic_number frees it; only
// 1314 stops it); a creator's error leaves nothing behind.
vxErrorCode clear_bgpic_number(const vxNewObjectId& id);
vxErrorCode create_bgpic(vxNewObjectId id, int width, int height, int colour, vxBGPic** out);
vxErrorCode create_gradient_bgpic(vxNewObjectId id, int width, int height, int colour1, int colour2, int angle,
                                  vxBGPic** out);
// 1055 for a brush whose pixels are still raw.
vxErrorCode create_textured_bgpic(vxNewObjectId id, const vxBrush* brush, int width, int height, vxBGPic** out);
// A picture file with its transparent colour (-1 none) or alpha channel
// (1223 for both); during the preloads the pixels stay raw.
vxErrorCode load_bgpic(vxNewObjectId id, const char* file, int transparency, int loadalpha, vxBGPic** out);
// Draws the brush through its mask or alpha channel into the picture's
// original image at x, y (position constants resolved against the picture);
// 1055 when either has no pixels yet.
vxErrorCode draw_brush_into_bgpic(vxBGPic* bgpic, const vxBrush* brush, int x, int y);

// Brushes: the script's general-purpose off-screen pictures, their list and
// look-up, and the rules that protect a brush while something uses it.
#pragma once

#include <cstdint>

#include "core/errors.h"
#include "core/types.h"

struct vxVMState;
struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;

// The transparent colour of a brush that CreateBrush made with a mask that
// was not derived from a colour.
constexpr int BRUSH_MASK_ONLY_KEY = 0xAFC0DE;

struct vxBrush {
  vxBrush* next;
  int id;                   // 0 for an automatic identifier and once detached
  void* handle;             // the record's own address for Nil-created and detached records
  uint32_t* pendingPixels;  // raw ARGB while the preloads keep pictures raw
  vxBitmap* bitmap;         // none only while pixels are pending
  vxMask* mask;
  vxAlphaChannel* alpha;
  int width, height;
  int lockCount;  // raised while an effect or a move draws the brush
  int detached;
  int transparentColor;  // -1 for none
};

extern vxBrush* brush_list;

// Flags: vxFindFlags. 1041 / 1174 / 1314 or the copy-on-write error.
vxErrorCode find_brush(vxObjectId id, vxBrush** out, int flags);
// Appends a brush that takes over the planes; out_record (optional) gets it.
vxErrorCode add_brush(vxNewObjectId* new_id, int width, int height, uint32_t* pending, vxBitmap* bitmap,
                      int transparent_colour, vxMask* mask, vxAlphaChannel* alpha, vxBrush** out_record = nullptr);
// 1149 for the current output target; with report 0 a missing brush is no error.
vxErrorCode free_brush(vxObjectId id, int report);
// A copy of the record's planes under a new identifier (appended).
vxErrorCode duplicate_brush(vxBrush* source, vxNewObjectId* new_id, vxBrush** out_record = nullptr);
// The copier that copy-on-write hands the layers' copy with.
vxErrorCode copy_brush_for_layers(void* record, vxNewObjectId new_id, void** out_copy_handle);
vxErrorCode realize_pending_brushes();
void collect_detached_brushes();
void free_all_brushes();
int count_brushes();
// The start of every change of a brush: ERR_MODIFY_ACTIVE_BRUSH while it is the current output
// target, then the look-up for modification (1314, copy-on-write).
vxErrorCode find_brush_for_change(vxObjectId id, vxBrush** out);
// 1 while the brush is the current output target (SelectBrush, SelectMask,
// SelectAlphaChannel).
int is_active_brush(vxObjectId id);
// The end of every script creator of brushes: appends the brush (its planes
// are freed when that fails, with 1000) and pushes the handle of an automatic
// identifier; the creator's answer.
int finish_brush_creation(vxVMState* L, vxNewObjectId nid, int width, int height, uint32_t* pending, vxBitmap* bitmap,
                          int transparent_colour, vxMask* mask, vxAlphaChannel* alpha);
// What LoadBrush's option table gives: the transparent colour (-1 none),
// whether to load the alpha channel, a global alpha level (-1 none), the
// region of the picture (a size of 0: to its edge), and the picture cache
// names that the preloads use (none or empty: not given).
struct vxBrushLoadOptions {
  int transparency;
  int loadalpha;
  int globalalpha;
  int x, y, width, height;
  const char* cache;
  const char* cachedload;
  int cachealpha;
};
vxBrushLoadOptions default_brush_load_options();
// Frees the brush that a creator under a number is about to replace (no
// error when there is none).
vxErrorCode clear_brush_number(const vxNewObjectId& id);
// A brush from a picture file (the identifier's number must be free, see
// clear_brush_number); during the preloads its pixels stay raw. 1223 for a
// mask and alpha at once, the loader's code, 1154, 1217, 1218 for a bad region.
vxErrorCode load_brush(vxNewObjectId id, const char* file, const vxBrushLoadOptions& options, vxBrush** out);
// A copy of a brush under a new identifier (1055 for its own number).
vxErrorCode copy_brush(vxObjectId source, vxNewObjectId id, vxBrush** out);
// Scales the brush's planes to the size (KEEPASPRAT resolved; 1218, 1055).
vxErrorCode scale_brush(vxBrush* brush, int width, int height, int smooth);
// Frees the planes of a brush record (not the record).
void free_brush_planes(vxBrush* brush);

// Clip regions: a rectangle of the output BGPic, optionally with a shape
// (1-bit mask, set = open, most significant bit leftmost), that limits
// drawing. The current region lives in the current output BGPic; layers keep
// the region they were drawn through, so a region that a layer still uses
// outlives FreeClipRegion, detached.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxMask;

struct vxClipRegion {
  vxClipRegion* next;
  int id;        // 0 for a handle or a detached region
  void* handle;  // the record's own address for a Nil id or once detached
  int x, y;      // on the BGPic; never negative after creation
  int width, height;
  vxMask* shape;        // none for a plain rectangle
  int maskBytesPerRow;  // 0 without a shape
  int detached;
  int lockCount;    // reserved
  int privateCopy;  // a transformed copy made for one layer (not listed)
};

// The region types of CreateClipRegion: BOX (14) and SHAPE (28, a brush's
// mask).
constexpr int CLIP_TYPE_BOX = BOX;
constexpr int CLIP_TYPE_SHAPE = 28;

// Bytes SAFEBLT's scratch plane is made with when the first shaped region
// is created.
constexpr size_t VX_CLIP_SCRATCH_BYTES = 240000;

extern vxClipRegion* clip_region_list;

// A region that is not detached (FINDF_DETACHED: detached ones too). 1041
// for a handle, 1215 for a number.
vxErrorCode find_clip_region(vxObjectId id, vxClipRegion** out, int flags);
int count_clip_regions();
// CreateClipRegion past its arguments: x and y as given (position
// constants resolved here against the whole current output BGPic), the
// shape (a brush's mask, copied) or none. A number replaces the region of
// that number. 0, 1055 (a side of 0 or less, or entirely above or left of
// the picture) or 1000; out (may be none) gets the record.
vxErrorCode create_clip_region(vxNewObjectId id, int x, int y, int width, int height, vxMask* shape,
                               vxClipRegion** out);
// SetClipRegion: none (id -1 or 0) removes the current output BGPic's
// region; the text cursor and margins follow. 0, 1055 (SelectMask or
// SelectAlphaChannel), 1041, 1215 or 1225 (the region does not fit).
vxErrorCode set_clip_region(const vxObjectId* id);
// Frees the region, or detaches it while a layer uses it; every BGPic,
// selection and double-buffer record and every sprite instance that holds
// it forgets it. A missing region is 1041 or 1215 with report, else 0.
vxErrorCode free_clip_region(vxObjectId id, int report);
// Frees every detached region that no layer uses any more.
void free_detached_clip_regions();
// Graphics shutdown: every region goes (the layers forget them first).
void free_all_clip_regions();

// Clips a negative x or y to 0 (shrinking w or h by as much); a mask is
// then replaced by a new one of the visible part, and without a shift by a
// full copy when copy is 1; free_old frees the replaced mask. Nothing left
// visible gives a side of 0 and no mask. 0 or 1000 (the old mask kept).
vxErrorCode shift_clip_rect(int* x, int* y, int* width, int* height, vxMask** mask, int copy, int free_old);

// A private copy of the region for one layer: moved with the layer's
// anchors and matrix (origin: the matrix without display scaling), scaled
// for a display-scale copy; with no_clip_transform only scaled. None when
// memory runs out.
vxClipRegion* transform_clip_region(vxClipRegion* region, double anchor_x, double anchor_y, const double matrix[4],
                                    const double origin_matrix[4], int display_scale_copy, int no_clip_transform);
// Frees a private region's mask (the caller frees the record).
void free_clip_region_mask(vxClipRegion* region);

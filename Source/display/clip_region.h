// The clip region record: a rectangle of the output BGPic, optionally with a
// shape (1-bit mask, set = open, most significant bit leftmost).
#pragma once

#include <cstdint>

struct vxMask;

struct vxClipRegion {
  vxClipRegion* next;
  int id;
  void* handle;
  int x, y;
  int width, height;
  vxMask* shape;        // none for a plain rectangle
  int maskBytesPerRow;  // 0 without a shape
  int detached;
  int lockCount;
  int privateCopy;  // a transformed copy made for one layer
};

// What the layer engine uses of clip regions.
// A private copy of the region for one layer: moved with the layer's
// anchors and matrix (origin: the matrix without display scaling), scaled
// for a display-scale copy; with no_clip_transform only scaled. None when
// memory runs out.
vxClipRegion* transform_clip_region(vxClipRegion* region, double anchor_x, double anchor_y, const double matrix[4],
                                    const double origin_matrix[4], int display_scale_copy, int no_clip_transform);
// Frees a private region's mask (the caller frees the record).
void free_clip_region_mask(vxClipRegion* region);
// Frees every detached region that no layer uses any more.
void free_detached_clip_regions();

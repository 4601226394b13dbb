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

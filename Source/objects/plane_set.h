// A picture held as its three planes (bitmap, optional mask, optional alpha
// channel), and freeing any one plane whatever its kind.
#pragma once

#include "gfx/bitmap.h"

inline void free_plane(vxBitmap* p) {
  if (p) bitmap_free(p);
}
inline void free_plane(vxMask* p) { mask_free(p); }
inline void free_plane(vxAlphaChannel* p) { alpha_free(p); }

struct vxPlaneSet {
  vxBitmap* bitmap = nullptr;
  vxMask* mask = nullptr;
  vxAlphaChannel* alpha = nullptr;
  // Frees the planes and forgets them.
  void free_all() {
    free_plane(bitmap);
    free_plane(mask);
    free_plane(alpha);
    bitmap = nullptr;
    mask = nullptr;
    alpha = nullptr;
  }
};

// Planes made for one call, freed when it returns unless handed on.
struct vxOwnedPlanes : vxPlaneSet {
  vxOwnedPlanes() = default;
  vxOwnedPlanes(const vxOwnedPlanes&) = delete;
  vxOwnedPlanes& operator=(const vxOwnedPlanes&) = delete;
  ~vxOwnedPlanes() { free_all(); }
};

// Collision: whether two objects on the picture touch. Rectangles meet with
// their bounds included; objects with a mask or an alpha channel, and clip
// regions with a shape, must also share a pixel where every one of them is
// set. The pixel test is also the event library's hit test of layer
// buttons, and runs for many pairs per frame: it works 64 pixels at a time
// and reads nothing outside the planes it is given.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/errors.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_commands.h"
#include "display/layer_engine.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"

namespace {

// One plane of the pixel test: 1 bit or 1 byte per pixel, with the offset
// from picture coordinates to plane coordinates and the part of the plane
// that holds pixels.
struct Plane {
  const uint8_t* data;
  int64_t bytes_per_row;
  int64_t width, height;
  int64_t dx, dy;  // plane column = picture column + dx
  bool bits;
};

inline uint64_t load_big_endian64(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  return w;
}

// n (1..64) pixels of a row from column c on, left-aligned in the word
// (the first pixel in the most significant bit); pixels outside the plane
// read as clear.
inline uint64_t row_word(const Plane& p, const uint8_t* row, int64_t c, int n) {
  const uint64_t keep = n == 64 ? ~uint64_t(0) : ~(~uint64_t(0) >> n);
  if (p.bits) {
    if (c >= 0 && c + n <= p.width) {
      const int64_t byte = c >> 3;
      const int shift = int(c & 7);
      if (byte + 9 <= p.bytes_per_row) {
        uint64_t w = load_big_endian64(row + byte);
        if (shift) w = (w << shift) | (row[byte + 8] >> (8 - shift));
        return w & keep;
      }
    }
    uint64_t out = 0;
    for (int i = 0; i < n; ++i) {
      const int64_t b = c + i;
      if (b >= 0 && b < p.width && (row[b >> 3] & (0x80 >> (b & 7)))) out |= uint64_t(1) << (63 - i);
    }
    return out;
  }
  uint64_t out = 0;
  for (int i = 0; i < n; ++i) {
    const int64_t b = c + i;
    if (b >= 0 && b < p.width && row[b]) out |= uint64_t(1) << (63 - i);
  }
  return out;
}

Plane mask_plane(const vxMask* m, int64_t dx, int64_t dy) {
  int64_t w = std::min<int64_t>(m->width, int64_t(m->bytes_per_row) * 8);
  return {m->data, m->bytes_per_row, w, m->height, dx, dy, true};
}

Plane alpha_plane(const vxAlphaChannel* a, int64_t dx, int64_t dy) {
  int64_t w = std::min<int64_t>(a->width, a->bytes_per_row);
  return {a->data, a->bytes_per_row, w, a->height, dx, dy, false};
}

// The plane that decides where an object is visible: its mask (the way it
// is drawn when it has both), else its alpha channel, else none.
bool object_plane(const vxMask* mask, const vxAlphaChannel* alpha, int64_t x, int64_t y, int ox, int oy, Plane* out) {
  if (mask && mask->data) {
    *out = mask_plane(mask, int64_t(ox) - x, int64_t(oy) - y);
    return true;
  }
  if (alpha && alpha->data) {
    *out = alpha_plane(alpha, int64_t(ox) - x, int64_t(oy) - y);
    return true;
  }
  return false;
}

bool clip_plane(const vxClipRegion* c, Plane* out) {
  if (!c || !c->shape || !c->shape->data) return false;
  Plane p = mask_plane(c->shape, -int64_t(c->x), -int64_t(c->y));
  p.width = std::min<int64_t>(p.width, c->width);
  p.height = std::min<int64_t>(p.height, c->height);
  *out = p;
  return true;
}

int collide(int64_t x1, int64_t y1, int64_t w1, int64_t h1, const vxMask* mask1, const vxAlphaChannel* alpha1, int ox1,
            int oy1, int64_t x2, int64_t y2, int64_t w2, int64_t h2, const vxMask* mask2, const vxAlphaChannel* alpha2,
            int ox2, int oy2, const vxClipRegion* clip1, const vxClipRegion* clip2) {
  // The rectangles, bounds included.
  if (y1 + h1 - 1 < y2 || y2 + h2 - 1 < y1 || x1 + w1 - 1 < x2 || x2 + w2 - 1 < x1) return 0;
  Plane planes[4];
  int n = 0;
  n += object_plane(mask1, alpha1, x1, y1, ox1, oy1, &planes[n]);
  n += object_plane(mask2, alpha2, x2, y2, ox2, oy2, &planes[n]);
  n += clip_plane(clip1, &planes[n]);
  n += clip_plane(clip2, &planes[n]);
  if (n == 0) return 1;
  // The intersection, narrowed to where every plane has pixels.
  int64_t cx0 = std::max(x1, x2), cy0 = std::max(y1, y2);
  int64_t cx1 = std::min(x1 + w1 - 1, x2 + w2 - 1), cy1 = std::min(y1 + h1 - 1, y2 + h2 - 1);
  for (int i = 0; i < n; ++i) {
    cx0 = std::max(cx0, -planes[i].dx);
    cy0 = std::max(cy0, -planes[i].dy);
    cx1 = std::min(cx1, planes[i].width - 1 - planes[i].dx);
    cy1 = std::min(cy1, planes[i].height - 1 - planes[i].dy);
  }
  if (cx1 < cx0 || cy1 < cy0) return 0;
  const uint8_t* rows[4];
  for (int64_t y = cy0; y <= cy1; ++y) {
    for (int i = 0; i < n; ++i) rows[i] = planes[i].data + (y + planes[i].dy) * planes[i].bytes_per_row;
    for (int64_t x = cx0; x <= cx1; x += 64) {
      const int count = int(std::min<int64_t>(64, cx1 - x + 1));
      uint64_t all = row_word(planes[0], rows[0], x + planes[0].dx, count);
      for (int i = 1; i < n && all; ++i) all &= row_word(planes[i], rows[i], x + planes[i].dx, count);
      if (all) return 1;
    }
  }
  return 0;
}

}  // namespace

int images_collide(int x1, int y1, int w1, int h1, const vxMask* mask1, const vxAlphaChannel* alpha1, int ox1, int oy1,
                   int x2, int y2, int w2, int h2, const vxMask* mask2, const vxAlphaChannel* alpha2, int ox2, int oy2,
                   const vxClipRegion* clip1, const vxClipRegion* clip2) {
  return collide(x1, y1, w1, h1, mask1, alpha1, ox1, oy1, x2, y2, w2, h2, mask2, alpha2, ox2, oy2, clip1, clip2);
}

int objects_collide(const vxCollisionObject& a, const vxCollisionObject& b) {
  return collide(a.x, a.y, a.width, a.height, a.mask, a.alpha, a.ox, a.oy, b.x, b.y, b.width, b.height, b.mask, b.alpha,
                 b.ox, b.oy, a.clip, b.clip);
}

vxErrorCode layer_collision_object(int position, vxCollisionObject* out, int* empty) {
  *out = vxCollisionObject{};
  *empty = 0;
  vxLayer* l = get_layer_by_index(current_bgpic, position);
  if (!l || !l->display) return ERR_LAYER_OUT_OF_RANGE;
  vxLayerParams* r = l->display;
  vxBitmap* bitmap = nullptr;
  vxMask* mask = nullptr;
  vxAlphaChannel* alpha = nullptr;
  if (vxErrorCode rc = get_layer_image(l, r, 1, &bitmap, &mask, &alpha, nullptr, nullptr)) return rc;
  *out = {r->x, r->y, r->width, r->height, mask, alpha, 0, 0, r->clip};
  // A part layer shows its picture from the part's origin on.
  if (l->type == BRUSHPART || l->type == BGPICPART) {
    out->ox = static_cast<vxBrushLayerParams*>(r)->partX;
    out->oy = static_cast<vxBrushLayerParams*>(r)->partY;
  }
  if (const vxClipRegion* c = r->clip) {
    // Cut to the region's rectangle; a region that misses the layer leaves
    // nothing that could touch.
    int64_t x0 = std::max<int64_t>(out->x, c->x), y0 = std::max<int64_t>(out->y, c->y);
    int64_t x1 = std::min<int64_t>(out->x + out->width, int64_t(c->x) + c->width);
    int64_t y1 = std::min<int64_t>(out->y + out->height, int64_t(c->y) + c->height);
    if (x1 <= x0 || y1 <= y0) {
      *empty = 1;
      return 0;
    }
    out->ox += int(x0 - out->x);
    out->oy += int(y0 - out->y);
    out->x = x0;
    out->y = y0;
    out->width = x1 - x0;
    out->height = y1 - y0;
  }
  return 0;
}

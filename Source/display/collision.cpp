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

inline uint64_t load64(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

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
      // The bytes from c's to the last pixel's, all inside the row (the
      // plane's width lies within its rows): one word, plus the ninth byte
      // when the pixels reach into it; near the row's end byte by byte.
      const int64_t byte = c >> 3, last = (c + n - 1) >> 3;
      const int shift = int(c & 7);
      uint64_t w = 0;
      if (byte + 8 <= p.bytes_per_row) {
        w = load_big_endian64(row + byte);
      } else {
        for (int64_t k = byte; k <= last; ++k) w |= uint64_t(row[k]) << (56 - 8 * (k - byte));
      }
      if (shift) {
        w <<= shift;
        if (last >= byte + 8) w |= row[byte + 8] >> (8 - shift);
      }
      return w & keep;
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
  // While every plane is a mask with a whole word left in its row from the
  // column on, 64 pixels come from one load per plane (and the ninth byte
  // when the column is not on a byte's start): the loop that runs for the
  // bulk of two masked pictures.
  bool masks_only = true;
  int64_t fast_end = cx1 - 63;  // the last column that starts a whole word
  for (int i = 0; i < n; ++i) {
    masks_only = masks_only && planes[i].bits;
    fast_end = std::min(fast_end, (planes[i].bytes_per_row - 8) * 8 + 7 - planes[i].dx);
  }
  if (!masks_only) fast_end = cx0 - 1;
  // Two masks whose pixels fall on the same bit of their bytes (pictures
  // placed a multiple of 8 pixels apart, the usual case of equal
  // positions): their bytes meet as they are, 8 at a time, in any byte
  // order, between a head up to the next byte start and a tail.
  if (n == 2 && masks_only && ((cx0 + planes[0].dx) & 7) == ((cx0 + planes[1].dx) & 7)) {
    // Every row is split the same way: a head, whole bytes, a tail.
    const Plane &pa = planes[0], &pb = planes[1];
    const int head = int(std::min<int64_t>((8 - ((cx0 + pa.dx) & 7)) & 7, cx1 - cx0 + 1));
    const int64_t body = cx0 + head;  // the first column on a byte start
    const int64_t bytes = (cx1 - body + 1) >> 3;
    const int64_t tail_x = body + bytes * 8;
    const int tail = int(cx1 - tail_x + 1);
    const int64_t a_off = (body + pa.dx) >> 3, b_off = (body + pb.dx) >> 3;
    for (int64_t y = cy0; y <= cy1; ++y) {
      const uint8_t* ra = pa.data + (y + pa.dy) * pa.bytes_per_row;
      const uint8_t* rb = pb.data + (y + pb.dy) * pb.bytes_per_row;
      if (head && (row_word(pa, ra, cx0 + pa.dx, head) & row_word(pb, rb, cx0 + pb.dx, head))) return 1;
      const uint8_t *a = ra + a_off, *b = rb + b_off;
      int64_t k = 0;
      for (; k + 32 <= bytes; k += 32)
        if ((load64(a + k) & load64(b + k)) | (load64(a + k + 8) & load64(b + k + 8)) |
            (load64(a + k + 16) & load64(b + k + 16)) | (load64(a + k + 24) & load64(b + k + 24)))
          return 1;
      for (; k + 8 <= bytes; k += 8)
        if (load64(a + k) & load64(b + k)) return 1;
      for (; k < bytes; ++k)
        if (a[k] & b[k]) return 1;
      if (tail > 0 && (row_word(pa, ra, tail_x + pa.dx, tail) & row_word(pb, rb, tail_x + pb.dx, tail))) return 1;
    }
    return 0;
  }
  const uint8_t* rows[4];
  for (int64_t y = cy0; y <= cy1; ++y) {
    for (int i = 0; i < n; ++i) rows[i] = planes[i].data + (y + planes[i].dy) * planes[i].bytes_per_row;
    int64_t x = cx0;
    for (; x <= fast_end; x += 64) {
      uint64_t all = ~uint64_t(0);
      for (int i = 0; i < n; ++i) {
        const int64_t c = x + planes[i].dx, byte = c >> 3;
        const int shift = int(c & 7);
        const uint8_t* r = rows[i] + byte;
        const unsigned ninth = byte + 8 < planes[i].bytes_per_row ? r[8] : 0u;
        all &= (load_big_endian64(r) << shift) | (uint64_t(ninth) >> (8 - shift));
      }
      if (all) return 1;
    }
    for (; x <= cx1; x += 64) {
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

// A small reference compositor for layer tests, written from the blend steps
// of the pixel engine (c + ((level * (n - c)) >> 8) per channel) and not from
// its kernels: it says what a picture of layers drawn bottom to top must look
// like, so that tests compare the engine's pictures with it.
#pragma once

#include <cstdint>
#include <vector>

namespace vxtest {

// c + ((level * (n - c)) >> 8) per channel, the shift rounding down.
inline uint32_t blend_step(uint32_t c, uint32_t n, int level) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    int a = int((c >> shift) & 0xFF), b = int((n >> shift) & 0xFF);
    out |= uint32_t((a + ((level * (b - a)) >> 8)) & 0xFF) << shift;
  }
  return out;
}

// A picture as the reference reads it: 0xRRGGBB colours, and a mask (1
// visible) or an alpha plane (0..255), each empty when the picture has none.
struct RefPicture {
  int width = 0, height = 0;
  std::vector<uint32_t> colour;
  std::vector<int> mask;
  std::vector<int> alpha;
};

// One layer: the part (part_x, part_y, w, h) of the picture with its
// top-left at (x, y), tinted and transparent as layers are.
struct RefLayer {
  const RefPicture* picture;
  int x, y;
  int part_x, part_y, w, h;
  int tint = 0, tint_colour = 0, transparency = 0;
};

// Draws the layer onto the canvas (width x height colours).
inline void draw_ref_layer(std::vector<uint32_t>& canvas, int width, int height, const RefLayer& l) {
  const RefPicture& p = *l.picture;
  if (l.transparency >= 255) return;  // fully transparent: nothing changes
  bool masked = !p.mask.empty(), with_alpha = !p.alpha.empty();
  for (int j = 0; j < l.h; ++j)
    for (int i = 0; i < l.w; ++i) {
      int x = l.x + i, y = l.y + j;
      if (x < 0 || y < 0 || x >= width || y >= height) continue;
      int k = (l.part_y + j) * p.width + l.part_x + i;
      uint32_t s = p.colour[k], &d = canvas[size_t(y) * width + x];
      if (l.tint) s = blend_step(s, uint32_t(l.tint_colour), l.tint);
      if (l.transparency) {
        // Blended at 255 - transparency, through the alpha (scaled by the
        // level) or the mask.
        int level = 255 - l.transparency;
        if (with_alpha) {
          int a = level * p.alpha[k] / 255;
          d = a == 0 ? d : a == 255 ? s : blend_step(d, s, a);
        } else if (!masked || p.mask[k]) {
          d = blend_step(s, d, 255 - level);
        }
      } else if (masked) {
        if (p.mask[k]) d = s;
      } else if (with_alpha) {
        int a = p.alpha[k];
        d = a == 0 ? d : a == 255 ? s : blend_step(d, s, a);
      } else {
        d = s;
      }
    }
}

}  // namespace vxtest

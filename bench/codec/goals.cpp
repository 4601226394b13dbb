/*
 * Supplies the codec benchmarks' goals as one table, each row pairing a measured benchmark with a
 * baseline and a limit; it is built on the first call and handed out by reference from then on.
 */
#include "ratios.h"

namespace bench_gfx {

// 1920 x 1080 ARGB words are 8.29 MB: 200 MB/s of pixels is 41.5 ms.
const std::vector<Goal>& goals() {
  // Rows against giflib carry 1.20; the others carry 0 there and 41.5 after it.
  static const std::vector<Goal> list = {
      {"GIF 1920x1080 picture vs giflib DGifSlurp", "BM_gif_picture_ours", "BM_gif_picture_giflib", false, 1.20},
      {"GIF 100 x 320x240 anim vs giflib DGifSlurp", "BM_gif_anim_ours", "BM_gif_anim_giflib", false, 1.20},
      {"GIF anim, changed rectangles, vs DGifSlurp", "BM_gif_anim_rects_ours", "BM_gif_anim_rects_giflib", false, 1.20},
      {"ILBM 24 planes 1920x1080 >= 200 MB/s", "BM_ilbm24", "BM_memcpy_picture", false, 0, 41.5},
      {"ILBM 8 planes 1920x1080 >= 200 MB/s", "BM_ilbm8", "BM_memcpy_picture", false, 0, 41.5},
      {"BMP 24 bits 1920x1080 >= 200 MB/s", "BM_bmp24", "BM_memcpy_picture", false, 0, 41.5},
      {"BMP 8 bits 1920x1080 >= 200 MB/s", "BM_bmp8", "BM_memcpy_picture", false, 0, 41.5},
  };
  return list;
}

}  // namespace bench_gfx

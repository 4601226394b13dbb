// The operations every effect routine shares, on their own: steps, frame
// counts, the clipped blit, masks made alpha channels, and the layer-mode
// blit's flags on small planes.
#include <gtest/gtest.h>

#include <vector>

#include "fx/effect.h"
#include "gfx/bitmap.h"

namespace {

TEST(EffectOps, StepsAndFrameCounts) {
  struct Step {
    int speed, size, step;
  };
  const Step steps[] = {{FASTSPEED, 640, 21},   {NORMALSPEED, 640, 9}, {SLOWSPEED, 640, 3},
                        {DEFAULTSPEED, 640, 1}, {5, 640, 5},           {NORMALSPEED, 50, 1},
                        {-7, 640, 1},           {0, 640, 1},           {2147483647, 3, 2147483647}};
  for (const Step& s : steps) EXPECT_EQ(fx_speed_to_step(s.speed, s.size, 70, 30, 200), s.step) << s.speed;
  struct Count {
    int distance, step, exact, frames;
  };
  const Count counts[] = {{630, 10, 0, 64},
                          {631, 10, 0, 65},
                          {630, 10, 1, 63},
                          {0, 10, 0, 1},
                          {-5, 10, 0, 1},
                          {631, 9, 0, 72},
                          {2147483647, 1, 0, 2147483647}};
  for (const Count& c : counts) EXPECT_EQ(fx_frame_count(c.distance, c.step, c.exact), c.frames) << c.distance;
}

vxBitmap* numbered(int w, int h) {
  vxBitmap* b = bitmap_new(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bitmap_plot_pixel(b, x, y, uint32_t(y * 1000 + x), 0);
  return b;
}

TEST(EffectOps, ClippedBlitShiftsAPieceThatStartsBeforeItsSource) {
  vxBitmap* src = numbered(200, 4);
  vxBitmap* dst = bitmap_new(200, 4);
  bitmap_fill_rect(dst, 0, 0, 200, 4, 0xFFFFFF);
  fx_clipped_blit(src, -5, 0, dst, 10, 0, 100, 1, 200, 4, 200, 4);
  // 95 columns from source column 0 land at column 15.
  EXPECT_EQ(bitmap_read_pixel(dst, 14, 0, 0), 0xFFFFFFu);
  EXPECT_EQ(bitmap_read_pixel(dst, 15, 0, 0), 0u);
  EXPECT_EQ(bitmap_read_pixel(dst, 109, 0, 0), 94u);
  EXPECT_EQ(bitmap_read_pixel(dst, 110, 0, 0), 0xFFFFFFu);
  // Nothing past either bitmap, nothing for an empty rectangle.
  fx_clipped_blit(src, 150, 0, dst, 190, 3, 100, 100, 200, 4, 200, 4);
  EXPECT_EQ(bitmap_read_pixel(dst, 199, 3, 0), 159u);  // source row 0 at row 3
  fx_clipped_blit(src, -300, 0, dst, 0, 0, 100, 1, 200, 4, 200, 4);
  EXPECT_EQ(bitmap_read_pixel(dst, 0, 0, 0), 0xFFFFFFu);
  bitmap_free(src);
  bitmap_free(dst);
}

TEST(EffectOps, MaskToAlphaAndAlphaMaps) {
  vxMask* mask = mask_new(nullptr, 10, 2, 1);
  mask->data[0] = 0xA0;
  mask->data[1] = 0x40;
  vxAlphaChannel* alpha = alpha_new(10, 2, 1);
  mask_to_alpha(mask, alpha, 10, 1);
  EXPECT_EQ(std::vector<uint8_t>(alpha->data, alpha->data + 10),
            (std::vector<uint8_t>{255, 0, 255, 0, 0, 0, 0, 0, 0, 255}));
  make_alpha_map(alpha, nullptr, nullptr, 10, 2);
  EXPECT_EQ(std::vector<uint8_t>(alpha->data, alpha->data + 20), std::vector<uint8_t>(20, 255));
  vxAlphaChannel* source = alpha_new(10, 2, 1);
  source->data[13] = 77;
  make_alpha_map(alpha, nullptr, source, 10, 2);
  EXPECT_EQ(std::vector<uint8_t>(alpha->data, alpha->data + 20), std::vector<uint8_t>(source->data, source->data + 20));
  mask_free(mask);
  alpha_free(alpha);
  alpha_free(source);
}

TEST(EffectOps, TheLayerModeBlitsFlags) {
  const int W = 12, H = 6;
  vxBitmap* src = numbered(W, H);
  vxMask* src_mask = mask_new(nullptr, W, H, 1);
  for (int x = 0; x < W; x += 2) bitmap_plot_pixel(src_mask, x, 1, MASKVISIBLE, 1);
  vxBitmap* dst = bitmap_new(W, H);
  bitmap_fill_rect(dst, 0, 0, W, H, 0x123456);
  vxAlphaChannel* dst_alpha = alpha_new(W, H, 0);
  std::fill(dst_alpha->data, dst_alpha->data + W * H, uint8_t(200));
  vxMask* dst_mask = mask_new(nullptr, W, H, 1);

  // Erasing clears the transparency and leaves the colour.
  fx_blit(src, 0, 0, dst, nullptr, dst_alpha, 2, 1, 4, 3, W, H, W, H, nullptr, nullptr, nullptr, FXBLIT_ERASE);
  EXPECT_EQ(dst_alpha->data[1 * W + 2], 0);
  EXPECT_EQ(dst_alpha->data[1 * W + 6], 200);
  EXPECT_EQ(bitmap_read_pixel(dst, 2, 1, 0), 0x123456u);

  // A copy takes the source's mask as it is, and its colour everywhere.
  fx_blit(src, 0, 1, dst, dst_mask, nullptr, 0, 0, W, 1, W, H, W, H, src_mask, nullptr, nullptr, 0);
  EXPECT_EQ(bitmap_read_pixel(dst_mask, 0, 0, 1), 1u);
  EXPECT_EQ(bitmap_read_pixel(dst_mask, 1, 0, 1), 0u);
  EXPECT_EQ(bitmap_read_pixel(dst, 1, 0, 0), 1001u);
  // Merging keeps what was set; drawing through leaves hidden pixels alone.
  bitmap_plot_pixel(dst_mask, 1, 0, MASKVISIBLE, 1);
  bitmap_fill_rect(dst, 0, 0, W, 1, 0x123456);
  fx_blit(src, 0, 1, dst, dst_mask, nullptr, 0, 0, W, 1, W, H, W, H, src_mask, nullptr, nullptr,
          FXBLIT_MERGE | FXBLIT_THROUGH);
  EXPECT_EQ(bitmap_read_pixel(dst_mask, 1, 0, 1), 1u);
  EXPECT_EQ(bitmap_read_pixel(dst, 1, 0, 0), 0x123456u);
  EXPECT_EQ(bitmap_read_pixel(dst, 2, 0, 0), 1002u);
  // An opaque source sets the whole rectangle of the mask; a negative source
  // corner draws nothing.
  fx_blit(src, 0, 0, dst, dst_mask, nullptr, 0, 3, 3, 2, W, H, W, H, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(bitmap_read_pixel(dst_mask, 2, 4, 1), 1u);
  fx_blit(src, -1, 0, dst, dst_mask, nullptr, 0, 5, W, 1, W, H, W, H, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(bitmap_read_pixel(dst_mask, 0, 5, 1), 0u);
  bitmap_free(src);
  bitmap_free(dst);
  mask_free(src_mask);
  mask_free(dst_mask);
  alpha_free(dst_alpha);
}

}  // namespace

/*
 * Lists the speed goals that the main program checks after the benchmarks have run. It looks up
 * both names of a goal among the collected times, so they must match the registered benchmark
 * names exactly; a goal whose own time is absent is passed over without a message. A true flag
 * with 0.80 asks for 80 percent of the baseline's speed, so 10 ms against 8 ms just meets it,
 * while false with 1.50 allows one and a half times its time.
 */
#include "ratios.h"

namespace bench_gfx {

const std::vector<Goal>& goals() {
  // Entries without a baseline are judged by the last value, the budget in milliseconds; their
  // target of 0 is not used.
  static const std::vector<Goal> list = {
      {"copy 1920x1080 vs memcpy (speed share)", "BM_blit_copy_32", "BM_memcpy", true, 0.80},
      {"fill 1920x1080 vs memset (speed share)", "BM_fill_rect_32", "BM_memset", true, 0.80},
      {"alpha bitmap vs pixman OVER a8 (speed)", "BM_blt_alpha_bitmap_32", "BM_pixman_over_a8", true, 1.00},
      {"alpha channel vs pixman OVER solid a8", "BM_blt_alpha_channel_32", "BM_pixman_over_solid_a8", true, 1.00},
      {"blend level vs pixman OVER const mask", "BM_blend_pixels_32", "BM_pixman_over_const_mask", true, 1.00},
      {"bilinear scale 1920x1080->1280x720 vs cv::resize (time)", "BM_scale_pixels_smooth", "BM_cv_resize_linear",
       false, 1.50},
      {"nearest scale vs cv::resize nearest (time)", "BM_scale_pixels_nearest", "BM_cv_resize_nearest", false, 1.50},
      {"30 deg rotation 1024x1024 vs cv::warpAffine (time)", "BM_transform_pixels_smooth", "BM_cv_warp_linear", false,
       1.50},
      {"30 deg rotation nearest vs cv::warpAffine (time)", "BM_transform_pixels_nearest", "BM_cv_warp_nearest", false,
       1.50},
      {"water radial 1920x1080 (60 Hz frame)", "BM_water_radial", nullptr, false, 0, 16.7},
      {"water horizontal 1920x1080 (60 Hz frame)", "BM_water_horizontal", nullptr, false, 0, 16.7},
      {"water radial with alpha (60 Hz frame)", "BM_water_radial_alpha", nullptr, false, 0, 16.7},
      {"swirl 1920x1080 (60 Hz frame)", "BM_swirl", nullptr, false, 0, 16.7},
      {"swirl with alpha (60 Hz frame)", "BM_swirl_alpha", nullptr, false, 0, 16.7},
  };
  return list;
}

}  // namespace bench_gfx

/*
 * Holds the targets for the sound benchmarks in one list, built on first use. Rows pair two
 * benchmarks with a ratio, except the mix, which has a fixed time. Names must match the registered
 * ones, including suffixes such as "/0/min_time:3.000".
 */
#include "ratios.h"

namespace bench_gfx {

// One device buffer of 1024 frames at 48000 Hz lasts 21.33 ms; 1% of it is
// 0.213 ms.
const std::vector<Goal>& goals() {
  static const std::vector<Goal> list = {
      {"module 10 s 48 kHz vs libxmp (nearest)", "BM_module_ours", "BM_module_libxmp", true, 1.00},
      {"module 10 s 48 kHz vs libopenmpt (filter 1)", "BM_module_ours", "BM_module_libopenmpt", true, 1.00},
      {"mix 8 looping samples, 1024 frames < 1%", "BM_mix_8_channels", nullptr, false, 0, 0.2133},
      {"decode 5 min MP3 vs bare sf_readf_float", "BM_decode_ours/0/min_time:3.000",
       "BM_decode_libsndfile/0/min_time:3.000", false, 1.10},
      {"decode 5 min Ogg Vorbis vs bare sf_readf_float", "BM_decode_ours/1/min_time:3.000",
       "BM_decode_libsndfile/1/min_time:3.000", false, 1.10},
  };
  return list;
}

}  // namespace bench_gfx

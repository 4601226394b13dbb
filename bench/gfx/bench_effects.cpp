// The water and swirl transition kernels on 1920 x 1080 ARGB32 pictures,
// against the 60 Hz frame budget of 16.7 ms.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "gfx/water_swirl.h"

namespace {

constexpr int W = 1920, H = 1080;

// Inputs and outputs shared by the water and swirl runs. Alpha is 255 throughout, so the alpha
// runs meet no transparent pixel.
struct Pictures {
  std::vector<uint32_t> nw, old, out;
  std::vector<uint8_t> alpha, out_alpha;
  Pictures()
      : nw(size_t(W) * H), old(size_t(W) * H), out(size_t(W) * H), alpha(size_t(W) * H, 255), out_alpha(size_t(W) * H) {
    std::mt19937 rng(3);
    for (auto& p : nw) p = rng() & 0xFFFFFF;
    for (auto& p : old) p = rng() & 0xFFFFFF;
  }
};
Pictures& pictures() {
  static Pictures p;
  return p;
}

// Times fx_water_32 alone, as the tables are allocated and filled before the loop. Without
// with_alpha the alpha pointer is null, though the output plane is still passed.
void run_water(benchmark::State& s, int mode, bool with_alpha) {
  Pictures& pic = pictures();
  const int frames = 120;
  // The wave table has room for each frame and row, 120 * 1080 = 129600 entries, and distance for
  // each pixel. p only points at these vectors, so they must live until the loop ends.
  std::vector<int32_t> wave(size_t(frames) * H), distance(size_t(W) * H), columns(W), rows(H);
  vxWaterParams p{pic.nw.data(),
                  pic.old.data(),
                  pic.out.data(),
                  W,
                  W,
                  W,
                  wave.data(),
                  distance.data(),
                  columns.data(),
                  rows.data(),
                  mode,
                  W,
                  H,
                  frames,
                  10,
                  0,
                  with_alpha ? pic.alpha.data() : nullptr,
                  W,
                  pic.out_alpha.data(),
                  W};
  fx_water_tables(&p, 60, 10);
  int frame = 0;
  for (auto _ : s) {
    fx_water_32(&p, frame);
    // 7 and 120 share no factor, so the steps 0, 7, .. 119, 6, .. reach all 120 frames before one
    // repeats, and a long run averages the whole transition rather than one frame.
    frame = (frame + 7) % frames;
    benchmark::ClobberMemory();
  }
}
void BM_water_radial(benchmark::State& s) { run_water(s, 1, false); }
BENCHMARK(BM_water_radial)->Unit(benchmark::kMillisecond);
void BM_water_horizontal(benchmark::State& s) { run_water(s, 2, false); }
BENCHMARK(BM_water_horizontal)->Unit(benchmark::kMillisecond);
void BM_water_radial_alpha(benchmark::State& s) { run_water(s, 1, true); }
BENCHMARK(BM_water_radial_alpha)->Unit(benchmark::kMillisecond);

void run_swirl(benchmark::State& s, bool with_alpha) {
  Pictures& pic = pictures();
  // One falloff per pixel makes 1920 * 1080 * 8 bytes, about 16.6 MB.
  std::vector<double> falloff(size_t(W) * H), sine(VX_SWIRL_TABLE_SIZE), cosine(VX_SWIRL_TABLE_SIZE);
  std::vector<uint16_t> radius(size_t(W) * H);
  vxSwirlParams p{pic.nw.data(),
                  pic.old.data(),
                  pic.out.data(),
                  W,
                  W,
                  W,
                  falloff.data(),
                  sine.data(),
                  cosine.data(),
                  10,
                  W,
                  H,
                  0,
                  with_alpha ? pic.alpha.data() : nullptr,
                  W,
                  pic.out_alpha.data(),
                  W,
                  radius.data()};
  fx_swirl_tables(&p);
  int frame = 0;
  for (auto _ : s) {
    fx_swirl_32(&p, frame);
    // 720 / 16 = 45, so the run goes through the 45 frames 0, 16, .. 704 and then starts again at
    // 0.
    frame = (frame + 16) % 720;
    benchmark::ClobberMemory();
  }
}
void BM_swirl(benchmark::State& s) { run_swirl(s, false); }
BENCHMARK(BM_swirl)->Unit(benchmark::kMillisecond);
void BM_swirl_alpha(benchmark::State& s) { run_swirl(s, true); }
BENCHMARK(BM_swirl_alpha)->Unit(benchmark::kMillisecond);

}  // namespace

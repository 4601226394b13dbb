// The pixel collision test: two fully overlapping 256 x 256 masked pictures
// whose masks never meet (alternate columns set in each, so no early exit),
// against a row-wise 64-bit AND of the same two masks written here, in the
// same run. Before timing both sides are checked: both answer "no
// collision", and both answer "collision" once one bit of the second mask
// is moved under a set bit of the first.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../collector.h"
#include "display/layer_commands.h"
#include "gfx/bitmap.h"

namespace {

constexpr int N = 256;

struct Masks {
  vxMask* a = mask_new(nullptr, N, N, 1);
  vxMask* b = mask_new(nullptr, N, N, 1);
  Masks() {
    for (int y = 0; y < N; ++y) {
      std::memset(a->data + size_t(y) * a->bytes_per_row, 0xAA, N / 8);
      std::memset(b->data + size_t(y) * b->bytes_per_row, 0x55, N / 8);
    }
  }
  ~Masks() {
    mask_free(a);
    mask_free(b);
  }
};

Masks& masks() {
  static Masks m;
  return m;
}

int ours(const Masks& m) {
  return images_collide(0, 0, N, N, m.a, nullptr, 0, 0, 0, 0, N, N, m.b, nullptr, 0, 0, nullptr, nullptr);
}

// The baseline: every row's words ANDed, stopping at the first one set.
int row_and(const Masks& m) {
  for (int y = 0; y < N; ++y) {
    const uint8_t* ra = m.a->data + size_t(y) * m.a->bytes_per_row;
    const uint8_t* rb = m.b->data + size_t(y) * m.b->bytes_per_row;
    for (int x = 0; x < N / 8; x += 8) {
      uint64_t wa, wb;
      std::memcpy(&wa, ra + x, 8);
      std::memcpy(&wb, rb + x, 8);
      if (wa & wb) return 1;
    }
  }
  return 0;
}

bool check() {
  Masks& m = masks();
  // Shifted by 2 the masks still never meet, by 3 they do.
  auto shifted = [&](int dx) {
    return images_collide(0, 0, N, N, m.a, nullptr, 0, 0, dx, 0, N, N, m.b, nullptr, 0, 0, nullptr, nullptr);
  };
  bool ok = ours(m) == 0 && row_and(m) == 0 && shifted(2) == 0 && shifted(3) == 1;
  // The last pixel of the last row set in both: found by both.
  uint8_t& last = m.b->data[size_t(N - 1) * m.b->bytes_per_row + N / 8 - 1];
  const uint8_t saved = last;
  last |= 0x80;
  ok = ok && ours(m) == 1 && row_and(m) == 1;
  last = saved;
  if (!ok) std::printf("CHECK FAILED: the two sides do not agree on the masks\n");
  return ok;
}

void BM_images_collide(benchmark::State& state) {
  const Masks& m = masks();
  for (auto _ : state) benchmark::DoNotOptimize(ours(m));
}
BENCHMARK(BM_images_collide);

// For the record, without a goal: the second picture 2 pixels to the right
// (the masks still never meet), so that its bits fall elsewhere in their
// bytes and every word is shifted.
void BM_images_collide_shifted(benchmark::State& state) {
  const Masks& m = masks();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        images_collide(0, 0, N, N, m.a, nullptr, 0, 0, 2, 0, N, N, m.b, nullptr, 0, 0, nullptr, nullptr));
}
BENCHMARK(BM_images_collide_shifted);

void BM_row_and(benchmark::State& state) {
  const Masks& m = masks();
  for (auto _ : state) benchmark::DoNotOptimize(row_and(m));
}
BENCHMARK(BM_row_and);

using Collector = vxbench::RunCollector;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!check()) return 1;
  Collector c;
  benchmark::RunSpecifiedBenchmarks(&c);
  if (c.seconds.count("BM_images_collide") && c.seconds.count("BM_row_and")) {
    double o = c.seconds["BM_images_collide"] * 1e6, b = c.seconds["BM_row_and"] * 1e6;
    std::printf("\n%-48s %10s %10s %8s  %s\n", "goal", "ours us", "base us", "ratio", "target");
    std::printf("%-48s %10.3f %10.3f %8.2f  <= 2.00 %s\n", "images_collide 256x256 vs row-wise 64-bit AND", o, b, o / b,
                o / b <= 2.0 ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  return 0;
}

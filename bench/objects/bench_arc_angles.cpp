// Arcs whose angles lie near the ends of the integer range against the same
// arcs with their angles reduced to one turn: the outline of either is the
// same, and reducing the angles must cost next to nothing, so that a script
// that keeps adding to an angle never waits on a loop that runs a turn at a
// time (millions of turns for the largest angles). Before timing, each pair
// of outlines is checked to be equal. After the table the goal is printed
// with its ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../collector.h"
#include "display/transform.h"
#include "objects/draw.h"

namespace {

struct ArcCase {
  int start, end, clockwise;
};

// A clockwise arc from near the top of the range round to 90 degrees, and a
// counter-clockwise one that sweeps back from near the top of the range.
const ArcCase kHuge[] = {{2147483647 - 30, 90, 1}, {10, 2147483647 - 30, 0}};
const ArcCase kSmall[] = {{(2147483647 - 30) % 360, 90, 1}, {10, 97, 0}};

vxShape arc(const ArcCase& c) {
  vxShape s{};
  s.type = ARC;
  s.width = 41;
  s.height = 21;
  s.style = get_draw_style();
  init_transform(&s.transform);
  s.startAngle = c.start;
  s.endAngle = c.end;
  s.clockwise = c.clockwise;
  return s;
}

int outline_points(const ArcCase (&cases)[2], vxDPoint* out) {
  int n = 0;
  for (const ArcCase& c : cases) {
    vxShape s = arc(c);
    n += build_shape_outline(&s, s.width, s.height, out, VX_DRAW_POINTS);
  }
  return n;
}

bool same_outlines() {
  std::vector<vxDPoint> a(VX_DRAW_POINTS), b(VX_DRAW_POINTS);
  for (int k = 0; k < 2; ++k) {
    vxShape huge = arc(kHuge[k]), small = arc(kSmall[k]);
    int n = build_shape_outline(&huge, huge.width, huge.height, a.data(), VX_DRAW_POINTS);
    int m = build_shape_outline(&small, small.width, small.height, b.data(), VX_DRAW_POINTS);
    if (n != m || n < 2) return false;
    for (int i = 0; i < n; ++i)
      if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
  }
  return true;
}

void BM_arc_huge_angles(benchmark::State& state) {
  std::vector<vxDPoint> out(VX_DRAW_POINTS);
  for (auto _ : state) benchmark::DoNotOptimize(outline_points(kHuge, out.data()));
}
BENCHMARK(BM_arc_huge_angles)->Unit(benchmark::kMicrosecond)->Repetitions(10);

void BM_arc_small_angles(benchmark::State& state) {
  std::vector<vxDPoint> out(VX_DRAW_POINTS);
  for (auto _ : state) benchmark::DoNotOptimize(outline_points(kSmall, out.data()));
}
BENCHMARK(BM_arc_small_angles)->Unit(benchmark::kMicrosecond)->Repetitions(10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (init_draw_library() != 0) {
    std::fprintf(stderr, "bench_arc_angles: the draw library does not start\n");
    return 1;
  }
  if (!same_outlines()) {
    std::fprintf(stderr, "bench_arc_angles: the outlines of huge and reduced angles differ\n");
    return 1;
  }
  vxbench::FastestCollector c;
  benchmark::RunSpecifiedBenchmarks(&c);
  const char* ours = "BM_arc_huge_angles";
  const char* base = "BM_arc_small_angles";
  int rc = 0;
  if (c.seconds.count(ours) && c.seconds.count(base)) {
    double o = c.seconds[ours] * 1e6, b = c.seconds[base] * 1e6;
    bool met = o / b <= 2.00;
    std::printf("\n%-52s %10s %10s %8s  %s\n", "goal", "ours us", "base us", "ratio", "target");
    std::printf("%-52s %10.3f %10.3f %8.2f  <= 2.00 %s\n", "two arcs of huge angles vs the same arcs reduced", o, b,
                o / b, met ? "met" : "MISSED");
    rc = met ? 0 : 1;
  }
  free_draw_library();
  benchmark::Shutdown();
  return rc;
}

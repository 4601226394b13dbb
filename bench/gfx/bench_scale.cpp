// Bilinear scaling and rotation against OpenCV's single-threaded cv::resize
// and cv::warpAffine on the same pictures.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "gfx/bitmap_ops.h"
#include "gfx/scale.h"

namespace {

// Red grows with x and green with y, while the low byte is noise: at x = 960 of 1920 red is 960 *
// 255 / 1920 = 127. The seed is fixed, so a given size yields the same picture in each run.
std::vector<uint32_t> random_picture(int w, int h) {
  std::vector<uint32_t> p(size_t(w) * h);
  std::mt19937 rng(2);
  // Smooth-ish content: a gradient with noise, like a photograph.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p[size_t(y) * w + x] = (uint32_t((x * 255) / w) << 16 | uint32_t((y * 255) / h) << 8 | (rng() & 0xFF));
  return p;
}

// Both sides scale by the same 1920 / 1280 = 1080 / 720 = 1.5 and write to the same dst. The
// tables have one entry more than the destination has columns and rows.
struct ScaleCase {
  std::vector<uint32_t> src = random_picture(1920, 1080), dst = std::vector<uint32_t>(1280 * 720);
  std::vector<int64_t> xt = std::vector<int64_t>(1281), yt = std::vector<int64_t>(721);
};
ScaleCase& scale_case() {
  static ScaleCase c;
  return c;
}

void BM_scale_pixels_smooth(benchmark::State& s) {
  ScaleCase& c = scale_case();
  vxScaleParams p{};
  p.source_pixels = c.src.data(), p.destination_pixels = c.dst.data();
  p.source_width = 1920, p.source_height = 1080, p.destination_width = 1280, p.destination_height = 720;
  p.source_pixels_per_row = 1920, p.destination_pixels_per_row = 1280;
  p.smooth = 1, p.format = ARGB32, p.bytes_per_pixel = 4;
  p.x_table = c.xt.data(), p.y_table = c.yt.data();
  for (auto _ : s) {
    scale_pixels(&p);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_scale_pixels_smooth)->Unit(benchmark::kMillisecond);

void BM_cv_resize_linear(benchmark::State& s) {
  // This setting holds for the whole process, so it also stays in force for the benchmarks that
  // run later.
  cv::setNumThreads(1);
  ScaleCase& c = scale_case();
  // cv::Mat takes rows before columns and wraps the vectors without copying or owning them. As dst
  // already has the size and type of the result, cv::resize writes into it instead of allocating.
  cv::Mat src(1080, 1920, CV_8UC4, c.src.data()), dst(720, 1280, CV_8UC4, c.dst.data());
  for (auto _ : s) {
    cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_cv_resize_linear)->Unit(benchmark::kMillisecond);

void BM_scale_pixels_nearest(benchmark::State& s) {
  ScaleCase& c = scale_case();
  // The braces zero the members not set below; smooth stays 0, which is what sets this run apart
  // from the smooth one.
  vxScaleParams p{};
  p.source_pixels = c.src.data(), p.destination_pixels = c.dst.data();
  p.source_width = 1920, p.source_height = 1080, p.destination_width = 1280, p.destination_height = 720;
  p.source_pixels_per_row = 1920, p.destination_pixels_per_row = 1280;
  p.format = ARGB32, p.bytes_per_pixel = 4;
  p.x_table = c.xt.data(), p.y_table = c.yt.data();
  for (auto _ : s) {
    scale_pixels(&p);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_scale_pixels_nearest)->Unit(benchmark::kMillisecond);

void BM_cv_resize_nearest(benchmark::State& s) {
  cv::setNumThreads(1);
  ScaleCase& c = scale_case();
  cv::Mat src(1080, 1920, CV_8UC4, c.src.data()), dst(720, 1280, CV_8UC4, c.dst.data());
  for (auto _ : s) {
    cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_NEAREST);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_cv_resize_nearest)->Unit(benchmark::kMillisecond);

// A 1024 x 1024 picture turned by 30 degrees and the box that holds it, about 1024 * (0.866 + 0.5)
// = 1399 pixels a side. Both libraries use this one matrix and destination.
struct RotateCase {
  std::vector<uint32_t> src = random_picture(1024, 1024), dst;
  double m6[6];
  int w = 0, h = 0;
  RotateCase() {
    double t = 30 * std::numbers::pi / 180;
    double m4[4] = {std::cos(t), std::sin(t), -std::sin(t), std::cos(t)}, minx, miny;
    matrix_rect_size(m4, 1024, 1024, &w, &h, &minx, &miny);
    // Subtracting the box's minimum moves its top left corner to the origin, so the turned picture
    // has no negative coordinates.
    double m[6] = {m4[0], m4[1], m4[2], m4[3], -minx, -miny};
    std::copy(m, m + 6, m6);
    // Can only be sized here, once matrix_rect_size has filled in w and h.
    dst.assign(size_t(w) * h, 0);
  }
};
RotateCase& rotate_case() {
  static RotateCase c;
  return c;
}

void run_transform(benchmark::State& s, int smooth) {
  RotateCase& c = rotate_case();
  vxTransformParams p{};
  p.source_pixels = c.src.data(), p.destination_pixels = c.dst.data();
  p.source_width = 1024, p.source_height = 1024, p.source_pixels_per_row = 1024;
  p.destination_width = c.w, p.destination_height = c.h, p.destination_pixels_per_row = c.w;
  p.matrix = c.m6, p.smooth = smooth, p.format = ARGB32, p.bytes_per_pixel = 4;
  for (auto _ : s) {
    transform_pixels(&p);
    benchmark::ClobberMemory();
  }
}
void BM_transform_pixels_smooth(benchmark::State& s) { run_transform(s, 1); }
BENCHMARK(BM_transform_pixels_smooth)->Unit(benchmark::kMillisecond);
void BM_transform_pixels_nearest(benchmark::State& s) { run_transform(s, 0); }
BENCHMARK(BM_transform_pixels_nearest)->Unit(benchmark::kMillisecond);

void run_warp(benchmark::State& s, int interpolation) {
  cv::setNumThreads(1);
  RotateCase& c = rotate_case();
  cv::Mat src(1024, 1024, CV_8UC4, c.src.data()), dst(c.h, c.w, CV_8UC4, c.dst.data());
  // m6 is stored by columns: x' = m6[0] x + m6[2] y + m6[4] and y' = m6[1] x + m6[3] y + m6[5].
  // OpenCV wants the two rows one after the other, hence the changed order. The matrix maps source
  // to destination; warpAffine inverts it itself.
  cv::Mat m = (cv::Mat_<double>(2, 3) << c.m6[0], c.m6[2], c.m6[4], c.m6[1], c.m6[3], c.m6[5]);
  for (auto _ : s) {
    // BORDER_TRANSPARENT leaves destination pixels alone that fall outside the source. That is a
    // good part of the box: 1 - 1024^2 / 1399^2, about 46 percent.
    cv::warpAffine(src, dst, m, dst.size(), interpolation, cv::BORDER_TRANSPARENT);
    benchmark::ClobberMemory();
  }
}
void BM_cv_warp_linear(benchmark::State& s) { run_warp(s, cv::INTER_LINEAR); }
BENCHMARK(BM_cv_warp_linear)->Unit(benchmark::kMillisecond);
void BM_cv_warp_nearest(benchmark::State& s) { run_warp(s, cv::INTER_NEAREST); }
BENCHMARK(BM_cv_warp_nearest)->Unit(benchmark::kMillisecond);

}  // namespace

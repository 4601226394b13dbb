#include "gfx/coverage_canvas.h"

#include <algorithm>
#include <exception>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

struct vxCoverageImage {
  cv::Mat rows;  // the padded rows
  cv::Mat view;  // width x height over them
};

namespace {

// OpenCV keeps its coordinates in fixed point; points far outside any canvas
// are brought closer so that nothing overflows inside it.
constexpr int kFar = 1 << 24;
cv::Point point(int64_t x, int64_t y) {
  return {int(std::clamp<int64_t>(x, -kFar, kFar)), int(std::clamp<int64_t>(y, -kFar, kFar))};
}

int line_type(int antialias) { return antialias ? cv::LINE_AA : cv::LINE_8; }

}  // namespace

void coverage_image_create(int width, int height, vxCoverageImage** out_image, uint8_t** out_data, int* out_step) {
  *out_image = nullptr;
  if (width <= 0 || height <= 0) return;
  const int64_t step = (int64_t(width) + 3) & ~int64_t(3);
  if (step > INT32_MAX || step * height > (int64_t(1) << 34)) return;
  vxCoverageImage* image = nullptr;
  try {
    image = new vxCoverageImage;
    image->rows = cv::Mat(height, int(step), CV_8UC1, cv::Scalar(0));
    image->view = image->rows(cv::Rect(0, 0, width, height));
  } catch (const std::exception&) {  // cv::Exception and std::bad_alloc
    delete image;
    return;
  }
  *out_image = image;
  if (out_data) *out_data = image->view.data;
  if (out_step) *out_step = int(image->view.step[0]);
}

void coverage_draw_line(vxCoverageImage* image, int x1, int y1, int x2, int y2, int antialias, int thickness) {
  if (!image || thickness >= 256) return;
  try {
    cv::line(image->view, point(x1, y1), point(x2, y2), cv::Scalar(255), thickness, line_type(antialias), 0);
  } catch (const std::exception&) {
    // Refused (a thickness below 1, for one): the canvas is left as it was.
  }
}

void coverage_draw_polygon(vxCoverageImage* image, const int32_t* points, int count, int antialias, int thickness) {
  if (!image || !points || count <= 0 || thickness > 255) return;
  try {
    std::vector<cv::Point> pts(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) pts[k] = point(points[2 * k], points[2 * k + 1]);
    const cv::Point* first = pts.data();
    // A negative thickness goes to OpenCV too, which refuses it.
    if (thickness == 0) cv::fillPoly(image->view, &first, &count, 1, cv::Scalar(255), line_type(antialias), 0);
    else cv::polylines(image->view, &first, &count, 1, true, cv::Scalar(255), thickness, line_type(antialias), 0);
  } catch (const std::exception&) {
  }
}

void coverage_image_release(vxCoverageImage* image) { delete image; }

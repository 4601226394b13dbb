// The rich-text formatter and renderer against the raw work they cannot do
// without, measured in the same run: a 10 KB paragraph wrapped at 600
// pixels in DejaVu Sans 16 (plain and anti-aliased) against FreeType loading
// every glyph of the text for its advance (what an engine without a glyph
// cache does to measure) plus one blit of the finished picture; and the
// renderer's 1-bit edge square (a dilation of the glyph mask) against
// OpenCV's cv::dilate of the same mask, the results compared bit for bit.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>

#include "display/layer.h"
#include "display/output.h"
#include "display/position.h"
#include "display/transform.h"
#include "gfx/bitmap.h"
#include "gfx/dilate.h"
#include "objects/text_format.h"

namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kSize = 16;
constexpr int kWrap = 600;

// 10240 bytes of words of 2 to 10 letters (some capitals and commas).
const std::string& paragraph() {
  static const std::string text = [] {
    std::mt19937 rng(3);
    std::string t;
    while (t.size() < 10240) {
      int n = 2 + int(rng() % 9);
      for (int i = 0; i < n; ++i) t += char((i == 0 && rng() % 5 == 0 ? 'A' : 'a') + rng() % 26);
      if (rng() % 7 == 0) t += ',';
      t += ' ';
    }
    t.resize(10240);
    return t;
  }();
  return text;
}

vxFont* system_font() {
  static vxFont* font = [] {
    vxFont* f = nullptr;
    if (!std::filesystem::exists(kDejaVu) || open_font_cached("DejaVu Sans", kSize, &f) != 0) return (vxFont*)nullptr;
    return f;
  }();
  return font;
}

vxTextLayerParams paragraph_record(bool antialias) {
  vxTextLayerParams r{};
  r.style.font = system_font();
  r.style.flags = NORMAL | (antialias ? ANTIALIAS : 0);
  r.text = const_cast<char*>(paragraph().c_str());
  r.alignment = POS_LEFT;
  r.rightMargin = kWrap;
  return r;
}

// Formats the paragraph as a text object: layout, measurement and the
// rendered picture, nothing drawn.
vxErrorCode format_paragraph(bool antialias, vxTextImage* out) {
  vxTextLayerParams r = paragraph_record(antialias);
  vxTransform t;
  init_transform(&t);
  return format_rich_text(nullptr, nullptr, nullptr, &r, TEXTKIND_OBJECT, 0, &t, nullptr, 0, out);
}

void BM_FormatParagraph(benchmark::State& state) {
  if (!system_font()) return state.SkipWithError("DejaVu Sans is not installed");
  const bool aa = state.range(0) != 0;
  for (auto _ : state) {
    vxTextImage image{};
    if (format_paragraph(aa, &image) != 0) return state.SkipWithError("formatting failed");
    benchmark::DoNotOptimize(image.bitmap);
    free_text_image(&image);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(paragraph().size()));
}
BENCHMARK(BM_FormatParagraph)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// FreeType's own advances of the same text at the same line height.
void BM_FreeTypeAdvances(benchmark::State& state) {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  if (!std::filesystem::exists(kDejaVu) || FT_Init_FreeType(&lib) || FT_New_Face(lib, kDejaVu, 0, &face))
    return state.SkipWithError("DejaVu Sans is not installed");
  // The size whose ascent and descent make a 16-pixel line, as the player
  // chooses it.
  int points = kSize * face->units_per_EM / int(face->ascender - face->descender);
  auto height = [&](int p) {
    return int(int64_t(face->ascender) * p / face->units_per_EM) +
           int(-int64_t(face->descender) * p / face->units_per_EM);
  };
  while (height(points) < kSize) ++points;
  while (height(points) > kSize && points > 1) --points;
  FT_Set_Char_Size(face, 0, FT_F26Dot6(points) * 64, 72, 72);
  const FT_Int32 flags = FT_LOAD_DEFAULT | (state.range(0) ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO);
  const std::string& text = paragraph();
  for (auto _ : state) {
    FT_Pos sum = 0;
    for (unsigned char c : text) {
      if (FT_Load_Glyph(face, FT_Get_Char_Index(face, c), flags) == 0) sum += face->glyph->advance.x;
    }
    benchmark::DoNotOptimize(sum);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}
BENCHMARK(BM_FreeTypeAdvances)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One blit of the finished picture through its mask or alpha channel.
void BM_BlitParagraphPicture(benchmark::State& state) {
  if (!system_font()) return state.SkipWithError("DejaVu Sans is not installed");
  vxTextImage image{};
  if (format_paragraph(state.range(0) != 0, &image) != 0) return state.SkipWithError("formatting failed");
  vxBitmap* target = bitmap_new(image.width, image.height);
  bitmap_fill_rect(target, 0, 0, image.width, image.height, 0x204060);
  for (auto _ : state) {
    if (image.alpha) BLTALPHABITMAP(image.bitmap, 0, 0, target, 0, 0, image.width, image.height, image.alpha);
    else BLTMASK(image.bitmap, 0, 0, target, 0, 0, image.width, image.height, image.mask);
    benchmark::ClobberMemory();
  }
  state.counters["pixels"] = double(image.width) * image.height;
  bitmap_free(target);
  free_text_image(&image);
}
BENCHMARK(BM_BlitParagraphPicture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The 1-bit glyph mask of a 200-character line, as the renderer draws a run.
struct LineMask {
  vxMask* mask = nullptr;
  int w = 0, h = 0;
  LineMask() {
    vxFont* f = system_font();
    if (!f) return;
    const std::string line = paragraph().substr(0, 200);
    vxTextExtent e{};
    font_text_extent(f, line.data(), int(line.size()), 0, &e);
    w = e.width;
    h = f->height + 1;
    mask = mask_new(nullptr, w, h, 1);
    font_draw_text(f, mask, nullptr, 0, 0, line.data(), int(line.size()), 0, vxTextClip{0, 0, w, h}, -1);
  }
};
const LineMask& line_mask() {
  static LineMask m;
  return m;
}

// The mask in an 8-bit picture with room for the square around it.
cv::Mat padded_line(int e) {
  const LineMask& m = line_mask();
  cv::Mat out(m.h + 2 * e, m.w + 2 * e, CV_8UC1, cv::Scalar(0));
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x)
      if (bitmap_read_pixel(m.mask, x, y, 1)) out.at<uint8_t>(y + e, x + e) = 255;
  return out;
}

void BM_DilateMask(benchmark::State& state) {
  const LineMask& m = line_mask();
  if (!m.mask) return state.SkipWithError("DejaVu Sans is not installed");
  const int e = int(state.range(0));
  vxMask* out = mask_new(nullptr, m.w + 2 * e, m.h + 2 * e, 1);
  for (auto _ : state) {
    mask_dilate_square(m.mask, 0, 0, m.w, m.h, e, out);
    benchmark::ClobberMemory();
  }
  // The same pixels as OpenCV's.
  cv::Mat theirs;
  cv::setNumThreads(1);
  cv::dilate(padded_line(e), theirs, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * e + 1, 2 * e + 1)));
  for (int y = 0; y < theirs.rows; ++y)
    for (int x = 0; x < theirs.cols; ++x)
      if ((theirs.at<uint8_t>(y, x) != 0) != (bitmap_read_pixel(out, x, y, 1) != 0))
        return state.SkipWithError("the dilation differs from cv::dilate");
  state.counters["pixels"] = double(m.w + 2 * e) * (m.h + 2 * e);
  mask_free(out);
}
BENCHMARK(BM_DilateMask)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_CvDilate(benchmark::State& state) {
  if (!line_mask().mask) return state.SkipWithError("DejaVu Sans is not installed");
  const int e = int(state.range(0));
  cv::setNumThreads(1);
  cv::Mat in = padded_line(e), out;
  cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * e + 1, 2 * e + 1));
  for (auto _ : state) {
    cv::dilate(in, out, kernel);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CvDilate)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

// The whole renderer with an edge and a shadow of the size, on both paths
// (no goal: what a styled line costs).
void BM_EdgedLine(benchmark::State& state) {
  vxFont* f = system_font();
  if (!f) return state.SkipWithError("DejaVu Sans is not installed");
  vxTextLayerParams r{};
  r.style.font = f;
  r.style.flags = NORMAL | EDGE | SHADOW | (state.range(1) ? ANTIALIAS : 0);
  r.style.edge_size = int(state.range(0));
  r.style.shadow_size = 4;
  const std::string line = paragraph().substr(0, 200);
  r.text = const_cast<char*>(line.c_str());
  r.alignment = POS_LEFT;
  vxTransform t;
  init_transform(&t);
  for (auto _ : state) {
    vxTextImage image{};
    if (format_rich_text(nullptr, nullptr, nullptr, &r, TEXTKIND_OBJECT, 0, &t, nullptr, 0, &image) != 0)
      return state.SkipWithError("formatting failed");
    free_text_image(&image);
  }
}
BENCHMARK(BM_EdgedLine)
    ->ArgNames({"edge", "aa"})
    ->Args({8, 0})
    ->Args({64, 0})
    ->Args({8, 1})
    ->Args({64, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

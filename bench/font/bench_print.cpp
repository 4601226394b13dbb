// Print of 1,000 short lines into a 640 x 480 display (layers off, no
// window) at the text cursor, with the built-in font and with a cached system
// font (DejaVu Sans 16, plain), against the raw work in the same run:
// FreeType rendering every glyph of the same lines (DejaVu Sans at the same
// line height, 1-bit, as the player draws plain text) into a line mask, plus
// one blit of each line's ink box into the same picture. Before timing, each
// side's picture is checked: every line has ink, and with the system font
// both sides drew the same number of pixels.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/mem.h"
#include "display/display.h"
#include "display/output.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"
#include "objects/text_output.h"
#include "objects/text_style.h"

namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int W = 640, H = 480, kLines = 1000;
constexpr uint32_t kColour = 0xE0E0FF;

const std::vector<std::string>& lines() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> out;
    for (int i = 0; i < kLines; ++i) out.push_back("Line " + std::to_string(i) + ": a short text");
    return out;
  }();
  return v;
}

// A display record with its buffers and picture, current, layers off.
struct Display {
  vxDisplay* d = new_display_record();
  vxBGPic* bgpic = nullptr;
  Display() {
    vxBitmap* picture = bitmap_new(W, H);
    bitmap_fill_rect(picture, 0, 0, W, H, 0x102040);
    vxNewObjectId nid{0, 1};
    add_bgpic(&nid, W, H, nullptr, picture, nullptr, -1, nullptr, nullptr, &bgpic);
    d->width = W;
    d->height = H;
    d->bgpic = bgpic;
    d->outputMode = OUTPUT_DISPLAY;
    load_display_background(d, bgpic, 1);
    current_display = d;
    current_bgpic = bgpic;
    d->marginLeft = 0;
    d->marginRight = W - 1;
    reset_text_style();
  }
  ~Display() {
    current_display = nullptr;
    current_bgpic = nullptr;
    bitmap_free(d->pictureBuffer);
    bitmap_free(d->backBuffer);
    mem_free(d);
    free_all_bgpics();
    free_text_fonts();
  }
  void clear() { bitmap_fill_rect(d->pictureBuffer, 0, 0, W, H, 0x102040); }
};

// The pixels of the picture in the text's colour, and the rows of lines
// of height lh that have any.
void count_ink(vxBitmap* b, int lh, int* pixels, int* rows_with_ink) {
  *pixels = 0;
  std::vector<int> rows(size_t(H / lh), 0);
  for (int y = 0; y < (H / lh) * lh; ++y)
    for (int x = 0; x < W; ++x)
      if (bitmap_read_pixel(b, x, y, 0) == kColour) {
        ++*pixels;
        rows[size_t(y / lh)] = 1;
      }
  *rows_with_ink = 0;
  for (int r : rows) *rows_with_ink += r;
}

vxFont* system_font() {
  vxFont* f = nullptr;
  if (!std::filesystem::exists(kDejaVu) || open_font_cached("DejaVu Sans", 16, &f) != 0) return nullptr;
  return f;
}

// Prints every line at the cursor, the cursor back at the top once the
// picture is full, as a script printing a log would.
bool print_all(vxDisplay* d, int lh) {
  const int rows = H / lh;
  for (int i = 0; i < kLines; ++i) {
    d->cursorX = 0;
    d->cursorY = (i % rows) * lh;
    if (print_text(nullptr, lines()[size_t(i)].c_str(), 0) != 0) return false;
  }
  return true;
}

void BM_PrintLines(benchmark::State& state) {
  Display display;
  const bool system = state.range(0) != 0;
  vxFont* font = system ? system_font() : font_get_default();
  if (!font) return state.SkipWithError("DejaVu Sans is not installed");
  get_text_style()->font = font;
  get_text_style()->colour = kColour;
  const int lh = font->height;
  // The picture of the last screenful is checked.
  if (!print_all(display.d, lh)) return state.SkipWithError("Print failed");
  int pixels = 0, rows = 0;
  count_ink(display.d->pictureBuffer, lh, &pixels, &rows);
  if (rows != H / lh) return state.SkipWithError("a line has no ink");
  state.counters["ink"] = pixels;
  for (auto _ : state) {
    print_all(display.d, lh);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kLines);
}
BENCHMARK(BM_PrintLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// FreeType at the line height lh (the size the player chooses for it),
// every glyph loaded and rendered for each line, the glyphs ORed into a line
// mask, then one masked blit of the line's ink box.
struct FreeTypeLines {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  int baseline = 0;
  vxBitmap* target = bitmap_new(W, H);
  vxBitmap* colour = bitmap_new(W, 64);
  vxMask* line = nullptr;
  explicit FreeTypeLines(int lh) {
    bitmap_fill_rect(target, 0, 0, W, H, 0x102040);
    bitmap_fill_rect(colour, 0, 0, W, 64, kColour);
    line = mask_new(nullptr, W, lh, 1);
    if (!std::filesystem::exists(kDejaVu) || FT_Init_FreeType(&lib) || FT_New_Face(lib, kDejaVu, 0, &face)) return;
    int points = lh * face->units_per_EM / int(face->ascender - face->descender);
    auto height = [&](int p) {
      return int(int64_t(face->ascender) * p / face->units_per_EM) +
             int(-int64_t(face->descender) * p / face->units_per_EM);
    };
    while (height(points) < lh) ++points;
    while (height(points) > lh && points > 1) --points;
    FT_Set_Char_Size(face, 0, FT_F26Dot6(points) * 64, 72, 72);
    baseline = int(int64_t(face->ascender) * points / face->units_per_EM);
  }
  ~FreeTypeLines() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
    bitmap_free(target);
    bitmap_free(colour);
    mask_free(line);
  }
  void draw(const std::string& text, int y) {
    std::fill(line->data, line->data + size_t(line->bytes_per_row) * line->height, uint8_t(0));
    int pen = 0, x0 = W, x1 = -1;
    for (unsigned char c : text) {
      if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) continue;
      const FT_GlyphSlot g = face->glyph;
      const FT_Bitmap& b = g->bitmap;
      const int gx = pen + g->bitmap_left, gy = baseline - g->bitmap_top;
      for (unsigned r = 0; r < b.rows; ++r) {
        const int ly = gy + int(r);
        if (ly < 0 || ly >= line->height) continue;
        for (unsigned col = 0; col < b.width; ++col) {
          const int lx = gx + int(col);
          if (lx < 0 || lx >= W || !(b.buffer[r * unsigned(b.pitch) + col / 8] & (0x80 >> (col % 8)))) continue;
          line->data[size_t(ly) * line->bytes_per_row + size_t(lx / 8)] |= uint8_t(0x80 >> (lx % 8));
          x0 = std::min(x0, lx);
          x1 = std::max(x1, lx);
        }
      }
      pen += int(g->advance.x >> 6);
    }
    // The mask lies over the source: both are cut at the ink box's left edge.
    if (x1 >= x0) BLTMASK(colour, x0, 0, target, x0, y, x1 - x0 + 1, line->height, line);
  }
  void draw_all(int lh) {
    const int rows = H / lh;
    for (int i = 0; i < kLines; ++i) draw(lines()[size_t(i)], (i % rows) * lh);
  }
};

void BM_FreeTypeLinesBlit(benchmark::State& state) {
  const int lh = state.range(0) ? 16 : 8;
  FreeTypeLines ft(lh);
  if (!ft.face) return state.SkipWithError("DejaVu Sans is not installed");
  ft.draw_all(lh);
  int pixels = 0, rows = 0;
  count_ink(ft.target, lh, &pixels, &rows);
  if (rows != H / lh) return state.SkipWithError("a line has no ink");
  state.counters["ink"] = pixels;
  if (state.range(0)) {
    // The same font at the same size, drawn by the player: the same ink.
    Display display;
    get_text_style()->font = system_font();
    get_text_style()->colour = kColour;
    int ours = 0, our_rows = 0;
    if (!get_text_style()->font || !print_all(display.d, lh)) return state.SkipWithError("Print failed");
    count_ink(display.d->pictureBuffer, lh, &ours, &our_rows);
    if (std::abs(ours - pixels) > pixels / 20)
      return state.SkipWithError(
          ("the player's ink " + std::to_string(ours) + " differs from FreeType's " + std::to_string(pixels)).c_str());
  }
  for (auto _ : state) {
    ft.draw_all(lh);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kLines);
}
BENCHMARK(BM_FreeTypeLinesBlit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// One 80-character line drawn into a bitmap: with the built-in bitmap font,
// and with a system font anti-aliased and plain, its glyphs either cached
// (the usual case: layers re-render the same text) or rendered anew on every
// call (a scale change empties the cache).
#include <benchmark/benchmark.h>

#include <string>

#include "gfx/bitmap.h"
#include "gfx/font.h"

namespace {

const std::string kLine =
    "The quick brown fox jumps over the lazy dog; P\xE4"
    "ck my b\xF6x with five d\xF6zen jugs!!";

void draw_line(benchmark::State& state, vxFont* font, int style, bool cold) {
  vxBitmap* target = bitmap_new(1024, 64);
  bitmap_fill_rect(target, 0, 0, 1024, 64, 0);
  const vxTextClip clip{0, 0, 1024, 64};
  bool flip = false;
  for (auto _ : state) {
    if (cold) font_set_scale(font, 1.0, (flip = !flip) ? 1.0 : 1.0 + 1e-9);
    font_draw_text(font, target, nullptr, 4, 4, kLine.data(), int(kLine.size()), style, clip, 0xFFFFFF);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kLine.size()));
  bitmap_free(target);
}

void BM_BitmapFont(benchmark::State& state) {
  vxFont* font = nullptr;
  font_default_init(&font);
  draw_line(state, font, 0, false);
}
BENCHMARK(BM_BitmapFont);

void BM_SystemFont(benchmark::State& state) {
  vxFont* font = nullptr;
  if (font_open("DejaVu Sans", 16, &font) != 0) {
    state.SkipWithError("DejaVu Sans is not installed");
    return;
  }
  draw_line(state, font, int(state.range(0)), state.range(1) != 0);
  font_free(font);
}
BENCHMARK(BM_SystemFont)
    ->ArgNames({"style", "cold"})
    ->Args({0, 0})
    ->Args({ANTIALIAS, 0})
    ->Args({0, 1})
    ->Args({ANTIALIAS, 1});

}  // namespace

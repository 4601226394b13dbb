// Feeds arbitrary bytes to the bitmap font loader, then measures and draws
// every character code with whatever font it accepted.
//
// The first byte chooses what the rest is:
//   0: a hunk font file, named by a fixed contents file as size 8;
//   1: a contents file, whose entries may name the fixed font file "good/8";
//   2: a font linked into an applet (header and contents file) inside a
//      container file, opened through font_open by its ":::chunk" name.
// The seeds in fuzz/corpus/font_loader/ were written with the font file
// generator of the tests (tests/gfx/font_files.h): the kerned, colour and
// block fonts, a contents file with an "::incomplete" entry, a linked font.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/gfx/font_files.h"
#include "gfx/bitmap.h"
#include "gfx/font.h"
#include "gfx/font_bitmap.h"
#include "temp_files.h"

namespace {

std::string g_dir;

void write(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}
void write(const std::string& path, const std::string& s) { write(path, s.data(), s.size()); }

void setup() {
  g_dir = fuzztemp::dir();
  fuzztemp::make_dir("good");
  write(fuzztemp::path("good/8"), fonttest::font_file(fonttest::kerned_font()));
  write(fuzztemp::path("fixed.font"), fonttest::contents_file({{"font/8", 8}}));
  fuzztemp::make_dir("font");
  fuzztemp::path("font/8");
  fuzztemp::path("fuzzed.font");
  fuzztemp::path("applet.vxa");
}

void exercise(vxFont* font) {
  unsigned char all[256];
  for (int i = 0; i < 256; ++i) all[i] = uint8_t(i);
  const char* text = reinterpret_cast<const char*>(all);
  vxTextExtent e{};
  font_text_extent(font, text, 256, 0, &e);
  vxMask* mask = mask_new(nullptr, 64, 24, 1);
  vxBitmap* bitmap = bitmap_new(64, 24);
  if (mask && bitmap) {
    const vxTextClip clip{0, 0, 64, 24};
    for (int x : {-300, -3, 0, 17}) {
      font_draw_text(font, font->kind == FONTKIND_COLOUR ? static_cast<void*>(bitmap) : mask, mask, x, -2, text, 256, 0,
                     clip, -1);
      font_draw_text(font, bitmap, nullptr, x, 5, text, 256, 0, clip, 0xFF8800);
    }
  }
  mask_free(mask);
  if (bitmap) bitmap_free(bitmap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_dir.empty()) setup();
  if (size < 1) return 0;
  const int mode = data[0] % 3;
  ++data, --size;

  if (mode == 2) {
    // Only bitmap fonts: system font files are FreeType's to fuzz.
    if (size >= 4 && (data[3] & 2)) return 0;
    std::string container = g_dir + "/applet.vxa";
    std::string bytes = "head" + std::string(reinterpret_cast<const char*>(data), size);
    write(container, bytes);
    std::string name = ":::chunk4:" + std::to_string(size) + "*linked.font/" + container;
    vxFont* font = nullptr;
    if (font_open(name.c_str(), 8, &font) == 0) {
      exercise(font);
      font_free(font);
    }
    return 0;
  }

  std::string contents;
  if (mode == 0) {
    write(g_dir + "/font/8", data, size);
    contents = g_dir + "/fixed.font";
  } else {
    contents = g_dir + "/fuzzed.font";
    write(contents, data, size);
  }
  vxFont* font = font_new();
  if (!font) return 0;
  if (amiga_font_load(contents.c_str(), 8, font)) {
    exercise(font);
    bitmap_font_free_data(font);
  }
  font_record_free(font);
  return 0;
}

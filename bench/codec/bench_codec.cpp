// Decoding speed of the codecs. The test files are made once at start-up
// in a temporary directory: GIFs by our quantiser and writer, ILBMs by
// ilbm_save (24 planes) and a plain 8-plane writer here, BMPs by a plain
// writer here.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/mem.h"
#include "gfx/anim_decoder.h"
#include "gfx/bmp.h"
#include "gfx/gif_decoder.h"
#include "gfx/gif_writer.h"
#include "gfx/ilbm.h"
#include "gfx/pixel_format.h"
#include "gfx/quantise.h"

namespace {

// Each decode_picture benchmark expects a file of exactly this size, because the byte rate it
// reports is computed from kW and kH and not from what the loader returned.
constexpr int kW = 1920, kH = 1080;
constexpr int kAnimW = 320, kAnimH = 240, kAnimFrames = 100;

// Clamps each channel before the cast, since converting a negative double to an unsigned type is
// undefined. Fractions are dropped, so 231.5 becomes 231, and the top byte stays 0.
uint32_t rgb(double r, double g, double b) {
  auto c = [](double v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
  return c(r) << 16 | c(g) << 8 | c(b);
}

// A picture with smooth areas, hard edges and a little noise.
std::vector<uint32_t> picture(int w, int h, int frame) {
  std::vector<uint32_t> px(size_t(w) * h);
  // The seed restarts with each call, so a picture is reproducible and frames of the same size
  // carry the same noise at the same pixel; only the waves and the disc move.
  uint32_t seed = 99;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245 + 12345;
      // Three bits of the generator give 0 to 7, shifted to -3.5 to 3.5. The same value goes to
      // all three channels, so the noise changes brightness rather than hue.
      double n = double((seed >> 16) & 7) - 3.5;
      double fx = x + frame * 3.0, fy = y + frame * 2.0;
      double r = 128 + 100 * std::sin(fx / 97.0 + fy / 53.0) + n;
      double g = 128 + 90 * std::cos(fy / 41.0 - fx / 131.0) + n;
      double b = 128 + 110 * std::sin((fx + fy) / 71.0) + n;
      // The disc has a radius of h / 5 and swings sideways with the frame number. At 1920 x 1080,
      // frame 0 puts it at (576, 540) with radius 216. It replaces the noisy colour, which leaves
      // a flat area with a hard edge.
      double cx = w * (0.3 + 0.2 * std::sin(frame / 9.0)), cy = h * 0.5;
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < (h / 5.0) * (h / 5.0)) r = 250, g = 40, b = 30;
      px[size_t(y) * w + x] = rgb(r, g, b);
    }
  return px;
}

// Paths of the generated files, plus the unquantised 32-bit source picture, which stays in memory
// for the memcpy benchmark.
struct Files {
  std::string dir, gif_picture, gif_anim, gif_anim_rects, ilbm24, ilbm8, bmp24, bmp8;
  std::vector<uint32_t> pixels;
};

void write_gif(const std::string& path, int w, int h, int frames, bool optimise, bool dither) {
  vxGifWriter* wr = nullptr;
  if (gif_write_open(path.c_str(), w, h, &wr)) std::abort();
  std::vector<uint8_t> idx(size_t(w) * h);
  for (int k = 0; k < frames; ++k) {
    std::vector<uint32_t> px = picture(w, h, k);
    uint32_t pal[256];
    // In and out: it offers 256 entries to the quantiser, and the value left in it goes to the
    // writer as the palette size. It must therefore be set again for each frame.
    int count = 256;
    quantize_colors(px.data(), ARGB32, 4, w, h, w, idx.data(), pal, &count, -1, optimise ? 1 : 0, dither ? 1 : 0);
    gif_write_frame(wr, idx.data(), w, h, 40, pal, count, -1, optimise ? 1 : 0);
  }
  gif_write_close(wr);
}

// Appends the most significant byte first, as IFF requires: 768 is written as 00 00 03 00.
void put_u32be(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s += char(v >> (8 * i));
}

// 8 planes, uncompressed.
void write_ilbm8(const std::string& path, const std::vector<uint8_t>& idx, const uint32_t* pal, int w, int h) {
  const int bpr = int(ilbm_plane_row_bytes(w));
  std::string body;
  std::vector<uint8_t> row(static_cast<size_t>(bpr));
  for (int y = 0; y < h; ++y)
    for (int k = 0; k < 8; ++k) {
      // The row buffer is reused for each plane and bits are only ORed in, so it has to be cleared
      // first.
      std::fill(row.begin(), row.end(), 0);
      for (int x = 0; x < w; ++x)
        if (idx[size_t(y) * w + x] >> k & 1) row[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
      body.append(reinterpret_cast<const char*>(row.data()), row.size());
    }
  // Built from a list of characters because a string literal would end at the first zero byte. The
  // list must stay at 20 bytes, the size written before it; 1920 is stored as 07 80.
  std::string bmhd = {char(w >> 8), char(w), char(h >> 8), char(h), 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 1, 1,
                      char(w >> 8), char(w), char(h >> 8), char(h)};
  std::string cmap;
  for (int i = 0; i < 256; ++i) cmap += std::string{char(pal[i] >> 16), char(pal[i] >> 8), char(pal[i])};
  std::string parts = "BMHD";
  put_u32be(parts, 20);
  parts += bmhd + "CMAP";
  put_u32be(parts, 768);
  parts += cmap + "BODY";
  put_u32be(parts, uint32_t(body.size()));
  parts += body;
  std::string file = "FORM";
  // The FORM size counts the "ILBM" type word as well as the chunks, hence the 4, but not its own
  // 8-byte header. The chunk sizes are even here, so no pad bytes are needed between them.
  put_u32be(file, uint32_t(parts.size() + 4));
  file += "ILBM" + parts;
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
}

// A non-null idx selects 8 bits with a palette; otherwise px is written as 24 bits and pal is not
// read.
void write_bmp(const std::string& path, const std::vector<uint32_t>& px, const std::vector<uint8_t>* idx,
               const uint32_t* pal, int w, int h) {
  const int bpp = idx ? 8 : 24;
  // Rows are padded to whole 32-bit words: 1920 pixels at 24 bits take 5760 bytes, and 1919 pixels
  // would take the same with 3 bytes of padding.
  const int stride = ((w * bpp + 31) / 32) * 4;
  const uint32_t offset = 54 + (idx ? 1024 : 0);
  // Zero filling supplies the header fields not set below, among them compression 0 for plain
  // pixels, and the row padding.
  std::vector<uint8_t> f(offset + size_t(stride) * h, 0);
  auto le32 = [&](size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[o + size_t(i)] = uint8_t(v >> (8 * i));
  };
  f[0] = 'B', f[1] = 'M';
  le32(2, uint32_t(f.size()));
  le32(10, offset);
  le32(14, 40);
  le32(18, uint32_t(w));
  le32(22, uint32_t(h));
  f[26] = 1, f[28] = uint8_t(bpp);
  // Little-endian order turns 0x00RRGGBB into the blue, green, red, 0 layout of a BMP palette
  // entry; the mask keeps the fourth byte 0.
  if (idx)
    for (int i = 0; i < 256; ++i) le32(54 + size_t(i) * 4, pal[i] & 0xFFFFFF);
  for (int y = 0; y < h; ++y) {
    // A positive height means bottom-up rows, so picture row 0 goes last in the file.
    uint8_t* row = f.data() + offset + size_t(h - 1 - y) * stride;
    for (int x = 0; x < w; ++x) {
      size_t i = size_t(y) * w + x;
      if (idx) {
        row[x] = (*idx)[i];
      } else {
        row[3 * x] = uint8_t(px[i]), row[3 * x + 1] = uint8_t(px[i] >> 8), row[3 * x + 2] = uint8_t(px[i] >> 16);
      }
    }
  }
  FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(f.data(), 1, f.size(), out);
  std::fclose(out);
}

// The static initialiser builds everything on the first call. Benchmarks first call this before
// their timed loop, so the cost of making the files is not measured.
Files& files() {
  static Files f = [] {
    Files x;
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char tmpl[] = "/tmp/vxbench-codec-XXXXXX";
    x.dir = mkdtemp(tmpl);
    x.gif_picture = x.dir + "/picture.gif";
    x.gif_anim = x.dir + "/anim.gif";
    x.gif_anim_rects = x.dir + "/anim_rects.gif";
    x.ilbm24 = x.dir + "/picture24.iff";
    x.ilbm8 = x.dir + "/picture8.iff";
    x.bmp24 = x.dir + "/picture24.bmp";
    x.bmp8 = x.dir + "/picture8.bmp";
    write_gif(x.gif_picture, kW, kH, 1, false, true);
    write_gif(x.gif_anim, kAnimW, kAnimH, kAnimFrames, false, false);
    // Same frames as gif_anim, differing only in the optimise flag given to the quantiser and the
    // writer.
    write_gif(x.gif_anim_rects, kAnimW, kAnimH, kAnimFrames, true, false);
    x.pixels = picture(kW, kH, 0);
    ilbm_save(x.ilbm24.c_str(), x.pixels.data(), kW, kH);
    std::vector<uint8_t> idx(x.pixels.size());
    // Both 8-bit writers emit all 256 entries whatever count comes back, so the palette starts
    // zeroed. They share it and idx, so the ILBM and BMP loaders decode the same picture.
    uint32_t pal[256] = {};
    int count = 256;
    quantize_colors(x.pixels.data(), ARGB32, 4, kW, kH, kW, idx.data(), pal, &count, -1, 0, 1);
    write_ilbm8(x.ilbm8, idx, pal, kW, kH);
    write_bmp(x.bmp24, x.pixels, nullptr, pal, kW, kH);
    write_bmp(x.bmp8, x.pixels, &idx, pal, kW, kH);
    std::atexit([] {
      for (const std::string* p : {&files().gif_picture, &files().gif_anim, &files().gif_anim_rects, &files().ilbm24,
                                   &files().ilbm8, &files().bmp24, &files().bmp8})
        unlink(p->c_str());
      rmdir(files().dir.c_str());
    });
    return x;
  }();
  return f;
}

// Times opening, decoding in frame order and closing together. Each frame arrives as a separate
// buffer that the caller frees.
void decode_all_ours(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    vxAnimFile* a = nullptr;
    int w, h, frames;
    if (animfile_open(path.c_str(), &a, &w, &h, &frames)) state.SkipWithError("open");
    for (int k = 0; k < frames; ++k) {
      uint32_t* px = animfile_get_frame(a, k);
      benchmark::DoNotOptimize(px);
      mem_free(px);
    }
    animfile_free(a);
  }
}

// DGifSlurp decodes all the images in one call but leaves them as palette indices, whereas
// decode_all_ours produces 32-bit pixels.
void decode_giflib(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    int err = 0;
    GifFileType* g = DGifOpenFileName(path.c_str(), &err);
    if (!g || DGifSlurp(g) != GIF_OK) state.SkipWithError("giflib");
    benchmark::DoNotOptimize(g->SavedImages);
    DGifCloseFile(g, &err);
  }
}

void BM_gif_picture_ours(benchmark::State& s) { decode_all_ours(s, files().gif_picture); }
void BM_gif_picture_giflib(benchmark::State& s) { decode_giflib(s, files().gif_picture); }
// The same picture through the row-by-row loop that pictures larger than the
// screen take (string tables walked backwards), to weigh the whole-image loop
// (each string copied from earlier output) against it.
void BM_gif_picture_ours_row_loop(benchmark::State& s) {
  // The call returns the previous limit, which is put back afterwards so that later benchmarks
  // take their usual path.
  int64_t old = gif_decoder_whole_image_limit(0);
  decode_all_ours(s, files().gif_picture);
  gif_decoder_whole_image_limit(old);
}
void BM_gif_anim_ours(benchmark::State& s) { decode_all_ours(s, files().gif_anim); }
void BM_gif_anim_giflib(benchmark::State& s) { decode_giflib(s, files().gif_anim); }
void BM_gif_anim_rects_ours(benchmark::State& s) { decode_all_ours(s, files().gif_anim_rects); }
void BM_gif_anim_rects_giflib(benchmark::State& s) { decode_giflib(s, files().gif_anim_rects); }

// The loader is a template argument, so one timed loop serves both formats; it hands over a buffer
// that is freed in each iteration.
template <vxErrorCode (*Load)(const char*, int*, int*, uint32_t**)>
void decode_picture(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    int w, h;
    uint32_t* px = nullptr;
    if (Load(path.c_str(), &w, &h, &px)) state.SkipWithError("load");
    benchmark::DoNotOptimize(px);
    mem_free(px);
  }
  // Counts decoded output at 4 bytes a pixel, 8,294,400 bytes per iteration, whatever the file's
  // depth. This makes the rates comparable with each other and with BM_memcpy_picture.
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_ilbm24(benchmark::State& s) { decode_picture<ilbm_load>(s, files().ilbm24); }
void BM_ilbm8(benchmark::State& s) { decode_picture<ilbm_load>(s, files().ilbm8); }
void BM_bmp24(benchmark::State& s) { decode_picture<bmp_load>(s, files().bmp24); }
void BM_bmp8(benchmark::State& s) { decode_picture<bmp_load>(s, files().bmp8); }

// A yardstick for the picture loaders: the rate of merely copying as many pixels as they produce.
void BM_memcpy_picture(benchmark::State& state) {
  std::vector<uint32_t> to(files().pixels.size());
  for (auto _ : state) {
    std::memcpy(to.data(), files().pixels.data(), to.size() * 4);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

// One 640 x 480 frame quantised and written: the cost of recording an anim.
void BM_quantise_and_write_640x480(benchmark::State& state) {
  std::vector<uint32_t> px = picture(640, 480, 5);
  std::vector<uint8_t> idx(px.size());
  std::string path = files().dir + "/record.gif";
  // The writer stays open across the loop, so the file grows by one frame per iteration and
  // opening and closing are not timed.
  vxGifWriter* wr = nullptr;
  gif_write_open(path.c_str(), 640, 480, &wr);
  for (auto _ : state) {
    uint32_t pal[256];
    int count = 256;
    quantize_colors(px.data(), ARGB32, 4, 640, 480, 640, idx.data(), pal, &count, -1, 1, 0);
    gif_write_frame(wr, idx.data(), 640, 480, 40, pal, count, -1, 0);
  }
  gif_write_close(wr);
  // This path is not one of those kept in Files, so the benchmark removes it itself.
  unlink(path.c_str());
}

}  // namespace

// With no fixed iteration count, the library may call a benchmark function several times while it
// looks for a suitable one, so code before the timed loop can run more than once.
BENCHMARK(BM_gif_picture_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gif_picture_ours_row_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gif_picture_giflib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gif_anim_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gif_anim_giflib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gif_anim_rects_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gif_anim_rects_giflib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ilbm24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ilbm8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bmp24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bmp8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memcpy_picture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_quantise_and_write_640x480)->Unit(benchmark::kMillisecond);

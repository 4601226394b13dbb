// Anims against outside tools doing the same work, in one run:
// - playing a 320 x 240, 100-frame GIF kept on disk with FASTSPEED into an
//   offscreen display (our decoder and the blit of every frame), against
//   `ffmpeg -benchmark -i a.gif -f null -` decoding the same file (its
//   decoding loop's real time, without its start-up);
// - writing 100 640 x 480 frames as a Motion-JPEG AVI, against the bare
//   JPEG encoder on the same frames (the writer's own share);
// - SaveAnim of 100 640 x 480 frames as GIF, against ImageMagick's
//   `convert -colors 256` of the same frames (read from PPM files) into a GIF.
// Every result is checked: the frames played, the AVI's frame count, the
// GIF's frame count as identify reads it. After the table the goals are
// printed with their ratios.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../collector.h"
#include "core/applet.h"
#include "core/library.h"
#include "core/mem.h"
#include "core/settings.h"
#include "core/startup.h"
#include "display/display.h"
#include "display/output.h"
#include "gfx/bitmap.h"
#include "objects/anim.h"
#include "objects/anim_stream.h"
#include "objects/avi_writer.h"
#include "objects/shutdown.h"
#include "osdep/os.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

std::string g_dir;

const std::string& work_dir() {
  if (g_dir.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vxbench-anim-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!::mkdtemp(name.data())) std::abort();
    g_dir = name.data();
  }
  return g_dir;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A program with arguments (no shell); its standard output and error.
std::string run(const std::vector<std::string>& args, bool with_stderr = false) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    if (with_stderr) ::dup2(fds[1], 2);
    ::close(fds[0]);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    ::execv(argv[0], const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// Frame k of a moving scene: a gradient, a ring of discs and noise, so that
// quantising and compressing it is real work.
uint32_t scene_pixel(int x, int y, int w, int h, int k) {
  uint32_t r = uint32_t((x * 255) / w), g = uint32_t((y * 255) / h), b = uint32_t(((x + y + k * 5) * 2) & 0xFF);
  for (int d = 0; d < 6; ++d) {
    int cx = (w / 2) + int((w / 3) * std::cos((k * 0.1) + d)), cy = (h / 2) + int((h / 3) * std::sin((k * 0.1) + d));
    int dx = x - cx, dy = y - cy;
    if (dx * dx + dy * dy < (w / 12) * (w / 12)) {
      r = uint32_t(40 * d);
      g = uint32_t(255 - 30 * d);
      b = 128;
    }
  }
  uint32_t noise = uint32_t((x * 7919 + y * 104729 + k * 31) % 17);
  return (((r + noise) & 0xFF) << 16) | (g << 8) | b;
}

std::vector<vxBitmap*> scene(int w, int h, int frames) {
  std::vector<vxBitmap*> out;
  for (int k = 0; k < frames; ++k) {
    vxBitmap* b = bitmap_new(w, h);
    auto* p = static_cast<uint32_t*>(b->pixels);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) p[size_t(y) * w + x] = scene_pixel(x, y, w, h, k);
    out.push_back(b);
  }
  return out;
}

// The player's libraries over a script machine, as a run opens them.
struct Machine {
  vxVMState* L = nullptr;
  vxAppletInfo applet{};
  vxStartupConfig config{};
  Machine() {
    if (os_init() != 0) std::abort();
    applet_set_display_defaults(&applet);
    L = vm_open();
    core_init();
    vmaux_registry_set_pointer(L, "applet", &applet);
    vmaux_registry_set_pointer(L, "clargs", &config);
    for (const vxLibraryEntry* lib = g_library_table; lib->name; ++lib) {
      vm_push_value(L, VM_GLOBALSINDEX);
      if (lib->open(L) != 0) std::abort();
      vm_set_top(L, 0);
    }
    add_settings_setter(graphics_settings_setter);
    add_settings_getter(graphics_settings_getter);
    set_setting(L, SETTING_QUIET, 1);
  }
  ~Machine() {
    for (size_t i = 0; i < g_library_teardown_count; ++i) g_library_teardowns[i].fn();
    core_free();
    vm_close(L);
    os_shutdown();
  }
  // A global function with numbers, texts and at most one table of number
  // fields; its code.
  vxErrorCode call(const char* name, const std::vector<double>& numbers, const std::vector<std::string>& texts = {},
                   const std::vector<std::pair<const char*, double>>& table = {}, bool texts_first = false) {
    // Library functions are registered under lower-case names.
    std::string key(name);
    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    vm_push_string(L, key.c_str());
    vm_get_table(L, VM_GLOBALSINDEX);
    int n = 0;
    auto push_numbers = [&] {
      for (double v : numbers) vm_push_number(L, v), ++n;
    };
    auto push_texts = [&] {
      for (const std::string& t : texts) vm_push_string(L, t.c_str()), ++n;
    };
    if (texts_first) {
      push_texts();
      push_numbers();
    } else {
      push_numbers();
      push_texts();
    }
    if (!table.empty()) {
      vm_new_table(L);
      for (auto& [key, value] : table) {
        vm_push_string(L, key);
        vm_push_number(L, value);
        vm_set_table(L, -3);
      }
      ++n;
    }
    vxErrorCode rc = vm_pcall(L, n, 0, 0);
    vm_set_top(L, 0);
    return rc;
  }
};

Machine* g_machine = nullptr;

// A memory anim that takes over the frames (40 ms each).
vxErrorCode make_anim(vxNewObjectId* id, std::vector<vxBitmap*>& frames, vxAnim** out) {
  size_t n = frames.size();
  auto** bitmaps = static_cast<vxBitmap**>(mem_alloc(n * sizeof(void*), 1));
  auto** masks = static_cast<vxMask**>(mem_alloc(n * sizeof(void*), 1));
  auto** alphas = static_cast<vxAlphaChannel**>(mem_alloc(n * sizeof(void*), 1));
  auto** pending = static_cast<uint32_t**>(mem_alloc(n * sizeof(void*), 1));
  auto* delays = static_cast<int*>(mem_alloc(n * sizeof(int), 0));
  for (size_t i = 0; i < n; ++i) {
    bitmaps[i] = frames[i];
    delays[i] = 40;
  }
  int w = frames[0]->width, h = frames[0]->height;
  frames.clear();
  return add_anim(id, w, h, int(n), 0, -1, bitmaps, masks, alphas, pending, nullptr, nullptr, delays, out);
}

// The GIF the playback benchmarks share: our own SaveAnim of the scene.
const std::string& playback_gif() {
  static std::string path;
  if (!path.empty()) return path;
  path = work_dir() + "/play.gif";
  std::vector<vxBitmap*> frames = scene(320, 240, 100);
  vxNewObjectId id{50, 0};
  vxAnim* a = nullptr;
  if (make_anim(&id, frames, &a) != 0) std::abort();
  vxGifFrameOptions o;
  o.delay = 40;
  if (save_anim(a, path.c_str(), ANMFMT_GIF, o, 90, 25) != 0) std::abort();
  g_machine->call("FreeAnim", {50});
  return path;
}

void BM_PlayGifFromDisk(benchmark::State& state) {
  const std::string& file = playback_gif();
  Machine& m = *g_machine;
  for (auto _ : state) {
    if (m.call("LoadAnim", {1}, {file}, {{"fromdisk", 1}}) != 0) state.SkipWithError("LoadAnim failed");
    auto t0 = std::chrono::steady_clock::now();
    if (m.call("PlayAnim", {1, 0, 0, -2}) != 0) state.SkipWithError("PlayAnim failed");
    state.SetIterationTime(seconds_since(t0));
    // The display shows the last frame.
    vxAnim* a = nullptr;
    vxBitmap* last = nullptr;
    if (find_anim({1, nullptr}, &a, 0) != 0 || get_anim_frame_images(a, 99, 0, 1, &last, nullptr, nullptr) != 0 ||
        bitmap_read_pixel(current_display->pictureBuffer, 100, 100, 0) != bitmap_read_pixel(last, 100, 100, 0))
      state.SkipWithError("the last frame is not shown");
    if (last) bitmap_free(last);
    m.call("FreeAnim", {1});
  }
}

void BM_FfmpegDecodeGif(benchmark::State& state) {
  const std::string& file = playback_gif();
  for (auto _ : state) {
    std::string out = run({"/usr/bin/ffmpeg", "-hide_banner", "-benchmark", "-i", file, "-f", "null", "-"}, true);
    // "bench: utime=...s stime=...s rtime=...s" and the frame count.
    size_t at = out.rfind("rtime=");
    if (at == std::string::npos || out.find("frame=  100") == std::string::npos) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    state.SetIterationTime(std::atof(out.c_str() + at + 6));
  }
}

std::vector<vxBitmap*>& big_frames() {
  static std::vector<vxBitmap*> frames = scene(640, 480, 100);
  return frames;
}

void BM_AviWrite(benchmark::State& state) {
  std::string path = work_dir() + "/a.avi";
  for (auto _ : state) {
    // The last repetition's file goes first: truncating it is not writing.
    std::filesystem::remove(path);
    auto t0 = std::chrono::steady_clock::now();
    vxAviWriter* w = nullptr;
    if (avi_open(path.c_str(), 25, 1, 640, 480, 90, 0, "a.avi", &w) != 0) state.SkipWithError("avi_open failed");
    for (vxBitmap* b : big_frames())
      if (avi_write_frame(w, b, 640, 480, 0) != 0) state.SkipWithError("avi_write_frame failed");
    if (avi_frames_written(w) != 100) state.SkipWithError("frames lost");
    if (avi_close(w) != 0) state.SkipWithError("avi_close failed");
    state.SetIterationTime(seconds_since(t0));
  }
}

void BM_JpegEncodeOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    size_t bytes = 0;
    for (vxBitmap* b : big_frames()) {
      vxImageData* data = nullptr;
      if (os_encode_jpeg(static_cast<const uint32_t*>(b->pixels), b->bytes_per_row, 640, 480, 90, 0, &data) != 0)
        state.SkipWithError("encoding failed");
      bytes += os_get_image_data(data, nullptr);
      os_free_image_data(data);
    }
    state.SetIterationTime(seconds_since(t0));
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_SaveAnimGif(benchmark::State& state) {
  std::string path = work_dir() + "/s.gif";
  vxNewObjectId id{60, 0};
  vxAnim* a = nullptr;
  std::vector<vxBitmap*> copies = scene(640, 480, 100);
  if (make_anim(&id, copies, &a) != 0) std::abort();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    vxGifFrameOptions o;
    if (save_anim(a, path.c_str(), ANMFMT_GIF, o, 90, 25) != 0) state.SkipWithError("SaveAnim failed");
    state.SetIterationTime(seconds_since(t0));
  }
  std::string frames = run({"/usr/bin/identify", "-format", "%T\n", path});
  if (std::count(frames.begin(), frames.end(), '\n') != 100) state.SkipWithError("wrong frame count");
  g_machine->call("FreeAnim", {60});
}

const std::vector<std::string>& ppm_frames() {
  static std::vector<std::string> files;
  if (!files.empty()) return files;
  for (int k = 0; k < 100; ++k) {
    char name[64];
    std::snprintf(name, sizeof name, "/f%03d.ppm", k);
    std::string path = work_dir() + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fprintf(f, "P6\n640 480\n255\n");
    auto* p = static_cast<uint32_t*>(big_frames()[size_t(k)]->pixels);
    std::vector<unsigned char> rgb(640 * 480 * 3);
    for (size_t i = 0; i < 640 * 480; ++i) {
      rgb[i * 3] = uint8_t(p[i] >> 16);
      rgb[i * 3 + 1] = uint8_t(p[i] >> 8);
      rgb[i * 3 + 2] = uint8_t(p[i]);
    }
    std::fwrite(rgb.data(), 1, rgb.size(), f);
    std::fclose(f);
    files.push_back(path);
  }
  return files;
}

void BM_ImageMagickGif(benchmark::State& state) {
  std::string out = work_dir() + "/im.gif";
  std::vector<std::string> args = {"/usr/bin/convert"};
  for (const std::string& f : ppm_frames()) args.push_back(f);
  args.insert(args.end(), {"-colors", "256", out});
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    run(args);
    state.SetIterationTime(seconds_since(t0));
  }
  std::string frames = run({"/usr/bin/identify", "-format", "%T\n", out});
  if (std::count(frames.begin(), frames.end(), '\n') != 100) state.SkipWithError("ImageMagick failed");
}

using Collector = vxbench::FastestCollector;

}  // namespace

BENCHMARK(BM_PlayGifFromDisk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9);
BENCHMARK(BM_FfmpegDecodeGif)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9);
BENCHMARK(BM_AviWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9);
BENCHMARK(BM_JpegEncodeOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9);
BENCHMARK(BM_SaveAnimGif)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_ImageMagickGif)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

int main(int argc, char** argv) {
  // The repetitions of both sides of a goal are interleaved, so that the
  // load of a shared machine falls on both alike.
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  Machine machine;
  g_machine = &machine;
  // An offscreen display that the playback draws into, unpaced.
  if (machine.call("CreateDisplay", {1}, {}, {{"width", 320}, {"height", 240}}) != 0 ||
      machine.call("OpenDisplay", {1}) != 0 || machine.call("SetFPSLimit", {1000000}) != 0)
    std::abort();
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  struct Goal {
    const char* name;
    const char* ours;
    const char* theirs;
    double target;  // the highest ratio of our time to theirs
  } goals[] = {
      // 1.2 x ffmpeg's frame rate is at most 1 / 1.2 of its time.
      {"playing a 100-frame GIF vs ffmpeg decoding it", "BM_PlayGifFromDisk", "BM_FfmpegDecodeGif", 1 / 1.2},
      {"Motion-JPEG AVI vs the bare JPEG encoder", "BM_AviWrite", "BM_JpegEncodeOnly", 1.05},
      {"SaveAnim GIF vs convert -colors 256", "BM_SaveAnimGif", "BM_ImageMagickGif", 1.5},
  };
  std::printf("\n%-48s %10s %10s %8s  %s\n", "goal (fastest of the repetitions)", "ours ms", "theirs ms", "ratio",
              "target");
  for (const Goal& g : goals) {
    auto a = collector.seconds.find(g.ours), b = collector.seconds.find(g.theirs);
    if (a == collector.seconds.end() || b == collector.seconds.end()) continue;
    double ratio = a->second / b->second;
    std::printf("%-48s %10.1f %10.1f %8.2f  <= %.2f %s\n", g.name, a->second * 1e3, b->second * 1e3, ratio, g.target,
                ratio <= g.target ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  std::filesystem::remove_all(work_dir());
  return 0;
}

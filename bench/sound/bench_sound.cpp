// The replayer against two other module players rendering the same busy
// four-channel module at 48000 Hz stereo in-process, and the mixer of the
// audio output with eight looping samples of mixed formats and rates.
#include <benchmark/benchmark.h>
#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/mem.h"
#include "osdep/os.h"
#include "osdep/sdl/audio.h"
#include "sound/protracker.h"
#include "sound/sound_file.h"
#include "support/module_writer.h"

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 10;
constexpr int kBlock = 1024;

// Built on the first call, which each module benchmark makes before its timed loop, so writing the
// module is never part of a measured time.
const std::vector<uint8_t>& module_file() {
  static const std::vector<uint8_t> file = vxtest::busy_module();
  return file;
}

// Every result is checked: a render must make sound.
bool audible(const int16_t* samples, size_t n) {
  // Stops at the first non-zero sample, so a sounding block costs little and only a silent one is
  // scanned to its end.
  for (size_t i = 0; i < n; ++i)
    if (samples[i]) return true;
  return false;
}

void BM_module_ours(benchmark::State& state) {
  // A private copy, so whatever the replayer does with its bytes cannot change the module the
  // other two players load.
  std::vector<uint8_t> file = module_file();
  // The call without a module only yields the size to allocate; the call inside the loop sets the
  // module up afresh, so each iteration renders from the start.
  size_t size = protracker_init(nullptr, file.data(), file.size(), kRate);
  auto* m = static_cast<vxProtrackerModule*>(std::calloc(1, size));
  std::vector<int16_t> out(2 * kBlock);
  bool heard = false;
  for (auto _ : state) {
    protracker_init(m, file.data(), file.size(), kRate);
    // Whole blocks only: 480000 / 1024 is 468.75, so 469 blocks or 480256 frames are rendered, the
    // same in all three players.
    for (int done = 0; done < kRate * kSeconds; done += kBlock) {
      // The two output pointers lie one sample apart in one buffer, giving interleaved stereo that
      // audible can scan in one pass.
      protracker_render(m, out.data(), out.data() + 1, 4, kBlock, 16, 2);
      heard |= audible(out.data(), out.size());
    }
    benchmark::DoNotOptimize(out.data());
  }
  std::free(m);
  if (!heard) state.SkipWithError("silent render");
  // The counter is multiplied by the iterations and divided by the time: ten seconds rendered in
  // 50 ms reads as 200.
  state.counters["x_real_time"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_module_ours)->Unit(benchmark::kMillisecond);

void BM_module_libxmp(benchmark::State& state) {
  const std::vector<uint8_t>& file = module_file();
  xmp_context ctx = xmp_create_context();
  if (xmp_load_module_from_memory(ctx, file.data(), long(file.size())) != 0) {
    state.SkipWithError("libxmp refused the module");
    xmp_free_context(ctx);
    return;
  }
  std::vector<int16_t> out(2 * kBlock);
  bool heard = false;
  for (auto _ : state) {
    // Loading stays outside the loop; starting the player again rewinds the module. The settings
    // must follow the start, as libxmp refuses these two before it is playing.
    xmp_start_player(ctx, kRate, 0);
    xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
    xmp_set_player(ctx, XMP_PLAYER_MODE, XMP_MODE_PROTRACKER);
    for (int done = 0; done < kRate * kSeconds; done += kBlock) {
      // The size is in bytes, 2048 samples of 2 or 4096; the final 0 turns off loop checking, so a
      // repeating module keeps filling the buffer.
      xmp_play_buffer(ctx, out.data(), int(out.size() * sizeof(int16_t)), 0);
      heard |= audible(out.data(), out.size());
    }
    xmp_end_player(ctx);
    benchmark::DoNotOptimize(out.data());
  }
  xmp_release_module(ctx);
  xmp_free_context(ctx);
  if (!heard) state.SkipWithError("silent render");
  state.counters["x_real_time"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_module_libxmp)->Unit(benchmark::kMillisecond);

void BM_module_libopenmpt(benchmark::State& state) {
  const std::vector<uint8_t>& file = module_file();
  std::vector<int16_t> out(2 * kBlock);
  bool heard = false;
  openmpt_module* mod = nullptr;
  for (auto _ : state) {
    // A new module per iteration starts at the beginning; freeing the last one, loading and
    // settings are kept out of the time.
    state.PauseTiming();
    if (mod) openmpt_module_destroy(mod);
    mod = openmpt_module_create_from_memory2(file.data(), file.size(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr);
    if (!mod) break;
    // Length 1 means no interpolation, matching the nearest setting given to libxmp; volume
    // ramping is off as well.
    openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 1);
    openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
    // By default libopenmpt stops delivering frames at the song's end, which would leave later
    // blocks cheaper than real rendering.
    openmpt_module_ctl_set_text(mod, "play.at_end", "continue");
    state.ResumeTiming();
    for (int done = 0; done < kRate * kSeconds; done += kBlock) {
      openmpt_module_read_interleaved_stereo(mod, kRate, kBlock, out.data());
      heard |= audible(out.data(), out.size());
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (mod) openmpt_module_destroy(mod);
  if (!heard) state.SkipWithError("silent render");
  state.counters["x_real_time"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_module_libopenmpt)->Unit(benchmark::kMillisecond);

// Eight looping samples: unsigned and signed 8-bit, big-endian 16-bit, mono
// and stereo, at eight rates, one device buffer per iteration.
void BM_mix_8_channels(benchmark::State& state) {
  struct Layout {
    int bits, channels, flags, rate;
  } layouts[] = {
      {8, 1, 0, 8000},  {8, 1, SOUNDF_SIGNED, 22050}, {16, 1, 3, 44100}, {16, 2, 3, 48000},
      {8, 2, 0, 11025}, {8, 2, SOUNDF_SIGNED, 32000}, {16, 1, 3, 96000}, {16, 2, 3, 16000},
  };
  if (os_init_audio() != 0) {
    state.SkipWithError("no audio state");
    return;
  }
  std::vector<vxSampleData*> samples;
  for (const Layout& l : layouts) {
    auto* d = static_cast<vxSampleData*>(mem_alloc(sizeof(vxSampleData), 1));
    d->bits = l.bits;
    d->channels = l.channels;
    d->flags = l.flags;
    d->bytes_per_frame = l.bits / 8 * l.channels;
    // A third of a second at its own rate, so a sample wraps about every 16 blocks and the loop
    // path is measured too.
    d->frames = l.rate / 3;
    d->data = static_cast<uint8_t*>(mem_alloc(size_t(d->frames * d->bytes_per_frame), 0));
    // A fixed pattern that is the same on every run; byte 8 is 296 ^ 1 = 297, stored as 41.
    for (int64_t i = 0; i < d->frames * d->bytes_per_frame; ++i) d->data[i] = uint8_t((i * 37) ^ (i >> 3));
    vxObjectId id{int(samples.size()) + 1, nullptr};
    if (os_play_sample(d, &id, 0, 0, l.rate, 48, 100, -1, 0) != 0) state.SkipWithError("no channel");
    samples.push_back(d);
  }
  os_start_prepared_samples();
  std::vector<float> out(2 * kBlock);
  bool heard = false;
  for (auto _ : state) {
    os_audio_mix(out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
    // Looks at the first and last value only, to add almost nothing to a microsecond measurement.
    heard |= out[0] != 0 || out[2 * kBlock - 1] != 0;
  }
  if (!heard) state.SkipWithError("silent mix");
  // The channels were given these pointers, so playback is stopped and the audio closed before the
  // samples are freed.
  os_stop_sample(nullptr);
  os_close_audio();
  for (vxSampleData* d : samples) sample_data_free(d);
}
BENCHMARK(BM_mix_8_channels)->Unit(benchmark::kMicrosecond);

}  // namespace

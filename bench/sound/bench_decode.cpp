// Decoding five minutes of MP3 and Ogg Vorbis through the sound files'
// reader into one-second halves, as the music feeder fills them, against
// libsndfile's own float reads of the same file in the same halves. Both
// sides open the file, read it to its end and check every frame came.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "sound/sound_file.h"
#include "support/sound_writer.h"

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr double kSeconds = 300;

// The two files, written once per run (in blocks, as the writer does).
struct Files {
  std::filesystem::path dir;
  std::string mp3, ogg;
  bool ok = false;
  Files() {
    dir = std::filesystem::temp_directory_path() / ("vxbench-decode-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    mp3 = (dir / "five_minutes.mp3").string();
    ogg = (dir / "five_minutes.ogg").string();
    vxtest::ToneSpec spec;
    spec.rate = kRate;
    spec.channels = kChannels;
    spec.seconds = kSeconds;
    spec.kind = vxtest::SOUND_MP3_CBR;
    ok = vxtest::write_tone(mp3, spec);
    spec.kind = vxtest::SOUND_OGG;
    ok = ok && vxtest::write_tone(ogg, spec);
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const Files& files() {
  static const Files f;
  return f;
}

const std::string& path_of(int which) { return which ? files().ogg : files().mp3; }

// Two halves of one second each, filled one after the other.
struct Halves {
  std::vector<float> half[2] = {std::vector<float>(size_t(kRate) * kChannels),
                                std::vector<float>(size_t(kRate) * kChannels)};
};

void BM_decode_ours(benchmark::State& state) {
  if (!files().ok) return state.SkipWithError("the files could not be written");
  const std::string& path = path_of(int(state.range(0)));
  Halves h;
  int64_t expected = -1;
  for (auto _ : state) {
    vxSoundFile* f = nullptr;
    if (sound_file_open(path.c_str(), &f) != 0 || f->format != SOUNDFMT_PLATFORM || f->channels != kChannels)
      return state.SkipWithError("not opened by the audio file service");
    int64_t total = 0;
    int ended = 0, turn = 0;
    while (!ended) {
      int64_t got = sound_file_read_frames(f, h.half[turn].data(), kRate, &ended);
      if (got <= 0 && !ended) break;
      total += got;
      benchmark::DoNotOptimize(h.half[turn].data());
      turn ^= 1;
    }
    if (total != f->frames) state.SkipWithError("frames missing");
    expected = f->frames;
    sound_file_close(f);
  }
  state.counters["frames"] = double(expected);
}

void BM_decode_libsndfile(benchmark::State& state) {
  if (!files().ok) return state.SkipWithError("the files could not be written");
  const std::string& path = path_of(int(state.range(0)));
  Halves h;
  int64_t expected = -1;
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* s = sf_open(path.c_str(), SFM_READ, &info);
    if (!s || info.channels != kChannels) return state.SkipWithError("libsndfile cannot open the file");
    int64_t total = 0;
    int turn = 0;
    for (;;) {
      sf_count_t got = sf_readf_float(s, h.half[turn].data(), kRate);
      if (got <= 0) break;
      total += got;
      benchmark::DoNotOptimize(h.half[turn].data());
      turn ^= 1;
    }
    if (total != info.frames) state.SkipWithError("frames missing");
    expected = info.frames;
    sf_close(s);
  }
  state.counters["frames"] = double(expected);
}

// 0 the MP3, 1 the Ogg Vorbis file; the two sides alternate per file.
BENCHMARK(BM_decode_ours)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_decode_libsndfile)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_decode_ours)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_decode_libsndfile)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

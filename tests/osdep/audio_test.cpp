// The audio output through SDL's disk driver: the mix is read back from the
// file the driver writes (32-bit float stereo at the output's rate).
// SDL_DISKAUDIODELAY makes the driver run faster than real time where only
// the mix counts.
#include "osdep/sdl/audio.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "osdep/os.h"
#include "sound/protracker.h"
#include "sound/sound_events.h"
#include "sound/sound_file.h"
#include "support/module_writer.h"
#include "support/temp_dir.h"
#include "support/tone_analysis.h"
#include "support/wait_until.h"

namespace {

const std::string kData = std::string(VX_TEST_DATA) + "/sound/";

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct Audio : ::testing::Test {
  vxtest::TempDir dir;
  std::string out = dir.file("out.raw");
  bool opened = false;

  // Opens the output on the disk driver; delay: ms per device buffer (-1 =
  // real time).
  void open(int delay = 2) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    if (delay >= 0) setenv("SDL_DISKAUDIODELAY", std::to_string(delay).c_str(), 1);
    else unsetenv("SDL_DISKAUDIODELAY");
    ASSERT_EQ(os_init_audio(), 0);
    ASSERT_EQ(os_open_audio(64), 0);
    opened = true;
  }
  void close() {
    if (opened) {
      os_stop_audio();
      os_close_audio();
    }
    opened = false;
  }
  void TearDown() override {
    close();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  // The mix as the driver wrote it so far: left and right samples.
  void read(std::vector<float>& left, std::vector<float>& right) {
    std::string bytes = vxtest::read_file(out);
    size_t frames = bytes.size() / 8;
    left.resize(frames);
    right.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
      std::memcpy(&left[i], &bytes[i * 8], 4);
      std::memcpy(&right[i], &bytes[i * 8 + 4], 4);
    }
  }
  // Frames the driver has written so far.
  size_t frames_written() { return vxtest::read_file(out).size() / 8; }
  // Waits until the driver has written at least the given number of frames
  // (a loaded machine runs its thread late), at most 20 s of wall time.
  void wait_for_frames(size_t frames) {
    vxtest::wait_until([&] { return frames_written() >= frames; }, 20000, 5);
  }
  bool wait_until_silent(vxSampleData* d, int ms = 20000) {
    for (int t = 0; t < ms; t += 5) {
      if (!os_is_sample_playing(d)) return true;
      sleep_ms(5);
    }
    return false;
  }
};

vxSampleData* load(const std::string& name, int* rate) {
  vxSampleData* d = nullptr;
  int64_t length;
  int code;
  EXPECT_EQ(load_sample_data((kData + name).c_str(), &d, &length, rate, &code), 0);
  return d;
}

// A signed 8-bit mono sample of n frames (a constant level, so pans and
// gains read directly).
vxSampleData* constant_sample(int64_t n, int8_t level = 100) {
  auto* bytes = static_cast<uint8_t*>(mem_alloc(size_t(n), 0));
  std::memset(bytes, uint8_t(level), size_t(n));
  vxSampleData* d = nullptr;
  int code;
  sample_data_new(bytes, n, 0, &d, &code);
  return d;
}

float peak(const std::vector<float>& x) {
  float p = 0;
  for (float v : x) p = std::fmax(p, std::fabs(v));
  return p;
}

TEST_F(Audio, SineSoundsAtItsPitchAndTheGainsLevel) {
  open();
  int rate = 0;
  vxSampleData* d = load("sine1k.wav", &rate);
  ASSERT_TRUE(d);
  // The file's own peak (sox's sine keeps some headroom).
  float source = 0;
  for (int64_t i = 0; i < d->frames; ++i)
    source = std::fmax(source, std::fabs(float(int16_t(d->data[2 * i] << 8 | d->data[2 * i + 1])) / 32768.0f));
  vxObjectId id{1, nullptr};
  struct Case {
    int volume;
    double gain;
  } cases[] = {{64, 1.0}, {8, 0.5}};
  std::vector<float> peaks;
  for (const Case& c : cases) {
    ASSERT_EQ(os_play_sample(d, &id, 0, 0, rate, c.volume, 0, -1, 1), 0);
    ASSERT_EQ(os_start_prepared_samples(), 0);
    ASSERT_TRUE(wait_until_silent(d));
    close();
    std::vector<float> left, right;
    read(left, right);
    EXPECT_NEAR(vxtest::sounded(left, os_audio_rate()).frequency, 1000.0, 1.0);
    // Pan 0: all of it on the left.
    EXPECT_NEAR(peak(left), c.gain * source, 0.01) << "volume " << c.volume;
    EXPECT_LT(peak(right), 1e-6);
    if (&c != &cases[1]) open();
  }
  sample_data_free(d);
}

TEST_F(Audio, PansOfAMonoSample) {
  struct Case {
    int panning;
    float left, right;
  } cases[] = {{0, 1.0f, 0.0f}, {128, 0.7071f, 0.7071f}, {255, 0.0f, 1.0f}, {64, 0.9233f, 0.3841f}};
  vxSampleData* d = constant_sample(800, 127);
  const float level = 127.0f / 128.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panning);
    open();
    vxObjectId id{1, nullptr};
    ASSERT_EQ(os_play_sample(d, &id, 0, 0, 8000, 64, c.panning, -1, 1), 0);
    os_start_prepared_samples();
    ASSERT_TRUE(wait_until_silent(d));
    close();
    std::vector<float> left, right;
    read(left, right);
    EXPECT_NEAR(peak(left), c.left * level, 0.002);
    EXPECT_NEAR(peak(right), c.right * level, 0.002);
  }
  sample_data_free(d);
}

struct Event {
  int code, time, starts;
};

std::vector<Event> collect_until_end(int limit_ms = 20000) {
  std::vector<Event> events;
  for (int t = 0; t < limit_ms; t += 2) {
    os_deliver_channel_events();
    int code, time, starts;
    vxObjectId target;
    while (sound_event_pop(&code, &target, &time, &starts)) {
      events.push_back({code, time, starts});
      if (code == SOUNDEV_SAMPLE_END) return events;
    }
    sleep_ms(2);
  }
  return events;
}

TEST_F(Audio, PassEventsAndTheEndComeInOrderWithTheirTimes) {
  struct Case {
    const char* name;
    int64_t frames;  // at 8000 Hz
    int time, times;
    std::vector<Event> events;
  } cases[] = {
      {"one second, times 3", 8000, -1, 3, {{6, 0, 1}, {6, 1000, 2}, {6, 2000, 3}, {5, 3000, 3}}},
      {"shorter than one buffer, times 3", 10, -1, 3, {{6, 0, 1}, {6, 1, 2}, {6, 2, 3}, {5, 3, 3}}},
      {"time 2500 on one second", 8000, 2500, 1, {{6, 0, 1}, {6, 1000, 2}, {6, 2000, 3}, {5, 2500, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(1);
    set_sound_handler_flag("onsampleloop", 1);
    set_sound_handler_flag("onsampleend", 1);
    vxSampleData* d = constant_sample(c.frames);
    vxObjectId id{7, nullptr};
    ASSERT_EQ(os_play_sample(d, &id, 0, 0, 8000, 64, 128, c.time, c.times), 0);
    os_start_prepared_samples();
    std::vector<Event> got = collect_until_end();
    ASSERT_EQ(got.size(), c.events.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].code, c.events[i].code) << i;
      EXPECT_EQ(got[i].time, c.events[i].time) << i;
      EXPECT_EQ(got[i].starts, c.events[i].starts) << i;
    }
    ASSERT_TRUE(wait_until_silent(d));
    close();
    sample_data_free(d);
  }
}

// A time-limited play of a sample shorter than a millisecond counts its
// passes in frames instead of dividing by a pass length of 0.
TEST_F(Audio, TimeOnASampleShorterThanAMillisecond) {
  open(1);
  set_sound_handler_flag("onsampleend", 1);
  vxSampleData* d = constant_sample(5);  // 0.625 ms at 8000 Hz
  vxObjectId id{1, nullptr};
  ASSERT_EQ(os_play_sample(d, &id, 0, 0, 8000, 64, 128, 10, 1), 0);
  os_start_prepared_samples();
  std::vector<Event> got = collect_until_end();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, SOUNDEV_SAMPLE_END);
  EXPECT_EQ(got[0].starts, 17);  // 80 frames: 16 whole passes and an empty one
  ASSERT_TRUE(wait_until_silent(d));
  sample_data_free(d);
}

TEST_F(Audio, EightChannelsThenNone) {
  open();
  vxSampleData* d = constant_sample(8000);
  vxObjectId id{1, nullptr};
  for (int i = 0; i < 8; ++i) ASSERT_EQ(os_play_sample(d, &id, 0, 0, 8000, 64, 128, -1, 0), 0) << i;
  EXPECT_EQ(os_play_sample(d, &id, 0, 0, 8000, 64, 128, -1, 0), ERR_ALLOCATE_AUDIO_CHANNEL);
  EXPECT_EQ(os_is_sample_playing(d), 1);
  os_start_prepared_samples();
  sleep_ms(20);
  os_stop_sample(d);
  EXPECT_EQ(os_is_sample_playing(d), 0);
  EXPECT_EQ(os_play_sample(d, &id, 0, 0, 0, 64, 128, -1, 0), ERR_AUDIO_CONVERTER);  // no rate
  sample_data_free(d);
}

TEST_F(Audio, OutputGoesOnWhileTheAudioMutexIsHeld) {
  open(5);
  vxSampleData* d = constant_sample(8000);
  vxObjectId id{1, nullptr};
  ASSERT_EQ(os_play_sample(d, &id, 0, 0, 8000, 64, 128, -1, 0), 0);
  os_start_prepared_samples();
  os_lock_mutex(os_audio_mutex());
  size_t before = vxtest::read_file(out).size();
  wait_for_frames(before / 8 + 1024 + 1);
  size_t after = vxtest::read_file(out).size();
  os_unlock_mutex(os_audio_mutex());
  EXPECT_GT(after, before + 8 * 1024);
  os_stop_sample(nullptr);
  sample_data_free(d);
}

TEST_F(Audio, AnUnknownDriverCannotBeOpened) {
  setenv("SDL_AUDIODRIVER", "bogus", 1);
  ASSERT_EQ(os_init_audio(), 0);
  EXPECT_EQ(os_open_audio(64), ERR_OPEN_AUDIO_DEVICE);
  os_close_audio();
}

struct ModuleCloser {
  void operator()(vxProtrackerModule* m) const { music_object_free(MUSIC_MODULE, m); }
};

std::unique_ptr<vxProtrackerModule, ModuleCloser> open_module(const vxtest::TempDir& dir, const vxtest::ModSpec& spec) {
  std::vector<uint8_t> bytes = vxtest::build_module(spec);
  std::string path = dir.write("m.mod", std::string(bytes.begin(), bytes.end()));
  int kind = 0;
  void* object = nullptr;
  EXPECT_EQ(open_music(path.c_str(), &kind, &object), 0);
  EXPECT_EQ(kind, MUSIC_MODULE);
  return std::unique_ptr<vxProtrackerModule, ModuleCloser>(static_cast<vxProtrackerModule*>(object));
}

TEST_F(Audio, ModuleNoteSoundsAtItsPitch) {
  vxtest::ModSpec spec;
  vxtest::ModSample s;
  s.data = vxtest::square_wave(1024, 32);
  s.loop_length = 1024;
  spec.samples = {s};
  spec.cells = {{0, 0, 0, 428, 1, 0, 0}};  // channel 0 sounds on the right
  auto m = open_module(dir, spec);
  ASSERT_TRUE(m);
  open();
  vxObjectId id{1, nullptr};
  // The device writes silence until the module plays; on a loaded machine
  // this thread may get to the play after that silence has filled many
  // buffers, so the frames are counted from the play on.
  size_t before_play = frames_written();
  ASSERT_EQ(os_play_music(MUSIC_MODULE, m.get(), &id, 0, 1, 64), 0);
  EXPECT_EQ(os_is_module_playing(m.get()), m.get());
  wait_for_frames(before_play + 60000);
  os_stop_music_channel(MUSIC_MODULE, m.get(), 0, nullptr, nullptr);
  close();
  std::vector<float> left, right;
  read(left, right);
  ASSERT_GT(right.size(), 48000u);
  // Step 1427 per internal sample at 96000 a second over a 32-byte cycle.
  EXPECT_NEAR(vxtest::sounded(right, os_audio_rate()).frequency, 1427.0 / 16384 * 96000 / 32, 0.5);
  EXPECT_LT(peak(left), 1e-6);
}

TEST_F(Audio, StoppedModuleRestartsAtZeroPausedOneGoesOn) {
  vxtest::ModSpec spec;
  spec.song_length = 3;
  spec.order = {0, 0, 0};
  spec.cells = {{0, 0, 0, 0, 0, 0xF, 1}};  // one row per tick
  auto m = open_module(dir, spec);
  ASSERT_TRUE(m);
  open(1);
  vxObjectId id{1, nullptr};
  auto position = [&] { return module_position(MUSIC_MODULE, m.get(), MODQ_SONG_POSITION, 0); };
  ASSERT_EQ(os_play_music(MUSIC_MODULE, m.get(), &id, 0, 1, 64), 0);
  for (int t = 0; t < 5000 && position() < 1; t += 2) sleep_ms(2);
  ASSERT_GE(position(), 1);
  ASSERT_EQ(os_stop_music_channel(MUSIC_MODULE, m.get(), 1, nullptr, nullptr), 0);
  EXPECT_EQ(position(), -1);  // no channel plays it now
  int paused_at =
      module_position_direct(m.get(), MODQ_SONG_POSITION, 0) * 64 + module_position_direct(m.get(), MODQ_ROW, 0);
  EXPECT_GE(paused_at, 64);
  ASSERT_EQ(os_play_music(MUSIC_MODULE, m.get(), &id, 0, 1, 64), 0);
  EXPECT_GE(position() * 64 + module_position(MUSIC_MODULE, m.get(), MODQ_ROW, 0), paused_at);
  ASSERT_EQ(os_stop_music_channel(MUSIC_MODULE, m.get(), 0, nullptr, nullptr), 0);
  EXPECT_EQ(module_position_direct(m.get(), MODQ_SONG_POSITION, 0), 0);
  EXPECT_EQ(module_position_direct(m.get(), MODQ_ROW, 0), 0);
  // A jump request reaches the playing module before its next render.
  ASSERT_EQ(os_play_music(MUSIC_MODULE, m.get(), &id, 0, 1, 64), 0);
  EXPECT_EQ(module_position(MUSIC_MODULE, m.get(), MODQ_JUMP, 2), 0);
  for (int t = 0; t < 5000 && position() < 2; t += 2) sleep_ms(2);
  EXPECT_EQ(position(), 2);
  os_stop_music_channel(MUSIC_MODULE, m.get(), 0, nullptr, nullptr);
}

// A sample end wakes the event pump through an SDL event, and the pump that
// runs then delivers it.
TEST_F(Audio, TheEndWakesThePump) {
  ASSERT_EQ(os_init(), 0);
  open(1);
  set_sound_handler_flag("onsampleend", 1);
  for (int i = 0; i < 20 && SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT); ++i) {
    sleep_ms(11);
    os_handle_events(nullptr, 0);
  }
  vxSampleData* d = constant_sample(80);
  vxObjectId id{3, nullptr};
  ASSERT_EQ(os_play_sample(d, &id, 0, 0, 8000, 64, 128, -1, 1), 0);
  os_start_prepared_samples();
  bool woken = false;
  for (int t = 0; t < 5000 && !woken; ++t) {
    woken = SDL_HasEvents(SDL_USEREVENT, SDL_LASTEVENT);
    sleep_ms(1);
  }
  EXPECT_TRUE(woken);
  int code = 0;
  vxObjectId target{};
  EXPECT_EQ(sound_event_pop(&code, &target, nullptr, nullptr), 0);  // not before the pump delivers
  sleep_ms(11);
  os_handle_events(nullptr, 0);
  EXPECT_EQ(sound_event_pop(&code, &target, nullptr, nullptr), 1);
  EXPECT_EQ(code, SOUNDEV_SAMPLE_END);
  EXPECT_EQ(target.id, 3);
  close();
  os_shutdown();
  sample_data_free(d);
}

}  // namespace

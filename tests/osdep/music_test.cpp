// Streamed music through SDL's disk driver at the pace of a real device
// (ends and pauses are placed on the device's output or bracketed by the
// wall clock), the mix read back from the file the driver writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/stream.h"
#include "osdep/os.h"
#include "osdep/sdl/audio.h"
#include "sound/sound_events.h"
#include "sound/sound_file.h"
#include "support/sound_writer.h"
#include "support/temp_dir.h"
#include "support/tone_analysis.h"
#include "support/wait_until.h"

namespace {

const std::string kData = std::string(VX_TEST_DATA) + "/sound/";
using Clock = std::chrono::steady_clock;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct StreamCloser {
  void operator()(vxSoundFile* f) const { sound_file_close(f); }
};
using Stream = std::unique_ptr<vxSoundFile, StreamCloser>;

Stream open_stream(const std::string& path) {
  int kind = 0;
  void* object = nullptr;
  EXPECT_EQ(open_music(path.c_str(), &kind, &object), 0) << path;
  EXPECT_EQ(kind, MUSIC_STREAM);
  return Stream(static_cast<vxSoundFile*>(object));
}

struct Music : ::testing::Test {
  vxtest::TempDir dir;
  std::string out = dir.file("out.raw");
  bool opened = false;
  const vxObjectId id{5, nullptr};

  // delay: ms per device buffer; -1 = the pace of a real device.
  void open(int delay = -1) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    if (delay >= 0) setenv("SDL_DISKAUDIODELAY", std::to_string(delay).c_str(), 1);
    else unsetenv("SDL_DISKAUDIODELAY");
    ASSERT_EQ(os_init_audio(), 0);
    ASSERT_EQ(os_open_audio(64), 0);
    opened = true;
  }
  void close() {
    if (!opened) return;
    os_stop_audio();
    os_close_audio();
    opened = false;
  }
  void TearDown() override {
    close();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  // How long the stream has sounded since the render thread started it, in
  // ms; -1 before it started.
  int64_t played_ms(vxSoundFile* f) {
    os_lock_mutex(os_audio_mutex());
    vxTimeval start = f->play_start;
    os_unlock_mutex(os_audio_mutex());
    if (!start.seconds && !start.micros) return -1;
    vxTimeval now;
    os_get_time(&now);
    return (int64_t(now.seconds) - start.seconds) * 1000 + (int64_t(now.micros) - start.micros) / 1000;
  }
  // Waits until the stream has sounded for ms: on a loaded machine the render
  // thread starts it late and a sleep oversleeps, so a fixed sleep says
  // little about where the music is.
  void wait_played(vxSoundFile* f, int64_t ms) {
    Clock::time_point limit = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < limit) {
      int64_t played = played_ms(f);
      if (played >= ms) return;
      sleep_ms(played < 0 ? 1 : int(std::min<int64_t>(ms - played, 5)));
    }
    ADD_FAILURE() << "the stream did not sound for " << ms << " ms";
  }
  // One side of the mix so far.
  std::vector<float> left() {
    std::string bytes = vxtest::read_file(out);
    std::vector<float> x(bytes.size() / 8);
    for (size_t i = 0; i < x.size(); ++i) std::memcpy(&x[i], &bytes[i * 8], 4);
    return x;
  }
  // Frames the device has written to its file so far.
  int64_t frames_written() {
    std::error_code error;
    auto bytes = std::filesystem::file_size(out, error);
    return error ? 0 : int64_t(bytes / 8);
  }
  // The music-end events until one comes (or limit seconds pass). The end
  // is also placed on the device's own time line: *written_before is what
  // the device had written when the test last looked and found no end yet,
  // so the end was raised later than that (a stalled test only makes the
  // figure smaller, never larger).
  int wait_for_end(double limit, double* at, Clock::time_point start, int64_t* written_before) {
    int ends = 0;
    *written_before = 0;
    while (seconds_since(start) < limit) {
      int64_t written = frames_written();
      os_deliver_channel_events();
      int code;
      while (sound_event_pop(&code, nullptr, nullptr, nullptr))
        if (code == SOUNDEV_MUSIC_END) {
          if (!ends++) *at = seconds_since(start);
        }
      if (ends) {
        // Any second end would come with the same render cycle.
        sleep_ms(100);
        os_deliver_channel_events();
        while (sound_event_pop(&code, nullptr, nullptr, nullptr)) ends += code == SOUNDEV_MUSIC_END;
        return ends;
      }
      *written_before = written;
      sleep_ms(2);
    }
    return ends;
  }
};

// Whether ms is where a stream of the given duration stands after it played
// for some time between before and after ms from base ms in (a loaded
// machine may stall the test between its readings; a few ms of rounding).
::testing::AssertionResult played_to(int64_t ms, int64_t base, int64_t before, int64_t after, int64_t duration) {
  for (int64_t p = std::max<int64_t>(before - 5, 0); p <= after + 5; ++p)
    if ((base + p) % duration == ms) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << ms << " ms is not where " << before << " to " << after << " ms of play from "
                                       << base << " ms lead";
}

// Whether starts is the pass the play is in after some time between before
// and after ms of play that began in pass first at base ms into the file
// (the pass counts on wherever the wall clock put the pause, and a loaded
// machine may stall the test inside the pause call).
::testing::AssertionResult in_pass(int starts, int first, int64_t base, int64_t before, int64_t after,
                                   int64_t duration) {
  for (int64_t p = std::max<int64_t>(before - 5, 0); p <= after + 5; ++p)
    if (first + (base + p) / duration == starts) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pass " << starts << " is not where " << before << " to " << after
                                       << " ms of play from " << base << " ms into pass " << first << " stand";
}

// The sounding span of a side: its first and last frames above a level.
void span(const std::vector<float>& x, size_t* first, size_t* last) {
  *first = 0;
  *last = 0;
  for (size_t i = 0; i < x.size(); ++i)
    if (std::fabs(x[i]) > 0.01f) {
      if (!*first) *first = i;
      *last = i;
    }
}

// The longest run of silence inside [first, last].
size_t longest_gap(const std::vector<float>& x, size_t first, size_t last) {
  size_t run = 0, longest = 0;
  for (size_t i = first; i <= last; ++i) {
    run = std::fabs(x[i]) < 0.005f ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

TEST_F(Music, StreamsEndWhenTheirPassesHaveSounded) {
  struct Case {
    const char* file;
    int times;
    double seconds;
    int feeder;
  } cases[] = {
      {"two_seconds.wav", 1, 2.0, 1},  // exactly two halves
      {"half_second.wav", 1, 0.5, 0},  // fits one half: no feeder
      {"half_second.wav", 3, 1.5, 1},  // loops twice, without a gap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " times " + std::to_string(c.times));
    open();
    set_sound_handler_flag("onmusicend", 1);
    Stream f = open_stream(kData + c.file);
    Clock::time_point start = Clock::now();
    ASSERT_EQ(os_play_music(MUSIC_STREAM, f.get(), &id, c.times, 1, 64), 0);
    EXPECT_EQ(os_music_feeder_running(), c.feeder);
    double at = 0;
    int64_t written_before_end = 0;
    // The deadline only guards a hang: a loaded machine slows the device.
    EXPECT_EQ(wait_for_end(vxtest::kHangSeconds, &at, start, &written_before_end), 1);
    // A loaded machine only makes the device late: an end before the
    // stream's length on the wall clock came early.
    EXPECT_GT(at, c.seconds - 0.05);
    os_reap_channels();
    EXPECT_EQ(os_audio_stream_channel(f.get()), -1);  // the ended stream was reaped
    EXPECT_EQ(os_music_feeder_running(), 0);
    EXPECT_EQ(f->current_frame, 0);  // a stopped stream starts again from the beginning
    close();
    std::vector<float> x = left();
    size_t first, last;
    span(x, &first, &last);
    EXPECT_NEAR(double(last - first) / os_audio_rate(), c.seconds, 0.01);
    // The end comes with the render cycle that used up the sound, not a half
    // or a pass later: measured on the device's time line from the first
    // sounding frame, which no load stretches.
    EXPECT_LT(double(written_before_end - int64_t(first)) / os_audio_rate(), c.seconds + 0.5);
    // A 440 Hz tone is never silent for more than a few frames.
    EXPECT_LT(longest_gap(x, first, last), 8u);
  }
}

TEST_F(Music, PauseCountsPassesAndResumesWhereItStopped) {
  open();
  Stream f = open_stream(kData + "two_seconds.wav");
  ASSERT_EQ(os_play_music(MUSIC_STREAM, f.get(), &id, 0, 1, 64), 0);
  wait_played(f.get(), 2500);
  int starts = 0;
  int64_t frame = 0;
  // The pause happens somewhere between the two readings around it.
  int64_t before = played_ms(f.get());
  Clock::time_point t = Clock::now();
  ASSERT_EQ(os_stop_music_channel(MUSIC_STREAM, f.get(), 1, &starts, &frame), 0);
  int64_t after = before + int64_t(seconds_since(t) * 1000) + 1;
  EXPECT_TRUE(in_pass(starts, 1, 0, before, after, 2000));
  const int paused_in = starts;
  int64_t paused_at = frame * 1000 / 44100;
  EXPECT_TRUE(played_to(paused_at, 0, before, after, 2000));
  EXPECT_EQ(f->current_frame, frame);
  EXPECT_NEAR(double(music_attribute(MUSICQ_POSITION, MUSIC_STREAM, f.get())), double(paused_at), 1);
  // Resumed in the pass it was paused in (the second) and paused again two
  // seconds later: the next pass, where the first pause left it.
  ASSERT_EQ(os_play_music(MUSIC_STREAM, f.get(), &id, 0, starts, 64), 0);
  wait_played(f.get(), 300);
  before = played_ms(f.get());
  int64_t position = music_attribute(MUSICQ_POSITION, MUSIC_STREAM, f.get());
  after = played_ms(f.get());
  EXPECT_TRUE(played_to(position, paused_at, before, after, 2000));
  wait_played(f.get(), 2000);
  before = played_ms(f.get());
  t = Clock::now();
  ASSERT_EQ(os_stop_music_channel(MUSIC_STREAM, f.get(), 1, &starts, &frame), 0);
  after = before + int64_t(seconds_since(t) * 1000) + 1;
  EXPECT_TRUE(in_pass(starts, paused_in, paused_at, before, after, 2000));
  EXPECT_TRUE(played_to(frame * 1000 / 44100, paused_at, before, after, 2000));
  // A stop goes back to the start.
  ASSERT_EQ(os_play_music(MUSIC_STREAM, f.get(), &id, 0, starts, 64), 0);
  ASSERT_EQ(os_stop_music_channel(MUSIC_STREAM, f.get(), 0, &starts, &frame), 0);
  EXPECT_EQ(f->current_frame, 0);
  EXPECT_EQ(music_attribute(MUSICQ_POSITION, MUSIC_STREAM, f.get()), 0);
}

// The position counts on across the feeder's loops: its rewind keeps the
// play's clock.
TEST_F(Music, PositionCountsOnIntoTheNextPass) {
  open();
  Stream f = open_stream(kData + "half_second.wav");
  ASSERT_EQ(os_play_music(MUSIC_STREAM, f.get(), &id, 0, 1, 64), 0);
  wait_played(f.get(), 1200);
  int64_t before = played_ms(f.get());
  int64_t position = music_attribute(MUSICQ_POSITION, MUSIC_STREAM, f.get());
  int64_t after = played_ms(f.get());
  EXPECT_TRUE(played_to(position, 0, before, after, 500));
  os_stop_music_channel(MUSIC_STREAM, f.get(), 0, nullptr, nullptr);
}

// A half that the feeder has not filled in time plays as silence, and the
// halves go on in their order afterwards: no pass is skipped. The test
// drives the mixer itself (the device is paused) and holds the audio mutex
// (recursive: the mixer on this thread still takes it), on which the feeder
// waits to rewind the file for the second pass.
TEST_F(Music, AnUnderrunSkipsNoHalf) {
  open(1);
  os_stop_audio();
  Stream f = open_stream(kData + "half_second.wav");
  ASSERT_EQ(os_play_music(MUSIC_STREAM, f.get(), &id, 3, 1, 64), 0);
  const int rate = os_audio_rate();
  int64_t sounding = 0;
  auto mix = [&](int frames) {
    std::vector<float> out(2 * size_t(frames));
    os_audio_mix(out.data(), frames);
    for (int i = 0; i < frames; ++i) sounding += std::fabs(out[2 * size_t(i)]) > 0.01f;
  };
  os_lock_mutex(os_audio_mutex());
  mix(rate);  // the first pass, then silence: the second is not there yet
  os_unlock_mutex(os_audio_mutex());
  EXPECT_NEAR(double(sounding) / rate, 0.5, 0.02);
  for (int t = 0; t < 400 && os_audio_stream_channel(f.get()) >= 0; ++t) {
    sleep_ms(5);
    mix(1024);
    os_reap_channels();
  }
  EXPECT_EQ(os_audio_stream_channel(f.get()), -1);
  EXPECT_NEAR(double(sounding) / rate, 1.5, 0.03);  // all three passes (a skipped half: 1.0)
}

// A stream shorter than a millisecond has a duration of 0 ms: its
// position, its passes and a pause inside a loop of it are counted without
// dividing by that duration.
TEST_F(Music, AStreamUnderAMillisecondCountsWithoutDividingByZero) {
  vxtest::ToneSpec spec;
  spec.kind = vxtest::SOUND_WAV_FLOAT;
  spec.seconds = 20.0 / 44100;
  ASSERT_TRUE(vxtest::write_tone(dir.file("short.wav"), spec));
  Stream f = open_stream(dir.file("short.wav"));
  ASSERT_EQ(f->frames, 20);
  EXPECT_EQ(music_attribute(MUSICQ_DURATION, MUSIC_STREAM, f.get()), 0);
  open(1);
  ASSERT_EQ(os_play_music(MUSIC_STREAM, f.get(), &id, 0, 1, 64), 0);
  sleep_ms(30);
  EXPECT_EQ(music_attribute(MUSICQ_POSITION, MUSIC_STREAM, f.get()), 0);
  int starts = 0;
  int64_t frame = -1;
  ASSERT_EQ(os_stop_music_channel(MUSIC_STREAM, f.get(), 1, &starts, &frame), 0);
  EXPECT_GE(starts, 1);
  EXPECT_GE(frame, 0);
  EXPECT_LT(frame, 20);
  ASSERT_EQ(os_play_music(MUSIC_STREAM, f.get(), &id, 0, starts, 64), 0);
  sleep_ms(10);
  EXPECT_EQ(os_stop_music_channel(MUSIC_STREAM, f.get(), 0, &starts, &frame), 0);
}

TEST_F(Music, SeekSetsTheFrameByTheRate) {
  Stream f = open_stream(kData + "two_seconds.wav");
  ASSERT_EQ(os_seek_music(MUSIC_STREAM, f.get(), 1500), 0);
  EXPECT_EQ(f->current_frame, 66150);
  EXPECT_EQ(music_attribute(MUSICQ_POSITION, MUSIC_STREAM, f.get()), 1500);
}

// A file linked into a container, opened through its ":::chunk" window,
// streams through the platform service without a copy anywhere.
TEST_F(Music, ALinkedOggPlays) {
  std::string ogg = dir.file("tone.ogg");
  vxtest::ToneSpec spec;
  spec.frequency = 300;
  spec.seconds = 0.8;
  ASSERT_TRUE(vxtest::write_tone(ogg, spec));
  std::string bytes = std::string(1000, 'x') + vxtest::read_file(ogg) + std::string(500, 'y');
  std::string container = dir.write("container.bin", bytes);
  char name[2048];
  ASSERT_TRUE(
      make_chunk_name("tone.ogg", name, sizeof name, 1000, uint32_t(bytes.size() - 1500), 0, container.c_str()));
  // Nothing is written out for it: the folder for temporary files stays
  // empty while it opens and plays.
  std::string temp = dir.file("temp");
  std::filesystem::create_directory(temp);
  const char* old_temp = std::getenv("TMPDIR");
  std::string saved = old_temp ? old_temp : "";
  setenv("TMPDIR", temp.c_str(), 1);
  Stream f = open_stream(name);
  EXPECT_EQ(f->format, SOUNDFMT_PLATFORM);
  EXPECT_STREQ(sound_file_format_name(f.get()), "Mac Audio File");
  open(2);
  ASSERT_EQ(os_play_music(MUSIC_STREAM, f.get(), &id, 1, 1, 64), 0);
  for (int t = 0; t < 10000 && os_audio_stream_channel(f.get()) >= 0; t += 10) {
    os_reap_channels();
    sleep_ms(10);
  }
  EXPECT_TRUE(std::filesystem::is_empty(temp));
  if (old_temp) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
  close();
  vxtest::Sounded s = vxtest::sounded(left(), os_audio_rate(), 0.01f);
  ASSERT_GT(s.last, s.first);
  EXPECT_NEAR(double(s.frames) / os_audio_rate(), 0.8, 0.03);
  EXPECT_NEAR(s.frequency, 300, 5);
}

// Starting and stopping a stream a thousand times leaves no thread, channel
// or buffer behind (the sanitizer builds check the memory and the threads).
TEST_F(Music, AThousandStartsAndStops) {
  open(1);
  Stream f = open_stream(kData + "two_seconds.wav");
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(os_play_music(MUSIC_STREAM, f.get(), &id, 0, 1, 64), 0) << i;
    if (i % 100 == 0) sleep_ms(5);  // now and then let the output take a half
    ASSERT_EQ(os_stop_music_channel(MUSIC_STREAM, f.get(), i % 2, nullptr, nullptr), 0);
  }
  EXPECT_EQ(os_music_feeder_running(), 0);
  EXPECT_EQ(os_audio_stream_channel(f.get()), -1);
}

}  // namespace

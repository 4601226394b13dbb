// The sound library through the script machine's library interface, as
// compiled scripts call it. The audio output is SDL's dummy driver unless a
// test names another; tests that listen to the output use the disk driver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/messages.h"
#include "core/settings.h"
#include "display/object_attributes.h"
#include "osdep/os.h"
#include "sound/sound.h"
#include "sound/sound_file.h"
#include "support/library_harness.h"
#include "support/module_writer.h"
#include "support/run_process.h"
#include "support/sound_writer.h"
#include "support/temp_dir.h"

namespace {

using vxtest::Arg;
using vxtest::CallResult;

const std::string kData = std::string(VX_TEST_DATA) + "/sound/";

struct SoundLibrary : ::testing::Test {
  vxtest::TempDir dir;
  std::unique_ptr<vxtest::Player> player;
  vxtest::Player& p() { return *player; }
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    player = std::make_unique<vxtest::Player>();
  }
  void TearDown() override {
    player.reset();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  std::string module(const char* name = "m.mod") {
    vxtest::ModSpec spec;
    vxtest::ModSample s;
    s.data = vxtest::square_wave(1024, 32);
    s.loop_length = 1024;
    spec.samples = {s};
    spec.song_length = 3;
    spec.order = {0, 0, 0};
    spec.cells = {{0, 0, 0, 428, 1, 0, 0}};
    std::vector<uint8_t> bytes = vxtest::build_module(spec);
    return dir.write(name, std::string(bytes.begin(), bytes.end()));
  }
  vxSample* sample(int id) {
    vxSample* s = nullptr;
    EXPECT_EQ(find_sample({id, nullptr}, &s), 0);
    return s;
  }
  // A signed 8-bit sample of n bytes at 8000 Hz.
  void create(int id, int n = 8000) {
    std::vector<Arg> bytes(size_t(n), Arg(10));
    ASSERT_EQ(p().call("CreateSample", {id, Arg::list(bytes), 8000}).code, 0);
  }
};

TEST_F(SoundLibrary, SoundOffMakesNothingAndAnswersZero) {
  set_setting(p().L, SETTING_NO_SOUND, 1);
  std::string mod = module();
  struct Case {
    const char* function;
    std::vector<Arg> args;
  } cases[] = {
      {"LoadSample", {nullptr, kData + "u8.wav"}},
      {"CreateSample", {nullptr, Arg::list({1, 2, 3}), 8000}},
      {"OpenMusic", {nullptr, mod}},
      {"PlaySample", {1, Arg::table({{"time", 0}})}},  // not even its options are read
      {"FreeSample", {1}},
      {"PlayMusic", {1}},
      {"StopMusic", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(vxtest::result_text(p().call(c.function, c.args)), "") << c.function;
  EXPECT_EQ(count_samples(), 0);
  EXPECT_EQ(count_musics(), 0);
  EXPECT_EQ(vxtest::result_text(p().call("IsSound")), "0");
  EXPECT_EQ(vxtest::result_text(p().call("IsSamplePlaying", {1})), "0");
  // Wrong arguments are still wrong.
  EXPECT_EQ(p().call("LoadSample", {1}).code, ERR_NOT_ENOUGH_ARGUMENTS);
}

// An output that cannot open switches sound off: the first call returns
// nothing and no error, and every later call behaves as with sound off.
TEST_F(SoundLibrary, AnOutputThatCannotOpenSwitchesSoundOff) {
  setenv("SDL_AUDIODRIVER", "bogus", 1);
  EXPECT_EQ(vxtest::result_text(p().call("IsSound")), "0");
  EXPECT_EQ(sound_is_off(), 0);  // IsSound leaves sound on
  EXPECT_EQ(vxtest::result_text(p().call("LoadSample", {nullptr, kData + "u8.wav"})), "");
  EXPECT_EQ(sound_is_off(), 1);
  EXPECT_EQ(vxtest::result_text(p().call("CreateSample", {1, Arg::list({1, 2}), 8000})), "");
  EXPECT_EQ(vxtest::result_text(p().call("OpenMusic", {1, module()})), "");
  EXPECT_EQ(vxtest::result_text(p().call("IsSound")), "0");
  EXPECT_EQ(count_samples(), 0);
  EXPECT_EQ(count_musics(), 0);
}

TEST_F(SoundLibrary, CreateSampleStoresTheLowBytes) {
  CallResult r = p().call("CreateSample", {nullptr, Arg::list({0, 127, -128, 255}), 11025});
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r[0].kind, Arg::HANDLE);
  vxSample* s = nullptr;
  ASSERT_EQ(find_sample({0, r[0].handle}, &s), 0);
  ASSERT_EQ(s->length, 4);
  EXPECT_EQ(std::vector<uint8_t>(s->data->data, s->data->data + 4), (std::vector<uint8_t>{0x00, 0x7F, 0x80, 0xFF}));
  EXPECT_EQ(s->pitch, 11025);
  EXPECT_EQ(s->volume, 64);
  EXPECT_EQ(s->panning, 128);
  struct Case {
    Arg table;
    int pitch;
    std::string result;
  } cases[] = {
      {Arg::table({{"#1", 5}}), 8000, "error 1055"},  // index 0 nil: no entries
      {Arg::list({1, "x", 3}), 8000, "error 1189"},
      {Arg::list({1, 2}), 0, "error 1055"},  // a rate of 0 has no pass length
      {Arg::list({1, 2}), -8000, "error 1055"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vxtest::result_text(p().call("CreateSample", {2, c.table, c.pitch})), c.result) << c.result;
  p().call("CreateSample", {2, Arg::list({1, "x"}), 8000});
  EXPECT_STREQ(get_error_string(), "1");  // the entry's index
  EXPECT_EQ(count_samples(), 1);
}

TEST_F(SoundLibrary, ANumberReplacesItsObjectEvenWhenTheNewOneFails) {
  ASSERT_EQ(p().call("LoadSample", {1, kData + "u8.wav"}).code, 0);
  ASSERT_EQ(p().call("OpenMusic", {1, module()}).code, 0);
  ASSERT_EQ(p().call("PlayMusic", {1}).code, 0);
  EXPECT_EQ(p().call("LoadSample", {1, kData + "missing.wav"}).code, ERR_READ_FILE);
  EXPECT_EQ(p().call("OpenMusic", {1, kData + "missing.mod"}).code, ERR_READ_FILE);
  EXPECT_EQ(count_samples(), 0);
  EXPECT_EQ(count_musics(), 0);
  EXPECT_EQ(vxtest::result_text(p().call("GetSongPosition")), "-1");  // the playing one was stopped
  EXPECT_EQ(p().call("FreeSample", {1}).code, ERR_SAMPLE_NOT_FOUND);
  EXPECT_EQ(p().call("CloseMusic", {1}).code, ERR_MUSIC_NOT_FOUND);
  // An MP3-like stream has no fixed frame size; a WAV of 24 bits no layout.
  ASSERT_EQ(p().call("LoadSample", {2, kData + "tone.aiff"}).code, 0);
  EXPECT_EQ(sample(2)->format, SAMPLEFMT_MONO16);
}

TEST_F(SoundLibrary, VolumeAndPanningForms) {
  create(1, 100);
  struct Case {
    const char* function;
    Arg value;
    int volume, panning;
  } cases[] = {
      {"SetVolume", "50%", 32, 128},
      {"SetVolume", 100, 64, 128},
      {"SetVolume", -3, 0, 128},
      {"SetPanning", p().constant("LEFT"), 0, 0},
      {"SetPanning", p().constant("RIGHT"), 0, 255},
      {"SetPanning", p().constant("CENTER"), 0, 128},
      {"SetPanning", -5, 0, 0},
      {"SetPanning", 300, 0, 255},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(p().call(c.function, {1, c.value}).code, 0) << c.function;
    if (std::string(c.function) == "SetVolume") EXPECT_EQ(sample(1)->volume, c.volume) << c.value.number;
    else EXPECT_EQ(sample(1)->panning, c.panning) << c.value.number;
  }
  EXPECT_EQ(p().call("SetPitch", {1, 0}).code, ERR_WRONG_USAGE);
  ASSERT_EQ(p().call("SetPitch", {1, 22050}).code, 0);
  EXPECT_EQ(sample(1)->pitch, 22050);
  EXPECT_EQ(p().call("SetMasterVolume", {"50%"}).code, 0);  // no effect, no error
}

TEST_F(SoundLibrary, PlaySamplePairsAndOptions) {
  for (int id = 1; id <= 5; ++id) create(id);
  struct Case {
    std::vector<Arg> args;
    std::string result;
  } cases[] = {
      {{1, 0, 2, 0, 3, 0, 4, 0, 5}, "error 1055"},                   // five pairs
      {{1, Arg::table({{"time", 0}})}, "error 1055"},                // a time below 1 ms
      {{1, Arg::table({{"time", 0}, {"times", 3}})}, "error 1055"},  // read before times
      {{1, Arg::table({{"pitch", 0}})}, "error 1055"},               // no rate
      {{1, Arg::table({{"pitch", "fast"}})}, "error 1189"},          // not a number
      {{9, 1}, "error 1178"},
  };
  for (const Case& c : cases) EXPECT_EQ(vxtest::result_text(p().call("PlaySample", c.args)), c.result) << c.result;
  // Seven arguments: four samples, the last with its own options.
  ASSERT_EQ(p().call("PlaySample", {1, 0, 2, Arg::table({{"volume", 10}}), 3, 0, 4}).code, 0);
  for (int id = 1; id <= 4; ++id) EXPECT_EQ(vxtest::result_text(p().call("IsSamplePlaying", {id})), "1") << id;
  EXPECT_EQ(vxtest::result_text(p().call("IsSamplePlaying", {5})), "0");
  ASSERT_EQ(p().call("StopSample", {1}).code, 0);
  EXPECT_EQ(vxtest::result_text(p().call("IsSamplePlaying", {1})), "0");
  ASSERT_EQ(p().call("FreeSample", {2}).code, 0);  // stops its channel too
  EXPECT_EQ(p().call("IsSamplePlaying", {2}).code, ERR_SAMPLE_NOT_FOUND);
}

TEST_F(SoundLibrary, PauseResumeAndSeekRules) {
  std::string mod = module();
  ASSERT_EQ(p().call("OpenMusic", {1, mod}).code, 0);
  ASSERT_EQ(p().call("OpenMusic", {2, mod}).code, 0);
  CallResult stream = p().call("OpenMusic", {nullptr, kData + "two_seconds.wav"});
  ASSERT_EQ(stream.code, 0);
  Arg s = stream[0];
  struct Step {
    const char* function;
    std::vector<Arg> args;
    std::string result;
  } steps[] = {
      {"StopMusic", {}, "error 1055"},  // nothing plays
      {"PauseMusic", {}, "error 1055"},
      {"ResumeMusic", {}, "error 1055"},
      {"PlaySubsong", {1}, "error 1055"},
      {"PlayMusic", {1}, ""},
      {"IsMusicPlaying", {1}, "1"},
      {"StopMusic", {2}, "error 1232"},  // not the current music
      {"StopMusic", {s}, "error 1319"},
      {"ResumeMusic", {2}, "error 1264"},   // not paused
      {"SeekMusic", {1, 0}, "error 1236"},  // modules do not seek
      {"PauseMusic", {}, ""},
      {"IsMusicPlaying", {1}, "0"},
      {"PlayMusic", {2}, ""},
      {"ResumeMusic", {}, "error 1055"},  // playing 2 cleared the paused music
      {"ResumeMusic", {1}, ""},           // but 1 can be resumed by name, which stops 2
      {"IsMusicPlaying", {1}, "1"},
      {"IsMusicPlaying", {2}, "0"},
      {"GetSongPosition", {}, "0"},
      {"PlayMusic", {s, Arg::table({{"times", 2}, {"volume", 40}})}, ""},
      {"GetSongPosition", {}, "-1"},  // a stream has no song position
      {"GetPatternPosition", {}, "-1"},
      {"PlaySubsong", {1}, ""},                // ignored by a stream
      {"SeekMusic", {s, 2000}, "error 1233"},  // the duration is out of range
      {"SeekMusic", {s, -1}, "error 1233"},
      {"SeekMusic", {s, 1999}, ""},
      {"IsMusicPlaying", {s}, "1"},  // it plays on from there
      {"SetMusicVolume", {s, "25%"}, ""},
      {"CloseMusic", {s}, ""},
      {"GetSongPosition", {}, "-1"},
      {"StopMusic", {}, "error 1055"},
  };
  for (const Step& st : steps)
    EXPECT_EQ(vxtest::result_text(p().call(st.function, st.args)), st.result) << st.function << " " << st.result;
}

TEST_F(SoundLibrary, AttributesThroughGetAttribute) {
  create(1, 4000);  // half a second at 8000 Hz
  ASSERT_EQ(p().call("LoadSample", {2, kData + "stereo16.wav"}).code, 0);
  ASSERT_EQ(p().call("OpenMusic", {1, kData + "two_seconds.wav"}).code, 0);
  ASSERT_EQ(p().call("OpenMusic", {2, module()}).code, 0);
  ASSERT_EQ(p().call("OpenMusic", {3, kData + "tone.aiff"}).code, 0);
  const double SAMPLE_ = p().constant("SAMPLE"), MUSIC_ = p().constant("MUSIC");
  struct Case {
    double type;
    int id;
    int attribute;
    std::string result;
  } cases[] = {
      {SAMPLE_, 1, ATTRTYPE, "0"},  // MONO8
      {SAMPLE_, 1, ATTRDURATION, "500"},
      {SAMPLE_, 1, ATTRPITCH, "8000"},
      {SAMPLE_, 1, ATTRPOSITION, "-1, -1"},  // not playing
      {SAMPLE_, 2, ATTRTYPE, "3"},           // STEREO16
      {SAMPLE_, 2, ATTRDURATION, "50"},
      {SAMPLE_, 9, ATTRPOSITION, "-1, -1"},  // unknown, but answered
      {SAMPLE_, 9, ATTRPITCH, "error 1178"},
      {SAMPLE_, 0, ATTRCOUNT, "2"},
      {MUSIC_, 1, ATTRDURATION, "2000"},
      {MUSIC_, 1, ATTRPOSITION, "0"},
      {MUSIC_, 1, ATTRFORMAT, "\"RIFF WAVE\""},
      {MUSIC_, 1, ATTRPITCH, "44100"},
      {MUSIC_, 1, ATTRBITRATE, "688"},  // 2 x 44100 / 1024 = 86, times 8
      {MUSIC_, 1, ATTRTYPE, "1"},       // MONO16
      {MUSIC_, 2, ATTRFORMAT, "\"Protracker\""},
      {MUSIC_, 2, ATTRDURATION, "-1"},
      {MUSIC_, 2, ATTRTYPE, "3"},
      {MUSIC_, 3, ATTRFORMAT, "\"AIFF\""},
      {MUSIC_, 3, ATTRDURATION, "249"},  // 5512 frames at 22050 Hz
      {MUSIC_, 9, ATTRFORMAT, "error 1231"},
      {MUSIC_, 0, ATTRCOUNT, "3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vxtest::result_text(p().call("GetAttribute", {c.type, c.id, c.attribute})), c.result)
        << c.type << " " << c.id << " " << c.attribute;
  ASSERT_EQ(p().call("SeekMusic", {1, 1500}).code, 0);  // not playing: only its position
  EXPECT_EQ(vxtest::result_text(p().call("GetAttribute", {MUSIC_, 1, ATTRPOSITION})), "1500");
  ASSERT_EQ(p().call("PlaySample", {1, 0}).code, 0);
  CallResult r = p().call("GetAttribute", {SAMPLE_, 1, ATTRPOSITION});
  ASSERT_EQ(r.code, 0);
  EXPECT_GE(r[0].number, 0);
  EXPECT_EQ(r[1].number, 0);
}

TEST_F(SoundLibrary, IsSampleAndIsMusicTakeNamesAsTheyAre) {
  std::string mod = module();
  vxtest::ToneSpec mp3;
  mp3.kind = vxtest::SOUND_MP3_CBR;
  ASSERT_TRUE(vxtest::write_tone(dir.file("t.mp3"), mp3));
  for (const char* name : {"t.aifc", "t.au"})
    ASSERT_EQ(vxtest::run_process(
                  {"/usr/bin/sox", "-n", "-r", "8000", "-b", "16", dir.file(name), "synth", "0.1", "sine", "500"})
                  .exit_status,
              0);
  // A stream whose frames have no fixed size is no sample.
  EXPECT_EQ(p().call("LoadSample", {1, dir.file("t.mp3")}).code, ERR_STREAM_AS_SAMPLE);
  ASSERT_EQ(p().call("OpenMusic", {1, dir.file("t.mp3")}).code, 0);
  struct Case {
    const char* function;
    std::string name;
    std::string result;
  } cases[] = {
      {"IsSample", kData + "u8.wav", "1"},
      {"IsSample", mod, "0"},
      {"IsSample", kData + "missing.wav", "0"},
      {"IsSample", dir.file("t.mp3"), "0"},
      {"IsMusic", dir.file("t.mp3"), "1, \"MPEG Audio\""},
      {"IsMusic", dir.file("t.aifc"), "1, \"AIFC\""},
      {"IsMusic", dir.file("t.au"), "1, \"NeXT\""},
      {"IsMusic", mod, "1, \"Protracker\""},
      {"IsMusic", kData + "u8.wav", "1, \"RIFF WAVE\""},
      {"IsMusic", kData + "tone.aiff", "1, \"AIFF\""},
      {"IsMusic", kData + "missing.wav", "0, \"Unknown\""},
      {"IsModule", dir.write("text.txt", std::string(2000, 'x')), "0, \"Unknown\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vxtest::result_text(p().call(c.function, {c.name})), c.result) << c.function << " " << c.name;
}

struct Heard {
  std::string action;
  int id, time, starts;
};
std::vector<Heard> g_heard;

int Record(vxVMState* L) {
  Arg m = vxtest::read_value(L, 1);
  g_heard.push_back({m["action"].text, int(m["id"].number), int(m["time"].number), int(m["starts"].number)});
  return 0;
}

// Handlers that a script installs receive the ends and passes of what it
// plays, through the event dispatcher, with the times and passes of the
// sound events.
TEST_F(SoundLibrary, HandlersHearPassesAndEnds) {
  vxtest::TempDir out;
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", out.file("out.raw").c_str(), 1);
  // At the pace of a real device: the channels' events are delivered channel
  // by channel at each pump, so the order across a sample and a music holds
  // only when the pump runs between them (half a second of sound here;
  // a driver far ahead of the clock gives a loaded machine's pump no chance).
  unsetenv("SDL_DISKAUDIODELAY");
  g_heard.clear();
  ASSERT_EQ(p().call("InstallEventHandler", {Arg::table({{"onsampleend", Arg::of_function(Record)},
                                                         {"onsampleloop", Arg::of_function(Record)},
                                                         {"onmusicend", Arg::of_function(Record)}})})
                .code,
            0);
  create(4, 8000);  // one second
  ASSERT_EQ(p().call("OpenMusic", {6, kData + "half_second.wav"}).code, 0);
  // Both start in the same device buffer, so that a late second call on a
  // loaded machine cannot shift the music's end towards the sample's second
  // pass. The mutex is recursive; the render thread takes it for every
  // buffer.
  os_lock_mutex(os_audio_mutex());
  int sample = p().call("PlaySample", {4, Arg::table({{"time", 2500}})}).code;
  int music = p().call("PlayMusic", {6, 1}).code;
  os_unlock_mutex(os_audio_mutex());
  ASSERT_EQ(sample, 0);
  ASSERT_EQ(music, 0);
  // The script's line hook runs the pump, which delivers the channels'
  // events; CheckEvent calls the handlers.
  for (int t = 0; t < 20000 && g_heard.size() < 5; t += 2) {
    os_handle_events(p().L, 0);
    ASSERT_EQ(p().call("CheckEvent").code, 0);
    usleep(2000);
  }
  std::vector<std::string> got;
  for (const Heard& h : g_heard)
    got.push_back(h.action + " " + std::to_string(h.id) + " " + std::to_string(h.time) + " " +
                  std::to_string(h.starts));
  // The music ends after half a second, between the first and second pass.
  EXPECT_EQ(got, (std::vector<std::string>{"OnSampleLoop 4 0 1", "OnMusicEnd 6 0 0", "OnSampleLoop 4 1000 2",
                                           "OnSampleLoop 4 2000 3", "OnSampleEnd 4 2500 3"}));
  // An ended stream stays the current music.
  EXPECT_EQ(vxtest::result_text(p().call("IsMusicPlaying", {6})), "1");
}

}  // namespace

// The platform audio file service (format 4) on files that libsndfile writes
// here, their durations and constant bit rates checked against ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "osdep/sdl/bit_rate.h"
#include "sound/sound_file.h"
#include "support/run_process.h"
#include "support/sound_writer.h"
#include "support/temp_dir.h"

namespace {

const std::string kData = std::string(VX_TEST_DATA) + "/sound/";

// Deleter for unique_ptr, so that a failed ASSERT, which returns from the test at once, still
// closes the file.
struct StreamCloser {
  void operator()(vxSoundFile* f) const { sound_file_close(f); }
};

// ffprobe's figure ("format=duration", "stream=bit_rate").
double probe(const std::string& path, const char* entry) {
  // The csv=p=0 writer prints the bare value without a section name, which lets atof read it
  // directly. Output that doesn't start with a number would come back as 0.
  auto r = vxtest::run_process({"/usr/bin/ffprobe", "-v", "error", "-show_entries", entry, "-of", "csv=p=0", path});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return std::atof(r.out.c_str());
}

// The tag takes exactly 4096 bytes in front of the unchanged MP3 data. BitRatesOfMpegFiles
// subtracts the same 4096 to get the audio's size, so the two numbers must change together.
std::string with_tag(const vxtest::TempDir& dir, const std::string& mp3, const char* name) {
  std::vector<uint8_t> tag = vxtest::id3v2_tag(4096);
  return dir.write(name, std::string(tag.begin(), tag.end()) + vxtest::read_file(mp3));
}

TEST(AudioFile, FormatsOfTheService) {
  vxtest::TempDir dir;
  struct Case {
    const char* name;
    vxtest::SoundKind kind;
    int channels;
    const char* format;
    int bits, bytes_per_frame;
    vxErrorCode load;  // LoadSample's answer
  } cases[] = {
      {"a.ogg", vxtest::SOUND_OGG, 2, "Mac Audio File", 0, 0, ERR_STREAM_AS_SAMPLE},
      {"a.flac", vxtest::SOUND_FLAC, 1, "Mac Audio File", 0, 0, ERR_STREAM_AS_SAMPLE},
      {"cbr.mp3", vxtest::SOUND_MP3_CBR, 2, "MPEG Audio", 0, 0, ERR_STREAM_AS_SAMPLE},
      {"float.wav", vxtest::SOUND_WAV_FLOAT, 1, "RIFF WAVE", 32, 4, ERR_SOUND_BITS},
      {"24.wav", vxtest::SOUND_WAV_24, 2, "RIFF WAVE", 24, 6, ERR_SOUND_BITS},
      {"6ch.wav", vxtest::SOUND_WAV_6CH, 6, "RIFF WAVE", 16, 12, ERR_SOUND_BITS},
  };
  // Each kind is written, opened, checked against its header fields, read to the end and finally
  // offered to the sample loader. Compressed kinds expect 0 for bits and bytes per frame, as they
  // have no fixed frame size.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxtest::ToneSpec spec;
    spec.kind = c.kind;
    spec.channels = c.channels;
    spec.seconds = 1.5;
    std::string path = dir.file(c.name);
    ASSERT_TRUE(vxtest::write_tone(path, spec));
    vxSoundFile* raw = nullptr;
    ASSERT_EQ(sound_file_open(path.c_str(), &raw), 0);
    std::unique_ptr<vxSoundFile, StreamCloser> f(raw);
    EXPECT_EQ(f->format, SOUNDFMT_PLATFORM);
    EXPECT_STREQ(sound_file_format_name(f.get()), c.format);
    EXPECT_EQ(f->bits, c.bits);
    EXPECT_EQ(f->bytes_per_frame, c.bytes_per_frame);
    // For uncompressed data the size follows from the frames: 1.5 s at 44100 Hz is 66150 frames,
    // which at 6 bytes for 24-bit stereo makes 396900 bytes.
    EXPECT_EQ(f->data_size, c.bits ? f->frames * c.bytes_per_frame : 0);
    EXPECT_EQ(f->channels, spec.kind == vxtest::SOUND_WAV_6CH ? 6 : c.channels);
    EXPECT_EQ(f->rate, 44100);
    // MP3 through mpg123 comes without the encoder's delay and padding.
    EXPECT_NEAR(double(f->frames) / f->rate, probe(path, "format=duration"), 0.06);
    if (c.channels > 2) {
      EXPECT_EQ(f->sample_format, SAMPLEFMT_OTHER);
    }
    // 16-bit PCM streams as it is, everything else as floats.
    EXPECT_EQ(f->bytes_per_packet, (c.bits == 16 ? 2 : int(sizeof(float))) * f->channels);
    // Sized for 4096 frames of floats, the widest packets expected here. The 16-bit file fills
    // only half of it.
    std::vector<float> buffer(size_t(f->channels) * 4096);
    int ended = 0;
    int64_t total = 0;
    while (!ended) {
      int64_t got = sound_file_read_frames(f.get(), buffer.data(), 4096, &ended);
      ASSERT_GE(got, 0);
      // A reader that delivers nothing and doesn't report the end would otherwise keep this loop
      // running forever.
      if (got == 0 && !ended) break;
      total += got;
    }
    EXPECT_EQ(total, f->frames);
    vxSampleData* d = nullptr;
    int64_t length;
    int rate, code;
    // Opening as a stream succeeds for all these files, yet loading as a sample must fail:
    // compressed ones because they can only stream, the WAVE files because of their sample width
    // or their six channels.
    EXPECT_EQ(load_sample_data(path.c_str(), &d, &length, &rate, &code), c.load);
  }
}

// 16-bit PCM of another container is read raw, turned big-endian, and
// loads as a sample; an AIFF's name and the rate come with it.
TEST(AudioFile, RawPcmLoadsAsASample) {
  vxSampleData* d = nullptr;
  int64_t length = 0;
  int rate = 0, code = 0;
  ASSERT_EQ(load_sample_data((kData + "tone.aiff").c_str(), &d, &length, &rate, &code), 0);
  EXPECT_EQ(code, SAMPLEFMT_MONO16);
  EXPECT_EQ(rate, 22050);
  // The length counts bytes, and a mono 16-bit frame has two of them.
  EXPECT_EQ(length, 2 * d->frames);
  EXPECT_EQ(d->flags, SOUNDF_SIGNED | SOUNDF_BIGENDIAN);
  // The same samples as sox reads them.
  auto r =
      vxtest::run_process({"/usr/bin/sox", kData + "tone.aiff", "-t", "raw", "-e", "signed", "-b", "16", "-B", "-"});
  ASSERT_EQ(r.exit_status, 0);
  // The sizes must agree before the contents are compared, since the next check reads that many
  // bytes from the sample's data.
  ASSERT_EQ(r.out.size(), size_t(length));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d->data), size_t(length)), r.out);
  sample_data_free(d);
}

TEST(AudioFile, BitRatesOfMpegFiles) {
  vxtest::TempDir dir;
  vxtest::ToneSpec spec;
  spec.channels = 2;
  spec.seconds = 4;
  spec.kind = vxtest::SOUND_MP3_CBR;
  ASSERT_TRUE(vxtest::write_tone(dir.file("cbr.mp3"), spec));
  spec.kind = vxtest::SOUND_MP3_VBR;
  spec.varying = true;
  ASSERT_TRUE(vxtest::write_tone(dir.file("vbr.mp3"), spec));
  struct Case {
    std::string path;
    bool variable;
  } cases[] = {
      {with_tag(dir, dir.file("cbr.mp3"), "tagged_cbr.mp3"), false},
      {with_tag(dir, dir.file("vbr.mp3"), "tagged_vbr.mp3"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // open_music reports what it opened through both values, and the later calls need the pair:
    // the kind tells them how to treat the untyped object.
    int kind = 0;
    void* object = nullptr;
    ASSERT_EQ(open_music(c.path.c_str(), &kind, &object), 0);
    auto* f = static_cast<vxSoundFile*>(object);
    int rate = int(music_attribute(MUSICQ_BIT_RATE, kind, object));
    if (!c.variable) {
      EXPECT_EQ(rate, 128);
      // ffprobe answers in bits per second, and a constant rate counts 1000 bits to the kilobit,
      // unlike the average below with its 1024.
      EXPECT_NEAR(probe(c.path, "stream=bit_rate") / 1000, 128, 3);
    } else {
      // The average: the audio's bytes per second / 128, that is its bits
      // per second / 1024.
      double seconds = double(f->frames) / f->rate;
      // Leaves out the tag that with_tag put in front; counted as audio, it would raise the
      // average.
      double bytes = double(vxtest::read_file(c.path).size() - 4096);
      // The quotient is cut, not rounded. For example, 64200 bytes over 4 s give 16050 bytes per
      // second, and 125.39 becomes 125.
      EXPECT_EQ(rate, int(bytes / seconds / 128));
      EXPECT_NEAR(rate, probe(c.path, "stream=bit_rate") / 1024, 0.1 * rate);
      // 128 is the constant file's answer, so an equal figure here could not show that the average
      // was taken.
      EXPECT_NE(rate, 128);
    }
    music_object_free(kind, object);
  }
}

TEST(AudioFile, RefusedFiles) {
  vxtest::TempDir dir;
  // A float WAVE without frames: the service opens it, but an empty music
  // is refused.
  vxtest::ToneSpec spec;
  // With zero seconds the file has a valid header but no frames, so it gets past format detection
  // and fails on its properties instead.
  spec.kind = vxtest::SOUND_WAV_FLOAT;
  spec.seconds = 0;
  ASSERT_TRUE(vxtest::write_tone(dir.file("empty.wav"), spec));
  // AAC in an MPEG-4 file, bare AAC and AC-3, made by ffmpeg: no reader
  // of the service knows them.
  struct Made {
    const char* name;
    const char* codec;
  } made[] = {{"aac.m4a", "aac"}, {"aac.aac", "aac"}, {"ac3.ac3", "ac3"}};
  for (const Made& m : made) {
    // ffmpeg picks the container from the file name's extension, which is how the same codec
    // yields both an MPEG-4 file and a bare stream.
    auto r = vxtest::run_process({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                  "sine=frequency=440:duration=0.3", "-c:a", m.codec, dir.file(m.name)});
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }
  // The noise repeats 0x55 and so never contains the 0xFF that starts an MPEG frame. The short Ogg
  // file needs its explicit length of 6, because the literal holds a zero byte that would end the
  // string early.
  struct Case {
    std::string path;
    vxErrorCode code;
  } cases[] = {
      {dir.file("aac.m4a"), ERR_UNKNOWN_MUSIC_FORMAT},
      {dir.file("aac.aac"), ERR_UNKNOWN_MUSIC_FORMAT},
      {dir.file("ac3.ac3"), ERR_UNKNOWN_MUSIC_FORMAT},
      {dir.file("empty.wav"), ERR_AUDIO_FILE_PROPERTIES},
      {dir.write("noise.bin", std::string(5000, '\x55')), ERR_UNKNOWN_MUSIC_FORMAT},
      {dir.write("short.ogg", std::string("OggS\0\x02", 6)), ERR_UNKNOWN_MUSIC_FORMAT},
      {dir.file("missing.ogg"), ERR_READ_FILE},
  };
  for (const Case& c : cases) {
    vxSoundFile* f = nullptr;
    EXPECT_EQ(sound_file_open(c.path.c_str(), &f), c.code) << c.path;
    // A refused file must leave the pointer null, so a caller has nothing to close after an error.
    EXPECT_EQ(f, nullptr);
  }
}

// The bit-rate reader on header buffers: tags, every version and layer the
// tables know, the indices that carry no rate, and variable-rate headers.
TEST(BitRate, HeaderTable) {
  struct Memory {
    std::vector<uint8_t> bytes;
  };
  // Plays the part of a file read: it returns the number of bytes copied, fewer at the end and 0
  // outside the buffer. Asking for 4096 bytes at offset 3990 of 4000 yields 10.
  auto reader = [](void* context, int64_t offset, uint8_t* buffer, size_t n) -> size_t {
    auto* m = static_cast<Memory*>(context);
    // Must come before the subtraction below, which is unsigned and would wrap for an offset past
    // the end.
    if (offset < 0 || offset >= int64_t(m->bytes.size())) return 0;
    size_t left = m->bytes.size() - size_t(offset);
    if (n > left) n = left;
    std::memcpy(buffer, m->bytes.data() + offset, n);
    return n;
  };
  // Builds a buffer that is zero apart from the header, stored high byte first, and an optional
  // marker. Offset 36 is the 4 header bytes plus the 32 bytes of side information in an MPEG-1
  // layer III stereo frame, where both Xing and VBRI markers sit.
  auto frame = [](uint32_t header, const char* vbr = nullptr, size_t size = 4000) {
    std::vector<uint8_t> b(size, 0);
    b[0] = uint8_t(header >> 24), b[1] = uint8_t(header >> 16), b[2] = uint8_t(header >> 8), b[3] = uint8_t(header);
    if (vbr) std::memcpy(b.data() + 36, vbr, 4);
    return b;
  };
  auto tagged = [](std::vector<uint8_t> tag, std::vector<uint8_t> rest) {
    tag.insert(tag.end(), rest.begin(), rest.end());
    return tag;
  };
  // The size in an ID3v2 header leaves out the footer, so the reader has to add it from the flag:
  // 100 + 10 puts the audio at 110.
  std::vector<uint8_t> footer_tag = vxtest::id3v2_tag(100);
  footer_tag[5] = 0x10;  // a footer: ten more bytes
  footer_tag.resize(110, 0);
  // The rate index is the upper half of the header's third byte: 0xFFFB9000 has index 9, which
  // means 128 for MPEG-1 layer III. The rows without a usable rate expect 0 instead of an error. A
  // tag version of 255 is not accepted as a tag, so the start stays at 0 and no frame header is
  // found there.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int64_t start;
    int bit_rate, variable;
  } cases[] = {
      {"MPEG-1 layer III 128", frame(0xFFFB9000), 0, 128, 0},
      {"MPEG-1 layer II 192", frame(0xFFFDA000), 0, 192, 0},
      {"MPEG-1 layer I 448", frame(0xFFFFE000), 0, 448, 0},
      {"MPEG-2 layer III 64", frame(0xFFF38000), 0, 64, 0},
      {"MPEG-2 layer II 160", frame(0xFFF5E000), 0, 160, 0},
      {"MPEG-2 layer I 256", frame(0xFFF7E000), 0, 256, 0},
      {"index 0 (free format)", frame(0xFFFB0000), 0, 0, 0},
      {"index 15", frame(0xFFFBF000), 0, 0, 0},
      {"MPEG 2.5", frame(0xFFE38000), 0, 0, 0},
      {"layer 0", frame(0xFFF98000), 0, 0, 0},
      {"no sync", frame(0xFFAB9000), 0, 0, 0},
      {"Xing", frame(0xFFFB9000, "Xing"), 0, 128, 1},
      {"VBRI", frame(0xFFFB9000, "VBRI"), 0, 128, 1},
      {"ID3v2", tagged(vxtest::id3v2_tag(4096), frame(0xFFFB9000)), 4096, 128, 0},
      {"ID3v2 with footer", tagged(footer_tag, frame(0xFFFB9000)), 110, 128, 0},
      {"ID3v2 past the first read", tagged(vxtest::id3v2_tag(20000), frame(0xFFFB9000, "Xing")), 20000, 128, 1},
      {"too small to measure", frame(0xFFFB9000, "Xing", 1024), 0, 0, 0},
      {"a tag of 255", tagged({'I', 'D', '3', 255, 0, 0, 0, 0, 0, 10}, frame(0xFFFB9000)), 0, 0, 0},
  };
  for (const Case& c : cases) {
    Memory m{c.bytes};
    // The checks below read these fields in every row, so the scan has to set them even when it
    // finds no rate.
    vxBitRateScan scan;
    scan_bit_rate(reader, &m, int64_t(m.bytes.size()), &scan);
    EXPECT_EQ(scan.audio_start, c.start) << c.what;
    EXPECT_EQ(scan.bit_rate, c.bit_rate) << c.what;
    EXPECT_EQ(scan.variable, c.variable) << c.what;
    // The audio runs from the end of the tag to the end of the buffer: 24000 bytes behind a tag of
    // 20000 leave 4000.
    EXPECT_EQ(scan.audio_length, int64_t(m.bytes.size()) - c.start) << c.what;
  }
  // A variable rate is the average over the audio, and nothing without
  // frames.
  vxBitRateScan scan{0, 128000, 128, 1};
  // 44100 frames at 44100 Hz last one second, so 128000 bytes give 128000 / 128 = 1000, and the
  // header's own 128 is ignored.
  EXPECT_EQ(reported_bit_rate(scan, 44100, 44100), 1000);
  // No frames means a duration of zero, which must not become a divisor.
  EXPECT_EQ(reported_bit_rate(scan, 0, 44100), 0);
  // With the flag cleared, the same scan reports the header's rate and the length no longer
  // matters.
  scan.variable = 0;
  EXPECT_EQ(reported_bit_rate(scan, 44100, 44100), 128);
}

}  // namespace

/*
 * Checks how sound files are recognised, opened, read, seeked and loaded, mostly with small WAVE
 * and IFF files that the tests assemble byte by byte. The chunk helpers build the parts, riff and
 * iff wrap them into whole files, and open_file hands back a pointer that closes the file by
 * itself. Fixture files are compared with sox's decoding or a stored raw file. Samples and musics
 * are not covered by that pointer: they must be released with sample_data_free, or with
 * music_object_free and the kind that open_music gave.
 */
#include "sound/sound_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "sound/protracker.h"
#include "support/module_writer.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

const std::string kData = std::string(VX_TEST_DATA) + "/sound/";

// WAVE stores its numbers with the low byte first and IFF with the high byte first, hence the two
// families of helpers. The cast to char keeps just the low eight bits of each shifted value.
std::string le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string le16(uint32_t v) { return std::string{char(v), char(v >> 8)}; }
std::string be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string be16(uint32_t v) { return std::string{char(v >> 8), char(v)}; }

// Byte rate and frame size are derived from the other arguments: 2 channels of 16 bits at 44100 Hz
// give 176400 and 4. A size above 16 really lengthens the chunk with zero bytes, so the chunk
// after it still starts where the size says.
std::string wav_fmt(int channels, int rate, int bits, int tag = 1, uint32_t size = 16) {
  std::string f = "fmt " + le32(size) + le16(tag) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
                  le16(channels * bits / 8) + le16(bits);
  if (size > 16) f += std::string(size - 16, '\0');
  return f;
}

// The RIFF size leaves out its own eight header bytes but includes the four of the WAVE tag.
std::string riff(const std::string& chunks) { return "RIFF" + le32(uint32_t(chunks.size() + 4)) + "WAVE" + chunks; }

// A stated size of 0 means the real one, so this helper cannot claim 0 for a chunk that has bytes.
// No pad byte follows odd data.
std::string data_chunk(const std::string& bytes, uint32_t stated = 0) {
  return "data" + le32(stated ? stated : uint32_t(bytes.size())) + bytes;
}

// FORM 8SVX or 16SV with a 20-byte VHDR (rate, compression), then chunks.
std::string iff(const char* type, int rate, const std::string& chunks, int compression = 0, uint32_t vhdr = 20) {
  // The fields add up to 20 bytes: three longs, the rate word, two single bytes and a last long.
  // The vhdr argument changes just the size written in front of them, so with 24 the header claims
  // four bytes of the chunk that follows.
  std::string v = be32(0) + be32(0) + be32(0) + be16(rate) + char(1) + char(compression) + be32(0x10000);
  std::string form = std::string(type) + "VHDR" + be32(vhdr) + v + chunks;
  return "FORM" + be32(uint32_t(form.size())) + form;
}

std::string body(const std::string& bytes, uint32_t stated = 0) {
  return "BODY" + be32(stated ? stated : uint32_t(bytes.size())) + bytes;
}

// Neighbouring bytes differ and the sequence repeats after 256 bytes, so data read from a wrong
// offset is noticed unless it is off by a multiple of 256.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(i * 7 + 3);
  return s;
}

struct FileCloser {
  void operator()(vxSoundFile* f) const { sound_file_close(f); }
};
using FilePtr = std::unique_ptr<vxSoundFile, FileCloser>;

// The caller owns the result. After a failed open the pointer is expected to be null, and
// unique_ptr then never calls the closer.
FilePtr open_file(const std::string& path, vxErrorCode* rc = nullptr) {
  vxSoundFile* f = nullptr;
  vxErrorCode r = sound_file_open(path.c_str(), &f);
  if (rc) *rc = r;
  return FilePtr(f);
}

// The decoded frames of every fixture equal sox's (16-bit samples come out
// big-endian here, little-endian from sox's raw output).
TEST(SoundFile, DecodesLikeSox) {
  struct Case {
    const char* file;
    int format, channels, bits, rate, code;
    const char* reference;  // a raw file beside it, or none: ask sox
  } cases[] = {
      {"sine1k.wav", SOUNDFMT_WAVE, 1, 16, 44100, SAMPLEFMT_MONO16, nullptr},
      {"stereo16.wav", SOUNDFMT_WAVE, 2, 16, 22050, SAMPLEFMT_STEREO16, nullptr},
      {"u8.wav", SOUNDFMT_WAVE, 1, 8, 8000, SAMPLEFMT_MONO8U, nullptr},
      {"mono.8svx", SOUNDFMT_8SVX, 1, 8, 8000, SAMPLEFMT_MONO8S, nullptr},
      {"stereo.8svx", SOUNDFMT_8SVX, 2, 8, 11025, SAMPLEFMT_STEREO8S, nullptr},
      {"mono16.16sv", SOUNDFMT_16SV, 1, 16, 16000, SAMPLEFMT_MONO16, "mono16.raw"},
      {"stereo16.16sv", SOUNDFMT_16SV, 2, 16, 16000, SAMPLEFMT_STEREO16, "stereo16.raw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = kData + c.file;
    std::string expected;
    if (c.reference) {
      // A stored reference is compared as it is, without the swap below, so a 16-bit one must
      // already be big-endian.
      expected = vxtest::read_file(kData + c.reference);
    } else {
      vxtest::ProcessResult sox = vxtest::run_process({"/usr/bin/sox", path, "-t", "raw", "-"});
      ASSERT_EQ(sox.exit_status, 0) << sox.err;
      expected = sox.out;
      // Only 16-bit samples have a byte order. The loop condition keeps the second index inside
      // the string even if sox returned an odd number of bytes.
      if (c.bits == 16)
        for (size_t i = 0; i + 1 < expected.size(); i += 2) std::swap(expected[i], expected[i + 1]);
    }
    vxErrorCode rc;
    FilePtr f = open_file(path, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(f->format, c.format);
    EXPECT_EQ(f->channels, c.channels);
    EXPECT_EQ(f->bits, c.bits);
    EXPECT_EQ(f->rate, c.rate);
    EXPECT_EQ(f->sample_format, c.code);
    f.reset();

    vxSampleData* d = nullptr;
    int64_t length = 0;
    // The code starts at -2 because -1 is a real answer of sample_format_code, for a layout it
    // does not know.
    int rate = 0, code = -2;
    ASSERT_EQ(load_sample_data(path.c_str(), &d, &length, &rate, &code), 0);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(code, c.code);
    // The length is in bytes, not frames: a stereo 16-bit frame counts as four.
    EXPECT_EQ(d->frames * d->bytes_per_frame, length);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d->data), size_t(length)), expected);
    sample_data_free(d);
  }
}

TEST(SoundFile, StereoIffBodyIsTwoHalves) {
  vxtest::TempDir dir;
  std::string bytes = pattern(2000);
  // The channels lie one after the other in the BODY, bytes 0 to 999 and then 1000 to 1999. A
  // frame must take one byte from each half, here 3 and 91. A reader that took the bytes as
  // interleaved would return 3 and 10.
  std::string path = dir.write("s.8svx", iff("8SVX", 8000, "CHAN" + be32(4) + be32(6) + body(bytes)));
  FilePtr f = open_file(path);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->channels, 2);
  EXPECT_EQ(f->frames, ERR_OUT_OF_MEMORY);
  uint8_t frame[2];
  ASSERT_EQ(sound_file_read_frames(f.get(), frame, 1, nullptr), 1);
  EXPECT_EQ(frame[0], uint8_t(bytes[0]));
  EXPECT_EQ(frame[1], uint8_t(bytes[1000]));
  // A CHAN of another value is mono.
  FilePtr mono = open_file(dir.write("m.8svx", iff("8SVX", 8000, "CHAN" + be32(4) + be32(2) + body(bytes))));
  ASSERT_TRUE(mono);
  EXPECT_EQ(mono->channels, 1);
  EXPECT_EQ(mono->frames, 2000);
}

TEST(SoundFile, WaveWordsBecomeBigEndian) {
  vxtest::TempDir dir;
  // The file holds the samples 0x1234 and 0xABCD, low byte first. Both have a high byte unlike
  // their low byte, so a missing swap cannot pass.
  FilePtr f =
      open_file(dir.write("w.wav", riff(wav_fmt(1, 8000, 16) + data_chunk(std::string("\x34\x12\xcd\xab", 4)))));
  ASSERT_TRUE(f);
  uint8_t out[4];
  ASSERT_EQ(sound_file_read_frames(f.get(), out, 2, nullptr), 2);
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[1], 0x34);
  EXPECT_EQ(out[2], 0xAB);
  EXPECT_EQ(out[3], 0xCD);
}

TEST(SoundFile, ReadsPastTheEndAndSeeks) {
  vxtest::TempDir dir;
  // At 1000 Hz a frame lasts one millisecond, so frame 800 is 0 seconds and 800000 microseconds.
  // With one byte per frame, the unit and byte counts after the read agree.
  FilePtr f = open_file(dir.write("w.wav", riff(wav_fmt(1, 1000, 8) + data_chunk(pattern(1000)))));
  ASSERT_TRUE(f);
  std::vector<uint8_t> buffer(500);
  sound_file_seek(f.get(), 800);
  EXPECT_EQ(f->current_frame, 800);
  EXPECT_EQ(f->seek_base.seconds, 0);
  EXPECT_EQ(f->seek_base.micros, 800000u);
  int ended = 0;
  // 200 frames are left from 800 on, so the request for 500 comes back short and sets the end
  // mark.
  EXPECT_EQ(sound_file_read_frames(f.get(), buffer.data(), 500, &ended), 200);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(f->units_read, 200);
  EXPECT_EQ(f->bytes_read, 200);
  sound_file_seek(f.get(), 1000);  // not inside the file: the frame stays
  EXPECT_EQ(f->current_frame, ERR_OUT_OF_MEMORY);
  // Starting from frame 10 shows that the seek to 1000 is ignored: a reader that clamped it to the
  // last frame would end at 999. The valid frames are 0 to 999.
  sound_file_seek(f.get(), 10);
  sound_file_seek(f.get(), 1000);
  EXPECT_EQ(f->current_frame, 10);
}

// Files the native readers refuse go to the platform's audio file service
// (which knows none of these either); damaged sizes are cut to the file.
TEST(SoundFile, DamagedAndUnusualFiles) {
  const std::string good_body = body(pattern(100));
  // Frame counts follow from 100 bytes of data: 50 frames for mono 16-bit, 25 for stereo. The size
  // 0xFFFFFFF8 is -8 as a signed number, just the length of a chunk header, so a reader that added
  // it would meet the same chunk forever. Damaged sizes are forgiven for the sound data itself,
  // but a damaged chunk before it makes the native reader give up.
  struct Case {
    const char* name;
    std::string bytes;
    bool native;     // read by the player's own reader
    int64_t frames;  // when native
  } cases[] = {
      {"8SVX", iff("8SVX", 8000, good_body), true, 100},
      {"IFF rate 0", iff("8SVX", 0, good_body), false, 0},
      {"IFF compressed", iff("8SVX", 8000, good_body, 1), false, 0},
      {"VHDR of 24 bytes", iff("8SVX", 8000, good_body, 0, 24), false, 0},
      {"a chunk size that steps back", iff("8SVX", 8000, "ANNO" + be32(0xFFFFFFF8u) + good_body), false, 0},
      {"a chunk past the end of the file", iff("8SVX", 8000, "ANNO" + be32(5000) + good_body), false, 0},
      {"no BODY", iff("8SVX", 8000, "ANNO" + be32(4) + "abcd"), false, 0},
      {"BODY larger than the file", iff("8SVX", 8000, body(pattern(100), 0x7FFFFFF0)), true, 100},
      {"odd chunk with its pad byte", iff("16SV", 8000, "ANNO" + be32(3) + "abc" + '\0' + good_body), true, 50},
      {"WAVE", riff(wav_fmt(2, 8000, 16) + data_chunk(pattern(100))), true, 25},
      {"fmt of 18 bytes", riff(wav_fmt(1, 8000, 16, 1, 18) + data_chunk(pattern(100))), false, 0},
      {"data before fmt", riff(data_chunk(pattern(100)) + wav_fmt(1, 8000, 16)), false, 0},
      {"six channels", riff(wav_fmt(6, 8000, 16) + data_chunk(pattern(120))), false, 0},
      {"24 bits", riff(wav_fmt(1, 8000, 24) + data_chunk(pattern(99))), false, 0},
      {"float samples", riff(wav_fmt(1, 8000, 32, 3) + data_chunk(pattern(100))), false, 0},
      {"data larger than the file", riff(wav_fmt(1, 8000, 16) + data_chunk(pattern(100), 0xFFFFFFF0u)), true, 50},
      {"chunk size near 4 GB", riff("LIST" + le32(0xFFFFFFFFu) + wav_fmt(1, 8000, 8) + data_chunk(pattern(9))), false,
       0},
      {"truncated header", std::string("RIFF\x10\0\0\0WAVEfm", 14), false, 0},
  };
  vxtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.write("f", c.bytes);
    vxErrorCode rc;
    FilePtr f = open_file(path, &rc);
    if (c.native) {
      ASSERT_EQ(rc, 0);
      EXPECT_NE(f->format, SOUNDFMT_PLATFORM);
      EXPECT_EQ(f->frames, c.frames);
      // Catches a reader that keeps the size stated in the chunk, such as 0x7FFFFFF0, and would
      // later read beyond the file.
      EXPECT_LE(f->data_offset + f->data_size, int64_t(c.bytes.size()));
      // The read below asks for four frames too many. The widest frame here has four bytes, so 16
      // spare bytes keep even a wrong read inside the buffer.
      std::vector<uint8_t> all(size_t(f->frames * f->bytes_per_frame) + 16);
      EXPECT_EQ(sound_file_read_frames(f.get(), all.data(), f->frames + 4, nullptr), c.frames);
    } else {
      // Either outcome is accepted, since the platform's service decides whether it opens the
      // file. What matters is that no native format is reported.
      EXPECT_TRUE(rc != 0 || f->format == SOUNDFMT_PLATFORM);
    }
  }
}

TEST(SoundFile, SampleLoadingRefusals) {
  vxtest::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    vxErrorCode rc;
  } cases[] = {
      {"missing", "", ERR_READ_FILE},
      {"empty data", riff(wav_fmt(1, 8000, 8) + data_chunk("")), ERR_STREAM_AS_SAMPLE},
      {"not a sound", "hello", ERR_UNKNOWN_MUSIC_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The missing file is never written. The empty-data case does have bytes, its headers, so it
    // goes through dir.write.
    std::string path = c.bytes.empty() && c.rc == ERR_READ_FILE ? dir.file("none") : dir.write("f", c.bytes);
    vxSampleData* d = nullptr;
    int64_t length;
    int rate, code;
    // A file can be a valid WAVE and still fail as a sample: with no data bytes there is nothing
    // to hold in memory. The pointer has to stay null in all three cases.
    EXPECT_EQ(load_sample_data(path.c_str(), &d, &length, &rate, &code), c.rc);
    EXPECT_EQ(d, nullptr);
  }
  EXPECT_EQ(is_sample_file((kData + "mono.8svx").c_str()), 1);
  EXPECT_EQ(is_sample_file(dir.write("e.wav", riff(wav_fmt(1, 8000, 8) + data_chunk(""))).c_str()), 0);
  // A named pipe is no sound file, and nothing waits for a writer.
  std::string pipe = dir.fifo("pipe.wav");
  vxSoundFile* f = nullptr;
  vxErrorCode rc = 0;
  // Opening a pipe for reading normally blocks until something opens it for writing, which would
  // hang the caller.
  EXPECT_TRUE(vxtest::returns_without_waiting_on(pipe, [&] { rc = sound_file_open(pipe.c_str(), &f); }));
  EXPECT_EQ(rc, ERR_READ_FILE);
  EXPECT_EQ(f, nullptr);

  vxSampleData* d = nullptr;
  int code = 0;
  // The bytes come from mem_alloc and the test later releases just d, never the bytes themselves.
  // A local array or a vector's storage would not fit that pattern.
  auto* bytes = static_cast<uint8_t*>(mem_alloc(3, 0));
  ASSERT_EQ(sample_data_new(bytes, 3, 8000, &d, &code), 0);
  EXPECT_EQ(code, SAMPLEFMT_MONO8S);
  EXPECT_EQ(d->frames, 3);
  EXPECT_EQ(d->flags, SOUNDF_SIGNED);
  sample_data_free(d);
}

TEST(SoundFile, FormatCodes) {
  // In the codes 0 to 5 the stereo code is the mono code plus one. Six channels of 16 bits also
  // answer 4, the mono code, so the code alone does not tell the channel count. An unknown layout
  // gives -1, for which the frame size is 0.
  struct Case {
    int channels, bits, flags, code, bytes;
  } cases[] = {
      {1, 8, 0, 0, 1},  {2, 8, 0, 1, 2},  {1, 8, SOUNDF_SIGNED, 2, 1}, {2, 8, SOUNDF_SIGNED, 3, 2}, {1, 16, 3, 4, 2},
      {2, 16, 3, 5, 4}, {6, 16, 3, 4, 2}, {2, 24, 3, -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sample_format_code(c.channels, c.bits, c.flags), c.code);
    EXPECT_EQ(bytes_per_frame(c.code), c.bytes);
  }
}

TEST(SoundFile, MusicsAndTheirAttributes) {
  vxtest::TempDir dir;
  vxtest::ModSpec spec;
  std::vector<uint8_t> mod = vxtest::build_module(spec);
  std::string module_path = dir.write("m.mod", std::string(mod.begin(), mod.end()));
  // 4 x 44100 bytes at four bytes per frame make 44100 frames, exactly one second.
  std::string wave_path = dir.write("s.wav", riff(wav_fmt(2, 44100, 16) + data_chunk(pattern(4 * 44100))));

  const char* name = nullptr;
  EXPECT_EQ(is_music_file(module_path.c_str(), &name), 1);
  EXPECT_STREQ(name, "Protracker");
  EXPECT_EQ(is_music_file(wave_path.c_str(), &name), 1);
  EXPECT_STREQ(name, "RIFF WAVE");
  // The name is set even when the answer is 0, so a caller can show it without checking first.
  EXPECT_EQ(is_music_file(dir.file("missing").c_str(), &name), 0);
  EXPECT_STREQ(name, "Unknown");

  int kind = 0;
  void* object = nullptr;
  ASSERT_EQ(open_music(module_path.c_str(), &kind, &object), 0);
  EXPECT_EQ(kind, MUSIC_MODULE);
  // Attributes come back as integers, and this one is a pointer to text in disguise, so it must be
  // cast before use.
  EXPECT_STREQ(reinterpret_cast<const char*>(music_attribute(MUSICQ_FORMAT_NAME, kind, object)), "Protracker");
  EXPECT_EQ(music_attribute(MUSICQ_SAMPLE_FORMAT, kind, object), SAMPLEFMT_STEREO16);
  EXPECT_EQ(music_attribute(MUSICQ_RATE, kind, object), 48000);
  // A module answers -1 for its duration and bit rate, which a caller must not take for a real
  // length.
  EXPECT_EQ(music_attribute(MUSICQ_DURATION, kind, object), -1);
  EXPECT_EQ(music_attribute(MUSICQ_BIT_RATE, kind, object), -1);
  // No channel plays it: no position, and a jump changes nothing.
  EXPECT_EQ(module_position(kind, object, MODQ_SONG_POSITION, 0), -1);
  EXPECT_EQ(module_position(kind, object, MODQ_JUMP, 0), 0);
  // The kind decides what the object points to: a vxProtrackerModule for MUSIC_MODULE, a
  // vxSoundFile for MUSIC_STREAM. A cast that does not match the kind would read the wrong
  // structure.
  auto* m = static_cast<vxProtrackerModule*>(object);
  EXPECT_EQ(m->jump_request.load(), 0u);
  // The direct form takes the module itself and answers 0 for the row even though no channel plays
  // it, where module_position gives -1 for the song position.
  EXPECT_EQ(module_position_direct(m, MODQ_JUMP, 0), 0);
  EXPECT_EQ(module_position_direct(m, MODQ_ROW, 0), 0);
  music_object_free(kind, object);

  ASSERT_EQ(open_music(wave_path.c_str(), &kind, &object), 0);
  EXPECT_EQ(kind, MUSIC_STREAM);
  EXPECT_EQ(music_attribute(MUSICQ_DURATION, kind, object), ERR_OUT_OF_MEMORY);
  EXPECT_EQ(music_attribute(MUSICQ_BIT_RATE, kind, object), 1376);  // (4 x 44100 / 1024 = 172) x 8
  EXPECT_EQ(music_attribute(MUSICQ_RATE, kind, object), 44100);
  EXPECT_EQ(music_attribute(MUSICQ_SAMPLE_FORMAT, kind, object), SAMPLEFMT_STEREO16);
  // Frame 22050 of 44100 per second is half a second, and the position is answered in
  // milliseconds.
  sound_file_seek(static_cast<vxSoundFile*>(object), 22050);
  EXPECT_EQ(music_attribute(MUSICQ_POSITION, kind, object), 500);
  // An unknown attribute of a stream gives 0, while an unknown kind gives -1.
  EXPECT_EQ(music_attribute(99, kind, object), 0);
  EXPECT_EQ(music_attribute(99, 7, object), -1);
  music_object_free(kind, object);

  // A module too short for its patterns is refused, never rendered.
  std::vector<uint8_t> cut(mod.begin(), mod.begin() + 1084 + 512);
  // The cut keeps the 1084 header bytes and 512 more, half of one pattern: 64 rows x 4 channels x
  // 4 bytes are 1024.
  std::string cut_path = dir.write("cut.mod", std::string(cut.begin(), cut.end()));
  // A pointer that is not null going in proves that the failed open clears it, so a caller cannot
  // free a stale object.
  object = reinterpret_cast<void*>(1);
  EXPECT_EQ(open_music(cut_path.c_str(), &kind, &object), ERR_UNKNOWN_MUSIC_FORMAT);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(open_music(dir.file("missing").c_str(), &kind, &object), ERR_READ_FILE);
}

}  // namespace

// The Motion-JPEG AVI writer: every size field, index and super index of
// the files it writes walked and checked, segment splits and the index
// roll-over on small files, and ffprobe and ffmpeg reading them back.
#include "objects/avi_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/errors.h"
#include "gfx/bitmap.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

uint32_t u32(const std::string& f, size_t at) {
  if (at + 4 > f.size()) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(f.data() + at);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t u64(const std::string& f, size_t at) { return u32(f, at) | uint64_t(u32(f, at + 4)) << 32; }
std::string id(const std::string& f, size_t at) { return at + 4 <= f.size() ? f.substr(at, 4) : ""; }

// What the walk found.
struct Walk {
  int segments = 0;
  int videoChunks = 0, audioChunks = 0;
  int legacyEntries = 0;
  int indexPairs = 0;
  int64_t superVideoFrames = 0, superAudioSamples = 0;
  int framesWithAvi1 = 0;
  uint32_t totalFrames = 0;
};

// Walks the file and checks its structure, failing the test on the first
// thing that does not add up.
Walk walk(const std::string& f, uint32_t samples_per_frame) {
  Walk w;
  size_t pos = 0;
  std::map<uint64_t, std::string> index_chunks;  // file position -> "ix00" / "ix01"
  std::vector<std::pair<uint64_t, uint32_t>> super_entries[2];
  while (pos < f.size()) {
    EXPECT_EQ(id(f, pos), "RIFF") << "at " << pos;
    if (id(f, pos) != "RIFF") return w;
    size_t end = pos + 8 + u32(f, pos + 4);
    EXPECT_LE(end, f.size());
    std::string kind = id(f, pos + 8);
    EXPECT_EQ(kind, w.segments == 0 ? "AVI " : "AVIX");
    ++w.segments;
    size_t at = pos + 12;
    while (at < end) {
      std::string cid = id(f, at);
      uint32_t size = u32(f, at + 4);
      size_t next = at + 8 + size + (size & 1);
      EXPECT_LE(next, end) << cid << " at " << at;
      if (cid == "LIST" && id(f, at + 8) == "hdrl") {
        w.totalFrames = u32(f, at + 8 + 4 + 8 + 16);  // avih: frames
        // The super indexes of both streams.
        for (size_t s = at + 12; s + 8 < next; ++s) {
          if (id(f, s) != "indx") continue;
          int stream = id(f, s + 16) == "01dc" ? 1 : 0;
          uint32_t in_use = u32(f, s + 12);
          for (uint32_t e = 0; e < in_use; ++e) {
            size_t q = s + 32 + e * 16;
            super_entries[stream].push_back({u64(f, q), u32(f, q + 12)});
            EXPECT_EQ(u32(f, q + 8), 16384u);
          }
          s += 8;
        }
      } else if (cid == "LIST" && id(f, at + 8) == "movi") {
        size_t c = at + 12;
        while (c < next) {
          std::string ch = id(f, c);
          uint32_t cs = u32(f, c + 4);
          if (ch == "ix00" || ch == "ix01") {
            index_chunks[c] = ch;
            uint32_t in_use = u32(f, c + 12);
            uint64_t base = u64(f, c + 20);
            EXPECT_EQ(base, pos) << "index chunk at " << c;
            for (uint32_t e = 0; e < in_use; ++e) {
              uint32_t off = u32(f, c + 32 + e * 8), sz = u32(f, c + 36 + e * 8);
              EXPECT_EQ(id(f, size_t(base + off - 8)), ch == "ix00" ? "00wb" : "01dc");
              EXPECT_EQ(u32(f, size_t(base + off - 4)), sz);
            }
          } else if (ch == "00wb") {
            ++w.audioChunks;
            EXPECT_EQ(cs, samples_per_frame * 4);
          } else if (ch == "01dc") {
            ++w.videoChunks;
            EXPECT_EQ(cs % 4, 0u);
            if (f.compare(c + 8, 2, "\xFF\xD8") == 0 && id(f, c + 8 + 6) == "AVI1") ++w.framesWithAvi1;
          } else {
            ADD_FAILURE() << "unexpected chunk " << ch << " in movi at " << c;
            break;
          }
          c += 8 + cs;
        }
        EXPECT_EQ(c, next) << "movi size";
      } else if (cid == "idx1") {
        EXPECT_EQ(w.segments, 1) << "a legacy index outside the first segment";
        for (size_t e = at + 8; e < next; e += 16) {
          ++w.legacyEntries;
          uint32_t chunk = u32(f, e + 8);
          EXPECT_EQ(id(f, chunk), id(f, e));
          EXPECT_EQ(u32(f, chunk + 4), u32(f, e + 12));
          EXPECT_EQ(u32(f, e + 4), 0x10u);
        }
      }
      at = next;
    }
    EXPECT_EQ(at, end) << "RIFF size of segment " << w.segments;
    pos = end;
  }
  for (int s = 0; s < 2; ++s)
    for (auto& [offset, duration] : super_entries[s]) {
      EXPECT_EQ(index_chunks[offset], s ? "ix01" : "ix00") << "super index entry " << offset;
      if (s) w.superVideoFrames += duration;
      else w.superAudioSamples += duration;
    }
  w.indexPairs = int(super_entries[1].size());
  return w;
}

// A test picture: a diagonal gradient with a moving square.
vxBitmap* picture(int w, int h, int k) {
  vxBitmap* b = bitmap_new(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t c = uint32_t((x * 255 / w) << 16 | (y * 255 / h) << 8 | ((x + y + k * 7) & 0xFF));
      if (x >= k * 4 && x < k * 4 + 16 && y >= 8 && y < 24) c = 0xF0F0F0;
      bitmap_plot_pixel(b, x, y, c, 0);
    }
  return b;
}

struct Avi : ::testing::Test {
  vxtest::TempDir dir;
  std::string path = dir.file("out.avi");
  vxAviWriter* w = nullptr;
  void write_frames(int n, int width, int height) {
    for (int k = 0; k < n; ++k) {
      vxBitmap* b = picture(width, height, k % 16);
      ASSERT_EQ(avi_write_frame(w, b, width, height, 0), 0) << "frame " << k;
      bitmap_free(b);
    }
  }
};

TEST_F(Avi, FileAsPlayersReadIt) {
  ASSERT_EQ(avi_open(path.c_str(), 25, 1, 96, 64, 90, 0, "out.avi", &w), 0);
  write_frames(12, 96, 64);
  ASSERT_EQ(avi_write_frame(w, nullptr, 96, 64, 0), 0);  // the previous picture again
  ASSERT_EQ(avi_close(w), 0);
  std::string f = vxtest::read_file(path);
  Walk r = walk(f, 1764);
  EXPECT_EQ(r.segments, 1);
  EXPECT_EQ(r.videoChunks, 13);
  EXPECT_EQ(r.audioChunks, 13);
  EXPECT_EQ(r.legacyEntries, 26);
  EXPECT_EQ(r.indexPairs, 1);
  EXPECT_EQ(r.superVideoFrames, 13);
  EXPECT_EQ(r.superAudioSamples, 13 * 1764);
  EXPECT_EQ(r.framesWithAvi1, 13);
  EXPECT_EQ(r.totalFrames, 13u);
  // The header's fixed layout: the movi list right after the tags.
  size_t t = 8 + 20;  // "out.avi" and the software tag
  EXPECT_EQ(id(f, 33288 + t + 8), "movi");
  EXPECT_EQ(u32(f, 32), 40000u);  // microseconds per frame

  auto probe = vxtest::run_process({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                    "stream=codec_name,r_frame_rate,sample_rate,channels,width,height,nb_frames", "-of",
                                    "compact", path});
  ASSERT_EQ(probe.exit_status, 0) << probe.err;
  EXPECT_NE(probe.out.find("codec_name=mjpeg|width=96|height=64|r_frame_rate=25/1"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("codec_name=pcm_s16le|sample_rate=44100|channels=2"), std::string::npos) << probe.out;
  auto decode = vxtest::run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"});
  EXPECT_EQ(decode.exit_status, 0);
  EXPECT_EQ(decode.err, "");
  EXPECT_EQ(decode.out, "");

  // Frame 3 decoded again is close to its source (quality 90).
  auto raw = vxtest::run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-vf", "select=eq(n\\,3)", "-frames:v",
                                  "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  ASSERT_EQ(raw.out.size(), size_t(96 * 64 * 3)) << raw.err;
  vxBitmap* src = picture(96, 64, 3);
  double se = 0;
  for (int i = 0; i < 96 * 64; ++i) {
    uint32_t c = bitmap_read_pixel(src, i % 96, i / 96, 0);
    for (int k = 0; k < 3; ++k) {
      double d = double(uint8_t(raw.out[size_t(i) * 3 + k])) - double((c >> (16 - 8 * k)) & 0xFF);
      se += d * d;
    }
  }
  bitmap_free(src);
  double psnr = 10 * std::log10(255.0 * 255.0 / (se / (96 * 64 * 3)));
  EXPECT_GT(psnr, 30.0);
}

TEST_F(Avi, SegmentsAndIndexRollOver) {
  // Small segments: the first split after about 2 MB, later ones after 1 MB.
  ASSERT_EQ(avi_open(path.c_str(), 25, 1, 16, 16, 50, 0, "split", &w), 0);
  avi_set_segment_limits(w, 2000000, 1000000);
  write_frames(2046, 16, 16);
  ASSERT_EQ(avi_close(w), 0);
  std::string f = vxtest::read_file(path);
  Walk r = walk(f, 1764);
  EXPECT_GE(r.segments, 10);
  EXPECT_EQ(r.videoChunks, 2046);
  EXPECT_EQ(r.superVideoFrames, 2046);
  EXPECT_EQ(r.superAudioSamples, 2046 * 1764);
  EXPECT_EQ(r.indexPairs, r.segments);  // a segment of fewer than 2044 frames has one pair
  EXPECT_LT(r.legacyEntries, 2 * 2046);
  EXPECT_GT(r.legacyEntries, 0);
  auto decode = vxtest::run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"});
  EXPECT_EQ(decode.err, "");

  // One segment: frame 2045 starts the second pair; the first covers 2044.
  std::string one = dir.file("one.avi");
  ASSERT_EQ(avi_open(one.c_str(), 30, 1, 8, 8, 50, 0, "one", &w), 0);
  write_frames(2046, 8, 8);
  ASSERT_EQ(avi_close(w), 0);
  f = vxtest::read_file(one);
  r = walk(f, 1470);
  EXPECT_EQ(r.indexPairs, 2);
  EXPECT_EQ(u32(f, 16728 + 12), 2044u);        // the first video entry's duration
  EXPECT_EQ(u32(f, 220 + 12), 2044u * 1470u);  // the first audio entry's
  EXPECT_EQ(u32(f, 16728 + 16 + 12), 2u);
}

TEST_F(Avi, RatesSizesAndRefusals) {
  struct Case {
    int fps;
    vxErrorCode code;
  } cases[] = {{25, 0},
               {30, 0},
               {1, 0},
               {8, ERR_WRONG_USAGE},
               {0, ERR_WRONG_USAGE},
               {-5, ERR_WRONG_USAGE},
               {44100, ERR_WRONG_USAGE},
               {44101, ERR_WRONG_USAGE},
               {2000000, ERR_WRONG_USAGE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    vxAviWriter* v = nullptr;
    EXPECT_EQ(avi_open(path.c_str(), c.fps, 1, 8, 8, 90, 0, "t", &v), c.code);
    if (v) {
      EXPECT_EQ(avi_close(v), 0);
    }
  }
  // Closing right after opening: a valid file without frames.
  ASSERT_EQ(avi_open(path.c_str(), 25, 1, 8, 8, 90, 0, "abcd", &w), 0);
  EXPECT_EQ(avi_write_frame(w, nullptr, 8, 8, 0), ERR_WRONG_USAGE);  // nothing to repeat yet
  ASSERT_EQ(avi_close(w), 0);
  std::string f = vxtest::read_file(path);
  Walk r = walk(f, 1764);
  EXPECT_EQ(r.videoChunks, 0);
  EXPECT_EQ(r.legacyEntries, 0);
  EXPECT_EQ(u32(f, 33116 + 4), 8u);  // a title of 4 characters takes 8 bytes
  EXPECT_EQ(vxtest::run_process({"/usr/bin/ffprobe", "-v", "error", path}).exit_status, 0);
  // A picture of another size is scaled to the file's.
  ASSERT_EQ(avi_open(path.c_str(), 25, 1, 32, 16, 90, 0, "s", &w), 0);
  vxBitmap* b = picture(64, 64, 0);
  EXPECT_EQ(avi_write_frame(w, b, 64, 64, 0), 0);
  bitmap_free(b);
  ASSERT_EQ(avi_close(w), 0);
  // No directory: nothing is made.
  EXPECT_EQ(avi_open(dir.file("no/such/dir.avi").c_str(), 25, 1, 8, 8, 90, 0, "t", &w), ERR_WRITE_FILE);
  EXPECT_EQ(w, nullptr);
}

TEST_F(Avi, FullSuperIndexRefusesFurtherFrames) {
  // A segment per frame (every frame passes the limit) opens a pair each
  // time, so the super indexes fill after 1022 frames.
  ASSERT_EQ(avi_open(path.c_str(), 25, 1, 8, 8, 10, 0, "full", &w), 0);
  avi_set_segment_limits(w, 1, 1);
  vxBitmap* b = picture(8, 8, 0);
  for (int k = 0; k < VX_AVI_SUPER_ENTRIES; ++k) ASSERT_EQ(avi_write_frame(w, b, 8, 8, 0), 0) << k;
  EXPECT_EQ(avi_write_frame(w, b, 8, 8, 0), ERR_INTERNAL_LIMIT);
  EXPECT_EQ(avi_frames_written(w), VX_AVI_SUPER_ENTRIES);
  bitmap_free(b);
  ASSERT_EQ(avi_close(w), 0);
  Walk r = walk(vxtest::read_file(path), 1764);
  EXPECT_EQ(r.indexPairs, VX_AVI_SUPER_ENTRIES);
  EXPECT_EQ(r.superVideoFrames, VX_AVI_SUPER_ENTRIES);
}

TEST_F(Avi, WriteFailuresAreReported) {
  // Under a file size limit: the writes that pass it fail (no signal), and
  // the writer reports 1052 from then on instead of a corrupt file's success.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = old;
  lim.rlim_cur = 60000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  ASSERT_EQ(avi_open(path.c_str(), 25, 1, 64, 64, 90, 0, "t", &w), 0);
  vxErrorCode rc = 0;
  int written = 0;
  vxBitmap* b = picture(64, 64, 0);
  for (; written < 100 && !rc; ++written) rc = avi_write_frame(w, b, 64, 64, 0);
  bitmap_free(b);
  EXPECT_EQ(rc, ERR_WRITE_FILE);
  EXPECT_LT(written, 100);
  EXPECT_EQ(avi_write_frame(w, nullptr, 64, 64, 0), ERR_WRITE_FILE);
  EXPECT_EQ(avi_close(w), ERR_WRITE_FILE);
  // An open whose header cannot be written leaves no file behind.
  lim.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  std::string small = dir.file("small.avi");
  w = nullptr;
  EXPECT_EQ(avi_open(small.c_str(), 25, 1, 64, 64, 90, 0, "t", &w), ERR_WRITE_FILE);
  EXPECT_EQ(w, nullptr);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, previous);
  EXPECT_NE(access(small.c_str(), F_OK), 0);
}

}  // namespace

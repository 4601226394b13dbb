// Anim streams and SaveAnim through the script machine: GIF files read back
// by ImageMagick's identify and netpbm's giftopnm, Motion-JPEG files by
// ffprobe, and the refusals.
#include "objects/anim_stream.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "display/display.h"
#include "gfx/bitmap.h"
#include "objects/anim.h"
#include "objects/brush.h"
#include "objects/shutdown.h"
#include "support/library_harness.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

using vxtest::Arg;

// The frames of a GIF as giftopnm -image=all writes them (binary PPMs, one after
// another), as 0x00RRGGBB words.
struct Frame {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  // Pixels lie row by row, so (110, 75) in a frame 320 wide is index 75 * 320 + 110 = 24110.
  // Nothing checks the range: x and y must lie inside the frame.
  uint32_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};
std::vector<Frame> gif_frames(const std::string& file) {
  auto r = vxtest::run_process({"/usr/bin/giftopnm", "-image=all", file});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::vector<Frame> out;
  std::istringstream in(r.out);
  std::string magic;
  // Each image starts with its own header, so the loop ends when no further magic word can be
  // read. The word itself is not compared with anything.
  while (in >> magic) {
    Frame f;
    int maxval = 0;
    in >> f.width >> f.height >> maxval;
    // Extraction stops in front of the single whitespace byte that ends the header. It has to be
    // consumed here, or the unformatted read below would start one byte early and shift every
    // channel.
    in.get();
    std::vector<unsigned char> rgb(size_t(f.width) * f.height * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
    // Three bytes make one pixel, which assumes one byte per sample; maxval is read only to get
    // past it.
    for (size_t i = 0; i < rgb.size(); i += 3)
      f.pixels.push_back(uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]);
    out.push_back(std::move(f));
  }
  return out;
}

// The quantiser gives each colour its histogram cell's: channels within 8.
::testing::AssertionResult near(uint32_t got, uint32_t want) {
  // Blue, green and red are compared in turn, each on its own, so an error in one channel cannot
  // carry into the next. Against 0xFF0000, a red of 0xF8 differs by -7 and passes, while 0xF6
  // differs by -9 and fails.
  for (int shift = 0; shift < 24; shift += 8) {
    int d = int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF);
    if (d < -8 || d > 8) return ::testing::AssertionFailure() << std::hex << got << " is not near " << want;
  }
  return ::testing::AssertionSuccess();
}

// identify's "%T %W %H" per frame.
std::vector<std::string> identify(const std::string& file) {
  // %T is the frame's delay in hundredths of a second, so a delay given to the library as 100 ms
  // comes back as 10.
  auto r = vxtest::run_process({"/usr/bin/identify", "-format", "%T %W %H\n", file});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct Streams : ::testing::Test {
  vxtest::Player p;
  vxtest::TempDir dir;
  // The initialiser calls into p, so p must stay declared above this member.
  double mjpeg = p.constant("ANMFMT_MJPEG");
  void open_display() {
    ASSERT_EQ(p.call("CreateDisplay", {1, Arg::table({{"width", 64}, {"height", 48}, {"color", 0}})}).code, 0);
    ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
  }
  // A five-frame 16 x 8 anim, frame k filled with colour k.
  void five_frames(int n) {
    // The brush is a strip of five 16-pixel cells that CreateAnim cuts into frames; frame 2, for
    // instance, comes from x = 32..47. Number 90 keeps clear of the low brush numbers the tests
    // use themselves.
    ASSERT_EQ(p.call("CreateBrush", {90, 80, 8, 0}).code, 0);
    const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFFFFFF};
    vxBrush* b = nullptr;
    find_brush({90, nullptr}, &b, 0);
    for (int k = 0; k < 5; ++k) bitmap_fill_rect(b->bitmap, k * 16, 0, 16, 8, colours[k]);
    ASSERT_EQ(p.call("CreateAnim", {n, 90, 16, 8, 5, 5}).code, 0);
  }
};

TEST_F(Streams, GifFramesPlacedOnTheStreamsFrame) {
  ASSERT_EQ(p.call("CreateBrush", {1, 100, 50, 0xFF0000}).code, 0);
  ASSERT_EQ(p.call("CreateBrush", {2, 320, 200, 0x0000FF}).code, 0);
  std::string file = dir.file("s.gif");
  // With nullptr in place of a number the call returns a handle, and that handle stands for the
  // stream in the calls below.
  auto made = p.call("BeginAnimStream", {nullptr, file, 320, 200});
  ASSERT_EQ(made.code, 0);
  Arg s = made[0];
  double center = p.constant("CENTER");
  // No display is open: the frame is composed all the same.
  ASSERT_EQ(
      p.call("WriteAnimFrame", {s, 1, Arg::table({{"x", center}, {"y", center}, {"optimize", 0}, {"delay", 100}})})
          .code,
      0);
  // Without x and y the brush lands at the top left, and at 320 x 200 it covers the whole frame.
  ASSERT_EQ(p.call("WriteAnimFrame", {s, 2, Arg::table({{"delay", 125}, {"optimize", 0}})}).code, 0);
  ASSERT_EQ(p.call("FinishAnimStream", {s}).code, 0);
  // A finished handle is reported as an unknown object, whereas an unknown stream number gives
  // ERR_ANIM_STREAM_NOT_FOUND.
  EXPECT_EQ(p.call("FinishAnimStream", {s}).code, ERR_OBJECT_NOT_FOUND);
  std::vector<Frame> frames = gif_frames(file);
  ASSERT_EQ(frames.size(), 2u);
  const Frame& f = frames[0];
  ASSERT_EQ(f.width, 320);
  // Centring puts the 100 x 50 brush at (320 - 100) / 2 = 110 and (200 - 50) / 2 = 75, so it
  // covers 110..209 by 75..124. These are its opposite corners; the three points after them lie
  // one pixel outside and must show the black ground.
  EXPECT_TRUE(near(f.at(110, 75), 0xFF0000u));
  EXPECT_TRUE(near(f.at(209, 124), 0xFF0000u));
  EXPECT_TRUE(near(f.at(109, 75), 0u));
  EXPECT_TRUE(near(f.at(210, 124), 0u));
  EXPECT_TRUE(near(f.at(110, 125), 0u));
  EXPECT_TRUE(near(frames[1].at(0, 0), 0x0000FFu));
  // Delays are cut to whole hundredths, so 125 ms is stored as 12.
  EXPECT_EQ(identify(file), (std::vector<std::string>{"10 320 200", "12 320 200"}));
}

TEST_F(Streams, Refusals) {
  std::string f = dir.file("r.gif");
  ASSERT_EQ(p.call("CreateBrush", {1, 4, 4, 0}).code, 0);
  struct Case {
    const char* what;
    std::vector<Arg> args;
    vxErrorCode code;
  } begins[] = {
      {"empty name", {1, "", 320, 200}, ERR_WRONG_USAGE},
      {"format 2", {1, f, 320, 200, 2}, ERR_WRONG_USAGE},
      {"no width", {1, f, 0, 200}, ERR_WRONG_USAGE},
      {"GIF wider than its header holds", {1, f, 70000, 2}, ERR_WRONG_USAGE},
      {"100000 x 100000", {1, f, 100000, 100000}, ERR_WRONG_USAGE},
      {"options not a table", {1, f, 8, 8, 0, 5}, ERR_TABLE_EXPECTED},
      {"8 frames a second", {1, dir.file("r.avi"), 8, 8, 1, Arg::table({{"fps", 8}})}, ERR_WRONG_USAGE},
      {"a million frames a second", {1, dir.file("r.avi"), 8, 8, 1, Arg::table({{"fps", 2000000}})}, ERR_WRONG_USAGE},
  };
  // GIF keeps its width in 16 bits, at most 65535, which is why 70000 is refused even with a
  // height of 2.
  for (const Case& c : begins) EXPECT_EQ(p.call("BeginAnimStream", c.args).code, c.code) << c.what;
  // This stream and brush 1 are valid, so each refusal below comes from the one argument that is
  // wrong. The colour counts 1 and 257 lie just outside 2..256.
  ASSERT_EQ(p.call("BeginAnimStream", {1, f, 8, 8}).code, 0);
  EXPECT_EQ(p.call("WriteAnimFrame", {1, 1, Arg::table({{"colors", 1}})}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("WriteAnimFrame", {1, 1, Arg::table({{"colors", 257}})}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("WriteAnimFrame", {7, 1}).code, ERR_ANIM_STREAM_NOT_FOUND);
  EXPECT_EQ(p.call("WriteAnimFrame", {1, 3}).code, ERR_BRUSH_NOT_FOUND);
  EXPECT_EQ(p.call("FinishAnimStream", {7}).code, ERR_ANIM_STREAM_NOT_FOUND);
  // Anim 1 must exist for the format and option errors to be reached; anim 2 is never made.
  five_frames(1);
  EXPECT_EQ(p.call("SaveAnim", {1, f, 5}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("SaveAnim", {1, f, 0, 3}).code, ERR_TABLE_EXPECTED);
  EXPECT_EQ(p.call("SaveAnim", {1, f, 0, Arg::table({{"colors", 300}})}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("SaveAnim", {2, f}).code, ERR_ANIM_NOT_FOUND);
}

TEST_F(Streams, ANumberReusedFinishesTheFirstFile) {
  ASSERT_EQ(p.call("CreateBrush", {1, 8, 8, 0x00FF00}).code, 0);
  std::string first = dir.file("first.gif"), second = dir.file("second.gif"), third = dir.file("third.gif");
  ASSERT_EQ(p.call("BeginAnimStream", {1, first, 8, 8}).code, 0);
  ASSERT_EQ(p.call("WriteAnimFrame", {1, 1}).code, 0);
  ASSERT_EQ(p.call("BeginAnimStream", {1, second, 8, 8}).code, 0);
  // The first file is read while its number already belongs to the second stream: a complete
  // one-frame GIF shows that it was finished without FinishAnimStream. No delay was given, hence
  // the 0.
  EXPECT_EQ(identify(first), (std::vector<std::string>{"0 8 8"}));
  ASSERT_EQ(p.call("WriteAnimFrame", {1, 1}).code, 0);
  ASSERT_EQ(p.call("BeginAnimStream", {2, third, 8, 8}).code, 0);
  ASSERT_EQ(p.call("WriteAnimFrame", {2, 1}).code, 0);
  // Three streams were begun but two are open, since the reused number replaced its stream.
  EXPECT_EQ(count_anim_streams(), 2);
  // The teardown finishes every open stream.
  free_all_anims();
  EXPECT_EQ(count_anim_streams(), 0);
  EXPECT_EQ(identify(second).size(), 1u);
  EXPECT_EQ(identify(third).size(), 1u);
}

TEST_F(Streams, SaveAnimAsGifWithItsDelays) {
  five_frames(1);
  // Frame numbers start at 1 here, while the frames read back are indexed from 0.
  for (int k = 1; k <= 5; ++k) ASSERT_EQ(p.call("SetAnimFrameDelay", {1, k, k == 5 ? 125 : 100}).code, 0);
  std::string file = dir.file("a.gif");
  ASSERT_EQ(p.call("SaveAnim", {1, file}).code, 0);
  EXPECT_EQ(identify(file), (std::vector<std::string>{"10 16 8", "10 16 8", "10 16 8", "10 16 8", "12 16 8"}));
  // Saving again replaces the file. Every frame has a single colour, so a palette of two is enough
  // to keep frame 2 blue.
  ASSERT_EQ(p.call("SaveAnim", {1, file, 0, Arg::table({{"optimize", 0}, {"colors", 2}})}).code, 0);
  std::vector<Frame> frames = gif_frames(file);
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_TRUE(near(frames[2].at(3, 3), 0x0000FFu));
  // A disk anim's frames are decoded for the file.
  ASSERT_EQ(p.call("LoadAnim",
                   {2, std::string(VX_TEST_DATA) + "/objects/anim_dispose_none.gif", Arg::table({{"fromdisk", 1}})})
                .code,
            0);
  // The new size must show in the saved file, although the frames are still decoded from the
  // original on disk; its own delays are kept.
  ASSERT_EQ(p.call("ScaleAnim", {2, 48, 32}).code, 0);
  ASSERT_EQ(p.call("SaveAnim", {2, file}).code, 0);
  EXPECT_EQ(identify(file), (std::vector<std::string>{"10 48 32", "20 48 32", "35 48 32"}));
}

TEST_F(Streams, MotionJpegStreamsAndFiles) {
  open_display();
  five_frames(1);
  std::string avi = dir.file("a.avi");
  ASSERT_EQ(p.call("SaveAnim", {1, avi, mjpeg, Arg::table({{"fps", 30}, {"quality", 80}})}).code, 0);
  auto probe = vxtest::run_process({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                    "stream=codec_name,r_frame_rate,nb_read_frames,sample_rate,channels", "-of",
                                    "compact", avi});
  ASSERT_EQ(probe.exit_status, 0) << probe.err;
  // The frame time is held in whole microseconds: 1000000 / 30 is cut to 33333, so the rate reads
  // back as 1000000/33333 and not 30/1.
  EXPECT_NE(probe.out.find("codec_name=mjpeg|r_frame_rate=1000000/33333|nb_read_frames=5"), std::string::npos)
      << probe.out;
  // The file carries a 16-bit stereo sound track although the anim has no sound.
  EXPECT_NE(probe.out.find("codec_name=pcm_s16le|sample_rate=44100|channels=2"), std::string::npos) << probe.out;
  std::string stream = dir.file("s.avi");
  ASSERT_EQ(p.call("BeginAnimStream", {3, stream, 64, 48, mjpeg}).code, 0);
  ASSERT_EQ(p.call("CreateBrush", {2, 10, 10, 0xFFFFFF}).code, 0);
  // The white square moves 10 pixels to the right with each frame, at x = 0, 10 and 20.
  for (int k = 0; k < 3; ++k) ASSERT_EQ(p.call("WriteAnimFrame", {3, 2, Arg::table({{"x", k * 10}})}).code, 0);
  ASSERT_EQ(p.call("FinishAnimStream", {3}).code, 0);
  // Decoding to the null output reads every frame. ffmpeg can exit with 0 after reporting damaged
  // data, so its error output must be empty as well.
  auto decode = vxtest::run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", stream, "-f", "null", "-"});
  EXPECT_EQ(decode.exit_status, 0);
  EXPECT_EQ(decode.err, "");
  probe = vxtest::run_process(
      {"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=r_frame_rate,width", "-of", "compact", stream});
  // No fps was given, so this is the default rate; 1000000 / 25 is exactly 40000 and the fraction
  // reduces to 25/1.
  EXPECT_NE(probe.out.find("width=64|r_frame_rate=25/1"), std::string::npos) << probe.out;
}

}  // namespace

// The anim library through the script machine: loading GIF and IFF ANIM
// files (checked against ImageMagick's reading), sheet cuts, disk anims,
// copies, frame changes, scaling, frame delays, anims shown by layers.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_commands.h"
#include "display/layer_engine.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "objects/anim.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "support/library_harness.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

using vxtest::Arg;

std::string data(const std::string& name) { return std::string(VX_TEST_DATA) + "/" + name; }

// The last argument is 0 for picture bitmaps; the mask check in ModifyAnimFrames calls
// bitmap_read_pixel itself with 1.
uint32_t px(vxBitmap* b, int x, int y) { return bitmap_read_pixel(b, x, y, 0); }

// The result code of the lookup is dropped, so a caller tells success only by the pointer. Tests
// keep this pointer across ScaleAnim and ModifyAnimFrames, and so rely on those calls changing the
// anim in place.
vxAnim* anim(int n) {
  vxAnim* a = nullptr;
  find_anim({n, nullptr}, &a, 0);
  return a;
}
vxBrush* brush(int n) {
  vxBrush* b = nullptr;
  find_brush({n, nullptr}, &b, 0);
  return b;
}

// identify's frame count and delays (hundredths) of a GIF.
std::vector<int> identify_delays(const std::string& file) {
  auto r = vxtest::run_process({"/usr/bin/identify", "-format", "%T\n", file});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::vector<int> out;
  std::istringstream in(r.out);
  // Extraction fails at the end of the text or at the first thing that is not a number, and that
  // ends the loop. identify prints the format once per frame, so the vector's size is the frame
  // count.
  for (int d; in >> d;) out.push_back(d);
  return out;
}

// ImageMagick's composition of frame n of a GIF, as 0x00RRGGBB words.
std::vector<uint32_t> coalesced_frame(const std::string& file, int n, int w, int h) {
  // A coalesced frame needs the frames before it: all are read, n is picked.
  auto all = vxtest::run_process({"/usr/bin/convert", file, "-coalesce", "-alpha", "off", "-depth", "8", "rgb:-"});
  EXPECT_EQ(all.exit_status, 0) << all.err;
  // The words start as 0, so if convert delivers too few bytes the rest of the frame compares as
  // black instead of holding random values.
  std::vector<uint32_t> out(size_t(w) * h);
  // Frames follow each other with 3 bytes per pixel and no header: frame 2 of a 10 x 10 file
  // starts at byte 2 * 10 * 10 * 3 = 600. The size_t comes first so that the whole product is
  // computed in that type.
  size_t base = size_t(n) * w * h * 3;
  for (size_t i = 0; i < out.size() && base + i * 3 + 2 < all.out.size(); ++i) {
    // Plain char may be signed, and a byte of 0xFF would then widen to -1 and set the higher
    // colour bits in the OR below.
    const auto* p = reinterpret_cast<const uint8_t*>(all.out.data() + base + i * 3);
    out[i] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  return out;
}

// GoogleTest builds a new fixture for each test, so every test has its own Player and can use the
// same object numbers again. Tests that compare count_anims() with exact numbers also need no
// anims left over from an earlier test.
struct Anims : ::testing::Test {
  vxtest::Player p;
  vxtest::TempDir dir;
  // ASSERT macros leave only the function they stand in. A failure in one of these helpers is
  // recorded, but the calling test carries on with its next line.
  void open_display(int w = 200, int h = 150, int layers = 0) {
    ASSERT_EQ(
        p.call("CreateDisplay", {1, Arg::table({{"width", w}, {"height", h}, {"color", 0}, {"layers", layers}})}).code,
        0);
    ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
  }
  // Brush n: w x h, each pixel (x << 16 | y << 8 | 0x40) so that cells can be told apart.
  void pattern_brush(int n, int w, int h) {
    ASSERT_EQ(p.call("CreateBrush", {n, w, h, 0}).code, 0);
    // Width and height must stay at or below 256, or x and y spill out of their bytes. The low
    // byte 0x40 keeps each pixel different from black; pixel (32, 64), for instance, is 0x204040.
    vxBrush* b = brush(n);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) bitmap_plot_pixel(b->bitmap, x, y, uint32_t(x << 16 | y << 8 | 0x40), 0);
  }
  // A 3-frame memory anim of 8 x 6 (frame k filled with 0x100000 * (k + 1)).
  void small_anim(int n) {
    // Brush 90 is a temporary sheet of three 8-pixel cells in one row, so tests must not use that
    // number for their own brushes. It is freed before the anim is looked at, which means the
    // frames must hold their own pixels.
    ASSERT_EQ(p.call("CreateBrush", {90, 24, 6, 0}).code, 0);
    for (int k = 0; k < 3; ++k) bitmap_fill_rect(brush(90)->bitmap, k * 8, 0, 8, 6, 0x100000u * (k + 1));
    ASSERT_EQ(p.call("CreateAnim", {n, 90, 8, 6, 3, 3}).code, 0);
    ASSERT_EQ(p.call("FreeBrush", {90}).code, 0);
  }
};

TEST_F(Anims, GifFramesAndDelaysAsImageMagickReadsThem) {
  for (const char* name : {"anim_dispose_none.gif", "anim_dispose_background.gif", "anim_dispose_previous.gif"}) {
    SCOPED_TRACE(name);
    std::string file = data(std::string("objects/") + name);
    std::vector<int> delays = identify_delays(file);
    // The same number is loaded twice, first into memory and then from disk, and the second load
    // replaces the first anim. Both ways must deliver identical delays and pictures.
    for (int disk = 0; disk < 2; ++disk) {
      ASSERT_EQ(p.call("LoadAnim", {1, file, Arg::table({{"fromdisk", disk}})}).code, 0);
      vxAnim* a = anim(1);
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->disk, disk);
      // This has to stop the test on a mismatch, because the loop below indexes delays by the
      // anim's frame number.
      ASSERT_EQ(a->frameCount, int(delays.size()));
      for (int i = 0; i < a->frameCount; ++i) {
        // The GIF counts in hundredths of a second and the anim in milliseconds, so a delay of 7
        // becomes 70.
        EXPECT_EQ(get_anim_frame_delay(a, i), delays[i] * 10) << "frame " << i;
        // Disposal to the background fills with the background colour here
        // (red), where ImageMagick leaves the area transparent.
        if (std::string(name) == "anim_dispose_background.gif") continue;
        std::vector<uint32_t> want = coalesced_frame(file, i, a->width, a->height);
        // A disk anim has no bitmaps table, so the frame is requested through the call that serves
        // both kinds. The bitmap it returns belongs to the test, which frees it after the
        // comparison.
        vxBitmap* b = nullptr;
        ASSERT_EQ(get_anim_frame_images(a, i, 1, 0, &b, nullptr, nullptr), 0);
        int wrong = 0;
        for (int y = 0; y < a->height; ++y)
          for (int x = 0; x < a->width; ++x) wrong += px(b, x, y) != want[size_t(y) * a->width + x];
        EXPECT_EQ(wrong, 0) << "frame " << i;
        bitmap_free(b);
      }
    }
  }
  // Loaded into memory this time, since the next lines read the bitmaps table directly.
  ASSERT_EQ(p.call("LoadAnim", {1, data("objects/anim_dispose_background.gif")}).code, 0);
  EXPECT_EQ(px(anim(1)->bitmaps[1], 0, 0), 0xFF0000u);
  EXPECT_EQ(px(anim(1)->bitmaps[1], 5, 5), 0x00FF00u);
  EXPECT_EQ(p.call("IsAnim", {data("objects/anim_dispose_none.gif")})[0].number, 1);
  EXPECT_EQ(p.call("IsAnim", {data("objects/smooth.png")})[0].number, 0);
}

TEST_F(Anims, IffAnimAndItsLastFrame) {
  std::string file = data("gfx/anim_op5.anim");
  ASSERT_EQ(p.call("LoadAnim", {1, file}).code, 0);
  EXPECT_EQ(anim(1)->frameCount, 7);
  EXPECT_EQ(anim(1)->width, 29);
  // LoadAnimFrame -1 is the last frame, the same picture as the anim's.
  ASSERT_EQ(p.call("LoadAnimFrame", {2, -1, file}).code, 0);
  // The table counts from 0, so index 6 is the seventh and last frame.
  vxBitmap* last = anim(1)->bitmaps[6];
  int wrong = 0;
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 29; ++x) wrong += px(brush(2)->bitmap, x, y) != px(last, x, y);
  EXPECT_EQ(wrong, 0);
  // Script frame numbers start at 1. With 7 frames, 8 is just past the end, and 0 is refused
  // although -1 is accepted.
  EXPECT_EQ(p.call("LoadAnimFrame", {2, 8, file}).code, ERR_ANIM_FRAME_OUT_OF_RANGE);
  EXPECT_EQ(p.call("LoadAnimFrame", {2, 0, file}).code, ERR_ANIM_FRAME_OUT_OF_RANGE);
}

TEST_F(Anims, SheetCuts) {
  // Brush 10 holds exactly 4 columns and 3 rows of 32 x 32 cells. Brush 11 has the same height but
  // is 28 pixels too narrow for the fourth column.
  pattern_brush(10, 128, 96);
  pattern_brush(11, 100, 96);
  // 10 cells of 32 x 32 in rows of 4: rows of 4, 4 and 2.
  ASSERT_EQ(p.call("CreateAnim", {1, 10, 32, 32, 10, 4}).code, 0);
  vxAnim* a = anim(1);
  ASSERT_EQ(a->frameCount, 10);
  EXPECT_EQ(px(a->bitmaps[9], 0, 0), uint32_t(32 << 16 | 64 << 8 | 0x40));  // column 1, row 2
  // Frame index 3 is column 3 of row 0, so its bottom right pixel comes from x = 3 * 32 + 31 = 127
  // and y = 31.
  EXPECT_EQ(px(a->bitmaps[3], 31, 31), uint32_t(127 << 16 | 31 << 8 | 0x40));
  // x and y are where the first cell starts in the sheet: with x = 1, four cells reach 1 + 128 =
  // 129, one more than the width. A per_row of 0 puts 10 * 32 = 320 pixels in one row, while 4
  // frames need 128 and just fit. In the wrapping cases 0x40000000 * 4, 0x20000000 * 0x7FFFFFF0
  // and 0x40000000 * 8 all have 32 zero low bits, so a 32-bit product would be 0 and seem to fit.
  struct Case {
    int brush, cw, ch, frames, per_row, x, y;
    vxErrorCode code;
  } cases[] = {
      {11, 32, 32, 10, 4, 0, 0, ERR_BRUSH_SIZE_MISMATCH},
      {10, 32, 32, 10, 4, 1, 0, ERR_BRUSH_SIZE_MISMATCH},
      {10, 32, 32, 10, 0, 0, 0, ERR_BRUSH_SIZE_MISMATCH},  // all in one row
      {10, 32, 32, 4, 0, 0, 0, 0},
      {10, 32, 32, 10, 4, -1, 0, ERR_NEGATIVE_COORDINATES},
      {10, 0, 32, 10, 4, 0, 0, ERR_WRONG_USAGE},
      {10, 32, 32, 0, 4, 0, 0, ERR_WRONG_USAGE},
      // Products that wrap in 32 bits must not pass the bounds test.
      {10, 0x40000000, 1, 4, 4, 0, 0, ERR_BRUSH_SIZE_MISMATCH},
      {10, 1, 0x20000000, 0x7FFFFFF0, 1, 0, 0, ERR_BRUSH_SIZE_MISMATCH},
      {10, 1, 0x40000000, 8, 1, 0, 0, ERR_BRUSH_SIZE_MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cw << "x" << c.ch << " " << c.frames << "/" << c.per_row);
    EXPECT_EQ(p.call("CreateAnim", {2, c.brush, c.cw, c.ch, c.frames, c.per_row, c.x, c.y}).code, c.code);
  }
  EXPECT_EQ(p.call("CreateAnim", {2, 12, 32, 32, 1, 1}).code, ERR_BRUSH_NOT_FOUND);
}

TEST_F(Anims, PicturesAndSheetsFromFiles) {
  pattern_brush(10, 64, 32);
  std::string png = dir.file("sheet.png");
  // PNG is lossless, so the coordinates coded in the pixels survive the trip through the file.
  ASSERT_EQ(p.call("SaveBrush", {10, png, p.constant("IMGFMT_PNG")}).code, 0);
  ASSERT_EQ(p.call("LoadAnim", {1, png}).code, 0);
  EXPECT_EQ(anim(1)->frameCount, 1);
  EXPECT_EQ(anim(1)->width, 64);
  ASSERT_EQ(p.call("LoadAnim", {2, png, Arg::table({{"width", 16}, {"height", 16}, {"frames", 8}, {"fpr", 4}})}).code,
            0);
  vxAnim* a = anim(2);
  ASSERT_EQ(a->frameCount, 8);
  EXPECT_EQ(a->width, 16);
  // With 4 frames per row, index 5 is column 1 of row 1, which starts at (16, 16) in the sheet.
  EXPECT_EQ(px(a->bitmaps[5], 0, 0), uint32_t(16 << 16 | 16 << 8 | 0x40));
  EXPECT_EQ(p.call("LoadAnim", {3, png, Arg::table({{"loadalpha", 1}, {"transparency", 0}})}).code, ERR_MASK_AND_ALPHA);
  EXPECT_EQ(p.call("LoadAnim", {3, png, Arg::table({{"frames", 2}, {"fromdisk", 1}})}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("LoadAnim", {3, dir.file("none.gif")}).code, ERR_READ_FILE);
  // The three refused loads must not leave a half-made anim 3 behind.
  EXPECT_EQ(count_anims(), 2);
  // An automatic identifier gives a handle that finds the anim.
  auto made = p.call("LoadAnim", {nullptr, png});
  ASSERT_EQ(made.code, 0);
  ASSERT_EQ(made[0].kind, Arg::HANDLE);
  EXPECT_EQ(p.call("FreeAnim", {Arg::of_handle(made[0].handle)}).code, 0);
  // A stale handle is reported with the general object error, whereas an unknown number gets the
  // anim's own error.
  EXPECT_EQ(p.call("FreeAnim", {Arg::of_handle(made[0].handle)}).code, ERR_OBJECT_NOT_FOUND);
  EXPECT_EQ(p.call("FreeAnim", {7}).code, ERR_ANIM_NOT_FOUND);
}

TEST_F(Anims, DiskAnimsKeepTheirDecoder) {
  std::string file = data("objects/anim_dispose_none.gif");
  ASSERT_EQ(p.call("LoadAnim", {1, file, Arg::table({{"fromdisk", 1}})}).code, 0);
  vxAnim* a = anim(1);
  ASSERT_TRUE(a->disk);
  ASSERT_NE(a->decoder, nullptr);
  EXPECT_EQ(a->bitmaps, nullptr);
  EXPECT_EQ(p.call("ModifyAnimFrames", {1, 1}).code, ERR_DISK_ANIM);
  // Scaling changes only the size at which frames are delivered: width becomes 48, while
  // frameWidth keeps the decoder's 24. The percentage applies to the current height, 16 to 8.
  ASSERT_EQ(p.call("ScaleAnim", {1, 48, "50%"}).code, 0);
  EXPECT_EQ(a->width, 48);
  EXPECT_EQ(a->height, 8);
  EXPECT_EQ(a->frameWidth, 24);
  EXPECT_NE(a->decoder, nullptr);
  // A frame taken as a brush has the anim's current size.
  ASSERT_EQ(p.call("GetAnimFrame", {5, 2, 1}).code, 0);
  EXPECT_EQ(brush(5)->width, 48);
  EXPECT_EQ(brush(5)->height, 8);
  EXPECT_EQ(px(brush(5)->bitmap, 0, 0), 0xFF0000u);
  EXPECT_EQ(p.call("GetAnimFrame", {5, 4, 1}).code, ERR_ANIM_FRAME_OUT_OF_RANGE);
  // Its copy opens the file again and delivers the same frames.
  ASSERT_EQ(p.call("CopyAnim", {1, 2}).code, 0);
  // Each anim needs a decoder of its own, as sharing one would tie the two objects' reading and
  // lifetime together.
  EXPECT_NE(anim(2)->decoder, a->decoder);
  EXPECT_EQ(anim(2)->width, 48);
  EXPECT_EQ(anim(2)->frameWidth, 24);
  EXPECT_EQ(p.call("CopyAnim", {1, 1}).code, ERR_WRONG_USAGE);
  open_display();
  EXPECT_EQ(p.call("SelectAnim", {1, 1}).code, ERR_DISK_ANIM);
}

TEST_F(Anims, ModifyAnimFrames) {
  small_anim(1);
  // Frame 2 is index 1 in the delays table; two frames put in front of it move it to index 3,
  // where the 70 is looked for below.
  ASSERT_EQ(p.call("SetAnimFrameDelay", {1, 2, 70}).code, 0);
  // Two new black frames before the first.
  ASSERT_EQ(p.call("ModifyAnimFrames", {1, 2, 1}).code, 0);
  vxAnim* a = anim(1);
  ASSERT_EQ(a->frameCount, 5);
  EXPECT_EQ(px(a->bitmaps[0], 0, 0), 0u);
  EXPECT_EQ(px(a->bitmaps[1], 3, 3), 0u);
  EXPECT_EQ(px(a->bitmaps[2], 0, 0), 0x100000u);
  EXPECT_EQ(get_anim_frame_delay(a, 3), 70);  // the delay moved with its frame
  // -1 marks a frame for which no delay was set.
  EXPECT_EQ(a->delays[0], -1);
  // Without a position, frames are removed from the end: the five frames lose the last two,
  // leaving black, black and 0x100000.
  ASSERT_EQ(p.call("ModifyAnimFrames", {1, -2}).code, 0);
  ASSERT_EQ(a->frameCount, 3);
  EXPECT_EQ(px(a->bitmaps[2], 0, 0), 0x100000u);
  ASSERT_EQ(p.call("ModifyAnimFrames", {1, -1, 2}).code, 0);  // frame 2 goes
  EXPECT_EQ(a->frameCount, 2);
  EXPECT_EQ(px(a->bitmaps[1], 0, 0), 0x100000u);
  // The fields are doubles because script numbers can lie far outside int, as 4e18 and -3e9 do.
  // 2147483647 does fit, but adding it to the 2 existing frames would overflow. Removing 2 frames
  // would empty the anim, and removing 2 from position 2 runs past the end.
  struct Case {
    double count, position;
  } refused[] = {{0, 0}, {-2, 0}, {-5, 0}, {1, -1}, {1, 4}, {-2, 2}, {2147483647.0, 0}, {4e18, 1}, {-3e9, 0}};
  for (const Case& c : refused) {
    SCOPED_TRACE(testing::Message() << c.count << " at " << c.position);
    EXPECT_EQ(p.call("ModifyAnimFrames", {1, c.count, c.position}).code, ERR_WRONG_USAGE);
    EXPECT_EQ(a->frameCount, 2);
  }
  // A masked anim's new frames get an all-visible mask.
  ASSERT_EQ(p.call("CreateBrush", {9, 8, 6, 0xFFFFFF, Arg::table({{"mask", 1}})}).code, 0);
  ASSERT_EQ(p.call("CreateAnim", {2, 9, 8, 6, 1, 1}).code, 0);
  ASSERT_EQ(p.call("ModifyAnimFrames", {2, 1}).code, 0);
  ASSERT_NE(anim(2)->masks[1], nullptr);
  // (7, 5) is the last pixel of the 8 x 6 mask, so a mask filled only in part would show here.
  EXPECT_EQ(bitmap_read_pixel(anim(2)->masks[1], 7, 5, 1), 1u);
}

TEST_F(Anims, FailedChangesLeaveTheAnimAsItWas) {
  small_anim(1);
  vxAnim* a = anim(1);
  // Memory runs out at every allocation in turn: each failing ScaleAnim and
  // ModifyAnimFrames answers 1000 and keeps every frame at the old size.
  bool scaled = false, added = false;
  // n is the number of allocations allowed before one fails, and it grows until both calls have
  // succeeded in turn. The limit of 64 ends the loop if one never does, and the assertion after it
  // then fails.
  for (long n = 0; n < 64 && !(scaled && added); ++n) {
    if (!scaled) {
      mem_fail_after(n);
      vxErrorCode rc = p.call("ScaleAnim", {1, 16, 12}).code;
      // Failing is switched off before the result is checked, so that nothing after the call runs
      // into it.
      mem_fail_after(-1);
      if (rc == 0) {
        scaled = true;
      } else {
        EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
        EXPECT_EQ(a->width, 8);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(a->bitmaps[i]->width, 8) << n;
      }
    } else {
      mem_fail_after(n);
      vxErrorCode rc = p.call("ModifyAnimFrames", {1, 3, 2}).code;
      mem_fail_after(-1);
      if (rc == 0) {
        added = true;
      } else {
        EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
        EXPECT_EQ(a->frameCount, 3);
      }
    }
  }
  ASSERT_TRUE(scaled && added);
  EXPECT_EQ(a->frameCount, 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a->bitmaps[i]->width, 16);
  // Three frames were put in at position 2, so the old third frame is now index 5. (15, 11) is its
  // last pixel at the new 16 x 12 size.
  EXPECT_EQ(px(a->bitmaps[5], 15, 11), 0x300000u);
}

TEST_F(Anims, Attributes) {
  small_anim(1);
  ASSERT_EQ(p.call("SetAnimFrameDelay", {1, 2, 70}).code, 0);
  double type = p.constant("ANIM");
  // extra is passed for every attribute but matters for the frame delay, where it is the frame
  // number; 4 is past the 3 frames. result_text turns a failed call into the word error and its
  // code, so values and failures share one column.
  struct Case {
    const char* attribute;
    int extra;
    std::string result;
  } cases[] = {
      {"ATTRWIDTH", 0, "8"},
      {"ATTRHEIGHT", 0, "6"},
      {"ATTRNUMFRAMES", 0, "3"},
      {"ATTRFRAMEDELAY", 2, "70"},
      {"ATTRFRAMEDELAY", 4, "error 1094"},
      {"ATTRHASMASK", 0, "0"},
      {"ATTRTRANSPARENTCOLOR", 0, "-1"},
      {"ATTRCOUNT", 0, "1"},
      {"ATTRBGPIC", 0, "error 1080"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vxtest::result_text(p.call("GetAttribute", {type, 1, p.constant(c.attribute), c.extra})), c.result)
        << c.attribute;
  EXPECT_EQ(p.call("GetAttribute", {type, 2, p.constant("ATTRWIDTH")}).code, ERR_ANIM_NOT_FOUND);
}

TEST_F(Anims, DelaysLocksAndTheActiveAnim) {
  open_display();
  small_anim(1);
  // -1 is the stored mark for an unset delay, yet a script may not set it.
  EXPECT_EQ(p.call("SetAnimFrameDelay", {1, 1, -1}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("SetAnimFrameDelay", {1, 4, 100}).code, ERR_ANIM_FRAME_OUT_OF_RANGE);
  EXPECT_EQ(p.call("SetAnimFrameDelay", {2, 1, 100}).code, ERR_ANIM_NOT_FOUND);
  // The lock is raised by hand and must be lowered again before the selection checks, which expect
  // a different error. Loading over a locked number is refused as well, since it would replace the
  // anim.
  ++anim(1)->lockCount;
  EXPECT_EQ(p.call("FreeAnim", {1}).code, ERR_OBJECT_LOCKED);
  EXPECT_EQ(p.call("ScaleAnim", {1, 4, 4}).code, ERR_OBJECT_LOCKED);
  EXPECT_EQ(p.call("LoadAnim", {1, data("objects/anim_dispose_none.gif")}).code, ERR_OBJECT_LOCKED);
  --anim(1)->lockCount;
  ASSERT_EQ(p.call("SelectAnim", {1, 2}).code, 0);
  EXPECT_EQ(p.call("FreeAnim", {1}).code, ERR_MODIFY_ACTIVE_ANIM);
  EXPECT_EQ(p.call("ScaleAnim", {1, 4, 4}).code, ERR_MODIFY_ACTIVE_ANIM);
  EXPECT_EQ(p.call("ModifyAnimFrames", {1, 1}).code, ERR_MODIFY_ACTIVE_ANIM);
  ASSERT_EQ(p.call("CreateBrush", {5, 2, 2, 0x00FF00}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {5, 4, 4}).code, 0);
  ASSERT_EQ(p.call("EndSelect").code, 0);
  EXPECT_EQ(px(anim(1)->bitmaps[1], 4, 4), 0x00FF00u);
  // The 2 x 2 brush at (4, 4) covers columns 4 and 5, so column 6 keeps the frame's own colour.
  // The check on bitmaps[0] shows that drawing reached only the selected frame.
  EXPECT_EQ(px(anim(1)->bitmaps[1], 6, 4), 0x200000u);
  EXPECT_EQ(px(anim(1)->bitmaps[0], 4, 4), 0x100000u);
  // Drawing the selected frame ends the selection first.
  ASSERT_EQ(p.call("SelectAnim", {1, 3}).code, 0);
  ASSERT_EQ(p.call("DisplayAnimFrame", {1, 10, 20, 3}).code, 0);
  EXPECT_EQ(current_display->outputMode, OUTPUT_DISPLAY);
  EXPECT_EQ(px(current_display->pictureBuffer, 10, 20), 0x300000u);
  EXPECT_EQ(p.call("DisplayAnimFrame", {1, 10, 20, 4}).code, ERR_ANIM_FRAME_OUT_OF_RANGE);
}

TEST_F(Anims, LayersShowAnimsByTheObjectRules) {
  open_display(64, 48, 1);
  small_anim(1);
  ASSERT_EQ(p.call("DisplayAnimFrame", {1, 4, 4, 2}).code, 0);
  vxLayer* layer = get_layer_by_index(current_bgpic, 1);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->type, ANIM);
  EXPECT_EQ(px(current_display->backBuffer, 5, 5), 0x200000u);
  // Changing the anim gives the layer a copy; freeing it detaches that.
  ASSERT_EQ(p.call("ModifyAnimFrames", {1, -2}).code, 0);
  EXPECT_EQ(anim(1)->frameCount, 1);
  EXPECT_NE(layer->source.handle, nullptr);
  vxAnim* copy = static_cast<vxAnim*>(layer->source.handle);
  EXPECT_TRUE(copy->detached);
  EXPECT_EQ(copy->frameCount, 3);
  ASSERT_EQ(p.call("FreeAnim", {1}).code, 0);
  EXPECT_EQ(count_anims(), 1);  // the copy lives while the layer shows it
  // The layer goes to frame 3 of the copy, then the next (wrapping to 1).
  vxLayer* now = nullptr;
  ASSERT_EQ(set_layer_position(p.L, layer, USELAYERPOSITION, USELAYERPOSITION, 3, 0, &now), 0);
  EXPECT_EQ(px(current_display->backBuffer, 5, 5), 0x300000u);
  // Frame 0 asks for the next frame; from frame 3 of 3 that is frame 1.
  ASSERT_EQ(set_layer_position(p.L, now, USELAYERPOSITION, USELAYERPOSITION, 0, 0, &now), 0);
  EXPECT_EQ(px(current_display->backBuffer, 5, 5), 0x100000u);
  // now is used again below, so the refused call must leave it pointing at the live layer.
  EXPECT_EQ(set_layer_position(p.L, now, USELAYERPOSITION, USELAYERPOSITION, 4, 0, &now), ERR_ANIM_FRAME_OUT_OF_RANGE);
  EXPECT_EQ(count_layers(current_bgpic), 1);
  // A frame index beyond the anim (which no script can make) leaves the
  // layer out of the redraw instead of reading past the frame table.
  static_cast<vxAnimLayerParams*>(now->content)->frame = 99;
  // With the bitmap pointers cleared, the redraw cannot fall back on a picture it already has and
  // must deal with frame 99.
  for (vxLayerParams* r : {now->content, now->transformed, now->display}) r->bitmap = nullptr;
  vxBitmap* out = bitmap_new(64, 48);
  // The fill colour differs from the background, so reading 0 afterwards proves that the redraw
  // wrote to this place.
  bitmap_fill_rect(out, 0, 0, 64, 48, 0x123456);
  REDRAW(current_display, current_bgpic, out, 0, 0, 64, 48, 0, 0);
  EXPECT_EQ(px(out, 5, 5), 0u);  // the background, no frame
  bitmap_free(out);
  // The layer was the last user of the detached copy, so removing it must free the copy too and
  // bring the count to 0.
  remove_layer(p.L, now, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(count_anims(), 0);
}

}  // namespace

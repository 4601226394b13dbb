// Pointer images through the script machine: what they are made from and
// their hot spots, the refusals, images kept while a display shows them,
// and the pointer state of the current display. (What the window system
// shows is checked under a real X server by the example's test.)
#include "display/pointer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "display/display.h"
#include "support/library_harness.h"

namespace {

using vxtest::Arg;

vxPointerImage* image(int n) {
  vxPointerImage* p = nullptr;
  find_pointer_image({n, nullptr}, &p);
  return p;
}

struct Pointers : ::testing::Test {
  vxtest::Player p;
  void SetUp() override {
    ASSERT_EQ(p.call("CreateDisplay", {1, Arg::table({{"width", 64}, {"height", 48}})}).code, 0);
    ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
    ASSERT_EQ(p.call("CreateBrush", {1, 32, 32, 0xFF0000}).code, 0);
    ASSERT_EQ(p.call("CreateBrush", {2, 7, 5, 0x00FF00, Arg::table({{"mask", 1}})}).code, 0);
  }
  std::string attr(int type, Arg id, int attribute) {
    return vxtest::result_text(p.call("GetAttribute", {type, id, attribute}));
  }
};

TEST_F(Pointers, MadeFromBrushesAndStandardPointers) {
  // Sprite 3: two 16 x 32 frames cut from brush 1.
  ASSERT_EQ(p.call("CreateSprite", {3, BRUSH, 1, 16, 32, 2, 2}).code, 0);
  struct Case {
    std::vector<Arg> args;
    const char* result;  // "w h kind hotx hoty" or the error
  } cases[] = {
      {{1, BRUSH, 1}, "32 32 2 16 16"},
      {{1, BRUSH, 1, 100, -5}, "32 32 2 31 16"},
      {{1, BRUSH, 1, 3, 4}, "32 32 2 3 4"},
      {{1, BRUSH, 1, -1, 32}, "32 32 2 16 31"},
      {{1, BRUSH, 2, 6, 4}, "7 5 2 6 4"},
      {{1, BRUSH, 2}, "7 5 2 3 2"},
      {{1, POINTER, 0}, "16 16 0 0 0"},
      {{1, POINTER, 1}, "16 16 1 0 0"},
      {{1, POINTER, 2}, "error 1055"},
      {{1, POINTER, -1}, "error 1055"},
      {{1, 99, 1}, "error 1055"},
      {{1, BRUSH, 9}, "error 1174"},
      {{1, SPRITE, 1}, "error 1219"},
      {{1, SPRITE, 3}, "16 32 2 8 16"},
      {{1, SPRITE, 3, 2, 1, 2}, "16 32 2 1 2"},
      {{1, SPRITE, 3, 3}, "error 1094"},
      {{1, SPRITE, 3, 0}, "error 1094"},
      {{1, SPRITE, 3, -1}, "error 1094"},
  };
  for (const Case& c : cases) {
    auto r = p.call("CreatePointer", c.args);
    std::string got = vxtest::result_text(r);
    if (!r.code) {
      vxPointerImage* i = image(1);
      ASSERT_NE(i, nullptr);
      got = std::to_string(i->width) + " " + std::to_string(i->height) + " " + std::to_string(i->kind) + " " +
            std::to_string(i->hotX) + " " + std::to_string(i->hotY);
    } else {
      // A failed creation leaves nothing under the number.
      EXPECT_EQ(image(1), nullptr);
    }
    EXPECT_EQ(got, c.result) << vxtest::result_text({0, c.args});
  }
  EXPECT_EQ(p.call("CreatePointer", {1, BRUSH}).code, ERR_NOT_ENOUGH_ARGUMENTS);
  auto made = p.call("CreatePointer", {nullptr, POINTER, 1});
  ASSERT_EQ(made.code, 0);
  ASSERT_EQ(made[0].kind, Arg::HANDLE);
  EXPECT_EQ(attr(POINTER, made[0], 9), "1");
  EXPECT_EQ(attr(POINTER, 0, 60), "1");
  EXPECT_EQ(attr(POINTER, 5, 0), "error 1320");
  EXPECT_EQ(attr(POINTER, made[0], 7), "error 1080");
}

TEST_F(Pointers, AFreedPointerStaysWhileADisplayShowsIt) {
  vxDisplay* d = current_display;
  ASSERT_EQ(p.call("CreatePointer", {1, BRUSH, 1}).code, 0);
  ASSERT_EQ(p.call("CreatePointer", {2, POINTER, 1}).code, 0);
  vxPointerImage* shown = image(1);
  ASSERT_EQ(p.call("SetPointer", {1}).code, 0);
  EXPECT_EQ(d->pointer, shown);
  EXPECT_EQ(attr(DISPLAY, 0, 38), "1");
  // Freed while set: the display keeps showing it, the script cannot find it.
  EXPECT_EQ(p.call("FreePointer", {1}).code, 0);
  EXPECT_EQ(d->pointer, shown);
  EXPECT_EQ(shown->detached, 1);
  EXPECT_EQ(p.call("FreePointer", {1}).code, ERR_POINTER_NOT_FOUND);
  EXPECT_EQ(p.call("SetPointer", {1}).code, ERR_POINTER_NOT_FOUND);
  EXPECT_EQ(attr(DISPLAY, 0, 38), "handle");
  EXPECT_EQ(attr(POINTER, 0, 60), "2");
  // Replacing the number while it is set detaches it too.
  ASSERT_EQ(p.call("SetPointer", {2}).code, 0);
  EXPECT_EQ(attr(POINTER, 0, 60), "1");  // the detached image went with the next SetPointer
  vxPointerImage* busy = image(2);
  ASSERT_EQ(p.call("CreatePointer", {2, BRUSH, 2}).code, 0);
  EXPECT_EQ(d->pointer, busy);
  EXPECT_EQ(busy->detached, 1);
  EXPECT_NE(image(2), busy);
  EXPECT_EQ(p.call("FreePointer", {Arg::of_handle(busy)}).code, ERR_OBJECT_NOT_FOUND);
  // Not set anywhere: gone at once.
  ASSERT_EQ(p.call("CreatePointer", {3, POINTER, 0}).code, 0);
  EXPECT_EQ(p.call("FreePointer", {3}).code, 0);
  EXPECT_EQ(attr(POINTER, 0, 60), "2");
}

TEST_F(Pointers, HideShowAndMoveKeepTheDisplaysState) {
  vxDisplay* d = current_display;
  EXPECT_EQ(attr(DISPLAY, 0, 38), "-1");
  ASSERT_EQ(p.call("HidePointer").code, 0);
  EXPECT_EQ(d->pointerHidden, 1);
  EXPECT_EQ(p.call("HidePointer", {1}).code, ERR_TOO_MANY_ARGUMENTS);
  ASSERT_EQ(p.call("ShowPointer", {"ignored"}).code, 0);
  EXPECT_EQ(d->pointerHidden, 0);
  ASSERT_EQ(p.call("HidePointer").code, 0);
  ASSERT_EQ(p.call("CreatePointer", {1, POINTER, 1}).code, 0);
  ASSERT_EQ(p.call("SetPointer", {1}).code, 0);  // setting a pointer shows it
  EXPECT_EQ(d->pointerHidden, 0);
  EXPECT_EQ(p.call("MovePointer", {-100000, -100000}).code, 0);
  EXPECT_EQ(p.call("MovePointer", {1}).code, ERR_NOT_ENOUGH_ARGUMENTS);
  // On a closed display the state is kept for when its window opens.
  ASSERT_EQ(p.call("CreateDisplay", {2}).code, 0);
  ASSERT_EQ(p.call("SelectDisplay", {2}).code, 0);
  ASSERT_EQ(p.call("SetPointer", {1}).code, 0);
  ASSERT_EQ(p.call("HidePointer").code, 0);
  EXPECT_EQ(current_display->pointer, image(1));
  EXPECT_EQ(current_display->pointerHidden, 1);
  EXPECT_EQ(p.call("MovePointer", {10, 10}).code, 0);
}

}  // namespace

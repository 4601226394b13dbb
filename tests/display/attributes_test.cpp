// GetAttribute through the script machine: one table of questions and
// answers for every kind of object the player has, the counts that need no
// look-up, the look-up errors of each kind's owner, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "display/async_draw.h"
#include "display/display.h"
#include "display/object_attributes.h"
#include "objects/bgpic.h"
#include "support/library_harness.h"

namespace {

using vxtest::Arg;

// Reports success without ever setting done, so an object built on it is never marked finished by
// its drawing.
vxErrorCode no_frame(void*, int32_t*) { return 0; }
// Passed in the release position of add_async_draw; the objects here carry no finish callback and
// no user data, so there is nothing to clean up.
void no_end(void*, int) {}
// Gives the two frame questions different answers, 5 and 2, so a getter that mixed up the count
// and the current frame would fail its row. Any other operation gets 0.
int five_frames(int op, void*, void*) { return op == ASYNC_FRAME_COUNT ? 5 : op == ASYNC_CURRENT_FRAME ? 2 : 0; }
// A script function that returns no values; it only has to exist so that the interval and the
// event handler have something to hold.
int answer(vxVMState*) { return 0; }

// Builds one known object of many kinds before each test. The expected texts in the tests are
// derived from the numbers used here, so changing a size, an identifier or the number of objects
// means changing the matching rows too.
struct Attributes : ::testing::Test {
  vxtest::Player p;
  Arg async_with_control, async_without;
  // Each step is an ASSERT because later ones build on earlier ones; a fatal failure here makes
  // gtest skip the test body instead of reporting a long list of misleading mismatches.
  void SetUp() override {
    // The scaled size differs from the plain one on purpose: the width row still expects 320 while
    // the scale width row expects 640.
    ASSERT_EQ(p.call("CreateDisplay", {1, Arg::table({{"width", 320},
                                                      {"height", 200},
                                                      {"title", "Attrs"},
                                                      {"borderless", 1},
                                                      {"scalemode", 1},
                                                      {"scalewidth", 640},
                                                      {"scaleheight", 400}})})
                  .code,
              0);
    ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
    // Created but not shown, so the clip region set below does not reach it and its row expects
    // -1. Its unequal sides tell width from height.
    ASSERT_EQ(p.call("CreateBGPic", {5, 40, 30}).code, 0);
    // One brush has only a mask and the other only an alpha channel, which lets the rows check
    // that the two flags are answered separately.
    ASSERT_EQ(p.call("CreateBrush", {1, 10, 8, 0xFF0000, Arg::table({{"mask", 1}})}).code, 0);
    ASSERT_EQ(p.call("CreateBrush", {2, 4, 3, 0x00FF00, Arg::table({{"alphachannel", 1}})}).code, 0);
    ASSERT_EQ(p.call("CreateClipRegion", {1, BOX, 10, 20, 30, 40}).code, 0);
    // Applies to the display's own picture and moves the text bounds: the cursor goes to x 10 and
    // the right margin becomes 10 + 30 - 1 = 39.
    ASSERT_EQ(p.call("SetClipRegion", {1}).code, 0);
    // Made from brush 1, so the pointer's width row expects that brush's 10.
    ASSERT_EQ(p.call("CreatePointer", {1, BRUSH, 1}).code, 0);
    ASSERT_EQ(p.call("SetPointer", {1}).code, 0);
    ASSERT_EQ(p.call("AllocMem", {3, 1234}).code, 0);
    // The table also asks for a timeout with this same number 4 and expects an error, so the two
    // kinds must not share a look-up.
    ASSERT_EQ(p.call("SetInterval", {4, Arg::of_function(answer), 250, 77}).code, 0);
    // Only this one event is installed. Other known events then answer 0 for their function,
    // whereas an unknown name is an error.
    ASSERT_EQ(p.call("InstallEventHandler", {Arg::table({{"onkeydown", Arg::of_function(answer)}})}).code, 0);
    vxAsyncDraw* a = nullptr;
    ASSERT_EQ(add_async_draw(ADF_MOVEOBJECT, no_frame, nullptr, nullptr, no_end, five_frames, nullptr, &a), 0);
    // The handle is taken now because the next call overwrites the same pointer variable.
    async_with_control = Arg::of_handle(a);
    // No control callback this time, so the object cannot be asked about its frames and both frame
    // attributes are expected as -1.
    ASSERT_EQ(add_async_draw(ADF_ANIM, no_frame, nullptr, nullptr, no_end, nullptr, nullptr, &a), 0);
    async_without = Arg::of_handle(a);
  }
  // Turns the outcome into one text so that values and failures fit the same column: "error N" for
  // a refusal, quotes around strings, commas between several results, and "handle" for a handle.
  std::string get(std::vector<Arg> args) { return vxtest::result_text(p.call("GetAttribute", args)); }
};

// Only reads, so the rows do not depend on each other and new ones can go anywhere, provided they
// fit the objects of SetUp.
TEST_F(Attributes, AnswersForEveryKind) {
  struct Row {
    int type;
    // An Arg rather than an int, since the identifier may be a number, a handle for asynchronous
    // draws or a name for event handlers.
    Arg id;
    int attribute;
    const char* answer;
  };
  // A local table, not a static one, because some rows use handles that exist only after SetUp has
  // run.
  const Row rows[] = {
      {BGPIC, 5, ATTRWIDTH, "40"},
      {BGPIC, 5, ATTRHEIGHT, "30"},
      {BGPIC, 5, ATTRTRANSPARENTCOLOR, "-1"},
      {BGPIC, 5, ATTRLAYERS, "0"},
      {BGPIC, 5, ATTRHASMASK, "0"},
      {BGPIC, 5, ATTRHASALPHA, "0"},
      {BGPIC, 5, ATTRCLIPREGION, "-1"},
      {BGPIC, 99, ATTRCOUNT, "2"},  // no look-up: the display's own picture and 5
      {BGPIC, 99, ATTRWIDTH, "error 1177"},
      {BGPIC, 5, ATTRTYPE, "error 1080"},
      {BRUSH, 1, ATTRWIDTH, "10"},
      {BRUSH, 1, ATTRHEIGHT, "8"},
      {BRUSH, 1, ATTRHASMASK, "1"},
      {BRUSH, 1, ATTRHASALPHA, "0"},
      {BRUSH, 2, ATTRHASALPHA, "1"},
      {BRUSH, 99, ATTRCOUNT, "2"},
      {BRUSH, 99, ATTRWIDTH, "error 1174"},
      {BRUSH, 99, ATTRTYPE, "error 1174"},  // the look-up comes first
      {BRUSH, 1, ATTRTYPE, "error 1080"},
      {DISPLAY, 0, ATTRWIDTH, "320"},
      {DISPLAY, 1, ATTRHEIGHT, "200"},
      {DISPLAY, 1, ATTRMODE, "1"},
      {DISPLAY, 1, ATTRSCALEMODE, "1"},
      {DISPLAY, 1, ATTRSCALEWIDTH, "640"},
      {DISPLAY, 1, ATTRBORDERLESS, "1"},
      {DISPLAY, 1, ATTRSIZEABLE, "0"},
      {DISPLAY, 1, ATTRTITLE, "\"Attrs\""},
      {DISPLAY, 1, ATTRSTATE, "1"},
      {DISPLAY, 1, ATTRPOINTER, "1"},
      {DISPLAY, 1, ATTRCURSORX, "10"},  // the clip region moved the text cursor
      {DISPLAY, 1, ATTRMARGINRIGHT, "39"},
      {DISPLAY, 1, ATTROUTPUTDEVICE, "21, 1, 0"},
      {DISPLAY, 1, ATTRDOUBLEBUFFER, "0"},
      {DISPLAY, 1, ATTRBORDERRIGHT, "0"},
      {DISPLAY, 1, ATTRMASKMODE, "0"},
      {DISPLAY, 1, ATTRFONTNAME, "\"topaz\""},  // the text library's current font
      {DISPLAY, 9, ATTRCOUNT, "1"},
      {DISPLAY, 9, ATTRWIDTH, "error 1344"},
      {DISPLAY, 1, ATTRSIZE, "error 1080"},
      {CLIPREGION, 1, ATTRXPOS, "10"},
      {CLIPREGION, 1, ATTRYPOS, "20"},
      {CLIPREGION, 1, ATTRWIDTH, "30"},
      {CLIPREGION, 1, ATTRHEIGHT, "40"},
      {CLIPREGION, 1, ATTRCOUNT, "1"},
      {CLIPREGION, 2, ATTRXPOS, "error 1215"},
      {POINTER, 1, ATTRWIDTH, "10"},
      {POINTER, 1, ATTRTYPE, "2"},
      {POINTER, 1, ATTRCOUNT, "1"},
      {ASYNCDRAW, async_with_control, ATTRTYPE, "1"},
      {ASYNCDRAW, async_with_control, ATTRNUMFRAMES, "5"},
      {ASYNCDRAW, async_with_control, ATTRCURFRAME, "2"},
      {ASYNCDRAW, async_without, ATTRNUMFRAMES, "-1"},
      {ASYNCDRAW, async_without, ATTRCURFRAME, "-1"},
      {ASYNCDRAW, 0, ATTRCOUNT, "2"},
      {ASYNCDRAW, 3, ATTRTYPE, "error 1326"},
      {MEMORY, 3, ATTRSIZE, "1234"},
      {MEMORY, 3, ATTRCOUNT, "1"},
      {MEMORY, 8, ATTRSIZE, "error 1180"},
      {INTERVAL, 4, ATTRDURATION, "250"},
      {INTERVAL, 4, ATTRUSERDATA, "77"},
      {INTERVAL, 4, ATTRFUNCTION, "nil"},      // a function (read back as nil here), not 0
      {INTERVAL, 4, ATTRCOUNT, "error 1080"},  // intervals have no count
      {TIMEOUT, 4, ATTRDURATION, "error 1195"},
      {EVENTHANDLER, "OnKeyDown", ATTRFUNCTION, "nil"},
      {EVENTHANDLER, "onkeydown", ATTRUSERDATA, "0"},
      {EVENTHANDLER, "ONMOUSEUP", ATTRFUNCTION, "0"},
      {EVENTHANDLER, "onsampleend", ATTRFUNCTION, "0"},
      {EVENTHANDLER, "onsomething", ATTRFUNCTION, "error 1222"},
      {EVENTHANDLER, "onkeydown", ATTRWIDTH, "error 1080"},
      {DIRECTORY, 1, ATTRCOUNT, "0"},
      {DIRECTORY, 1, ATTRWIDTH, "error 1080"},  // nothing is looked up
      {FONT, 1, ATTRCOUNT, "0"},
      {FONT, 1, ATTRFONTNAME, "error 1334"},
      {FILE_OBJ, 1, ATTRCOUNT, "0"},
      {FILE_OBJ, 1, ATTRMODE, "error 1179"},
      {SAMPLE, 1, ATTRCOUNT, "0"},
      {SAMPLE, 1, ATTRDURATION, "error 1178"},
      {SAMPLE, 1, ATTRWIDTH, "error 1178"},
      {MUSIC, 1, ATTRFORMAT, "error 1231"},
      {MUSIC, 1, ATTRTRANSPARENTCOLOR, "error 1080"},  // tag 5: the graphics getter answers it
      {ANIM, 1, ATTRCOUNT, "0"},
      {ANIM, 1, ATTRWIDTH, "error 1176"},
      {SPRITE, 1, ATTRCOUNT, "0"},
      {SPRITE, 1, ATTRWIDTH, "error 1219"},
      {TEXTOBJECT, 1, ATTRCOUNT, "0"},
      {LAYER, 1, ATTRWIDTH, "error 1078"},  // layers are off
      {46, 1, ATTRWIDTH, "error 1055"},
      {0, 1, ATTRCOUNT, "error 1055"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the printed type and attribute find
  // the failing row.
  for (const Row& r : rows)
    EXPECT_EQ(get({r.type, r.id, r.attribute}), r.answer) << "type " << r.type << " attribute " << r.attribute;
}

// Changes the display's state step by step, closing each output mode before opening the next, so
// the order of the calls matters.
TEST_F(Attributes, OutputDevicesAndIdentifiers) {
  // A handle-made object answers its handle.
  auto made = p.call("CreateClipRegion", {nullptr, BOX, 0, 0, 5, 5});
  // The call must have succeeded before its first result is used as an identifier below.
  ASSERT_EQ(made.code, 0);
  // Replaces region 1 from SetUp as the picture's current region.
  ASSERT_EQ(p.call("SetClipRegion", {made[0]}).code, 0);
  vxBGPic* shown = current_display->bgpic;
  // The picture is named by its handle if it has one and by its number otherwise, so the question
  // works whichever way the display made it.
  Arg bgpic = shown->handle ? Arg::of_handle(shown->handle) : Arg(shown->id);
  EXPECT_EQ(get({BGPIC, bgpic, ATTRCLIPREGION}), "handle");
  ASSERT_EQ(p.call("SelectBrush", {1}).code, 0);
  // With nothing selected the table expects "21, 1, 0" for this attribute; selecting brush 1
  // changes the first and third values.
  EXPECT_EQ(get({DISPLAY, 0, ATTROUTPUTDEVICE}), "3, 1, 3");
  ASSERT_EQ(p.call("EndSelect").code, 0);
  ASSERT_EQ(p.call("SelectMask", {1}).code, 0);
  // Same brush, so the first two values stay as they were for SelectBrush and only the third tells
  // that the mask is the target.
  EXPECT_EQ(get({DISPLAY, 0, ATTROUTPUTDEVICE}), "3, 1, 28");
  ASSERT_EQ(p.call("EndSelect").code, 0);
  ASSERT_EQ(p.call("BeginDoubleBuffer").code, 0);
  EXPECT_EQ(get({DISPLAY, 0, ATTROUTPUTDEVICE}), "38, 0, 0");
  // The counterpart of the row that expects 0; this must be asked before EndDoubleBuffer.
  EXPECT_EQ(get({DISPLAY, 0, ATTRDOUBLEBUFFER}), "1");
  ASSERT_EQ(p.call("EndDoubleBuffer").code, 0);
  // Arguments: counts, types.
  EXPECT_EQ(p.call("GetAttribute", {BRUSH, 1}).code, ERR_NOT_ENOUGH_ARGUMENTS);
  // Five arguments, two more than the three that the other questions pass.
  EXPECT_EQ(p.call("GetAttribute", {BRUSH, 1, 0, 0, 0}).code, ERR_TOO_MANY_ARGUMENTS);
  // The 2 is the number of brushes SetUp created.
  EXPECT_EQ(get({BRUSH, "one", ATTRCOUNT}), "2");  // the id is not read for a count
}

}  // namespace

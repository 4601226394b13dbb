// The event library through the script machine: the dispatcher's order and
// resume points over successive CheckEvent calls (queued entries, test-clock
// timers, a fake mouse, posted sound events), buttons, legacy label events,
// handlers, intervals and timeouts, key names and the input queries.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "libs/event_queue.h"
#include "libs/events.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "osdep/os.h"
#include "osdep/sdl/window.h"
#include "sound/sound_events.h"
#include "support/library_harness.h"
#include "vm/run_state.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

using vxtest::Arg;

// What the callbacks saw: "Action id" per call, and the last message.
std::vector<std::string> g_log;
// Holds only the latest message, since each recording callback overwrites it. The order of calls
// has to be read from the log.
Arg g_message;
int g_mouse_x = 0, g_mouse_y = 0;
// Milliseconds, moved forward only by the tests. SetUp does not reset it, so tests may rely on
// differences but not on its value.
uint64_t g_now = 5000000;
// Callbacks receive just the machine state and reach the library through this pointer. It is set
// only between SetUp and TearDown.
vxtest::Player* g_player = nullptr;

uint64_t test_clock() { return g_now; }
void fake_mouse(const vxDisplay*, int* x, int* y) {
  *x = g_mouse_x;
  *y = g_mouse_y;
}

// A handle is an address that changes between runs, so the log shows a fixed word for it. A
// message without an id gives "-".
std::string id_text(const Arg& a) {
  if (a.kind == Arg::NUMBER) return std::to_string(int(a.number));
  if (a.kind == Arg::HANDLE) return "handle";
  return "-";
}

// The dispatcher passes the message table as the first argument. Returning 0 tells the machine
// that the callback has no results.
int Record(vxVMState* L) {
  g_message = vxtest::read_value(L, 1);
  g_log.push_back(g_message["action"].text + " " + id_text(g_message["id"]));
  return 0;
}

// The return value is the number of pushed values on top of the stack. They arrive in the order
// they were pushed, so 5 becomes result #0 and "x" becomes #1.
int ReturnTwo(vxVMState* L) {
  Record(L);
  vm_push_number(L, 5);
  vm_push_string(L, "x");
  return 2;
}

// Calls a library function from inside a callback and logs its code.
int call_code(const char* name, std::vector<Arg> args = {}) { return g_player->call(name, args).code; }

// Tries the three waiting calls from within a callback and logs their codes, so one drain shows
// the callback followed by each refusal.
int Nested(vxVMState* L) {
  Record(L);
  g_log.push_back("CheckEvent " + std::to_string(call_code("CheckEvent")));
  g_log.push_back("WaitEvent " + std::to_string(call_code("WaitEvent")));
  g_log.push_back("WhileMouseOn " + std::to_string(call_code("WhileMouseOn")));
  return 0;
}

// The id is fixed, so the test has to register this callback as timeout 1.
int ClearOwnTimeout(vxVMState* L) {
  Record(L);
  g_log.push_back("ClearTimeout " + std::to_string(call_code("ClearTimeout", {1})));
  return 0;
}

// Relies on a second display that the test created. Display 2 is selected first, so display 1 is
// no longer the selected one when it is freed.
int FreeOwnDisplay(vxVMState* L) {
  Record(L);
  // The handler's display goes while the dispatcher still holds its entry.
  call_code("SelectDisplay", {2});
  g_log.push_back("FreeDisplay " + std::to_string(call_code("FreeDisplay", {1})));
  return 0;
}

// Takes the id from the message, so several buttons can share this callback and each deletes only
// itself.
int DeleteThisButton(vxVMState* L) {
  Record(L);
  Arg id = vxtest::read_value(L, 1)["id"];
  g_log.push_back("DeleteButton " + std::to_string(call_code("DeleteButton", {id})));
  return 0;
}

// The ids are fixed: the test must be showing picture 2. Picture 3 is put on the display first, so
// picture 2 is no longer shown when it is freed.
int ReplaceThePicture(vxVMState* L) {
  Record(L);
  // The picture that holds the hovered button goes while the hover pass
  // stands on that button.
  call_code("CreateBGPic", {3, 320, 200, 0x000080});
  call_code("DisplayBGPic", {3});
  g_log.push_back("FreeBGPic " + std::to_string(call_code("FreeBGPic", {2})));
  return 0;
}

Arg fn(vxNativeFunction f) { return Arg::of_function(f); }

// Gives every test an open 320 x 200 display with id 1, a clock that stands still and a mouse the
// test places. Input then comes from the helpers below, and check or drain runs the dispatcher.
struct Events : ::testing::Test {
  vxtest::Player p;
  // Borrowed from the library. Once a test has freed display 1 it must not use this pointer again,
  // nor post and move_mouse, which go through it.
  vxDisplay* d = nullptr;

  void SetUp() override {
    g_player = &p;
    // The log, the message and the mouse position are globals that outlive a test, so each test
    // starts by clearing them.
    g_log.clear();
    g_message = Arg();
    g_mouse_x = g_mouse_y = 0;
    // Both replacements are in place before the display is created, so the window never sees the
    // real clock or pointer.
    os_set_clock_for_tests(test_clock);
    set_mouse_position_source(fake_mouse);
    ASSERT_EQ(p.call("CreateDisplay", {1, Arg::table({{"width", 320}, {"height", 200}})}).code, 0);
    ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
    d = current_display;
    ASSERT_NE(d, nullptr);
    // The window's own first events (activation, exposure) are not the test's.
    for (int i = 0; i < 50 && SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT); ++i) {
      // The test clock does not run by itself, so each round moves it by 20 ms. The bound of 50
      // rounds keeps a window that goes on sending events from hanging the setup.
      g_now += 20;
      os_handle_events(p.L, 0);
    }
    os_event_remove_through(p.L, -1, 1);
    // A motion flag left from opening the window would start a hover pass in the first check.
    d->mouseMoved = 0;
  }
  // Runs before the player is destroyed. The hooks and the pointer are global, so they are reset
  // here before the next test builds its own player.
  void TearDown() override {
    set_mouse_position_source(nullptr);
    os_set_clock_for_tests(nullptr);
    g_player = nullptr;
  }

  // One CheckEvent; its result table.
  Arg check() {
    auto r = p.call("CheckEvent");
    EXPECT_EQ(r.code, 0);
    return r[0];
  }
  // CheckEvent calls until one does nothing; the log they produced.
  std::vector<std::string> drain() {
    // The loop condition does the work, one callback per round. The bound of 20 stops a callback
    // that keeps being triggered.
    for (int i = 0; i < 20 && check()["triggered"].number == 1; ++i) {
    }
    // Entries logged before the drain are still in the log and come back too; a test that wants
    // only new ones has to clear it first.
    std::vector<std::string> seen = g_log;
    g_log.clear();
    return seen;
  }
  // Moving the mouse takes all three parts: the position that queries read, the flag that starts
  // the motion handling, and the time by which the dispatcher judges how old the motion is.
  void move_mouse(int x, int y) {
    g_mouse_x = x;
    g_mouse_y = y;
    d->mouseMoved = 1;
    os_get_time(&d->mouseMovedTime);
  }
  // Puts an entry straight into the library's queue, without going through SDL. For mouse buttons
  // a and b are the point and c is 1 for a press; for keys a is 1 for a press and c is the key
  // code.
  void post(int type, int a, int b, int c, char* string = nullptr) { os_event_post(d, type, a, b, c, string); }
  // Stores a fresh table of label names and program counters in the registry under "labels",
  // replacing an earlier one. Inside the loop the table lies below the pushed name and number,
  // hence index -3.
  void labels(const std::vector<std::pair<const char*, int>>& rows) {
    vm_push_string(p.L, "labels");
    vm_new_table(p.L);
    for (auto& r : rows) {
      vm_push_string(p.L, r.first);
      vm_push_number(p.L, r.second);
      vm_raw_set(p.L, -3);
    }
    vm_raw_set(p.L, VM_REGISTRYINDEX);
  }
  // A CheckEvent that asks for a label jump: the label's program counter
  // (the offset from the calling instruction, which is 0 here), else -1.
  int jump_of_check() {
    // With the calling instruction at 0, the offset that comes back equals the number given for
    // the label.
    g_run.call_pc_index = 0;
    // Preset so that a jump left from an earlier call cannot be taken for a new one.
    g_run.gosub_jump_offset = -1;
    auto r = p.call("CheckEvent");
    EXPECT_EQ(r.code, 0);
    // A jump is recognised by the call returning no values at all; an ordinary CheckEvent returns
    // its message table.
    return r.values.empty() ? g_run.gosub_jump_offset : -1;
  }
  // Takes a registry reference and gives it back at once, so the number shows which slot is free
  // next. Equal numbers before and after an operation mean that it kept no reference.
  int ref_probe() {
    vm_push_number(p.L, 1);
    int ref = vmaux_ref(p.L, VM_REGISTRYINDEX);
    vmaux_unref(p.L, VM_REGISTRYINDEX, ref);
    return ref;
  }
};

TEST_F(Events, TimersThenDisplayHandlerThenButtonInFiveCalls) {
  ASSERT_EQ(p.call("SetInterval", {1, fn(Record), 100}).code, 0);
  ASSERT_EQ(p.call("SetInterval", {2, fn(Record), 100}).code, 0);
  ASSERT_EQ(p.call("InstallEventHandler", {Arg::table({{"onmousedown", fn(Record)}})}).code, 0);
  ASSERT_EQ(p.call("MakeButton", {7, 0, 10, 20, 100, 50, Arg::table({{"onmousedown", fn(Record)}})}).code, 0);
  os_check_timers();  // an interval fires at once
  // A single press at (50, 50), inside button 7, which spans 10 to 109 across and 20 to 69 down.
  // This one entry has to serve both the display's handler and the button.
  post(OSEV_LEFTBUTTON, 50, 50, 1);
  // Each CheckEvent runs one callback. Due timers come before the queue, and the press goes to the
  // display's handler first and to the button on the next call, so the dispatcher must remember
  // where it stopped.
  const char* expected[] = {"Interval 1", "Interval 2", "OnMouseDown 1", "OnMouseDown 7"};
  for (const char* e : expected) {
    Arg r = check();
    EXPECT_EQ(r["triggered"].number, 1);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0], e);
    g_log.clear();
  }
  // The message is now the button's, so it carries the rectangle given to MakeButton.
  EXPECT_EQ(g_message["mousedown"].number, 1);
  EXPECT_EQ(g_message["x"].number, 10);
  EXPECT_EQ(g_message["width"].number, 100);
  EXPECT_EQ(g_message["height"].number, 50);
  EXPECT_EQ(g_message["display"].number, 1);
  // The fifth call finds the press used up and reports that nothing ran.
  Arg last = check();
  EXPECT_EQ(last["triggered"].number, 0);
  EXPECT_EQ(last["nresults"].number, 0);
  EXPECT_TRUE(g_log.empty());
}

TEST_F(Events, ATimeoutRunsOnceAndIsGoneInsideItsCallback) {
  ASSERT_EQ(p.call("SetTimeout", {1, fn(ClearOwnTimeout), 50}).code, 0);
  // A delay of 0 is refused, so timeout 2 never exists and adds nothing to the log below.
  EXPECT_EQ(p.call("SetTimeout", {2, fn(Record), 0}).code, ERR_WRONG_USAGE);
  os_check_timers();
  // Unlike an interval, a timeout does not fire at the first check; its 50 ms have to pass.
  EXPECT_TRUE(drain().empty());
  g_now += 50;
  os_check_timers();
  // The record is removed before the callback runs, so clearing it from inside finds nothing.
  EXPECT_EQ(drain(), (std::vector<std::string>{"Timeout 1", "ClearTimeout " + std::to_string(ERR_TIMEOUT_NOT_FOUND)}));
  g_now += 1000;
  os_check_timers();
  EXPECT_TRUE(drain().empty());
}

TEST_F(Events, IntervalsAreReplacedClearedAndChanged) {
  auto h = p.call("SetInterval", {nullptr, fn(Record), 100});
  ASSERT_EQ(h[0].kind, Arg::HANDLE);
  EXPECT_EQ(p.call("ClearInterval", {Arg::of_handle(h[0].handle)}).code, 0);
  // Handles and numeric ids have separate errors for not being found, as the next line shows for a
  // number.
  EXPECT_EQ(p.call("ClearInterval", {Arg::of_handle(h[0].handle)}).code, ERR_OBJECT_NOT_FOUND);
  EXPECT_EQ(p.call("ClearInterval", {7}).code, ERR_INTERVAL_NOT_FOUND);
  ASSERT_EQ(p.call("SetInterval", {1, fn(Nested), 100}).code, 0);
  // Uses the same id again with another callback. The log below holds just the "Interval 1" of
  // Record, without the codes Nested would add, so the first record is really gone.
  ASSERT_EQ(p.call("SetInterval", {1, fn(Record), 100, "u"}).code, 0);
  int count = 0;
  for (vxTimedCallback* r = g_intervals; r; r = r->next) ++count;
  EXPECT_EQ(count, 1);
  // A period of 0 or below is refused, and the record keeps the new period.
  EXPECT_EQ(p.call("ChangeInterval", {1, 0}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("ChangeInterval", {1, -5}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("ChangeInterval", {1, 50}).code, 0);
  vxTimedCallback* r = nullptr;
  ASSERT_EQ(find_interval({1, nullptr}, &r), 0);
  EXPECT_EQ(r->milliseconds, 50);
  os_check_timers();
  EXPECT_EQ(drain(), (std::vector<std::string>{"Interval 1"}));
  EXPECT_EQ(g_message["userdata"].text, "u");
  // Only 50 ms pass, not the original 100, so the second firing shows that the changed period is
  // in force.
  g_now += 50;
  os_check_timers();
  EXPECT_EQ(drain(), (std::vector<std::string>{"Interval 1"}));
}

TEST_F(Events, WaitsInsideACallbackAreRefused) {
  ASSERT_EQ(p.call("SetInterval", {1, fn(Nested), 100}).code, 0);
  os_check_timers();
  EXPECT_EQ(drain(), (std::vector<std::string>{"Interval 1", "CheckEvent " + std::to_string(ERR_WRONG_USAGE),
                                               "WaitEvent " + std::to_string(ERR_WRONG_USAGE),
                                               "WhileMouseOn " + std::to_string(ERR_WRONG_USAGE)}));
}

TEST_F(Events, CallbackResultsComeBackInTheMessage) {
  ASSERT_EQ(p.call("InstallEventHandler", {Arg::table({{"onwheelup", fn(ReturnTwo)}})}).code, 0);
  post(OSEV_WHEELUP, 0, 0, 0);
  Arg r = check();
  EXPECT_EQ(r["action"].text, "OnWheelUp");
  EXPECT_EQ(r["triggered"].number, 1);
  EXPECT_EQ(r["nresults"].number, 2);
  // The values the callback returned are listed from #0 in the order it pushed them.
  EXPECT_EQ(r["results"]["#0"].number, 5);
  EXPECT_EQ(r["results"]["#1"].text, "x");
}

TEST_F(Events, HoverFromAOntoOverlappingBOutThenOver) {
  auto t = Arg::table({{"onmouseover", fn(Record)}, {"onmouseout", fn(Record)}});
  // Button 1 covers 10 to 109 in both directions and button 2 covers 50 to 149, so (20, 20) lies
  // only in 1 while (60, 60) lies in both.
  ASSERT_EQ(p.call("MakeButton", {1, 0, 10, 10, 100, 100, t}).code, 0);
  ASSERT_EQ(p.call("MakeButton", {2, 0, 50, 50, 100, 100, t}).code, 0);
  move_mouse(20, 20);
  EXPECT_EQ(drain(), (std::vector<std::string>{"OnMouseOver 1"}));
  // In the overlap the button made later wins, so the hover has to pass from 1 to 2.
  move_mouse(60, 60);
  check();
  // Leaving and entering are two callbacks and take two calls. The log is not cleared in between,
  // so the drain below returns the first entry again along with the second.
  EXPECT_EQ(g_log, (std::vector<std::string>{"OnMouseOut 1"}));
  check();
  EXPECT_EQ(drain(), (std::vector<std::string>{"OnMouseOut 1", "OnMouseOver 2"}));
  move_mouse(300, 190);
  EXPECT_EQ(drain(), (std::vector<std::string>{"OnMouseOut 2"}));
}

TEST_F(Events, AHeldButtonAloneHoversAndReleasesElsewhereClearIt) {
  auto t = Arg::table({{"onmouseover", fn(Record)}, {"onmouseout", fn(Record)}, {"onmouseup", fn(Record)}});
  ASSERT_EQ(p.call("MakeButton", {1, 0, 10, 10, 100, 100, t}).code, 0);
  ASSERT_EQ(p.call("MakeButton", {2, 0, 50, 50, 100, 100, t}).code, 0);
  move_mouse(20, 20);
  EXPECT_EQ(drain(), (std::vector<std::string>{"OnMouseOver 1"}));
  post(OSEV_LEFTBUTTON, 20, 20, 1);
  // Neither button has an OnMouseDown callback, so nothing runs, but button 1 is now the held one.
  EXPECT_TRUE(drain().empty());
  move_mouse(60, 60);  // over B, but A is held
  // While button 1 is held it gets its out and over messages, and button 2 stays silent even under
  // the mouse.
  EXPECT_EQ(drain(), (std::vector<std::string>{"OnMouseOut 1"}));
  move_mouse(20, 20);
  EXPECT_EQ(drain(), (std::vector<std::string>{"OnMouseOver 1"}));
  // Released over nothing: the pressed flag goes, so a later release over A
  // runs nothing.
  post(OSEV_LEFTBUTTON, 300, 190, 0);
  post(OSEV_LEFTBUTTON, 20, 20, 0);
  EXPECT_TRUE(drain().empty());
  // A release without a press over B runs no OnMouseUp either.
  post(OSEV_LEFTBUTTON, 120, 120, 0);
  // (120, 120) lies only in button 2, which was never pressed.
  EXPECT_TRUE(drain().empty());
}

TEST_F(Events, KeyNamesOfKeyMessages) {
  ASSERT_EQ(p.call("InstallEventHandler", {Arg::table({{"onkeydown", fn(Record)}})}).code, 0);
  struct Case {
    int code;
    // Tab arrives as eight spaces, and both return keys arrive as a newline. Function keys are
    // numbered from VXKEY_F1, so an offset of 4 gives "F5".
    const char* key;
  } cases[] = {{VXKEY_TAB, "        "}, {VXKEY_RETURN, "\n"}, {VXKEY_ENTER, "\n"},
               {VXKEY_SPACE, " "},      {'a', "a"},           {'A', "A"},
               {VXKEY_F1 + 4, "F5"},    {VXKEY_ESC, "ESC"},   {VXKEY_PAUSE, "PAUSE"}};
  for (const Case& c : cases) {
    post(OSEV_KEY, 1, 0, c.code);
    EXPECT_EQ(drain(), (std::vector<std::string>{"OnKeyDown 1"})) << c.code;
    EXPECT_EQ(g_message["key"].text, c.key) << c.code;
  }
  // The leading 0 makes this a release, for which the display has no handler.
  post(OSEV_KEY, 0, 0, 'a');  // no onkeyup handler: nothing
  EXPECT_TRUE(drain().empty());
}

TEST_F(Events, StaleMotionGivesNoMouseMoveButTheHoverPassRuns) {
  ASSERT_EQ(p.call("InstallEventHandler", {Arg::table({{"onmousemove", fn(Record)}})}).code, 0);
  ASSERT_EQ(p.call("MakeButton", {1, 0, 0, 0, 50, 50, Arg::table({{"onmouseover", fn(Record)}})}).code, 0);
  move_mouse(10, 10);
  // One motion serves two receivers in order: the display's handler, then the hover pass over the
  // buttons.
  EXPECT_EQ(drain(), (std::vector<std::string>{"OnMouseMove 1", "OnMouseOver 1"}));
  EXPECT_EQ(g_message["id"].number, 1);
  ASSERT_EQ(p.call("SetEventTimeout", {1500}).code, 0);
  move_mouse(300, 190);
  // Makes the motion 2000 ms old, past the limit of 1500 ms set above.
  d->mouseMovedTime.seconds -= 2;
  // The button has no OnMouseOut callback, so the hover pass leaves no trace in the log; the
  // cleared flag below is the evidence that it ran.
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(d->mouseMoved, 0);  // the hover pass took the motion
}

TEST_F(Events, SoundEventsWithTheirTimesAndALostOne) {
  ASSERT_EQ(p.call("InstallEventHandler", {Arg::table({{"onsampleend", fn(Record)}, {"onmusicend", fn(Record)}})}).code,
            0);
  // Installing a handler raises the flag of its own event and leaves the others down. The sound
  // side can see from these flags which events are wanted.
  EXPECT_EQ(g_sound_handler_flags.onsampleend.load(), 1);
  EXPECT_EQ(g_sound_handler_flags.onsampleloop.load(), 0);
  // A sample of one second played three times, the last pass cut at 500 ms.
  for (int starts = 1; starts <= 3; ++starts) sound_event_post(SOUNDEV_SAMPLE_LOOP, {4, nullptr}, 1000, starts, 0);
  // Two full passes of 1000 ms and 500 ms of the third give the time of 2500 expected below.
  sound_event_post(SOUNDEV_SAMPLE_END, {4, nullptr}, 1000, 3, 500);
  sound_event_post(SOUNDEV_MUSIC_END, {9, nullptr}, 0, 0, 0);
  // No OnSampleLoop handler: the three pass events are consumed and lost.
  check();
  // One call skips the three entries without a handler and still reaches the end event behind
  // them.
  EXPECT_EQ(g_log, (std::vector<std::string>{"OnSampleEnd 4"}));
  EXPECT_EQ(g_message["time"].number, 2500);
  EXPECT_EQ(g_message["starts"].number, 3);
  g_log.clear();
  check();
  EXPECT_EQ(g_log, (std::vector<std::string>{"OnMusicEnd 9"}));
  // The end of music carries no time, so the field is absent and not 0.
  EXPECT_EQ(g_message["time"].kind, Arg::NIL);
  ASSERT_EQ(p.call("InstallEventHandler", {Arg::table({{"onsampleloop", fn(Record)}})}).code, 0);
  for (int starts = 1; starts <= 3; ++starts) sound_event_post(SOUNDEV_SAMPLE_LOOP, {4, nullptr}, 1000, starts, 0);
  std::vector<int> times;
  for (int i = 0; i < 3; ++i) {
    check();
    times.push_back(int(g_message["time"].number));
  }
  // The time is that of the passes already finished: start 1 gives 0, start 2 gives 1000 and start
  // 3 gives 2000.
  EXPECT_EQ(times, (std::vector<int>{0, 1000, 2000}));
}

TEST_F(Events, DroppedFilesAsAList) {
  ASSERT_EQ(p.call("InstallEventHandler", {Arg::table({{"ondropfile", fn(Record)}})}).code, 0);
  // Each path ends with a zero byte and one more zero ends the list. The literal adds that last
  // one itself, and sizeof counts it: 11 + 13 + 1 = 25 bytes.
  const char paths[] = "/tmp/a.png\0/tmp/b c.txt\0";
  // The entry gets a heap copy from the library's own allocator, as the list must outlast this
  // call. The test does not free it after posting.
  auto* list = static_cast<char*>(mem_alloc(sizeof paths, 1));
  std::memcpy(list, paths, sizeof paths);
  post(OSEV_DROP, 30, 40, 0, list);
  EXPECT_EQ(drain(), (std::vector<std::string>{"OnDropFile 1"}));
  EXPECT_EQ(g_message["numdropfiles"].number, 2);
  EXPECT_EQ(g_message["dropfiles"]["#0"].text, "/tmp/a.png");
  EXPECT_EQ(g_message["dropfiles"]["#1"].text, "/tmp/b c.txt");
  EXPECT_EQ(g_message["x"].number, 30);
  EXPECT_EQ(g_message["y"].number, 40);
}

TEST_F(Events, LegacyLabelsJumpAndDiscardWhatCameBefore) {
  labels({{"onbuttonclick1", 42}, {"onbuttonclickall", 43}, {"onkeydown1", 44}, {"onkeydown2", 45}});
  ASSERT_EQ(p.call("InstallEventHandler", {Arg::table({{"onkeydown", fn(Record)}, {"onmousedown", fn(Record)}})}).code,
            0);
  // The last two numbers are a corner, not a size: below, (20, 20) hits and (21, 20) misses,
  // whereas a width of 20 would reach to 29.
  ASSERT_EQ(p.call("CreateButton", {1, 10, 10, 20, 20}).code, 0);
  ASSERT_EQ(p.call("CreateButton", {3, 100, 100, 120, 120}).code, 0);  // no label ONBUTTONCLICK3
  post(OSEV_KEY, 1, 0, 'q');
  post(OSEV_LEFTBUTTON, 20, 20, 1);
  // The key was queued before the click, but the jump wins and its handler never runs.
  EXPECT_EQ(jump_of_check(), 42);
  EXPECT_EQ(g_os_event_count, 0);  // the key went with the click
  EXPECT_TRUE(drain().empty());
  post(OSEV_LEFTBUTTON, 21, 20, 1);
  // One pixel beyond the button there is no jump, and the press reaches the display's handler
  // instead.
  EXPECT_EQ(jump_of_check(), -1);
  EXPECT_EQ(g_log, (std::vector<std::string>{"OnMouseDown 1"}));
  g_log.clear();
  // A node without its label: the click goes on to the handlers.
  post(OSEV_LEFTBUTTON, 110, 110, 1);
  EXPECT_EQ(jump_of_check(), -1);
  EXPECT_EQ(g_log, (std::vector<std::string>{"OnMouseDown 1"}));
  drain();
  ASSERT_EQ(p.call("DisableEvent", {ONBUTTONCLICK, 1}).code, 0);
  post(OSEV_LEFTBUTTON, 15, 15, 1);
  // The disabled click event no longer jumps, although the button and its label still exist.
  EXPECT_EQ(jump_of_check(), -1);
  drain();
  ASSERT_EQ(p.call("EnableEvent", {ONBUTTONCLICK, 1}).code, 0);
  ASSERT_EQ(p.call("EnableEvent", {ONBUTTONCLICKALL, 0}).code, 0);
  post(OSEV_LEFTBUTTON, 15, 15, 1);
  // With the event for all buttons enabled, its label 43 takes precedence over button 1's own
  // label 42. The script then learns from GetEventCode which button it was.
  EXPECT_EQ(jump_of_check(), 43);
  EXPECT_EQ(p.call("GetEventCode")[0].number, 1);
  // Key-downs by name (without regard to case) and by character.
  ASSERT_EQ(p.call("CreateKeyDown", {1, "f1"}).code, 0);
  ASSERT_EQ(p.call("CreateKeyDown", {2, "A"}).code, 0);
  post(OSEV_KEY, 1, 0, VXKEY_F1);
  EXPECT_EQ(jump_of_check(), 44);
  // Key-down 2 was created with "A", yet the lower-case key matches it.
  post(OSEV_KEY, 1, 0, 'a');
  EXPECT_EQ(jump_of_check(), 45);
  ASSERT_EQ(p.call("RemoveKeyDown", {2}).code, 0);
  post(OSEV_KEY, 1, 0, 'a');
  // After the removal label 45 still exists, but no entry leads to it.
  EXPECT_EQ(jump_of_check(), -1);
  drain();
  ASSERT_EQ(p.call("ClearEvents").code, 0);
  EXPECT_EQ(g_legacy.head, nullptr);
}

TEST_F(Events, MouseOverLegacyButtonsAndWhileMouseOn) {
  labels({{"onbuttonover2", 50}});
  ASSERT_EQ(p.call("CreateButton", {2, 10, 10, 20, 20}).code, 0);
  // Only the position is set, not the motion flag: this check works on where the mouse is, not on
  // its having moved.
  g_mouse_x = g_mouse_y = 15;
  EXPECT_EQ(jump_of_check(), 50);
  ASSERT_NE(g_legacy.mouseOn, nullptr);
  EXPECT_EQ(g_legacy.mouseOn->id, 2);
  // With the mouse off the rectangle WhileMouseOn returns at once.
  g_mouse_x = 40;
  EXPECT_EQ(p.call("WhileMouseOn").code, 0);
  ASSERT_EQ(p.call("RemoveButton", {2}).code, 0);
  // Removing the button must also clear the pointer to it, which would otherwise refer to freed
  // memory.
  EXPECT_EQ(g_legacy.mouseOn, nullptr);
}

TEST_F(Events, ButtonsAreMadeReplacedAndDeleted) {
  auto t = Arg::table({{"onmousedown", fn(Record)}});
  ASSERT_EQ(p.call("MakeButton", {5, 0, 0, 0, 10, 10, t}).code, 0);
  // Reusing an id replaces the button. The count of 1 and the new left edge of 20 show that the
  // old one is gone.
  ASSERT_EQ(p.call("MakeButton", {5, 0, 20, 20, 10, 10, t}).code, 0);
  int count = 0;
  for (vxBGPicButton* b = current_bgpic->buttons; b; b = b->next) ++count;
  EXPECT_EQ(count, 1);
  EXPECT_EQ(current_bgpic->buttons->left, 20);
  EXPECT_EQ(p.call("DisableButton", {5}).code, 0);
  EXPECT_EQ(current_bgpic->buttons->enabled, 0);
  EXPECT_EQ(p.call("EnableButton", {5}).code, 0);
  EXPECT_EQ(p.call("DeleteButton", {5}).code, 0);
  EXPECT_EQ(p.call("DeleteButton", {5}).code, ERR_BUTTON_NOT_FOUND);
  // Any address that belongs to no button will do as an unknown handle.
  EXPECT_EQ(p.call("EnableButton", {Arg::of_handle(&p)}).code, ERR_OBJECT_NOT_FOUND);
  auto h = p.call("MakeButton", {nullptr, 0, POS_CENTER, POS_BOTTOM, 20, 10, t, "data"});
  ASSERT_EQ(h[0].kind, Arg::HANDLE);
  // Centred on the 320-pixel display: (320 - 20) / 2 = 150. The bottom position is 200 - 10 = 190.
  EXPECT_EQ(current_bgpic->buttons->left, 150);
  EXPECT_EQ(current_bgpic->buttons->top, 190);
  EXPECT_EQ(p.call("DeleteButton", {Arg::of_handle(h[0].handle)}).code, 0);

  struct Case {
    std::vector<Arg> args;
    int code;
  } cases[] = {
      {{1, 0, 0, 0, 10, 10, Arg::table({})}, ERR_WRONG_USAGE},                        // no callback at all
      {{1, 0, 0, 0, 0, 10, t}, ERR_WRONG_USAGE},                                      // width not above 0
      {{1, 0, 0, 0, 10, -1, t}, ERR_WRONG_USAGE},                                     // height
      {{1, 2, 0, 0, 10, 10, t}, ERR_WRONG_USAGE},                                     // no such type
      {{1, 1, 1, 0, 0, t}, ERR_LAYER_OUT_OF_RANGE},                                   // no layer to bind to
      {{1, 0, 0, 0, 10, 10, 5}, ERR_TABLE_EXPECTED},                                  // no table
      {{1, 0, 0, 0, 10, 10, Arg::table({{"onmouseup", 3}})}, ERR_FUNCTION_EXPECTED},  // not a function
      {{1, 0, 0, 0, 10}, ERR_NOT_ENOUGH_ARGUMENTS},
  };
  for (const Case& c : cases) EXPECT_EQ(p.call("MakeButton", c.args).code, c.code) << c.code;
  // All earlier buttons were deleted, so an empty list means that no refused call left a half-made
  // button behind.
  EXPECT_EQ(current_bgpic->buttons, nullptr);
}

TEST_F(Events, LayerButtonsFollowTheirLayer) {
  ASSERT_EQ(p.call("EnableLayers").code, 0);
  // A 10 x 10 brush visible right of its fifth column.
  vxBitmap* bitmap = bitmap_new(10, 10);
  bitmap_fill_rect(bitmap, 0, 0, 10, 10, 0x00FF00);
  // Only columns 5 to 9 are marked visible. With the brush placed at x = 50 they lie at 55 to 59,
  // which the pixel-exact clicks below depend on.
  vxMask* mask = mask_new(nullptr, 10, 10, 1);
  for (int y = 0; y < 10; ++y)
    for (int x = 5; x < 10; ++x) bitmap_plot_pixel(mask, x, y, MASKVISIBLE, 1);
  vxNewObjectId nid{1, 0};
  ASSERT_EQ(add_brush(&nid, 10, 10, nullptr, bitmap, -1, mask, nullptr), 0);
  ASSERT_EQ(p.call("DisplayBrush", {1, 50, 50, Arg::table({{"name", "Door"}})}).code, 0);
  // A second layer without a name, which no button uses; it covers 0 to 9 in both directions, away
  // from the clicks.
  ASSERT_EQ(p.call("DisplayBrush", {1, 0, 0}).code, 0);
  auto t = Arg::table({{"onmousedown", fn(Record)}});
  // The layer is found by name without regard to case. The two numbers after it ask for
  // pixel-exact hits and for working while hidden; both are off here.
  ASSERT_EQ(p.call("MakeButton", {1, LAYERBUTTON, "door", 0, 0, t}).code, 0);
  EXPECT_EQ(p.call("MakeButton", {2, LAYERBUTTON, 1, 0, 0, t}).code, ERR_WRONG_USAGE);  // one per layer
  EXPECT_EQ(p.call("MakeButton", {2, LAYERBUTTON, 5, 0, 0, t}).code, ERR_LAYER_OUT_OF_RANGE);
  EXPECT_EQ(p.call("MakeButton", {2, LAYERBUTTON, "wall", 0, 0, t}).code, ERR_LAYER_NOT_FOUND);
  // Sends the release as well, so no button stays held and distorts the next click.
  auto click = [&](int x, int y) {
    post(OSEV_LEFTBUTTON, x, y, 1);
    post(OSEV_LEFTBUTTON, x, y, 0);
    return drain();
  };
  // Bounds on the right and at the bottom are outside (half-open).
  EXPECT_EQ(click(59, 59), std::vector<std::string>({"OnMouseDown 1"}));
  EXPECT_EQ(g_message["layer"].number, 1);
  EXPECT_EQ(g_message["layername"].text, "Door");
  // The rectangle fields of a layer button are zero; the message names the layer instead.
  EXPECT_EQ(std::vector<double>(
                {g_message["x"].number, g_message["y"].number, g_message["width"].number, g_message["height"].number}),
            std::vector<double>({0, 0, 0, 0}));
  EXPECT_TRUE(click(60, 60).empty());
  EXPECT_TRUE(click(49, 55).empty());
  // Pixel-exact: only where the mask is set.
  ASSERT_EQ(p.call("MakeButton", {1, LAYERBUTTON, 1, 1, 0, t}).code, 0);
  // (52, 55) falls on column 2 of the brush, which is invisible, and (56, 55) on column 6, which
  // is visible.
  EXPECT_TRUE(click(52, 55).empty());
  EXPECT_EQ(click(56, 55), std::vector<std::string>({"OnMouseDown 1"}));
  // A clip region of the layer narrows it, with its shape.
  ASSERT_EQ(p.call("CreateClipRegion", {1, BOX, 57, 50, 10, 10}).code, 0);
  ASSERT_EQ(p.call("SetLayerStyle", {1, Arg::table({{"clipregion", 1}})}).code, 0);
  // The region starts at 57, so a point that hit a moment ago now misses, while 57 satisfies both
  // the region and the mask.
  EXPECT_TRUE(click(56, 55).empty());
  EXPECT_EQ(click(57, 55), std::vector<std::string>({"OnMouseDown 1"}));
  // A shaped region decides by its shape even without pixel-exactness.
  ASSERT_EQ(p.call("MakeButton", {1, LAYERBUTTON, 1, 0, 0, t}).code, 0);
  ASSERT_EQ(p.call("CreateClipRegion", {2, MASK, 1, 50, 50}).code, 0);  // the brush's own mask
  ASSERT_EQ(p.call("SetLayerStyle", {1, Arg::table({{"clipregion", 2}})}).code, 0);
  // The button is no longer pixel-exact, so only the mask-shaped region can rule out column 2.
  EXPECT_TRUE(click(52, 55).empty());
  EXPECT_EQ(click(56, 55), std::vector<std::string>({"OnMouseDown 1"}));
  ASSERT_EQ(p.call("MakeButton", {1, LAYERBUTTON, 1, 1, 0, t}).code, 0);
  // The button goes on with its layer when the layer is made again, works
  // while it is hidden only when asked, and goes with it.
  ASSERT_EQ(p.call("SetLayerStyle", {1, Arg::table({{"clipregion", -1}, {"id", 1}})}).code, 0);
  EXPECT_EQ(click(56, 55), std::vector<std::string>({"OnMouseDown 1"}));
  ASSERT_EQ(p.call("HideLayer", {1}).code, 0);
  EXPECT_TRUE(click(56, 55).empty());
  ASSERT_EQ(p.call("MakeButton", {1, LAYERBUTTON, 1, 1, 1, t}).code, 0);
  EXPECT_EQ(click(56, 55), std::vector<std::string>({"OnMouseDown 1"}));
  ASSERT_EQ(p.call("RemoveLayer", {"Door"}).code, 0);
  // The button was removed along with its layer, so nothing is left to delete.
  EXPECT_EQ(p.call("DeleteButton", {1}).code, ERR_BUTTON_NOT_FOUND);
}

TEST_F(Events, AFailingMakeButtonTakesNoReference) {
  int before = ref_probe();
  // Two valid callbacks come with one that is not a function. References taken for the valid ones
  // or for the user data have to be released when the call fails.
  auto bad = Arg::table({{"onmouseover", fn(Record)}, {"onmouseout", fn(Record)}, {"onmidmouseup", "text"}});
  EXPECT_EQ(p.call("MakeButton", {1, 0, 0, 0, 10, 10, bad, "user"}).code, ERR_FUNCTION_EXPECTED);
  EXPECT_EQ(ref_probe(), before);
}

TEST_F(Events, ButtonFunctionsNeedABGPicOutput) {
  ASSERT_EQ(p.call("MakeButton", {1, 0, 0, 0, 10, 10, Arg::table({{"onmousedown", fn(Record)}})}).code, 0);
  ASSERT_EQ(p.call("CreateBrush", {1, 10, 10, 0xFF0000}).code, 0);
  // From here on output goes to the brush, which has no buttons. The picture and its button 1
  // remain.
  ASSERT_EQ(p.call("SelectBrush", {1}).code, 0);
  EXPECT_EQ(p.call("MakeButton", {2, 0, 0, 0, 10, 10, Arg::table({{"onmousedown", fn(Record)}})}).code,
            ERR_BUTTON_NEEDS_BGPIC);
  EXPECT_EQ(p.call("DeleteButton", {1}).code, ERR_BUTTON_NEEDS_BGPIC);
  EXPECT_EQ(p.call("EnableButton", {1}).code, ERR_BUTTON_NEEDS_BGPIC);
  EXPECT_EQ(p.call("DisableButton", {1}).code, ERR_BUTTON_NEEDS_BGPIC);
  // The exception: DumpButtons succeeds even while the brush is selected.
  EXPECT_EQ(p.call("DumpButtons").code, 0);
  ASSERT_EQ(p.call("EndSelect").code, 0);
  // Once output is back on the picture, button 1 is found again, so the refused calls did not
  // touch it.
  EXPECT_EQ(p.call("DeleteButton", {1}).code, 0);
}

// Calls the hit test directly on zero-initialised structures, without a display being open.
TEST(ButtonHitTest, InclusiveBoundsDividedByTheDisplaysScale) {
  vxBGPicButton b{};
  b.type = SIMPLEBUTTON;
  b.enabled = 1;
  b.left = 10;
  b.top = 20;
  // The right and bottom bounds belong to the button: 10 to 109 is 100 pixels wide.
  b.right = 109;
  b.bottom = 69;
  vxDisplay one{}, two{};
  one.scaleX = one.scaleY = 1.0;
  two.scaleX = two.scaleY = 2.0;
  struct Case {
    const vxDisplay* display;
    int x, y, hit;
  } cases[] = {{&one, 109, 69, 1},  {&one, 110, 69, 0},  {&one, 10, 20, 1},   {&one, 9, 20, 0},
               {&two, 200, 100, 1}, {&two, 219, 139, 1}, {&two, 220, 100, 0}, {&two, 19, 40, 0}};
  // At scale 2 the point is divided and the fraction dropped: 219 gives 109 and hits, 220 gives
  // 110 and misses, 19 gives 9 and misses.
  for (const Case& c : cases) EXPECT_EQ(button_hit_test(c.display, c.x, c.y, &b), c.hit) << c.x << "," << c.y;
}

// A layer button covers its layer's rectangle with the right and bottom
// bounds outside. Layers are kept at the display's scale when the display
// scales its layers, so the point is divided only on an autoscaled display.
TEST(ButtonHitTest, LayerButtonsHalfOpenDividedOnlyWhenAutoscaled) {
  vxLayerParams shown{};
  shown.x = 10;
  shown.y = 20;
  shown.width = 100;
  shown.height = 50;
  vxLayer layer{};
  layer.display = &shown;
  vxBGPicButton b{};
  b.type = LAYERBUTTON;
  b.enabled = 1;
  b.layer = &layer;
  vxDisplay layers{}, autoscaled{};
  layers.scaleX = layers.scaleY = 2.0;
  layers.scaleLayer = 1;
  autoscaled.scaleX = autoscaled.scaleY = 2.0;
  autoscaled.scaleAuto = 1;
  autoscaled.scaleWidth = 256;
  autoscaled.scaleHeight = 192;
  // The rectangle ends before 10 + 100 = 110. Where layers are scaled the point is taken as it is,
  // so 200 misses; on the autoscaled display 219 becomes 109 and hits, and 220 becomes 110 and
  // misses. A null display means no scaling.
  struct Case {
    const vxDisplay* display;
    int x, y, hit;
  } cases[] = {{nullptr, 109, 69, 1},      {nullptr, 110, 69, 0},    {nullptr, 109, 70, 0},
               {nullptr, 10, 20, 1},       {nullptr, 9, 20, 0},      {&layers, 109, 69, 1},
               {&layers, 110, 69, 0},      {&layers, 200, 100, 0},   {&autoscaled, 219, 139, 1},
               {&autoscaled, 220, 100, 0}, {&autoscaled, 20, 40, 1}, {&autoscaled, 19, 40, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(button_hit_test(c.display, c.x, c.y, &b), c.hit) << (c.display == &autoscaled ? "autoscaled "
                                                                   : c.display              ? "layers "
                                                                                            : "")
                                                               << c.x << "," << c.y;
}

TEST_F(Events, HandlerSlotsInstallRemoveAndKeepTheirUserData) {
  ASSERT_EQ(p.call("InstallEventHandler", {Arg::table({{"onmousedown", fn(Record)}})}).code, 0);
  // A reference of -1 marks a slot without a handler.
  EXPECT_NE(d->handlers[SLOT_ONMOUSEDOWN].functionRef, -1);
  for (int i = 0; i < VX_DISPLAY_HANDLER_COUNT; ++i)
    if (i != SLOT_ONMOUSEDOWN) {
      EXPECT_EQ(d->handlers[i].functionRef, -1) << i;
    }
  ASSERT_EQ(p.call("InstallEventHandler", {Arg::table({{"onkeydown", fn(Record)}}), "u"}).code, 0);
  // This second install passes no user data, and the "u" from the first must survive it.
  ASSERT_EQ(p.call("InstallEventHandler", {Arg::table({{"onkeydown", fn(Record)}})}).code, 0);
  post(OSEV_KEY, 1, 0, 'x');
  drain();
  EXPECT_EQ(g_message["userdata"].text, "u");
  // The number 0 in place of a function removes a handler. The close handler has no slot checked
  // here but a flag on the display.
  ASSERT_EQ(p.call("InstallEventHandler", {Arg::table({{"onmousedown", 0}, {"closewindow", fn(Record)}})}).code, 0);
  EXPECT_EQ(d->handlers[SLOT_ONMOUSEDOWN].functionRef, -1);
  EXPECT_EQ(d->closeHandler, 1);
  EXPECT_EQ(p.call("InstallEventHandler", {Arg::table({{"onkeyup", "text"}})}).code, ERR_FUNCTION_EXPECTED);
  ASSERT_EQ(p.call("DisableEvent", {CLOSEWINDOW, 0}).code, 0);
  EXPECT_EQ(d->closeHandler, 0);
  ASSERT_EQ(p.call("InstallEventHandler", {Arg::table({{"closewindow", 0}})}).code, 0);
  // Enabling the event sets the flag again even though the handler was just removed with 0.
  ASSERT_EQ(p.call("EnableEvent", {CLOSEWINDOW, 0}).code, 0);
  EXPECT_EQ(d->closeHandler, 1);
}

TEST_F(Events, AHandlerMayFreeItsOwnDisplayWhileItsEntryIsHeld) {
  ASSERT_EQ(p.call("CreateDisplay", {2, Arg::table({{"width", 100}, {"height", 100}})}).code, 0);
  ASSERT_EQ(p.call("InstallEventHandler", {Arg::table({{"onmousedown", fn(FreeOwnDisplay)}})}).code, 0);
  // Lies under the same press as the display's handler. It would be next in line, so the test
  // shows that it is skipped once its display is gone.
  ASSERT_EQ(p.call("MakeButton", {1, 0, 0, 0, 50, 50, Arg::table({{"onmousedown", fn(Record)}})}).code, 0);
  post(OSEV_LEFTBUTTON, 10, 10, 1);
  post(OSEV_LEFTBUTTON, 10, 10, 0);
  move_mouse(10, 10);
  // The rest of the press, the release and the motion all belonged to the freed display and must
  // run nothing.
  EXPECT_EQ(drain(), (std::vector<std::string>{"OnMouseDown 1", "FreeDisplay 0"}));
}

TEST_F(Events, ACallbackMayDeleteTheHoveredButton) {
  auto t = Arg::table({{"onmouseover", fn(DeleteThisButton)}, {"onmouseout", fn(Record)}});
  ASSERT_EQ(p.call("MakeButton", {1, 0, 0, 0, 50, 50, t}).code, 0);
  ASSERT_EQ(p.call("MakeButton", {2, 0, 0, 0, 50, 50, t}).code, 0);
  ASSERT_EQ(p.call("MakeButton", {3, 0, 0, 0, 50, 50, t}).code, 0);
  move_mouse(10, 10);
  // Of three buttons on one spot the newest is hit first. After it deletes itself there is no
  // OnMouseOut, and button 2 is not entered until the mouse moves again.
  EXPECT_EQ(drain(), (std::vector<std::string>{"OnMouseOver 3", "DeleteButton 0"}));
  move_mouse(20, 20);
  EXPECT_EQ(drain(), (std::vector<std::string>{"OnMouseOver 2", "DeleteButton 0"}));
  // A picture freed under the hover pass takes its buttons and the cursors on them.
  ASSERT_EQ(p.call("CreateBGPic", {2, 320, 200, 0x004000}).code, 0);
  ASSERT_EQ(p.call("DisplayBGPic", {2}).code, 0);
  auto u = Arg::table({{"onmouseover", fn(ReplaceThePicture)}, {"onmouseout", fn(Record)}});
  ASSERT_EQ(p.call("MakeButton", {4, 0, 0, 0, 50, 50, u}).code, 0);
  ASSERT_EQ(p.call("MakeButton", {5, 0, 0, 0, 50, 50, u}).code, 0);
  move_mouse(30, 30);
  // Button 4 lay beneath button 5 in the freed picture and must not be visited afterwards.
  EXPECT_EQ(drain(), (std::vector<std::string>{"OnMouseOver 5", "FreeBGPic 0"}));
  // The display now shows picture 3, which has no buttons.
  EXPECT_EQ(d->bgpic->buttons, nullptr);
}

TEST_F(Events, KeyAndMouseQueries) {
  // The states are set directly, without key events. Single characters are looked up exactly, so
  // "A" is not down although "a" is, while key names such as "esc" ignore case.
  d->keyStates['a'] = 1;
  d->keyStates[VXKEY_ESC] = 1;
  struct Case {
    const char* key;
    int code;  // 0 when it answers
    int down;
  } cases[] = {{"a", 0, 1},
               {"A", 0, 0},
               {"esc", 0, 1},
               {"ESC", 0, 1},
               {"SPACE", 0, 0},
               {"LSHIFT", 0, 0},
               {"RSHIFT", 0, 0},
               {"XYZ", ERR_WRONG_USAGE, 0},
               {" ", ERR_WRONG_USAGE, 0},
               {"", ERR_WRONG_USAGE, 0},
               {"\xe9", ERR_WRONG_USAGE, 0}};
  for (const Case& c : cases) {
    auto r = p.call("IsKeyDown", {c.key});
    EXPECT_EQ(r.code, c.code) << c.key;
    if (!c.code) {
      EXPECT_EQ(r[0].number, c.down) << c.key;
    }
  }
  // IsKeyDown accepts this modifier key, but waiting for it is refused.
  EXPECT_EQ(p.call("WaitKeyDown", {"LSHIFT"}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("JoyDir", {1})[0].number, 8);
  EXPECT_EQ(p.call("JoyFire", {1})[0].number, 0);
  d->rightButton = 1;
  EXPECT_EQ(p.call("IsRightMouse")[0].number, 1);
  EXPECT_EQ(p.call("IsLeftMouse")[0].number, 0);
  g_mouse_x = 101;
  g_mouse_y = 51;
  d->scaleX = d->scaleY = 2.0;
  // The position is divided by the display's scale and the fraction dropped: 101 / 2 gives 50 and
  // 51 / 2 gives 25.
  EXPECT_EQ(p.call("MouseX")[0].number, 50);
  EXPECT_EQ(p.call("MouseY")[0].number, 25);
  // On a minimised display the position reads as 0, wherever the mouse is. The state and scale are
  // put back afterwards.
  d->openState = DISPSTATE_MINIMIZED;
  EXPECT_EQ(p.call("MouseX")[0].number, 0);
  d->openState = DISPSTATE_OPEN;
  d->scaleX = d->scaleY = 1.0;
}

TEST(KeyNames, TablesSearchTheirOwnRows) {
  // The longest text expected here is eight spaces and the closing zero, which 16 bytes hold.
  char buffer[16];
  struct Case {
    int code;
    const char* message;
    const char* legacy;
  } cases[] = {{VXKEY_TAB, "        ", "TAB"}, {VXKEY_RETURN, "\n", "RETURN"}, {VXKEY_SPACE, " ", "SPACE"},
               {VXKEY_F1 + 4, "F5", "F5"},     {VXKEY_F13 + 3, "F16", "F16"},  {'x', "x", "x"}};
  for (const Case& c : cases) {
    message_key_name(c.code, buffer);
    EXPECT_STREQ(buffer, c.message) << c.code;
    legacy_key_name(c.code, buffer);
    EXPECT_STREQ(buffer, c.legacy) << c.code;
  }
  int code = 0;
  EXPECT_TRUE(key_code_of_name("pageDown", VX_KEY_NAME_ROWS, &code));
  EXPECT_EQ(code, VXKEY_PAGEDOWN);
  // The second argument limits how many rows are searched. The control key lies outside the plain
  // rows, so only the full table finds it.
  EXPECT_FALSE(key_code_of_name("LCONTROL", VX_KEY_NAME_PLAIN_ROWS, &code));
  EXPECT_TRUE(key_code_of_name("LCONTROL", VX_KEY_NAME_ROWS, &code));
  EXPECT_EQ(code, VXKEY_LCONTROL);
}

TEST_F(Events, WaitsEndOnTheInputTheyWaitFor) {
  Uint32 window = SDL_GetWindowID(d->window->window);
  // Pushes real SDL events, because the waits collect their input from SDL. The window id lets the
  // event be matched to the display.
  auto button = [&](Uint32 type) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = window;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = 5;
    e.button.y = 5;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  };
  // Press and release are queued before the wait starts; otherwise the call would block the test.
  button(SDL_MOUSEBUTTONDOWN);
  button(SDL_MOUSEBUTTONUP);
  EXPECT_EQ(p.call("WaitLeftMouse").code, 0);
  EXPECT_EQ(d->leftButton, 0);
  EXPECT_EQ(g_os_event_count, 0);  // the wait flushes the queue
  // Called with the button already held, it returns at the release.
  d->leftButton = 1;
  button(SDL_MOUSEBUTTONUP);
  EXPECT_EQ(p.call("WaitLeftMouse").code, 0);
  ASSERT_EQ(p.call("CloseDisplay", {1}).code, 0);
  EXPECT_EQ(p.call("WaitLeftMouse").code, ERR_DISPLAY_CLOSED);
  EXPECT_EQ(p.call("WaitEvent").code, ERR_DISPLAY_CLOSED);
  // The closed display is reported before the key name is looked at, since "XYZ" would give
  // another error on an open one.
  EXPECT_EQ(p.call("WaitKeyDown", {"XYZ"}).code, ERR_DISPLAY_CLOSED);
}

}  // namespace

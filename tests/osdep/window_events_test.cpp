// The event pump and the window input handlers, driven by synthetic SDL
// events on a window of the offscreen driver.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/mem.h"
#include "core/messages.h"
#include "core/startup.h"
#include "display/display.h"
#include "libs/event_queue.h"
#include "osdep/os.h"
#include "osdep/sdl/platform.h"
#include "osdep/sdl/window.h"

namespace {

// The test clock in milliseconds. It moves only when a test adds to it, so delays are exact. SetUp
// does not reset it, so time keeps growing from one test to the next.
uint64_t g_now = 1000000;
uint64_t test_clock() { return g_now; }

// Gives each test one open 64 x 48 display with an empty event queue. Tests push SDL events or set
// the display's fields, pump, and then look at what was posted in g_os_events.
struct WindowEvents : ::testing::Test {
  vxDisplay* d = nullptr;
  Uint32 window_id = 0;

  // The order matters: the platform and core come up before the display record, the record is
  // linked before its window opens, and the window's ID can be read only once the window exists.
  // The final drain removes the events that opening the window caused, so tests can count from
  // zero.
  void SetUp() override {
    ASSERT_EQ(os_init(), 0);
    ASSERT_TRUE(os_video_available());
    ASSERT_EQ(core_init(), 0);
    os_set_clock_for_tests(test_clock);
    set_end_flag(0);
    d = new_display_record();
    ASSERT_NE(d, nullptr);
    d->width = 64;
    d->height = 48;
    d->x = d->y = 10;
    ASSERT_EQ(os_alloc_window_record(d), 0);
    link_display(d);
    ASSERT_EQ(os_open_window(d, 1, nullptr, nullptr), 0);
    d->openState = DISPSTATE_OPEN;
    window_id = SDL_GetWindowID(d->window->window);
    drain();
  }

  // Undoes SetUp in reverse: the display leaves the list before its memory goes, and its window
  // record is freed while d can still be read. The end flag and fullscreen_active are globals that
  // would otherwise carry over into the next test.
  void TearDown() override {
    unlink_display(d);
    os_free_window_record(d);
    mem_free(d);
    os_set_clock_for_tests(nullptr);
    fullscreen_active = 0;
    core_free();
    os_shutdown();
    set_end_flag(0);
  }

  // Runs full pumps until SDL's queue is empty, then forgets what was posted.
  void drain() {
    pump_all();
    os_event_remove_through(nullptr, -1, 1);
  }
  // Answers the results of all its pumps ORed together, so a 1 from any round, meaning the run is
  // to end, is not lost when later rounds return 0. The limit of 100 rounds keeps a queue that
  // never empties from hanging the test.
  int pump_all() {
    int result = 0;
    for (int i = 0; i < 100; ++i) {
      // A pump less than 10 ms after the last full one takes the fast path, so each round moves
      // the clock far enough to get a full pump.
      g_now += 10;
      result |= os_handle_events(nullptr, 0);
      if (!SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) break;
    }
    return result;
  }
  void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1); }
  void push_window(Uint8 event) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = window_id;
    e.window.event = event;
    push(e);
  }
  // The typed text goes in as a separate SDL_TEXTINPUT event right behind the key event. Without
  // text, the pump has only the key symbol and modifiers to work from. The zeroed event and the
  // length limit of strncpy keep the text terminated.
  void push_key(Uint32 type, SDL_Keycode sym, SDL_Scancode sc, Uint16 mod, const char* text = nullptr) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = window_id;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = mod;
    push(e);
    if (text) {
      SDL_Event t{};
      t.type = SDL_TEXTINPUT;
      t.text.windowID = window_id;
      std::strncpy(t.text.text, text, sizeof t.text.text - 1);
      push(t);
    }
  }
  struct Posted {
    int type, a, b, c;
  };
  // Copies the numeric fields of the queue, so the result stays valid after the queue is emptied.
  // The string of an event is left out; the drop test reads it from g_os_events directly.
  std::vector<Posted> posted() {
    std::vector<Posted> out;
    for (int i = 0; i < g_os_event_count; ++i)
      out.push_back({g_os_events[i].type, g_os_events[i].a, g_os_events[i].b, g_os_events[i].c});
    return out;
  }
};

TEST_F(WindowEvents, MouseButtonsAndWheel) {
  struct Case {
    Uint8 button;
    int type;
  } cases[] = {
      {SDL_BUTTON_LEFT, OSEV_LEFTBUTTON}, {SDL_BUTTON_RIGHT, OSEV_RIGHTBUTTON}, {SDL_BUTTON_MIDDLE, OSEV_MIDDLEBUTTON}};
  for (const Case& c : cases) {
    for (Uint32 type : {Uint32(SDL_MOUSEBUTTONDOWN), Uint32(SDL_MOUSEBUTTONUP)}) {
      SDL_Event e{};
      e.type = type;
      e.button.windowID = window_id;
      e.button.button = c.button;
      e.button.x = 30;
      e.button.y = 40;
      push(e);
    }
    pump_all();
    auto p = posted();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].type, c.type);
    EXPECT_EQ(p[0].a, 30);
    EXPECT_EQ(p[0].b, 40);
    EXPECT_EQ(p[0].c, 1);
    EXPECT_EQ(p[1].c, 0);
    // Emptied for the next button, which again expects exactly its own press and release.
    os_event_remove_through(nullptr, -1, 1);
  }
  // The sign alone decides: 1 posts one turn up, -2 one turn down and not two, and 0 nothing.
  for (int y : {1, -2, 0}) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = window_id;
    e.wheel.y = y;
    push(e);
  }
  pump_all();
  auto p = posted();
  ASSERT_EQ(p.size(), 2u);  // a sideways scroll is no wheel turn
  EXPECT_EQ(p[0].type, OSEV_WHEELUP);
  EXPECT_EQ(p[1].type, OSEV_WHEELDOWN);
}

TEST_F(WindowEvents, BackdropSwallowsClicksAndBorderlessDragRegionsPostNothing) {
  // With private1 set the click is neither posted nor recorded as a held button.
  d->private1 = 1;
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = window_id;
  e.button.button = SDL_BUTTON_LEFT;
  push(e);
  pump_all();
  EXPECT_EQ(g_os_event_count, 0);
  EXPECT_EQ(d->leftButton, 0);
  d->private1 = 0;
  d->flags = DISPF_BORDERLESS;
  // The region covers the top of the window: the click at y = 5 falls inside it and posts nothing,
  // while the one at y = 30 lies below it and is posted.
  d->dragRegions[0] = {BOX, 0, 0, 64, 15};
  d->dragRegionCount = 1;
  e.button.y = 5;
  push(e);
  e.button.y = 30;
  push(e);
  pump_all();
  ASSERT_EQ(g_os_event_count, 1);
  EXPECT_EQ(g_os_events[0].b, 30);
}

// Seven key events give five posted ones, because the lone Shift and the euro sign (U+20AC, above
// 255) post nothing. The bytes C3 A9 are U+00E9, hence 233. The release brings no text yet must
// report 233 too, so it has to match the character its press typed.
TEST_F(WindowEvents, KeysAreTypedCharactersInLatin1) {
  push_key(SDL_KEYDOWN, SDLK_e, SDL_SCANCODE_E, KMOD_NONE, "\xC3\xA9");  // e acute
  push_key(SDL_KEYUP, SDLK_e, SDL_SCANCODE_E, KMOD_NONE);
  push_key(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A, KMOD_LSHIFT);  // no text: the symbol, shifted
  push_key(SDL_KEYDOWN, SDLK_F12, SDL_SCANCODE_F12, KMOD_NONE);
  push_key(SDL_KEYDOWN, SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KMOD_NONE);
  push_key(SDL_KEYDOWN, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT);      // modifiers alone: nothing
  push_key(SDL_KEYDOWN, SDLK_x, SDL_SCANCODE_X, KMOD_NONE, "\xE2\x82\xAC");  // the euro: beyond Latin-1
  pump_all();
  auto p = posted();
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[0].c, 233);
  EXPECT_EQ(p[0].a, 1);
  EXPECT_EQ(p[1].c, 233);
  EXPECT_EQ(p[1].a, 0);
  EXPECT_EQ(p[2].c, 'A');
  EXPECT_EQ(p[3].c, 279);
  EXPECT_EQ(p[4].c, 3);
  EXPECT_EQ(d->keyStates[233], 0);
  // F12 was pressed but never released, so it still counts as held when the focus goes.
  EXPECT_EQ(d->keyStates[279], 1);
  // Losing the focus clears the held keys.
  push_window(SDL_WINDOWEVENT_FOCUS_LOST);
  pump_all();
  EXPECT_EQ(d->keyStates[279], 0);
  EXPECT_EQ(posted().back().type, OSEV_DEACTIVATED);
}

TEST_F(WindowEvents, ControlCEndsTheRunUnlessSwitchedOff) {
  os_set_attribute(nullptr, OSATTR_CTRLC_QUIT, 0);
  push_key(SDL_KEYDOWN, SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL);
  EXPECT_EQ(pump_all(), 0);
  EXPECT_EQ(g_os_event_count, 0);  // nothing typed with Control is posted
  EXPECT_FALSE(get_end_flag());
  os_set_attribute(nullptr, OSATTR_CTRLC_QUIT, 1);
  push_key(SDL_KEYDOWN, SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL);
  EXPECT_EQ(pump_all(), 1);
  EXPECT_TRUE(get_end_flag());
}

// Escape arrives as an ordinary key with code 275 and does not end the run here.
TEST_F(WindowEvents, EscapeAndLeftMouseAbortOnlyWhenSwitchedOn) {
  push_key(SDL_KEYDOWN, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, KMOD_NONE);
  EXPECT_EQ(pump_all(), 0);
  EXPECT_EQ(posted().at(0).c, 275);
  // Set directly in the display, without a mouse event: the pump looks at the held state itself.
  // With the attribute still off, this must not end the run.
  d->leftButton = 1;
  EXPECT_EQ(pump_all(), 0);
  os_set_attribute(nullptr, OSATTR_LEFTMOUSE_QUIT, 1);
  // Past the 10 ms fast path, so that the single call below is a full pump.
  g_now += 20;
  EXPECT_EQ(os_handle_events(nullptr, 0), 1);  // holding the button is enough
  // TearDown does not restore attributes, so the test switches this one off again itself.
  os_set_attribute(nullptr, OSATTR_LEFTMOUSE_QUIT, 0);
}

TEST_F(WindowEvents, CloseRequestEndsTheRunWithoutAHandler) {
  // With a handler set, the request is only posted and the run goes on; with 0 further down, the
  // same kind of event is posted and the pump also answers 1.
  d->closeHandler = 1;
  push_window(SDL_WINDOWEVENT_CLOSE);
  EXPECT_EQ(pump_all(), 0);
  ASSERT_EQ(g_os_event_count, 1);
  EXPECT_EQ(g_os_events[0].type, OSEV_CLOSE);
  EXPECT_EQ(d->window->closeRequested, 0);  // consumed by the pump
  d->closeHandler = 0;
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  push(quit);
  EXPECT_EQ(pump_all(), 1);
  EXPECT_EQ(posted().back().type, OSEV_CLOSE);
}

TEST_F(WindowEvents, NoCloseDisplayIgnoresTheCloseBox) {
  d->flags = DISPF_NOCLOSE;
  push_window(SDL_WINDOWEVENT_CLOSE);
  EXPECT_EQ(pump_all(), 0);
  EXPECT_EQ(g_os_event_count, 0);
}

TEST_F(WindowEvents, DroppedFilesBecomeOneEvent) {
  // Any reference other than the -1 used further down serves here: the handler is never called, it
  // only makes the window accept drops.
  d->handlers[SLOT_ONDROPFILE].functionRef = 5;
  SDL_Event e{};
  e.type = SDL_DROPBEGIN;
  e.drop.windowID = window_id;
  push(e);
  for (const char* f : {"/tmp/a", "/tmp/caf\xC3\xA9", "/tmp/c"}) {
    e.type = SDL_DROPFILE;
    // The receiver of an SDL drop event frees the file name with SDL_free, so each event needs its
    // own copy from SDL's allocator.
    e.drop.file = SDL_strdup(f);
    push(e);
  }
  e.type = SDL_DROPCOMPLETE;
  e.drop.file = nullptr;
  push(e);
  pump_all();
  ASSERT_EQ(g_os_event_count, 1);
  EXPECT_EQ(g_os_events[0].type, OSEV_DROP);
  const char* list = g_os_events[0].string;
  ASSERT_NE(list, nullptr);
  // The names are in Latin-1, each ended by a zero: 7 + 10 + 7 = 24 bytes. The length is given
  // because the constructor would otherwise stop at the first zero. One further zero, checked
  // below, ends the list.
  std::string expected("/tmp/a\0/tmp/caf\xE9\0/tmp/c\0", 24);
  EXPECT_EQ(std::string(list, expected.size() + 1), expected + std::string(1, '\0'));
  // Without a drop handler the window takes no drops.
  os_event_remove_through(nullptr, -1, 1);
  d->handlers[SLOT_ONDROPFILE].functionRef = -1;
  e.type = SDL_DROPFILE;
  e.drop.file = SDL_strdup("/tmp/x");
  push(e);
  e.type = SDL_DROPCOMPLETE;
  e.drop.file = nullptr;
  push(e);
  pump_all();
  EXPECT_EQ(g_os_event_count, 0);
}

TEST_F(WindowEvents, ResizeSettlesIntoOneEventAndAResize) {
  SDL_SetWindowSize(d->window->window, 100, 80);
  push_window(SDL_WINDOWEVENT_SIZE_CHANGED);
  pump_all();
  EXPECT_EQ(d->width, 64);  // not settled yet
  // pump_all moved the clock by only 10 ms a round, too little for the new size to settle; 200 ms
  // more is enough.
  g_now += 200;
  pump_all();
  EXPECT_EQ(d->width, 100);
  EXPECT_EQ(d->height, 80);
  auto p = posted();
  int resizes = 0;
  for (auto& e : p) resizes += e.type == OSEV_RESIZED;
  EXPECT_EQ(resizes, 1);
  EXPECT_EQ(d->window->resizePending, 0);  // the pump ran the resize
}

// The user may not shrink a window below 16 x 16, but a display asked
// smaller than that keeps its size: its window is not made bigger, and no
// resize of the display follows (one would rescale its picture and stop a
// running transition).
TEST_F(WindowEvents, ADisplaySmallerThanTheResizeLimitKeepsItsSize) {
  struct Size {
    int width, height;
  };
  // Too low, too narrow, and both at once. Each size is tried on a newly opened window and then by
  // resizing an open one.
  for (Size s : {Size{400, 10}, Size{3, 40}, Size{1, 1}}) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    for (bool reopen : {true, false}) {
      if (reopen) {
        os_close_window(d);
        d->width = s.width;
        d->height = s.height;
        ASSERT_EQ(os_open_window(d, 1, nullptr, nullptr), 0);
        window_id = SDL_GetWindowID(d->window->window);
      } else {
        // The pass before left the window at the small size, so it first goes back to 64 x 48 to
        // make the second resize a real change.
        d->width = 64;
        d->height = 48;
        os_resize_window(d);
        drain();
        d->width = s.width;
        d->height = s.height;
        os_resize_window(d);
      }
      // Asks SDL for the real window size, since d->width and d->height would not show that the
      // window had been made bigger.
      int width = 0, height = 0;
      SDL_GetWindowSize(d->window->window, &width, &height);
      EXPECT_EQ(width, s.width) << reopen;
      EXPECT_EQ(height, s.height) << reopen;
      os_event_remove_through(nullptr, -1, 1);
      pump_all();
      // Lets the settling delay pass, so that a resize still pending from the first pump would
      // show up in the second.
      g_now += 200;
      pump_all();
      EXPECT_EQ(d->width, s.width) << reopen;
      EXPECT_EQ(d->height, s.height) << reopen;
      for (const Posted& e : posted()) EXPECT_NE(e.type, OSEV_RESIZED) << reopen;
    }
  }
}

TEST_F(WindowEvents, MinimiseAndRestore) {
  push_window(SDL_WINDOWEVENT_MINIMIZED);
  push_window(SDL_WINDOWEVENT_RESTORED);
  pump_all();
  auto p = posted();
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p[0].type, OSEV_HIDDEN);
  EXPECT_EQ(p[1].type, OSEV_SHOWN);
  EXPECT_EQ(d->openState, DISPSTATE_OPEN);
}

TEST_F(WindowEvents, FastPathSkipsTheFullPumpFor10ms) {
  int due = 0;
  vxObjectId id{7, nullptr};
  // A timeout of 0 ms is due at once, so only a pump that skips the timers can leave it unfired.
  ASSERT_EQ(os_set_timer(TIMER_ADD_TIMEOUT, id, 0), 0);
  auto fired = [&]() {
    int kind;
    vxObjectId who;
    // Walks the fired timers, handing each returned node back in to get the next. The kind is
    // checked before the null test, so a timeout reported together with a null node still counts.
    for (vxOSTimer* t = os_next_fired_timer(nullptr, &kind, &who);; t = os_next_fired_timer(t, &kind, &who)) {
      if (kind == 1) return true;
      if (!t) return false;
    }
  };
  g_now += 3;  // within 10 ms of the last full pump
  os_handle_events(nullptr, 0);
  EXPECT_FALSE(fired());
  // Now 13 ms after the last full pump, so this call is a full one and handles the timers.
  g_now += 10;
  os_handle_events(nullptr, 0);
  EXPECT_TRUE(fired());
  (void)due;
}

// The press posts only its key event. The release posts the mode switch first and then its own key
// event, with code 274.
TEST_F(WindowEvents, CommandReturnAsksForTheOtherModeOnRelease) {
  push_key(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT);
  push_key(SDL_KEYUP, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT);
  for (int i = 0; i < 2; ++i) {
    g_now += 10;
    os_handle_events(nullptr, 0);
  }
  auto p = posted();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].type, OSEV_KEY);
  EXPECT_EQ(p[1].type, OSEV_MODESWITCHED);
  EXPECT_EQ(p[2].c, 274);
}

// The pump carries out the mode switch that each display's window asked for,
// in the order of the display list and with each display's own size.
TEST_F(WindowEvents, ThePumpCarriesOutEveryDisplaysModeSwitch) {
  // This display gets a window record but no open window; the request is kept in the record, which
  // is all the pump needs here.
  vxDisplay* second = new_display_record();
  ASSERT_NE(second, nullptr);
  second->width = 32;
  second->height = 24;
  ASSERT_EQ(os_alloc_window_record(second), 0);
  link_display(second);
  struct Switch {
    int mode, width, height;
  };
  // The hooks are plain function pointers, so their lambdas cannot capture; a static can be used
  // without capturing. It is cleared because it would outlive a repeated run of the test.
  static std::vector<Switch> switches;
  switches.clear();
  vxOSDisplayHooks hooks{};
  hooks.first = []() -> vxOSDisplay* { return display_list; };
  hooks.next = [](const vxOSDisplay* o) -> vxOSDisplay* { return static_cast<const vxDisplay*>(o)->next; };
  hooks.exists = [](const vxOSDisplay*) { return 1; };
  hooks.switch_mode = [](vxVMState*, int mode, int w, int h) { switches.push_back({mode, w, h}); };
  os_set_display_hooks(&hooks);
  // Both 0 and 1 are requests; -1 means none, and the pump puts it back once the switch is carried
  // out.
  d->window->pendingMode = 1;
  second->window->pendingMode = 0;
  pump_all();
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_EQ(switches[0].mode, 1);
  EXPECT_EQ(switches[0].width, 64);
  EXPECT_EQ(switches[0].height, 48);
  EXPECT_EQ(switches[1].mode, 0);
  EXPECT_EQ(switches[1].width, 32);
  EXPECT_EQ(switches[1].height, 24);
  EXPECT_EQ(d->window->pendingMode, -1);
  EXPECT_EQ(second->window->pendingMode, -1);
  // The hooks write to this test's own list, so they are taken out before the second display goes
  // and the fixture is torn down.
  os_set_display_hooks(nullptr);
  unlink_display(second);
  os_free_window_record(second);
  mem_free(second);
}

TEST_F(WindowEvents, QualifiersHaveTheSignBit) { EXPECT_EQ(unsigned(os_get_qualifiers()) & 0x80000000u, 0x80000000u); }

}  // namespace

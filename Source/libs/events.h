// The engine of the event library: key names, the legacy label events,
// buttons of background pictures, intervals and timeouts, the handler slots
// and the event dispatcher that turns timers, sound events, mouse motion,
// queued input and buttons into script callbacks inside the event waits.
#pragma once

#include <cstddef>

#include "core/types.h"
#include "libs/event_queue.h"
#include "libs/libs.h"

struct vxVMState;
struct vxDisplay;
struct vxBGPic;
struct vxLayer;
struct vxOSTimer;

// ---------------------------------------------------------------------------
// Key names
// ---------------------------------------------------------------------------
struct vxKeyName {
  const char* name;
  int code;
};
// The 43 rows in their fixed order: TAB ... PAUSE (rows 1-35), then the
// eight qualifiers. The order decides which row each search finds.
constexpr int VX_KEY_NAME_ROWS = 43;
constexpr int VX_KEY_NAME_PLAIN_ROWS = 35;  // without the qualifiers
extern const vxKeyName g_key_names[VX_KEY_NAME_ROWS];
// Searches rows 0 .. rows - 1 by name without regard to case: 1 and the
// code, or 0.
int key_code_of_name(const char* name, int rows, int* out_code);
// The name of the first row in [first, last) (0-based) with that code, or none.
const char* key_name_of_code(int code, int first, int last);
// The "key" text of a key message: a name from ESC to PAUSE, " " for SPACE,
// a line feed for ENTER and RETURN, eight blanks for TAB, else the code as
// one character. out holds at least 16 bytes.
void message_key_name(int code, char* out);
// The name a legacy key-down node is matched against: a name from TAB to
// PAUSE, else the code as one character. out holds at least 16 bytes.
void legacy_key_name(int code, char* out);

// ---------------------------------------------------------------------------
// Legacy label events
// ---------------------------------------------------------------------------
enum vxLegacyEventType : int {
  ONBUTTONOVER = 1,
  ONBUTTONCLICK = 2,
  ONKEYDOWN = 3,
  ONBUTTONRIGHTCLICK = 5,
  MOVEWINDOW = 6,
  SIZEWINDOW = 7,
  INACTIVEWINDOW = 8,
  ACTIVEWINDOW = 9,
  CLOSEWINDOW = 10,
  ONBUTTONCLICKALL = 11,
  ONBUTTONRIGHTCLICKALL = 12,
  ONBUTTONOVERALL = 13,
  ONKEYDOWNALL = 14,
};

struct vxLegacyEvent {
  vxLegacyEvent* next;
  int type;  // vxLegacyEventType
  int id;
  int x1, y1, x2, y2;  // display coordinates, bounds included
  char* key;           // ONKEYDOWN only
  int enabled;
};

struct vxLegacyState {
  vxLegacyEvent* head;  // creation order
  int allClick, allRightClick, allOver, allKeyDown;
  int eventCode;    // GetEventCode
  int lastKeyCode;  // WhileKeyDown
  vxLegacyEvent* mouseOn;
};
extern vxLegacyState g_legacy;

// The legacy functions accept any identifier and rectangle; only the key
// copies can fail (1000).
vxErrorCode legacy_create_button(int id, int x1, int y1, int x2, int y2);
void legacy_modify_button(int id, int x1, int y1, int x2, int y2);
void legacy_remove_button(int id);
vxErrorCode legacy_create_keydown(int id, const char* key);
vxErrorCode legacy_modify_keydown(int id, const char* key);
void legacy_remove_keydown(int id);
// EnableEvent / DisableEvent on the display's close flag, the ALL switches
// and the first node of that type and identifier.
void legacy_enable(vxDisplay* display, int type, int id, int on);
void legacy_clear();

// ---------------------------------------------------------------------------
// Buttons of background pictures
// ---------------------------------------------------------------------------
enum vxButtonType : int { SIMPLEBUTTON = 0, LAYERBUTTON = 1 };

enum vxButtonCallback : int {
  BUTTON_ONMOUSEOVER = 0,
  BUTTON_ONMOUSEOUT,
  BUTTON_ONMOUSEDOWN,
  BUTTON_ONMOUSEUP,
  BUTTON_ONRIGHTMOUSEDOWN,
  BUTTON_ONRIGHTMOUSEUP,
  BUTTON_ONMIDMOUSEDOWN,
  BUTTON_ONMIDMOUSEUP,
  VX_BUTTON_CALLBACKS
};
// The table keys of the callbacks, in their order.
extern const char* const g_button_callback_keys[VX_BUTTON_CALLBACKS];

struct vxBGPicButton {
  vxBGPicButton* next;  // newest first
  int type;             // vxButtonType
  int id;
  void* handle;
  int left, top, right, bottom;  // BGPic coordinates, bounds included
  int enabled;
  int leftPressed, rightPressed, middlePressed;
  int hover;
  int callbacks[VX_BUTTON_CALLBACKS];  // registry references, -1 none
  vxLayer* layer;                      // LAYERBUTTON
  int pixelExact;
  int activeWhileHidden;
  int userDataRef;
  vxBGPic* owner;  // the BGPic whose list holds it
};

// What MakeButton hands the engine once the script's arguments are read.
struct vxButtonSpec {
  vxNewObjectId id;
  int type;
  int left, top, right, bottom;
  vxLayer* layer;
  int pixelExact, activeWhileHidden;
  int callbacks[VX_BUTTON_CALLBACKS];
  int userDataRef;
};

// The button of the BGPic's list with this identifier (identifier and
// handle both equal): 0, or 1041 for a handle / 1188 with the number.
vxErrorCode find_button(vxBGPic* bgpic, vxObjectId id, vxBGPicButton** out);
// Puts a new button at the head of the BGPic's list; the record takes the
// spec's references over. 0, or 1000 (the references are then the caller's).
vxErrorCode add_button(vxBGPic* bgpic, const vxButtonSpec& spec, vxBGPicButton** out);
// Releases the button's references, unlinks it from its BGPic and frees it;
// every dispatcher cursor on it is cleared or moved first.
void delete_button(vxVMState* L, vxBGPicButton* button);
// Deletes every button of a BGPic that is being destroyed.
void free_bgpic_buttons(vxBGPic* bgpic);
// 1 when the point (window content coordinates of the display that shows
// the button's BGPic, divided here by that display's scale factors) is on
// the button.
int button_hit_test(const vxDisplay* display, int x, int y, const vxBGPicButton* button);
// Enabled, and for a layer button its layer shown or active while hidden.
int button_is_eligible(const vxBGPicButton* button);
// DumpButtons' report of the BGPic's buttons on standard output.
void dump_buttons(const vxBGPic* bgpic);

// ---------------------------------------------------------------------------
// Handler slots, intervals and timeouts
// ---------------------------------------------------------------------------
enum vxGlobalHandlerSlot : int {
  GSLOT_ONSAMPLELOOP = 0,
  GSLOT_ONSAMPLEEND,
  GSLOT_ONMUSICEND,
  GSLOT_ONAREXX,
};
// The table keys of the 21 display slots and the 4 process-wide ones.
extern const char* const g_display_handler_keys[];
extern const char* const g_global_handler_keys[VX_GLOBAL_HANDLER_COUNT];

struct vxTimedCallback {
  vxTimedCallback* next;
  int id;
  void* handle;
  int functionRef;
  int milliseconds;
  int userDataRef;
};
extern vxTimedCallback* g_intervals;
extern vxTimedCallback* g_timeouts;

enum vxTimedKind : int { TIMED_INTERVAL = 0, TIMED_TIMEOUT = 1 };
// Creates an interval or a timeout (replacing one with the same number)
// and starts its platform timer; the record takes the references over.
// 0, 1000 or the platform's error (the record then stays).
vxErrorCode add_timed_callback(vxVMState* L, int kind, vxNewObjectId id, int function_ref, int ms, int userdata_ref,
                               vxTimedCallback** out);
// Finds (identifier and handle both equal): 0, 1041, 1194 or 1195.
vxErrorCode find_timed_callback(int kind, vxObjectId id, vxTimedCallback** out);
vxErrorCode clear_interval(vxVMState* L, vxObjectId id);
vxErrorCode clear_timeout(vxVMState* L, vxObjectId id);
// A new period for an interval, kept in its record; 1055 for ms <= 0.
vxErrorCode change_interval(vxObjectId id, int ms);
// Tells the sound code which sound events a handler waits for.
void update_sound_handler_flags(vxVMState* L);

// ---------------------------------------------------------------------------
// The dispatcher
// ---------------------------------------------------------------------------
enum vxEventCallKind : int {
  CALL_NONE = 0,
  CALL_BUTTON = 1,
  CALL_KEY = 2,
  CALL_DISPLAY = 3,
  CALL_RESIZED = 4,
  CALL_MOVED = 5,
  CALL_INTERVAL = 6,
  CALL_TIMEOUT = 7,
  CALL_MOUSEMOVE = 8,
  CALL_SOUND = 9,
  CALL_LABEL = 11,
  CALL_MODESWITCH = 12,
  CALL_DROP = 13,
};

struct vxEventCall {
  vxDisplay* display;
  int kind;  // vxEventCallKind
  vxBGPicButton* button;
  int functionRef;
  int userDataRef;
  vxObjectId object;  // interval, timeout, sample or music
  int x, y;
  char action[32];
  char key[32];
  int time, starts;
  const char* dropList;
  int savedTop;
};

struct vxDispatchState {
  int state;  // resume point: 0, 1, 2, 3, 5, 6 or 7
  vxOSTimer* timerCursor;
  vxEventInfo current;
  int currentOwnsString;  // current.string is the dispatcher's to free
  vxBGPicButton* buttonCursor;
  vxBGPicButton* hitButton;
  vxBGPicButton* heldButton;
  vxDisplay* displayCursor;
};
extern vxDispatchState* g_dispatch;

// Runs the dispatcher until it made one call, asked for a label jump (-1,
// call kind 11) or ended a cycle (0 with state 0 and kind 0); a call's
// result is 0 or the callback's error code.
int dispatch_events(vxVMState* L, int no_over, vxEventCall* call);
// Calls the script function of a prepared call with its message table; the
// message stays on the stack below the function's results.
vxErrorCode call_event_callback(vxVMState* L, vxEventCall* call);
// The core of WaitEvent (wait 1) and CheckEvent (wait 0): a native
// function's answer (1 with the result table pushed, 0, -1 or an error code).
int wait_or_check_event(vxVMState* L, int wait);
// The display, a button or a BGPic goes away: cursors on it are cleared.
void dispatcher_forget_display(const vxDisplay* display);
void dispatcher_forget_button(vxBGPicButton* button, vxBGPicButton* predecessor);
// The mouse position in a display's content (not divided by its scale); the
// platform's attributes 6 and 7 unless a test installed a source.
using vxMousePositionFn = void (*)(const vxDisplay* display, int* x, int* y);
void set_mouse_position_source(vxMousePositionFn fn);  // none restores the platform's
void event_mouse_position(const vxDisplay* display, int* x, int* y);
// MouseX / MouseY: the position in the current display divided by its scale,
// 0 unless its open state is 1.
void current_display_mouse(int* x, int* y);
// 1 inside an event callback.
int in_event_callback(vxVMState* L);
// The registry's reference, released when not -1.
void release_ref(vxVMState* L, int ref);

// The machine that owns the event library's references (set when the
// library opens, cleared by free_event_objects).
extern vxVMState* g_event_vm;

// ---------------------------------------------------------------------------
// Waits (each blocks in os_wait_event and pumps with os_handle_events; a
// pump that asks to stop ends the wait)
// ---------------------------------------------------------------------------
enum vxMouseButton : int { MOUSE_LEFT = 0, MOUSE_RIGHT = 1, MOUSE_MIDDLE = 2 };
// A press and release of the mouse button; flushes the OS event queue.
vxErrorCode wait_mouse_click(vxVMState* L, int button);
// A press and release of the key (when held at the call, its release first);
// flushes the OS event queue.
vxErrorCode wait_key_click(vxVMState* L, int code);
// While the button (or the key) stays held.
void wait_while_mouse_held(vxVMState* L, int button);
void wait_while_key_held(vxVMState* L, int code);
// WhileMouseOn: 0, -2 (come back to the call after a label), or an error code.
int while_mouse_on(vxVMState* L);

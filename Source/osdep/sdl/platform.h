// Internal interfaces between the parts of the platform layer.
#pragma once

#include <string>

struct vxOSDisplay;
struct vxVMState;

// The message catalog the platform loads at start-up and frees at shutdown.
void load_message_catalog(const char* path);
void free_message_catalog();

// Start-up and shutdown of the parts built on top of the process services
// (windows, pointers, clipboard ...): each part adds its work here.
void os_platform_init_hook();
void os_platform_shutdown_hook();
// On X11: a send to a window that has just been closed (SDL's wake-up of its
// own event wait) no longer ends the process; other X errors as before.
// The first before the video starts (it stays under SDL's own handler, and
// is the one SDL puts back when its video ends), the second once the X11
// video runs (over SDL's handler while the video runs).
void os_filter_x_errors_under_video();
void os_filter_x_errors();

// 0 when requesters must not wait for an answer (no screen, or a test run).
int os_requesters_allowed();

// 1 once the video system runs (a real screen, or the offscreen driver).
int os_video_available();

// The displays through the hooks the display code registered (none before).
vxOSDisplay* os_display_first();
vxOSDisplay* os_display_next(const vxOSDisplay* display);
int os_display_exists(const vxOSDisplay* display);
int os_display_is_single(const vxOSDisplay* display);
int os_fullscreen_active();
int os_display_handles(const vxOSDisplay* display, int event_type);
void os_display_switch_mode(vxVMState* L, int fullscreen, int width, int height);
void os_display_resize(vxVMState* L, vxOSDisplay* display);
void os_display_repaint(vxOSDisplay* display);

struct vxCursor;
// The standard cursors (pointer.cpp): made when the video system starts,
// freed at shutdown; the arrow is every window's first cursor.
void os_create_standard_cursors();
void os_free_standard_cursors();
vxCursor* os_arrow_cursor();
// Gives a transparent window its shape from its mask or alpha map (draw.cpp).
void os_shape_window(vxOSDisplay* display);

// A helper program that the player runs and waits for: a requester, a
// clipboard tool, a program that Execute starts. Never through a shell.
struct vxToolRun {
  const char* const* argv;  // argv[0] is looked up on PATH when search_path is set
  int search_path = 1;
  const std::string* input = nullptr;  // written to its standard input (else /dev/null)
  std::string* output = nullptr;       // its standard output (else /dev/null)
  int quiet = 1;                       // its standard error goes to /dev/null (else the player's)
  int keep_streams = 0;                // standard input, output and error stay the player's
  int timeout_ms = 0;                  // killed past this time; 0 = no limit
};
// While it runs the window system's events are handled (pump_during_tool).
// Its exit status (0-255); TOOL_NOT_STARTED when it could not be started,
// TOOL_KILLED when it ran past its time and was killed, TOOL_SIGNALLED when
// a signal ended it.
constexpr int TOOL_NOT_STARTED = -1;
constexpr int TOOL_KILLED = -2;
constexpr int TOOL_SIGNALLED = -3;
int run_tool(const vxToolRun& run);
// One round of the window system's events while a helper runs: windows are
// repainted, timers marked, the clipboard answers the requests of other
// programs; input to the player's windows is dropped.
void pump_during_tool();
// Collects the programs that Run started and that have ended (the pump calls
// it once a second).
void reap_launched_children();
// The clipboard changed through the player: a clipboard-changed event for
// every display with a clipboard-change handler, and the activation check
// takes the new contents as seen.
void post_clipboard_changed();

// The platform record of a display window and the window-system state that
// the window, drawing, pointer, input and pump code share.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "osdep/os.h"

struct vxOSDisplay;
struct vxBitmap;
struct vxAlphaChannel;

constexpr int VX_WINDOW_DIRTY_RECTS = 32;

// One per display, allocated zeroed with the display (mem_alloc) and freed
// with it; its window exists between os_open_window and os_close_window.
struct vxOSWindow {
  SDL_Window* window;
  // Flags raised by the window handler, consumed by the next full pump.
  int closeRequested, resizePending, ctrlC, escape;
  int pointerHidden;
  int pendingMode;  // -1 none, 0 windowed, 1 full screen
  int transparent;  // the window has a shape from a mask or alpha channel
  int shaped;       // the window system took the shape
  vxCursor* cursor;
  vxBitmap* windowBuffer;  // transparent windows: the composed image
  vxAlphaChannel* alphaMap;
  uint64_t lastRefreshUs;
  // The window system reports moves and resizes as a stream of events while
  // the user drags; they count as done once the bounds stay put.
  int moveSeen, sizeSeen;
  uint64_t moveStampMs, sizeStampMs;
  int minimizeRequested;  // os_minimize_window asked for the next minimise
  // Rectangles drawn since the window was last updated.
  SDL_Rect dirty[VX_WINDOW_DIRTY_RECTS];
  int dirtyCount;
  int dirtyAll;
  // The Latin-1 code typed with each key, so that its release posts the same.
  uint16_t typed[SDL_NUM_SCANCODES];
};

// The display whose window this is, or none.
vxOSDisplay* display_of_window(SDL_Window* window);
vxOSDisplay* display_of_window_id(Uint32 id);
// Marks a rectangle of the window as drawn (clipped by the caller).
void window_mark_dirty(vxOSWindow* w, int x, int y, int width, int height);
// Shows the rectangles drawn since the last update.
void window_flush(vxOSWindow* w);
// Shows the drawing of every open window (each full pump).
void flush_all_windows();
// The surface of an open window, or none.
SDL_Surface* window_surface(vxOSDisplay* display);

// The pump's handling of one event (mouse, keys, window changes, drops).
void dispatch_platform_event(const SDL_Event& e);
// Moves and resizes that have settled become events (each full pump).
void settle_window_bounds(uint64_t now_ms);
// Abort switches, read by the pump.
extern int g_ctrlc_quit, g_escape_quit, g_leftmouse_quit;
// Pacing: the screen's refresh rate, the pacing rate and the limit flag.
extern int g_refresh_rate, g_pacing_rate, g_fps_limit_set;
// The current cursor for a display (blank while hidden, else its own).
void apply_display_cursor(vxOSDisplay* display);
// Window borders measured on the last framed window (the window manager's).
extern int g_border_left, g_border_top, g_border_right, g_border_bottom;
// Microseconds of the monotonic clock that paces refreshes.
uint64_t window_clock_us();

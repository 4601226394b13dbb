// Display windows and screen modes: one SDL window per open display, placed
// by its outer frame, sized by its content, with the features its flags ask
// for; border sizes, titles, minimising, drop targets, fades, screen modes,
// the usable screen area and the start-up screen.
#include <SDL.h>

#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "gfx/bitmap.h"
#include "libs/event_queue.h"
#include "osdep/os.h"
#include "osdep/sdl/platform.h"
#include "osdep/sdl/text.h"
#include "osdep/sdl/window.h"

int g_border_left = 0, g_border_top = 0, g_border_right = 0, g_border_bottom = 0;
int g_refresh_rate = 0, g_pacing_rate = 0, g_fps_limit_set = 0;

namespace {

const char* kDisplayKey = "vx.display";
int g_ui_mode_changed = 0;
int g_usable_area = 0;
int g_no_menubar_offset = 0;
int g_mode_switched = 0;
SDL_DisplayMode g_switched_mode{};
constexpr uint64_t kSettleMs = 150;

// The user may not shrink a window below 16 x 16. The limit is for the
// user's hand only: SDL holds the window itself to it, so a display asked
// smaller gets a limit no bigger than its own size, and its window the size
// asked (a window bigger than its display would settle into a resize that
// nobody asked for).
constexpr int kMinWindowSide = 16;
void set_resize_limit(SDL_Window* win, int width, int height) {
  SDL_SetWindowMinimumSize(win, width < kMinWindowSide ? (width < 1 ? 1 : width) : kMinWindowSide,
                           height < kMinWindowSide ? (height < 1 ? 1 : height) : kMinWindowSide);
}

// The window manager tells the frame sizes only once a window is mapped; the
// last framed window's values serve for windows that are not open yet.
void measure_borders(SDL_Window* win) {
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(win, &top, &left, &bottom, &right) == 0) {
    g_border_left = left;
    g_border_top = top;
    g_border_right = right;
    g_border_bottom = bottom;
  }
}

void read_refresh_rate() {
  SDL_DisplayMode mode;
  if (SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0) g_refresh_rate = mode.refresh_rate;
  if (g_refresh_rate == 0) g_refresh_rate = 60;
  // Opening a window cancels a frame-rate limit set before.
  g_pacing_rate = g_refresh_rate;
  g_fps_limit_set = 0;
}

bool in_regions(const vxDisplayRegion* r, int count, const SDL_Point* p) {
  for (int i = 0; i < count; ++i)
    if (p->x >= r[i].x && p->x < r[i].x + r[i].width && p->y >= r[i].y && p->y < r[i].y + r[i].height) return true;
  return false;
}

// The drag and size regions of a borderless window, asked by the window
// system on every press.
SDL_HitTestResult SDLCALL hit_test(SDL_Window* win, const SDL_Point* p, void*) {
  vxOSDisplay* d = display_of_window(win);
  if (!d || !(d->flags & DISPF_BORDERLESS)) return SDL_HITTEST_NORMAL;
  if (!(d->flags & DISPF_FIXED) && in_regions(d->dragRegions, d->dragRegionCount, p)) return SDL_HITTEST_DRAGGABLE;
  if ((d->flags & DISPF_SIZEABLE) && in_regions(d->sizeRegions, d->sizeRegionCount, p))
    return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
  return SDL_HITTEST_NORMAL;
}

}  // namespace

void os_update_window_regions(vxOSDisplay* display) {
  vxOSWindow* w = display->window;
  if (!w || !w->window) return;
  SDL_SetWindowHitTest(w->window, (display->flags & DISPF_BORDERLESS) ? hit_test : nullptr, nullptr);
}

vxOSDisplay* display_of_window(SDL_Window* window) {
  if (!window) return nullptr;
  auto* d = static_cast<vxOSDisplay*>(SDL_GetWindowData(window, kDisplayKey));
  return d && os_display_exists(d) ? d : nullptr;
}

vxOSDisplay* display_of_window_id(Uint32 id) { return display_of_window(SDL_GetWindowFromID(id)); }

vxErrorCode os_alloc_window_record(vxOSDisplay* display) {
  auto* w = static_cast<vxOSWindow*>(mem_alloc(sizeof(vxOSWindow), 1));
  if (!w) return ERR_OUT_OF_MEMORY;
  w->pendingMode = -1;
  w->cursor = os_arrow_cursor();
  display->window = w;
  return 0;
}

void os_free_window_record(vxOSDisplay* display) {
  if (!display->window) return;
  os_close_window(display);
  mem_free(display->window);
  display->window = nullptr;
}

vxErrorCode os_open_window(vxOSDisplay* display, int active, vxMask* shape_mask, vxAlphaChannel* shape_alpha) {
  vxOSWindow* w = display->window;
  if (!w) return ERR_OPEN_WINDOW;
  if (w->window) os_close_window(display);
  if (!os_video_available()) return ERR_OPEN_WINDOW;
  w->transparent = shape_mask || shape_alpha ? 1 : 0;
  if (w->transparent) {
    w->alphaMap = alpha_new(display->width, display->height, 0);
    if (!w->alphaMap) return ERR_OUT_OF_MEMORY;
    vxAlphaChannel* a = w->alphaMap;
    if (shape_mask) {
      for (int y = 0; y < a->height; ++y)
        for (int x = 0; x < a->width; ++x)
          a->data[size_t(y) * a->bytes_per_row + x] = bitmap_read_pixel(shape_mask, x, y, 1) ? 255 : 0;
    } else {
      // The given plane may be smaller than the display: what it lacks is opaque.
      std::memset(a->data, 255, size_t(a->bytes_per_row) * a->height);
      int rows = shape_alpha->height < a->height ? shape_alpha->height : a->height;
      int cols = shape_alpha->width < a->width ? shape_alpha->width : a->width;
      for (int y = 0; y < rows; ++y)
        std::memcpy(a->data + size_t(y) * a->bytes_per_row, shape_alpha->data + size_t(y) * shape_alpha->bytes_per_row,
                    size_t(cols));
    }
    w->windowBuffer = bitmap_new(display->width, display->height);
    if (!w->windowBuffer) return ERR_OUT_OF_MEMORY;
  }
  read_refresh_rate();

  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (display->flags & DISPF_BORDERLESS) flags |= SDL_WINDOW_BORDERLESS;
  if (display->flags & DISPF_SIZEABLE) flags |= SDL_WINDOW_RESIZABLE;
  std::string title = latin1_to_utf8(display->title);
  bool framed = !(display->flags & DISPF_BORDERLESS);
  int left = framed ? g_border_left : 0, top = framed ? g_border_top : 0;
  int x = display->x + left, y = display->y + top;
  SDL_Window* win = nullptr;
  if (w->transparent) {
    win = SDL_CreateShapedWindow(title.c_str(), unsigned(x), unsigned(y), unsigned(display->width),
                                 unsigned(display->height), flags | SDL_WINDOW_BORDERLESS);
    w->shaped = win ? 1 : 0;
  }
  if (!win) win = SDL_CreateWindow(title.c_str(), x, y, display->width, display->height, flags);
  if (!win) return ERR_OPEN_WINDOW;
  w->window = win;
  SDL_SetWindowData(win, kDisplayKey, display);
  set_resize_limit(win, display->width, display->height);
  os_update_window_regions(display);
  if (w->shaped) os_shape_window(display);
  SDL_ShowWindow(win);
  if (active) SDL_RaiseWindow(win);
  if (framed) {
    measure_borders(win);
    os_get_border_sizes(display);
    SDL_SetWindowPosition(win, display->x + display->borderLeft, display->y + display->borderTop);
  }
  w->pendingMode = -1;
  w->moveSeen = w->sizeSeen = 0;
  w->lastRefreshUs = window_clock_us();
  w->dirtyCount = 0;
  w->dirtyAll = 0;
  return 0;
}

void os_close_window(vxOSDisplay* display) {
  vxOSWindow* w = display->window;
  if (!w) return;
  if (w->window) {
    SDL_SetWindowData(w->window, kDisplayKey, nullptr);
    SDL_DestroyWindow(w->window);
    w->window = nullptr;
  }
  if (w->windowBuffer) bitmap_free(w->windowBuffer);
  alpha_free(w->alphaMap);
  w->windowBuffer = nullptr;
  w->alphaMap = nullptr;
  w->transparent = w->shaped = 0;
  std::memset(w->typed, 0, sizeof w->typed);
}

void os_get_border_sizes(vxOSDisplay* display) {
  if (display->flags & DISPF_BORDERLESS) {
    display->borderLeft = display->borderTop = display->borderWidth = display->borderHeight = 0;
    return;
  }
  if (display->window && display->window->window) measure_borders(display->window->window);
  display->borderLeft = g_border_left;
  display->borderTop = g_border_top;
  display->borderWidth = g_border_left + g_border_right;
  display->borderHeight = g_border_top + g_border_bottom;
}

int os_check_window_size(vxOSDisplay*, int, int, int, int) { return 1; }

void os_move_window(vxOSDisplay* display) {
  vxOSWindow* w = display->window;
  if (!w || !w->window) return;
  SDL_SetWindowPosition(w->window, display->x + display->borderLeft, display->y + display->borderTop);
}

void os_resize_window(vxOSDisplay* display) {
  vxOSWindow* w = display->window;
  if (!w || !w->window) return;
  set_resize_limit(w->window, display->width, display->height);
  SDL_SetWindowSize(w->window, display->width, display->height);
  os_move_window(display);
  w->dirtyAll = 1;
}

void os_set_window_title(vxOSDisplay* display) {
  vxOSWindow* w = display->window;
  if (!w || !w->window) return;
  SDL_SetWindowTitle(w->window, latin1_to_utf8(display->title).c_str());
}

int os_minimize_window(vxOSDisplay* display, int minimize) {
  vxOSWindow* w = display->window;
  if (!w || !w->window || os_fullscreen_active()) return 0;
  if (minimize) {
    w->minimizeRequested = 1;
    SDL_MinimizeWindow(w->window);
  } else {
    SDL_RestoreWindow(w->window);
  }
  return 0;
}

void os_activate_window(vxOSDisplay* display) {
  vxOSWindow* w = display->window;
  if (w && w->window) SDL_RaiseWindow(w->window);
}

// Drops are enabled for the whole program; the input handler passes over
// drops on displays without a drop handler.
int os_set_drop_target(vxOSDisplay*) { return 0; }

// Screen-wide fades do not exist on a Linux desktop; a fade is a no-op whose
// token stays 0, so the fade-in does nothing either.
void os_fade_out(void** token, int) {
  if (token) *token = nullptr;
}
void os_fade_in(void*, int) {}

// A real screen-mode switch is not done (the X server may not offer one and
// Wayland has none): the mode is checked and remembered, and full screen is
// a borderless window over a black backdrop that covers the desktop.
vxErrorCode os_switch_display_mode(int width, int height, int) {
  if (!os_video_available()) return ERR_OPEN_SCREEN;
  SDL_DisplayMode want{};
  want.w = width;
  want.h = height;
  if (SDL_GetNumDisplayModes(0) > 0 && !SDL_GetClosestDisplayMode(0, &want, &g_switched_mode)) {
    // No mode of that size: the desktop's own serves.
    if (SDL_GetDesktopDisplayMode(0, &g_switched_mode) != 0) return ERR_OPEN_SCREEN;
  }
  g_mode_switched = 1;
  return 0;
}

void os_restore_display_mode() { g_mode_switched = 0; }

// The desktop's panels are the window manager's; a window that covers the
// screen covers them, so only the flag is kept.
void os_set_ui_mode(int mode) {
  if (mode == 0 && !g_ui_mode_changed) return;
  g_ui_mode_changed = mode == 1 || mode == 2 ? 1 : 0;
}

void os_prepare_startup_screen(int mode, int backfill_kind, int hide_title_bar) {
  if (mode == 1 && backfill_kind == 0) {
    g_usable_area = 1;
  } else if (hide_title_bar == 1 || mode != 1) {
    g_no_menubar_offset = 1;
  }
}

void os_get_usable_screen_rect(vxScreenRect* rect) {
  SDL_Rect r{0, 0, 640, 480};
  if (os_video_available()) {
    if (g_usable_area) {
      if (SDL_GetDisplayUsableBounds(0, &r) != 0) SDL_GetDisplayBounds(0, &r);
    } else {
      SDL_GetDisplayBounds(0, &r);
    }
  }
  // There is no menu bar above the desktop, so no offset for one either.
  rect->x = r.x;
  rect->y = r.y;
  rect->width = r.w;
  rect->height = r.h;
}

// Reading the screen back needs the X server's help, which SDL does not
// offer; the grab answers none and its callers report it.
// SDL cannot read the screen: the desktop is composed from what the player's
// own windows show, at their places, black elsewhere.
vxBitmap* os_grab_desktop(int x, int y, int width, int height, int) {
  if (width < 1 || height < 1) return nullptr;
  vxBitmap* b = bitmap_new(width, height);
  if (!b) return nullptr;
  bitmap_fill_rect(b, 0, 0, width, height, 0);
  for (vxOSDisplay* d = os_display_first(); d; d = os_display_next(d)) {
    SDL_Surface* shown = window_surface(d);
    if (!shown || !d->window || !d->window->window || d->openState != DISPSTATE_OPEN) continue;
    // Whatever the window surface's layout, it is read as 0x00RRGGBB words.
    SDL_Surface* s = SDL_ConvertSurfaceFormat(shown, SDL_PIXELFORMAT_RGB888, 0);
    if (!s) continue;
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(d->window->window, &wx, &wy);
    for (int row = 0; row < s->h; ++row) {
      int64_t ty = int64_t(wy) + row - y;
      if (ty < 0 || ty >= height) continue;
      const auto* src =
          reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) + size_t(row) * s->pitch);
      auto* dst = static_cast<uint32_t*>(b->pixels) + size_t(ty) * size_t(width);
      for (int col = 0; col < s->w; ++col) {
        int64_t tx = int64_t(wx) + col - x;
        if (tx >= 0 && tx < width) dst[tx] = src[col] & 0xFFFFFF;
      }
    }
    SDL_FreeSurface(s);
  }
  return b;
}

void settle_window_bounds(uint64_t now_ms) {
  for (vxOSDisplay* d = os_display_first(); d; d = os_display_next(d)) {
    vxOSWindow* w = d->window;
    if (!w || !w->window) continue;
    if (w->moveSeen && now_ms - w->moveStampMs >= kSettleMs) {
      w->moveSeen = 0;
      int x, y;
      SDL_GetWindowPosition(w->window, &x, &y);
      x -= d->borderLeft;
      y -= d->borderTop;
      if (x != d->x || y != d->y) {
        if (d->flags & DISPF_FIXED) {
          // The window manager moved a window that must stay put: back it goes.
          os_move_window(d);
        } else {
          d->x = x;
          d->y = y;
          os_event_post(d, OSEV_MOVED, 0, 0, 0, nullptr);
        }
      }
    }
    if (w->sizeSeen && now_ms - w->sizeStampMs >= kSettleMs) {
      w->sizeSeen = 0;
      int width, height;
      SDL_GetWindowSize(w->window, &width, &height);
      if (width != d->width || height != d->height) {
        d->width = width;
        d->height = height;
        int x, y;
        SDL_GetWindowPosition(w->window, &x, &y);
        d->x = x - d->borderLeft;
        d->y = y - d->borderTop;
        w->resizePending = 1;
        w->dirtyAll = 1;
        os_event_post(d, OSEV_RESIZED, 0, 0, 0, nullptr);
      }
    }
  }
}

// Platform attributes: the screen's size and depth, the mouse position in a
// display, the pacing rate, the usable screen area and the abort switches;
// every other number is a plane attribute of the object passed.
#include <SDL.h>

#include "gfx/bitmap.h"
#include "osdep/os.h"
#include "osdep/sdl/platform.h"
#include "osdep/sdl/window.h"

int g_ctrlc_quit = 1, g_escape_quit = 0, g_leftmouse_quit = 0;

namespace {

SDL_DisplayMode desktop_mode() {
  SDL_DisplayMode m{};
  if (!os_video_available() || SDL_GetDesktopDisplayMode(0, &m) != 0) {
    m.w = 640;
    m.h = 480;
    m.format = SDL_PIXELFORMAT_RGB888;
  }
  return m;
}

int mouse_in_display(vxOSDisplay* d, bool want_x) {
  // The window under the pointer knows where it is from its own motion
  // events; the global state is only refreshed by the devices' raw motion,
  // so it misses a pointer that was warped (by the window system or a tool).
  if (os_video_available() && d && d->window && d->window->window && SDL_GetMouseFocus() == d->window->window) {
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    return want_x ? x : y;
  }
  int gx = 0, gy = 0;
  if (os_video_available()) SDL_GetGlobalMouseState(&gx, &gy);
  int ox, oy;
  if (d && d->window && d->window->window) {
    // SDL places windows by their content, so its position is the content's.
    SDL_GetWindowPosition(d->window->window, &ox, &oy);
  } else if (d) {
    ox = d->x + d->borderLeft;
    oy = d->y + d->borderTop;
  } else {
    ox = oy = 0;
  }
  return want_x ? gx - ox : gy - oy;
}

}  // namespace

intptr_t os_get_attribute(void* object, int attribute) {
  switch (attribute) {
    case OSATTR_SCREEN_DEPTH: {
      // Reported as bytes per pixel times 8: a 24-bit X visual keeps its
      // pixels in 32-bit words, as the player's own pictures do.
      int bytes = SDL_BYTESPERPIXEL(desktop_mode().format);
      return bytes ? bytes * 8 : 32;
    }
    case OSATTR_MOUSE_X: return mouse_in_display(static_cast<vxOSDisplay*>(object), true);
    case OSATTR_MOUSE_Y: return mouse_in_display(static_cast<vxOSDisplay*>(object), false);
    case OSATTR_POINTER_WIDTH:
    case OSATTR_POINTER_HEIGHT: return 16;
    case OSATTR_SCREEN_WIDTH: return desktop_mode().w;
    case OSATTR_SCREEN_HEIGHT: return desktop_mode().h;
    case OSATTR_FPS: return g_pacing_rate;
    case OSATTR_CONSOLE: return 1;
    case OSATTR_MENUBAR_HEIGHT: return 0;
    case OSATTR_USABLE_RECT:
      if (object) os_get_usable_screen_rect(static_cast<vxScreenRect*>(object));
      return 0;
    default: return object ? bitmap_get_attr(object, attribute) : 0;
  }
}

intptr_t os_set_attribute(void* object, int attribute, intptr_t value) {
  switch (attribute) {
    case OSATTR_CTRLC_QUIT: g_ctrlc_quit = value ? 1 : 0; break;
    case OSATTR_LEFTMOUSE_QUIT: g_leftmouse_quit = value ? 1 : 0; break;
    case OSATTR_ESCAPE_QUIT: g_escape_quit = value ? 1 : 0; break;
    case OSATTR_FPS:
      if (value > 0) {
        g_fps_limit_set = 1;
        g_pacing_rate = value > 1000000 ? 1000000 : int(value);
      } else {
        g_fps_limit_set = 0;
        g_pacing_rate = g_refresh_rate;
      }
      break;
    default: break;
  }
  return reinterpret_cast<intptr_t>(object);
}

/*
 * Lets a test read back what a display drew: the rectangles its window has recorded, which are
 * cleared as they are read, and the colour of a single pixel of the window's surface.
 */
#include "support/window_probe.h"

#include <SDL.h>

#include "display/display.h"
#include "osdep/sdl/window.h"

namespace vxtest {

std::vector<WindowRect> take_window_rects(vxDisplay* display) {
  std::vector<WindowRect> rects;
  if (!display || !display->window) return rects;
  vxOSWindow* w = display->window;
  for (int i = 0; i < w->dirtyCount; ++i) rects.push_back({w->dirty[i].x, w->dirty[i].y, w->dirty[i].w, w->dirty[i].h});
  // A set dirtyAll has no rectangle of its own and becomes an extra last entry of four times -1.
  if (w->dirtyAll) rects.push_back({-1, -1, -1, -1});
  w->dirtyCount = 0;
  w->dirtyAll = 0;
  return rects;
}

unsigned window_pixel(vxDisplay* display, int x, int y) {
  SDL_Surface* s = window_surface(display);
  if (!s || x < 0 || y < 0 || x >= s->w || y >= s->h || s->format->BytesPerPixel != 4) return 0;
  // pitch counts bytes, so the row is found on a byte pointer before x indexes whole 32-bit
  // pixels.
  Uint32 v = reinterpret_cast<const Uint32*>(static_cast<const uint8_t*>(s->pixels) + size_t(y) * s->pitch)[x];
  Uint8 r = 0, g = 0, b = 0;
  SDL_GetRGB(v, s->format, &r, &g, &b);
  return unsigned(r) << 16 | unsigned(g) << 8 | b;
}

}  // namespace vxtest

#include "support/window_probe.h"

#include "display/display.h"
#include "osdep/sdl/window.h"

namespace vxtest {

std::vector<WindowRect> take_window_rects(vxDisplay* display) {
  std::vector<WindowRect> rects;
  if (!display || !display->window) return rects;
  vxOSWindow* w = display->window;
  for (int i = 0; i < w->dirtyCount; ++i) rects.push_back({w->dirty[i].x, w->dirty[i].y, w->dirty[i].w, w->dirty[i].h});
  if (w->dirtyAll) rects.push_back({-1, -1, -1, -1});
  w->dirtyCount = 0;
  w->dirtyAll = 0;
  return rects;
}

}  // namespace vxtest

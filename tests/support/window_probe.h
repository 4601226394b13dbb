// The rectangles a display's window received since they were last taken:
// how tests count refreshes (the window's own record of what was drawn);
// and what the window's surface holds.
#pragma once

#include <vector>

struct vxDisplay;

namespace vxtest {

struct WindowRect {
  int x, y, width, height;
  bool operator==(const WindowRect&) const = default;
};

// The rectangles drawn into the window since the last call (and forgets
// them); empty for a display without an open window.
std::vector<WindowRect> take_window_rects(vxDisplay* display);
// The colour 0xRRGGBB of a pixel of the window's surface (0 without one or
// outside it).
unsigned window_pixel(vxDisplay* display, int x, int y);

}  // namespace vxtest

// What an applet asks of the screen at start-up: the backfill backdrop and
// the screen mode. The applet record keeps these
// (core/applet.h); the start-up hands them to the display code.
#pragma once

#include "core/types.h"
#include "osdep/os.h"

// The start-up display's backfill, one block that the display code receives whole.
struct vxBackfill {
  int kind;  // 0 none, 1 colour, 2 gradient, 3 texture, 4 picture
  int startColour;
  int endColour;
  int pictureX, pictureY;
  int brush;
  int scalePicture;
  int pictureTransparency;
  char brushFile[VX_PATH_MAX];
  int displayFilled;
};

// The applet's screen settings that the start-up displays, the full-screen
// geometry and the mode switches read.
struct vxStartupScreen {
  int desktop;                                 // the applet runs on the desktop
  int displayMode;                             // 0 default, 1 windowed, 2 full screen, 3 ask, 4-6 as 2
  int hideTitleBar;                            // -1 not given
  int screenWidth, screenHeight, screenDepth;  // 0 the desktop's, -1 the window's
  vxBackfill backfill;
};

// The settings that CreateDisplay reads (the desktop's display 1) until the
// start-up displays open; the start-up sets them once the applet is read.
void set_startup_screen(const vxStartupScreen& screen);
const vxStartupScreen& startup_screen();

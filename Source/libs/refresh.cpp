// The repaint of a whole display from its shown background picture, and the
// look-up of the run's start-up configuration.
#include "display/display.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "libs/libs.h"
#include "objects/bgpic.h"
#include "vm/vmaux.h"

void show_front_buffer(vxDisplay* display, int show, int flags);

void refresh_whole_display(vxDisplay* d, int flags) {
  if (!d) return;
  if (d->doubleBuffer || d->doubleBufferSuspended) {
    show_front_buffer(d, 1, flags);
    return;
  }
  vxBGPic* b = d->bgpic;
  if (!b || !d->backBuffer) return;
  REDRAW(d, b, d->backBuffer, 0, 0, b->curWidth, b->curHeight, 0, 0);
  refresh_display_area(d->backBuffer, 0, 0, d, 0, 0, b->curWidth, b->curHeight, flags | 9);
}

vxStartupConfig* get_command_line_info(vxVMState* L) {
  return static_cast<vxStartupConfig*>(vmaux_registry_get_pointer(L, "clargs"));
}

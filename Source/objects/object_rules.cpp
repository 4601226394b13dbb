// The output-target test shared by the picture objects.
#include "objects/object_rules.h"

#include "display/display.h"
#include "objects/bgpic.h"

// Holds the counter that object lists raise on changes, and tests whether drawing goes into a
// given object by comparing it with the selection recorded in current_bgpic.
uint64_t g_object_list_epoch = 1;

int is_selected_output(int selection_type, vxObjectId id, int frame) {
  vxDisplay* d = current_display;
  vxBGPic* sel = current_bgpic;
  if (!d || !sel) return 0;
  if (d->outputMode != OUTPUT_OFFSCREEN && d->outputMode != OUTPUT_MASK && d->outputMode != OUTPUT_ALPHA) return 0;
  if (sel->selType != selection_type || sel->id != id.id || sel->handle != id.handle) return 0;
  return frame < 0 || sel->selFrame == frame;
}

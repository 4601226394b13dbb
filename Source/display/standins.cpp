// Stand-ins for the parts of the display code that are not built yet: the
// layers library.
#include "core/errors.h"
#include "core/library.h"
#include "core/standin.h"
#include "display/display.h"
#include "display/layer_engine.h"
#include "display/object_attributes.h"
#include "display/output.h"
#include "display/shutdown.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"

VX_STANDIN void free_layers_library() {}
VX_STANDIN vxErrorCode open_layers_library(vxVMState*) { return 0; }

// The layers library answers the attributes of layers; until it is built
// no layer is found.
VX_STANDIN int get_layer_attribute(vxVMState*, int, int, int) {
  if (!current_display || !current_display->layersOn) return ERR_LAYERS_REQUIRED;
  return ERR_LAYER_OUT_OF_RANGE;
}

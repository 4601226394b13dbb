// Stand-ins for the parts of the display code that are not built yet:
// asynchronous drawing objects, clip regions, pointers and the layers
// library.
#include "core/library.h"
#include "core/standin.h"
#include "display/async_draw.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "display/shutdown.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"

VX_STANDIN void free_layers_library() {}
VX_STANDIN vxErrorCode open_layers_library(vxVMState*) { return 0; }

VX_STANDIN int display_has_async_draws(const vxDisplay*) { return 0; }
VX_STANDIN void free_all_async_draws() {}
VX_STANDIN void broadcast_async_control(int, void*) {}
VX_STANDIN vxBGPic* find_transition_bgpic() { return nullptr; }
VX_STANDIN int is_async_draw_object(vxLayer*) { return 0; }

VX_STANDIN vxClipRegion* transform_clip_region(vxClipRegion*, double, double, const double*, const double*, int, int) {
  return nullptr;
}
VX_STANDIN void free_clip_region_mask(vxClipRegion*) {}
VX_STANDIN void free_detached_clip_regions() {}

VX_STANDIN vxCursor* pointer_image_cursor(vxPointerImage*) { return nullptr; }

// Stand-ins for the parts of the display code that are not built yet: the
// layer engine (a redraw that composes the background only), asynchronous
// drawing objects, pointers and the layers library.
#include "core/library.h"
#include "core/standin.h"
#include "display/display.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "display/shutdown.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"

VX_STANDIN void free_layers_library() {}
VX_STANDIN vxErrorCode open_layers_library(vxVMState*) { return 0; }

#include "display/layer_lookup.h"
VX_STANDIN int find_layer_index_by_name(const char*) { return 0; }

VX_STANDIN void REDRAW(vxDisplay* display, vxBGPic* bgpic, vxBitmap* destination, int x, int y, int width, int height,
                       int, int flags) {
  if (!bgpic || !destination || width <= 0 || height <= 0 || x < 0 || y < 0 || (flags & REDRAW_SPRITESONLY)) return;
  int bw = (flags & REDRAW_SCRIPTSIZE) ? bgpic->scaledWidth : bgpic->curWidth;
  int bh = (flags & REDRAW_SCRIPTSIZE) ? bgpic->scaledHeight : bgpic->curHeight;
  vxBitmap* source = (flags & REDRAW_SCRIPTSIZE) ? bgpic->scaledBitmap : bgpic->curBitmap;
  if (!(flags & (REDRAW_SCRIPTSIZE | REDRAW_FROMBGPIC)) && display &&
      ((flags & REDRAW_FROMPICTURE) || display->bgpic == bgpic))
    source = display->pictureBuffer;
  if (!source) return;
  if (int64_t(x) + width > bw) width = bw - x;
  if (int64_t(y) + height > bh) height = bh - y;
  BLTBITMAP(source, x, y, destination, x, y, width, height);
}
VX_STANDIN void free_all_layers(vxVMState*, vxBGPic*, int, int) {}
VX_STANDIN void flush_dirty_rects(vxDirtyRects*) {}
VX_STANDIN void clear_pending_layers(vxBGPic*) {}
VX_STANDIN void push_top_layer_rect(vxDirtyRects*, vxBGPic*) {}
VX_STANDIN vxErrorCode rerender_layer_image(vxVMState*, vxLayer*, vxRefreshRect*, int, int, int, int, int, int,
                                            const vxTransform*, int) {
  return 0;
}
VX_STANDIN int count_layers(vxBGPic* bgpic) { return bgpic ? list_count(&bgpic->layers) : 0; }
VX_STANDIN vxErrorCode render_all_layers(vxVMState*, vxDisplay*, vxBGPic*) { return 0; }
VX_STANDIN vxErrorCode unscale_bgpic(vxVMState*, vxBGPic*) { return 0; }

VX_STANDIN int display_has_async_draws(const vxDisplay*) { return 0; }
VX_STANDIN void free_all_async_draws() {}
VX_STANDIN vxCursor* pointer_image_cursor(vxPointerImage*) { return nullptr; }

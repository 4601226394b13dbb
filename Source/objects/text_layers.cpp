// Text layers rendered again by the layer engine: TEXTOUT and PRINT layers
// replay their formatting through the formatter under the layer's
// transform; TEXTOBJECT layers render their object's text.
#include "objects/text_layers.h"

#include "core/errors.h"
#include "display/layer.h"
#include "display/transform.h"
#include "objects/text_format.h"
#include "objects/text_object.h"

vxErrorCode render_text_layer_content(vxVMState* L, vxLayer* layer, void* second, vxLayerParams* record,
                                      vxRefreshRect* geometry, const vxTransform* transform, int flags) {
  if (!layer || !record) return ERR_WRONG_USAGE;
  // A text object layer renders its object's text again.
  if (layer->type == TEXTOBJECT) return render_text_object_layer(L, layer, second, record, geometry, transform, flags);
  if (layer->type != TEXTOUT && layer->type != PRINT) return ERR_WRONG_USAGE;
  vxTransform t;
  if (transform) t = *transform;
  else init_transform(&t);
  // The text was tag-parsed when it was first drawn; it is read the same way
  // whenever it is rendered again.
  void* target = (flags & CONTENTF_REBUILD) ? second : static_cast<void*>(layer);
  return format_rich_text(L, target, geometry, static_cast<vxTextLayerParams*>(record), layer->type, 0, &t, nullptr,
                          flags, nullptr);
}

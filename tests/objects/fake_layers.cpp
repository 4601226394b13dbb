/*
 * Carries out the layer operations by scanning one global table of references. Nothing here adds
 * or removes entries, so a test fills the table itself.
 */
#include "fake_layers.h"

#include "objects/layer_refs.h"

namespace fakelayers {
std::vector<Ref> layers;
int copies = 0;
}  // namespace fakelayers

namespace {

bool shows(const fakelayers::Ref& r, int type, vxObjectId id) {
  // A BRUSH query also matches BRUSHPART references, but a BRUSHPART query does not match BRUSH
  // ones.
  bool kind = r.type == type || (type == BRUSH && r.type == BRUSHPART);
  return kind && r.id.id == id.id && r.id.handle == id.handle;
}

}  // namespace

vxErrorCode copy_on_write_for_layers(int type, vxObjectId id, vxCopyForLayersFn copier, void* record, void** out_copy) {
  bool any = false;
  for (auto& r : fakelayers::layers) any = any || shows(r, type, id);
  if (!any || !copier) return 0;
  void* copy = nullptr;
  vxErrorCode rc = copier(record, vxNewObjectId{0, 1}, &copy);
  // A failed copy leaves the references and the counter unchanged. After success one copy serves
  // every matching reference.
  if (rc) return rc;
  ++fakelayers::copies;
  for (auto& r : fakelayers::layers)
    if (shows(r, type, id)) r.id = {0, copy};
  if (out_copy) *out_copy = copy;
  return 0;
}

int retarget_object_layers(int type, vxObjectId id, void* new_handle) {
  int found = 0;
  for (auto& r : fakelayers::layers)
    if (shows(r, type, id)) {
      r.id = {0, new_handle};
      found = 1;
    }
  return found;
}

int is_object_used_by_layers(int type, vxObjectId id) {
  for (auto& r : fakelayers::layers)
    if (shows(r, type, id)) return 1;
  return 0;
}

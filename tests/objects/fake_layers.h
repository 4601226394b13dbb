// Layers stand in as a table of references {type, id, handle} while the
// layer engine does not exist: the object rules (copy-on-write, detaching,
// collection) are tested against it. This file defines the layer-reference
// operations of objects/layer_refs.h for the objects test program; delete it
// when the layer engine defines them.
#pragma once

#include <vector>

#include "core/types.h"

namespace fakelayers {

struct Ref {
  int type;
  vxObjectId id;
};
extern std::vector<Ref> layers;
extern int copies;  // copier calls made for layers

}  // namespace fakelayers

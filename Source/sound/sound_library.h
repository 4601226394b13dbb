// The sound library's entry points that others call with the script
// machine: the settings handlers that SetAttribute and GetAttribute reach
// (installed at startup), over the sound objects' own settings and
// attribute answers (sound.h).
#pragma once

#include <cstdint>

struct vxVMState;

// The setter takes tags 3, 4, 13, 14 and 19; the getter answers the sample
// and music attribute tags with the object's identifier in the slot.
int sound_set_attribute(vxVMState* L, int tag, intptr_t value);
int sound_get_attribute(vxVMState* L, int tag, int* slot);

// Stand-ins for the sound library until it is built: no samples, no music.
#include "core/library.h"
#include "core/standin.h"
#include "sound/sound.h"

VX_STANDIN int sound_set_attribute(vxVMState*, int, intptr_t) { return 0; }
VX_STANDIN int sound_get_attribute(vxVMState*, int, int*) { return 0; }
VX_STANDIN int count_samples() { return 0; }
VX_STANDIN int count_musics() { return 0; }
VX_STANDIN void stop_all_sound() {}
VX_STANDIN void free_sound_objects() {}
VX_STANDIN int OpenMusic(vxVMState*) { return 0; }
VX_STANDIN int LoadSample(vxVMState*) { return 0; }
VX_STANDIN vxErrorCode open_sound_library(vxVMState*) { return 0; }

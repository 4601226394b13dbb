// Stand-ins for the sound library until it is built: no samples, no music.
// The handler-installed flags are the sound event queue's, so the tags that
// set them are forwarded already; the queue goes at shutdown.
#include "core/library.h"
#include "core/settings.h"
#include "core/standin.h"
#include "sound/sound.h"
#include "sound/sound_events.h"

VX_STANDIN int sound_set_attribute(vxVMState*, int tag, intptr_t value) {
  switch (tag) {
    case SETTING_SAMPLE_LOOP_HANDLER: set_sound_handler_flag("onsampleloop", int(value)); return 1;
    case SETTING_SAMPLE_END_HANDLER: set_sound_handler_flag("onsampleend", int(value)); return 1;
    case SETTING_MUSIC_END_HANDLER: set_sound_handler_flag("onmusicend", int(value)); return 1;
    default: return 0;
  }
}
VX_STANDIN int sound_get_attribute(vxVMState*, int, int*) { return 0; }
VX_STANDIN int count_samples() { return 0; }
VX_STANDIN int count_musics() { return 0; }
VX_STANDIN void stop_all_sound() {}
VX_STANDIN void free_sound_objects() { sound_events_free(); }
VX_STANDIN int OpenMusic(vxVMState*) { return 0; }
VX_STANDIN int LoadSample(vxVMState*) { return 0; }
VX_STANDIN vxErrorCode open_sound_library(vxVMState*) { return 0; }

// Stand-ins for the platform operations that are not built yet.
#include "core/errors.h"
#include "core/standin.h"
#include "osdep/os.h"
#include "osdep/sdl/audio.h"
#include "osdep/sdl/platform.h"

// Streamed music, until it is built: no stream plays.
VX_STANDIN vxErrorCode os_play_stream(vxSoundFile*, const vxObjectId*, int, int, int) {
  return ERR_UNKNOWN_MUSIC_FORMAT;
}
VX_STANDIN void os_stop_stream_channel(vxSoundFile*, int, int*, int64_t*) {}

// The audio file service: until it is built, every file the player's own
// readers refuse is of an unknown format.
VX_STANDIN vxErrorCode os_open_music_file(const char*, vxSoundFile*) { return ERR_UNKNOWN_MUSIC_FORMAT; }
VX_STANDIN void os_close_music_file(vxSoundFile*) {}
VX_STANDIN int64_t os_read_music(vxSoundFile*, void*, int64_t, int* out_ended) {
  if (out_ended) *out_ended = 1;
  return 0;
}
VX_STANDIN void os_set_music_position(vxSoundFile*, int64_t) {}
VX_STANDIN const char* os_get_music_format_name(vxSoundFile*) { return "Unknown"; }

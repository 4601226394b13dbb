// Stand-ins for the platform operations that are not built yet.
#include "core/standin.h"
#include "osdep/os.h"
#include "osdep/sdl/platform.h"

// The audio output's share of the pump, until audio output exists.
VX_STANDIN void os_audio_pump_hook(int) {}

// The engine functions that the preloads call, one for each kind of entry.
// The preloads never call a script function by its global name, so nothing a
// script does to its globals changes them. run_preloads calls the player's
// own; tests put recorders in their place.
#pragma once

#include "core/types.h"

struct vxVMState;
struct vxBrushLoadOptions;
struct vxAnimLoadOptions;
struct vxDisplayAttributes;

struct vxPreloadEngine {
  vxErrorCode (*load_bgpic)(vxVMState* L, int id, const char* file, int transparency, int loadalpha);
  vxErrorCode (*load_brush)(vxVMState* L, int id, const char* file, const vxBrushLoadOptions& options);
  // kind: ANIM or SPRITE.
  vxErrorCode (*load_anim)(vxVMState* L, int kind, int id, const char* file, const vxAnimLoadOptions& options);
  vxErrorCode (*create_button)(vxVMState* L, int id, int x1, int y1, int x2, int y2);
  vxErrorCode (*create_key)(vxVMState* L, int id, const char* key);
  vxErrorCode (*open_file)(vxVMState* L, int id, const char* file);
  vxErrorCode (*open_font)(vxVMState* L, int id, const char* name, int size);
  // bgpic: the number of the picture the display shows (0: none; the
  // attributes' picture is left for the function to find).
  vxErrorCode (*create_display)(vxVMState* L, int id, const vxDisplayAttributes& attributes, int bgpic);
};

// The player's own.
const vxPreloadEngine& player_preload_engine();
// The functions run_preloads calls from here on (tests); returns the
// previous ones.
vxPreloadEngine set_preload_engine(const vxPreloadEngine& engine);

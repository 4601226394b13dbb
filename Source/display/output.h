// The output blit through which every picture reaches the current output
// device, the window refresh and the frame pacing.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxVMState;
struct vxDisplay;
struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;
struct vxClipRegion;

enum vxSafeBltFlags : int {
  SAFEBLT_NOCLIP = 1,
  SAFEBLT_NOSPRITES = 2,
  SAFEBLT_TOPICTURE = 4,
  SAFEBLT_LAYERREDRAW = 8,
  SAFEBLT_EXPLICIT = 0x10,
  SAFEBLT_NOREFRESH = 0x20,
  SAFEBLT_FORCEPICTURE = 0x40,
};

// Draws the w x h rectangle at (sx, sy) of the source (through its mask or
// alpha channel, both indexed like the source) to (dx, dy) of the destination,
// or of the current display when the destination is none; clipped to the clip
// region (unless SAFEBLT_NOCLIP), the source size and the destination bounds.
void SAFEBLT(vxBitmap* source, int sx, int sy, vxBitmap* destination, int dx, int dy, int w, int h, int source_width,
             int source_height, int destination_width, int destination_height, int flags, vxMask* mask,
             vxAlphaChannel* alpha, vxClipRegion* clip);
// Copies a bitmap rectangle into the display's window; flag 1 on a scaled
// display draws the whole bitmap stretched to the scale size. 0.
int refresh_display_area(vxBitmap* bitmap, int sx, int sy, vxDisplay* display, int dx, int dy, int w, int h, int flags);
// Shows what was drawn to the current display and waits for the next frame.
void wait_vblank(vxVMState* L);

// Settings tags 5 (mask mode) and 7 (alpha intensity, -1 = 255 and plain copy).
extern int g_mask_mode;
extern int g_alpha_intensity;
int graphics_settings_setter(vxVMState* L, int tag, intptr_t value);
int graphics_settings_getter(vxVMState* L, int tag, int* slot);

// The scratch plane of shaped clip regions (grown on demand) and the
// fallback display that stands in for explicit blits without a display.
uint8_t* safeblt_scratch(size_t size);
void free_safeblt_scratch();
extern vxDisplay* g_fallback_display;

// Blends the source onto the destination through the alpha channel.
void BLTALPHABITMAP(vxBitmap* source, int sx, int sy, vxBitmap* destination, int dx, int dy, int w, int h,
                    vxAlphaChannel* alpha);


// The Motion-JPEG AVI writer behind recorded anims.
#pragma once

#include "core/types.h"

struct vxAviWriter;
struct vxBitmap;

vxErrorCode avi_open(const char* path, int fps, int flags, int width, int height, int quality, int scale_mode,
                     const char* title, int log, vxAviWriter** out_writer);
vxErrorCode avi_write_frame(vxAviWriter* writer, vxBitmap* bitmap, int width, int height, int flags, int log);
void avi_close(vxAviWriter* writer);

// Pointer images: a display's mouse pointer made from a brush, a sprite
// frame or a standard pointer, and hiding, showing and moving the pointer.
// A display refers to the image set on it (its pointer field); an image that
// the script frees while a display has it set is detached and kept until no
// display has it set any more.
#pragma once

#include "core/types.h"

struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;
struct vxCursor;

enum vxPointerKind : int {
  STDPTR_SYSTEM = 0,  // the system arrow
  STDPTR_BUSY = 1,    // the platform's built-in busy pointer
  STDPTR_CUSTOM = 2,  // an image
};

struct vxPointerImage {
  vxPointerImage* next;
  int id;
  void* handle;       // the record's own address for a Nil id or once detached
  int width, height;  // the standard size for a standard pointer
  vxCursor* cursor;   // none for a standard pointer
  int kind;           // vxPointerKind
  int detached;
  int hotX, hotY;  // the hot spot the cursor was made with
};

extern vxPointerImage* pointer_image_list;

// An image that is not detached: 0, 1041 (handle) or 1320 (number).
vxErrorCode find_pointer_image(vxObjectId id, vxPointerImage** out);
int count_pointer_images();
// CreatePointer past its arguments: an image of the planes (bitmap, mask or
// alpha channel, width x height, hot spot as the script gave it: negative is
// the middle, beyond the image its last pixel), or with no bitmap the
// standard pointer of the kind (0 or 1). A number replaces the image of that
// number. 0, 1055 (another kind), 1321 (the platform refused the cursor) or
// 1000; out (may be none) gets the record.
vxErrorCode create_pointer_image(vxNewObjectId id, vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha, int width,
                                 int height, int hot_x, int hot_y, int kind, vxPointerImage** out);
// FreePointer: 0, 1041 or 1320.
vxErrorCode free_pointer_image(vxObjectId id);
// SetPointer on the current display: 0, 1041 or 1320.
vxErrorCode set_pointer_image(vxObjectId id);
void hide_pointer();
void show_pointer();
// MovePointer: the position (constants resolved against the current clip
// region or BGPic with the pointer's size) in script pixels.
void move_pointer(int x, int y);
// Graphics shutdown: every cursor is released and every record freed.
void free_all_pointer_images();
// pointer_image_cursor is in display/display.h.

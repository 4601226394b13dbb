// Types shared by every subsystem of the player.
#pragma once

#include <cstddef>
#include <cstdint>

struct vxVMState;

// 0 is success; every failure is a code from 1000 up, named in core/errors.h.
using vxErrorCode = int;
constexpr vxErrorCode VX_OK = 0;

// The longest path the player keeps, with its terminator.
constexpr size_t VX_PATH_MAX = 1024;

// Object type numbers. They double as output-device modes and as the targets
// of transition effects, so the numbers are part of the script interface.
enum vxObjectType : int {
  BGPIC = 1,
  SAMPLE = 2,
  BRUSH = 3,
  ANIM = 4,
  NOOBJECT = 7,
  TEXTOBJECT = 8,
  TEXTOUT = 9,  // a layer of TextOut
  UNDO = 10,    // a move-queue entry that takes a drawing back
  PRINT = 11,   // a layer of Print
  BRUSHPART = 12,
  BGPICPART = 13,
  BOX = 14,
  CIRCLE = 15,
  ELLIPSE = 16,
  LINE = 17,
  DISPLAY = 21,
  LAYER = 22,
  HIDEBRUSH = 23,  // move-queue entries
  INSERTBRUSH = 24,
  HIDELAYER = 25,
  REMOVELAYER = 26,
  POLYGON = 27,
  MASK = 28,
  NEXTFRAME = 29,  // move-queue entries of anims: by anim, and by layer
  ALPHACHANNEL = 30,
  ARC = 31,
  SPRITE = 32,
  MUSIC = 33,
  NEXTFRAME2 = 34,
  CLIPREGION = 35,
  POINTER = 36,
  ASYNCDRAW = 37,
  DOUBLEBUFFER = 38,  // the double buffer as an output device
  MEMORY = 39,
  EVENTHANDLER = 40,
  INTERVAL = 41,
  TIMEOUT = 42,
  FONT = 43,
  FILE_OBJ = 44,  // FILE clashes with the C library's stream type
  DIRECTORY = 45,
};

// How a script names an existing object: a number (handle none), or the
// handle it received when it created the object with Nil (id 0).
struct vxObjectId {
  int id;
  void* handle;
};

// The identifier argument of a creating function: a number, or Nil (isAuto).
struct vxNewObjectId {
  int id;
  int isAuto;
};

// The head of every object record; each object kind keeps a singly linked
// list of them, new records appended at the tail.
struct vxObjectNode {
  vxObjectNode* next;
  int id;
  void* handle;
};

inline bool object_id_matches(const vxObjectNode* node, const vxObjectId& id) {
  return node->id == id.id && node->handle == id.handle;
}

// Flags of every object finder.
enum vxFindFlags : int {
  FINDF_MODIFY = 1,
  FINDF_DETACHED = 2,
  FINDF_NOCOPY = 4,
};

// A settings pair: {tag, value} when setting, {tag, pointer to int} when getting.
struct vxTagItem {
  int tag;
  intptr_t value;
};

// Speed codes shared by moves, anims and transitions.
enum vxSpeedCode : int {
  NORMALSPEED = -1,
  FASTSPEED = -2,
  SLOWSPEED = -3,
  DEFAULTSPEED = -4,
};

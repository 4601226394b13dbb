// The OS event queue: the one hand-over point between the platform's event
// handlers and the script libraries. The core allocates its storage and its
// recursive mutex at start-up and frees them at shutdown.
#pragma once

#include "osdep/os.h"

struct vxVMState;

enum vxOSEventType : int {
  OSEV_LEFTBUTTON = 1,
  OSEV_RIGHTBUTTON = 2,
  OSEV_KEY = 3,
  OSEV_MOVED = 4,
  OSEV_RESIZED = 5,
  OSEV_DEACTIVATED = 6,
  OSEV_CLOSE = 7,
  OSEV_ACTIVATED = 8,
  OSEV_HIDDEN = 9,
  OSEV_SHOWN = 10,
  OSEV_WHEELUP = 11,
  OSEV_WHEELDOWN = 12,
  OSEV_MODESWITCHED = 13,
  OSEV_DROP = 14,
  OSEV_CLIPBOARD = 15,
  OSEV_MIDDLEBUTTON = 16,
};

struct vxOSEvent {
  int type;
  int a, b, c;
  vxTimeval posted;
  vxOSDisplay* display;
  char* string;  // owned by the entry, or none
};

struct vxEventInfo {
  vxOSDisplay* display;
  int type;
  int x, y;
  int pressed;
  int keyCode;
  int keyValue;
  char* string;
};

constexpr int VX_EVENT_QUEUE_SIZE = 256;

// The queue's storage, owned by the core (core_init / core_free).
extern vxOSEvent* g_os_events;
extern int g_os_event_count;
extern vxMutex* g_os_event_mutex;

void os_event_post(vxOSDisplay* display, int type, int a, int b, int c, char* string);
int os_event_get(vxVMState* L, int index, vxEventInfo* out, int take);
int os_event_remove_through(vxVMState* L, int n, int lock);
int os_event_expire(vxVMState* L);
void os_event_forget_display(vxOSDisplay* display);

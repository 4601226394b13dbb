// Internal interfaces between the parts of the platform layer.
#pragma once

struct vxOSDisplay;
struct vxVMState;

// The message catalog the platform loads at start-up and frees at shutdown.
void load_message_catalog(const char* path);
void free_message_catalog();

// Start-up and shutdown of the parts built on top of the process services
// (windows, pointers, clipboard ...): each part adds its work here.
void os_platform_init_hook();
void os_platform_shutdown_hook();

// 0 when requesters must not wait for an answer (no screen, or a test run).
int os_requesters_allowed();

// 1 once the video system runs (a real screen, or the offscreen driver).
int os_video_available();

// The displays through the hooks the display code registered (none before).
vxOSDisplay* os_display_first();
vxOSDisplay* os_display_next(const vxOSDisplay* display);
int os_display_exists(const vxOSDisplay* display);
int os_display_is_single(const vxOSDisplay* display);
int os_fullscreen_active();
int os_display_handles(const vxOSDisplay* display, int event_type);
void os_display_switch_mode(vxVMState* L, int fullscreen, int width, int height);
void os_display_resize(vxVMState* L, vxOSDisplay* display);
void os_display_repaint(vxOSDisplay* display);

struct vxCursor;
// The standard cursors (pointer.cpp): made when the video system starts,
// freed at shutdown; the arrow is every window's first cursor.
void os_create_standard_cursors();
void os_free_standard_cursors();
vxCursor* os_arrow_cursor();
// Gives a transparent window its shape from its mask or alpha map (draw.cpp).
void os_shape_window(vxOSDisplay* display);

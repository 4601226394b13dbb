// The platform interface: every operation through which the player talks to
// the operating system. Nothing outside osdep/ includes a system header of
// the window system, the font engine or the audio service; everything goes
// through these operations. The Linux implementation lives in osdep/sdl/.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "core/types.h"
#include "osdep/os_files.h"

struct vxVMState;
struct vxOSDisplay;
struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;
struct vxFont;
struct vxTextExtent;
struct vxTextClip;

// ---------------------------------------------------------------------------
// Process, console and start-up
// ---------------------------------------------------------------------------

// Platform start-up: 0, or 1278 on a system that is too old (never on Linux).
// Loads the message catalog "PROGDIR:Vantrix.catalog".
vxErrorCode os_init();
// Platform shutdown, the last step of a run; frees the catalog.
void os_shutdown();
// 1 between a successful os_init and os_shutdown.
int os_is_initialised();
intptr_t os_run_phase_hook(intptr_t value);
// Runs the script: run (the start-up's protected call of the main chunk)
// inside whatever the platform needs around it (nothing here); its code.
vxErrorCode os_run_script(vxVMState* L, vxErrorCode (*run)(vxVMState* L));
// The document opened with the program at start-up, or none.
const char* os_get_startup_document();
// The start-up argument string of a bundle (always empty on Linux).
void os_get_bundle_args(int argc, char** argv, char* buffer, size_t size);
// The executable's absolute path (at most 1024 bytes with its terminator).
void os_get_executable_path(int argc, char** argv, char* buffer);
// The bundle's path; on Linux the executable's directory.
void os_get_bundle_path(char* buffer);
int os_lock_pubscreen();
intptr_t os_set_debug_device(intptr_t value);
// Formatted output on standard output.
void os_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void os_vprintf(const char* format, va_list args);
// Creates a new empty temporary file (mode 0600, in the run's private
// temporary directory, see os_make_temp_file) and writes its name, in the
// scripts' form, into buffer (1024 bytes). Returns the buffer, or none when
// no file could be created; buffer then holds the name that could not be
// made (the private directory's pattern in $TMPDIR), for the report.
char* os_temp_name(char* buffer);

// Catalog hooks of the system library: script catalogs are not supported.
const char* os_open_catalog(const char* name);
void os_close_catalog(const char* handle);
const char* os_get_catalog_string(const char* handle, const char* default_text);
// Physical memory in bytes, saturated to 32 bits.
uint32_t os_get_physical_memory();
// 1 for a printing character other than space; codes outside 0..255 give 0.
int os_is_graph(int code);

// ---------------------------------------------------------------------------
// Requesters: modal, on the main thread. While one is open the player keeps
// its windows painted and its timers marked, and drops input to its windows.
// Texts are Latin-1.
// ---------------------------------------------------------------------------
// The icon of a message requester: 0 (and 4) plain, 1 note, 2 stop, 3 (and
// any other value) caution.
enum vxAlertKind : int {
  ALERT_PLAIN = 0,
  ALERT_NOTE = 1,
  ALERT_STOP = 2,
  ALERT_CAUTION = 3,
};
// The message requester titled title. Without buttons: the text with one
// "OK" button, answer 0. With buttons, labels separated by '|' (empty ones
// included, at most 32): 1 .. n-1 for the first n-1 buttons from the left
// and 0 for the last one, also when it is closed without a choice; with one
// or two buttons Return chooses the first, with two Escape the second. -1
// when it cannot be shown (no screen, more than 32 labels).
int os_system_request(const char* title, const char* text, const char* buttons, int kind);
// SystemRequest's entry: os_system_request with kind 0 (the display is not
// used).
int os_system_request_script(vxOSDisplay* display, const char* title, const char* text, const char* buttons);

// File requester modes; also the system library's REQ_ constants.
enum vxFileRequestMode : int {
  REQ_NORMAL = 0,
  REQ_MULTISELECT = 1,
  REQ_SAVEMODE = 2,
};
// What a file requester answered. directory and names are blocks of
// mem_alloc that the caller frees; names holds count names, each ended by a
// zero byte. Opened files: the directory with its trailing '/'; saving: the
// folder without one and the typed name.
struct vxFileRequestResult {
  char* directory;
  char* names;
  int count;
  int chosen;  // 1 when the user chose, 0 when cancelled
};
// pattern: suffixes separated by '|' ("png|jpg"), or empty, "*" or "#?" for
// every file; the suffixes match without regard to case. 0 (a cancel with
// chosen 0), or 1000 when no requester can be shown (no zenity, no screen).
vxErrorCode os_file_request(vxOSDisplay* display, const char* title, const char* pattern, int mode,
                            const char* initial_directory, const char* initial_file, vxFileRequestResult* out);
// The folder requester: 0 with the chosen path (mem_alloc) or with none when
// cancelled; 1000 when it cannot be shown.
vxErrorCode os_path_request(vxOSDisplay* display, const char* title, int mode, const char* initial_path, char** out_path);
// The one-line text requester; kind 3 asks for a number. buffer holds 1025
// bytes and receives at most 1024 bytes of Latin-1. An answer that the input
// filter below would not have let through (too long, not a number in kind 3)
// opens the requester again. 0 when confirmed, 1003 when cancelled, 1000
// when it cannot be shown.
vxErrorCode os_string_request(vxOSDisplay* display, const char* title, const char* text, const char* default_text,
                              int kind, int max_length, int password, char* buffer);
// Whether a change of the text requester's field may happen: the current
// text, the replaced range (start, length) and the inserted text; max_length
// 0 means none. 1 lets it happen, 0 refuses it.
int os_string_requester_input_filter(const char* current, size_t start, size_t replaced, const char* inserted,
                                     int max_length, int kind);

// ---------------------------------------------------------------------------
// Clipboard and shell
// ---------------------------------------------------------------------------
// What the clipboard holds; also the system library's CLIPBOARD_ constants.
enum vxClipboardKind : int {
  CLIPBOARD_EMPTY = 0,
  CLIPBOARD_TEXT = 1,
  CLIPBOARD_IMAGE = 2,
  CLIPBOARD_SOUND = 3,  // never answered
  CLIPBOARD_UNKNOWN = 4,
};
// Text (Latin-1, zero-terminated; os_get_clipboard allocates it with
// mem_alloc, the caller frees it) or a picture (bitmap with its optional
// mask and alpha channel).
struct vxClipboardData {
  char* text;
  int width, height;
  vxBitmap* bitmap;
  vxMask* mask;
  vxAlphaChannel* alpha;
};
// Puts text (kind 1) or a picture (kind 2, as PNG with alpha when a mask or
// an alpha channel is given) on the clipboard, and posts a clipboard-changed
// event to every display with a clipboard-change handler. Text goes through
// the window system's clipboard; pictures need xclip (X11) or wl-copy
// (Wayland). 0, 1368, 1000 or the encoder's 1277.
vxErrorCode os_set_clipboard(int kind, const vxClipboardData* data);
// Reads the clipboard: text with CR turned into LF, or a picture as a new
// bitmap (and alpha channel), by the first text or picture entry that the
// clipboard lists. 0, 1364, 1365, 1000 or 1358.
vxErrorCode os_get_clipboard(vxClipboardData* out, int* out_kind);
// The kind only: 0, 1364 or 1365.
vxErrorCode os_peek_clipboard(int* out_kind);
// The reader behind both (out none: the kind only).
vxErrorCode os_read_clipboard(vxClipboardData* out, int* out_kind);
// Empties the clipboard and posts the clipboard-changed events: 0 or 1368.
vxErrorCode os_clear_clipboard();
// Opens the URL with the user's default program for it; a text that is no
// URL (no "scheme:") or begins with '-' opens nothing. Always 0.
vxErrorCode os_open_url(const char* url);

// ---------------------------------------------------------------------------
// Mutexes: recursive, shared by the main thread, the audio render thread
// (try-lock only) and the music feeder.
// ---------------------------------------------------------------------------
struct vxMutex;
vxMutex* os_new_mutex();
void os_free_mutex(vxMutex* mutex);
void os_lock_mutex(vxMutex* mutex);
int os_try_lock_mutex(vxMutex* mutex);
void os_unlock_mutex(vxMutex* mutex);

// ---------------------------------------------------------------------------
// Time, dates and timers
// ---------------------------------------------------------------------------
struct vxTimeval {
  int32_t seconds;
  uint32_t micros;  // 0..999999
};

struct vxDateTime {
  int seconds, minutes, hours;
  int day;    // 1-31
  int month;  // 0-11
  int year;   // in full
};

void os_get_time(vxTimeval* out);
vxTimeval* os_add_time(vxTimeval* a, const vxTimeval* b);
vxTimeval* os_sub_time(vxTimeval* a, const vxTimeval* b);
int os_cmp_time(const vxTimeval* a, const vxTimeval* b);
// Sleeps without handling events.
void os_delay(vxVMState* L, int ms);
// Date and time texts into two 64-byte buffers: kind 0 the locale's short
// date, 1 "mm-dd-yy" and "hh:mm:ss", 2 "hh:mm:ss", 3 the weekday name.
void os_get_date_string(int kind, char* buffer1, char* buffer2);
void os_time_to_date(const uint32_t* stamps, vxDateTime* out, int index);
int os_date_to_time(const vxDateTime* date, uint32_t* stamps, int index);

// Milliseconds of a monotonic clock: pacing, the pump's throttle and the
// timers use it, never the wall clock. Tests may replace it.
uint64_t os_monotonic_ms();
// The same clock in microseconds (a test's clock in whole milliseconds).
uint64_t os_monotonic_us();
using vxClockFn = uint64_t (*)();
void os_set_clock_for_tests(vxClockFn clock);  // none restores the real clock
// The wall clock of os_get_time and the date texts, in seconds since 1970;
// tests may replace it (none restores the real one).
using vxWallClockFn = int64_t (*)();
void os_set_wall_clock_for_tests(vxWallClockFn clock);

// Interval and timeout timers. Firing only marks a timer; the event
// dispatcher collects fired timers with os_next_fired_timer.
enum vxTimerOp : int {
  TIMER_ADD_INTERVAL = 0,
  TIMER_ADD_TIMEOUT = 1,
  TIMER_REMOVE_INTERVAL = 2,
  TIMER_REMOVE_TIMEOUT = 3,
  TIMER_CHANGE_INTERVAL = 4,
};
struct vxOSTimer;
vxErrorCode os_set_timer(int op, vxObjectId id, int ms);
vxOSTimer* os_find_timer(int kind, vxObjectId id, vxOSTimer** out_next);
vxOSTimer* os_next_fired_timer(vxOSTimer* node, int* out_kind, vxObjectId* out_id);
// Marks every timer whose deadline has passed as fired (main thread only;
// called by the pump and the waits). Returns 1 when one fired.
int os_check_timers();
// Milliseconds (rounded up) or microseconds until the next timer deadline,
// or -1 when no timer runs.
int64_t os_ms_to_next_timer();
int64_t os_us_to_next_timer();
void os_free_all_timers();

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------
// The event pump: 0 to go on, 1 when the run's end flag is set (the
// caller's wait must end). With no event waiting it returns at once for
// 10 ms after a full pump; a full pump handles at most one system event,
// then the deferred per-display work (abort rules, mode switches, resizes).
int os_handle_events(vxVMState* L, int ignored);
// The pump's gate for the line hook (see vm_set_line_hook_gate): non-zero
// while a call of os_handle_events would do more than return 0 at once.
// None when the platform has no timer to open it.
const std::atomic<int>* os_pump_gate();
// Non-zero while the timer that opens the shut gate is pending.
int os_pump_gate_timer_armed();
// Blocks until a platform event arrives (or a timer is due), leaving it
// queued for the pump.
void os_wait_event(vxVMState* L, int ignored);
// Waits ms milliseconds; above 100 ms while pumping events (1 when the pump
// asked to stop, else 0); 100 ms or less it only sleeps.
int os_wait_with_events(vxVMState* L, int ms);
// The held modifier keys as one qualifier word (sign bit set; LCONTROL
// 0x80400000, LALT 0x80040000, LSHIFT 0x80010000, LCOMMAND 0x80100000).
int os_get_qualifiers();

// Key codes of key events and of a display's key-state array: a typed
// character is its Latin-1 code (1-255); the keys below have codes of their
// own; the qualifiers are bit masks with the sign bit set, never queued,
// only tested against os_get_qualifiers.
enum vxKeyCode : int {
  VXKEY_UP = 256,
  VXKEY_DOWN = 257,
  VXKEY_RIGHT = 258,
  VXKEY_LEFT = 259,
  VXKEY_HELP = 260,
  VXKEY_F1 = 261,  // F1-F10: 261-270
  VXKEY_F10 = 270,
  VXKEY_BACKSPACE = 271,
  VXKEY_TAB = 272,
  VXKEY_ENTER = 273,
  VXKEY_RETURN = 274,
  VXKEY_ESC = 275,
  VXKEY_SPACE = 276,
  VXKEY_DEL = 277,
  VXKEY_F11 = 278,
  VXKEY_F12 = 279,
  VXKEY_INSERT = 280,
  VXKEY_HOME = 281,
  VXKEY_END = 282,
  VXKEY_PAGEUP = 283,
  VXKEY_PAGEDOWN = 284,
  VXKEY_PRINT = 285,
  VXKEY_PAUSE = 286,
  VXKEY_F13 = 287,  // F13-F16: 287-290
  VXKEY_F16 = 290,
  VXKEY_LSHIFT = int(0x80010000u),
  VXKEY_RSHIFT = int(0x80020000u),
  VXKEY_LALT = int(0x80040000u),
  VXKEY_RALT = int(0x80080000u),
  VXKEY_LCOMMAND = int(0x80100000u),
  VXKEY_RCOMMAND = int(0x80200000u),
  VXKEY_LCONTROL = int(0x80400000u),
  VXKEY_RCONTROL = int(0x80800000u),
};

// ---------------------------------------------------------------------------
// Files and paths (locks, scans and file changes in osdep/os_files.h)
// ---------------------------------------------------------------------------
int os_add_part(char* path, const char* component, size_t size);
char* os_change_dir(const char* path);
int os_full_path(const char* path, char* buffer, size_t size);
// A Latin-1 path as a file-system name (UTF-8), in a new block of mem_alloc;
// when the path does not exist as given, its components are matched without
// regard to case. None on failure.
char* os_to_fs_path(const char* path);
// Removes a file, a link (never what it points to) or an empty directory:
// 1, or 0 on failure.
int os_delete_file(const char* path);
// 1 when path names an existing file, folder or other file-system object
// (found as os_to_fs_path finds it), else 0.
int os_file_exists(const char* path);

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------
enum vxOSAttribute : int {
  OSATTR_SCREEN_DEPTH = 5,
  OSATTR_MOUSE_X = 6,
  OSATTR_MOUSE_Y = 7,
  OSATTR_CTRLC_QUIT = 8,
  OSATTR_LEFTMOUSE_QUIT = 9,
  OSATTR_ESCAPE_QUIT = 10,
  OSATTR_POINTER_WIDTH = 13,
  OSATTR_POINTER_HEIGHT = 14,
  OSATTR_SCREEN_WIDTH = 15,
  OSATTR_SCREEN_HEIGHT = 16,
  OSATTR_FPS = 17,
  OSATTR_CONSOLE = 21,
  OSATTR_MENUBAR_HEIGHT = 23,
  OSATTR_USABLE_RECT = 24,
};
// The usable screen rectangle (attribute 24 writes it into the object).
struct vxScreenRect {
  int x, y, width, height;
};
// The platform's numbers (table above); every other attribute goes to the
// plane query of the object (a bitmap, mask or alpha channel), 0 for none.
// Attributes 6 and 7 take a display.
intptr_t os_get_attribute(void* object, int attribute);
// Sets attributes 8, 9, 10 and 17 and ignores the others; returns object
// unchanged, so that it can sit in a chain of settings handlers.
intptr_t os_set_attribute(void* object, int attribute, intptr_t value);
void os_get_usable_screen_rect(vxScreenRect* rect);

// ---------------------------------------------------------------------------
// Windows, screens and drawing
// ---------------------------------------------------------------------------
// The display's flag word; the option-table names are in brackets.
enum vxDisplayFlags : int {
  DISPF_BORDERLESS = 0x1,    // [borderless]
  DISPF_SIZEABLE = 0x2,      // [sizeable]
  DISPF_FIXED = 0x4,         // [fixed]
  DISPF_NOMODESWITCH = 0x8,  // [nomodeswitch]
  DISPF_HIDEPOINTER = 0x10,  // [hidepointer]
  DISPF_NOHIDE = 0x20,       // [nohide]
  DISPF_SCALEMODE_AUTO = 0x40,
  DISPF_SMOOTHSCALE = 0x80,  // [smoothscale]
  DISPF_SCALEMODE_LAYER = 0x100,
  DISPF_ACTIVE = 0x400,      // [active]
  DISPF_HIDDEN = 0x800,      // [hidden], creation only
  DISPF_LAYERS = 0x1000,     // [layers], creation only
  DISPF_USEQUARTZ = 0x2000,  // [usequartz], stored only
  DISPF_NOCLOSE = 0x4000,    // [noclose]
};

enum vxDisplayState : int {
  DISPSTATE_CLOSED = 0,
  DISPSTATE_OPEN = 1,
  DISPSTATE_MINIMIZED = 2,
};

// A drag or size region of a borderless window (type BOX).
struct vxDisplayRegion {
  int type, x, y, width, height;
};
constexpr int VX_MAX_DISPLAY_REGIONS = 64;
constexpr int VX_KEY_STATES = 300;
constexpr int VX_TITLE_SIZE = 256;

struct vxOSWindow;

// The platform part of a display: the window's state that the window, input,
// pointer and pump code read and keep. The display record is built on it
// (display/display.h); every os_ operation on a display takes this part.
struct vxOSDisplay {
  int x, y;           // outer top-left of the window; may be a position constant until opened
  int width, height;  // content size
  int openState;      // vxDisplayState
  int flags;          // vxDisplayFlags
  char title[VX_TITLE_SIZE];
  int borderLeft, borderTop, borderWidth, borderHeight;  // left, top, left + right, top + bottom
  vxDisplayRegion dragRegions[VX_MAX_DISPLAY_REGIONS];
  vxDisplayRegion sizeRegions[VX_MAX_DISPLAY_REGIONS];
  int dragRegionCount, sizeRegionCount;
  int smoothScale;
  int private1;  // the backdrop display of a backfill
  // Window event state, kept by the platform's window handler and cleared
  // whenever the window closes.
  int closeHandler;  // 1 while an enabled CloseWindow handler exists
  int leftButton, rightButton, middleButton;
  int mouseMoved;
  vxTimeval mouseMovedTime;
  uint8_t keyStates[VX_KEY_STATES];
  int requesterOpen;
  int active;
  vxOSWindow* window;  // the platform's window record
};

// What the platform asks of the display code, which registers these when it
// links its first display: the displays in their list's order, and the work
// that the pump carries out for the user's requests (a screen-mode switch, a
// window resized), with the script machine the pump runs in.
struct vxOSDisplayHooks {
  vxOSDisplay* (*first)();
  vxOSDisplay* (*next)(const vxOSDisplay* display);
  int (*exists)(const vxOSDisplay* display);
  // 1 when the display is the only one (a backdrop does not count).
  int (*is_single)(const vxOSDisplay* display);
  // 1 while the displays are in full-screen mode.
  int (*fullscreen)();
  // 1 when the script handles the event (OSEV_DROP, OSEV_CLIPBOARD) on it.
  int (*handles)(const vxOSDisplay* display, int event_type);
  void (*switch_mode)(vxVMState* L, int fullscreen, int width, int height);
  void (*resize)(vxVMState* L, vxOSDisplay* display);
  // The window system lost the window's contents: draw them again.
  void (*repaint)(vxOSDisplay* display);
};
void os_set_display_hooks(const vxOSDisplayHooks* hooks);

vxErrorCode os_alloc_window_record(vxOSDisplay* display);
void os_free_window_record(vxOSDisplay* display);
vxErrorCode os_open_window(vxOSDisplay* display, int active, vxMask* shape_mask, vxAlphaChannel* shape_alpha);
void os_close_window(vxOSDisplay* display);
int os_check_window_size(vxOSDisplay* display, int x, int y, int width, int height);
void os_resize_window(vxOSDisplay* display);
void os_move_window(vxOSDisplay* display);
void os_update_window_regions(vxOSDisplay* display);
void os_set_window_title(vxOSDisplay* display);
int os_minimize_window(vxOSDisplay* display, int minimize);
void os_activate_window(vxOSDisplay* display);
void os_get_border_sizes(vxOSDisplay* display);
int os_set_drop_target(vxOSDisplay* display);
int os_watch_clipboard();
// The start-up screen's usable area: the applet's display mode (1
// windowed), its backfill kind and whether it hides the title bar.
void os_prepare_startup_screen(int mode, int backfill_kind, int hide_title_bar);
void os_fade_out(void** token, int synchronous);
void os_fade_in(void* token, int synchronous);
vxErrorCode os_switch_display_mode(int width, int height, int depth);
void os_restore_display_mode();
void os_set_ui_mode(int mode);
// Copies the bitmap rectangle into the window at (dx, dy), or, when both
// target sizes are non-zero, stretches it to target_width x target_height at
// the window's top left (nearest neighbour). Only for a shown display, or
// with flags 0x10.
void os_blit_to_window(vxBitmap* bitmap, int sx, int sy, vxOSDisplay* display, int dx, int dy, int width, int height,
                       int target_width, int target_height, int flags);
// Direct drawing into a shown display's window; colours 0xRRGGBB, no
// antialiasing, lines include both ends.
void os_fill_rect(vxOSDisplay* display, int x, int y, int width, int height, int colour);
void os_plot_pixel(vxOSDisplay* display, int x, int y, int colour);
void os_draw_line(vxOSDisplay* display, int x1, int y1, int x2, int y2, int colour);
// Composes a transparent window's image: window buffer pixel (dx + j, dy + i)
// := the colour of source pixel (sx + j, sy + i) (or of the buffer pixel
// itself without a source) with the window's alpha map value as top byte.
void os_merge_alpha(vxOSDisplay* display, vxBitmap* source, int sx, int sy, vxBitmap* window_buffer, int dx, int dy,
                    int width, int height);
// Shows what was drawn and paces refreshes to the frame-rate limit (or the
// screen's refresh rate).
void os_refresh_display(int ignored, vxOSDisplay* display);
vxBitmap* os_grab_desktop(int x, int y, int width, int height, int ignored);

// ---------------------------------------------------------------------------
// Pointers
// ---------------------------------------------------------------------------
struct vxCursor;
void os_show_pointer(vxOSDisplay* display);
void os_hide_pointer(vxOSDisplay* display);
void os_set_pointer(vxOSDisplay* display, vxCursor* cursor, int kind);
vxCursor* os_create_pointer(const uint32_t* argb, int hot_x, int hot_y, int* width, int* height);
void os_free_pointer(vxCursor* cursor);
void os_move_pointer(vxOSDisplay* display, int x, int y);
void os_reset_pointer();

// ---------------------------------------------------------------------------
// Pictures
// ---------------------------------------------------------------------------
// Encoded pictures in memory: JPEG frames of the AVI writer, pictures on the
// clipboard.
struct vxImageData;
// A data object holding a copy of the bytes (to decode them), or none.
vxImageData* os_new_image_data(const void* bytes, size_t length);
// The length of the encoded data; its bytes through out_bytes (valid until the
// object is released).
size_t os_get_image_data(const vxImageData* data, const uint8_t** out_bytes);
void os_free_image_data(vxImageData* data);

// Decodes a PNG, JPEG, TIFF or GIF picture from the file at path (through
// the stream layer, so ":::chunk" linked files work), or with path none from
// memory_source. Pixels become a new array of width * height words
// 0x00RRGGBB (mem_alloc, caller frees). A picture whose format carries
// transparency (alpha samples, a PNG tRNS chunk, a GIF transparent index;
// for TIFF only alpha below 255 counts) also gives a new alpha channel with
// straight colours. A GIF is its logical screen with the first image at its
// place. The size in the file's header is checked before anything is
// decoded: more than 2^28 pixels is 1000. With out_pixels none only width,
// height and *out_has_alpha are stored, from the header alone (1 when the
// format carries transparency). Returns 0, 1358 (another format, a broken
// file), 1152 or 1000 (also when the file cannot be opened).
vxErrorCode os_load_image(const char* path, const vxImageData* memory_source, int* out_width, int* out_height,
                          uint32_t** out_pixels, vxAlphaChannel** out_alpha, int* out_has_alpha = nullptr);

enum vxImageType : int { VX_IMAGE_PNG = 0, VX_IMAGE_JPEG = 1 };
// Encodes 32-bit words 0xAARRGGBB (has_alpha 1) or 0x..RRGGBB (the top byte
// ignored) with bytes_per_row between rows: to the file at path, or with path
// none into a new data object (*out_data). Quality 0-100 (JPEG). Returns 0,
// 1000, or 1277 (PNG) / 1315 (JPEG) when encoding or writing fails.
vxErrorCode os_save_image(const char* path, const uint32_t* pixels, int width, int height, int bytes_per_row, int type,
                          int has_alpha, int quality, int ignored, vxImageData** out_data);
// PNG file (bytes per row = width * 4): 0, 1277 or 1000.
vxErrorCode os_save_png(const char* file_name, const uint32_t* argb, int width, int height, int with_alpha);
// JPEG file without alpha: 0, 1315 or 1000.
vxErrorCode os_save_jpeg(const char* file_name, const uint32_t* argb, int width, int height, int quality);
// JPEG without alpha into a new data object: 0, 1315 or 1000.
vxErrorCode os_encode_jpeg(const uint32_t* pixels, int bytes_per_row, int width, int height, int quality, int ignored,
                           vxImageData** out_data);
// The platform's anim decoder: there is none on this platform, so this
// always returns none and the anim loader reports its own error.
void* os_open_anim(const char* path);
void os_free_anim(void* decoder);

// ---------------------------------------------------------------------------
// Native fonts and text
// ---------------------------------------------------------------------------
// System fonts, found by name through fontconfig and drawn by FreeType.
// Text is Latin-1; each byte is its own Unicode code point.
//
// Opens the system font name (its full name, or a family name; a
// ":::chunk" name is a font file linked into the applet) at a line height of
// size pixels into the font record: kind 2, scalable, native, height and
// baseline (also as the unscaled values) and the platform data. 1, or 0 with
// the record untouched when there is no such font.
int os_open_font(const char* name, int size, vxFont* font);
// Frees the platform data of a system font.
void os_close_font(vxFont* font);
// Draws length bytes of text with the top-left corner of its line at (x, y),
// limited to the clip rectangle and the target. With a colour 0xRRGGBB the
// target is a vxBitmap; with -1 it is a vxAlphaChannel (ANTIALIAS: the
// coverage is copied) or a vxMask (a bit is set wherever there is coverage).
// The third argument is not read. 0, 1000, 1066 (16384 bytes or more) or
// 1304 (font engine error).
vxErrorCode os_draw_text(vxFont* font, void* target, void* unused, int x, int y, const char* text, int length,
                         int style, const vxTextClip& clip, int32_t colour);
// Measures length bytes of text: width = the advance of the whole text,
// height = the font's height, the ink box relative to the pen on the
// baseline (both ends included). 0, 1066 or 1304.
vxErrorCode os_measure_text(vxFont* font, const char* text, int length, int style, vxTextExtent* extent);
// The same in pieces (font_measure_append, font_measure_extent): appending
// the pieces of a text measures as the whole text would. 0, 1066 or 1304.
struct vxTextMeasure;
vxErrorCode os_measure_append(vxFont* font, vxTextMeasure* measure, const char* text, int length, int style);
void os_measure_extent(vxFont* font, const vxTextMeasure& measure, int style, vxTextExtent* extent);
// 1: fonts of kind 2 are native.
int os_font_is_native(const vxFont* font);
// 0: the platform has no place of its own for bitmap font files.
int os_find_font_file(const char* name);

// ---------------------------------------------------------------------------
// Audio output and the audio file service
// ---------------------------------------------------------------------------
// Eight mixer channels on one output stream; samples, modules and one
// streamed music play on them. Everything here runs on the main thread; the
// output's render thread only takes the audio mutex by try-lock.
struct vxSampleData;
struct vxSoundFile;
struct vxProtrackerModule;

// The sound event queue, the channels and the audio mutex: 0 or 1298.
vxErrorCode os_init_audio();
// Opens and starts the output stream (the argument is not used): 0 or 1267.
vxErrorCode os_open_audio(int master_volume);
// Stops the output stream.
void os_stop_audio();
// Closes the output, frees the audio mutex and the sound event queue.
void os_close_audio();
// No effect: the master volume is not applied to the output.
void os_set_master_volume(int volume);
void os_begin_sample_batch();
// Prepares a free channel for the sample (silent until
// os_start_prepared_samples): volume 0-64, panning 0-255, time in ms (-1 =
// none) or times passes (0 = without end). 0, 1289 (no free channel) or
// 1280 (no converter for the pitch or the layout).
vxErrorCode os_play_sample(vxSampleData* data, const vxObjectId* target, int format, int64_t length, int pitch,
                           int volume, int panning, int time, int times);
// Starts every prepared channel at the same moment. 0.
vxErrorCode os_start_prepared_samples();
// Stops every channel that holds the sample (none: every playing sample).
void os_stop_sample(vxSampleData* data);
int os_is_sample_playing(vxSampleData* data);
// With pitch -1, sets volume and panning of every channel of the sample.
void os_set_sample_volume_pan(vxSampleData* data, int pitch, int volume, int panning);
// Milliseconds since the current pass of the sample's first channel began,
// and the passes completed; untouched when no channel holds it.
void os_get_sample_position(vxSampleData* data, int* out_ms, int* out_passes);
// The module when a channel plays it, else none.
vxProtrackerModule* os_is_module_playing(vxProtrackerModule* module);
// The volume of the channel playing the music (kind 1 stream, 2 module).
void os_set_music_volume(int kind, void* music, int volume);
// Stops (pause 0) or pauses the music's channel; a stopped module rewinds.
// out_starts / out_frame: the passes started and the frame to resume at
// (streams). 0.
vxErrorCode os_stop_music_channel(int kind, void* music, int pause, int* out_starts, int64_t* out_frame);
// Starts a music on the first free channel: 0, 1289, 1280, 1281, 1287
// (no feeder thread), 1000; other kinds 0 and nothing. A stream starts at
// its current frame, a module where it stands.
vxErrorCode os_play_music(int kind, void* music, const vxObjectId* target, int times, int starts, int volume);
// The audio mutex (none before os_init_audio): it guards what the render
// thread writes into a playing stream's record (its play start).
vxMutex* os_audio_mutex();
// Stops (pause 0) or pauses the streamed music's channel; nothing when no
// channel streams the file. out_starts: the pass that was playing;
// out_frame: where a paused stream resumes.
void os_stop_stream_channel(vxSoundFile* file, int pause, int* out_starts, int64_t* out_frame);
// Sets a stream's position for its next start (kind 1; other kinds do
// nothing): frame = ms x rate / 1000. 0.
vxErrorCode os_seek_music(int kind, vxSoundFile* file, int ms);
// Posts every channel's pending events into the sound event queue.
void os_deliver_channel_events();
// Delivers, then frees the channels that have finished.
void os_reap_channels();

// The platform's audio file service (sound format 4): files the player's
// own readers do not read. Open: 0, 1045, 1235 (not a sound file it
// reads), 1294, 1000.
vxErrorCode os_open_music_file(const char* name, vxSoundFile* file);
void os_close_music_file(vxSoundFile* file);
int64_t os_read_music(vxSoundFile* file, void* buffer, int64_t frames, int* out_ended);
void os_set_music_position(vxSoundFile* file, int64_t frame);
const char* os_get_music_format_name(vxSoundFile* file);

// Displays: the display record, its flag and output-mode words, the list of
// displays and the current display, and the operations of the display
// lifecycle that the rest of the player uses.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "display/startup_screen.h"
#include "libs/libs.h"
#include "osdep/os.h"

struct vxVMState;
struct vxBGPic;
struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;
struct vxOSWindow;
struct vxPointerImage;
struct vxMutex;
struct vxCursor;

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

// Where drawing goes; the values are object type numbers.
enum vxOutputMode : int {
  OUTPUT_BGPIC = 1,      // a BGPic selected while layers are on
  OUTPUT_OFFSCREEN = 3,  // SelectBrush, SelectAnim, double buffering
  OUTPUT_DISPLAY = 21,
  OUTPUT_MASK = 28,
  OUTPUT_ALPHA = 30,
};

enum vxDisplayState : int {
  DISPSTATE_CLOSED = 0,
  DISPSTATE_OPEN = 1,
  DISPSTATE_MINIMIZED = 2,
};

// The 21 event-handler slots of a display, in their fixed order.
enum vxDisplayHandlerSlot : int {
  SLOT_ONKEYDOWN = 0,
  SLOT_ONKEYUP,
  SLOT_ONMOUSEMOVE,
  SLOT_CLOSEWINDOW,
  SLOT_MOVEWINDOW,
  SLOT_SIZEWINDOW,
  SLOT_ACTIVEWINDOW,
  SLOT_INACTIVEWINDOW,
  SLOT_HIDEWINDOW,
  SLOT_SHOWWINDOW,
  SLOT_ONMOUSEDOWN,
  SLOT_ONMOUSEUP,
  SLOT_ONRIGHTMOUSEDOWN,
  SLOT_ONRIGHTMOUSEUP,
  SLOT_ONWHEELDOWN,
  SLOT_ONWHEELUP,
  SLOT_MODESWITCH,
  SLOT_ONDROPFILE,
  SLOT_CLIPBOARDCHANGE,
  SLOT_ONMIDMOUSEDOWN,
  SLOT_ONMIDMOUSEUP,
  VX_DISPLAY_HANDLER_COUNT
};

// One dirty rectangle with inclusive corners; x1 = 100000 marks a dead one.
struct vxDirtyRect {
  int32_t x1, y1, x2, y2;
};
struct vxDirtyRects {
  vxDirtyRect* items;  // mem_alloc
  int count;
  int capacity;
};

constexpr int VX_KEY_STATES = 300;
constexpr int VX_TAB_STOPS = 32;
constexpr int VX_TITLE_SIZE = 256;

struct vxDisplay {
  vxDisplay* next;
  int id;
  void* handle;
  int layersOn;
  vxBitmap* offscreenDest;  // drawing target of a Select* mode, none = the display
  vxMask* maskTarget;
  vxAlphaChannel* alphaTarget;
  int outputMode;  // vxOutputMode
  vxBGPic* bgpic;  // the shown BGPic
  int ownsBGPic;
  int doubleBuffer;
  int doubleBufferSuspended;
  int private1;  // the backdrop display
  int private2, private3;
  int x, y;           // outer top-left of the window; may be a position constant until opened
  int width, height;  // content size
  int openState;      // vxDisplayState
  int colour;
  int flags;  // vxDisplayFlags
  char title[VX_TITLE_SIZE];
  int borderLeft, borderTop, borderWidth, borderHeight;  // left, top, left + right, top + bottom
  vxDisplayRegion dragRegions[VX_MAX_DISPLAY_REGIONS];
  vxDisplayRegion sizeRegions[VX_MAX_DISPLAY_REGIONS];
  int dragRegionCount, sizeRegionCount;
  int dragRegionsGiven, sizeRegionsGiven;
  vxBitmap* pictureBuffer;  // the BGPic as drawn, without sprites
  vxBitmap* backBuffer;     // the composition that the window shows
  vxBitmap* frontBuffer;    // double buffering
  vxBitmap* doubleBackBuffer;
  int scaleAuto, scaleLayer;  // copies of the flag bits
  int scaleWidth, scaleHeight;
  int smoothScale;
  double scaleX, scaleY;
  vxDirtyRects dirtyRects;
  vxEventHandlerSlot handlers[VX_DISPLAY_HANDLER_COUNT];
  // Window event state, kept by the platform's window handler and cleared
  // whenever the window closes.
  int closeHandler;  // 1 while an enabled CloseWindow handler exists
  int leftButton, rightButton, middleButton;
  int mouseMoved;
  vxTimeval mouseMovedTime;
  uint8_t keyStates[VX_KEY_STATES];
  int requesterOpen;
  // Output selection and double buffering (records shaped like a BGPic).
  vxBGPic* selection;
  vxBGPic* doubleBufferRecord;
  // Text output.
  int cursorX, cursorY, marginLeft, marginRight;
  int tabs[VX_TAB_STOPS];
  int tabCount;
  vxPointerImage* pointer;
  int pointerHidden;
  int reopen;
  int active;
  vxMask* shapeMask;  // the BGPic's planes scaled to the scale size
  vxAlphaChannel* shapeAlpha;
  int savedState;
  int savedCursorX, savedCursorY, savedMarginLeft, savedMarginRight, savedLayersOn;
  vxOSWindow* window;  // the platform's window record
};

extern vxDisplay* display_list;
extern vxDisplay* current_display;
extern int fullscreen_active;
extern vxMutex* display_list_mutex;

// A display is autoscaled when SCALEMODE_AUTO is on with a scale size.
inline bool display_is_autoscaled(const vxDisplay* d) { return d->scaleAuto && d->scaleWidth && d->scaleHeight; }

vxErrorCode find_display(vxObjectId id, vxDisplay** out);
int count_displays();
int is_single_display(const vxDisplay* display);
// 1 when the pointer names a display of the list.
int display_exists(const vxDisplay* display);
void save_display_text_state(vxDisplay* display, int keep_layers, int target_width);
void restore_display_text_state(vxDisplay* display);
void release_display(vxDisplay* display, int keep_bgpic);
void remove_display(vxDisplay* display);
vxErrorCode open_display_window(vxDisplay* display, int active);
// Makes the display current (ending the old one's Select* mode first).
void select_display(vxDisplay* display);
void close_display_window(vxDisplay* display);
// What an attribute table of CreateDisplay or SetDisplayAttributes gives,
// read by the display library (display_options.h) and applied here; the
// start-up displays and the backfill backdrop fill one themselves. Fields
// that are not given leave the display as it is.
struct vxDisplayAttributes {
  int flagsGiven;  // the switches given (borderless ... noclose) ...
  int flagsOn;     // ... and those of them that are on
  int hasX, hasY, x, y;
  int hasColour, colour;
  int hasScaleWidth, hasScaleHeight, scaleWidth, scaleHeight;  // never 0 when given
  int scaleMode;                                               // -1 not given, 0 off, 1 auto, 2 layer
  vxBGPic* bgpic;                                              // the picture to show, or none
  int hasWidth, hasHeight, width, height;
  const char* title;  // none: not given
  size_t titleLength;
  int dragRegionCount, sizeRegionCount;  // 0: not given
  vxDisplayRegion dragRegions[VX_MAX_DISPLAY_REGIONS];
  vxDisplayRegion sizeRegions[VX_MAX_DISPLAY_REGIONS];
  // CreateDisplay only.
  int hidden, layers;
  int hasPrivate1, hasPrivate2, hasPrivate3, private1, private2, private3;
};
// An empty record: nothing given.
vxDisplayAttributes no_display_attributes();
// Applies the attributes to the record (a new display when creating); 0, 1345
// when the picture is shown by another display, or 1055 for a size that is
// not positive or a title too long.
vxErrorCode apply_display_attributes(vxDisplay* display, const vxDisplayAttributes& attributes, int creating);
// A new display from the attributes, linked and with its window record, for
// the identifier (an old display of that number is freed first). The
// display's own picture is made when the attributes name none; during the
// preloads it stays raw. 0 or an error code.
vxErrorCode create_display(vxVMState* L, vxNewObjectId id, const vxDisplayAttributes& attributes, vxDisplay** out);
// Frees a display that is neither current nor bound to async draws (1346,
// 1380 otherwise).
vxErrorCode free_display(vxDisplay* display);
// Resolves the stored position against the usable screen area (the whole
// screen for a backdrop display) as when the window opens.
void resolve_display_position(vxDisplay* display);
// The default drag and size regions for regions the options did not give,
// then every region clipped to the window.
void make_display_regions(vxDisplay* display);
// A new display record with the creation defaults (not linked); none when
// memory runs out.
vxDisplay* new_display_record();
// Links a record under the list mutex: at the head for a backdrop display,
// else at the tail.
void link_display(vxDisplay* display);
void unlink_display(vxDisplay* display);
// The cursor of a pointer image (the pointer code owns them).
vxCursor* pointer_image_cursor(vxPointerImage* image);
// 1 while an async draw object is bound to the display.
int display_has_async_draws(const vxDisplay* display);
void free_all_async_draws();

// The script machine that owns the displays' handler references.
extern vxVMState* g_display_vm;

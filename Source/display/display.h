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

// Where drawing goes; the values are object type numbers.
enum vxOutputMode : int {
  OUTPUT_BGPIC = 1,      // a BGPic selected while layers are on
  OUTPUT_OFFSCREEN = 3,  // SelectBrush, SelectAnim, double buffering
  OUTPUT_DISPLAY = 21,
  OUTPUT_MASK = 28,
  OUTPUT_ALPHA = 30,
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

constexpr int VX_TAB_STOPS = 32;

// The display record: its platform part (the window's state, osdep/os.h)
// and what the display, picture and event code keep.
struct vxDisplay : vxOSDisplay {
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
  int private2, private3;
  int colour;
  int dragRegionsGiven, sizeRegionsGiven;
  vxBitmap* pictureBuffer;  // the BGPic as drawn, without sprites
  vxBitmap* backBuffer;     // the composition that the window shows
  vxBitmap* frontBuffer;    // double buffering
  vxBitmap* doubleBackBuffer;
  int scaleAuto, scaleLayer;  // copies of the flag bits
  int scaleWidth, scaleHeight;
  double scaleX, scaleY;
  vxDirtyRects dirtyRects;
  vxEventHandlerSlot handlers[VX_DISPLAY_HANDLER_COUNT];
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
  vxMask* shapeMask;  // the BGPic's planes scaled to the scale size
  vxAlphaChannel* shapeAlpha;
  int savedState;
  int savedCursorX, savedCursorY, savedMarginLeft, savedMarginRight, savedLayersOn;
};

extern vxDisplay* display_list;
extern vxDisplay* current_display;
extern int fullscreen_active;
extern vxMutex* display_list_mutex;

// The display record of the platform part of a display.
inline vxDisplay* display_of(vxOSDisplay* display) { return static_cast<vxDisplay*>(display); }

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
// Switches the display's layers on, as every path that does so must: 1329
// while an async draw object is bound to it, 1229 during double buffering,
// 1163 while its output goes off-screen, 1224 while its picture shows
// sprites. Nothing is redrawn.
vxErrorCode enable_layers_on_display(vxDisplay* display);
// 1 while an async draw object is bound to the display.
int display_has_async_draws(const vxDisplay* display);
void free_all_async_draws();

// The script machine that owns the displays' handler references.
extern vxVMState* g_display_vm;

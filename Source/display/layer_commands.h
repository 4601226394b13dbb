// The layers library's engine: how commands name layers (a number, a name or
// a group), the guard every layer command passes first, the style table of
// layers (SetLayerStyle, GetLayerStyle and what moves and anims change on a
// layer), the commands that reorder, insert, show, hide, remove, free, name
// and undo layers, collision tests of boxes, brushes, layers and sprites, and
// the move queues that change many layers with one refresh. The script
// functions are in display/layers_library.cpp; the layer records in
// display/layer.h.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxVMState;
struct vxBGPic;
struct vxDisplay;
struct vxLayer;
struct vxMask;
struct vxAlphaChannel;
struct vxClipRegion;
struct vxDirtyRects;

// Collision types beside the object types BRUSH, BOX, LAYER and SPRITE (the
// graphics library's constants).
enum vxCollisionType : int {
  BRUSH_VS_BOX = 46,
  LAYER_VS_BOX = 47,
  SPRITE_VS_BOX = 48,
};

// --- layer arguments and the guard --------------------------------------------

// What every layer command checks first, in this order: output into a brush
// or anim (1082 / 1339), into a mask (1147), into an alpha channel (1167),
// then layers off (1078). 0 when layer commands may run.
vxErrorCode layer_command_guard();
// A layer argument as a 1-based position of the current BGPic: a number
// truncated (no range check); a string the position of the layer of that
// name, raising 1369 with the name when there is none; another type raises
// 1183 with the argument's index.
int get_layer_arg(vxVMState* L, int index);
// The layers one argument selects, one per call: a number or a layer name
// gives that layer and sets *iteration to -1 (1081 beyond the layers); a
// string that names no layer is a group name: the member whose match number
// is *iteration comes back, and *iteration becomes the next member's match
// number, or -1 after the last (1369 with the name when no layer is in the
// group). Callers start at 0 and call again while *iteration is not -1.
// Another type gives 1183. Codes are returned, never raised.
vxErrorCode next_layer_of_arg(vxVMState* L, int index, vxBGPic* bgpic, vxLayer** out, int* iteration, int* is_group);

// --- styles -----------------------------------------------------------------

// The keys of the style table that hold one number, as the script gave it
// (transparency, tint, width and height with their percentages resolved).
enum vxLayerStyleKey : int {
  LSK_TYPE,
  LSK_X,
  LSK_Y,
  LSK_ANCHORX,
  LSK_ANCHORY,
  LSK_SCALEX,
  LSK_SCALEY,
  LSK_WIDTH,
  LSK_HEIGHT,
  LSK_ROTATE,
  LSK_SMOOTHSCALE,
  LSK_TRANSPARENCY,
  LSK_TINT,
  LSK_TINTCOLOR,
  LSK_HIDDEN,
  LSK_NOCLIPTRANSFORM,
  LSK_FRAME,
  LSK_PARTX,
  LSK_PARTY,
  LSK_PARTWIDTH,
  LSK_PARTHEIGHT,
  LSK_FONTSIZE,
  LSK_COLOR,
  LSK_FONTSTYLE,
  LSK_FONTSTYLECLEAR,
  LSK_SHADOWDIR,
  LSK_SHADOWCOLOR,
  LSK_SHADOWSIZE,
  LSK_EDGECOLOR,
  LSK_EDGESIZE,
  LSK_ALIGN,
  LSK_LEFTMARGIN,
  LSK_RIGHTMARGIN,
  LSK_CURSORX,
  LSK_CURSORY,
  LSK_FORMSTYLE,
  LSK_FORMSTYLECLEAR,
  LSK_FILLSTYLE,
  LSK_GRADIENTSTYLE,
  LSK_GRADIENTANGLE,
  LSK_GRADIENTSTARTCOLOR,
  LSK_GRADIENTENDCOLOR,
  LSK_OUTLINETHICKNESS,
  LSK_SIZEX,
  LSK_SIZEY,
  LSK_ROUNDLEVEL,
  LSK_RADIUS,
  LSK_RADIUSA,
  LSK_RADIUSB,
  LSK_STARTANGLE,
  LSK_ENDANGLE,
  LSK_CLOCKWISE,
  LSK_THICKNESS,
  LSK_COUNT
};

// The tab stops a PRINT layer keeps at most (one less than its record holds).
constexpr int VX_STYLE_MAX_TABS = 31;

// A style table as read: which keys were given and their values. Which of
// them a layer takes depends on its type (layer styles of every layer type
// share one vocabulary). Owns its texts and points (free_layer_style).
struct vxLayerStyle {
  uint8_t has[LSK_COUNT];
  double value[LSK_COUNT];
  int widthPercent, heightPercent;  // width / height were "N%": value N / 100
  int hasId, hasClip, hasTexture;
  vxObjectId id, clip, texture;
  int hasTransform;
  double transform[4];
  char* text;  // none: not given
  char* font;  // a linked font already resolved; none: not given
  int hasTabs, tabCount, tabsOverflow;
  int tabs[VX_STYLE_MAX_TABS];
  // The polygon's vertices relative to their box, closed, with the box;
  // verticesError is what reading them gave (returned when a polygon
  // takes them).
  int hasVertices;
  double* vertices;
  int vertexCount, verticesX, verticesY, verticesWidth, verticesHeight;
  vxErrorCode verticesError;
};
void free_layer_style(vxLayerStyle* style);

// What one style call changes is shown once at its end: the rectangles go
// to the layers' vector, or to the display's queue while SelectBGPic defers
// refreshes; the objects that no layer shows any more are collected.
struct vxLayerStyleRun {
  vxDirtyRects* rects;
  int classes;
};
vxLayerStyleRun begin_layer_style_run();
// Applies the style to one layer (group members do not take a type). A
// change of the look redraws the layer in place, one of position,
// transform or clip region moves or renders it again, one of what it shows
// makes it again in its place keeping its name and look; out gets the layer
// that shows it now. What changed before an error stays changed.
vxErrorCode apply_layer_style(vxVMState* L, vxLayer* layer, const vxLayerStyle& style, int group_member,
                              vxLayerStyleRun* run, vxLayer** out);
// Unless no_flush (and outside output mode 1, and while no transition
// animates a layer), the collected rectangles are shown.
void end_layer_style_run(vxLayerStyleRun* run, int no_flush);
// Moves the layer to x, y (USELAYERPOSITION keeps a coordinate; position
// constants are placed against its size) and, for an ANIM layer, shows the
// frame (1-based; 0 the next, wrapping after the last; -1 the last; others
// 1094), which makes the layer again in its place. Unless no_flush the old
// and new rectangles are shown (queued in output mode 1). out_layer (may be
// none) gets the layer that shows it now. The guard's codes, 1081 for a
// layer of no current BGPic, or the rendering's error.
vxErrorCode set_layer_position(vxVMState* L, vxLayer* layer, int x, int y, int frame, int no_flush,
                               vxLayer** out_layer = nullptr);

// --- layer commands -------------------------------------------------------------

// Swaps two layers of the current BGPic (1-based positions): 1055 for equal
// positions, 1081 beyond the layers; the bounding box of both is refreshed
// when both lie at least partly inside the picture.
vxErrorCode swap_layers(int a, int b);
// Inserts a layer that shows the object (BRUSH, ANIM, TEXTOBJECT) at the
// insert position (0 or beyond the top: on top; 1370 below 0) at x, y
// (position constants placed against the object's size), shown unless
// hidden, and refreshes it unless no_refresh. out (may be none) gets it.
// The guard's codes, 1055 for another type, the object's look-up codes.
vxErrorCode insert_object_layer(vxVMState* L, int position, int type, vxObjectId id, int x, int y, int no_refresh,
                                int hidden, vxLayer** out);
// ShowLayer (hide 0) and HideLayer (hide 1) of the layers the argument at
// the index selects; ShowLayer moves them to x, y (USELAYERPOSITION keeps an
// axis; a group moves as one box). The guard's codes or the argument's.
vxErrorCode show_hide_layers(vxVMState* L, int index, int x, int y, int hide);
// RemoveLayer of the layers the argument at the index selects (at most 256;
// 1066 beyond): 1372, before anything goes, when an async draw object uses
// one. An argument that selects nothing removes nothing.
vxErrorCode remove_layers_of_arg(vxVMState* L, int index);
// FreeLayers: with keep the picture keeps its look without layers; without
// it the bare background is shown. The guard's codes, 1372, 1055.
vxErrorCode free_layers(vxVMState* L, int keep);
// SetLayerName: position above 0 that layer, else the top one (1081 when
// absent); an empty name leaves it unnamed; 1373, 1161, 1000.
vxErrorCode set_layer_name(int position, const char* name);
// Removes the level-th most recent layer (counted from the top) of the type
// whose undo identifier is id (refreshed unless no_refresh); none is no
// error. The outputs (any may be none) get its rectangle, all 0 when none
// went. The guard's codes, 1372.
vxErrorCode undo_layer(vxVMState* L, int type, vxObjectId id, int level, int no_refresh, int* out_x, int* out_y,
                       int* out_width, int* out_height);
// DumpLayers' listing of the current BGPic's layers on standard output:
// mode 1 the transformed records, 2 the display records, others the
// content records.
vxErrorCode dump_layers(int mode);
// DisableLayers on the current display: 1329, 1163, 1313.
vxErrorCode disable_layers_on_current_display();

// --- collision ----------------------------------------------------------------

// 1 when two objects touch: their rectangles must overlap (bounds included);
// an object with a mask or an alpha channel, or a clip region with a shape,
// then needs a pixel of the intersection where every one of them is set.
// Each object's mask and alpha are read at (column - x + ox, row - y + oy),
// a clip region's shape at (column - its x, row - its y); rows of masks are
// mask_bytes_per_row bytes, of alpha channels their width. Clip regions
// (any may be none) take part with their shape only.
int images_collide(int x1, int y1, int w1, int h1, const vxMask* mask1, const vxAlphaChannel* alpha1, int ox1, int oy1,
                   int x2, int y2, int w2, int h2, const vxMask* mask2, const vxAlphaChannel* alpha2, int ox2, int oy2,
                   const vxClipRegion* clip1, const vxClipRegion* clip2);
// One object of a collision test as it lies on the picture.
struct vxCollisionObject {
  int64_t x, y, width, height;
  const vxMask* mask;
  const vxAlphaChannel* alpha;
  int ox, oy;
  const vxClipRegion* clip;
};
// The layer as displayed, cut to its clip region's rectangle (the offset
// into its images is the cut). 0, 1081 for a position beyond the layers, or
// the image look-up's code; *empty is set when the region misses the layer.
vxErrorCode layer_collision_object(int position, vxCollisionObject* out, int* empty);
// images_collide over two objects (coordinates in 64 bits).
int objects_collide(const vxCollisionObject& a, const vxCollisionObject& b);

// --- move queues --------------------------------------------------------------

constexpr int VX_MOVE_QUEUE_ENTRIES = 512;

// One entry of a queue (AddMove's arguments as stored).
struct vxMoveEntry {
  int type;
  vxObjectId object;  // for layer entries: {position, none}
  int x, y;
  int done;
  int extra;
  int hasDamage;  // the damage rectangle below holds something
  int x1, y1, x2, y2;
};

struct vxMoveQueue {
  vxMoveQueue* next;
  int id;
  void* handle;
  int count;
  vxMoveEntry entries[VX_MOVE_QUEUE_ENTRIES];
};

extern vxMoveQueue* move_queues;

// The queue of the identifier: 1041 for a handle, 1182 with the number.
vxErrorCode find_move_queue(vxObjectId id, vxMoveQueue** out);
// The queue of the identifier, made (appended) when there is none; Nil makes
// a new one whose handle is its address. 0 or 1000.
vxErrorCode get_or_add_move_queue(const vxNewObjectId& id, vxMoveQueue** out);
// Appends an entry: 1066 when the queue holds VX_MOVE_QUEUE_ENTRIES.
vxErrorCode add_move_entry(vxMoveQueue* queue, int type, vxObjectId object, int x, int y, int extra);
// Unlinks and frees a queue.
void free_move_queue(vxMoveQueue* queue);
void free_all_move_queues();
// DoMove: every entry applied, then one merged refresh of what changed. The
// layers stay as far as they got when an entry fails; what changed up to
// then is still shown. 1078, the guard's codes, 1081, 1055, 1094, 1372, the
// look-ups' codes.
vxErrorCode do_move_queue(vxVMState* L, vxMoveQueue* queue);

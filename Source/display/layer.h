// Layers: while layers are on, every drawing command records what it drew as
// a layer of the current background picture instead of painting it. This
// header holds the layer record, its parameter records with their tails per
// layer type, the flag words of insertion and rendering, the table of
// content handlers by layer type, and the operations that insert, name, find
// and remove layers. Redraw, dirty rectangles and rendering are in
// display/layer_engine.h.
//
// The parameter records are known by two sets of words in the player's code
// and documents; here they are:
//   content record     = the first record, what the command drew
//   transformed record = the "scaled" record: the content under the layer's
//                        own transform
//   display record     = the transformed record, or a copy at the display's
//                        scale while the layer-scaling engine scales it
//   effect images      = the "transformed-image slots" a running transition
//                        draws into
//   transitionA        = the "effect word"; transitionB = the "notify word"
//   partX, partY       = the "part offset" of BRUSHPART and BGPICPART layers
//   margin x, y, width, height = the shape margins left, top, right, bottom
#pragma once

#include <cstdint>

#include "core/list.h"
#include "core/types.h"
#include "display/transform.h"
#include "objects/draw.h"
#include "objects/text_style.h"

struct vxVMState;
struct vxBGPic;
struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;
struct vxClipRegion;
struct vxLayerOptions;

// The longest layer name (characters); one more is refused with 1373.
constexpr int VX_LAYER_NAME_MAX = 255;
// No operation sets a layer's group; it is kept so that the rules that read
// it (names must differ from it, layer arguments select by it) hold.
constexpr int VX_LAYER_GROUP_SIZE = 32;

// A rectangle {x, y, width, height} that grows by the rectangles of a
// layer before and after a change (width -1: empty), and whether the caller
// refreshes it itself (noRefresh 1) instead of the geometry update.
struct vxRefreshRect {
  int x, y, width, height;
  int noRefresh;
};

// What every parameter record starts with.
struct vxLayerParams {
  vxBitmap* bitmap;  // own images; none: the source object's images are drawn
  vxMask* mask;
  vxAlphaChannel* alpha;
  vxBitmap* effectBitmap;  // drawn instead of the own images while set
  vxMask* effectMask;
  vxAlphaChannel* effectAlpha;
  vxClipRegion* clip;          // owned when it is a private copy (its privateCopy set)
  int requestedX, requestedY;  // the position as the command resolved it
  int untransformedWidth, untransformedHeight;
  int x, y;                  // top-left of the image as drawn, BGPic pixels
  int anchoredX, anchoredY;  // requested position minus size x anchor
  int width, height;         // size of the image as drawn
  // Where the image lies around the drawn shape: origin offsets and the
  // extra width and height of an edge or a shadow (renderers fill them).
  int marginX, marginY, marginWidth, marginHeight;
};

// BRUSH, BRUSHPART, BGPICPART.
struct vxBrushLayerParams : vxLayerParams {
  int partX, partY;  // the part's origin inside the source picture
};

// ANIM.
struct vxAnimLayerParams : vxLayerParams {
  int frame;       // 0-based
  int frameCount;  // filled and read by the anim drawer
  int delay;
};

// TEXTOUT, PRINT (and the text library's own text records).
constexpr int VX_LAYER_TAB_STOPS = 32;
struct vxTextLayerParams : vxLayerParams {
  vxTextStyle style;
  char* text;  // owned
  int alignment;
  int cursorX, cursorY;
  int leftMargin, rightMargin;
  int tabs[VX_LAYER_TAB_STOPS];
  int tabCount;
  int* breakTable;  // owned, the recorded line breaks
  int breakCount;
  int* tabTable;  // owned, the recorded tab positions
  int tabTableCount;
};

// BOX, CIRCLE, ELLIPSE, LINE, POLYGON, ARC.
struct vxShapeLayerParams : vxLayerParams {
  vxDrawStyle style;
  int x1, y1, x2, y2;  // LINE: the end points
  int thickness;
  int colour;      // 0xTTRRGGBB
  int roundLevel;  // BOX
  int radiusA, radiusB;
  int startAngle, endAngle;
  int clockwise;
  double* vertices;  // owned: x, y pairs relative to the polygon's box
  int vertexCount;
};

// One layer of a background picture; the list node comes first (bottom layer
// at the list's head).
struct vxLayer : vxListNode {
  int type;           // vxObjectType; NOOBJECT only during a removal refresh
  vxObjectId source;  // the object shown; copy-on-write re-points it
  vxObjectId undo;    // the object as the command named it, never re-pointed
  int hidden;
  int pending;       // inserted during SelectBGPic; drawn once it ends
  int transparency;  // 0..255, 0 opaque
  int tintLevel;     // 0..255, 0 none
  int tintColour;    // 0xRRGGBB
  char* name;        // owned; none when unnamed
  char group[VX_LAYER_GROUP_SIZE];
  int transitionA;  // a masked-wipe effect animates the layer
  int transitionB;  // a transition draws the layer in layer mode
  int noClipTransform;
  vxTransform transform;
  double anchorX, anchorY;
  vxLayerParams* content;
  vxLayerParams* transformed;
  vxLayerParams* display;
  // The record the source was last found as, kept while no object list has
  // changed since (g_object_list_epoch), so that redraws of many layers do
  // not walk the lists again; set_layer_source forgets it.
  void* sourceRecord;
  uint64_t sourceEpoch;
};

// Points the layer at another object.
inline void set_layer_source(vxLayer* layer, vxObjectId id) {
  layer->source = id;
  layer->sourceRecord = nullptr;
  layer->sourceEpoch = 0;
}

inline vxLayer* layer_of(vxListNode* node) { return static_cast<vxLayer*>(node); }
// The bottom layer of a list, and the layer above one; none past the ends.
inline vxLayer* first_layer(vxList* list) { return layer_of(list_first(list)); }
inline vxLayer* next_layer(vxLayer* layer) { return layer_of(list_next(layer)); }

// vxLayerInsertFlags (the picture drawer passes its own flags of the same
// values through).
enum : int {
  LAYERF_HIDDEN = 1,
  LAYERF_DISPLAYSCALE = 2,  // make the display-scale copy while layer scaling is on
  LAYERF_NOREFRESH = 4,     // no refresh on behalf of a transform
  LAYERF_REPLACE = 8,       // replace the layer directly above the insert position
  // The caller shows the new layer itself, wherever it goes (the move
  // queues refresh all they changed at once).
  LAYERF_CALLERSHOWS = 0x100,
};

// vxRenderFlags of render_layer.
enum : int {
  RENDERF_DISPLAYSCALE = 1,  // make the display-scale copy, else the transformed record
  RENDERF_NOREFRESH = 2,
  RENDERF_NEW = 4,  // the layer is new: there is no old rectangle
};

// Flags of render_layer_content and the renderers behind it.
enum : int {
  CONTENTF_HIDDEN = 1,          // with CONTENTF_REBUILD: the new layer is hidden
  CONTENTF_REBUILD = 8,         // insert a new layer that replaces the one above the position
  CONTENTF_RERENDER = 0x10,     // render this existing layer into the given record
  CONTENTF_DISPLAYCOPY = 0x40,  // with CONTENTF_RERENDER: the record is a display-scale copy
};

// What differs between layer types: the size of the parameter record, what
// its tail owns, how it is copied for rendering, where the layer's images
// come from when it has none of its own, and how its content is rendered
// again. Indexed by layer type (layer_content_handler).
struct vxLayerContentHandler {
  size_t paramsSize;
  // Frees what the tail owns (not the images, not the record).
  void (*freeTail)(vxLayerParams* record);
  // A copy for rendering into: images, effect images and clip region
  // cleared, owned tail blocks duplicated; none when memory runs out.
  vxLayerParams* (*copy)(const vxLayerParams* record);
  // The images of the object the layer shows (none of its own).
  vxErrorCode (*sourceImage)(vxLayer* layer, vxBitmap** bitmap, vxMask** mask, vxAlphaChannel** alpha, int* width,
                             int* height);
  // Renders the content at the record's requested position under the
  // transform into the record (CONTENTF_* flags).
  vxErrorCode (*render)(vxVMState* L, vxLayer* layer, void* second, vxLayerParams* record, vxRefreshRect* geometry,
                        const vxTransform* transform, int flags);
};
// The handler of a layer type; none for a type that no layer can have.
const vxLayerContentHandler* layer_content_handler(int type);

// Inserts a layer into the current BGPic (takes the images and the record,
// on success and failure alike). x, y: top-left of the image; the record's
// requested position and untransformed size are the caller's. position: -1
// top, 1 bottom, n the n-th from the bottom. 0 or an error code.
vxErrorCode insert_layer(vxVMState* L, int type, const vxObjectId* source, int x, int y, int width, int height,
                         const vxTransform* transform, const vxLayerOptions* options, vxBitmap* bitmap, vxMask* mask,
                         vxAlphaChannel* alpha, vxLayerParams* record, int position, int flags);
// 0, 1373 (256 characters or more), 1161 (a name or group of the current
// BGPic's layers) or 1000.
vxErrorCode assign_layer_name(vxLayer* layer, const char* name);
// The n-th layer from the bottom, none when n <= 0 or beyond the top.
vxLayer* get_layer_by_index(vxBGPic* bgpic, int n);
// The 1-based position of the layer in the current BGPic, -1 when not there.
int layer_position(vxLayer* layer);
// Removes one layer; the outputs (any may be none) get its display
// rectangle; unless no_refresh its rectangle is refreshed or, with a dirty
// vector, pushed onto it.
struct vxDirtyRects;
void remove_layer(vxVMState* L, vxLayer* layer, int no_refresh, int* out_x, int* out_y, int* out_width, int* out_height,
                  vxDirtyRects* dirty);
// Clears the deferred-refresh mark of every layer of the BGPic.
void clear_pending_layers(vxBGPic* bgpic);

// Parameter records.
// A zero-filled record of the layout of the layer type; none when memory
// runs out (or for a type no layer has).
vxLayerParams* new_layer_params(int type);
// Frees the own images, the effect images and a private clip-region copy.
void free_layer_params_images(vxLayerParams* record);
// Frees the record with what it owns, by layer type (other types: nothing).
void free_layer_params(int type, vxLayerParams* record);
void free_text_layer_params(vxTextLayerParams* record);
vxTextLayerParams* copy_text_layer_params(const vxTextLayerParams* record);

// vxDeferredClasses of free_deferred_objects.
enum : int {
  DEFERRED_BRUSHES = 1,
  DEFERRED_ANIMS = 2,
  DEFERRED_TEXTOBJECTS = 4,
  DEFERRED_BGPICS = 8,
};
// Frees the objects of those classes whose free waited for the layers that
// showed them, then the detached clip regions.
void free_deferred_objects(int classes);

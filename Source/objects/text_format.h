// The rich-text formatter and renderer: every piece of text the player
// draws goes through format_rich_text. It parses the square-bracket format
// tags of the text ([b], [i], [u], [color=...], [shadow=...], [edge=...]),
// splits the text into runs of one style, wraps words at the wrap width,
// expands tabs, aligns the lines, renders the runs into one picture, and
// then draws it, inserts a text layer, or hands the picture to its caller.
//
// A formatting records where its lines broke and where its tabs went; a
// record that carries those tables replays them, so that a text layer or a
// text object rendered again at another scale breaks at the same words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/types.h"
#include "objects/text_style.h"

struct vxVMState;
struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;
struct vxTransform;
struct vxLayerOptions;
struct vxTextLayerParams;

// The kinds of text: a text object's picture, positioned text, text at the
// display's text cursor (the object and layer type numbers).
enum vxTextKind : int {
  TEXTKIND_OBJECT = TEXTOBJECT,
  TEXTKIND_TEXTOUT = TEXTOUT,
  TEXTKIND_PRINT = PRINT,
};

// Flags of format_rich_text.
enum vxFormatFlags : int {
  // Neither draw nor move the cursor; bring the transform to the new size
  // (a layer whose style changed is rebuilt at the given position).
  FORMAT_REBUILD = 0x08,
  // Render again into the given layer: no new layer, the recorded tables
  // kept, the picture under the transform, the layer's geometry updated.
  FORMAT_RERENDER = 0x10,
  // With FORMAT_RERENDER: leave the layer's geometry alone.
  FORMAT_NOGEOMETRY = 0x20,
  // With FORMAT_RERENDER: scale the cursor position too.
  FORMAT_SCALECURSOR = 0x40,
};

// One stretch of text of one style on one line. x is the pen position of
// its first character relative to the line start, y the top of its line
// relative to the first line.
struct vxTextRun {
  int32_t start;   // offset into the formatting's tag-free text
  int32_t length;  // bytes
  int32_t x, y;
  vxStyledTextExtent extent;
  vxTextStyle style;
};

// A formatted text's picture: a colour bitmap with either a mask or an
// alpha channel. The offsets (<= 0) say how far the picture reaches left of
// the pen origin and above the first line's top; the visible width is the
// width to draw (less than the bitmap's when a wrap width cuts it); shift is
// the start x of a one-line text (where the picture begins), else 0.
struct vxTextImage {
  vxBitmap* bitmap;
  vxMask* mask;
  vxAlphaChannel* alpha;
  int32_t x_offset, y_offset;
  int32_t visible_width;
  int32_t width, height;
  int32_t shift;
};
// Frees the planes of an image and clears it.
void free_text_image(vxTextImage* image);
// Frees the recorded tables of a text record and clears them.
void free_text_tables(vxTextLayerParams* record);

// Formats, renders and outputs a text (see the top of this file).
// layer_or_position: the layer re-rendered with FORMAT_RERENDER, or the
// position handed to the layer insertion with FORMAT_REBUILD. layer_area is
// handed through to the layer's geometry update. The record is never
// changed, except that a re-rendering keeps the tables it recorded in it and
// text with layers on gets its resolved position. result receives the
// picture of a text object (kind TEXTKIND_OBJECT); none otherwise.
// 0 or an error code: the tag errors (1251, 1252, 1253, 1108, 1055, 1024,
// 1018 and those of constants), 1255 for anti-aliased text in a bitmap
// font, 1000, and the errors of measuring, output selection, layer
// insertion and transformation.
vxErrorCode format_rich_text(vxVMState* L, void* layer_or_position, void* layer_area, vxTextLayerParams* params,
                             int kind, int no_tags, vxTransform* transform, vxLayerOptions* layer_options, int flags,
                             vxTextImage* result);

// The fast path for plain text of one style: draws the lines of the text
// with the font straight into the output (for PRINT, at the display's text
// cursor, which moves on). 0 or a measuring or drawing error.
vxErrorCode draw_plain_text(int kind, int x, int y, const char* text, uint32_t colour, vxFont* font, int antialias,
                            int line_count);

// --- layout -----------------------------------------------------------------

// What a text's layout starts from.
struct vxTextLayoutRequest {
  const char* text = "";
  int no_tags = 0;
  int kind = TEXTKIND_TEXTOUT;
  vxTextStyle style;
  int32_t start_x = 0;     // pen of the first line
  int32_t wrap_width = 0;  // 0: no wrapping
  int32_t align = 0;
  // Tabs (PRINT only; other kinds write tabs as blanks): the left margin,
  // the line width (0: none) and the stops, absolute.
  int32_t left_margin = 0;
  int32_t line_width = 0;
  const int32_t* tabs = nullptr;
  int32_t tab_count = 0;
  // Recorded decisions to replay, or none to record them.
  const int32_t* breaks = nullptr;
  int32_t break_count = 0;
  const int32_t* tab_entries = nullptr;
  int32_t tab_entry_count = 0;
};

struct vxTextLayout {
  std::string plain;  // the text without its tags; runs point into it
  std::vector<vxTextRun> runs;
  int32_t end_x = 0;   // the pen after the last run, relative to its line
  int32_t last_y = 0;  // the top of the last line
  // What this layout recorded (only when the request had no tables).
  bool recorded_breaks = false, recorded_tabs = false;
  std::vector<int32_t> breaks, tab_entries;
};

// Parses the tags, builds the runs, wraps, tabs and trims the text as
// format_rich_text does before rendering. L resolves "#NAME" constants in
// tag values (none: every constant is unknown). 0 or an error code.
vxErrorCode layout_rich_text(vxVMState* L, const vxTextLayoutRequest& request, vxTextLayout* out);
// How "#NAME" values of the format tags are read: the text library installs
// the script machine's constant look-up when it opens (parse_constant's
// form: 0 with the characters taken and a text or a number, or its error).
using vxTextConstantParser = vxErrorCode (*)(vxVMState* L, const char* text, int* out_length, const char** out_string,
                                             double* out_number);
void set_text_constant_parser(vxTextConstantParser parser);

// --- rendering --------------------------------------------------------------

// Aligns the runs of a layout and renders them into an image (with
// measure_only, the offsets and sizes alone). 0 or 1000.
vxErrorCode render_text_runs(const vxTextStyle& style, const char* plain, int start_x, int wrap_width, int antialias,
                             int align, int measure_only, std::vector<vxTextRun>* runs, vxTextImage* out);
// Stamps the w x h bits of a glyph mask at (sx, sy) into the picture at
// (x, y): its colour's RGB into the bitmap, and its opacity into the alpha
// channel, or its bits into the mask; clipped against negative positions
// and every plane (pw x ph: the picture's size).
void paint_run_glyphs(vxMask* glyphs, int sx, int sy, vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha, int x,
                      int y, int w, int h, uint32_t colour, int pw, int ph);
// Writes the non-zero values of a w x h rectangle of sums (at (sx, sy) of a
// plane of sums_per_row elements) into the alpha channel at (x, y): v as it
// is for an opaque colour, else (255 - transparency) * v / 255. Clipped as
// paint_run_glyphs.
void edge_sum_to_alpha(const uint16_t* sums, int sums_per_row, int sx, int sy, vxAlphaChannel* alpha, int x, int y,
                       int w, int h, int pw, int ph, int transparency);

// Brings a rendered text picture at (x, y) of w x h under a transform. A
// diagonal, non-negative matrix with a scalable font has been rendered at
// its size already: only the position moves. Otherwise the planes are
// replaced by transformed ones (*changed set; the old ones are freed).
// layer_width and layer_height: the size the text had untransformed (0: w
// and h over the matrix's diagonal). 0 or an error code.
vxErrorCode transform_text_images(vxTextImage* image, int x, int y, int w, int h, const vxTransform* transform,
                                  const vxTextLayerParams* params, int layer_width, int layer_height, int* out_x,
                                  int* out_y, int* changed, int* out_w, int* out_h);

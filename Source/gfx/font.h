// Fonts: an open font of one size, whatever it comes from — an Amiga bitmap
// font (a ".font" contents file and its hunk font files), the built-in 8x8
// font "topaz", or a system font drawn by the platform's text engine.
//
// The text code opens fonts by name and size and draws and measures with
// them through font_open, font_draw_text and font_text_extent; the bitmap
// font reader and renderer live in font_bitmap.cpp, the built-in font in
// font_builtin.cpp, the platform engine behind os_open_font and friends in
// osdep/sdl/fonts.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "core/types.h"

struct vxBitmap;
struct vxMask;

// Where the glyphs of a font come from.
enum vxFontKind : int32_t {
  FONTKIND_BITMAP = 0,  // one-colour bitmap font (also the built-in font)
  FONTKIND_COLOUR = 1,  // colour bitmap font
  FONTKIND_NATIVE = 2,  // a system font of the platform's text engine
};

// Style bits of the text code. The fonts read BOLD, ITALIC, UNDERLINED and
// ANTIALIAS (system fonts only); the others belong to the text renderer.
enum vxStyleFlags : int32_t {
  NORMAL = 1,
  BOLD = 2,
  ITALIC = 4,
  UNDERLINED = 8,
  ANTIALIAS = 16,
  SHADOW = 32,
  EDGE = 64,
};

// A measured text. width is the advance of the whole text, height the line
// height; the ink box (min x .. max x, min y .. max y, both ends included) is
// relative to the pen at the start of the text on the baseline.
struct vxTextExtent {
  int32_t width;
  int32_t height;
  int32_t min_x;
  int32_t min_y;
  int32_t max_x;
  int32_t max_y;
};

// A clip rectangle of the drawing calls.
struct vxTextClip {
  int32_t x, y, width, height;
};

struct vxBitmapFont;

// An open font. Allocated with font_new (mem_alloc) and freed with font_free.
struct vxFont {
  // The font's name as opened: the resolved contents-file name of a bitmap
  // font, the name the text code asked for, or the system font's name. Kept
  // whole: names come from scripts and files and have no length limit.
  std::string name;
  int32_t requested_size;
  // Line height and baseline (rows above the baseline) after scaling.
  int32_t height;
  int32_t baseline;
  // The same before scaling: set for system fonts and the built-in font, 0
  // for bitmap fonts read from files (only scalable fonts use them).
  int32_t unscaled_height;
  int32_t unscaled_baseline;
  int32_t kind;      // vxFontKind
  int32_t scalable;  // 1 for system fonts
  int32_t native;    // 1 for system fonts; the rich-text formatter tests it
  double scale_x;
  double scale_y;
  // vxBitmapFont for kinds 0 and 1, the platform's font data for kind 2.
  void* data;
  // Kind 1 only: the glyphs in colour, (modulo * 8) x y size pixels, and
  // their mask (colour index 0 is transparent).
  vxBitmap* colour_bitmap;
  vxMask* colour_mask;
};

// A new cleared font record (scale 1.0, 1.0), or none when memory runs out.
vxFont* font_new();
// Frees a record made by font_new without looking at its data.
void font_record_free(vxFont* font);

// Opens the font name in size pixels: "topaz" 8 (any case) is the default
// font itself; a ":::chunk" name is a font linked into the applet; any other
// name is a bitmap font's contents file ("name.font", then "Fonts/name.font")
// or else a system font. 0 with the font in *out_font, 1000, the code of a
// broken linked font (1045), or 1064 "Cannot open font %s with size %ld!"
// (the error string parameter holds the whole text).
vxErrorCode font_open(const char* name, int size, vxFont** out_font);
// Frees a font and its data; the default font and none are left alone.
void font_free(vxFont* font);
// 1 when a bitmap font's contents file for name can be opened through the
// stream layer, with its path in *out_path; 0 otherwise.
int font_find_file(const char* name, std::string* out_path);

// The process-wide default font (the built-in "topaz" 8): font_default_init
// creates it and stores it in *out (0 or 1000); font_default_free frees it.
// font_get_default gives it, or none before font_default_init.
vxErrorCode font_default_init(vxFont** out);
void font_default_free();
vxFont* font_get_default();

// Draws length bytes of Latin-1 text with the top-left corner of its line at
// (x, y), limited to the clip rectangle. None as the font draws with the
// default font. colour is 0xRRGGBB with target a vxBitmap, or -1: then target
// receives the text's shape (a vxMask; a vxAlphaChannel for system fonts with
// ANTIALIAS), except for colour bitmap fonts, whose glyph colours go into the
// target bitmap and whose glyph bits go into mask. 0 or an error code of the
// platform's text engine (1000, 1066, 1303, 1304).
vxErrorCode font_draw_text(vxFont* font, void* target, vxMask* mask, int x, int y, const char* text, int length,
                           int style, const vxTextClip& clip, int32_t colour);
// Measures length bytes of text; none measures with the default font.
// 0 or an error code of the platform's text engine.
vxErrorCode font_text_extent(vxFont* font, const char* text, int length, int style, vxTextExtent* extent);
// A text measured in pieces. Appending the pieces of a text one after the
// other and then asking for the extent gives exactly what font_text_extent
// gives for the whole text, at the cost of the new piece only: the
// formatter's wrap test measures a line that grows word by word. The font,
// its scale and the style must stay the same between the pieces.
struct vxTextMeasure {
  int64_t pen = 0;                // bitmap fonts: pixels; system fonts: 1/64 pixels
  int64_t low = 0, high = 0;      // bitmap fonts: the pen's range
  int32_t left = 0, top = 0;      // system fonts: the ink box, right and bottom
  int32_t right = 0, bottom = 0;  // exclusive (empty while right <= left)
  uint32_t previous = 0;          // system fonts: the last glyph (for kerning)
  int32_t length = 0;             // bytes so far
};
// Appends length bytes; 0 or the error font_text_extent would give for the
// text so far (1066 once it reaches 16384 bytes with a system font).
vxErrorCode font_measure_append(vxFont* font, vxTextMeasure* measure, const char* text, int length, int style);
// The extent of the text appended so far.
void font_measure_extent(vxFont* font, const vxTextMeasure& measure, int style, vxTextExtent* extent);
// 1 for system fonts, else 0.
int font_is_native(const vxFont* font);
// Scalable fonts only: stores both scales and sets height and baseline to
// ceil(scale y * the unscaled values); bitmap fonts stay as they are.
void font_set_scale(vxFont* font, double scale_x, double scale_y);

// The text of error 1064 for a font that could not be opened, built without
// ever using the name as a format.
std::string font_open_error_text(const char* name, long size);

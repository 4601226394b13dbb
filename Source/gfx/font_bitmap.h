// Amiga bitmap fonts: the reader of font contents files and hunk font files
// (one-colour and colour fonts, proportional and kerned), the built-in font,
// and the measuring and drawing of text with them.
//
// A contents file ("name.font", big-endian) lists the sizes: file id 0x0F00 or
// 0x0F02, an entry count, then per entry a 256-byte file name, the y size,
// the style and the flags. Each size is a hunk load file holding a TextFont
// with its glyph rows; every pointer inside it counts from the hunk start at
// file offset 32.
//
// Nothing read from a file is trusted: the glyph tables are checked (low
// character <= high character, every glyph's bits inside the glyph rows,
// every table inside the file) before a font is accepted, so measuring and
// drawing never read outside the font's own data.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "gfx/font.h"

struct vxBitmapFont {
  int32_t y_size;      // glyph height in pixels
  int32_t style;       // 0x40: colour font
  int32_t flags;       // 0x20: proportional
  int32_t x_size;      // advance of a character when there is no spacing table
  int32_t baseline;    // row of the baseline, counted from the top
  int32_t bold_smear;  // read and kept
  int32_t accessors;   // read and kept
  int32_t low_char;
  int32_t high_char;
  // Glyph rows: y size rows of modulo bytes, glyphs side by side, bit 7 of a
  // byte leftmost (kind 0 only; none for colour fonts).
  const uint8_t* char_data;
  int32_t modulo;
  // high - low + 2 entries each: the location (bit offset << 16 | width), the
  // advance and the offset added before the glyph. Spacing and kerning may be
  // none.
  const uint32_t* char_loc;
  const int16_t* char_space;
  const int16_t* char_kern;
  // The glyph rows wrapped as a mask (kind 0), sized modulo * 8 x y size so
  // that the blits clip against it.
  vxMask* template_mask;
};

constexpr int32_t FONTSTYLE_COLOUR = 0x40;
constexpr int32_t FONTFLAG_PROPORTIONAL = 0x20;

// Loads the size of the bitmap font whose contents file is name (".font" is
// appended unless the name ends with it, in any case; a ":::chunk" name is a
// contents file linked into the applet) into font: kind 0 or 1, name,
// requested size, height, baseline, native 0. 1 when the size was found and
// loaded; 0 otherwise, with everything allocated freed and the font's data
// left empty.
int amiga_font_load(const char* name, int size, vxFont* font);
// Fills the extent of length bytes of text and returns 0; fonts of another
// kind return 0 without filling it.
vxErrorCode bitmap_font_text_extent(vxFont* font, const char* text, int length, int style, vxTextExtent* extent);
// The same in pieces (font_measure_append, font_measure_extent).
void bitmap_font_measure_append(vxFont* font, vxTextMeasure* measure, const char* text, int length);
void bitmap_font_measure_extent(vxFont* font, const vxTextMeasure& measure, vxTextExtent* extent);
// Draws length bytes of text with the top-left corner of the first glyph at
// (x, y), limited to the clip rectangle and to the planes; returns 0. With a
// colour 0xRRGGBB target is a vxBitmap. With -1, a one-colour font sets its
// glyph bits in target (a vxMask); a colour font copies its glyph colours
// into target (a vxBitmap) and sets the glyph bits in mask.
vxErrorCode bitmap_font_draw_text(vxFont* font, void* target, vxMask* mask, int x, int y, const char* text, int length,
                                  int style, const vxTextClip& clip, int32_t colour);

// Creates the built-in font ("topaz", 8 pixels) in a new record; 0 or 1000.
vxErrorCode default_font_create(vxFont** out);
// Frees the bitmap-font data of a font loaded by amiga_font_load (colour
// bitmap and mask, glyph rows, tables, template and record); the font record
// stays.
void bitmap_font_free_data(vxFont* font);
// Frees the built-in font: its template, its bitmap-font record and the font
// record (its glyph tables are constant data).
void bitmap_font_free(vxFont* font);
// 1 when the font is a built-in font made by default_font_create.
int bitmap_font_is_builtin(const vxFont* font);

// The table index of a character code: its offset from the low character, or
// the last entry for codes outside the range.
inline int bitmap_font_index(const vxBitmapFont* f, unsigned code) {
  return int(code) >= f->low_char && int(code) <= f->high_char ? int(code) - f->low_char
                                                               : f->high_char - f->low_char + 1;
}

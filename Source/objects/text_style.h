// The script's text style: the attributes with which every later piece of
// text is rendered. The text library keeps one current style; every text
// parameter record (text output, text objects, the text layers of the layer
// engine) holds its own copy of it, so that a layer re-rendered later looks
// as the text did when it was drawn.
//
// The style bits themselves (NORMAL, BOLD, ITALIC, UNDERLINED, ANTIALIAS,
// SHADOW, EDGE) are the fonts' vxStyleFlags; this header adds the shadow
// directions. Both are script constants of the text library, and the draw
// library's shadows and edges use the same numbers.
#pragma once

#include <cstdint>

#include "gfx/font.h"

// Where a shadow falls, clockwise from north.
enum vxShadowDirection : int32_t {
  SHDWNORTH = 0,
  SHDWNORTHEAST = 1,
  SHDWEAST = 2,
  SHDWSOUTHEAST = 3,
  SHDWSOUTH = 4,
  SHDWSOUTHWEST = 5,
  SHDWWEST = 6,
  SHDWNORTHWEST = 7,
};

// Limits and defaults of the style's sizes and colours.
constexpr int32_t TEXTSTYLE_MIN_SIZE = 1;
constexpr int32_t TEXTSTYLE_MAX_SIZE = 64;
constexpr uint32_t TEXTSTYLE_DEFAULT_COLOUR = 0xFFFFFF;
constexpr uint32_t TEXTSTYLE_DEFAULT_SHADOW_COLOUR = 0;
constexpr uint32_t TEXTSTYLE_DEFAULT_EDGE_COLOUR = 0x0093DD;
constexpr int32_t TEXTSTYLE_DEFAULT_SHADOW_SIZE = 4;
constexpr int32_t TEXTSTYLE_DEFAULT_SHADOW_DIRECTION = SHDWSOUTHEAST;
constexpr int32_t TEXTSTYLE_DEFAULT_EDGE_SIZE = 2;

// Colours are 0xTTRRGGBB: the low 24 bits the colour, the top byte a
// transparency (0 opaque, 255 invisible).
struct vxTextStyle {
  int32_t flags = NORMAL;  // vxStyleFlags
  uint32_t colour = TEXTSTYLE_DEFAULT_COLOUR;
  uint32_t shadow_colour = TEXTSTYLE_DEFAULT_SHADOW_COLOUR;
  uint32_t edge_colour = TEXTSTYLE_DEFAULT_EDGE_COLOUR;
  int32_t shadow_size = TEXTSTYLE_DEFAULT_SHADOW_SIZE;            // 1..64
  int32_t shadow_direction = TEXTSTYLE_DEFAULT_SHADOW_DIRECTION;  // vxShadowDirection
  int32_t edge_size = TEXTSTYLE_DEFAULT_EDGE_SIZE;                // 1..64
  // Owned by the font cache, never by a style; never none once the text
  // library is open.
  vxFont* font = nullptr;
};

// Two styles are one when all eight fields are equal; a run of text ends
// where the style changes.
inline bool text_style_equal(const vxTextStyle& a, const vxTextStyle& b) {
  return a.flags == b.flags && a.colour == b.colour && a.shadow_colour == b.shadow_colour &&
         a.edge_colour == b.edge_colour && a.shadow_size == b.shadow_size && a.shadow_direction == b.shadow_direction &&
         a.edge_size == b.edge_size && a.font == b.font;
}

// Shadow size and edge size into 1..64; a shadow direction outside 0..7
// (negative ones too) becomes south-east.
inline void clamp_text_style(vxTextStyle* style) {
  if (style->shadow_size < TEXTSTYLE_MIN_SIZE) style->shadow_size = TEXTSTYLE_MIN_SIZE;
  if (style->shadow_size > TEXTSTYLE_MAX_SIZE) style->shadow_size = TEXTSTYLE_MAX_SIZE;
  if (style->edge_size < TEXTSTYLE_MIN_SIZE) style->edge_size = TEXTSTYLE_MIN_SIZE;
  if (style->edge_size > TEXTSTYLE_MAX_SIZE) style->edge_size = TEXTSTYLE_MAX_SIZE;
  if (uint32_t(style->shadow_direction) > SHDWNORTHWEST) style->shadow_direction = SHDWSOUTHEAST;
}

// The extent of a styled text: the font's plain extent (advance width, line
// height, ink box relative to the pen on the baseline), widened by the
// software bold and italic of bitmap fonts, with the effective width (the
// advance, or the ink's right end when that reaches further) and how far a
// shadow and an edge reach beyond the ink (the minima <= 0, the maxima >= 0).
struct vxStyledTextExtent {
  int32_t width;
  int32_t height;
  int32_t min_x, min_y, max_x, max_y;
  int32_t effective_width;
  int32_t extra_min_y, extra_max_y, extra_min_x, extra_max_x;
};

// Measures length bytes of text under the style (its font and flags). 0 or
// the font's measuring error (1066 for 16384 bytes or more with a system
// font, 1303, 1304).
vxErrorCode text_extent_styled(const char* text, int length, vxStyledTextExtent* out, const vxTextStyle& style);
// The styled extent of a text whose plain extent under the style's font and
// flags is known (the formatter measures lines in pieces).
void style_text_extent(const vxTextExtent& plain, const vxTextStyle& style, vxStyledTextExtent* out);

// The names of the built-in bitmap font and of the default system font.
constexpr char BITMAP_DEFAULT_NAME[] = ":::default_bitmap";
constexpr char TRUETYPE_DEFAULT_NAME[] = ":::default_truetype";

// Opens a font through the font cache: every font the text code, the layer
// styles and the scripts open comes from here, so one name (without regard
// to case and to a ".font" ending) and one size are one font object, with
// its scale back at 1.0. 0 with the font in *out; 1335 for a name with a
// directory part; font_open's errors (1064 with its text, 1045, 1000).
vxErrorCode open_font_cached(const char* name, int size, vxFont** out);

// The current text style of the run (never without a font while the text
// library is open) and its font.
vxTextStyle* get_text_style();
vxFont* get_current_font();

// A font opened by number or handle with OpenFont. The font belongs to the
// cache, not to the handle.
struct vxFontHandle {
  vxFontHandle* next;
  int id;
  void* handle;  // the node's own address for an automatic identifier
  vxFont* font;
};
// 0 with the handle; 1041 for a handle, else 1334 "Could not find font %ld!".
vxErrorCode find_font(vxObjectId id, vxFontHandle** out);
int count_open_fonts();
// Appends a handle for the font under the identifier (Nil: the node's own
// address); 0 or 1000.
vxErrorCode add_font_handle(const vxNewObjectId& id, vxFont* font, vxFontHandle** out);
// Unlinks and frees a handle; the font stays in the cache.
void remove_font_handle(vxFontHandle* handle);
// The text of the progress line of an opening font.
const char* opening_font_text();
// OpenFont's work once the identifier is free: the font through the cache
// and a handle for it, with the progress line. 0 or open_font_cached's and
// add_font_handle's codes.
vxErrorCode open_font_handle(const vxNewObjectId& id, const char* name, int size, vxFontHandle** out);

// The style's defaults with the built-in font (the text library opens with
// them); 0 or 1000.
vxErrorCode reset_text_style();
// Frees the handles, every cached font and the built-in font.
void free_text_fonts();

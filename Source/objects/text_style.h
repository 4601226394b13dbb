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

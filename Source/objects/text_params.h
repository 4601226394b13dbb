// The text parameter record: everything the rich-text formatter needs to
// render a text again exactly as it was first rendered. Text output builds
// one per call; a text layer and a text object keep their own copy, with the
// line breaks and tab decisions of their first formatting, so that a
// re-rendering at another scale breaks at the same words.
#pragma once

#include <cstdint>

#include "objects/text_style.h"

constexpr int VX_TEXT_TAB_STOPS = 32;

struct vxTextParams {
  // Where the text goes (position constants not yet resolved) and, in the
  // copy a layer keeps, the size the text had untransformed.
  int32_t requested_x, requested_y;
  int32_t untransformed_width, untransformed_height;
  vxTextStyle style;
  // Zero-terminated Latin-1. The caller's for a call's own record; a copy
  // owns its own.
  char* text;
  int32_t align;  // POS_LEFT, POS_CENTER or POS_RIGHT; other values shift like POS_LEFT
  // Text output at the cursor: the display's cursor and margins (absolute
  // pixels) and its tab stops.
  int32_t cursor_x, cursor_y;
  int32_t left_margin;
  // The right margin for text at the cursor; for positioned text and text
  // objects the wrap width (0: no wrapping).
  int32_t right_margin;
  int32_t tabs[VX_TEXT_TAB_STOPS];
  int32_t tab_count;
  // The formatting's recorded decisions (mem_alloc arrays, or none): the
  // numbers of the words that begin a new line, and per tab the stop it went
  // to or -1 when it began a new line. With a break table the text replays
  // it instead of wrapping.
  int32_t* breaks;
  int32_t break_count;
  int32_t* tab_entries;
  int32_t tab_entry_count;
};

// A copy that owns its text and tables (the break table with one spare
// entry); none when memory runs out.
vxTextParams* copy_text_params(const vxTextParams* params);
// Frees a record made by copy_text_params: its text, tables and itself.
void free_text_params(vxTextParams* params);
// Frees the recorded tables of a record and clears them.
void clear_text_params_tables(vxTextParams* params);

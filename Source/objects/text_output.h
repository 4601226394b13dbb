// Text output on the current display: the console style, which writes at the
// display's text cursor between its margins with its tab stops (Print,
// NPrint, Locate, SetMargins, AddTab, ResetTabs, and the line input of
// InKeyStr, which echoes what is typed there), and the positioned style of
// TextOut. Every piece goes through format_rich_text.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxVMState;
struct vxTransform;
struct vxLayerOptions;

// What InKeyStr accepts (the text library's constants).
enum vxInputMode : int {
  INPUT_ALL = 0,             // graphic characters and blanks
  INPUT_ALPHANUMERICAL = 1,  // letters, digits, blanks
  INPUT_ALPHABETICAL = 2,    // letters, blanks
  INPUT_NUMERICAL = 3,       // digits
  INPUT_HEXNUMERICAL = 4,    // hexadecimal digits
};

// The most characters one line of input holds.
constexpr int VX_INPUT_MAX_CHARS = 1024;
// The entries of the word-wrap table of TextOut; a script's table must end
// (a nil entry) within the first VX_WORDWRAP_TABLE_SIZE - 1 of them.
constexpr int VX_WORDWRAP_TABLE_SIZE = 32768;

// Prints the text at the current display's cursor (a PRINT layer while
// layers are on); the cursor moves to the end of it. no_tags: square
// brackets are plain characters (doubled ones still stand for one). 0, 1055
// without a display, or the formatter's error (the cursor then stays).
vxErrorCode print_text(vxVMState* L, const char* text, int no_tags);

// Writes the text at x, y (position constants with offsets allowed), aligned
// and wrapped at wrap_width (0: no wrapping); the cursor does not move.
// breaks (break_count word numbers, the words that start a new line)
// replace the wrapping when given. The transform and the layer options of
// an option table, or none. 0, 1055 without a display or for a negative
// wrap width, or the formatter's error.
vxErrorCode text_out(vxVMState* L, int x, int y, const char* text, int align, int wrap_width, const int32_t* breaks,
                     int break_count, vxTransform* transform, vxLayerOptions* layer_options);
// The word-wrap table, made zero-filled the first time (none when memory
// runs out); it lives until free_text_output.
int32_t* wordwrap_table();

// The cursor, the margins and the tab stops of the current display.
// 1337 for an x of exactly CENTER, LEFT or RIGHT or a y of exactly CENTER,
// TOP or BOTTOM; an x outside the margins becomes the left margin.
vxErrorCode locate_text_cursor(int x, int y);
// The margins clamped to the current picture (left at least 0, right at
// most its width - 1), then 1055 when left >= right; the cursor goes to
// (left, 0).
vxErrorCode set_text_margins(int left, int right);
// Inserts a stop after the stops that are not greater (1066 when 32 are
// set, 1154 for a negative position).
vxErrorCode add_tab_stop(int position);
void reset_tab_stops();

// One line of keyboard input, echoed at the cursor. The typed text (Latin-1,
// at most VX_INPUT_MAX_CHARS characters) goes to text and its length to
// length; release_input_line clears it once the caller is done with it.
struct vxInputLine {
  char text[VX_INPUT_MAX_CHARS + 1];
  int length;
};
// Reads keys from the event queue until Return or Enter, the buffer is
// full, or the pump asks the run to end, and leaves the final text printed
// at the cursor where the input began (only "*" with password set). maxlen
// 0 is no limit but the buffer's. Refusals: 1055 without a display, 1347 for
// a closed one, 1056, 1147, 1167, 1229, 1339, 1082 for output that does not
// go to the display, and with layers off what switching them on would give
// (1329, 1224). An error while echoing takes back what was echoed and
// restores the layers flag and the cursor before it is returned.
vxErrorCode input_text_line(vxVMState* L, int mode, int maxlen, int password, vxInputLine* line);
// Clears the typed text (a password must not stay in memory).
void release_input_line(vxInputLine* line);

// Frees the word-wrap table (when the text library closes).
void free_text_output();

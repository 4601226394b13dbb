// The key-name table shared by IsKeyDown, WaitKeyDown, the legacy key-down
// events and the "key" field of key messages. Each user searches its own
// range of rows, so the order of the rows is part of the behaviour.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "libs/events.h"
#include "osdep/os.h"

// Searches run from the top and stop at the first match. F2 to F9 are reckoned from VXKEY_F1, so
// those codes must stay consecutive: F9 is VXKEY_F1 + 8.
const vxKeyName g_key_names[VX_KEY_NAME_ROWS] = {
    {"TAB", VXKEY_TAB},
    {"RETURN", VXKEY_RETURN},
    {"ENTER", VXKEY_ENTER},
    {"SPACE", VXKEY_SPACE},
    {"ESC", VXKEY_ESC},
    {"UP", VXKEY_UP},
    {"DOWN", VXKEY_DOWN},
    {"RIGHT", VXKEY_RIGHT},
    {"LEFT", VXKEY_LEFT},
    {"HELP", VXKEY_HELP},
    {"BACKSPACE", VXKEY_BACKSPACE},
    {"DEL", VXKEY_DEL},
    {"F1", VXKEY_F1},
    {"F2", VXKEY_F1 + 1},
    {"F3", VXKEY_F1 + 2},
    {"F4", VXKEY_F1 + 3},
    {"F5", VXKEY_F1 + 4},
    {"F6", VXKEY_F1 + 5},
    {"F7", VXKEY_F1 + 6},
    {"F8", VXKEY_F1 + 7},
    {"F9", VXKEY_F1 + 8},
    {"F10", VXKEY_F10},
    {"F11", VXKEY_F11},
    {"F12", VXKEY_F12},
    {"F13", VXKEY_F13},
    {"F14", VXKEY_F13 + 1},
    {"F15", VXKEY_F13 + 2},
    {"F16", VXKEY_F16},
    {"INSERT", VXKEY_INSERT},
    {"HOME", VXKEY_HOME},
    {"END", VXKEY_END},
    {"PAGEUP", VXKEY_PAGEUP},
    {"PAGEDOWN", VXKEY_PAGEDOWN},
    {"PRINT", VXKEY_PRINT},
    {"PAUSE", VXKEY_PAUSE},
    {"LSHIFT", VXKEY_LSHIFT},
    {"RSHIFT", VXKEY_RSHIFT},
    {"LALT", VXKEY_LALT},
    {"RALT", VXKEY_RALT},
    {"LCOMMAND", VXKEY_LCOMMAND},
    {"RCOMMAND", VXKEY_RCOMMAND},
    {"LCONTROL", VXKEY_LCONTROL},
    {"RCONTROL", VXKEY_RCONTROL},
};

namespace {

// The index of the "ESC" row, counted from 0 after TAB, RETURN, ENTER and SPACE. It must follow
// any change to the rows above it.
constexpr int kRowEsc = 4;

// Keeps just the low byte of the code, so out needs two bytes, and code 0 gives an empty text.
void code_as_character(int code, char* out) {
  out[0] = char(code);
  out[1] = 0;
}

}  // namespace

// Case is ignored, so "esc" finds "ESC". When no row matches, *out_code is left untouched.
int key_code_of_name(const char* name, int rows, int* out_code) {
  if (rows > VX_KEY_NAME_ROWS) rows = VX_KEY_NAME_ROWS;
  for (int i = 0; i < rows; ++i) {
    if (strcasecmp(g_key_names[i].name, name) == 0) {
      *out_code = g_key_names[i].code;
      return 1;
    }
  }
  return 0;
}

// Searches the rows from first up to, but not including, last; both ends are clamped to the table.
const char* key_name_of_code(int code, int first, int last) {
  if (last > VX_KEY_NAME_ROWS) last = VX_KEY_NAME_ROWS;
  for (int i = first < 0 ? 0 : first; i < last; ++i)
    if (g_key_names[i].code == code) return g_key_names[i].name;
  return nullptr;
}

// Starting at kRowEsc skips the four keys that stand for characters, which the switch then turns
// into text. out must hold 16 bytes.
void message_key_name(int code, char* out) {
  if (const char* name = key_name_of_code(code, kRowEsc, VX_KEY_NAME_PLAIN_ROWS)) {
    std::snprintf(out, 16, "%s", name);
    return;
  }
  switch (code) {
    case VXKEY_SPACE: std::strcpy(out, " "); return;
    case VXKEY_ENTER:
    case VXKEY_RETURN: std::strcpy(out, "\n"); return;
    case VXKEY_TAB: std::strcpy(out, "        "); return;
    default: code_as_character(code, out); return;
  }
}

// Starts at row 0, so the tab key gives "TAB" here and not blanks; code 97 has no such name and
// gives "a".
void legacy_key_name(int code, char* out) {
  if (const char* name = key_name_of_code(code, 0, VX_KEY_NAME_PLAIN_ROWS)) {
    std::snprintf(out, 16, "%s", name);
    return;
  }
  code_as_character(code, out);
}

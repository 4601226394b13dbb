// Error codes and their texts, the error context that reports show, the
// message catalog, the final report and the load-progress lines.
//
// Every failure is an error code (1000 and up). A code maps to a message
// number and the number to a text: the loaded catalog's, else the built-in
// table's (core/message_table.cpp). A text's first "%s" is filled with the
// error string parameter, else its first "%d"/"%ld" with the error number
// parameter; texts are never used as printf formats, so a catalog cannot make
// the player read or write beyond its arguments.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "core/types.h"

struct vxVMState;

constexpr size_t VX_ERROR_STRING_SIZE = 1024;
constexpr size_t VX_COMMAND_SIZE = 128;
constexpr size_t VX_SOURCE_NAME_SIZE = 1024;

// Message numbers the core itself uses.
enum vxMessageId : int {
  MSG_UNKNOWN_ERROR = 91,
  MSG_CURRENT_LINE = 92,
  MSG_DONE = 95,
  MSG_FAILED = 108,
  MSG_FILE = 194,
  MSG_SKIPPED = 195,
  MSG_IN_FUNCTION = 280,
  MSG_LOADING_APPLET = 287,
};

// The error parameters and the error context: one set per process, started
// afresh by vm_open (every machine a test creates begins clean). Library code
// uses the accessors below; the record itself is visible for tests.
struct vxErrorContext {
  char error_string_param[VX_ERROR_STRING_SIZE];
  int error_number_param;
  // The code the last library function returned (GetLastError reads it).
  int last_error;
  // The compiled chunk's line of the failing statement; -1 = none.
  int current_line;
  // The running library function's name; "----" = none.
  char current_command[VX_COMMAND_SIZE];
  // The source name of the innermost script level whose name does not begin
  // with '=' or '?'; "?" at start.
  char current_source_name[VX_SOURCE_NAME_SIZE];
};
extern vxErrorContext g_error_context;

// Resets the parameters and the context (vm_open calls it).
void error_context_reset();

// The parameters are bounded copies: a longer text is cut at the buffer's end.
void set_error_string(const char* text);
void set_error_number(int n);
const char* get_error_string();
int get_error_number();

int get_last_error();
void set_last_error(int code);
// The interpreter's end flag.
int get_end_flag();
void set_end_flag(int value);
// Where the flag lives: the script machine hands its run state's flag here
// when the program starts, so that the interpreter reads the flag that the
// pump and the libraries set.
void set_end_flag_storage(int* slot);
int get_current_line();
void set_current_line(int line);
const char* get_current_command();
// Names longer than 127 characters are cut to their first 127.
void set_current_command(const char* name);
const char* get_current_source_name();
void set_current_source_name(const char* name);

// The catalog's text when a catalog is loaded and holds the number, else the
// built-in text, else none.
const char* get_message_text(int message_number);
// Loads an IFF CTLG catalog; any failure silently leaves the built-in texts.
// Every entry is checked when the file is loaded: the index ends at the
// first entry that lies outside the file or whose text is not terminated.
void load_message_catalog(const char* path);
void free_message_catalog();

// The text of a code with its parameter filled in, written into destination
// (cut to capacity); answers destination. With out_file / out_line given:
// the include file and user line when settings tag 23 is on (the file "---"
// when no include range covers the line), else none and 0.
char* get_error_text(vxVMState* L, vxErrorCode code, char* destination, size_t capacity, const char** out_file,
                     int* out_line);
// The final report's text: the message, with file, line and function unless
// plain or tag 23 is off (the start-up shows it in a requester).
std::string format_error_report(vxVMState* L, const char* message, int plain);
// The user's line for current_line through the applet's include ranges, or -1.
int map_user_line(vxVMState* L);

// Load-progress lines on standard output, all silent while quiet (tag 2).
// With a name, text's first "%s" is filled with the name's file part.
void progress_begin(const char* text, const char* name, int continued);
void progress_done();
void progress_failed();
void progress_skipped();

// The include ranges of the running applet, as the error reports read them.
// The default answers the ranges of the applet record in the registry
// ("applet"); tests may install their own walker.
struct vxIncludeRangeInfo {
  int firstLine;
  int lastLine;
  int baseLine;
  const char* name;
  const char* sourceName;
};
// Calls visit for each range in order until it answers non-zero; answers
// that value, or 0.
using vxIncludeRangeVisitor = int (*)(const vxIncludeRangeInfo* range, void* data);
using vxIncludeRangeWalker = int (*)(vxVMState* L, vxIncludeRangeVisitor visit, void* data);
void set_include_range_walker(vxIncludeRangeWalker walker);  // none restores the default
// The default walker; the applet reader installs the one over the registry's
// applet record when the program starts (without it there are no ranges).
void set_default_include_range_walker(vxIncludeRangeWalker walker);

// Formatted output on standard output, flushed at once: the load-progress
// lines, the call trace and the drawing code's console lines. The platform's
// os_printf is this same output.
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void console_vprintf(const char* format, va_list args);

// Error texts with their parameters, the error context, the message catalog,
// the final report, ExitOnError and the load-progress lines.
#include "core/messages.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "core/message_table.h"
#include "core/settings.h"
#include "core/stream.h"

// Parameters are stored here before an error is raised and read when its text is made. There is
// one string and one number, so a later setter overwrites what an earlier one left.
vxErrorContext g_error_context;

namespace {

// Stands for "no command"; format_error_report leaves out the function part when it finds this
// text.
constexpr const char* kNoCommand = "----";

// Codes whose "%s" shows only the file part of the error string.
constexpr vxErrorCode kFilePartCodes[] = {ERR_LOAD_PICTURE, ERR_READ_FILE,     ERR_LOAD_SAMPLE, ERR_NO_ALPHA_CHANNEL,
                                          ERR_ANIM_FORMAT,  ERR_SAMPLE_FORMAT, ERR_IMAGE_FORMAT};

// Cuts a long text and still terminates it: capacity 8 keeps 7 characters of a longer one. A null
// source counts as an empty text.
void copy_bounded(char* dst, size_t capacity, const char* src) {
  if (capacity == 0) return;
  if (!src) src = "";
  size_t n = std::strlen(src);
  if (n >= capacity) n = capacity - 1;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

// ---- the catalog ----

struct CatalogEntry {
  int number;
  const char* text;
};

// The entries' texts point into data, so the two must be dropped together.
struct Catalog {
  char* data = nullptr;  // the whole file, owned (mem_alloc)
  std::vector<CatalogEntry> entries;
};
Catalog g_catalog;

int32_t be32(const uint8_t* p) {
  // Widening to uint32_t first keeps the shift of a top byte of 0x80 or more out of signed
  // arithmetic. Four FF bytes give -1, the end mark of the entries.
  return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
}

// Indexes the entries of a STRS chunk: each must lie inside the file and its
// text must be terminated inside its length; the first bad one ends the index.
void index_entries(const uint8_t* p, const uint8_t* end) {
  // An entry is a four-byte number, a four-byte length and the text, so fewer than 8 bytes cannot
  // hold another one.
  while (end - p >= 8) {
    int32_t number = be32(p);
    if (number == -1) break;
    int32_t length = be32(p + 4);
    if (length <= 0) break;
    const uint8_t* text = p + 8;
    // Compared with the bytes that remain instead of forming text + length, which could point far
    // past the buffer.
    if (int64_t(length) > end - text) break;
    if (!std::memchr(text, 0, size_t(length))) break;
    g_catalog.entries.push_back({number, reinterpret_cast<const char*>(text)});
    // Texts are padded to a multiple of four: length 5 takes 8 bytes, so the step is 16.
    int64_t step = 8 + ((int64_t(length) + 3) & ~int64_t(3));
    // The entry above is kept even if its padding would run past the end; only the walk stops.
    if (step > end - p) break;
    p += step;
  }
}

// ---- text substitution (texts are never printf formats) ----

// Replaces the first occurrence of directive in text with value.
std::string substitute(const char* text, const char* directive, const std::string& value) {
  // The value is inserted as plain text and not searched again, so percent signs in a file name
  // stay as they are.
  std::string out = text;
  size_t at = out.find(directive);
  if (at != std::string::npos) out.replace(at, std::strlen(directive), value);
  return out;
}

// The first "%d" or "%ld" of a text, or npos.
size_t number_directive(const std::string& s, size_t* len) {
  // "%ld" does not contain "%d", so both are searched and the earlier one wins.
  size_t d = s.find("%d"), ld = s.find("%ld");
  if (ld != std::string::npos && (d == std::string::npos || ld < d)) {
    *len = 3;
    return ld;
  }
  *len = 2;
  return d;
}

// The linked file's own name inside a ":::chunk" name (between '*' and the
// next '/'); the whole string when a delimiter is missing.
std::string linked_name(const char* s) {
  // For ":::chunk*pic.iff/3" the result is "pic.iff".
  const char* star = std::strchr(s, '*');
  if (!star) return s;
  const char* slash = std::strchr(star + 1, '/');
  if (!slash) return s;
  return std::string(star + 1, size_t(slash - star - 1));
}

const char* message_of_code(vxErrorCode code) {
  // For these two codes the stored error string is itself the message.
  if (code == ERR_TEXT_IN_ERROR_STRING || code == ERR_TEXT_IN_ERROR_STRING_2) return g_error_context.error_string_param;
  if (code == 0) return get_message_text(0);
  const char* text = nullptr;
  if (code >= VX_FIRST_CODE && code < VX_FIRST_CODE + VX_CODE_COUNT) {
    int m = g_code_messages[code - VX_FIRST_CODE];
    if (m >= 0) text = get_message_text(m);
  }
  // Covers codes outside the table, entries of -1 and numbers without a text.
  if (!text) text = get_message_text(MSG_UNKNOWN_ERROR);
  return text ? text : "Unknown error code!";
}

std::string format_message(vxErrorCode code) {
  const char* text = message_of_code(code);
  std::string s = text;
  // A text with "%s" takes only the string parameter; the number is filled in only when there is
  // no "%s".
  if (s.find("%s") != std::string::npos) {
    const char* param = g_error_context.error_string_param;
    std::string arg;
    if (std::strncmp(param, ":::chunk", 8) == 0) {
      arg = linked_name(param);
    } else {
      arg = param;
      for (vxErrorCode c : kFilePartCodes)
        if (c == code) arg = file_part(param);
    }
    return substitute(text, "%s", arg);
  }
  size_t len;
  size_t at = number_directive(s, &len);
  if (at != std::string::npos) s.replace(at, len, std::to_string(g_error_context.error_number_param));
  return s;
}

// ---- include ranges ----

int no_ranges(vxVMState*, vxIncludeRangeVisitor, void*) { return 0; }

// Used while g_walker is null. It is never null itself, since its setter turns null into
// no_ranges.
vxIncludeRangeWalker g_default_walker = no_ranges;
vxIncludeRangeWalker g_walker = nullptr;

struct RangeQuery {
  const char* source;
  int line;
  const char* name;
  int mapped;
};

int match_range(const vxIncludeRangeInfo* r, void* data) {
  auto* q = static_cast<RangeQuery*>(data);
  if (std::strcmp(r->sourceName ? r->sourceName : "", q->source) != 0) return 0;
  if (q->line < r->firstLine || q->line > r->lastLine) return 0;
  q->name = r->name;
  q->mapped = q->line + r->baseLine - r->firstLine + 1;
  return 1;
}

// The include range that holds current_line of current_source_name.
bool find_range(vxVMState* L, RangeQuery* q) {
  const char* source = g_error_context.current_source_name;
  // "?" marks an unknown source. It becomes an empty name, which also matches ranges that have no
  // sourceName.
  q->source = std::strcmp(source, "?") == 0 ? "" : source;
  q->line = g_error_context.current_line;
  // These values remain when no range matches, so callers read name and mapped without testing the
  // result.
  q->name = nullptr;
  q->mapped = -1;
  return (g_walker ? g_walker : g_default_walker)(L, match_range, q) != 0;
}

bool reports_carry_file_and_line(vxVMState* L) {
  int on = 0;
  get_setting(L, SETTING_FILE_AND_LINE, &on);
  return on != 0;
}

void print_progress_end(int message, const char* fallback) {
  int quiet = 0;
  get_setting(nullptr, SETTING_QUIET, &quiet);
  if (quiet) return;
  const char* text = get_message_text(message);
  console_printf("%s\n", text ? text : fallback);
}

}  // namespace

void error_context_reset() {
  // Clears the last error and both parameters too. The end flag is kept outside this structure and
  // is not touched.
  std::memset(&g_error_context, 0, sizeof g_error_context);
  g_error_context.current_line = -1;
  copy_bounded(g_error_context.current_command, VX_COMMAND_SIZE, kNoCommand);
  copy_bounded(g_error_context.current_source_name, VX_SOURCE_NAME_SIZE, "?");
}

void set_error_string(const char* text) {
  copy_bounded(g_error_context.error_string_param, VX_ERROR_STRING_SIZE, text);
}
void set_error_number(int n) { g_error_context.error_number_param = n; }
const char* get_error_string() { return g_error_context.error_string_param; }
int get_error_number() { return g_error_context.error_number_param; }
int get_last_error() { return g_error_context.last_error; }
void set_last_error(int code) { g_error_context.last_error = code; }
namespace {
// The end flag lives here until set_end_flag_storage names another slot.
int g_own_end_flag = 0;
int* g_end_flag = &g_own_end_flag;
}  // namespace

// The slot is borrowed and must stay valid while it is set. Null returns to the built-in one, and
// the value is not carried over in either direction.
void set_end_flag_storage(int* slot) { g_end_flag = slot ? slot : &g_own_end_flag; }
int get_end_flag() { return *g_end_flag; }
void set_end_flag(int value) { *g_end_flag = value; }
int get_current_line() { return g_error_context.current_line; }
void set_current_line(int line) { g_error_context.current_line = line; }
const char* get_current_command() { return g_error_context.current_command; }
void set_current_command(const char* name) {
  copy_bounded(g_error_context.current_command, VX_COMMAND_SIZE, name ? name : kNoCommand);
}
const char* get_current_source_name() { return g_error_context.current_source_name; }
void set_current_source_name(const char* name) {
  copy_bounded(g_error_context.current_source_name, VX_SOURCE_NAME_SIZE, name ? name : "?");
}

// A loaded catalog overrides the built-in texts, and its first entry with the number wins. Such a
// pointer is valid only until the catalog is freed or another is loaded.
const char* get_message_text(int message_number) {
  for (const CatalogEntry& e : g_catalog.entries)
    if (e.number == message_number) return e.text;
  if (message_number < 0 || message_number >= VX_MESSAGE_COUNT) return nullptr;
  return g_message_texts[message_number];
}

void load_message_catalog(const char* path) {
  // The old catalog goes first, so a failed load leaves the built-in texts in use, not the
  // previous catalog.
  free_message_catalog();
  vxStream* s = stream_open(path, STREAM_READ);
  if (!s) return;
  int64_t size = s->size;
  // Bounds the size before it is used for the allocation; the upper limit is 1 GiB.
  if (size < 101 || size > (int64_t(1) << 30)) {
    stream_close(s);
    return;
  }
  char* data = static_cast<char*>(mem_alloc(size_t(size) + 8, 1));
  if (!data) {
    stream_close(s);
    return;
  }
  size_t got = stream_read(s, data, size_t(size));
  stream_close(s);
  // A word -1 right after the data ends every entry walk at the file's end.
  std::memset(data + size, 0xFF, 4);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  // A short read is refused along with a wrong header: the file must start with "FORM" and have
  // "CTLGFVER" at byte 8.
  if (int64_t(got) != size || std::memcmp(bytes, "FORM", 4) != 0 || std::memcmp(bytes + 8, "CTLGFVER", 8) != 0) {
    mem_free(data);
    return;
  }
  const uint8_t* end = bytes + size;
  const uint8_t* strs = nullptr;
  // IFF chunks start at even offsets, hence the step of 2. The scan looks for the id itself and
  // does not follow chunk lengths.
  for (const uint8_t* p = bytes + 16; end - p >= 8; p += 2)
    if (std::memcmp(p, "STRS", 4) == 0) {
      strs = p;
      break;
    }
  if (!strs) {
    mem_free(data);
    return;
  }
  // From here g_catalog owns the block; the exits above had to free it themselves.
  g_catalog.data = data;
  // Skips the chunk's id and length. The entries are bounded by the end of the file, not by the
  // chunk's own length.
  index_entries(strs + 8, end);
}

void free_message_catalog() {
  mem_free(g_catalog.data);
  g_catalog.data = nullptr;
  g_catalog.entries.clear();
  g_catalog.entries.shrink_to_fit();
}

char* get_error_text(vxVMState* L, vxErrorCode code, char* destination, size_t capacity, const char** out_file,
                     int* out_line) {
  if (!destination || capacity == 0) return destination;
  copy_bounded(destination, capacity, format_message(code).c_str());
  if (out_file || out_line) {
    const char* file = nullptr;
    int line = 0;
    // With the setting off the outputs are null and 0. With it on but no matching range they are
    // "---" and -1.
    if (reports_carry_file_and_line(L)) {
      RangeQuery q;
      find_range(L, &q);
      file = q.name ? q.name : "---";
      line = q.mapped;
    }
    if (out_file) *out_file = file;
    if (out_line) *out_line = line;
  }
  return destination;
}

std::string format_error_report(vxVMState* L, const char* message, int plain) {
  std::string text = message ? message : "";
  // A plain report, or one with the setting off, is the message alone.
  if (plain || !reports_carry_file_and_line(L)) return text;
  RangeQuery q;
  find_range(L, &q);
  const char* file = q.name ? file_part(q.name) : "---";
  auto msg = [](int n, const char* fallback) {
    const char* t = get_message_text(n);
    return std::string(t ? t : fallback);
  };
  // With the fallback words this adds a second line such as "File: game.txt (current line: 12 - In
  // function: Foo)".
  text.append("\n").append(msg(MSG_FILE, "File")).append(": ").append(file).append(" (");
  text.append(msg(MSG_CURRENT_LINE, "current line")).append(": ").append(std::to_string(q.mapped));
  if (std::strcmp(g_error_context.current_command, kNoCommand) != 0)
    text.append(" - ").append(msg(MSG_IN_FUNCTION, "In function")).append(": ").append(g_error_context.current_command);
  text.append(")");
  return text;
}

// Gives -1 when no include range holds the current line.
int map_user_line(vxVMState* L) {
  RangeQuery q;
  find_range(L, &q);
  return q.mapped;
}

void progress_begin(const char* text, const char* name, int continued) {
  int quiet = 0;
  get_setting(nullptr, SETTING_QUIET, &quiet);
  if (quiet || !text) return;
  std::string line = name ? substitute(text, "%s", file_part(name)) : std::string(text);
  if (continued) line += "...";
  // Prints no newline, so that the closing word from print_progress_end lands on the same line.
  // The text goes through "%s" because it may contain percent signs.
  console_printf("%s", line.c_str());
}

void progress_done() { print_progress_end(MSG_DONE, "done"); }
void progress_failed() { print_progress_end(MSG_FAILED, "failed"); }
void progress_skipped() { print_progress_end(MSG_SKIPPED, "skipped"); }

// Null returns to the default walker.
void set_include_range_walker(vxIncludeRangeWalker walker) { g_walker = walker; }

void set_default_include_range_walker(vxIncludeRangeWalker walker) { g_default_walker = walker ? walker : no_ranges; }

void console_vprintf(const char* format, va_list args) {
  std::vfprintf(stdout, format, args);
  // Flushing shows the start of a progress line at once; a buffered stdout could hold it back
  // until the newline.
  std::fflush(stdout);
}

void console_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  console_vprintf(format, args);
  va_end(args);
}

// Start-up options: the argument string (command line or bundle), the .ini
// file beside the applet, and their application to the configuration and
// applet records.
#include "core/options.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/applet.h"
#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/startup.h"
#include "core/stream.h"
#include "osdep/os.h"
#include "osdep/os_files.h"

namespace {

// Collects start-up options from two texts, the argument string and the .ini file, into one set of
// slots, then carries the slots over into the configuration and applet records. Both parsers look
// names up in one table; a name it lacks becomes a user argument on the configuration's list.
// Slots hold plain text, so a malformed number shows up only when the options are applied, and a
// later write to a slot replaces the earlier one. The paths in the configuration must be set
// before the .ini file is read, because its name is derived from them, and applying comes last.
constexpr size_t kMaxArgumentString = 4095;
constexpr size_t kMaxIniKey = 127;

// takesValue decides how both parsers treat a name: non-zero stores the text that follows, zero
// makes it a switch stored as "1" or "0".
struct vxOptionEntry {
  const char* name;
  int slot;
  int takesValue;
};

// Searched up to the entry with the null name, which must therefore stay last. The slot number
// counts, not the position: SMOOTHSCALE has slot 40 but stands before SCALEWIDTH with 38.
const vxOptionEntry kOptions[] = {
    {"WINDOW", 1, 0},       {"BORDERLESS", 2, 0},      {"SIZEABLE", 3, 0},     {"BACKFILL", 4, 1},
    {"HIDETITLEBAR", 5, 0}, {"BRUSH", 6, 1},           {"STARTCOLOR", 7, 1},   {"ENDCOLOR", 8, 1},
    {"DEPTH", 9, 1},        {"COMPILE", 10, 1},        {"QUIET", 11, 0},       {"PUBSCREEN", 12, 1},
    {"BRUSHFILE", 13, 1},   {"MASTERVOLUME", 14, 1},   {"FIXED", 15, 0},       {"NOSOUND", 16, 0},
    {"EXETYPE", 17, 1},     {"SCALEPICTURE", 18, 0},   {"PICXPOS", 19, 1},     {"PICYPOS", 20, 1},
    {"PICTRANS", 21, 1},    {"FULLSCREEN", 22, 0},     {"PRIVATE1", 23, 1},    {"PRIVATE2", 24, 1},
    {"USEQUARTZ", 25, 0},   {"NOHIDE", 26, 0},         {"OWNSCREEN", 27, 0},   {"SCRWIDTH", 28, 1},
    {"SCRHEIGHT", 29, 1},   {"FAKEFULLSCREEN", 30, 0}, {"HIDEPOINTER", 31, 0}, {"NOMODESWITCH", 32, 0},
    {"LINKFILES", 33, 1},   {"DEBUGDEVICE", 34, 1},    {"COMPRESS", 35, 0},    {"OVERWRITE", 36, 0},
    {"AUTOSCALE", 37, 0},   {"SMOOTHSCALE", 40, 0},    {"SCALEWIDTH", 38, 1},  {"SCALEHEIGHT", 39, 1},
    {"LAYERSCALE", 41, 0},  {"USEWPA", 42, 0},         {"WPAMODE", 43, 1},     {"LOCKSETTINGS", 48, 0},
    {"LINKFONTS", 49, 1},   {"PRIVATE3", 50, 1},       {nullptr, 0, 0},
};

// Repeats the slot numbers of the table above. A number changed in one place only would make the
// parsers store a value in one slot and the code below read another.
enum Slot : int {
  S_WINDOW = 1,
  S_BORDERLESS = 2,
  S_SIZEABLE = 3,
  S_BACKFILL = 4,
  S_HIDETITLEBAR = 5,
  S_BRUSH = 6,
  S_STARTCOLOR = 7,
  S_ENDCOLOR = 8,
  S_DEPTH = 9,
  S_COMPILE = 10,
  S_QUIET = 11,
  S_PUBSCREEN = 12,
  S_BRUSHFILE = 13,
  S_MASTERVOLUME = 14,
  S_FIXED = 15,
  S_NOSOUND = 16,
  S_EXETYPE = 17,
  S_SCALEPICTURE = 18,
  S_PICXPOS = 19,
  S_PICYPOS = 20,
  S_PICTRANS = 21,
  S_FULLSCREEN = 22,
  S_PRIVATE1 = 23,
  S_PRIVATE2 = 24,
  S_USEQUARTZ = 25,
  S_NOHIDE = 26,
  S_OWNSCREEN = 27,
  S_SCRWIDTH = 28,
  S_SCRHEIGHT = 29,
  S_FAKEFULLSCREEN = 30,
  S_HIDEPOINTER = 31,
  S_NOMODESWITCH = 32,
  S_LINKFILES = 33,
  S_DEBUGDEVICE = 34,
  S_COMPRESS = 35,
  S_OVERWRITE = 36,
  S_AUTOSCALE = 37,
  S_SCALEWIDTH = 38,
  S_SCALEHEIGHT = 39,
  S_SMOOTHSCALE = 40,
  S_LAYERSCALE = 41,
  S_LOCKSETTINGS = 48,
  S_LINKFONTS = 49,
};

// Display flags of the start-up display settings.
enum : int {
  DF_BORDERLESS = 0x1,
  DF_SIZEABLE = 0x2,
  DF_FIXED = 0x4,
  DF_NOMODESWITCH = 0x8,
  DF_HIDEPOINTER = 0x10,
  DF_NOHIDE = 0x20,
  DF_AUTOSCALE = 0x40,
  DF_SMOOTHSCALE = 0x80,
  DF_LAYERSCALE = 0x100,
  DF_USEQUARTZ = 0x2000,
};

// Compares whole names without regard to case, so "-window" and an .ini key "Window" reach the
// same entry, while an abbreviation matches nothing. A null answer makes the parsers create a user
// argument.
const vxOptionEntry* find_option(const std::string& name) {
  for (const vxOptionEntry* o = kOptions; o->name; ++o)
    if (strcasecmp(o->name, name.c_str()) == 0) return o;
  return nullptr;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Appends at the end, so the list keeps the order in which the arguments were given, and a
// repeated name gets a second entry. Without a value the entry is answered unfilled, for the
// argument parser to complete later. When an allocation fails, nothing has been linked yet and the
// pieces are freed.
vxUserArg* append_user_arg(vxStartupConfig* config, const std::string& name, const std::string* value) {
  // The link to the next entry, and a missing value, are not written below, so the record has to
  // come zeroed from the allocation.
  auto* arg = static_cast<vxUserArg*>(mem_alloc(sizeof(vxUserArg), 1));
  if (!arg) return nullptr;
  arg->name = mem_strdup(name.c_str());
  if (value) arg->value = mem_strdup(value->c_str());
  if (!arg->name || (value && !arg->value)) {
    mem_free(arg->name);
    mem_free(arg->value);
    mem_free(arg);
    return nullptr;
  }
  // Following the link pointers instead of the entries makes an empty list no special case: tail
  // then points at userArgs itself.
  vxUserArg** tail = &config->userArgs;
  while (*tail) tail = &(*tail)->next;
  *tail = arg;
  return arg;
}

// The text must be exactly "1", the form both parsers store for a switch that is on. A "0" from
// the .ini file counts as given but not as on.
bool switch_on(const vxOptionSlots& s, int slot) { return s[slot] && *s[slot] == "1"; }
bool given(const vxOptionSlots& s, int slot) { return s[slot].has_value(); }

// An option value as a 32-bit integer (truncated, saturated).
vxErrorCode option_int(const vxOptionSlots& s, int slot, int* out, bool* percent = nullptr) {
  // The slot must be given, since it is dereferenced without a test. On an error both outputs keep
  // their old values. "3.9" gives 3 and "5000000000" gives 2147483647.
  int used = 0;
  vxErrorCode err = 0;
  double v = parse_number(s[slot]->c_str(), &used, &err);
  if (err) return err;
  // used is at most the length of the text, and a string indexed at its length yields a null
  // character, so a bare "50" is no overrun. For "50%" used is 2 and the percent sign is found;
  // other trailing characters are ignored.
  if (percent) *percent = (*s[slot])[size_t(used)] == '%';
  // A NaN fails both comparisons below and would reach the conversion to int, which is undefined
  // for it.
  if (std::isnan(v)) v = 0;
  *out = v >= 2147483647.0 ? 2147483647 : v <= -2147483648.0 ? -2147483647 - 1 : int(v);
  return 0;
}

// The link-file database of LINKFILES and LINKFONTS: one file name a line,
// optionally in double quotes.
vxErrorCode read_link_database(const std::string& path, vxAppletInfo* applet, bool fonts) {
  vxStream* s = stream_open(path.c_str(), STREAM_READ);
  if (!s) {
    set_error_string(path.c_str());
    return ERR_READ_FILE;
  }
  std::string text(size_t(s->size > 0 ? s->size : 0), '\0');
  // Shortened to the count that was really read, so that a short read leaves no null characters
  // behind to be taken for names.
  text.resize(stream_read(s, text.data(), text.size()));
  stream_close(s);
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (is_blank(text[i]) || text[i] == '\r' || text[i] == '\n')) ++i;
    if (i >= text.size()) break;
    std::string name;
    if (text[i] == '"') {
      // Stops at a line end as well as at a quote, so a missing closing quote is reported instead
      // of the name running on into the next line.
      size_t end = text.find_first_of("\"\r\n", i + 1);
      if (end == std::string::npos || text[end] != '"') return ERR_LINK_DATABASE_SYNTAX;
      name = text.substr(i + 1, end - i - 1);
      i = end + 1;
    } else {
      size_t end = i;
      while (end < text.size() && !is_blank(text[end]) && text[end] != '\r' && text[end] != '\n') ++end;
      name = text.substr(i, end - i);
      i = end;
    }
    while (i < text.size() && is_blank(text[i])) ++i;
    // Only blanks may follow a name on its line. An unquoted name with a space in it therefore
    // fails here: "my file" is read as "my", and the "f" is left over.
    if (i < text.size() && text[i] != '\r' && text[i] != '\n') return ERR_LINK_DATABASE_SYNTAX;
    if (fonts) {
      // The suffix goes before names are compared, so "Topaz" and "Topaz.font" both become
      // "::font:Topaz" and are entered once. The prefix keeps fonts apart from ordinary files in
      // the shared list.
      if (name.size() >= 5 && strcasecmp(name.c_str() + name.size() - 5, ".font") == 0) name.resize(name.size() - 5);
      name = "::font:" + name;
    }
    // Tested after the prefix is added, because the copy below writes the full name with its
    // terminating null; the longest name accepted has VX_PATH_MAX - 1 characters.
    if (name.size() >= VX_PATH_MAX) return ERR_LINK_DATABASE_SYNTAX;
    bool known = false;
    // The walk goes on past a match, so one pass both finds duplicates and leaves tail at the last
    // link. The list may already hold names from the other database; a known name is skipped
    // without an error.
    vxLinkedFile** tail = &applet->linkedFiles;
    for (; *tail; tail = &(*tail)->next)
      if (strcasecmp((*tail)->name, name.c_str()) == 0) known = true;
    if (known) continue;
    auto* f = static_cast<vxLinkedFile*>(mem_alloc(sizeof(vxLinkedFile), 1));
    // Names linked before this or a syntax error stay in the applet's list.
    if (!f) return ERR_OUT_OF_MEMORY;
    std::memcpy(f->name, name.c_str(), name.size() + 1);
    *tail = f;
  }
  return 0;
}

}  // namespace

// Builds the one line that parse_argument_string takes apart again. Arguments that begin with '-'
// go in bare, so they are read as names, and others are quoted so that their blanks survive:
// -quiet and my game become -quiet "my game".
vxErrorCode build_argument_string(int argc, char** argv, std::string* out) {
  out->clear();
  if (argc > 1 && std::strncmp(argv[1], "-psn", 4) == 0) {
    // Started as a bundle: the bundle's own argument string.
    char buffer[kMaxArgumentString + 1];
    os_get_bundle_args(argc, argv, buffer, sizeof buffer);
    *out = buffer;
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (i > 1) *out += ' ';
    // The arguments are the system's text (UTF-8); the options, the applet's
    // path and the script's own arguments are Latin-1 from here on.
    const std::string arg = os_fs_to_name(argv[i]);
    // For an empty argument arg[0] is the null character, so it is written as a pair of quotes and
    // later read as an empty word instead of vanishing.
    if (arg[0] == '-') {
      *out += arg;
    } else {
      *out += '"';
      *out += arg;
      *out += '"';
    }
  }
  // A longer command line is refused rather than cut, which could change
  // what an option or the applet path says.
  return out->size() > kMaxArgumentString ? ERR_WRONG_ARGUMENTS : 0;
}

// Works from left to right. A plain word goes to the option waiting for a value, else to the
// waiting user argument, else to the path; when the path is taken too, it is an error. "-depth 32
// -level 3 game" puts "32" in the DEPTH slot, creates the user argument level with "3" and makes
// "game" the path. What was stored before an error stays stored.
vxErrorCode parse_argument_string(const std::string& args, vxOptionSlots* slots, vxStartupConfig* config) {
  int pending_option = -1;            // slot waiting for its value
  vxUserArg* pending_user = nullptr;  // user argument waiting for its value
  size_t i = 0;
  const size_t n = args.size();
  for (;;) {
    while (i < n && is_blank(args[i])) ++i;
    if (i >= n) break;
    if (args[i] == '-') {
      // An option still waiting for its value cannot be followed by a name. A value that itself
      // begins with '-' has to be quoted within the string.
      if (pending_option >= 0) return ERR_WRONG_ARGUMENTS;
      size_t start = ++i;
      while (i < n && is_name_char(args[i])) ++i;
      std::string name = args.substr(start, i - start);
      // Because one character is skipped whatever it is, "-depth=32" reads the same as "-depth
      // 32".
      if (i < n) ++i;  // the character that ends the name is its separator
      const vxOptionEntry* o = find_option(name);
      if (!o) {
        // The value is optional here: if no plain word follows, the user argument simply has none,
        // whereas a known option left without its value fails at the end.
        pending_user = append_user_arg(config, name, nullptr);
        if (!pending_user) return ERR_OUT_OF_MEMORY;
      } else if (o->takesValue) {
        pending_option = o->slot;
      } else {
        (*slots)[o->slot] = "1";
      }
      continue;
    }
    std::string token;
    if (args[i] == '"') {
      size_t close = args.find('"', i + 1);
      if (close == std::string::npos) return ERR_WRONG_ARGUMENTS;
      token = args.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      size_t end = i;
      while (end < n && !is_blank(args[end])) ++end;
      token = args.substr(i, end - i);
      i = end < n ? end + 1 : end;
    }
    if (pending_option >= 0) {
      (*slots)[pending_option] = token;
      pending_option = -1;
    } else if (pending_user) {
      pending_user->value = mem_strdup(token.c_str());
      if (!pending_user->value) return ERR_OUT_OF_MEMORY;
      pending_user = nullptr;
    } else if (!(*slots)[OPT_PATH]) {
      (*slots)[OPT_PATH] = token;
    } else {
      return ERR_WRONG_ARGUMENTS;
    }
  }
  return pending_option >= 0 ? ERR_WRONG_ARGUMENTS : 0;
}

// A finished program uses its executable's name, so "player.exe" gives "player.ini" in the bundle
// directory. Otherwise the script's path is kept and its extension replaced, or ".ini" added where
// there is none.
std::string ini_file_name(const vxStartupConfig* config, int appended) {
  std::string path;
  if (appended) {
    // No bundles here: the .ini file of a finished program lies beside it,
    // named after the executable.
    char dir[VX_PATH_MAX];
    os_get_bundle_path(dir);
    std::string exe = file_part(config->executablePath);
    size_t dot = exe.rfind('.');
    // A dot in first position is not taken as the start of an extension, since cutting there would
    // leave an empty name.
    if (dot != std::string::npos && dot > 0) exe.resize(dot);
    path = std::string(dir) + "/" + exe + ".ini";
  } else {
    path = config->scriptPath;
    // Offset of the file part within the path. A dot before it belongs to a directory: in
    // "v1.2/game" the last dot is at 2 and the file part at 5, so the result is "v1.2/game.ini"
    // and not "v1.ini".
    size_t file = size_t(file_part(config->scriptPath) - config->scriptPath);
    size_t dot = path.rfind('.');
    if (dot != std::string::npos && dot >= file) path.resize(dot);
    path += ".ini";
  }
  return path;
}

// Writes into the same slots as the argument string and replaces what they hold, so the order of
// the two calls decides which source wins. Entries read before a syntax error remain in the slots
// and the user argument list.
vxErrorCode read_ini_file(vxStartupConfig* config, vxOptionSlots* slots, int appended) {
  std::string name = ini_file_name(config, appended);
  vxStream* s = stream_open(name.c_str(), STREAM_READ);
  if (!s) return 0;  // a missing or unreadable file is no error
  std::string text(size_t(s->size > 0 ? s->size : 0), '\0');
  text.resize(stream_read(s, text.data(), text.size()));
  stream_close(s);

  size_t i = 0;
  const size_t n = text.size();
  // Stops on the line end, not behind it, so that the unquoted value below can use the position as
  // its end; the main loop then skips the line end.
  auto skip_line = [&] {
    while (i < n && text[i] != '\n' && text[i] != '\r') ++i;
  };
  while (i < n) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c == '#' || c == '[') {
      skip_line();
      continue;
    }
    if (!std::isalpha(static_cast<unsigned char>(c))) return ERR_CONFIGURATION_SYNTAX;
    size_t start = i;
    while (i < n && is_name_char(text[i])) ++i;
    if (i - start > kMaxIniKey) return ERR_CONFIGURATION_SYNTAX;
    std::string key = text.substr(start, i - start);
    while (i < n && is_blank(text[i])) ++i;
    // The '=' is required for switches too, and on the key's own line, since line ends do not
    // count as blanks.
    if (i >= n || text[i] != '=') return ERR_CONFIGURATION_SYNTAX;
    ++i;
    while (i < n && is_blank(text[i])) ++i;
    std::string value;
    // After a quoted value reading resumes right behind the closing quote, so another key or a '#'
    // comment may follow on the same line.
    if (i < n && text[i] == '"') {
      size_t close = i + 1;
      while (close < n && text[close] != '"') {
        if (text[close] == '\0' || text[close] == '\r' || text[close] == '\n') return ERR_CONFIGURATION_SYNTAX;
        ++close;
      }
      if (close >= n) return ERR_CONFIGURATION_SYNTAX;
      value = text.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      // An unquoted value takes the rest of the line without its trailing blanks. A '#' in it
      // starts no comment: "a # b" is stored whole.
      size_t start_value = i;
      skip_line();
      size_t end = i;
      while (end > start_value && is_blank(text[end - 1])) --end;
      value = text.substr(start_value, end - start_value);
    }
    const vxOptionEntry* o = find_option(key);
    if (!o) {
      if (!append_user_arg(config, key, &value)) return ERR_OUT_OF_MEMORY;
    } else if (o->takesValue) {
      (*slots)[o->slot] = value;
    } else {
      bool on = strcasecmp(value.c_str(), "true") == 0 || strcasecmp(value.c_str(), "yes") == 0 ||
                strcasecmp(value.c_str(), "on") == 0;
      // Any other text counts as on only if it starts with a digit and its number is not zero: "2"
      // is on, while "0.0", "-1", "maybe" and an empty value are off, without an error.
      if (!on && !value.empty() && std::isdigit(static_cast<unsigned char>(value[0]))) {
        char* end = nullptr;
        double d = std::strtod(value.c_str(), &end);
        on = d != 0;
      }
      (*slots)[o->slot] = on ? "1" : "0";
    }
  }
  return 0;
}

// Runs the steps in a fixed order and returns at the first error; what earlier steps stored stays
// in the records. The order matters most for displayMode, where the last write wins: WINDOW sets
// 1, OWNSCREEN 5, PUBSCREEN 1 unless it is 5, then FAKEFULLSCREEN 6 and FULLSCREEN 2.
vxErrorCode apply_startup_options(vxVMState*, vxOptionSlots* slots_in, vxStartupConfig* config, vxAppletInfo* applet) {
  const vxOptionSlots& s = *slots_in;
  vxErrorCode err;

  // 1. COMPILE, the window switches and the flag switches.
  if (given(s, S_COMPILE)) {
    // The terminating null is copied as well, so the path may have at most VX_PATH_MAX - 1
    // characters.
    if (s[S_COMPILE]->size() >= VX_PATH_MAX) return ERR_WRONG_ARGUMENTS;
    std::memcpy(config->compileOutput, s[S_COMPILE]->c_str(), s[S_COMPILE]->size() + 1);
    config->compile = 1;
  }
  if (switch_on(s, S_WINDOW)) applet->displayMode = 1;
  if (switch_on(s, S_HIDETITLEBAR)) applet->hideTitleBar = 1;
  const struct {
    int slot, flag;
  } flag_switches[] = {
      {S_BORDERLESS, DF_BORDERLESS}, {S_SIZEABLE, DF_SIZEABLE},       {S_FIXED, DF_FIXED},
      {S_NOHIDE, DF_NOHIDE},         {S_HIDEPOINTER, DF_HIDEPOINTER}, {S_NOMODESWITCH, DF_NOMODESWITCH},
      {S_USEQUARTZ, DF_USEQUARTZ}};
  for (const auto& f : flag_switches)
    if (switch_on(s, f.slot)) applet->flags |= f.flag;

  // 2. The scale modes exclude each other.
  if (switch_on(s, S_AUTOSCALE) && switch_on(s, S_LAYERSCALE)) return ERR_WRONG_ARGUMENTS;
  if (switch_on(s, S_AUTOSCALE)) applet->flags |= DF_AUTOSCALE;
  if (switch_on(s, S_LAYERSCALE)) applet->flags |= DF_LAYERSCALE;

  // 3.
  if (switch_on(s, S_OVERWRITE)) config->overwrite = 1;
  if (switch_on(s, S_LOCKSETTINGS)) config->lockSettings = 1;

  // 4. Scaling details only with a scale mode; a percentage is stored negated.
  if (applet->flags & (DF_AUTOSCALE | DF_LAYERSCALE)) {
    // The condition reads the applet's flags and not the slots, so a scale mode the record already
    // had also lets these options take effect.
    if (switch_on(s, S_SMOOTHSCALE)) applet->flags |= DF_SMOOTHSCALE;
    const struct {
      int slot;
      int* field;
    } sizes[] = {{S_SCALEWIDTH, &applet->scaleWidth}, {S_SCALEHEIGHT, &applet->scaleHeight}};
    for (const auto& z : sizes) {
      if (!given(s, z.slot)) continue;
      bool percent = false;
      if ((err = option_int(s, z.slot, z.field, &percent))) return err;
      // The sign alone tells the two forms apart afterwards: "50%" is stored as -50, "320" as 320.
      if (percent) *z.field = -*z.field;
    }
  }

  // 5.
  if (switch_on(s, S_OWNSCREEN)) {
    if (switch_on(s, S_FULLSCREEN) || switch_on(s, S_FAKEFULLSCREEN)) return ERR_WRONG_ARGUMENTS;
    applet->displayMode = 5;
  }

  // 6.
  if (given(s, S_DEPTH) && (err = option_int(s, S_DEPTH, &applet->screenDepth))) return err;
  if (given(s, S_SCRWIDTH) && (err = option_int(s, S_SCRWIDTH, &applet->screenWidth))) return err;
  if (given(s, S_SCRHEIGHT) && (err = option_int(s, S_SCRHEIGHT, &applet->screenHeight))) return err;

  // 7. The backfill and what each kind needs.
  if (given(s, S_BACKFILL)) {
    // RAINBOW and GRADIENT are two names for the same kind, and both need a start and an end
    // colour.
    const struct {
      const char* name;
      int kind;
    } kinds[] = {{"COLOR", 1}, {"RAINBOW", 2}, {"GRADIENT", 2}, {"TEXTURE", 3}, {"PICTURE", 4}};
    int kind = 0;
    for (const auto& k : kinds)
      if (strcasecmp(k.name, s[S_BACKFILL]->c_str()) == 0) kind = k.kind;
    if (!kind) return ERR_WRONG_BACKFILL;
    bool brush = given(s, S_BRUSH), brushfile = given(s, S_BRUSHFILE);
    if (brush && brushfile) return ERR_WRONG_BACKFILL;
    if (kind == 1 && !given(s, S_STARTCOLOR)) return ERR_WRONG_BACKFILL;
    if (kind == 2 && (!given(s, S_STARTCOLOR) || !given(s, S_ENDCOLOR))) return ERR_WRONG_BACKFILL;
    if ((kind == 3 || kind == 4) && !brush && !brushfile) return ERR_WRONG_BACKFILL;
    // Nothing is written to the backfill until the options its kind needs are known to be present.
    // Options the kind does not need are stored all the same, such as ENDCOLOR with COLOR; without
    // BACKFILL none of them is looked at.
    vxBackfill& b = applet->backfill;
    b.kind = kind;
    if (brush && (err = option_int(s, S_BRUSH, &b.brush))) return err;
    if (brushfile) {
      if (s[S_BRUSHFILE]->size() >= VX_PATH_MAX) return ERR_WRONG_ARGUMENTS;
      std::memcpy(b.brushFile, s[S_BRUSHFILE]->c_str(), s[S_BRUSHFILE]->size() + 1);
    }
    if (given(s, S_STARTCOLOR) && (err = option_int(s, S_STARTCOLOR, &b.startColour))) return err;
    if (given(s, S_ENDCOLOR) && (err = option_int(s, S_ENDCOLOR, &b.endColour))) return err;
    if (switch_on(s, S_SCALEPICTURE)) b.scalePicture = 1;
    if (given(s, S_PICXPOS) && (err = option_int(s, S_PICXPOS, &b.pictureX))) return err;
    if (given(s, S_PICYPOS) && (err = option_int(s, S_PICYPOS, &b.pictureY))) return err;
    if (given(s, S_PICTRANS) && (err = option_int(s, S_PICTRANS, &b.pictureTransparency))) return err;
  }

  // 8.
  if (switch_on(s, S_QUIET)) config->quiet = 1;
  if (given(s, S_PUBSCREEN)) {
    os_lock_pubscreen();
    // A full-screen mode given with it still wins.
    if (applet->displayMode != 5) applet->displayMode = 1;
  }
  if (given(s, S_MASTERVOLUME) && (err = option_int(s, S_MASTERVOLUME, &config->masterVolume))) return err;
  if (switch_on(s, S_NOSOUND)) config->noSound = 1;

  // 9. Executable types joined by '+', each matched exactly.
  if (given(s, S_EXETYPE)) {
    const struct {
      const char* name;
      int bit;
    } types[] = {{"CLASSIC", 0x1}, {"MORPHOS", 0x2}, {"WARPOS", 0x8}, {"AMIGAOS4", 0x4}, {"AROS", 0x10},
                 {"APPLET", 0x20}, {"WIN32", 0x40},  {"LINUX", 0x80}, {"MACOS", 0x100},  {"MACOS86", 0x200}};
    // The option replaces the set the record held instead of adding to it. "WIN32+LINUX" gives
    // 0x40 | 0x80 = 0xC0.
    config->exeTypes = 0;
    const std::string& v = *s[S_EXETYPE];
    if (v.empty()) return ERR_UNKNOWN_EXE_TYPE;
    size_t start = 0;
    for (;;) {
      size_t plus = v.find('+', start);
      std::string one = v.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
      int bit = 0;
      for (const auto& t : types)
        if (strcasecmp(t.name, one.c_str()) == 0) bit = t.bit;
      // An empty piece matches no type, so a doubled or trailing '+' as in "LINUX+" ends here too.
      if (!bit) return ERR_UNKNOWN_EXE_TYPE;
      config->exeTypes |= bit;
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
  }

  // 10.
  if (given(s, S_PRIVATE1)) {
    mem_free(g_function_dump_file);
    // The result is stored before it is tested, so after a failed copy the global is null and does
    // not keep the pointer just freed.
    if (!(g_function_dump_file = mem_strdup(s[S_PRIVATE1]->c_str()))) return ERR_OUT_OF_MEMORY;
  }
  if (given(s, S_PRIVATE2)) {
    mem_free(g_constant_dump_file);
    if (!(g_constant_dump_file = mem_strdup(s[S_PRIVATE2]->c_str()))) return ERR_OUT_OF_MEMORY;
  }

  // 11. Link-file databases matter only to the compiler.
  if (config->compile) {
    // Files and fonts end up in the same list, files first.
    if (given(s, S_LINKFILES) && (err = read_link_database(*s[S_LINKFILES], applet, false))) return err;
    if (given(s, S_LINKFONTS) && (err = read_link_database(*s[S_LINKFONTS], applet, true))) return err;
  }

  // 12.
  if (given(s, S_DEBUGDEVICE)) {
    os_set_debug_device(reinterpret_cast<intptr_t>(s[S_DEBUGDEVICE]->c_str()));
    config->debugDevice = 1;
  }
  if (switch_on(s, S_COMPRESS)) config->compress = 1;

  // 13, 14. The full-screen modes exclude each other; WINDOW or PUBSCREEN
  // given with one of them yields that mode.
  if (switch_on(s, S_FAKEFULLSCREEN)) {
    // OWNSCREEN together with either mode has already failed in step 5; the pair left to catch
    // here is FAKEFULLSCREEN with FULLSCREEN.
    if (switch_on(s, S_OWNSCREEN) || switch_on(s, S_FULLSCREEN)) return ERR_WRONG_ARGUMENTS;
    applet->displayMode = 6;
  }
  if (switch_on(s, S_FULLSCREEN)) {
    if (switch_on(s, S_OWNSCREEN) || switch_on(s, S_FAKEFULLSCREEN)) return ERR_WRONG_ARGUMENTS;
    applet->displayMode = 2;
  }
  return 0;
}

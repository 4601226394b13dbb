// Requesters. The message requester is SDL's message box; the file, folder
// and text requesters are zenity dialogs, each option one element of the
// argument vector (no shell), waited for with the window system's events
// handled meanwhile. zenity answers exit status 0 when the user chose, 1
// when he cancelled; anything else (no zenity, no screen) is a failure.
#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "osdep/os.h"
#include "osdep/sdl/platform.h"
#include "osdep/sdl/text.h"

namespace {

constexpr int kMaxButtons = 32;
// The text requester's answer buffer holds this much and its terminator.
constexpr size_t kAnswerMax = 1024;
// A requester that keeps getting answers the field would not have taken is
// given up as cancelled, so that a broken helper cannot hold the run.
constexpr int kMaxReopen = 50;

enum { REQUEST_FAILED = -1, REQUEST_CANCELLED = 0, REQUEST_CHOSEN = 1 };

const char* message_or(int number, const char* fallback) {
  const char* text = get_message_text(number);
  return text ? text : fallback;
}

// zenity needs a screen of its own: an X display or a Wayland one.
bool zenity_has_screen() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

// Runs zenity with the options; its exit status (or a TOOL_ code) and what
// it printed.
int run_zenity(const std::vector<std::string>& options, std::string* out) {
  std::vector<const char*> argv{"zenity"};
  for (const std::string& o : options) argv.push_back(o.c_str());
  argv.push_back(nullptr);
  vxToolRun run;
  run.argv = argv.data();
  run.output = out;
  return run_tool(run);
}

// zenity ends its answer with one line end.
std::string strip_line_end(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::string to_fs(const std::string& latin1) {
  char* fs = os_to_fs_path(latin1.c_str());
  std::string r = fs ? fs : latin1_to_utf8(latin1);
  mem_free(fs);
  return r;
}

char* copy_block(const std::string& s) {
  auto* p = static_cast<char*>(mem_alloc(s.size() + 1, 0));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// The Latin-1 letter of the other case, or 0.
int other_case(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  return 0;
}

// A file-name pattern for the suffix that matches it in any letter case
// (the dialog's patterns match case for case): ".png" gives
// "*.[pP][nN][gG]". Pattern characters stand for themselves in brackets;
// a blank, which would split zenity's pattern list, matches any character.
std::string case_blind_pattern(const std::string& suffix) {
  std::string p = "*";
  for (unsigned char c : suffix) {
    std::string one = latin1_to_utf8(std::string(1, char(c)));
    if (int o = other_case(c)) {
      p += "[" + one + latin1_to_utf8(std::string(1, char(o))) + "]";
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      p += "[" + one + "]";
    } else if (c == ' ' || c == '|') {
      p += "?";
    } else {
      p += one;
    }
  }
  return p;
}

// The suffixes of a pattern "png|.jpg|": each piece with a '.' in front when
// it has none; a piece after the last '|' only when it is not empty. False
// for a pattern that shows every file.
bool suffix_list(const char* pattern, std::vector<std::string>* out) {
  std::string p = pattern ? pattern : "";
  if (p.empty() || p == "*" || p == "#?") return false;
  size_t start = 0;
  for (;;) {
    size_t bar = p.find('|', start);
    std::string piece = p.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (bar != std::string::npos || !piece.empty()) out->push_back(piece[0] == '.' ? piece : "." + piece);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return true;
}

// The file dialog: 1 chosen, 0 cancelled, -1 failure.
int os_nav_file_dialog(const char* title, const char* directory, const char* file,
                       const std::vector<std::string>* suffixes, int save, int several, std::string* out_directory,
                       std::vector<std::string>* out_names) {
  if (!zenity_has_screen()) return REQUEST_FAILED;
  std::vector<std::string> o{"--file-selection", "--title=" + latin1_to_utf8(title ? title : "")};
  if (several) {
    o.push_back("--multiple");
    o.push_back("--separator=\n");
  }
  if (save) o.push_back("--save");
  std::string dir = directory ? directory : "", name = file ? file : "";
  if (!dir.empty() || !name.empty()) {
    std::string start = dir;
    if (!start.empty() && start.back() != '/') start += '/';
    o.push_back("--filename=" + to_fs(start + name));
  }
  if (suffixes && !save) {
    std::string shown, patterns;
    for (const std::string& s : *suffixes) {
      shown += (shown.empty() ? "*" : " *") + latin1_to_utf8(s);
      patterns += (patterns.empty() ? "" : " ") + case_blind_pattern(s);
    }
    o.push_back("--file-filter=" + shown + " | " + patterns);
  }
  std::string answer;
  int status = run_zenity(o, &answer);
  if (status == 1) return REQUEST_CANCELLED;
  if (status != 0) return REQUEST_FAILED;
  answer = strip_line_end(answer);
  std::vector<std::string> paths;
  for (size_t at = 0; at <= answer.size();) {
    size_t end = answer.find('\n', at);
    if (end == std::string::npos) end = answer.size();
    if (end > at) paths.push_back(answer.substr(at, end - at));
    at = end + 1;
  }
  if (paths.empty()) return REQUEST_CANCELLED;
  const std::string& first = paths[0];
  size_t slash = first.rfind('/');
  if (save) {
    // The folder without its trailing '/', and the typed name.
    std::string folder = slash == std::string::npos ? "" : first.substr(0, slash);
    if (slash == 0) folder = "/";
    *out_directory = fs_name_to_script(folder);
    out_names->push_back(fs_name_to_script(first.substr(slash == std::string::npos ? 0 : slash + 1)));
    return REQUEST_CHOSEN;
  }
  *out_directory = fs_name_to_script(slash == std::string::npos ? "" : first.substr(0, slash + 1));
  for (const std::string& p : paths) {
    size_t s = p.rfind('/');
    out_names->push_back(fs_name_to_script(s == std::string::npos ? p : p.substr(s + 1)));
  }
  return REQUEST_CHOSEN;
}

int os_file_request_core(const char* title, const char* pattern, int mode, const char* directory, const char* file,
                         vxFileRequestResult* out) {
  std::vector<std::string> suffixes;
  bool filtered = suffix_list(pattern, &suffixes);
  std::string dir;
  std::vector<std::string> names;
  int r = os_nav_file_dialog(title, directory, file, filtered ? &suffixes : nullptr, mode == REQ_SAVEMODE,
                             mode == REQ_MULTISELECT, &dir, &names);
  out->chosen = r == REQUEST_CHOSEN ? 1 : 0;
  if (r != REQUEST_CHOSEN) return r;
  std::string all;
  for (const std::string& n : names) all.append(n.c_str(), n.size() + 1);
  out->directory = copy_block(dir);
  out->names = static_cast<char*>(mem_alloc(all.size() + 1, 1));
  if (!out->directory || !out->names) {
    mem_free(out->directory);
    mem_free(out->names);
    out->directory = out->names = nullptr;
    out->chosen = 0;
    return REQUEST_FAILED;
  }
  std::memcpy(out->names, all.data(), all.size());
  out->count = int(names.size());
  return REQUEST_CHOSEN;
}

// The folder dialog: 1 chosen, 0 cancelled, -1 failure.
int os_nav_folder_dialog(const char* title, const char* initial, std::string* out_path) {
  if (!zenity_has_screen()) return REQUEST_FAILED;
  std::vector<std::string> o{"--file-selection", "--directory", "--title=" + latin1_to_utf8(title ? title : "")};
  if (initial && *initial) {
    std::string start = initial;
    if (start.back() != '/') start += '/';
    o.push_back("--filename=" + to_fs(start));
  }
  std::string answer;
  int status = run_zenity(o, &answer);
  if (status == 1) return REQUEST_CANCELLED;
  if (status != 0) return REQUEST_FAILED;
  answer = strip_line_end(answer);
  if (answer.empty()) return REQUEST_CANCELLED;
  *out_path = fs_name_to_script(answer);
  return REQUEST_CHOSEN;
}

// What the number field takes: '.', '-' and "-." as input on its way, else
// an optional leading '-' and digits with at most one '.' anywhere.
bool valid_number(const std::string& s) {
  if (s == "." || s == "-" || s == "-.") return true;
  size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  int dots = 0;
  for (; i < s.size(); ++i) {
    if (s[i] == '.') {
      if (++dots > 1) return false;
    } else if (s[i] < '0' || s[i] > '9') {
      return false;
    }
  }
  return true;
}

// The text dialog: 1 confirmed, 0 cancelled, -1 failure; the answer in
// buffer (size bytes with the terminator).
int os_string_requester(const char* title, const char* text, const char* default_text, char* buffer, size_t size,
                        int max_length, int password, int kind) {
  if (!zenity_has_screen()) return REQUEST_FAILED;
  std::string initial;
  if (default_text) {
    initial = default_text;
    if (kind == 3) {
      if (initial.empty() || !valid_number(initial)) initial = "0";
    } else if (max_length > 0 && initial.size() > size_t(max_length)) {
      initial.resize(size_t(max_length));
    }
  }
  for (int attempt = 0; attempt < kMaxReopen; ++attempt) {
    std::vector<std::string> o{"--entry", "--title=" + latin1_to_utf8(title ? title : ""),
                               "--text=" + latin1_to_utf8(text ? text : ""), "--entry-text=" + latin1_to_utf8(initial)};
    if (password) o.push_back("--hide-text");
    std::string answer;
    int status = run_zenity(o, &answer);
    if (status == 1) return REQUEST_CANCELLED;
    if (status != 0) return REQUEST_FAILED;
    std::string latin1 = utf8_to_latin1(strip_line_end(answer));
    if (latin1.size() > size - 1) latin1.resize(size - 1);
    // The dialog cannot check each key as it is typed: an answer that the
    // field would not have let through is asked for again.
    if (latin1.find('\0') == std::string::npos &&
        os_string_requester_input_filter("", 0, 0, latin1.c_str(), max_length, kind)) {
      std::memcpy(buffer, latin1.c_str(), latin1.size() + 1);
      return REQUEST_CHOSEN;
    }
    initial = latin1;
    if (max_length > 0 && initial.size() > size_t(max_length)) initial.resize(size_t(max_length));
  }
  return REQUEST_CANCELLED;
}

}  // namespace

int os_string_requester_input_filter(const char* current, size_t start, size_t replaced, const char* inserted,
                                     int max_length, int kind) {
  std::string now = current ? current : "";
  std::string in = inserted ? inserted : "";
  if (max_length <= 0 && kind != 3) return 1;
  if (in.empty()) return 1;
  if (start > now.size()) start = now.size();
  if (replaced > now.size() - start) replaced = now.size() - start;
  if (max_length > 0 && now.size() + in.size() - replaced > size_t(max_length)) return 0;
  if (kind == 3) return valid_number(now.substr(0, start) + in + now.substr(start + replaced)) ? 1 : 0;
  return 1;
}

int os_system_request(const char* title, const char* text, const char* buttons, int kind) {
  std::string utitle = latin1_to_utf8(title ? title : "");
  std::string utext = latin1_to_utf8(text ? text : "");
  std::vector<std::string> labels;
  if (buttons) {
    std::string all = latin1_to_utf8(buttons);
    for (size_t start = 0;;) {
      size_t bar = all.find('|', start);
      labels.push_back(all.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (labels.size() > size_t(kMaxButtons)) return -1;
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  } else {
    labels.push_back(latin1_to_utf8(message_or(94, "OK")));
  }
  if (!os_requesters_allowed()) {
    // No screen to show it on: the text goes to the console, and nothing
    // waits for an answer that cannot come.
    std::fprintf(stderr, "%s: %s\n", utitle.c_str(), utext.c_str());
    return -1;
  }
  const size_t n = labels.size();
  std::vector<SDL_MessageBoxButtonData> data(n);
  for (size_t i = 0; i < n; ++i) {
    data[i].flags = 0;
    data[i].buttonid = int(i);
    data[i].text = labels[i].c_str();
  }
  if (!buttons) {
    data[0].flags = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
  } else {
    if (n <= 2) data[0].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    if (n == 2) data[1].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
  }
  Uint32 icon = kind == ALERT_STOP                 ? SDL_MESSAGEBOX_ERROR
                : kind == ALERT_NOTE               ? SDL_MESSAGEBOX_INFORMATION
                : kind == ALERT_PLAIN || kind == 4 ? 0
                                                   : SDL_MESSAGEBOX_WARNING;
  SDL_MessageBoxData box{};
  box.flags = icon | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
  box.title = utitle.c_str();
  box.message = utext.c_str();
  box.numbuttons = int(n);
  box.buttons = data.data();
  int chosen = -1;
  if (SDL_ShowMessageBox(&box, &chosen) != 0) return -1;
  if (!buttons) return 0;
  // Closed without a choice: the last button, as Escape would give with the
  // labels the requester has.
  if (chosen < 0 || size_t(chosen) + 1 >= n) return 0;
  return chosen + 1;
}

int os_system_request_script(vxOSDisplay*, const char* title, const char* text, const char* buttons) {
  return os_system_request(title, text, buttons, ALERT_PLAIN);
}

vxErrorCode os_file_request(vxOSDisplay*, const char* title, const char* pattern, int mode, const char* initial_directory,
                            const char* initial_file, vxFileRequestResult* out) {
  *out = vxFileRequestResult{};
  int r = os_file_request_core(title, pattern, mode, initial_directory, initial_file, out);
  return r == REQUEST_FAILED ? ERR_OUT_OF_MEMORY : 0;
}

vxErrorCode os_path_request(vxOSDisplay*, const char* title, int, const char* initial_path, char** out_path) {
  *out_path = nullptr;
  std::string path;
  int r = os_nav_folder_dialog(title, initial_path, &path);
  if (r == REQUEST_FAILED) return ERR_OUT_OF_MEMORY;
  if (r == REQUEST_CHOSEN) {
    *out_path = copy_block(path);
    if (!*out_path) return ERR_OUT_OF_MEMORY;
  }
  return 0;
}

vxErrorCode os_string_request(vxOSDisplay*, const char* title, const char* text, const char* default_text, int kind,
                              int max_length, int password, char* buffer) {
  buffer[0] = 0;
  int r = os_string_requester(title, text, default_text, buffer, kAnswerMax + 1, max_length, password, kind);
  if (r == REQUEST_FAILED) return ERR_OUT_OF_MEMORY;
  return r == REQUEST_CHOSEN ? 0 : ERR_USER_ABORT;
}

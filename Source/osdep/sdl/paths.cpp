// Paths: the executable's location, joining, absolute forms, the current
// directory, and the conversion of the scripts' Latin-1 names into the file
// system's UTF-8 names.
#include <dirent.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/mem.h"
#include "core/stream.h"
#include "osdep/os.h"
#include "osdep/sdl/text.h"

void os_get_executable_path(int, char**, char* buffer) {
  ssize_t n = ::readlink("/proc/self/exe", buffer, 1023);
  if (n <= 0 || n >= 1023) {
    buffer[0] = 0;
    return;
  }
  buffer[n] = 0;
}

void os_get_bundle_path(char* buffer) {
  // No bundles on Linux: the executable's own directory plays their part.
  os_get_executable_path(0, nullptr, buffer);
  char* slash = std::strrchr(buffer, '/');
  if (slash && slash != buffer) *slash = 0;
  else if (slash) slash[1] = 0;
}

void os_get_bundle_args(int, char**, char* buffer, size_t size) {
  if (size) buffer[0] = 0;
}

const char* os_get_startup_document() { return nullptr; }

int os_add_part(char* path, const char* component, size_t size) { return path_add_part(path, component, size); }

namespace {
void executable_path_for_streams(char* buffer) { os_get_executable_path(0, nullptr, buffer); }
// The streams convert script paths and find PROGDIR: through the platform,
// in every program that links it, from before main on.
[[maybe_unused]] const bool g_streams_hooked =
    (set_file_system_hooks({os_to_fs_path, executable_path_for_streams}), true);
}  // namespace

char* os_change_dir(const char* path) {
  char* previous = ::getcwd(nullptr, 0);
  if (!previous) return nullptr;
  char* copy = mem_strdup(previous);
  std::free(previous);
  char* fs = os_to_fs_path(path);
  if (::chdir(fs ? fs : path) != 0) {
    // The caller restores with the returned directory either way.
  }
  mem_free(fs);
  return copy;
}

int os_full_path(const char* path, char* buffer, size_t size) {
  char* fs = os_to_fs_path(path);
  const char* name = fs ? fs : path;
  std::string full;
  if (char* real = ::realpath(name, nullptr)) {
    full = real;
    std::free(real);
  } else if (name[0] == '/') {
    full = name;
  } else {
    char* cwd = ::getcwd(nullptr, 0);
    full = cwd ? cwd : "";
    std::free(cwd);
    if (full.empty() || full.back() != '/') full += '/';
    full += name;
  }
  mem_free(fs);
  std::string latin = fs_name_to_script(full);
  if (latin.size() + 1 > size) {
    if (size) buffer[0] = 0;
    return 0;
  }
  std::memcpy(buffer, latin.c_str(), latin.size() + 1);
  return 1;
}

namespace {

bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Finds each missing component of a path without regard to case, as the
// file system that applets were written for does. Returns false when some
// component has no match.
bool match_case_insensitively(const std::string& path, std::string* out) {
  std::string result = path[0] == '/' ? "/" : "";
  size_t i = path[0] == '/' ? 1 : 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string comp = path.substr(i, j - i);
    i = j + 1;
    if (comp.empty()) continue;
    std::string candidate = result + comp;
    if (!exists(candidate) && comp != "." && comp != "..") {
      DIR* dir = ::opendir(result.empty() ? "." : result.c_str());
      if (!dir) return false;
      std::string found;
      while (dirent* e = ::readdir(dir)) {
        if (::strcasecmp(e->d_name, comp.c_str()) == 0) {
          found = e->d_name;
          break;
        }
      }
      ::closedir(dir);
      if (found.empty()) {
        // A missing last component is a file about to be created.
        if (j < path.size()) return false;
        found = comp;
      }
      candidate = result + found;
    }
    result = candidate;
    if (j < path.size()) result += '/';
  }
  *out = result;
  return true;
}

}  // namespace

char* os_to_fs_path(const char* path) {
  if (!path) return nullptr;
  // Script text is Latin-1, except names that a scan handed out raw because
  // they do not fit Latin-1: those are valid UTF-8 and taken as they are.
  // Either way the form that exists wins.
  std::string raw = path;
  std::string converted = latin1_to_utf8(raw);
  std::string fs;
  if (is_multibyte_utf8(raw)) fs = exists(raw) || !exists(converted) ? raw : converted;
  else fs = exists(converted) || !exists(raw) ? converted : raw;
  if (!fs.empty() && !exists(fs)) {
    std::string matched;
    if (match_case_insensitively(fs, &matched)) fs = matched;
  }
  return mem_strdup(fs.c_str());
}

int os_file_exists(const char* path) {
  char* fs = os_to_fs_path(path);
  struct stat st;
  int found = fs && ::stat(fs, &st) == 0;
  mem_free(fs);
  return found;
}

int os_delete_file(const char* path) {
  char* fs = os_to_fs_path(path);
  // A file, a link (never what it points to) or an empty directory.
  int ok = std::remove(fs ? fs : path) == 0;
  mem_free(fs);
  return ok ? 1 : 0;
}

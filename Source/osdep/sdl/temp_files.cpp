// Temporary files: one private directory per run, made on first use in
// $TMPDIR with mode 0700; every file in it is created at once, exclusively
// and with mode 0600, so that no other user can slip a file or a link in
// under a name the player is about to write or launch. The directory and
// what it holds are removed when the run ends, also by the core's list of
// temporary files, which the directory and each file join.
#include "core/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "osdep/os.h"
#include "osdep/os_files.h"

namespace {

std::string g_temp_dir;
// The directory pattern that mkdtemp refused, for the report.
std::string g_failed_pattern;

bool make_temp_dir() {
  struct stat st;
  if (!g_temp_dir.empty()) {
    // Made again when something removed it during the run.
    if (::lstat(g_temp_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) return true;
    g_temp_dir.clear();
  }
  const char* base = std::getenv("TMPDIR");
  if (!base || !*base) base = "/tmp";
  std::string pattern = std::string(base);
  // Absolute, so that the names stay right when the script changes the
  // current directory.
  if (pattern[0] != '/') {
    if (char* cwd = ::getcwd(nullptr, 0)) {
      pattern = std::string(cwd) + "/" + pattern;
      std::free(cwd);
    }
  }
  if (pattern.back() != '/') pattern += '/';
  pattern += "vantrix-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  if (!::mkdtemp(name.data())) {
    g_failed_pattern = pattern;
    return false;
  }
  g_temp_dir = name.data();
  temp_files_add(g_temp_dir.c_str());
  return true;
}

bool plain_extension(const char* ext) {
  size_t n = std::strlen(ext);
  if (n == 0 || n > 8) return false;
  for (size_t i = 0; i < n; ++i)
    if (!std::isalnum(static_cast<unsigned char>(ext[i]))) return false;
  return true;
}

// Removes the entry name of the directory at, with everything below it;
// links are removed, never followed.
void remove_tree_at(int at, const char* name, int depth) {
  struct stat st;
  if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(st.st_mode) && depth < 256) {
    int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr) {
      std::vector<std::string> names;
      while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
      for (const std::string& n : names) remove_tree_at(::dirfd(d), n.c_str(), depth + 1);
      ::closedir(d);
    } else if (fd >= 0) {
      ::close(fd);
    }
    ::unlinkat(at, name, AT_REMOVEDIR);
  } else {
    ::unlinkat(at, name, 0);
  }
}

}  // namespace

int os_make_temp_file(const char* extension, std::string* out_path) {
  if (!make_temp_dir()) return 0;
  std::string suffix;
  if (extension && plain_extension(extension)) suffix = std::string(".") + extension;
  std::string pattern = g_temp_dir + "/vx-XXXXXX" + suffix;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  int fd = ::mkostemps(name.data(), int(suffix.size()), O_CLOEXEC);
  if (fd < 0) return 0;
  ::close(fd);
  *out_path = name.data();
  temp_files_add(out_path->c_str());
  return 1;
}

char* os_temp_name(char* buffer) {
  std::string path;
  g_failed_pattern.clear();
  const bool made = os_make_temp_file(nullptr, &path);
  // The name in the scripts' form; on failure the name that could not be
  // made, so that the report can say which folder is unusable.
  const std::string name = os_fs_to_name(made ? path : g_failed_pattern);
  std::snprintf(buffer, 1024, "%s", name.c_str());
  if (!made || name.size() >= 1024) return nullptr;
  return buffer;
}

void os_remove_temp_dir() {
  if (g_temp_dir.empty()) return;
  remove_tree_at(AT_FDCWD, g_temp_dir.c_str(), 0);
  g_temp_dir.clear();
}

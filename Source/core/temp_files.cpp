// The run's temporary files and directories. They go at shutdown, and also
// when the player is ended by a signal that would otherwise leave them
// behind (Ctrl-C in the terminal, kill, a hang-up, a file size limit): the
// handler removes them and re-raises the signal, so that the process still
// ends as the signal says.
//
// The handler may run at any instruction of the main thread, so the list is
// a fixed table written before its count is raised, and removal calls only
// unlink, rmdir, open, close, lseek and getdents64, which are safe there. A
// path inside a directory already on the list is not stored: the
// directory's removal takes it, so the private temporary directory with its
// many files needs one entry.
#include "core/temp_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

constexpr int kMaxEntries = 128;
constexpr size_t kMaxPath = 1024;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ};

char g_paths[kMaxEntries][kMaxPath];
std::atomic<int> g_count{0};
std::atomic<bool> g_handlers{false};

// Removes name in the directory parent, with everything below it when it is
// a directory (depth bounds the descent); links are removed, never followed.
void remove_tree(int parent, const char* name, int depth) {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return;
  if (depth <= 0) return;
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buffer[4096];
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bool removed = false;
    for (long at = 0; at < n;) {
      // A linux_dirent64: inode (8 bytes), offset (8), record length (2),
      // type (1), the name.
      const char* entry = buffer + at;
      unsigned short length;
      std::memcpy(&length, entry + 16, sizeof length);
      const char* child = entry + 19;
      if (std::strcmp(child, ".") != 0 && std::strcmp(child, "..") != 0) {
        remove_tree(fd, child, depth - 1);
        removed = true;
      }
      at += length;
    }
    // Entries went while the directory was read: read it again from its
    // start until nothing is left.
    if (!removed) break;
    ::lseek(fd, 0, SEEK_SET);
  }
  ::close(fd);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

void remove_all() {
  for (int i = g_count.load(std::memory_order_acquire) - 1; i >= 0; --i)
    if (g_paths[i][0]) remove_tree(AT_FDCWD, g_paths[i], 64);
}

void on_signal(int sig) {
  const int saved = errno;
  remove_all();
  // The default action, for this signal only: the process ends as it would
  // have without the handler (with a core file where the signal makes one).
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
  errno = saved;
  ::raise(sig);
}

void install_handlers() {
  if (g_handlers.exchange(true)) return;
  for (int sig : kSignals) {
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    // A signal the player was started ignoring (nohup) stays ignored.
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int other : kSignals) sigaddset(&sa.sa_mask, other);
    ::sigaction(sig, &sa, nullptr);
  }
}

bool inside(const char* path, const char* dir) {
  size_t n = std::strlen(dir);
  return std::strncmp(path, dir, n) == 0 && path[n] == '/';
}

}  // namespace

int temp_files_add(const char* path) {
  if (!path || !*path) return 0;
  const int n = g_count.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i)
    if (std::strcmp(g_paths[i], path) == 0 || inside(path, g_paths[i])) return 1;
  const size_t length = std::strlen(path);
  if (n >= kMaxEntries || length >= kMaxPath) return 0;
  std::memcpy(g_paths[n], path, length + 1);
  g_count.store(n + 1, std::memory_order_release);
  install_handlers();
  return 1;
}

void temp_files_delete_all() {
  remove_all();
  g_count.store(0, std::memory_order_release);
}

// Helper programs and launching: the runner that requesters, clipboard tools
// and Execute wait in (with the window system's events handled meanwhile),
// programs and documents opened for Execute and Run, and URLs. Nothing goes
// through a shell: every argument is one element of an argument vector.
#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "osdep/os.h"
#include "osdep/sdl/platform.h"
#include "osdep/sdl/text.h"

extern char** environ;

namespace {

// Programs that Run started; the pump collects them when they end.
std::vector<pid_t> g_launched;

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The child starts with no blocked signals and a default SIGPIPE, whatever
    // the player's thread had while it spawned.
    sigset_t none, pipe_only;
    sigemptyset(&none);
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &pipe_only);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int spawn(pid_t* pid, const char* const* argv, int search_path, SpawnSetup& setup) {
  // Nothing of the player's but the three standard streams, after they are
  // set up: an open file or a pipe that another part of the process holds
  // must not live on in a helper (a pipe's reader would wait for its end as
  // long as the helper runs) nor in a program the script started.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  auto* args = const_cast<char* const*>(argv);
  return search_path ? posix_spawnp(pid, argv[0], &setup.actions, &setup.attributes, args, environ)
                     : posix_spawn(pid, argv[0], &setup.actions, &setup.attributes, args, environ);
}

void close_fd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// Writing into the pipe of a helper that has gone must give EPIPE, not end
// the player: SIGPIPE is blocked on this thread while a helper runs, and one
// that came meanwhile is taken before it is unblocked again.
class PipeSignalBlock {
 public:
  PipeSignalBlock() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_);
  }
  ~PipeSignalBlock() {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) && !sigismember(&old_, SIGPIPE)) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      timespec zero{0, 0};
      sigtimedwait(&pipe_only, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalBlock(const PipeSignalBlock&) = delete;
  PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

 private:
  sigset_t old_;
};

// The longest a helper's own child may keep its output open after the
// helper ended (a tool that forks to serve the clipboard).
constexpr uint64_t kDrainAfterExitMs = 500;

// A URL as SDL_OpenURL opens it: a scheme (a letter, then letters, digits,
// '+', '-', '.') and a colon. Nothing that a program could take as an
// option, since the first character is a letter.
bool looks_like_url(const std::string& u) {
  if (u.empty() || !std::isalpha(static_cast<unsigned char>(u[0]))) return false;
  for (size_t i = 1; i < u.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(u[i]);
    if (c == ':') return true;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

}  // namespace

int run_tool(const vxToolRun& run) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (run.input && ::pipe2(in, O_CLOEXEC) != 0) return TOOL_NOT_STARTED;
  if (run.output && ::pipe2(out, O_CLOEXEC) != 0) {
    close_fd(&in[0]);
    close_fd(&in[1]);
    return TOOL_NOT_STARTED;
  }
  SpawnSetup setup;
  if (!run.keep_streams) {
    if (run.input) posix_spawn_file_actions_adddup2(&setup.actions, in[0], 0);
    else posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (run.output) posix_spawn_file_actions_adddup2(&setup.actions, out[1], 1);
    else posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    if (run.quiet) posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  int rc = spawn(&pid, run.argv, run.search_path, setup);
  close_fd(&in[0]);
  close_fd(&out[1]);
  if (rc != 0) {
    close_fd(&in[1]);
    close_fd(&out[0]);
    return TOOL_NOT_STARTED;
  }
  if (in[1] >= 0) ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
  if (out[0] >= 0) ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);

  PipeSignalBlock no_sigpipe;
  size_t written = 0;
  if (run.input && run.input->empty()) close_fd(&in[1]);
  const uint64_t started = os_monotonic_ms();
  uint64_t ended = 0;
  int status = 0;
  bool exited = false;
  char buffer[65536];
  for (;;) {
    pollfd fds[2];
    nfds_t n = 0;
    if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
    if (out[0] >= 0) fds[n++] = {out[0], POLLIN, 0};
    ::poll(n ? fds : nullptr, n, 10);
    if (in[1] >= 0) {
      ssize_t w = ::write(in[1], run.input->data() + written, run.input->size() - written);
      if (w > 0) written += size_t(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == run.input->size()) close_fd(&in[1]);
    }
    while (out[0] >= 0) {
      ssize_t r = ::read(out[0], buffer, sizeof buffer);
      if (r > 0) {
        run.output->append(buffer, size_t(r));
        continue;
      }
      if (r == 0 || (errno != EAGAIN && errno != EINTR)) close_fd(&out[0]);
      break;
    }
    uint64_t now = os_monotonic_ms();
    if (!exited) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      // Collected elsewhere (a SIGCHLD set to be ignored): it has ended.
      if (w < 0 && errno == ECHILD) status = 0;
      if (w == pid || (w < 0 && errno == ECHILD)) {
        exited = true;
        ended = now;
      }
    }
    if (exited && (out[0] < 0 || now - ended > kDrainAfterExitMs)) break;
    if (!exited && run.timeout_ms > 0 && now - started > uint64_t(run.timeout_ms)) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      close_fd(&in[1]);
      close_fd(&out[0]);
      return TOOL_KILLED;
    }
    pump_during_tool();
  }
  close_fd(&in[1]);
  close_fd(&out[0]);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return TOOL_SIGNALLED;
}

void reap_launched_children() {
  for (size_t i = 0; i < g_launched.size();) {
    int status;
    pid_t r = ::waitpid(g_launched[i], &status, WNOHANG);
    if (r == g_launched[i] || (r < 0 && errno == ECHILD)) {
      g_launched[i] = g_launched.back();
      g_launched.pop_back();
    } else {
      ++i;
    }
  }
}

vxErrorCode os_launch_file(const char* path, const char* const* args, int mode) {
  if (!path || !*path) return ERR_CANNOT_OPEN;
  char* converted = os_to_fs_path(path);
  if (!converted) return ERR_CANNOT_OPEN;
  std::string file = converted;
  mem_free(converted);
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return ERR_CANNOT_OPEN;
  // A program the user may run gets the arguments; anything else (a
  // document, a folder, a copy out of the applet, which is never made
  // executable) goes to the desktop's opener by its absolute path, which can
  // never be taken for an option.
  const bool program = S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
  std::vector<std::string> words;
  if (program) {
    words.push_back(file);
    // Arguments are script text (Latin-1), except names a scan handed out
    // raw: those are already the file system's.
    for (const char* const* a = args; a && *a; ++a) words.emplace_back(is_multibyte_utf8(*a) ? *a : latin1_to_utf8(*a));
  } else {
    char* absolute = ::realpath(file.c_str(), nullptr);
    if (!absolute) return ERR_CANNOT_OPEN;
    words = {"xdg-open", absolute};
    std::free(absolute);
  }
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);

  if (mode == 0) {
    vxToolRun run;
    run.argv = argv.data();
    run.search_path = !program;
    run.keep_streams = 1;
    int status = run_tool(run);
    if (status == TOOL_NOT_STARTED) return ERR_CANNOT_OPEN;
    // The program's own exit status is its business; the opener's failure
    // means nothing was opened.
    if (!program && status != 0) return ERR_CANNOT_OPEN;
    return 0;
  }
  SpawnSetup setup;
  pid_t pid = -1;
  if (spawn(&pid, argv.data(), !program, setup) != 0) return ERR_CANNOT_OPEN;
  g_launched.push_back(pid);
  return 0;
}

vxErrorCode os_open_url(const char* url) {
  if (!url) return 0;
  std::string u = latin1_to_utf8(url);
  if (looks_like_url(u)) SDL_OpenURL(u.c_str());
  return 0;
}

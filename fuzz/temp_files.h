// The temporary files of a fuzz target: one private directory per process
// (in /dev/shm where it is writable, else /tmp), and every file or folder a
// target makes in it registered, so that all of it goes when the process
// ends: at exit (libFuzzer's end after -max_total_time or -runs), and on
// SIGINT, SIGTERM and SIGHUP before libFuzzer's own handler runs. Removal in
// a signal handler only calls unlink and rmdir on paths kept in fixed
// buffers, which is safe there. A crash or a timeout ends the process
// without either (libFuzzer writes its own copy of that input).
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzztemp {

struct Registry {
  static constexpr int kMax = 16;
  char paths[kMax + 1][512] = {};  // [0] is the directory itself
  int count = 0;
  struct sigaction previous[3] = {};
};

inline Registry& registry() {
  static Registry r;
  return r;
}

// Newest first, so files go before the folders that hold them.
inline void remove_all() {
  Registry& r = registry();
  for (int i = r.count; i >= 0; --i) {
    if (!r.paths[i][0]) continue;
    if (unlink(r.paths[i]) != 0) rmdir(r.paths[i]);
  }
}

constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

inline void on_signal(int sig) {
  remove_all();
  Registry& r = registry();
  for (int i = 0; i < 3; ++i) {
    if (kSignals[i] != sig) continue;
    const struct sigaction& old = r.previous[i];
    if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN && old.sa_handler) {
      old.sa_handler(sig);
      return;
    }
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// The private directory, made on first use.
inline const char* dir() {
  Registry& r = registry();
  if (!r.paths[0][0]) {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::snprintf(r.paths[0], sizeof r.paths[0], "%s/vxfuzz-XXXXXX", base);
    if (!mkdtemp(r.paths[0])) std::abort();
    std::atexit(remove_all);
    // Installed on the first input, after libFuzzer's handlers, which are
    // then called in turn.
    for (int i = 0; i < 3; ++i) {
      struct sigaction sa {};
      sa.sa_handler = on_signal;
      sigemptyset(&sa.sa_mask);
      sigaction(kSignals[i], &sa, &r.previous[i]);
    }
  }
  return r.paths[0];
}

// The path of name (a file, or a folder that make_dir makes) in the private
// directory, registered for removal; the same name gives the same path.
inline std::string path(const std::string& name) {
  Registry& r = registry();
  std::string full = std::string(dir()) + "/" + name;
  for (int i = 1; i <= r.count; ++i)
    if (full == r.paths[i]) return full;
  if (r.count == Registry::kMax || full.size() >= sizeof r.paths[0]) std::abort();
  std::memcpy(r.paths[r.count + 1], full.c_str(), full.size() + 1);
  ++r.count;
  return full;
}

inline std::string make_dir(const std::string& name) {
  std::string full = path(name);
  if (mkdir(full.c_str(), 0700) != 0) std::abort();
  return full;
}

}  // namespace fuzztemp

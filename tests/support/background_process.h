// A program run in the background (never through a shell), for end-to-end
// tests that look at a running player: its output goes to files, it is
// waited for with a time limit and killed when the object goes away.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vxtest {

class BackgroundProcess {
 public:
  // Starts argv[0] with the arguments in dir with extra environment
  // variables; stdout and stderr go to dir/name.out and dir/name.err.
  BackgroundProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                    const std::string& dir, const std::string& name = "process");
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // True while the process runs.
  bool running();
  // What wait answers for a process that a signal ended: this plus the
  // signal, as a shell reports it, so that a crash is never taken for a
  // process that still runs nor for a clean exit.
  static constexpr int kSignalledStatus = 128;
  // Waits up to timeout_ms of wall time: the exit status, kSignalledStatus +
  // the signal when a signal ended it, or -1 while it still runs.
  int wait(int timeout_ms);
  // Sends sig to the process (while it runs).
  void send_signal(int sig);
  // The signal that ended the process, 0 when it exited or still runs.
  int term_signal() const { return term_signal_; }
  std::string out() const;
  std::string err() const;

 private:
  int pid_ = -1;
  int status_ = -1;
  int term_signal_ = 0;
  bool done_ = false;
  std::string out_path_, err_path_;
};

}  // namespace vxtest

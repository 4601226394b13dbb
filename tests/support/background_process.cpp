/*
 * Starts a child with fork and execv and reaps it through non-blocking waitpid polls. The one
 * successful waitpid is cached in done_, status_ and term_signal_; the other calls look at done_
 * first, so a reaped pid, which the system may reuse, is not waited for or signalled again.
 */
#include "support/background_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace vxtest {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& env, const std::string& dir,
                                     const std::string& name) {
  out_path_ = dir + "/" + name + ".out";
  err_path_ = dir + "/" + name + ".err";
  // The pointers borrow argv's strings, and execv needs the closing null.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  // Each failure in the child ends in _exit(127), which the parent sees as an ordinary exit status
  // while started() stays true. _exit skips the exit handlers inherited from the test program.
  if (pid_ == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    execv(args[0], args.data());
    _exit(127);
  }
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0 && !done_) {
    // SIGKILL cannot be caught, and the waitpid after it leaves no zombie.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool BackgroundProcess::running() { return pid_ > 0 && !done_ && wait(0) == -1 && !done_; }

int BackgroundProcess::wait(int timeout_ms) {
  if (pid_ <= 0) return -1;
  // The limit is wall time: on a loaded machine a poll's sleep can take far
  // longer than asked, and counting polls would stretch the wait with it.
  wait_until(
      [&] {
        if (done_) return true;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
        done_ = true;
        term_signal_ = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
        // Exit code 3 gives 3; SIGKILL (9) gives 128 + 9 = 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : kSignalledStatus + term_signal_;
        return true;
      },
      timeout_ms, 10);
  return done_ ? status_ : -1;
}

void BackgroundProcess::send_signal(int sig) {
  if (pid_ > 0 && !done_) kill(pid_, sig);
}

std::string BackgroundProcess::out() const { return read_file(out_path_); }
std::string BackgroundProcess::err() const { return read_file(err_path_); }

}  // namespace vxtest

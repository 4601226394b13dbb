// A fresh directory for one test, removed with everything in it afterwards.
#pragma once

#include <functional>
#include <string>

namespace vxtest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;
  // Writes bytes to a file inside the directory and returns its path.
  std::string write(const std::string& name, const std::string& bytes) const;
  // Makes a named pipe inside the directory and returns its path.
  std::string fifo(const std::string& name) const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);

// Runs fn with the named pipe at fifo in place and answers whether it
// returned within five seconds. When it did not (an open for reading waits
// for a writer), the pipe is opened for writing and closed, which lets the
// waiting open go on, so that a failing test still ends.
bool returns_without_waiting_on(const std::string& fifo, const std::function<void()>& fn);

}  // namespace vxtest

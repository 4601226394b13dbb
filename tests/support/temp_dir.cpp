/*
 * Gives a test its own directory and helpers for files and named pipes in it. The constructor
 * creates the directory, file() turns names into paths for write() and fifo(), and the destructor
 * deletes the tree, so the paths are meant for use while the object lives.
 */
#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace vxtest {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vxtest-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, zero-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  if (!::mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
  path_ = name.data();
}

TempDir::~TempDir() {
  // With an error code, remove_all reports a failed deletion here instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
  std::string p = file(name);
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return p;
}

std::string TempDir::fifo(const std::string& name) const {
  std::string p = file(name);
  if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  return p;
}

bool returns_without_waiting_on(const std::string& fifo, const std::function<void()>& fn) {
  auto done = std::async(std::launch::async, fn);
  if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
  // The future's destructor would wait for fn, so fn has to be released first. The non-blocking
  // open fails at once while no reader is there, and repeating it also frees later opens.
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return false;
}

std::string read_file(const std::string& path) {
  // One read of the whole file (a character at a time takes seconds for the
  // player's executable under the sanitizers).
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string data(size_t(in.tellg()), '\0');
  in.seekg(0);
  in.read(data.data(), std::streamsize(data.size()));
  data.resize(size_t(in.gcount()));
  return data;
}

}  // namespace vxtest

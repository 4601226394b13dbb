// Shared by the codec fuzz targets: the decoders read files through the
// stream layer, so each input is written to a private temporary file first.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace fuzzcodec {

// A file of this process in /dev/shm (or /tmp) holding the bytes; its path.
inline const std::string& write_input(const uint8_t* data, size_t size, const std::string& tag) {
  // The files go when the process ends.
  static struct Files {
    std::map<std::string, std::string> paths;
    ~Files() {
      for (auto& p : paths) unlink(p.second.c_str());
    }
  } files;
  std::string& path = files.paths[tag];
  if (path.empty()) {
    std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    path = dir + "/vxfuzz-" + tag + "-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd >= 0) close(fd);
  }
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}

// Pictures larger than this are skipped: a few bytes can declare a picture
// of gigabytes, which is a refused allocation, not a finding.
constexpr int64_t kMaxFuzzPixels = 1 << 20;

}  // namespace fuzzcodec

// Shared by the codec fuzz targets: the decoders read files through the
// stream layer, so each input is written to a private temporary file first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "temp_files.h"

namespace fuzzcodec {

// The file of this process for tag (in its private temporary directory,
// removed when the process ends) holding the bytes; its path.
inline const std::string& write_input(const uint8_t* data, size_t size, const std::string& tag) {
  static std::map<std::string, std::string> paths;
  std::string& path = paths[tag];
  if (path.empty()) path = fuzztemp::path(tag);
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

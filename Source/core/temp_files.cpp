#include "core/temp_files.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace {
std::vector<std::string> g_temp_files;
}  // namespace

int temp_files_add(const char* path) {
  try {
    g_temp_files.emplace_back(path);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

void temp_files_delete_all() {
  // remove() takes files, links and empty directories alike.
  for (auto it = g_temp_files.rbegin(); it != g_temp_files.rend(); ++it) std::remove(it->c_str());
  g_temp_files.clear();
}

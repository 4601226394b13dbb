// Runs a program (never through a shell) and collects what it printed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vxtest {

struct ProcessResult {
  int exit_status = -1;  // -1 when it did not exit normally (signal, time-out)
  std::string out;
  std::string err;
};

// Runs argv[0] with the arguments, in dir when given, with extra environment
// variables; kills it after timeout_seconds.
ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                          const std::string& dir = "", int timeout_seconds = 60);

}  // namespace vxtest

// Feeds arbitrary bytes to the applet container reader as an applet file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/applet.h"
#include "core/startup.h"
#include "temp_files.h"
#include "vm/vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzztemp::path("applet.vxa");
  // Mode wb empties the file that the last input left at the same path, so a shorter input is not
  // followed by old bytes.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  vxStartupConfig config{};
  vxAppletInfo applet{};
  applet_set_display_defaults(&applet);
  std::strcpy(config.scriptPath, path.c_str());
  vxVMState* L = vm_open();
  if (!L) return 0;
  char cwd[1024];
  // The working directory belongs to the process, so it is noted before the read and put back
  // after it; an empty cwd means it could not be had.
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  read_applet(L, &config, &applet);
  if (cwd[0] && chdir(cwd) != 0) {
  }
  applet_free_contents(&applet);
  vm_close(L);
  temp_files_delete_all();
  return 0;
}

#include "core/options.h"

#include <cstring>

#include "osdep/os.h"

namespace {
constexpr size_t kMaxArgumentString = 4095;
constexpr vxErrorCode kWrongArguments = 1060;
}  // namespace

vxErrorCode build_argument_string(int argc, char** argv, std::string* out) {
  out->clear();
  if (argc > 1 && std::strncmp(argv[1], "-psn", 4) == 0) {
    // Started as a bundle: the bundle's own argument string.
    char buffer[kMaxArgumentString + 1];
    os_get_bundle_args(argc, argv, buffer, sizeof buffer);
    *out = buffer;
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (i > 1) *out += ' ';
    if (argv[i][0] == '-') {
      *out += argv[i];
    } else {
      *out += '"';
      *out += argv[i];
      *out += '"';
    }
  }
  // A longer command line is refused rather than cut, which could change
  // what an option or the applet path says.
  return out->size() > kMaxArgumentString ? kWrongArguments : 0;
}

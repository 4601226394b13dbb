// Start-up options: the argument string, the .ini file beside the applet, and
// their application to the configuration and applet records.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "core/types.h"

struct vxVMState;
struct vxStartupConfig;
struct vxAppletInfo;

// Slot 0 holds the applet path; slot n the value of the option of slot n: "1"
// or "0" for a switch, the value text for an option that takes one.
constexpr int VX_OPTION_SLOTS = 52;
using vxOptionSlots = std::array<std::optional<std::string>, VX_OPTION_SLOTS>;

enum vxOptionSlot : int {
  OPT_PATH = 0,
  OPT_COMPILE = 10,
  OPT_QUIET = 11,
  OPT_PRIVATE1 = 23,
  OPT_PRIVATE2 = 24,
  OPT_DEBUGDEVICE = 34,
};

// The argument string of the command line (or of the bundle).
vxErrorCode build_argument_string(int argc, char** argv, std::string* out);
// Tokenises the argument string into the slots and the user arguments.
vxErrorCode parse_argument_string(const std::string& args, vxOptionSlots* slots, vxStartupConfig* config);
// Reads the .ini file beside the applet (or of the executable holding it).
vxErrorCode read_ini_file(vxStartupConfig* config, vxOptionSlots* slots, int appended);
vxErrorCode apply_startup_options(vxVMState* L, vxOptionSlots* slots, vxStartupConfig* config, vxAppletInfo* applet);
// The .ini file's name for the applet (or for the program holding it).
std::string ini_file_name(const vxStartupConfig* config, int appended);

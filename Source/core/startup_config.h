// The start-up configuration record and its user arguments: what the
// options and the .ini file said. Start-up fills it; the libraries read it
// through the registry entry "clargs" (get_command_line_info).
#pragma once

#include "core/types.h"

// An option or .ini key that the option table does not know; scripts read
// them with GetCommandLine.
struct vxUserArg {
  vxUserArg* next;
  char* name;   // without the leading '-'
  char* value;  // or none
};

// The start-up configuration (registry entry "clargs").
struct vxStartupConfig {
  int isApplet;
  char scriptPath[VX_PATH_MAX];
  char executablePath[VX_PATH_MAX];
  char compileOutput[VX_PATH_MAX];
  int quiet;
  int noSound;
  int masterVolume;  // default 30
  int compile;
  int exeTypes;  // default 0x100
  char errorText[2048];
  int compress;
  int overwrite;
  vxUserArg* userArgs;
  int lockSettings;
  // Whether DEBUGDEVICE was given: final reports go to standard output.
  int debugDevice;
};

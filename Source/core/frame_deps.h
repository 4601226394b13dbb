// Operations of the message, settings and option code that start-up and
// shutdown call. (Temporary: the message and settings modules replace these
// declarations with their own headers.)
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/types.h"

struct vxVMState;
struct vxStartupConfig;
struct vxAppletInfo;

// messages
void set_error_string(const char* text);
void set_error_number(int n);
const char* get_message_text(int message_number);
char* get_error_text(vxVMState* L, vxErrorCode code, char* destination, size_t capacity, const char** out_file,
                     int* out_line);
int show_error_report(vxVMState* L, const char* message, int plain, int kind);
// The error context that reports show.
int get_current_line();
void set_current_line(int line);
void set_current_command(const char* name);
void progress_begin(const char* text, const char* name, int continued);
void progress_done();
void progress_failed();
void progress_skipped();

// hooks
struct vxDebugInfo;
using vxHookFunction = void (*)(vxVMState* L, vxDebugInfo* info);
int vm_set_hook(vxVMState* L, vxHookFunction hook, int mask, int count);

// settings
using vxSettingsSetter = int (*)(vxVMState* L, int tag, intptr_t value);
using vxSettingsGetter = int (*)(vxVMState* L, int tag, int* slot);
int set_setting(vxVMState* L, int tag, intptr_t value);
int get_setting(vxVMState* L, int tag, int* out);
vxErrorCode add_settings_setter(vxSettingsSetter setter);
vxErrorCode add_settings_getter(vxSettingsGetter getter);
void settings_free();

// The script libraries as the script machine sees them: tables of native
// functions and constants, opened at start-up from the master library table.
#pragma once

#include "core/types.h"
#include "vm/vm.h"

// {name as shown in error reports (CamelCase), function}; an array ends with
// a row without name.
struct vxFunctionEntry {
  const char* name;
  vxNativeFunction function;
  int flags = 0;  // VM_NATIVE_* (VM_NATIVE_READS_LAST_ERROR for GetLastError)
};

// A string constant when str is present, else the number; an array ends with
// a row without name.
struct vxConstantEntry {
  const char* name;
  const char* str;
  double number;
};

using vxLibraryOpenFn = vxErrorCode (*)(vxVMState* L);

struct vxLibraryEntry {
  const char* name;
  vxLibraryOpenFn open;
};

// The 18 libraries in the order start-up opens them, then a row without name.
extern const vxLibraryEntry g_library_table[];

// Each library's open function: called with the global table on top of the
// stack; registers its functions and constants; 0 or an error code.
vxErrorCode open_string_library(vxVMState* L);
vxErrorCode open_math_library(vxVMState* L);
vxErrorCode open_graphics_library(vxVMState* L);
vxErrorCode open_draw_library(vxVMState* L);
vxErrorCode open_moveobject_library(vxVMState* L);
vxErrorCode open_dos_library(vxVMState* L);
vxErrorCode open_event_library(vxVMState* L);
vxErrorCode open_system_library(vxVMState* L);
vxErrorCode open_layers_library(vxVMState* L);
vxErrorCode open_text_library(vxVMState* L);
vxErrorCode open_anim_library(vxVMState* L);
vxErrorCode open_display_library(vxVMState* L);
vxErrorCode open_sound_library(vxVMState* L);
vxErrorCode open_brush_library(vxVMState* L);
vxErrorCode open_bgpic_library(vxVMState* L);
vxErrorCode open_transitionfx_library(vxVMState* L);
vxErrorCode open_sprite_library(vxVMState* L);
vxErrorCode open_memblock_library(vxVMState* L);

// Registration (the libraries' open functions use these).
void vmaux_register_library(vxVMState* L, const char* libname, const vxFunctionEntry* functions, int nup);
void vmaux_register_constants(vxVMState* L, const vxConstantEntry* constants);
vxErrorCode register_library_names(const vxFunctionEntry* functions, const char* name);
int vmaux_find_constant(vxVMState* L, const char* name, const char** out_string, double* out_number);
vxErrorCode parse_constant(vxVMState* L, const char* text, int* out_length, const char** out_string,
                           double* out_number);
void dump_function_names(const char* file_name);
void dump_constant_names(vxVMState* L, const char* file_name);
void free_library_names();
// The CamelCase spelling of a registered function, found by name (without
// regard to case) or by its function; none when no library has it.
const char* registered_function_spelling(const char* name);
const char* registered_function_spelling(vxNativeFunction fn);
char* str_to_lower(char* text);

// The auxiliary layer between the stack interface and library code: argument
// checks that raise the player's own error codes, optional arguments,
// callback results, named registry entries, metatable fields, labels,
// references, table sizes and a string buffer.
#pragma once

#include <cstddef>

#include "core/types.h"
#include "vm/vm.h"

// Raises an error: records the context and ends the innermost protected run.
void vm_raise_error(vxVMState* L, vxErrorCode code);

// Runs fn(L, ud) in a protected call: answers the code it returned or the
// code of an error raised inside it; the stack is as before either way.
// For host code that calls library functions outside a script's run.
vxErrorCode vm_run_guarded(vxVMState* L, vxErrorCode (*fn)(vxVMState* L, void* ud), void* ud);

// Truncation toward zero with saturation (NaN gives 0), and the same with
// 2^31 .. 2^32-1 kept as their 32-bit pattern (colours).
int vmaux_double_to_int(double d);
int vmaux_double_to_int_pattern(double d);

// Argument checks (index = argument position); each raises on a wrong type.
double vmaux_check_number(vxVMState* L, int index);
int vmaux_check_int(vxVMState* L, int index);
const char* vmaux_check_string(vxVMState* L, int index, size_t* out_length);
int vmaux_check_table(vxVMState* L, int index);
int vmaux_check_function(vxVMState* L, int index);
double vmaux_opt_number(vxVMState* L, int index, double def);
int vmaux_opt_int(vxVMState* L, int index, int def);
const char* vmaux_opt_string(vxVMState* L, int index, const char* def, size_t* out_length);
double vmaux_check_number_field(vxVMState* L, int slot, const char* field);
int vmaux_check_uint_field(vxVMState* L, int slot, const char* field);
const char* vmaux_check_string_field(vxVMState* L, int slot, size_t* out_length, const char* field);

// Results of script callbacks: they report instead of raising.
double vmaux_get_number_result(vxVMState* L, int slot, vxErrorCode* out_code);
const char* vmaux_get_string_result(vxVMState* L, int slot, size_t* out_length, vxErrorCode* out_code);

// Named registry entries.
void* vmaux_registry_get_pointer(vxVMState* L, const char* name);
const char* vmaux_registry_get_string(vxVMState* L, const char* name);
double vmaux_registry_get_number(vxVMState* L, const char* name);
void vmaux_registry_set_pointer(vxVMState* L, const char* name, void* pointer);
void vmaux_registry_set_string(vxVMState* L, const char* name, const char* text);
void vmaux_registry_set_number(vxVMState* L, const char* name, double number);

// Metatables.
int vmaux_get_metafield(vxVMState* L, int index, const char* field);
int vmaux_call_metamethod(vxVMState* L, int index, const char* name);

// The program counter of a label (registry "labels", lower-cased), or -1.
int vmaux_find_label(vxVMState* L, const char* name);

// References and table sizes.
int vmaux_ref(vxVMState* L, int t);
void vmaux_unref(vxVMState* L, int t, int ref);
int vmaux_getn(vxVMState* L, int t);
void vmaux_setn(vxVMState* L, int t, int n);

// A string built in pieces on the stack.
constexpr size_t VMAUX_BUFFER_SIZE = 1024;
struct vxStringBuffer {
  char* p;
  int pieces;
  vxVMState* L;
  char chunk[VMAUX_BUFFER_SIZE];
};
void vmaux_buffer_init(vxVMState* L, vxStringBuffer* b);
void vmaux_buffer_add_string(vxStringBuffer* b, const char* text);
void vmaux_buffer_add_lstring(vxStringBuffer* b, const char* text, size_t length);
char* vmaux_buffer_flush(vxStringBuffer* b);
void vmaux_buffer_finish(vxStringBuffer* b);

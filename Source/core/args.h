// How every library function reads its arguments: the argument count, object
// identifiers, optional table fields, numbers or percentages, and the setters
// that fill result tables. A malformed argument raises its code at once.
#pragma once

#include <cstddef>

#include "core/errors.h"
#include "core/types.h"
#include "vm/vm.h"

// Raises what check_arg_count refuses n arguments with.
[[noreturn]] void refuse_arg_count(vxVMState* L, int n, int min, int max);
// Inline: every library call makes this check, with constant bounds.
inline vxVMState* check_arg_count(vxVMState* L, int min, int max) {
  int n = vm_get_top(L);
  if (n < min || (max > 0 && n > max) || (min == 0 && max == 0 && n > 0)) [[unlikely]]
    refuse_arg_count(L, n, min, max);
  return L;
}
void get_object_id(vxObjectId* out, vxVMState* L, int index);
void get_new_object_id(vxNewObjectId* out, vxVMState* L, int index);
// A file argument resolved against the files linked into the applet.
const char* get_file_arg(vxVMState* L, int index, int font_flag);

// Setters of the table on top of the stack (it stays on top).
void set_field_int(vxVMState* L, const char* name, int value);
void set_field_number(vxVMState* L, const char* name, double value);
void set_field_string(vxVMState* L, const char* name, const char* text);
void set_field_object_id(vxVMState* L, const char* name, const vxObjectId& id);

// Getters of table[name] at an absolute stack index: 1 when present (Nil is
// absent), else 0 with the outputs untouched; a wrong type raises.
int get_field_int(vxVMState* L, int table, const char* name, int* out, int* present = nullptr);
int get_field_uint(vxVMState* L, int table, const char* name, int* out, int* present = nullptr);
int get_field_number(vxVMState* L, int table, const char* name, double* out, int* present = nullptr);
// Copies at most capacity - 1 characters; a longer text raises 1373.
int get_field_string(vxVMState* L, int table, const char* name, char* destination, size_t capacity,
                     int* present = nullptr);
int get_field_string_dup(vxVMState* L, int table, const char* name, int font_flag, char** out, int* present = nullptr);
int get_field_object_id(vxVMState* L, int table, const char* name, vxObjectId* out, int* present = nullptr);
int get_field_percent(vxVMState* L, int table, const char* name, double reference, int allow_over_100, double* out,
                      int* out_percent, int* present = nullptr);
int get_field_layer(vxVMState* L, int table, const char* name, int* out, int* present = nullptr);
int get_field_matrix(vxVMState* L, int table, const char* name, double out[4], int* present = nullptr);

double get_number_or_percent(vxVMState* L, int index, double reference, int allow_over_100, int* out_percent);

// Pushes the function of a (case-insensitive) global name, or answers
// ERR_FUNCTION_NOT_FOUND, naming it, and pushes nothing.
vxErrorCode push_script_function(vxVMState* L, const char* name);

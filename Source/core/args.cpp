/*
 * Turns script values on the machine's stack into C++ values for native functions, and writes C++
 * values into result tables. The table getters share one path: push_field puts table[name] on the
 * stack or reports nil, the getter checks its type, converts it, pops it and sets the optional
 * present flag. A failure fills the error context and leaves through raise, which does not return.
 * A getter that does return therefore leaves the stack at the height it found.
 */
#include "core/args.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/stream.h"
#include "display/layer_lookup.h"
#include "vm/convert.h"
#include "vm/vmaux.h"

namespace {

// push_script_function looks up at most this many bytes of a name; the rest of a longer name does
// not take part in the look-up.
constexpr size_t kMaxScriptFunctionName = 79;

[[noreturn]] void raise(vxVMState* L, vxErrorCode code) {
  vm_raise_error(L, code);
  std::abort();  // never reached: the raise leaves through the protected run
}

// The name is stored before the raise because format_message later puts that string in place of
// "%s".
[[noreturn]] void raise_field(vxVMState* L, vxErrorCode code, const char* name) {
  set_error_string(name);
  raise(L, code);
}

// Pushes table[name]; false (and nothing pushed) when it is nil.
bool push_field(vxVMState* L, int table, const char* name) {
  // The key lies on top when the table is indexed, so a relative index such as -1 would name the
  // key instead of the table. That is why the getters need an absolute index.
  vm_push_string(L, name);
  vm_get_table(L, table);
  if (vm_type(L, -1) == VM_TNIL) {
    vm_pop(L, 1);
    return false;
  }
  return true;
}

void mark_present(int* present) {
  if (present) *present = 1;
}

// A number or a string holding a percentage of the reference. error_number
// is the argument index, or -1 for a table field.
double number_or_percent_at(vxVMState* L, int index, double reference, int allow_over_100, int* out_percent,
                            int error_number) {
  // Cleared first, so that only the fraction case at the end leaves it set.
  if (out_percent) *out_percent = 0;
  int t = vm_type(L, index);
  // Nil takes the number path, so an omitted argument does not raise here.
  if (t == VM_TNUMBER || t == VM_TNIL) return vm_to_number(L, index);
  if (t != VM_TSTRING) {
    set_error_number(error_number);
    raise(L, ERR_STRING_OR_NUMBER_EXPECTED);
  }
  const char* text = vm_to_string(L, index);
  char* end = nullptr;
  double value = std::strtod(text, &end);
  // strtod leaves end at the start when it finds no number, as for "abc".
  if (end == text) {
    set_error_number(error_number);
    raise(L, ERR_INVALID_PERCENT);
  }
  // Without a percent sign directly after the number, the text counts as a plain number and the
  // range check does not apply: "250" gives 250.
  if (*end != '%') return value;
  // A negative percentage is refused either way; "150%" passes only with allow_over_100.
  if (value < 0 || (value > 100 && !allow_over_100)) {
    set_error_number(error_number);
    raise(L, ERR_INVALID_PERCENT);
  }
  // With reference 640, "50%" gives 50 * 640 / 100 = 320. With reference 0 the caller gets the
  // fraction 0.5 and *out_percent set to 1, and must scale it itself.
  if (reference != 0) return value * reference / 100;
  if (out_percent) *out_percent = 1;
  return value / 100;
}

}  // namespace

void refuse_arg_count(vxVMState* L, int n, int min, int max) {
  // Bounds 0, 0 mean that no argument is allowed, so they can only fail by too many. Otherwise n
  // decides: with bounds 2 and 4, one argument reports too few and five report too many.
  raise(L, min == 0 && max == 0 ? ERR_TOO_MANY_ARGUMENTS : n < min ? ERR_NOT_ENOUGH_ARGUMENTS : ERR_TOO_MANY_ARGUMENTS);
}

void get_object_id(vxObjectId* out, vxVMState* L, int index) {
  // A number, the usual identifier, in one look-up.
  double n;
  if (vm_number_value(L, index, &n)) {
    *out = {vx_to_int32(n), nullptr};
    return;
  }
  // A light userdata names an object by its pointer, and id is then 0. set_field_object_id writes
  // the same two forms, so an identifier can pass through a table and back.
  if (vm_type(L, index) == VM_TLIGHTUSERDATA) {
    *out = {0, vm_to_userdata(L, index)};
    return;
  }
  *out = {vmaux_double_to_int(vmaux_check_number(L, index)), nullptr};
}

void get_new_object_id(vxNewObjectId* out, vxVMState* L, int index) {
  // The converted number alone could not show that the script passed Nil, so the second member
  // records it.
  double n = vmaux_check_number(L, index);
  *out = {vmaux_double_to_int(n), vm_type(L, index) == VM_TNIL ? 1 : 0};
}

const char* get_file_arg(vxVMState* L, int index, int font_flag) {
  return resolve_linked_file(L, vmaux_check_string(L, index, nullptr), font_flag);
}

void set_field_int(vxVMState* L, const char* name, int value) {
  // With key and value pushed above it, the table sits at -3. vm_set_table takes both off, which
  // brings the table back to the top for the next setter.
  vm_push_string(L, name);
  vm_push_number(L, value);
  vm_set_table(L, -3);
}

void set_field_number(vxVMState* L, const char* name, double value) {
  vm_push_string(L, name);
  vm_push_number(L, value);
  vm_set_table(L, -3);
}

void set_field_string(vxVMState* L, const char* name, const char* text) {
  vm_push_string(L, name);
  vm_push_string(L, text);
  vm_set_table(L, -3);
}

void set_field_object_id(vxVMState* L, const char* name, const vxObjectId& id) {
  vm_push_string(L, name);
  // A non-null handle wins; the number is written only for an object without one.
  if (id.handle) vm_push_light_userdata(L, id.handle);
  else vm_push_number(L, id.id);
  vm_set_table(L, -3);
}

int get_field_number(vxVMState* L, int table, const char* name, double* out, int* present) {
  if (!push_field(L, table, name)) return 0;
  if (!vm_is_number(L, -1)) raise_field(L, ERR_NUMBER_EXPECTED_IN_FIELD, name);
  *out = vm_to_number(L, -1);
  vm_pop(L, 1);
  mark_present(present);
  return 1;
}

int get_field_int(vxVMState* L, int table, const char* name, int* out, int* present) {
  double d;
  // The look-up, type check, pop and present flag all happen in get_field_number, so only the
  // conversion is left here.
  if (!get_field_number(L, table, name, &d, present)) return 0;
  *out = vmaux_double_to_int(d);
  return 1;
}

int get_field_uint(vxVMState* L, int table, const char* name, int* out, int* present) {
  double d;
  if (!get_field_number(L, table, name, &d, present)) return 0;
  *out = vmaux_double_to_int_pattern(d);
  return 1;
}

int get_field_string(vxVMState* L, int table, const char* name, char* destination, size_t capacity, int* present) {
  if (!push_field(L, table, name)) return 0;
  if (!vm_is_string(L, -1)) raise_field(L, ERR_STRING_EXPECTED_IN_FIELD, name);
  size_t n = vm_string_length(L, -1);
  // A text that does not fit is refused, never cut.
  if (n >= capacity) raise_field(L, ERR_NAME_TOO_LONG, name);
  // n does not count the terminator: capacity 16 accepts 15 characters, and n + 1 bytes take the
  // zero along. The copy comes before the pop, while the stack still holds the text.
  std::memcpy(destination, vm_to_string(L, -1), n + 1);
  vm_pop(L, 1);
  mark_present(present);
  return 1;
}

// The caller owns the copy and frees it with mem_free. A result of 0 has two causes: the field is
// absent and *out is untouched, or the allocation failed and *out is null.
int get_field_string_dup(vxVMState* L, int table, const char* name, int font_flag, char** out, int* present) {
  if (!push_field(L, table, name)) return 0;
  if (!vm_is_string(L, -1)) raise_field(L, ERR_STRING_EXPECTED_IN_FIELD, name);
  const char* text = vm_to_string(L, -1);
  if (font_flag) text = resolve_linked_file(L, text, font_flag);
  *out = mem_strdup(text);
  vm_pop(L, 1);
  if (!*out) return 0;
  mark_present(present);
  return 1;
}

int get_field_object_id(vxVMState* L, int table, const char* name, vxObjectId* out, int* present) {
  if (!push_field(L, table, name)) return 0;
  if (vm_type(L, -1) == VM_TLIGHTUSERDATA) {
    *out = {0, vm_to_userdata(L, -1)};
  } else {
    if (!vm_is_number(L, -1)) raise_field(L, ERR_NUMBER_EXPECTED_IN_FIELD, name);
    *out = {vmaux_double_to_int(vm_to_number(L, -1)), nullptr};
  }
  vm_pop(L, 1);
  mark_present(present);
  return 1;
}

int get_field_percent(vxVMState* L, int table, const char* name, double reference, int allow_over_100, double* out,
                      int* out_percent, int* present) {
  // The pushed field is the top entry, so vm_get_top gives its absolute index to the helper shared
  // with get_number_or_percent.
  if (!push_field(L, table, name)) return 0;
  *out = number_or_percent_at(L, vm_get_top(L), reference, allow_over_100, out_percent, -1);
  vm_pop(L, 1);
  mark_present(present);
  return 1;
}

int get_field_layer(vxVMState* L, int table, const char* name, int* out, int* present) {
  if (!push_field(L, table, name)) return 0;
  int t = vm_type(L, -1);
  // A number is taken as the layer index as it is; only a name goes through the look-up.
  if (t == VM_TNUMBER) {
    *out = vmaux_double_to_int(vm_to_number(L, -1));
  } else if (t == VM_TSTRING) {
    std::string layer = vm_to_string(L, -1);
    int index = find_layer_index_by_name(layer.c_str());
    // Index 0 is the answer for an unknown name. The error carries the layer's name, not the
    // field's, unlike the other getters.
    if (index == 0) raise_field(L, ERR_LAYER_NOT_FOUND, layer.c_str());
    *out = index;
  } else {
    raise(L, ERR_WRONG_USAGE);
  }
  vm_pop(L, 1);
  mark_present(present);
  return 1;
}

int get_field_matrix(vxVMState* L, int table, const char* name, double out[4], int* present) {
  if (!push_field(L, table, name)) return 0;
  if (vm_type(L, -1) != VM_TTABLE) {
    set_error_number(-1);
    raise(L, ERR_TABLE_EXPECTED);
  }
  // The values collect in a local array, so a raise on the third element leaves the caller's
  // matrix unchanged. Its size also serves the copy below, as out is only a pointer here.
  double m[4];
  for (int i = 0; i < 4; ++i) {
    // The elements have the keys 0 to 3, not 1 to 4. Once the key is pushed, the matrix table lies
    // at -2.
    vm_push_number(L, i);
    vm_get_table(L, -2);
    int t = vm_type(L, -1);
    if (t == VM_TNIL) raise(L, ERR_NOT_ENOUGH_ARGUMENTS);
    if (t != VM_TNUMBER) raise_field(L, ERR_NUMBER_EXPECTED_IN_FIELD, name);
    m[i] = vm_to_number(L, -1);
    vm_pop(L, 1);
  }
  vm_pop(L, 1);
  std::memcpy(out, m, sizeof m);
  mark_present(present);
  return 1;
}

double get_number_or_percent(vxVMState* L, int index, double reference, int allow_over_100, int* out_percent) {
  // index is passed twice: as the stack position to read and as the argument number to report.
  return number_or_percent_at(L, index, reference, allow_over_100, out_percent, index);
}

vxErrorCode push_script_function(vxVMState* L, const char* name) {
  // Globals are found by their lower-case spelling. Only A to Z are changed, whatever the locale.
  std::string lower(name, std::min(std::strlen(name), kMaxScriptFunctionName));
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  vm_push_lstring(L, lower.data(), lower.size());
  vm_get_table(L, VM_GLOBALSINDEX);
  if (vm_type(L, -1) == VM_TNIL) {
    // Named in the report, which the machine could not do for a host call.
    vm_pop(L, 1);
    // The report gets the caller's spelling, not the lower-cased key: "MyFunc" is named as
    // "MyFunc()".
    set_error_string((std::string(name) + "()").c_str());
    return ERR_FUNCTION_NOT_FOUND;
  }
  return 0;
}

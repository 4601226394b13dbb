// The auxiliary layer over the stack interface.
#include "vm/vmaux.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/messages.h"
#include "vm/convert.h"

namespace {

// Gives library code argument checks, registry access, table sizes, references and string building
// on top of the stack calls. The check functions leave through a raise on a wrong value, while the
// two callback result readers report a code and return. References lean on vmaux_getn and
// vmaux_setn for fresh slots and chain released ones from slot 1 of their table. A string buffer
// fills a fixed chunk and spills it as pieces onto the script stack, which its user must therefore
// leave balanced between additions.
constexpr int kSizeStoreSlot = 2;
constexpr size_t kMaxLabelName = 139;

// Fixes a negative index before pushes shift its meaning: with 5 values on the stack, -2 becomes
// 4. Pseudo-indices do not depend on the top and pass unchanged.
int absolute(vxVMState* L, int index) {
  return index > 0 || index <= VM_REGISTRYINDEX ? index : vm_get_top(L) + index + 1;
}

[[noreturn]] void raise_with_number(vxVMState* L, vxErrorCode code, int n) {
  // The detail for the message has to be set first, as the raise does not come back.
  set_error_number(n);
  vm_raise_error(L, code);
  std::abort();  // never reached: the raise leaves through the protected run
}

[[noreturn]] void raise_with_string(vxVMState* L, vxErrorCode code, const char* s) {
  set_error_string(s);
  vm_raise_error(L, code);
  std::abort();
}

// Nil passes as a string here, but a slot beyond the frame (VM_TNONE) does not.
bool string_like(vxVMState* L, int index) {
  int t = vm_type(L, index);
  return t == VM_TSTRING || t == VM_TNUMBER || t == VM_TNIL;
}

}  // namespace

// Truncates toward zero; values outside the 32-bit range saturate, NaN is 0.
int vmaux_double_to_int(double d) { return vx_to_int32(d); }

// As above, but 2^31 .. 2^32-1 keep their 32-bit pattern (colours).
int vmaux_double_to_int_pattern(double d) {
  // 4278190080.0 (0xFF000000) becomes -16777216 and keeps its bits, where the plain conversion
  // would saturate to 2147483647.
  if (d >= 2147483648.0 && d < 4294967296.0) return int(uint32_t(d));
  return vmaux_double_to_int(d);
}

double vmaux_check_number(vxVMState* L, int index) {
  double n;
  if (!vm_number_value(L, index, &n)) raise_with_number(L, ERR_NUMBER_EXPECTED, index);
  return n;
}

int vmaux_check_int(vxVMState* L, int index) { return vmaux_double_to_int_pattern(vmaux_check_number(L, index)); }

const char* vmaux_check_string(vxVMState* L, int index, size_t* out_length) {
  // A string, a number or nil (made a string in place); anything else, or
  // no argument, is refused.
  const char* s = vm_string_value(L, index, out_length);
  if (!s) raise_with_number(L, ERR_STRING_EXPECTED, index);
  return s;
}

int vmaux_check_table(vxVMState* L, int index) {
  if (vm_type(L, index) != VM_TTABLE) raise_with_number(L, ERR_TABLE_EXPECTED, index);
  return VM_TTABLE;
}

int vmaux_check_function(vxVMState* L, int index) {
  if (vm_type(L, index) != VM_TFUNCTION) raise_with_number(L, ERR_FUNCTION_EXPECTED, index);
  return VM_TFUNCTION;
}

// The default stands in for a missing argument alone; an explicit nil still goes through the
// check.
double vmaux_opt_number(vxVMState* L, int index, double def) {
  return vm_type(L, index) == VM_TNONE ? def : vmaux_check_number(L, index);
}

int vmaux_opt_int(vxVMState* L, int index, int def) {
  return vm_type(L, index) == VM_TNONE ? def : vmaux_check_int(L, index);
}

const char* vmaux_opt_string(vxVMState* L, int index, const char* def, size_t* out_length) {
  if (vm_type(L, index) == VM_TNONE) {
    // A null default is allowed and reports length 0.
    if (out_length) *out_length = def ? std::strlen(def) : 0;
    return def;
  }
  return vmaux_check_string(L, index, out_length);
}

double vmaux_check_number_field(vxVMState* L, int slot, const char* field) {
  if (!vm_is_number(L, slot)) raise_with_string(L, ERR_NUMBER_EXPECTED_IN_FIELD, field);
  return vm_to_number(L, slot);
}

int vmaux_check_uint_field(vxVMState* L, int slot, const char* field) {
  return vmaux_double_to_int_pattern(vmaux_check_number_field(L, slot, field));
}

const char* vmaux_check_string_field(vxVMState* L, int slot, size_t* out_length, const char* field) {
  if (!string_like(L, slot)) raise_with_string(L, ERR_STRING_EXPECTED_IN_FIELD, field);
  const char* s = vm_to_string(L, slot);
  // The length is read after the conversion, so that it belongs to the string and not to the
  // number or nil that was there.
  if (out_length) *out_length = vm_string_length(L, slot);
  return s;
}

// For values returned by callbacks: a mismatch gives a code and 0 in place of a raise, so the
// caller must read *out_code to tell it from a real 0.
double vmaux_get_number_result(vxVMState* L, int slot, vxErrorCode* out_code) {
  if (!vm_is_number(L, slot)) {
    *out_code = ERR_CALLBACK_NUMBER_EXPECTED;
    return 0;
  }
  *out_code = 0;
  return vm_to_number(L, slot);
}

const char* vmaux_get_string_result(vxVMState* L, int slot, size_t* out_length, vxErrorCode* out_code) {
  if (!string_like(L, slot)) {
    *out_code = ERR_CALLBACK_STRING_EXPECTED;
    if (out_length) *out_length = 0;
    return nullptr;
  }
  *out_code = 0;
  const char* s = vm_to_string(L, slot);
  if (out_length) *out_length = vm_string_length(L, slot);
  return s;
}

void* vmaux_registry_get_pointer(vxVMState* L, const char* name) {
  vm_push_string_nogc(L, name);
  vm_raw_get(L, VM_REGISTRYINDEX);
  void* p = vm_to_userdata(L, -1);
  vm_pop(L, 1);
  return p;
}

const char* vmaux_registry_get_string(vxVMState* L, const char* name) {
  vm_push_string_nogc(L, name);
  vm_raw_get(L, VM_REGISTRYINDEX);
  // The string stays alive in the registry after the pop.
  const char* s = string_like(L, -1) ? vm_to_string(L, -1) : nullptr;
  vm_pop(L, 1);
  return s;
}

double vmaux_registry_get_number(vxVMState* L, const char* name) {
  vm_push_string_nogc(L, name);
  vm_raw_get(L, VM_REGISTRYINDEX);
  // Numeric strings are not converted. A missing entry also gives 0, so it looks the same as a
  // stored 0.
  double d = vm_type(L, -1) == VM_TNUMBER ? vm_to_number(L, -1) : 0;
  vm_pop(L, 1);
  return d;
}

// Just the address is stored, so whatever it points at must outlive its use through the registry.
void vmaux_registry_set_pointer(vxVMState* L, const char* name, void* pointer) {
  vm_push_string_nogc(L, name);
  vm_push_light_userdata(L, pointer);
  vm_raw_set(L, VM_REGISTRYINDEX);
}

void vmaux_registry_set_string(vxVMState* L, const char* name, const char* text) {
  vm_push_string_nogc(L, name);
  vm_push_string_nogc(L, text);
  vm_raw_set(L, VM_REGISTRYINDEX);
}

void vmaux_registry_set_number(vxVMState* L, const char* name, double number) {
  vm_push_string_nogc(L, name);
  vm_push_number(L, number);
  vm_raw_set(L, VM_REGISTRYINDEX);
}

// On 1 the field is left on top for the caller to pop; on 0 the stack is as it was. The raw read
// keeps the metatable's own metatable out of the search.
int vmaux_get_metafield(vxVMState* L, int index, const char* field) {
  if (!vm_get_metatable(L, index)) return 0;
  vm_push_string(L, field);
  vm_raw_get(L, -2);
  if (vm_type(L, -1) == VM_TNIL) {
    vm_pop(L, 2);
    return 0;
  }
  vm_remove(L, -2);
  return 1;
}

int vmaux_call_metamethod(vxVMState* L, int index, const char* name) {
  // vmaux_get_metafield pushes the handler, after which a relative index would name another value.
  index = absolute(L, index);
  if (!vmaux_get_metafield(L, index, name)) return 0;
  vm_push_value(L, index);
  vm_call(L, 1, 1);
  return 1;
}

// Label names match without regard to ASCII case, so the keys of the registry's "labels" table
// must be lower case. A name over 139 bytes, a missing table and an unknown label all give -1.
int vmaux_find_label(vxVMState* L, const char* name) {
  size_t n = std::strlen(name);
  if (n > kMaxLabelName) return -1;
  std::string lower(name, n);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  vm_push_string_nogc(L, "labels");
  vm_raw_get(L, VM_REGISTRYINDEX);
  if (vm_type(L, -1) != VM_TTABLE) {
    vm_pop(L, 1);
    return -1;
  }
  vm_push_lstring(L, lower.data(), lower.size());
  vm_raw_get(L, -2);
  int pc = vm_type(L, -1) == VM_TNUMBER ? vmaux_double_to_int(vm_to_number(L, -1)) : -1;
  vm_pop(L, 2);
  return pc;
}

namespace {

struct GuardedCall {
  vxErrorCode (*fn)(vxVMState* L, void* ud);
  void* ud;
};

int run_guarded_body(vxVMState* L) {
  // The record lives in vm_run_guarded's own frame, which is still there because the protected
  // call has not returned.
  auto* g = static_cast<GuardedCall*>(const_cast<void*>(vm_to_pointer(L, 1)));
  vm_set_top(L, 0);
  // The body's code doubles as the native function's return value, so 0 means success without
  // results and 1000 up an error.
  return int(g->fn(L, g->ud));
}

}  // namespace

vxErrorCode vm_run_guarded(vxVMState* L, vxErrorCode (*fn)(vxVMState* L, void* ud), void* ud) {
  GuardedCall g{fn, ud};
  int top = vm_get_top(L);
  vm_push_cclosure(L, run_guarded_body, 0);
  vm_push_light_userdata(L, &g);
  vxErrorCode rc = vm_pcall(L, 1, 0, 0);
  // Restoring the saved top leaves the caller's stack level the same after success and failure.
  vm_set_top(L, top);
  return rc;
}

namespace {

// Pushes the table-size store (registry[2], weak keys), creating it on first use.
void push_size_store(vxVMState* L) {
  // Both paths end with the store on top, and the caller pops it.
  vm_raw_get_index(L, VM_REGISTRYINDEX, kSizeStoreSlot);
  if (vm_type(L, -1) == VM_TTABLE) return;
  vm_pop(L, 1);
  vm_new_table(L);
  vm_push_value(L, -1);
  vm_set_metatable(L, -2);  // its own metatable
  vm_push_string(L, "__mode");
  vm_push_string(L, "k");
  vm_raw_set(L, -3);
  // vm_raw_set_index takes one copy; the other stays as the result.
  vm_push_value(L, -1);
  vm_raw_set_index(L, VM_REGISTRYINDEX, kSizeStoreSlot);
}

}  // namespace

// A non-negative number in field "n" wins, then the size in the store, and last a count up to the
// first nil: a table with slots 1, 2 and 4 filled counts as 2. All reads are raw, so no metamethod
// runs.
int vmaux_getn(vxVMState* L, int t) {
  t = absolute(L, t);
  vm_push_string(L, "n");
  vm_raw_get(L, t);
  if (vm_type(L, -1) == VM_TNUMBER && vm_to_number(L, -1) >= 0) {
    int n = vmaux_double_to_int(vm_to_number(L, -1));
    vm_pop(L, 1);
    return n;
  }
  vm_pop(L, 1);
  push_size_store(L);
  vm_push_value(L, t);
  vm_raw_get(L, -2);
  if (vm_type(L, -1) == VM_TNUMBER && vm_to_number(L, -1) >= 0) {
    int n = vmaux_double_to_int(vm_to_number(L, -1));
    vm_pop(L, 2);
    return n;
  }
  vm_pop(L, 2);
  int n = 0;
  for (;;) {
    vm_raw_get_index(L, t, n + 1);
    bool nil = vm_type(L, -1) == VM_TNIL;
    vm_pop(L, 1);
    if (nil) break;
    ++n;
  }
  return n;
}

// The size goes to "n" just where the table already has a valid one; otherwise it goes to the weak
// store and the table gains no extra key. This matches the order in which vmaux_getn looks.
void vmaux_setn(vxVMState* L, int t, int n) {
  t = absolute(L, t);
  vm_push_string(L, "n");
  vm_raw_get(L, t);
  bool has_n = vm_type(L, -1) == VM_TNUMBER && vm_to_number(L, -1) >= 0;
  vm_pop(L, 1);
  if (has_n) {
    vm_push_string(L, "n");
    vm_push_number(L, n);
    vm_raw_set(L, t);
    return;
  }
  push_size_store(L);
  vm_push_value(L, t);
  vm_push_number(L, n);
  vm_raw_set(L, -3);
  vm_pop(L, 1);
}

// Takes the value from the top of the stack and keeps it in t under the returned number. Nil uses
// no slot and gives -1, which vmaux_unref ignores.
int vmaux_ref(vxVMState* L, int t) {
  t = absolute(L, t);
  if (vm_type(L, -1) == VM_TNIL) {
    vm_pop(L, 1);
    return -1;
  }
  vm_raw_get_index(L, t, 1);
  int ref = vm_type(L, -1) == VM_TNUMBER ? vmaux_double_to_int(vm_to_number(L, -1)) : 0;
  vm_pop(L, 1);
  if (ref != 0) {
    // Take the first free reference; its slot holds the next free one.
    vm_raw_get_index(L, t, ref);
    vm_raw_set_index(L, t, 1);
  } else {
    ref = vmaux_getn(L, t) + 1;
    // Slot 1 heads the free list and slot 2 of the registry holds the size store, so references
    // start at 3. An empty table gives 0 + 1, raised to 3, and the next one is 4.
    if (ref < 3) ref = 3;
    // The size must be recorded: while slot 1 is nil, a count would stop at 0 and hand out 3
    // again.
    vmaux_setn(L, t, ref);
  }
  vm_raw_set_index(L, t, ref);
  return ref;
}

void vmaux_unref(vxVMState* L, int t, int ref) {
  if (ref < 0) return;
  t = absolute(L, t);
  // The old head moves into the released slot, which then becomes the head. Releasing 5 and then 4
  // leaves slot 1 at 4 and slot 4 at 5, so 4 is reused first. A reference must be released just
  // once, or its slot would link to itself.
  vm_raw_get_index(L, t, 1);
  vm_raw_set_index(L, t, ref);
  vm_push_number(L, ref);
  vm_raw_set_index(L, t, 1);
}

void vmaux_buffer_init(vxVMState* L, vxStringBuffer* b) {
  b->p = b->chunk;
  b->pieces = 0;
  b->L = L;
}

namespace {

// Concatenates the top pieces while 10 or more would remain, or while the
// pieces taken are longer than the next lower one, so that the pieces stay
// few and roughly shrinking from bottom to top.
void merge_pieces(vxStringBuffer* b) {
  vxVMState* L = b->L;
  int take = 1;
  size_t taken = vm_string_length(L, -1);
  while (take < b->pieces) {
    size_t below = vm_string_length(L, -(take + 1));
    // The count tested is what would remain if merging stopped now. Lengths 500, 100, 200 from
    // bottom to top: 200 exceeds 100, so they join to 300, which does not exceed 500, and two
    // pieces remain.
    if (b->pieces - take + 1 > 9 || taken > below) {
      taken += below;
      ++take;
    } else {
      break;
    }
  }
  vm_concat(L, take);
  b->pieces = b->pieces - take + 1;
}

}  // namespace

char* vmaux_buffer_flush(vxStringBuffer* b) {
  size_t n = size_t(b->p - b->chunk);
  if (n > 0) {
    // The chunk is copied into a script string before p returns to its start, so the space can be
    // filled again. An empty chunk pushes no piece.
    vm_push_lstring(b->L, b->chunk, n);
    b->p = b->chunk;
    b->pieces++;
    merge_pieces(b);
  }
  return b->chunk;
}

void vmaux_buffer_add_lstring(vxStringBuffer* b, const char* text, size_t length) {
  while (length > 0) {
    size_t room = VMAUX_BUFFER_SIZE - size_t(b->p - b->chunk);
    // A full chunk is spilled and the loop tries again, so text longer than the chunk goes in by
    // portions.
    if (room == 0) {
      vmaux_buffer_flush(b);
      continue;
    }
    size_t n = length < room ? length : room;
    std::memcpy(b->p, text, n);
    b->p += n;
    text += n;
    length -= n;
  }
}

void vmaux_buffer_add_string(vxStringBuffer* b, const char* text) {
  vmaux_buffer_add_lstring(b, text, std::strlen(text));
}

// The text becomes one string on top of the stack, so the pieces must still be the topmost values
// when this is called.
void vmaux_buffer_finish(vxStringBuffer* b) {
  vmaux_buffer_flush(b);
  vm_concat(b->L, b->pieces);
  b->pieces = 1;
}

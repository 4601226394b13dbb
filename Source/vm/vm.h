// The script machine's interface for library code: a value stack with
// pseudo-indices for the registry, the globals and native upvalues. Library
// code never touches the machine's records; it works through these calls.
#pragma once

#include <cstddef>

#include "core/types.h"

struct vxVMState;

// Value type tags; VM_TNONE answers an index beyond the frame.
enum vxValueType : int {
  VM_TNONE = -1,
  VM_TNIL = 0,
  VM_TBOOLEAN = 1,
  VM_TLIGHTUSERDATA = 2,
  VM_TNUMBER = 3,
  VM_TSTRING = 4,
  VM_TTABLE = 5,
  VM_TFUNCTION = 6,
  VM_TUSERDATA = 7,
  VM_TTHREAD = 8,
};

constexpr int VM_REGISTRYINDEX = -10000;
constexpr int VM_GLOBALSINDEX = -10001;
constexpr int vm_upvalue_index(int i) { return VM_GLOBALSINDEX - i; }
constexpr int VM_MAXCSTACK = 2048;

// A script-callable library function: the number of results (0-999) or an
// error code (1000 up); 0xFFFFFFFF and 0xFFFFFFFE are gosub requests.
using vxNativeFunction = int (*)(vxVMState* L);
// Returns the next block of a compiled chunk and its size, or none at the end.
using vxChunkReader = const char* (*)(vxVMState* L, void* data, size_t* size);

vxVMState* vm_open();
void vm_close(vxVMState* L);

// Stack management
int vm_get_top(vxVMState* L);
void vm_set_top(vxVMState* L, int index);
int vm_check_stack(vxVMState* L, int n);
void vm_push_value(vxVMState* L, int index);
void vm_remove(vxVMState* L, int index);
void vm_insert(vxVMState* L, int index);
inline void vm_pop(vxVMState* L, int n) { vm_set_top(L, -n - 1); }

// Pushing
void vm_push_nil(vxVMState* L);
void vm_push_number(vxVMState* L, double n);
void vm_push_lstring(vxVMState* L, const char* data, size_t length);
void vm_push_string(vxVMState* L, const char* text);
void vm_push_string_nogc(vxVMState* L, const char* text);
// Pushes without a collection first: for bytes that a collection's
// finalizers could move (a stream's buffer). The caller runs vm_gc_check
// before it fetches such bytes.
void vm_push_lstring_nogc(vxVMState* L, const char* data, size_t length);
// The hashes that the machine keeps with strings of these two byte
// sequences, made together in about the time of one (each step of the hash
// waits for the one before): for a reader that finds the next string before
// it pushes this one. A hash is only good for these very bytes.
void vm_string_hash_pair(const char* a, size_t a_length, const char* b, size_t b_length, uint32_t* a_hash,
                         uint32_t* b_hash);
// vm_push_lstring_nogc of bytes whose hash vm_string_hash_pair made.
void vm_push_hashed_lstring_nogc(vxVMState* L, const char* data, size_t length, uint32_t hash);
void vm_push_light_userdata(vxVMState* L, void* pointer);
void vm_push_cclosure(vxVMState* L, vxNativeFunction fn, int n);
// Flags of a native closure. A function that reads the error code of the
// previous library call (GetLastError) is marked, so that the call machinery
// does not clear the code before calling it.
constexpr int VM_NATIVE_READS_LAST_ERROR = 1;
// Sets the flags of the native closure at the index (other values: nothing).
void vm_set_native_flags(vxVMState* L, int index, int flags);
void vm_new_table(vxVMState* L);
void vm_new_table_nogc(vxVMState* L);

// Tables and metatables
void vm_get_table(vxVMState* L, int index);
void vm_raw_get(vxVMState* L, int index);
void vm_raw_get_index(vxVMState* L, int index, int n);
void vm_set_table(vxVMState* L, int index);
void vm_raw_set(vxVMState* L, int index);
void vm_raw_set_index(vxVMState* L, int index, int n);
int vm_next(vxVMState* L, int index);
int vm_get_metatable(vxVMState* L, int index);
int vm_set_metatable(vxVMState* L, int index);

// Queries and conversions
int vm_type(vxVMState* L, int index);
int vm_is_number(vxVMState* L, int index);
int vm_is_string(vxVMState* L, int index);
int vm_raw_equal(vxVMState* L, int index1, int index2);
double vm_to_number(vxVMState* L, int index);
// 1 and the number in *out when the value converts to a number (as
// vm_is_number says), else 0: the test and the conversion of an argument
// check in one look-up.
int vm_number_value(vxVMState* L, int index, double* out);
int vm_to_boolean(vxVMState* L, int index);
const char* vm_to_string(vxVMState* L, int index);
size_t vm_string_length(vxVMState* L, int index);
// vm_to_string with the string's length in *length (none: not wanted;
// untouched when the value is no string and converts to none): an argument
// check in one look-up.
const char* vm_string_value(vxVMState* L, int index, size_t* length);
void* vm_to_userdata(vxVMState* L, int index);
vxVMState* vm_to_thread(vxVMState* L, int index);
const void* vm_to_pointer(vxVMState* L, int index);

// Strings
void vm_concat(vxVMState* L, int n);

// Calls and loading. vm_call answers 0 or the code a called native function
// returned; raised errors go on to the innermost protected call. vm_pcall is
// that protected call: on an error it answers the code and the function and
// its arguments are gone with no results in their place (the top is where
// the function was). vm_load pushes the loaded function, or pushes nothing
// and answers the loader's code (1198-1205); the reader is called with no
// machine state.
vxErrorCode vm_call(vxVMState* L, int nargs, int nresults);
vxErrorCode vm_pcall(vxVMState* L, int nargs, int nresults, int errfunc);
vxErrorCode vm_load(vxVMState* L, vxChunkReader reader, void* data, const char* chunk_name);

// Garbage collection
int vm_get_gc_threshold(vxVMState* L);
int vm_get_gc_count(vxVMState* L);
void vm_set_gc_threshold(vxVMState* L, int kilobytes);
// A check point: collects (and runs the finalizers) when the bytes in use
// have reached the threshold.
void vm_gc_check(vxVMState* L);

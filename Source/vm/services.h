// Machine services that libraries beyond the stack interface need: writing
// a script function as a compiled chunk, the language's ordering of two
// values, and the check of an applet's label program counters.
#pragma once

#include <cstddef>

#include "core/types.h"
#include "vm/vm.h"

// Receives each piece of a chunk being written; non-zero stops the writing.
using vxChunkWriter = int (*)(vxVMState* L, const void* p, size_t size, void* data);

// Writes the script function at index as a compiled chunk (big-endian).
// Answers 0, or 1324 "Specified function is not a user function!" for a
// native function or a value that is no function.
vxErrorCode vm_dump_function(vxVMState* L, int index, vxChunkWriter writer, void* data);

// The less-than of the language for the values at two indices (case_flag 0
// compares strings without regard to letter case); raises its errors.
int vm_less_than_index(vxVMState* L, int index1, int index2, int case_flag);

// Checks that every label in the registry table "labels" names an
// instruction of the script function at index: 0, or 1203 "Bad bytecode!".
vxErrorCode vm_check_labels(vxVMState* L, int index);

// Carries a code to the innermost protected run without recording the error
// context again (the caller has recorded it).
[[noreturn]] void vm_throw_code(vxVMState* L, vxErrorCode code);

// Makes any allocation beyond bytes in use fail with 1000 "Out of memory!"
// (0: no limit). The fuzz target and tests use it to bound what a hostile
// chunk may take.
void vm_set_memory_limit(vxVMState* L, size_t bytes);

// The spelling of a native function's name as the library tables register it
// (the registration code sets it); error reports name native functions by it,
// "?" without.
using vxNativeNameLookup = const char* (*)(const char* name);
void vm_set_native_name_lookup(vxNativeNameLookup lookup);

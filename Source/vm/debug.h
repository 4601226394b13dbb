// The debug interface of the script machine: call levels described for error
// reports and traces, and hooks that run host code on calls, returns, new
// source lines or instruction counts (the player's event pump is the line
// hook).
#pragma once

#include <atomic>

#include "vm/vm.h"

constexpr int VX_SHORT_SOURCE_SIZE = 60;

struct vxDebugInfo {
  int event;             // 0 call, 1 return, 2 line, 3 count, 4 tail return
  const char* name;      // or none
  const char* namewhat;  // "global", "local", "method", "field", "upvalue" or ""
  const char* what;      // "C", "main", "Vantrix" or "tail"
  const char* source;
  int currentline;  // -1 when none
  int nups;
  int linedefined;  // -1 for native functions and lost tail calls
  char short_src[VX_SHORT_SOURCE_SIZE];
  int i_ci;  // private: the call record's position (0 for a lost tail call)
};

using vxHookFunction = void (*)(vxVMState* L, vxDebugInfo* info);

enum vxHookMask : int { VM_MASKCALL = 1, VM_MASKRET = 2, VM_MASKLINE = 4, VM_MASKCOUNT = 8 };

// No hook or mask 0 switches hooks off; answers 1.
int vm_set_hook(vxVMState* L, vxHookFunction hook, int mask, int count);
// A gate for the line hook: while *gate reads 0 the line hook has nothing
// to do and is not called, and lines run at full speed; whoever owns the
// gate sets it (from any thread) when the hook has work again, and the hook
// itself may shut it. Backward jumps, calls and returns look at the gate.
// Setting a hook removes the gate; none removes it too.
void vm_set_line_hook_gate(vxVMState* L, const std::atomic<int>* gate);
vxHookFunction vm_get_hook(vxVMState* L);
int vm_get_hook_mask(vxVMState* L);
int vm_get_hook_count(vxVMState* L);

// 1 and the level's record in info (level 0 = the running function), or 0.
int vm_get_stack_level(vxVMState* L, int level, vxDebugInfo* info);
// Fills info for the letters S (source), l (line), u (upvalues), n (name)
// and f (push the function); options starting with '>' describe the function
// on top of the stack (popped). Answers 0 when a letter is unknown.
int vm_get_info(vxVMState* L, const char* options, vxDebugInfo* info);
// Local variables of a script level: the name of the n-th variable active at
// its current pc (pushing its value / storing the popped value), or none.
const char* vm_get_local(vxVMState* L, const vxDebugInfo* info, int n);
const char* vm_set_local(vxVMState* L, const vxDebugInfo* info, int n);
// The printable short form of a source name (at most 59 characters).
void chunk_id(char* out, const char* source, int size);

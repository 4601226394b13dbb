// The interpreter's process-wide run state: the end flag that stops every
// interpreter run, the two numbers of the subroutine protocol between native
// functions and the interpreter, the subroutine return stack and the call
// trace switch. There is one machine per run of the player; vm_open starts
// this state afresh, so every machine a test creates begins clean.
#pragma once

struct vxPrototype;

constexpr int VX_GOSUB_STACK_SIZE = 4096;

struct vxGosubEntry {
  const vxPrototype* proto;  // the function whose code the address belongs to
  int pc;                    // instruction index inside that code
};

struct vxRunState {
  // Non-zero stops every interpreter run at its next instruction fetch (set by
  // the script's end, the quit command, fatal errors and abort keys).
  int end_flag;
  // Written before every script call of a native function: the index of the
  // instruction after the call, counted from where the running interpreter
  // run began.
  int call_pc_index;
  // Set by a native function before it answers a subroutine request: the
  // offset from call_pc_index of the instruction to run.
  int gosub_jump_offset;
  // Non-zero prints "Now calling ..." for every native call.
  int debug_output_on;
  int gosub_depth;
  vxGosubEntry gosub_stack[VX_GOSUB_STACK_SIZE];
};

extern vxRunState g_run;

// Native-function answers that ask the interpreter for a subroutine jump:
// resume after the call, or at the instruction before the call.
constexpr unsigned VX_GOSUB_AFTER_CALL = 0xFFFFFFFFu;
constexpr unsigned VX_GOSUB_BEFORE_CALL = 0xFFFFFFFEu;

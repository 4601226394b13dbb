/*
 * Connects a script machine to C++ test state. The constructor opens the machine and registers
 * native functions as globals, each carrying the VM's address as its upvalue, through which
 * owner() finds the log and counters; the jump and end functions also write to the global g_run.
 * run() goes through load() and load_bytes() to get a function on the stack, then calls it.
 */
#include "support/vm_harness.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "vm/run_state.h"
#include "vxasm/vxasm.h"

namespace vxtest {

namespace {

VM* owner(vxVMState* L) { return static_cast<VM*>(vm_to_userdata(L, vm_upvalue_index(1))); }

int Emit(vxVMState* L) {
  VM* vm = owner(L);
  int n = vm_get_top(L);
  for (int i = 1; i <= n; i++) {
    if (i > 1) vm->log += " ";
    vm->log += value_text(L, i);
  }
  vm->log += "\n";
  return 0;
}

int Fail(vxVMState* L) { return int(vm_to_number(L, 1)); }

int Results(vxVMState* L) {
  int n = int(vm_to_number(L, 1));
  for (int i = 1; i <= n; i++) vm_push_number(L, i);
  return n;
}

int Gosub(vxVMState* L) {
  VM* vm = owner(L);
  // The budget bounds the jumps, so a program that asks for one again on each pass can still end.
  if (vm->gosub_budget <= 0) return 0;
  vm->gosub_budget--;
  // The jump is stored relative to the calling instruction: target 3 asked for at index 10 gives
  // -7.
  g_run.gosub_jump_offset = int(vm_to_number(L, 1)) - g_run.call_pc_index;
  return int(vm_to_number(L, 2) != 0 ? VX_GOSUB_BEFORE_CALL : VX_GOSUB_AFTER_CALL);
}

int SetMeta(vxVMState* L) {
  vm_set_top(L, 2);
  vm_set_metatable(L, 1);
  return 0;
}

int Next(vxVMState* L) {
  // A missing key becomes nil, which starts the traversal; at the end a single nil is returned to
  // stop the loop.
  vm_set_top(L, 2);
  if (vm_next(L, 1)) return 2;
  vm_push_nil(L);
  return 1;
}

int SetEnd(vxVMState*) {
  g_run.end_flag = 1;
  return 0;
}

int Count(vxVMState* L) {
  owner(L)->calls++;
  return 0;
}

struct ByteReader {
  const std::vector<uint8_t>* bytes;
  bool done;
};

const char* read_bytes(vxVMState*, void* data, size_t* size) {
  auto* r = static_cast<ByteReader*>(data);
  // The whole chunk goes out in one piece on the first call; the second answers null and size 0 to
  // mark the end.
  if (r->done) {
    *size = 0;
    return nullptr;
  }
  r->done = true;
  *size = r->bytes->size();
  return reinterpret_cast<const char*>(r->bytes->data());
}

}  // namespace

std::string value_text(vxVMState* L, int index) {
  switch (vm_type(L, index)) {
    case VM_TNONE: return "none";
    case VM_TNIL: return "nil";
    case VM_TBOOLEAN: return vm_to_boolean(L, index) ? "true" : "false";
    case VM_TNUMBER: {
      char b[64];
      std::snprintf(b, sizeof b, "%.14g", vm_to_number(L, index));
      return b;
    }
    // The length is passed along so that zero bytes inside a text survive.
    case VM_TSTRING: return std::string(vm_to_string(L, index), vm_string_length(L, index));
    case VM_TTABLE: return "table";
    case VM_TFUNCTION: return "function";
    case VM_TLIGHTUSERDATA: return "lightuserdata";
    case VM_TUSERDATA: return "userdata";
    default: return "thread";
  }
}

void register_test_library(vxVMState* L, VM* vm) {
  struct Entry {
    const char* name;
    vxNativeFunction f;
  };
  const Entry entries[] = {{"Emit", Emit},     {"Fail", Fail},   {"Results", Results}, {"Gosub", Gosub},
                           {"SetEnd", SetEnd}, {"Count", Count}, {"next", Next},       {"SetMeta", SetMeta}};
  for (const Entry& e : entries) {
    vm_push_string(L, e.name);
    vm_push_light_userdata(L, vm);
    vm_push_cclosure(L, e.f, 1);
    vm_set_table(L, VM_GLOBALSINDEX);
  }
}

VM::VM() : L(vm_open()) {
  if (L) register_test_library(L, this);
}

VM::~VM() {
  if (L) vm_close(L);
}

vxErrorCode VM::load_bytes(const std::vector<uint8_t>& chunk, const char* name) {
  ByteReader r{&chunk, false};
  return vm_load(L, read_bytes, &r, name);
}

vxErrorCode VM::load(const std::string& assembly, const char* name) {
  vxasm::Result r = vxasm::assemble(assembly);
  EXPECT_TRUE(r.ok) << r.error;
  if (!r.ok) return -1;
  return load_bytes(r.chunk, name);
}

vxErrorCode VM::run(const std::string& assembly, int nresults) {
  vxErrorCode code = load(assembly);
  if (code) return code;
  return vm_pcall(L, 0, nresults, 0);
}

}  // namespace vxtest

// Arbitrary bytes as a compiled chunk: the reader and the verifier must
// refuse anything malformed with an error code, a chunk that loads must
// write back and load again to the same bytes, and running it (with an
// instruction budget and a memory limit) must not crash.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vm/debug.h"
#include "vm/run_state.h"
#include "vm/services.h"
#include "vm/vm.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  bool done;
};

const char* read_block(vxVMState*, void* ud, size_t* size) {
  auto* r = static_cast<Reader*>(ud);
  if (r->done) return nullptr;
  r->done = true;
  *size = r->size;
  return reinterpret_cast<const char*>(r->data);
}

int collect(vxVMState*, const void* p, size_t n, void* ud) {
  auto* out = static_cast<std::vector<uint8_t>*>(ud);
  const auto* b = static_cast<const uint8_t*>(p);
  out->insert(out->end(), b, b + n);
  return 0;
}

// A few natives so that loaded code reaches the native-call protocol: all
// arguments back, an error code, a subroutine request, and table traversal.
int echo(vxVMState* L) { return vm_get_top(L); }
int fail(vxVMState* L) { return 1000 + (int(vm_to_number(L, 1)) & 0x1FF); }
int gosub(vxVMState* L) {
  g_run.gosub_jump_offset = int(vm_to_number(L, 1)) - g_run.call_pc_index;
  return int(vm_to_number(L, 2) != 0 ? VX_GOSUB_BEFORE_CALL : VX_GOSUB_AFTER_CALL);
}
int next(vxVMState* L) {
  vm_set_top(L, 2);
  if (vm_type(L, 1) == VM_TTABLE && vm_next(L, 1)) return 2;
  return 0;
}

void add_native(vxVMState* L, const char* name, vxNativeFunction f) {
  vm_push_string(L, name);
  vm_push_cclosure(L, f, 0);
  vm_set_table(L, VM_GLOBALSINDEX);
}

int g_budget = 0;
std::chrono::steady_clock::time_point g_deadline;

// Instructions are not all cheap: one that builds a table the size of the
// memory limit costs milliseconds, so the run is bounded in time as well.
void budget_hook(vxVMState*, vxDebugInfo*) {
  if (--g_budget <= 0 || std::chrono::steady_clock::now() > g_deadline) g_run.end_flag = 1;
}

}  // namespace

// Inputs may fill a machine up to its limit in any block size; the allocator
// hands freed memory back to the system so that the fuzzer's memory stays
// that of one input, not of the sum of all block sizes ever used.
extern "C" const char* __asan_default_options() {
  return "allocator_release_to_os_interval_ms=100:quarantine_size_mb=64";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vxVMState* L = vm_open();
  if (!L) return 0;
  vm_set_memory_limit(L, size_t(16) << 20);
  add_native(L, "f", echo);
  add_native(L, "e", fail);
  add_native(L, "g", gosub);
  add_native(L, "next", next);
  Reader r{data, size, false};
  if (vm_load(L, read_block, &r, "=fuzz") == 0) {
    std::vector<uint8_t> first, second;
    if (vm_dump_function(L, -1, collect, &first) != 0) std::abort();
    Reader again{first.data(), first.size(), false};
    if (vm_load(L, read_block, &again, "=fuzz") != 0) std::abort();
    if (vm_dump_function(L, -1, collect, &second) != 0 || first != second) std::abort();
    vm_set_top(L, -2);
    g_budget = 200;  // 200 count hooks of 100 instructions each
    g_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    vm_set_hook(L, budget_hook, VM_MASKCOUNT, 100);
    vm_pcall(L, 0, 0, 0);
  }
  vm_close(L);
  return 0;
}

// The interpreter against mainstream interpreters: five programs (see
// programs.h and bench/reference), and the loop with an empty line hook.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "programs.h"
#include "vm/debug.h"
#include "vm/vm.h"
#include "vxasm/vxasm.h"

namespace {

int StrLen(vxVMState* L) {
  vm_push_number(L, double(vm_string_length(L, 1)));
  return 1;
}

int SetMetatable(vxVMState* L) {
  vm_set_top(L, 2);
  vm_set_metatable(L, 1);
  return 0;
}

void empty_hook(vxVMState*, vxDebugInfo*) {}

struct Reader {
  const std::vector<uint8_t>* bytes;
  bool done;
};

const char* read_chunk(vxVMState*, void* data, size_t* size) {
  auto* r = static_cast<Reader*>(data);
  if (r->done) return nullptr;
  r->done = true;
  *size = r->bytes->size();
  return reinterpret_cast<const char*>(r->bytes->data());
}

void run_program(benchmark::State& state, const char* text, bool hook) {
  std::vector<uint8_t> chunk = vxasm::assemble_chunk(text);
  double result = 0;
  for (auto _ : state) {
    state.PauseTiming();
    vxVMState* L = vm_open();
    const struct {
      const char* name;
      vxNativeFunction f;
    } natives[] = {{"StrLen", StrLen}, {"setmetatable", SetMetatable}};
    for (const auto& n : natives) {
      vm_push_string(L, n.name);
      vm_push_cclosure(L, n.f, 0);
      vm_set_table(L, VM_GLOBALSINDEX);
    }
    Reader r{&chunk, false};
    if (vm_load(L, read_chunk, &r, "=bench") != 0) state.SkipWithError("load failed");
    if (hook) vm_set_hook(L, empty_hook, VM_MASKLINE, 0);
    state.ResumeTiming();
    if (vm_pcall(L, 0, 1, 0) != 0) state.SkipWithError("run failed");
    state.PauseTiming();
    result = vm_to_number(L, -1);
    vm_close(L);
    state.ResumeTiming();
  }
  state.counters["result"] = result;
}

void BM_Fib(benchmark::State& s) { run_program(s, vxbench::kFib, false); }
void BM_Loop(benchmark::State& s) { run_program(s, vxbench::kLoop, false); }
void BM_LoopLineHook(benchmark::State& s) { run_program(s, vxbench::kLoop, true); }
void BM_Table(benchmark::State& s) { run_program(s, vxbench::kTable, false); }
void BM_Strings(benchmark::State& s) { run_program(s, vxbench::kStrings, false); }
void BM_Methods(benchmark::State& s) { run_program(s, vxbench::kMethods, false); }

}  // namespace

BENCHMARK(BM_Fib)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Loop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoopLineHook)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Table)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Strings)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Methods)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();

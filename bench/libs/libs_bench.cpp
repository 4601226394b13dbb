// The string and math libraries against mainstream interpreters doing the
// same work with their own built-ins: six programs (see programs.h and
// bench/reference/libs_*), run by the script machine with the string and
// math libraries opened as a run opens them.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/library.h"
#include "programs.h"
#include "vm/vm.h"
#include "vxasm/vxasm.h"

namespace {

// Carries the chunk to read_chunk; it borrows the bytes, which must outlive the load.
struct Reader {
  const std::vector<uint8_t>* bytes;
  bool done;
};

// Hands over the whole chunk on the first call and null on the second, which marks the end of the
// input.
const char* read_chunk(vxVMState*, void* data, size_t* size) {
  auto* r = static_cast<Reader*>(data);
  if (r->done) return nullptr;
  r->done = true;
  *size = r->bytes->size();
  return reinterpret_cast<const char*>(r->bytes->data());
}

// Assembles the text once, then gives each iteration a fresh machine, so no globals or library
// state carry over. Only vm_pcall is timed; opening, loading and closing happen while the clock is
// paused.
void run_program(benchmark::State& state, const char* text) {
  std::vector<uint8_t> chunk = vxasm::assemble_chunk(text);
  double result = 0;
  for (auto _ : state) {
    state.PauseTiming();
    vxVMState* L = vm_open();
    for (vxLibraryOpenFn open : {open_string_library, open_math_library}) {
      vm_push_value(L, VM_GLOBALSINDEX);
      if (open(L) != 0) state.SkipWithError("library failed to open");
      // Drops whatever the opening left, so that the loaded chunk is the only value on the stack
      // when vm_pcall runs.
      vm_set_top(L, 0);
    }
    Reader r{&chunk, false};
    if (vm_load(L, read_chunk, &r, "=bench") != 0) state.SkipWithError("load failed");
    state.ResumeTiming();
    if (vm_pcall(L, 0, 1, 0) != 0) state.SkipWithError("run failed");
    state.PauseTiming();
    // The single result asked for is on top of the stack and must be read before vm_close.
    result = vm_to_number(L, -1);
    vm_close(L);
    free_library_names();
    state.ResumeTiming();
  }
  // Shows the program's checksum beside its time, to be compared with that of the reference
  // programs.
  state.counters["result"] = result;
}

void BM_HexConcat(benchmark::State& s) { run_program(s, vxbench::kHexConcat); }
void BM_Find(benchmark::State& s) { run_program(s, vxbench::kFind); }
void BM_ReplaceSplit(benchmark::State& s) { run_program(s, vxbench::kReplaceSplit); }
void BM_Case(benchmark::State& s) { run_program(s, vxbench::kCase); }
void BM_Format(benchmark::State& s) { run_program(s, vxbench::kFormat); }
void BM_Math(benchmark::State& s) { run_program(s, vxbench::kMath); }

}  // namespace

// One iteration is enough, as each program repeats its work in its own loop, from 10 to 10^7
// times.
BENCHMARK(BM_HexConcat)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReplaceSplit)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Case)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Format)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Math)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();

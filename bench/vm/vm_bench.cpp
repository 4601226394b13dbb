// The interpreter against mainstream interpreters: the programs of
// programs.h (the same in bench/reference), and the loop with an empty line hook, with
// that hook behind a shut gate, and with the player's gated event pump.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "core/library.h"
#include "osdep/os.h"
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
void pump_hook(vxVMState* L, vxDebugInfo*) { os_handle_events(L, 0); }

// How the loop's line hook is set up.
enum class Hook {
  none,
  empty,       // an empty hook called on every line, as the line rules say
  shut_gate,   // the empty hook behind a gate that never opens
  player_pump  // the player's event pump behind its own gate, as applets run
};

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

void run_program(benchmark::State& state, const std::string& text, Hook hook, bool string_library = false) {
  static const std::atomic<int> never_open{0};
  if (hook == Hook::player_pump && os_init() != 0) state.SkipWithError("no platform");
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
    if (string_library) {
      vm_push_value(L, VM_GLOBALSINDEX);
      if (open_string_library(L) != 0) state.SkipWithError("library failed to open");
      vm_set_top(L, 0);
    }
    // A failed step ends the benchmark at once: the timer may be neither
    // paused nor resumed once an error is reported.
    Reader r{&chunk, false};
    const char* failure = vm_load(L, read_chunk, &r, "=bench") != 0 ? "load failed" : nullptr;
    if (hook == Hook::empty || hook == Hook::shut_gate) vm_set_hook(L, empty_hook, VM_MASKLINE, 0);
    if (hook == Hook::shut_gate) vm_set_line_hook_gate(L, &never_open);
    if (hook == Hook::player_pump) {
      vm_set_hook(L, pump_hook, VM_MASKLINE, 0);
      vm_set_line_hook_gate(L, os_pump_gate());
      if (!os_pump_gate()) failure = "no pump gate";
    }
    if (!failure) {
      state.ResumeTiming();
      if (vm_pcall(L, 0, 1, 0) != 0) failure = "run failed";
      else state.PauseTiming();
    }
    if (failure) {
      state.SkipWithError(failure);
      vm_close(L);
      break;
    }
    result = vm_to_number(L, -1);
    vm_close(L);
    state.ResumeTiming();
  }
  state.counters["result"] = result;
  if (hook == Hook::player_pump) os_shutdown();
}

void BM_Fib(benchmark::State& s) { run_program(s, vxbench::kFib, Hook::none); }
void BM_Loop(benchmark::State& s) { run_program(s, vxbench::kLoop, Hook::none); }
void BM_LoopLineHook(benchmark::State& s) { run_program(s, vxbench::kLoop, Hook::empty); }
void BM_LoopShutGate(benchmark::State& s) { run_program(s, vxbench::kLoop, Hook::shut_gate); }
void BM_LoopPlayerPump(benchmark::State& s) { run_program(s, vxbench::kLoop, Hook::player_pump); }
void BM_Table(benchmark::State& s) { run_program(s, vxbench::kTable, Hook::none); }
void BM_Strings(benchmark::State& s) { run_program(s, vxbench::kStrings, Hook::none); }
void BM_Methods(benchmark::State& s) { run_program(s, vxbench::kMethods, Hook::none); }
void BM_MethodArgs(benchmark::State& s) { run_program(s, vxbench::kMethodArgs, Hook::none); }
void BM_MethodOwn(benchmark::State& s) { run_program(s, vxbench::kMethodOwn, Hook::none); }
void BM_NativeCall(benchmark::State& s) {
  run_program(s, vxbench::kNativeCall, Hook::none);
  if (s.counters["result"] != 4e7) s.SkipWithError("wrong result");
}
// The same through the string library's StrLen, with its argument checks.
void BM_LibraryCall(benchmark::State& s) {
  std::string text = vxbench::kNativeCall;
  text.replace(text.find("\"StrLen\""), 8, "\"strlen\"");
  run_program(s, text, Hook::none, true);
  if (s.counters["result"] != 4e7) s.SkipWithError("wrong result");
}

// 2^n string keys into one table: the time per key should stay about the
// same as the table grows.
void BM_StringKeys(benchmark::State& s) {
  std::string text = vxbench::kStringKeys;
  const int64_t count = int64_t(1) << s.range(0);
  text.replace(text.find("COUNT"), 5, std::to_string(count));
  run_program(s, text, Hook::none);
  if (s.counters["result"] != double(count)) s.SkipWithError("wrong result");
  s.counters["keys"] = double(count);
}

}  // namespace

// One whole run per repetition, as each reference run is one process:
// compare.py asks for the same number of repetitions of both and takes the
// fastest of each.
BENCHMARK(BM_Fib)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Loop)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoopLineHook)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoopShutGate)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoopPlayerPump)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Table)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Strings)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Methods)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MethodArgs)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MethodOwn)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_NativeCall)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LibraryCall)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StringKeys)->Unit(benchmark::kMillisecond)->Iterations(1)->DenseRange(16, 22, 2);

BENCHMARK_MAIN();

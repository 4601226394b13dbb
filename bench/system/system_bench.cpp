// The system library's Sort of 10^5 words (the ones of
// bench/reference/system_words.py), without a compare function and with a
// compare function in the script language, run by the script machine with
// the system library opened as a run opens it. compare.py runs the same
// sorts in python3 and checks that both sides put the words in the same
// order (a checksum of the sorted list).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/library.h"
#include "vm/vm.h"
#include "vxasm/vxasm.h"

namespace {

const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

std::vector<std::string> words(int n = 100000) {
  uint32_t x = 20261227;
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    int length = 6 + int((x >> 16) % 8);
    std::string w;
    for (int k = 0; k < length; ++k) {
      x = x * 1103515245u + 12345u;
      w += kAlphabet[(x >> 16) % 62];
    }
    std::string tail;
    int k = i;
    do {
      tail.insert(tail.begin(), kDigits[k % 36]);
      k /= 36;
    } while (k);
    out.push_back(w + tail);
  }
  return out;
}

// FNV-1a over the list in order, each item followed by a line end.
double checksum(vxVMState* L, int table, int n) {
  uint32_t h = 2166136261u;
  for (int i = 0; i < n; ++i) {
    vm_raw_get_index(L, table, i);
    std::string w(vm_to_string(L, -1), vm_string_length(L, -1));
    vm_pop(L, 1);
    w += '\n';
    for (unsigned char c : w) h = (h ^ c) * 16777619u;
  }
  return h;
}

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

// before(a, b): 1 when a < b (the language's order, with regard to case).
const char* kBefore = R"(.function main
  MAKECLOSURE r0 before
  RETURN r0 2
  .function before params=2
    JLT r0 r1 yes
    LOADSMALL r2 0
    RETURN r2 2
yes:
    LOADSMALL r2 1
    RETURN r2 2
  .end
.end
)";

void run_sort(benchmark::State& state, bool with_compare) {
  const std::vector<std::string> list = words();
  std::vector<uint8_t> chunk = vxasm::assemble_chunk(kBefore);
  double result = 0;
  for (auto _ : state) {
    state.PauseTiming();
    vxVMState* L = vm_open();
    vm_push_value(L, VM_GLOBALSINDEX);
    if (open_system_library(L) != 0) state.SkipWithError("library failed to open");
    vm_set_top(L, 0);
    vm_new_table(L);
    const int table = vm_get_top(L);
    for (size_t i = 0; i < list.size(); ++i) {
      vm_push_lstring(L, list[i].data(), list[i].size());
      vm_raw_set_index(L, table, int(i));
    }
    vm_push_string(L, "sort");
    vm_get_table(L, VM_GLOBALSINDEX);
    vm_push_value(L, table);
    if (with_compare) {
      Reader r{&chunk, false};
      if (vm_load(L, read_chunk, &r, "=before") != 0 || vm_pcall(L, 0, 1, 0) != 0)
        state.SkipWithError("compare function failed to load");
    }
    state.ResumeTiming();
    vxErrorCode rc = vm_pcall(L, with_compare ? 2 : 1, 0, 0);
    state.PauseTiming();
    if (rc != 0) {
      state.SkipWithError(("Sort failed with " + std::to_string(rc)).c_str());
      vm_close(L);
      free_library_names();
      break;
    }
    result = checksum(L, table, int(list.size()));
    vm_close(L);
    free_library_names();
    state.ResumeTiming();
  }
  state.counters["result"] = result;
}

void BM_Sort(benchmark::State& s) { run_sort(s, false); }
void BM_SortCompare(benchmark::State& s) { run_sort(s, true); }

}  // namespace

BENCHMARK(BM_Sort)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SortCompare)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();

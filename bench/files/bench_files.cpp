// The dos library against python3 on the same files, in one run:
// - a script reading a 200 MB file of 80-byte lines with ReadLine until Eof,
//   against python3's `for line in open(path)`;
// - WriteTable and ReadTable of 100,000 entries (string keys; numbers,
//   strings and two-field tables), against json.dump and json.load.
// Both sides time the same span (opening the file to having closed it)
// with a monotonic clock, excluding the start of the interpreter, and both
// results are checked. After the table the goals are printed with ratios.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../collector.h"
#include "core/library.h"
#include "core/settings.h"
#include "vm/vm.h"
#include "vxasm/vxasm.h"

namespace {

constexpr long kLines = 2500000;  // of 80 bytes: 200 MB
constexpr int kEntries = 100000;

std::string g_dir;

const std::string& work_dir() {
  if (g_dir.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vxbench-files-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!::mkdtemp(name.data())) std::abort();
    g_dir = name.data();
  }
  return g_dir;
}

const std::string& lines_file() {
  static std::string path;
  if (path.empty()) {
    path = work_dir() + "/lines.txt";
    FILE* f = std::fopen(path.c_str(), "wb");
    // Text of printable characters from a fixed generator, 79 and a LF a
    // line: no two lines alike, as in a real text file.
    std::string line(80, '\n');
    uint64_t x = 88172645463325252ull;
    for (long i = 0; i < kLines; ++i) {
      for (int c = 0; c < 79; ++c) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        line[size_t(c)] = char(' ' + x % 95);
      }
      std::fwrite(line.data(), 1, line.size(), f);
    }
    std::fclose(f);
  }
  return path;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// python3 with the code and arguments; its standard output.
std::string run_python(const std::string& code, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    std::vector<const char*> argv = {"python3", "-c", code.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    ::execvp("python3", const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// A machine with the dos library opened, quiet as a benchmark should be.
vxVMState* open_machine() {
  vxVMState* L = vm_open();
  set_setting(L, SETTING_QUIET, 1);
  vm_push_value(L, VM_GLOBALSINDEX);
  if (open_dos_library(L) != 0) std::abort();
  vm_set_top(L, 0);
  return L;
}

void close_machine(vxVMState* L) {
  vm_close(L);
  free_library_names();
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

// The script: opens the file, reads lines until Eof, answers their count.
const char* const kReadLines = R"(.function main params=1
  GETGLOBALVAR r1 "eof"
  GETGLOBALVAR r2 "readline"
  LOADSMALL r3 0
  GETGLOBALVAR r4 "openfile"
  LOADSMALL r5 1
  COPY r6 r0
  CALL r4 3 1
loop:
  COPY r4 r1
  LOADSMALL r5 1
  CALL r4 2 2
  JNE r4 #0 done
  COPY r4 r2
  LOADSMALL r5 1
  CALL r4 2 2
  ADD r3 r3 #1
  JUMP loop
done:
  GETGLOBALVAR r4 "closefile"
  LOADSMALL r5 1
  CALL r4 2 1
  RETURN r3 2
.end
)";

void BM_ReadLine(benchmark::State& state) {
  const std::string& path = lines_file();
  std::vector<uint8_t> chunk = vxasm::assemble_chunk(kReadLines);
  double count = 0;
  for (auto _ : state) {
    vxVMState* L = open_machine();
    Reader r{&chunk, false};
    if (vm_load(L, read_chunk, &r, "=bench") != 0) state.SkipWithError("load failed");
    vm_push_string(L, path.c_str());
    auto t0 = std::chrono::steady_clock::now();
    if (int rc = vm_pcall(L, 1, 1, 0)) {
      std::fprintf(stderr, "code %d\n", rc);
      state.SkipWithError("run failed");
    }
    state.SetIterationTime(seconds_since(t0));
    count = vm_to_number(L, -1);
    close_machine(L);
  }
  if (count != kLines) state.SkipWithError("wrong line count");
  state.counters["lines"] = count;
}

void BM_PythonForLine(benchmark::State& state) {
  const std::string& path = lines_file();
  double count = 0;
  for (auto _ : state) {
    std::string out = run_python(
        "import sys, time\n"
        "t = time.monotonic()\n"
        "n = 0\n"
        "for line in open(sys.argv[1]):\n"
        "    n += 1\n"
        "print(n, time.monotonic() - t)\n",
        {path});
    double secs = 0;
    if (std::sscanf(out.c_str(), "%lf %lf", &count, &secs) != 2) state.SkipWithError("python failed");
    state.SetIterationTime(secs);
  }
  if (count != kLines) state.SkipWithError("wrong line count");
  state.counters["lines"] = count;
}

// The table: keys "k<i>"; values by i mod 3: the number i, the string
// "s<i>", the table {a = i, b = "x"}.
void push_table(vxVMState* L) {
  vm_new_table(L);
  char key[32], text[32];
  for (int i = 0; i < kEntries; ++i) {
    std::snprintf(key, sizeof key, "k%d", i);
    vm_push_string(L, key);
    switch (i % 3) {
      case 0: vm_push_number(L, i); break;
      case 1:
        std::snprintf(text, sizeof text, "s%d", i);
        vm_push_string(L, text);
        break;
      default:
        vm_new_table(L);
        vm_push_string(L, "a");
        vm_push_number(L, i);
        vm_raw_set(L, -3);
        vm_push_string(L, "b");
        vm_push_string(L, "x");
        vm_raw_set(L, -3);
        break;
    }
    vm_raw_set(L, -3);
  }
}

// Calls a dos function by name with the values on top; its results stay.
void call(vxVMState* L, const char* name, int nargs, int nresults) {
  vm_push_string(L, name);
  vm_get_table(L, VM_GLOBALSINDEX);
  vm_insert(L, -nargs - 1);
  if (vm_pcall(L, nargs, nresults, 0) != 0) std::abort();
}

void open_file(vxVMState* L, const std::string& path, int mode) {
  vm_push_number(L, 1);
  vm_push_string(L, path.c_str());
  vm_push_number(L, mode);
  call(L, "openfile", 3, 0);
}

void close_file(vxVMState* L) {
  vm_push_number(L, 1);
  call(L, "closefile", 1, 0);
}

int count_entries(vxVMState* L, int index) {
  int n = 0;
  vm_push_nil(L);
  while (vm_next(L, index)) {
    ++n;
    vm_pop(L, 1);
  }
  return n;
}

void BM_WriteTable(benchmark::State& state) {
  std::string path = work_dir() + "/table.vxt";
  for (auto _ : state) {
    vxVMState* L = open_machine();
    push_table(L);
    int table = vm_get_top(L);
    auto t0 = std::chrono::steady_clock::now();
    open_file(L, path, 1006);
    vm_push_number(L, 1);
    vm_push_value(L, table);
    call(L, "writetable", 2, 0);
    close_file(L);
    state.SetIterationTime(seconds_since(t0));
    close_machine(L);
  }
}

void BM_ReadTable(benchmark::State& state) {
  std::string path = work_dir() + "/table.vxt";
  int entries = 0;
  for (auto _ : state) {
    vxVMState* L = open_machine();
    auto t0 = std::chrono::steady_clock::now();
    open_file(L, path, 1005);
    vm_push_number(L, 1);
    call(L, "readtable", 1, 1);
    close_file(L);
    state.SetIterationTime(seconds_since(t0));
    entries = count_entries(L, vm_get_top(L));
    close_machine(L);
  }
  if (entries != kEntries) state.SkipWithError("wrong entry count");
  state.counters["entries"] = entries;
}

const char* const kPythonJson =
    "import json, sys, time\n"
    "data = {}\n"
    "for i in range(100000):\n"
    "    m = i % 3\n"
    "    data['k%d' % i] = float(i) if m == 0 else ('s%d' % i if m == 1 else {'a': float(i), 'b': 'x'})\n"
    "t = time.monotonic()\n"
    "with open(sys.argv[1], 'w') as f:\n"
    "    json.dump(data, f)\n"
    "dump = time.monotonic() - t\n"
    "t = time.monotonic()\n"
    "with open(sys.argv[1]) as f:\n"
    "    back = json.load(f)\n"
    "load = time.monotonic() - t\n"
    "print(len(back), dump, load)\n";

void python_json(benchmark::State& state, bool load) {
  std::string path = work_dir() + "/table.json";
  double n = 0;
  for (auto _ : state) {
    std::string out = run_python(kPythonJson, {path});
    double dump = 0, read = 0;
    if (std::sscanf(out.c_str(), "%lf %lf %lf", &n, &dump, &read) != 3) state.SkipWithError("python failed");
    state.SetIterationTime(load ? read : dump);
  }
  if (n != kEntries) state.SkipWithError("wrong entry count");
}

void BM_PythonJsonDump(benchmark::State& s) { python_json(s, false); }
void BM_PythonJsonLoad(benchmark::State& s) { python_json(s, true); }

using Collector = vxbench::FastestCollector;

}  // namespace

BENCHMARK(BM_ReadLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_PythonForLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_WriteTable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_PythonJsonDump)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_ReadTable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_PythonJsonLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  struct Goal {
    const char* name;
    const char* ours;
    const char* python;
  } goals[] = {
      {"ReadLine until Eof vs for line in open()", "BM_ReadLine", "BM_PythonForLine"},
      {"WriteTable vs json.dump", "BM_WriteTable", "BM_PythonJsonDump"},
      {"ReadTable vs json.load", "BM_ReadTable", "BM_PythonJsonLoad"},
  };
  std::printf("\n%-44s %10s %10s %8s  %s\n", "goal (fastest of the repetitions)", "ours ms", "python ms", "ratio",
              "target");
  for (const Goal& g : goals) {
    auto a = collector.seconds.find(g.ours), b = collector.seconds.find(g.python);
    if (a == collector.seconds.end() || b == collector.seconds.end()) continue;
    double ratio = a->second / b->second;
    std::printf("%-44s %10.1f %10.1f %8.2f  <= 1.00 %s\n", g.name, a->second * 1e3, b->second * 1e3, ratio,
                ratio <= 1.0 ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  std::filesystem::remove_all(work_dir());
  return 0;
}

// The dos library against python3 on the same files, in one run:
// - a script reading a 200 MB file of 80-byte lines with ReadLine until Eof,
//   against python3's `for line in open(path)`;
// - WriteTable and ReadTable of 100,000 entries (string keys; numbers,
//   strings and two-field tables), against json.dump and json.load.
// Both sides time the same span (opening the file to having closed it)
// with a monotonic clock, excluding the start of the interpreter, and both
// results are checked. The files are made and flushed to disk first, and
// each side reads the line file once unmeasured, so that both find it in
// the page cache and no write-back runs under either. The sides then run
// the same number of whole runs, interleaved round by round (the one that
// goes first alternating), so that a change in the machine's load falls on
// both alike. After the table the goals are printed: the fastest run of
// each side, the medians, the slowest, and the range of the ratios of the
// runs of one round.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

constexpr long kDefaultLines = 2500000;  // of 80 bytes: 200 MB
constexpr int kEntries = 100000;
constexpr int kDefaultRounds = 9;

// VXBENCH_LINES and VXBENCH_ROUNDS make the line file and the number of
// rounds smaller, for profiling (callgrind on a 200 MB file takes long).
long env_count(const char* name, long fallback) {
  const char* v = std::getenv(name);
  long n = v && *v ? std::strtol(v, nullptr, 10) : 0;
  return n > 0 ? n : fallback;
}
const long kLines = env_count("VXBENCH_LINES", kDefaultLines);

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
    // On disk before any run: write-back of 200 MB of dirty pages would
    // otherwise run under the first runs of whichever side came first.
    std::fflush(f);
    ::fdatasync(::fileno(f));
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

// One run of the script over the file: its time and the count it answered
// (-1 when it failed).
double our_lines_run(const std::vector<uint8_t>& chunk, const std::string& path, double* count) {
  vxVMState* L = open_machine();
  Reader r{&chunk, false};
  *count = -1;
  double secs = 0;
  if (vm_load(L, read_chunk, &r, "=bench") == 0) {
    vm_push_string(L, path.c_str());
    auto t0 = std::chrono::steady_clock::now();
    int rc = vm_pcall(L, 1, 1, 0);
    secs = seconds_since(t0);
    if (rc == 0) *count = vm_to_number(L, -1);
    else std::fprintf(stderr, "code %d\n", rc);
  }
  close_machine(L);
  return secs;
}

const char* const kPythonLines =
    "import sys, time\n"
    "t = time.monotonic()\n"
    "n = 0\n"
    "for line in open(sys.argv[1]):\n"
    "    n += 1\n"
    "print(n, time.monotonic() - t)\n";

double python_lines_run(const std::string& path, double* count) {
  std::string out = run_python(kPythonLines, {path});
  double secs = 0;
  if (std::sscanf(out.c_str(), "%lf %lf", count, &secs) != 2) *count = -1;
  return secs;
}

void BM_ReadLine(benchmark::State& state) {
  const std::string& path = lines_file();
  std::vector<uint8_t> chunk = vxasm::assemble_chunk(kReadLines);
  double count = 0;
  for (auto _ : state) state.SetIterationTime(our_lines_run(chunk, path, &count));
  if (count != double(kLines)) state.SkipWithError("wrong line count");
  state.counters["lines"] = count;
}

void BM_PythonForLine(benchmark::State& state) {
  const std::string& path = lines_file();
  double count = 0;
  for (auto _ : state) state.SetIterationTime(python_lines_run(path, &count));
  if (count != double(kLines)) state.SkipWithError("wrong line count");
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

void write_table_file(const std::string& path) {
  vxVMState* L = open_machine();
  push_table(L);
  int table = vm_get_top(L);
  open_file(L, path, 1006);
  vm_push_number(L, 1);
  vm_push_value(L, table);
  call(L, "writetable", 2, 0);
  close_file(L);
  close_machine(L);
}

const std::string& table_file() {
  static std::string path;
  if (path.empty()) {
    path = work_dir() + "/table.vxt";
    write_table_file(path);
  }
  return path;
}

void BM_WriteTable(benchmark::State& state) {
  std::string path = work_dir() + "/written.vxt";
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
  // What was written reads back whole.
  vxVMState* L = open_machine();
  open_file(L, path, 1005);
  vm_push_number(L, 1);
  call(L, "readtable", 1, 1);
  close_file(L);
  if (count_entries(L, vm_get_top(L)) != kEntries) state.SkipWithError("wrong entry count");
  close_machine(L);
}

void BM_ReadTable(benchmark::State& state) {
  const std::string& path = table_file();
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

// Makes the data, then times json.dump into the file and json.load of it.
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void register_round(const char* name, void (*fn)(benchmark::State&), int round) {
  benchmark::RegisterBenchmark((std::string(name) + "/round:" + std::to_string(round)).c_str(), fn)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const int rounds = int(env_count("VXBENCH_ROUNDS", kDefaultRounds));
  struct Goal {
    const char* name;
    const char* ours_name;
    const char* python_name;
    void (*ours)(benchmark::State&);
    void (*python)(benchmark::State&);
  } goals[] = {
      {"ReadLine until Eof vs for line in open()", "BM_ReadLine", "BM_PythonForLine", BM_ReadLine, BM_PythonForLine},
      {"WriteTable vs json.dump", "BM_WriteTable", "BM_PythonJsonDump", BM_WriteTable, BM_PythonJsonDump},
      {"ReadTable vs json.load", "BM_ReadTable", "BM_PythonJsonLoad", BM_ReadTable, BM_PythonJsonLoad},
  };
  // The files first, then one unmeasured read of the line file by each
  // side: both sides' measured runs find it in the page cache.
  const std::string& path = lines_file();
  table_file();
  {
    double count = 0;
    our_lines_run(vxasm::assemble_chunk(kReadLines), path, &count);
    python_lines_run(path, &count);
  }
  for (const Goal& g : goals)
    for (int r = 0; r < rounds; ++r) {
      bool ours_first = r % 2 == 0;
      register_round(ours_first ? g.ours_name : g.python_name, ours_first ? g.ours : g.python, r);
      register_round(ours_first ? g.python_name : g.ours_name, ours_first ? g.python : g.ours, r);
    }
  vxbench::SampleCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\n%d rounds, each side once a round, interleaved; times in ms\n", rounds);
  std::printf("%-42s %21s %21s %6s %6s %11s  %s\n", "goal", "ours fast/med/slow", "python fast/med/slow", "ratio",
              "median", "round range", "target (fastest)");
  // fastest/median/slowest of a side's runs, "-" when none ran (a filter).
  auto spread = [&](const char* name, char* out, size_t size) -> const std::vector<double>* {
    auto it = collector.seconds.find(name);
    if (it == collector.seconds.end() || it->second.empty()) {
      std::snprintf(out, size, "-");
      return nullptr;
    }
    const std::vector<double>& v = it->second;
    std::snprintf(out, size, "%.1f/%.1f/%.1f", *std::min_element(v.begin(), v.end()) * 1e3, median(v) * 1e3,
                  *std::max_element(v.begin(), v.end()) * 1e3);
    return &v;
  };
  for (const Goal& g : goals) {
    char o[64], p[64];
    const std::vector<double>* ours = spread(g.ours_name, o, sizeof o);
    const std::vector<double>* python = spread(g.python_name, p, sizeof p);
    if (!ours && !python) continue;
    if (!ours || !python) {
      std::printf("%-42s %21s %21s\n", g.name, o, p);
      continue;
    }
    double ratio = *std::min_element(ours->begin(), ours->end()) / *std::min_element(python->begin(), python->end());
    // Round by round: both lists are in the order the rounds ran when no
    // run failed.
    char range[32] = "-";
    if (ours->size() == python->size()) {
      double lo = 1e9, hi = 0;
      for (size_t i = 0; i < ours->size(); ++i) {
        lo = std::min(lo, (*ours)[i] / (*python)[i]);
        hi = std::max(hi, (*ours)[i] / (*python)[i]);
      }
      std::snprintf(range, sizeof range, "%.2f-%.2f", lo, hi);
    }
    std::printf("%-42s %21s %21s %6.2f %6.2f %11s  <= 1.00 %s\n", g.name, o, p, ratio, median(*ours) / median(*python),
                range, ratio <= 1.0 ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  std::filesystem::remove_all(work_dir());
  return 0;
}

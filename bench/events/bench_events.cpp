// The event library's speed goals, each measured against its baseline in the
// same run:
// - CheckEvent with nothing to do (3 displays, 50 buttons) against a native
//   function that only builds the same result table; goal: at most 3 times.
// - WaitEvent idle for 5 s (a timeout ends it) against a plain sleep of 5 s,
//   both as CPU time (getrusage) over wall time; goal: at most 1 % of a core.
// - A 10 ms interval, 500 firings through WaitEvent, against sleeping to the
//   same deadlines with clock_nanosleep; lateness = callback start minus due
//   time; goal: a median under 1 ms (p90 reported).
// The video driver is the environment's: SDL_VIDEODRIVER=offscreen, or x11
// under Xvfb (see bench/README.md).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/applet.h"
#include "core/library.h"
#include "core/mem.h"
#include "core/settings.h"
#include "core/startup.h"
#include "display/output.h"
#include "osdep/os.h"
#include "sound/sound.h"
#include "sound/sound_library.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

// One whole engine for all the benchmarks here: a virtual machine with every library of the table
// opened in it, plus the config and applet records its registry points to.
struct Run {
  vxVMState* L = nullptr;
  vxStartupConfig* config = nullptr;
  vxAppletInfo* applet = nullptr;
  Run() {
    os_init();
    config = static_cast<vxStartupConfig*>(mem_alloc(sizeof(vxStartupConfig), 1));
    applet = static_cast<vxAppletInfo*>(mem_alloc(sizeof(vxAppletInfo), 1));
    applet_set_display_defaults(applet);
    L = vm_open();
    core_init();
    // Both pointers are registered before the loop below, so a library's open function can already
    // look them up.
    vmaux_registry_set_pointer(L, "applet", applet);
    vmaux_registry_set_pointer(L, "clargs", config);
    // The table ends at an entry with a null name. Each open function starts with the globals
    // table as the one value on the stack, and whatever it leaves there is dropped.
    for (const vxLibraryEntry* lib = g_library_table; lib->name; ++lib) {
      vm_push_value(L, VM_GLOBALSINDEX);
      lib->open(L);
      vm_set_top(L, 0);
    }
    add_settings_setter(graphics_settings_setter);
    add_settings_setter(sound_set_attribute);
    add_settings_getter(graphics_settings_getter);
    add_settings_getter(sound_get_attribute);
  }
  ~Run() {
    // The library teardowns run first, while the machine, the applet and the config still exist.
    // The config is freed only after the machine whose registry points to it is closed.
    for (size_t i = 0; i < g_library_teardown_count; ++i) g_library_teardowns[i].fn();
    core_free();
    applet_free_contents(applet);
    mem_free(applet);
    vm_close(L);
    mem_free(config);
    os_shutdown();
  }
  // Leaves the named global on top of the stack, where its arguments can be pushed after it.
  void global(const char* name) {
    vm_push_string(L, name);
    vm_get_table(L, VM_GLOBALSINDEX);
  }
  // Calls a global function with numbers; answers its code.
  int call(const char* name, std::vector<double> args = {}) {
    global(name);
    for (double a : args) vm_push_number(L, a);
    // No results are kept, and clearing the stack also drops the error message of a failed call;
    // the code is what remains of it.
    int rc = vm_pcall(L, int(args.size()), 0, 0);
    vm_set_top(L, 0);
    return rc;
  }
};

int Nothing(vxVMState*) { return 0; }

// What CheckEvent answers when nothing happened, built alone.
int BuildResult(vxVMState* L) {
  // With key and value pushed, the table sits at -3; each set pops the two, so the table is on top
  // again when it is returned as the one result.
  vm_new_table(L);
  vm_push_string(L, "nresults");
  vm_push_number(L, 0);
  vm_set_table(L, -3);
  vm_push_string(L, "triggered");
  vm_push_number(L, 0);
  vm_set_table(L, -3);
  return 1;
}

uint64_t now_us() {
  // Whole microseconds, the fraction cut off: 2 s and 500,999 ns give 2,000,500.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

double cpu_seconds() {
  // User plus system time of the whole process, so work on threads other than the caller's counts
  // too.
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// -1 means not measured, as when a filter leaves a benchmark out; main tests for it before
// printing.
struct Figures {
  double idle_share = -1, sleep_share = -1;
  double median_ms = -1, p90_ms = -1, sleep_median_ms = -1, sleep_p90_ms = -1;
} g_figures;

Run* g_run = nullptr;

void scene(Run& r) {
  // Display 1 is created and opened last.
  for (int d = 3; d >= 1; --d) {
    r.global("createdisplay");
    vm_push_number(r.L, d);
    vm_new_table(r.L);
    vm_push_string(r.L, "width");
    vm_push_number(r.L, 320);
    vm_set_table(r.L, -3);
    vm_push_string(r.L, "height");
    vm_push_number(r.L, 200);
    vm_set_table(r.L, -3);
    vm_pcall(r.L, 2, 0, 0);
    r.call("opendisplay", {double(d)});
  }
  for (int b = 1; b <= 50; ++b) {
    r.global("makebutton");
    // Six numbers and the table below make the seven arguments. The third and fourth spread the
    // buttons out: button 1 gets 5 and 3, button 50 gets 250 and 150.
    for (double v : {double(b), 0.0, double(b * 5 % 300), double(b * 3 % 180), 20.0, 20.0}) vm_push_number(r.L, v);
    vm_new_table(r.L);
    vm_push_string(r.L, "onmousedown");
    vm_push_cclosure(r.L, Nothing, 0);
    vm_set_table(r.L, -3);
    vm_pcall(r.L, 7, 0, 0);
  }
  vm_push_cclosure(r.L, BuildResult, 0);
  vm_push_string(r.L, "buildresult");
  // The name goes beneath the function, because setting a table entry expects the key under the
  // value.
  vm_insert(r.L, -2);
  vm_set_table(r.L, VM_GLOBALSINDEX);
  vm_set_top(r.L, 0);
}

// Built on first use and then shared, so a benchmark calls this before its timed loop to keep the
// setup out of the figures.
Run& run() {
  if (!g_run) {
    g_run = new Run;
    scene(*g_run);
  }
  return *g_run;
}

void time_calls(benchmark::State& state, const char* name) {
  Run& r = run();
  for (auto _ : state) {
    // The lookup by name, the call and the clearing of the stack are timed for both functions
    // alike, so both carry the same overhead.
    r.global(name);
    vm_pcall(r.L, 0, 1, 0);
    vm_set_top(r.L, 0);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_CheckEventNothingToDo(benchmark::State& state) { time_calls(state, "checkevent"); }
void BM_ResultTableAlone(benchmark::State& state) { time_calls(state, "buildresult"); }
BENCHMARK(BM_CheckEventNothingToDo);
BENCHMARK(BM_ResultTableAlone);

// One 5 s idle WaitEvent (a timeout ends it) and one 5 s sleep.
void BM_IdleWaitEvent(benchmark::State& state) {
  Run& r = run();
  for (auto _ : state) {
    r.global("settimeout");
    vm_push_number(r.L, 1);
    vm_push_cclosure(r.L, Nothing, 0);
    vm_push_number(r.L, 5000);
    vm_pcall(r.L, 3, 0, 0);
    vm_set_top(r.L, 0);
    // The timeout is already set, so only the wait itself falls between the readings.
    double c0 = cpu_seconds();
    uint64_t t0 = now_us();
    r.call("waitevent");
    // CPU seconds over wall seconds: 0.025 s of CPU in a 5 s wait is 0.005, shown as 0.5 %.
    g_figures.idle_share = (cpu_seconds() - c0) / (double(now_us() - t0) * 1e-6);
    state.counters["cpu_share_percent"] = g_figures.idle_share * 100;
  }
}
void BM_IdleSleep(benchmark::State& state) {
  for (auto _ : state) {
    double c0 = cpu_seconds();
    uint64_t t0 = now_us();
    timespec ts{5, 0};
    nanosleep(&ts, nullptr);
    g_figures.sleep_share = (cpu_seconds() - c0) / (double(now_us() - t0) * 1e-6);
    state.counters["cpu_share_percent"] = g_figures.sleep_share * 100;
  }
}
// A single iteration is fixed, as each one takes 5 s and the library would otherwise choose the
// count itself.
BENCHMARK(BM_IdleWaitEvent)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleSleep)->Iterations(1)->Unit(benchmark::kSecond);

constexpr int kFirings = 500;
constexpr uint64_t kPeriodUs = 10000;
// In milliseconds, one entry per firing. Its size is also the number of the next firing, so it
// must be emptied before an interval starts.
std::vector<double> g_lateness;
// Tick compares this with now_us, so it has to come from a clock with the same zero point and
// unit.
uint64_t g_interval_start = 0;

int Tick(vxVMState*) {
  // The clock is read before anything else, so the bookkeeping does not count as lateness.
  uint64_t now = now_us();
  // Due times are counted from the start, not from the previous firing: with 3 entries recorded
  // the next is due at 30,000 us, however late the others were. The signed difference below keeps
  // an early firing as a small negative number.
  uint64_t due = g_interval_start + uint64_t(g_lateness.size()) * kPeriodUs;
  g_lateness.push_back(double(int64_t(now - due)) / 1000.0);
  return 0;
}

// Sorts its own copy, so the caller's list keeps its order. The list must not be empty; 500 values
// give the entries at index 250 and 450.
void percentiles(std::vector<double> v, double* median, double* p90) {
  std::sort(v.begin(), v.end());
  *median = v[v.size() / 2];
  *p90 = v[v.size() * 9 / 10];
}

void BM_IntervalLateness(benchmark::State& state) {
  Run& r = run();
  for (auto _ : state) {
    g_lateness.clear();
    r.global("setinterval");
    vm_push_number(r.L, 1);
    vm_push_cclosure(r.L, Tick, 0);
    vm_push_number(r.L, double(kPeriodUs / 1000));
    // The interval's first firing is due when it is set.
    g_interval_start = os_monotonic_us();
    vm_pcall(r.L, 3, 0, 0);
    vm_set_top(r.L, 0);
    while (g_lateness.size() < size_t(kFirings)) r.call("waitevent");
    // Without this the interval would stay set and go on firing in later waits on the shared
    // engine.
    r.call("clearinterval", {1});
    percentiles(g_lateness, &g_figures.median_ms, &g_figures.p90_ms);
    state.counters["median_ms"] = g_figures.median_ms;
    state.counters["p90_ms"] = g_figures.p90_ms;
  }
}
void BM_SleepToDeadlines(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> late;
    uint64_t start = now_us();
    for (int k = 0; k < kFirings; ++k) {
      uint64_t due = start + uint64_t(k) * kPeriodUs;
      // Split into seconds and nanoseconds: 12,345,678 us becomes 12 s and 345,678,000 ns.
      timespec ts{time_t(due / 1000000), long(due % 1000000) * 1000};
      // An absolute deadline on the clock now_us reads, so one late wake does not push back the
      // next. The deadline for k = 0 has already been reached and returns at once, like the
      // interval's first firing.
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
      late.push_back(double(int64_t(now_us() - due)) / 1000.0);
    }
    percentiles(late, &g_figures.sleep_median_ms, &g_figures.sleep_p90_ms);
    state.counters["median_ms"] = g_figures.sleep_median_ms;
    state.counters["p90_ms"] = g_figures.sleep_p90_ms;
  }
}
BENCHMARK(BM_IntervalLateness)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SleepToDeadlines)->Iterations(1)->Unit(benchmark::kSecond);

// The goals from the measured times (CheckEvent's from a timed loop of its
// own, after the benchmarks).
double ns_per_call(Run& r, const char* name) {
  constexpr int n = 200000;
  uint64_t t0 = now_us();
  for (int i = 0; i < n; ++i) {
    r.global(name);
    vm_pcall(r.L, 0, 1, 0);
    vm_set_top(r.L, 0);
  }
  // Microseconds to nanoseconds per call: 40,000 us for the 200,000 calls is 200 ns.
  return double(now_us() - t0) * 1000.0 / n;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Creates the engine here if the filter ran no benchmark that needed it, so the CheckEvent
  // figures are printed in any case.
  Run& r = run();
  double check = ns_per_call(r, "checkevent"), table = ns_per_call(r, "buildresult");
  std::printf(
      "\nCheckEvent, nothing to do, 3 displays, 50 buttons: %.0f ns; result table alone: %.0f ns; ratio %.2f "
      "(goal <= 3)\n",
      check, table, check / table);
  if (g_figures.idle_share >= 0)
    std::printf("WaitEvent idle 5 s: %.2f %% of a core; sleep: %.2f %% (goal <= 1 %%)\n", g_figures.idle_share * 100,
                g_figures.sleep_share * 100);
  if (g_figures.median_ms >= 0)
    std::printf(
        "10 ms interval, %d firings: lateness median %.3f ms, p90 %.3f ms; sleeping to the deadlines: median "
        "%.3f ms, p90 %.3f ms (goal: median < 1 ms)\n",
        kFirings, g_figures.median_ms, g_figures.p90_ms, g_figures.sleep_median_ms, g_figures.sleep_p90_ms);
  // The engine is torn down explicitly, since nothing else deletes it; r refers to the same object
  // and must not be used after this.
  delete g_run;
  benchmark::Shutdown();
  return 0;
}

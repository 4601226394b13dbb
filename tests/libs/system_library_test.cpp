// The system library through the script machine: timers on the test clock,
// waits, dates on a fixed wall clock in UTC, list functions and the sort,
// types, metatables, the collector, errors and debug output, program
// information, the text clipboard with its change events, and the file,
// folder and text requesters against a fake zenity that records its
// argument vector and answers as the test tells it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/startup.h"
#include "core/stream.h"
#include "display/display.h"
#include "libs/event_queue.h"
#include "libs/system.h"
#include "osdep/os.h"
#include "support/library_harness.h"
#include "support/temp_dir.h"
#include "vm/run_state.h"
#include "vm/vm.h"

namespace {

using vxtest::Arg;

const Arg kNil = nullptr;

using vxtest::failed;
using Case = vxtest::CallCase;

void check(vxtest::Player& p, const std::vector<Case>& cases) { vxtest::check_calls(p, cases); }

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A script function that calls the library function with its n arguments
// and returns the function's first result and then its first argument (the
// list it may have changed).
Arg applier(vxtest::Player& p, const char* function, int n) {
  std::string text = ".function main params=" + std::to_string(n) + "\n  GETGLOBALVAR r" + std::to_string(n) + " \"" +
                     lower(function) + "\"\n";
  for (int i = 0; i < n; ++i) text += "  COPY r" + std::to_string(n + 1 + i) + " r" + std::to_string(i) + "\n";
  text += "  CALL r" + std::to_string(n) + " " + std::to_string(n + 1) + " 2\n";
  text += "  COPY r" + std::to_string(n + 1) + " r0\n";
  text += "  RETURN r" + std::to_string(n) + " 3\n.end\n";
  return p.load_function(text);
}

// The list of a table result: items 0, 1, ... until the first missing one.
std::string items(const Arg& table) {
  std::string out;
  for (int i = 0;; ++i) {
    const Arg& v = table["#" + std::to_string(i)];
    if (v.kind == Arg::NIL) break;
    out += (i ? " " : "") + (v.kind == Arg::TEXT ? "'" + v.text + "'" : vxtest::result_text({0, {v}}));
  }
  return out;
}

uint64_t g_ms = 1000;
uint64_t test_clock() { return g_ms; }

// A clock that moves one tick (20 ms) each time it is read: whatever waits
// on it gets to its deadline after a few looks, without sleeping for real,
// and the looks are counted.
int g_reads = 0;
uint64_t stepping_clock() {
  ++g_reads;
  return g_ms += 20;
}

// 2026-12-19 15:13:07 UTC, a Saturday.
int64_t g_wall = 1797693187;
int64_t wall_clock() { return g_wall; }

int Greater(vxVMState* L) {
  vm_push_number(L, vm_to_number(L, 1) > vm_to_number(L, 2) ? 1 : 0);
  return 1;
}
int AlwaysBefore(vxVMState* L) {
  vm_push_number(L, 1);
  return 1;
}
int Refuses(vxVMState*) { return ERR_READ_FILE; }
int NotANumber(vxVMState* L) {
  vm_push_string(L, "yes");
  return 1;
}

TEST(SystemLibrary, TimersRunPauseResumeAndAreFound) {
  vxtest::Player p;
  g_ms = 1000;
  os_set_clock_for_tests(test_clock);
  ASSERT_EQ(p.call("StartTimer", {1}).code, 0);
  auto handle = p.call("StartTimer", {kNil});
  ASSERT_EQ(handle.values.size(), 1u);
  ASSERT_EQ(handle[0].kind, Arg::HANDLE);
  g_ms += 300;
  check(p, {{"GetTimer", {1}, "300"}, {"GetTimer", {handle[0]}, "300"}});
  // Paused after 300 ms, resumed 500 ms later: still 300 ms at the resume.
  ASSERT_EQ(p.call("PauseTimer", {1}).code, 0);
  ASSERT_EQ(p.call("PauseTimer", {1}).code, 0);
  g_ms += 500;
  check(p, {{"GetTimer", {1}, "300"}, {"WaitTimer", {1, 1000}, failed(ERR_WRONG_USAGE)}});
  ASSERT_EQ(p.call("ResumeTimer", {1}).code, 0);
  check(p, {{"GetTimer", {1}, "300"}});
  g_ms += 20;
  check(p, {{"GetTimer", {1}, "320"}, {"GetTimer", {handle[0]}, "820"}});
  // A number that a timer has restarts that timer.
  ASSERT_EQ(p.call("StartTimer", {1}).code, 0);
  check(p, {{"GetTimer", {1}, "0"}});
  EXPECT_EQ(count_timers(), 2);
  ASSERT_EQ(p.call("ResetTimer", {handle[0], 50}).code, 0);
  check(p, {{"GetTimer", {handle[0]}, "50"},
            {"StopTimer", {handle[0]}, ""},
            {"GetTimer", {handle[0]}, failed(ERR_OBJECT_NOT_FOUND)},
            {"GetTimer", {7}, failed(ERR_TIMER_NOT_FOUND)}});
  EXPECT_EQ(get_error_number(), 7);
  EXPECT_EQ(count_timers(), 1);
  free_system_objects();
  EXPECT_EQ(count_timers(), 0);
  os_set_clock_for_tests(nullptr);
}

TEST(SystemLibrary, WaitsAndTimerPacing) {
  vxtest::Player p;
  using clock = std::chrono::steady_clock;
  auto ms_since = [](clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t).count();
  };
  // Nothing to wait for is no wait: on a clock that moves a tick each time
  // the player looks at it, a wait would have to look at it until its
  // deadline; none of these lets it move a single tick.
  g_ms = 1000;
  g_reads = 0;
  os_set_clock_for_tests(stepping_clock);
  check(p, {{"Wait", {0}, ""}, {"Wait", {-5}, ""}, {"Wait", {-6}, ""}, {"Wait", {-130, 1}, ""}, {"Wait", {-1, 2}, ""}});
  EXPECT_LE(g_reads, 1);
  os_set_clock_for_tests(nullptr);
  auto t0 = clock::now();
  ASSERT_EQ(p.call("Wait", {6}).code, 0);  // ticks of 20 ms
  EXPECT_GE(ms_since(t0), 120);
  t0 = clock::now();
  ASSERT_EQ(p.call("Wait", {130, 1}).code, 0);  // MILLISECONDS
  EXPECT_GE(ms_since(t0), 130);

  // WaitTimer waits what is left of the period and starts the timer again,
  // so that a loop of them keeps its pace.
  t0 = clock::now();
  ASSERT_EQ(p.call("StartTimer", {3}).code, 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(p.call("WaitTimer", {3, 60}).code, 0);
  EXPECT_GE(ms_since(t0), 180);
  // The restart comes after the wait: the timer then shows less than a
  // period, where a restart before the wait (or none) would show the whole
  // period or more. On the stepping clock the whole wait passes on it, and
  // only the looks after the restart count.
  g_ms = 1000;
  os_set_clock_for_tests(stepping_clock);
  ASSERT_EQ(p.call("StartTimer", {3}).code, 0);
  const uint64_t started = g_ms;
  ASSERT_EQ(p.call("WaitTimer", {3, 200}).code, 0);
  EXPECT_GE(g_ms - started, 200u);  // the wait lasted what was left of the period
  EXPECT_LT(p.call("GetTimer", {3})[0].number, 200);
  // Without the reset it keeps counting.
  ASSERT_EQ(p.call("WaitTimer", {3, 200, 0}).code, 0);
  EXPECT_GE(p.call("GetTimer", {3})[0].number, 200);
  os_set_clock_for_tests(nullptr);
}

TEST(SystemLibrary, DatesOfAFixedClockInUTC) {
  setenv("TZ", "UTC", 1);
  setenv("LC_ALL", "C", 1);
  tzset();
  vxtest::Player p;
  os_set_wall_clock_for_tests(wall_clock);
  g_wall = 1797693187;
  check(p, {
               {"GetDate", {1}, "\"19-Dec-2026 15:13:07\""},
               {"GetDate", {}, "\"12/19/26\""},
               {"GetTime", {}, "\"15:13\""},
               {"GetTime", {1}, "\"15:13:07\""},
               {"GetWeekday", {}, "\"Saturday\""},
               {"GetDateNum", {3}, "151307"},
               {"GetDateNum", {0}, "2026"},
               {"GetDateNum", {1}, "12"},
               {"GetDateNum", {2}, "19"},
               {"GetDateNum", {9}, "0"},
           });
  // The year is printed in full on either side of 2000 to 2099.
  g_wall = 946684799;  // 1999-12-31 23:59:59
  check(p, {{"GetDate", {1}, "\"31-Dec-1999 23:59:59\""}, {"GetDateNum", {0}, "1999"}});
  g_wall = 4102444800;  // 2100-01-01 00:00:00
  check(p, {{"GetDate", {1}, "\"01-Jan-2100 00:00:00\""}, {"GetDateNum", {0}, "2100"}, {"GetDateNum", {3}, "0"}});
  os_set_wall_clock_for_tests(nullptr);

  check(p, {
               {"CompareDates", {"01-jan-2020 00:00:00", "31-Dec-2019 23:59:59"}, "1"},
               {"CompareDates", {"31-Dec-2019 23:59:59", "01-jan-2020 00:00:00"}, "2"},
               {"CompareDates", {"01-Jan-2020", "01-JAN-2020", 1}, "0"},
               {"CompareDates", {"05-Mar-2008 14:03:09", "05-Mar-2008 14:03:10"}, "2"},
               {"CompareDates", {"05-Mar-2008 14:03:09", "05-Mar-2008 14:03:09"}, "0"},
               {"CompareDates", {"01-Foo-2020 00:00:00", "01-Jan-2020 00:00:00"}, failed(ERR_INVALID_DATE_FORMAT)},
               {"CompareDates", {"01-Jan-2020", "01-Jan-2020"}, failed(ERR_INVALID_DATE_FORMAT)},
               {"CompareDates", {"", "01-Jan-2020", 1}, failed(ERR_INVALID_DATE_FORMAT)},
           });
}

TEST(SystemLibrary, ListFunctionsWorkOnIndicesFromZero) {
  vxtest::Player p;
  Arg insert2 = applier(p, "InsertItem", 2), insert3 = applier(p, "InsertItem", 3);
  Arg remove1 = applier(p, "RemoveItem", 1), remove2 = applier(p, "RemoveItem", 2);
  Arg t = Arg::list({1, 2, 3});
  struct ListCase {
    Arg* fn;
    std::vector<Arg> args;
    std::string result, list;
  } cases[] = {
      {&insert3, {t, 9, 1}, "nil", "1 9 2 3"},  {&insert3, {t, 9, 99}, "nil", "1 2 3 9"},
      {&insert3, {t, 9, -4}, "nil", "1 2 3 9"}, {&insert3, {t, 9, 0}, "nil", "9 1 2 3"},
      {&insert2, {t, 9}, "nil", "1 2 3 9"},     {&remove1, {t}, "3", "1 2"},
      {&remove2, {t, 0}, "1", "2 3"},           {&remove2, {t, 7}, "3", "1 2"},
      {&remove1, {Arg::list({})}, "nil", ""},
  };
  for (const auto& c : cases) {
    auto r = p.call_value(*c.fn, c.args);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(vxtest::result_text({0, {r[0]}}), c.result) << c.list;
    EXPECT_EQ(items(r[1]), c.list);
  }
  Arg gap = Arg::table({{"#0", 1}, {"#1", 2}, {"#3", 4}});
  check(p, {{"ListItems", {gap}, "2"},
            {"ListItems", {Arg::table({{"#1", 1}})}, "0"},
            {"Unpack", {gap}, "1, 2"},
            {"Unpack", {Arg::list({})}, ""},
            {"ListItems", {5}, failed(ERR_TABLE_EXPECTED)}});

  // A list too long to come back as results is refused, not answered as a
  // count that reads as an error code.
  std::vector<Arg> many(1500, Arg(7));
  EXPECT_EQ(p.call("Unpack", {Arg::list(many)}).code, ERR_STACK_OVERFLOW);
  std::vector<Arg> most(999, Arg(7));
  EXPECT_EQ(p.call("Unpack", {Arg::list(most)}).values.size(), 999u);

  // IPairs walks from index 0; Pairs and NextItem walk every key.
  Arg walk = p.load_function(R"(.function main params=1
  GETGLOBALVAR r1 "ipairs"
  COPY r2 r0
  CALL r1 2 4
  MAKETABLE r10
  LOADSMALL r11 0
  .forin r1 1
    SETINDEX r10 r11 r4
    ADD r11 r11 #1
  .nextin
  RETURN r10 2
.end
)");
  EXPECT_EQ(items(p.call_value(walk, {Arg::list({"a", "b"})})[0]), "'a' 'b'");
  EXPECT_EQ(items(p.call_value(walk, {gap})[0]), "1 2");
  check(p, {{"IPairs", {t, 0}, "1, 2"},
            {"IPairs", {t, 2}, ""},
            {"IPairs", {t, -1}, "0, 1"},
            {"NextItem", {Arg::table({})}, "nil"},
            {"NextItem", {Arg::table({{"k", "v"}})}, "\"k\", \"v\""},
            {"NextItem", {Arg::table({{"k", "v"}}), "k"}, "nil"}});
  auto pairs = p.call("Pairs", {t});
  ASSERT_EQ(pairs.values.size(), 3u);
  EXPECT_EQ(pairs[0].kind, Arg::FUNCTION);
  EXPECT_EQ(pairs[2].kind, Arg::NIL);
}

TEST(SystemLibrary, SortOrdersListsAndRefusesContradictions) {
  vxtest::Player p;
  Arg sort1 = applier(p, "Sort", 1), sort2 = applier(p, "Sort", 2);
  struct SortCase {
    std::vector<Arg> list;
    Arg compare;
    std::string result;
  } cases[] = {
      {{"b", "A", "c"}, kNil, "'A' 'b' 'c'"},
      // Without a compare function the list ends at an empty string.
      {{3, "", 1}, kNil, "3 '' 1"},
      {{"d", "C", "", "a"}, kNil, "'C' 'd' '' 'a'"},
      {{1, 1, 1, 1}, kNil, "1 1 1 1"},
      {{5, -1, 3.5, 0, 3.5}, kNil, "-1 0 3.5 3.5 5"},
      {{std::string("b\0a", 3), "b", std::string("B\0b", 3)}, kNil, "'b' 'b\\x00a' 'B\\x00b'"},
      {{1, 5, 2, 4}, Arg::of_function(Greater), "5 4 2 1"},
      // With one the empty string is an item like any other.
      {{3, "", 1}, Arg::of_function(NotANumber), "3 '' 1"},
  };
  for (const auto& c : cases) {
    Arg list = Arg::list(c.list);
    auto r = c.compare.kind == Arg::NIL ? p.call_value(sort1, {list}) : p.call_value(sort2, {list, c.compare});
    ASSERT_EQ(r.code, 0) << c.result;
    std::string got = items(r[1]);
    for (size_t at; (at = got.find(std::string(1, '\0'))) != std::string::npos;) got.replace(at, 1, "\\x00");
    EXPECT_EQ(got, c.result);
  }

  // Many equal items, and a larger list against the standard library.
  std::vector<Arg> equal(500, Arg("same")), words;
  std::vector<std::string> expected;
  uint32_t x = 12345;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    std::string w;
    for (int k = 0; k < 1 + int(x >> 28); ++k) w += char((k % 2 ? 'a' : 'A') + (x >> (k + 3)) % 7);
    w += std::to_string(i);  // no two the same without regard to case
    words.emplace_back(w);
    expected.push_back(w);
  }
  std::sort(expected.begin(), expected.end(),
            [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  EXPECT_EQ(items(p.call_value(sort1, {Arg::list(equal)})[1]).size(), 500u * 7 - 1);
  auto sorted = p.call_value(sort1, {Arg::list(words)});
  ASSERT_EQ(sorted.code, 0);
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(sorted[1]["#" + std::to_string(i)].text, expected[i]) << i;

  // A compare function that contradicts itself ends with 1362 and leaves the
  // list as it was; its own error comes back as it is.
  std::vector<Arg> numbers;
  for (int i = 0; i < 64; ++i) numbers.emplace_back((i * 37) % 64);
  // (A script error ends the run, and with it every later one, until the
  // end flag is cleared.)
  for (size_t n : {size_t(2), size_t(3), size_t(4), size_t(64)}) {
    std::vector<Arg> part(numbers.begin(), numbers.begin() + long(n));
    EXPECT_EQ(p.call_value(sort2, {Arg::list(part), Arg::of_function(AlwaysBefore)}).code,
              n <= 3 ? 0 : ERR_INVALID_SORT_FUNCTION)
        << n;
    set_end_flag(0);
  }
  EXPECT_EQ(p.call_value(sort2, {Arg::list({2, 1}), Arg::of_function(Refuses)}).code, ERR_READ_FILE);
  set_end_flag(0);
  Arg keep = p.load_function(R"(.function main params=0
  MAKETABLE r0
  SETINDEX r0 #0 #3
  SETINDEX r0 #1 #1
  SETINDEX r0 #2 #2
  SETINDEX r0 #3 #0
  GETGLOBALVAR r1 "exitonerror"
  LOADSMALL r2 0
  CALL r1 2 1
  GETGLOBALVAR r1 "sort"
  COPY r2 r0
  GETGLOBALVAR r3 "alwaysbefore"
  CALL r1 3 1
  RETURN r0 2
.end
)");
  vm_push_cclosure(p.L, AlwaysBefore, 0);
  vm_push_string(p.L, "alwaysbefore");
  vm_insert(p.L, -2);
  vm_set_table(p.L, VM_GLOBALSINDEX);
  auto kept = p.call_value(keep);
  EXPECT_EQ(get_last_error(), ERR_INVALID_SORT_FUNCTION);
  p.call("ExitOnError", {1});
  ASSERT_EQ(kept.code, 0);
  EXPECT_EQ(items(kept[0]), "3 1 2 0");

  check(p, {{"Sort", {Arg::list({1, "a"})}, failed(ERR_COMPARE_NUMBER_STRING)},
            {"Sort", {Arg::list({1, 2}), 5}, failed(ERR_FUNCTION_EXPECTED)},
            {"Sort", {7}, failed(ERR_TABLE_EXPECTED)}});
}

TEST(SystemLibrary, TypesConstantsAndMetatables) {
  vxtest::Player p;
  check(p, {
               {"GetType", {kNil}, "0"},
               {"GetType", {1.5}, "2"},
               {"GetType", {"x"}, "3"},
               {"GetType", {Arg::table({})}, "4"},
               {"GetType", {Arg::of_function(Greater)}, "5"},
               {"GetType", {Arg::of_handle(&p)}, "9"},
               {"GetType", {Arg::boolean(true)}, "-1"},
               {"IIf", {0, "a", "b"}, "\"b\""},
               {"IIf", {"", "a", "b"}, "\"b\""},
               {"IIf", {"x", "a", "b"}, "\"a\""},
               {"IIf", {kNil, "a", "b"}, "\"b\""},
               {"IIf", {-0.5, "a", "b"}, "\"a\""},
               {"IIf", {Arg::table({}), 1, 2}, failed(ERR_WRONG_DATA_TYPE)},
               {"IIf", {Arg::boolean(true), 1, 2}, failed(ERR_WRONG_DATA_TYPE)},
               {"GetConstant", {"#CLIPBOARD_IMAGE"}, "2"},
               {"GetConstant", {"#byte"}, "7"},
               {"GetConstant", {"CLIPBOARD_IMAGE"}, failed(ERR_WRONG_USAGE)},
               {"GetConstant", {"#NO_SUCH_THING"}, failed(ERR_CONSTANT_NOT_FOUND)},
               {"RawEqual", {"a", "a"}, "1"},
               {"RawEqual", {Arg::table({}), Arg::table({})}, "0"},
               {"RawGet", {Arg::table({{"k", 4}}), "k"}, "4"},
               {"RawSet", {Arg::table({}), "k", 5}, "{k=5}"},
               {"GetMetaTable", {Arg::table({})}, "nil"},
               {"SetMetaTable", {Arg::table({}), 5}, failed(ERR_TABLE_OR_NIL_EXPECTED)},
               {"SetMetaTable", {5, Arg::table({})}, failed(ERR_TABLE_EXPECTED)},
           });
  struct Constant {
    const char* name;
    double value;
  } constants[] = {{"SECONDS", 0},
                   {"TICKS", 2},
                   {"DATETIME", 3},
                   {"FASTMEMORY", 1},
                   {"NUMBER", 2},
                   {"STRING", 3},
                   {"THREAD", 10},
                   {"LIGHTUSERDATA", 9},
                   {"INTEGER", 1},
                   {"WORD", 6},
                   {"BYTE", 7},
                   {"REQ_SAVEMODE", 2},
                   {"REQICON_QUESTION", 4},
                   {"PRGTYPE_PROGRAM", 2},
                   {"CLIPBOARD_UNKNOWN", 4},
                   {"HKEY_CURRENT_USER", 4}};
  for (const Constant& c : constants) EXPECT_EQ(p.constant(c.name), c.value) << c.name;

  // A metatable with a __metatable field is shown as that field and cannot
  // be replaced.
  Arg meta = p.load_function(R"(.function main params=0
  MAKETABLE r0
  MAKETABLE r1
  GETGLOBALVAR r2 "setmetatable"
  COPY r3 r0
  COPY r4 r1
  CALL r2 3 2
  GETGLOBALVAR r5 "getmetatable"
  COPY r6 r0
  CALL r5 2 2
  EQ 1 r5 r1
  JUMP same
  LOADCONST r7 "different"
  RETURN r7 2
same:
  SETINDEX r1 "__metatable" "locked"
  GETGLOBALVAR r5 "getmetatable"
  COPY r6 r0
  CALL r5 2 2
  GETGLOBALVAR r8 "setmetatable"
  COPY r9 r0
  LOADCONST r10 nil
  CALL r8 3 2
  RETURN r5 2
.end
)");
  auto r = p.call_value(meta);
  EXPECT_EQ(r.code, ERR_PROTECTED_METATABLE);
  EXPECT_TRUE(r.values.empty());
}

TEST(SystemLibrary, CollectorErrorsAndDebugOutput) {
  vxtest::Player p;
  // Collecting now leaves a threshold for later collections, never 0.
  ASSERT_EQ(p.call("CollectGarbage", {0}).code, 0);
  auto info = p.call("GCInfo");
  ASSERT_EQ(info.values.size(), 2u);
  EXPECT_GT(info[1].number, 0);
  EXPECT_GE(info[1].number, info[0].number);
  ASSERT_EQ(p.call("CollectGarbage", {100000}).code, 0);
  EXPECT_EQ(p.call("GCInfo")[1].number, 100000);
  ASSERT_EQ(p.call("CollectGarbage").code, 0);

  EXPECT_EQ(p.call("Error", {"The %s went wrong"}).code, ERR_TEXT_IN_ERROR_STRING_2);
  EXPECT_STREQ(get_error_string(), "The %s went wrong");
  EXPECT_EQ(p.call("GetErrorName", {ERR_TIMER_NOT_FOUND})[0].text.rfind("Could not find timer", 0), 0u);
  EXPECT_EQ(p.call("GetMemoryInfo", {5}).code, ERR_WRONG_USAGE);
  EXPECT_GT(p.call("GetMemoryInfo", {0})[0].number, 0);
  ASSERT_EQ(p.call("DebugOutput", {1}).code, 0);
  EXPECT_EQ(g_run.debug_output_on, 1);
  ASSERT_EQ(p.call("DebugOutput", {0}).code, 0);
  EXPECT_EQ(g_run.debug_output_on, 0);
  ASSERT_EQ(p.call("End").code, 0);
  EXPECT_EQ(get_end_flag(), 1);
  set_end_flag(0);

  // GetLastError sees the code the previous call gave, with ExitOnError off.
  Arg last = p.load_function(R"(.function main params=0
  GETGLOBALVAR r0 "exitonerror"
  LOADSMALL r1 0
  CALL r0 2 1
  GETGLOBALVAR r0 "gettimer"
  LOADSMALL r1 42
  CALL r0 2 1
  GETGLOBALVAR r0 "getlasterror"
  CALL r0 1 2
  GETGLOBALVAR r1 "exitonerror"
  LOADSMALL r2 1
  CALL r1 2 1
  RETURN r0 2
.end
)");
  EXPECT_EQ(vxtest::result_text(p.call_value(last)), "1181");

  // Each argument through tostring, blanks between, a line end; a '%' is
  // printed as it is. A script's own tostring is used.
  testing::internal::CaptureStdout();
  ASSERT_EQ(p.call("DebugPrint", {"100%s done %d", 1.5, kNil}).code, 0);
  ASSERT_EQ(p.call("DebugStr", {7}).code, 0);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "100%s done %d 1.5 Nil\n7\n");
  EXPECT_EQ(p.call("DebugVal").code, ERR_NOT_ENOUGH_ARGUMENTS);
  vm_push_string(p.L, "tostring");
  vm_push_cclosure(p.L, NotANumber, 0);
  vm_set_table(p.L, VM_GLOBALSINDEX);
  testing::internal::CaptureStdout();
  ASSERT_EQ(p.call("DebugPrint", {1, 2}).code, 0);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "yes yes\n");
  // A script that removed its tostring gets the report that names it.
  vm_push_string(p.L, "tostring");
  vm_push_nil(p.L);
  vm_set_table(p.L, VM_GLOBALSINDEX);
  EXPECT_EQ(p.call("DebugPrint", {1}).code, ERR_FUNCTION_NOT_FOUND);
  EXPECT_STREQ(get_error_string(), "tostring()");
}

TEST(SystemLibrary, VersionCommandLineAndProgram) {
  vxtest::Player p;
  auto v = p.call("GetVersion");
  EXPECT_EQ(v[0]["application"].text, "VantrixPlayer");
  EXPECT_EQ(v[0]["version"].text, "4.5");
  EXPECT_EQ(v[0]["beta"].number, 0);
  check(p, {{"GetCommandLine", {}, "{}, 0"}, {"GetSystemInfo", {}, "{}"}});

  auto* second = static_cast<vxUserArg*>(mem_alloc(sizeof(vxUserArg), 1));
  second->name = mem_strdup("LEVEL");
  second->value = mem_strdup("3");
  auto* first = static_cast<vxUserArg*>(mem_alloc(sizeof(vxUserArg), 1));
  first->name = mem_strdup("FAST");
  first->next = second;
  p.config->userArgs = first;
  check(p, {{"GetCommandLine", {}, "{#0={arg=\"FAST\" param=\"\"} #1={arg=\"LEVEL\" param=\"3\"}}, 2"}});
  p.config->userArgs = nullptr;
  for (vxUserArg* a : {first, second}) {
    mem_free(a->name);
    mem_free(a->value);
    mem_free(a);
  }

  std::strcpy(p.config->scriptPath, "/apps/demo.vxa");
  std::strcpy(p.config->executablePath, "/usr/bin/vantrixplayer");
  check(p, {{"GetProgramInfo", {}, "0, \"/apps/demo.vxa\", \"/usr/bin/vantrixplayer\""}});
  p.config->isApplet = 1;
  check(p, {{"GetProgramInfo", {}, "1, \"/apps/demo.vxa\", \"/usr/bin/vantrixplayer\""}});
  g_appended_applet_offset = 4096;
  check(p, {{"GetProgramInfo", {}, "2, \"/usr/bin/vantrixplayer\""}});
  g_appended_applet_offset = 0;
}

std::vector<std::string> g_changes;
int ClipboardChanged(vxVMState* L) {
  vm_push_string(L, "action");
  vm_get_table(L, 1);
  g_changes.push_back(vm_to_string(L, -1) ? vm_to_string(L, -1) : "?");
  return 0;
}

TEST(SystemLibrary, TextClipboardAndItsChangeEvents) {
  vxtest::Player p;
  // Two displays, one with a clipboard-change handler.
  for (int id : {1, 2}) {
    ASSERT_EQ(p.call("CreateDisplay", {id, Arg::table({{"width", 64}, {"height", 48}})}).code, 0);
    ASSERT_EQ(p.call("OpenDisplay", {id}).code, 0);
  }
  ASSERT_EQ(p.call("SelectDisplay", {1}).code, 0);
  ASSERT_EQ(p.call("InstallEventHandler", {Arg::table({{"clipboardchange", Arg::of_function(ClipboardChanged)}})}).code,
            0);
  for (int i = 0; i < 50; ++i) os_handle_events(p.L, 0);
  os_event_remove_through(p.L, -1, 1);
  g_changes.clear();

  check(p, {
               {"SetClipboard", {1, "Caf\xE9\rline\n"}, ""},
               {"PeekClipboard", {}, "1"},
               {"GetClipboard", {}, "1, \"Caf\\xE9\\x0Aline\\x0A\""},
               {"ClearClipboard", {}, ""},
               {"PeekClipboard", {}, "0"},
               {"GetClipboard", {}, "0"},
               {"SetClipboard", {3, "x"}, failed(ERR_WRONG_USAGE)},
               {"SetClipboard", {2, 99}, failed(ERR_BRUSH_NOT_FOUND)},
           });
  // Without a clipboard tool (no X11 here) pictures cannot be put.
  ASSERT_EQ(p.call("CreateBrush", {5, 4, 4}).code, 0);
  EXPECT_EQ(p.call("SetClipboard", {2, 5}).code, ERR_WRITE_CLIPBOARD);

  // One event per change for the display with the handler, none elsewhere.
  for (int i = 0; i < 10; ++i) p.call("CheckEvent");
  EXPECT_EQ(g_changes, (std::vector<std::string>{"ClipboardChange", "ClipboardChange"}));
  int others = 0;
  vxEventInfo e;
  while (os_event_get(p.L, 0, &e, 1)) others += e.type == OSEV_CLIPBOARD;
  EXPECT_EQ(others, 0);
}

// A fake zenity first on PATH: call N writes its arguments, each ended by a
// zero byte, to args.N, prints out.N and exits with status.N (0 without).
class FakeZenity : public ::testing::Test {
 protected:
  vxtest::TempDir dir;
  std::string old_path;
  void SetUp() override {
    const char* path = std::getenv("PATH");
    old_path = path ? path : "";
    std::string script = dir.write("zenity", R"(#!/bin/sh
d=$(dirname "$0")
n=$(($(cat "$d/count" 2>/dev/null || echo 0) + 1))
echo $n > "$d/count"
for a in "$@"; do printf '%s\0' "$a"; done > "$d/args.$n"
[ -f "$d/out.$n" ] && cat "$d/out.$n"
[ -f "$d/status.$n" ] && exit $(cat "$d/status.$n")
exit 0
)");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    setenv("PATH", (dir.path() + ":" + old_path).c_str(), 1);
    setenv("DISPLAY", ":424242", 1);
    // Nothing may start a session bus for the made-up display.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vx-no-bus", 1);
  }
  void TearDown() override { setenv("PATH", old_path.c_str(), 1); }
  void answer(int call, const std::string& out, int status = 0) {
    dir.write("out." + std::to_string(call), out);
    dir.write("status." + std::to_string(call), std::to_string(status));
  }
  std::vector<std::string> args(int call) {
    std::string all = vxtest::read_file(dir.file("args." + std::to_string(call)));
    std::vector<std::string> v;
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\0', at);
      v.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return v;
  }
  int calls() { return std::atoi(vxtest::read_file(dir.file("count")).c_str()); }
};

TEST_F(FakeZenity, TextRequesterVectorsAnswersAndReopening) {
  vxtest::Player p;
  using V = std::vector<std::string>;
  // Blanks, quotes, ';' and a leading '-' stay inside their one element.
  answer(1, "Caf\xC3\xA9 \xE2\x82\xAC\n");
  auto r = p.call("StringRequest", {"Name; rm -rf", "Say \"it\"", "-x 'y'"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(vxtest::result_text(r), "\"Caf\\xE9 ?\", 1");
  EXPECT_EQ(args(1), (V{"--entry", "--title=Name; rm -rf", "--text=Say \"it\"", "--entry-text=-x 'y'"}));

  answer(2, "", 1);
  EXPECT_EQ(vxtest::result_text(p.call("StringRequest", {"t", "b", "d", 0, 0, 1})), "\"\", 0");
  EXPECT_EQ(args(2).back(), "--hide-text");
  answer(3, "", 4);
  EXPECT_EQ(p.call("StringRequest", {"t", "b"}).code, ERR_OUT_OF_MEMORY);

  // Kind 3 starts from the default when it is a number, else from 0; an
  // answer that is no number, or one that is too long, asks again.
  answer(4, "abc\n");
  answer(5, "-1.5\n");
  EXPECT_EQ(vxtest::result_text(p.call("StringRequest", {"t", "b", "x7", 3})), "\"-1.5\", 1");
  EXPECT_EQ(args(4)[3], "--entry-text=0");
  EXPECT_EQ(args(5)[3], "--entry-text=abc");
  answer(6, "123456\n");
  answer(7, "1234\n");
  EXPECT_EQ(vxtest::result_text(p.call("StringRequest", {"t", "b", "12", 3, 5})), "\"1234\", 1");
  EXPECT_EQ(args(6)[3], "--entry-text=12");
  EXPECT_EQ(args(7)[3], "--entry-text=12345");
  EXPECT_EQ(calls(), 7);
  EXPECT_EQ(p.call("StringRequest", {"t", "b", "", 1}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(calls(), 7);

  // No screen for zenity, or no zenity: the requester cannot be shown.
  unsetenv("DISPLAY");
  EXPECT_EQ(p.call("StringRequest", {"t", "b"}).code, ERR_OUT_OF_MEMORY);
  setenv("DISPLAY", ":424242", 1);
  setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(p.call("StringRequest", {"t", "b"}).code, ERR_OUT_OF_MEMORY);
  EXPECT_EQ(calls(), 7);
}

TEST_F(FakeZenity, FileAndFolderRequesters) {
  vxtest::Player p;
  using V = std::vector<std::string>;
  // Several files: full paths joined to the directory, then "".
  // Names come back in Latin-1, or as their own UTF-8 bytes when they do not
  // fit it, so that they still lead to their files.
  answer(1, "/data/pics/a.png\n/data/pics/b\xC3\xA9.JPG\n/data/pics/\xE6\x97\xA5.png\n");
  auto r = p.call("FileRequest", {"Pick", "png|.jpg|", 1, "/data/pics"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(items(r[0]), "'/data/pics/a.png' '/data/pics/b\xE9.JPG' '/data/pics/\xE6\x97\xA5.png' ''");
  EXPECT_EQ(args(1), (V{"--file-selection", "--title=Pick", "--multiple", "--separator=\n", "--filename=/data/pics/",
                        "--file-filter=*.png *.jpg | *.[pP][nN][gG] *.[jJ][pP][gG]"}));
  answer(2, "", 1);
  EXPECT_EQ(items(p.call("FileRequest", {"Pick", "*", 1})[0]), "''");
  EXPECT_EQ(args(2), (V{"--file-selection", "--title=Pick", "--multiple", "--separator=\n"}));

  // Saving: no filter; the folder and the typed name.
  answer(3, "/tmp/out/new name.txt\n");
  EXPECT_EQ(vxtest::result_text(p.call("FileRequest", {"Save", "txt", 2, "/tmp/out", "old.txt"})),
            "\"/tmp/out/new name.txt\"");
  EXPECT_EQ(args(3), (V{"--file-selection", "--title=Save", "--save", "--filename=/tmp/out/old.txt"}));
  answer(4, "", 1);
  EXPECT_EQ(vxtest::result_text(p.call("FileRequest", {"Open", ""})), "\"\"");
  answer(5, "", 255);
  EXPECT_EQ(p.call("FileRequest", {"Open", ""}).code, ERR_OUT_OF_MEMORY);
  EXPECT_EQ(p.call("FileRequest", {"Open", "", 3}).code, ERR_WRONG_USAGE);

  answer(6, "/home/me/My Folder\n");
  EXPECT_EQ(vxtest::result_text(p.call("PathRequest", {"Where", 0, "/home/me"})), "\"/home/me/My Folder\"");
  EXPECT_EQ(args(6), (V{"--file-selection", "--directory", "--title=Where", "--filename=/home/me/"}));
  answer(7, "", 1);
  EXPECT_EQ(vxtest::result_text(p.call("PathRequest", {"Where"})), "\"\"");
  EXPECT_EQ(p.call("PathRequest", {"Where", 1}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(calls(), 7);
}

TEST(Requesters, TheNumberAndLengthFilter) {
  struct FilterCase {
    const char* current;
    size_t start, replaced;
    const char* inserted;
    int max, kind, allowed;
  } cases[] = {
      {"", 0, 0, "-", 0, 3, 1},
      {"-", 1, 0, ".", 0, 3, 1},
      {"-.", 2, 0, "5", 0, 3, 1},
      {"-1", 2, 0, ".5", 0, 3, 1},
      {"1.5", 3, 0, ".", 0, 3, 0},
      {"12", 1, 0, "a", 0, 3, 0},
      {"12", 2, 0, "-", 0, 3, 0},
      {"12", 0, 2, "", 0, 3, 1},
      {"", 0, 0, ".", 0, 3, 1},
      {"1234", 4, 0, "56", 5, 0, 0},
      {"1234", 4, 0, "5", 5, 0, 1},
      {"12345", 0, 2, "ab", 5, 0, 1},
      {"anything", 3, 0, "goes", 0, 0, 1},
      {"12", 9, 9, "3", 0, 3, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(os_string_requester_input_filter(c.current, c.start, c.replaced, c.inserted, c.max, c.kind), c.allowed)
        << c.current << " + " << c.inserted;
}

}  // namespace

// The system script library: timers, waits, dates, the catalog hooks,
// requesters, errors and debug output, type queries, list and table
// functions, metatables, the collector, the program's version and command
// line, the clipboard and URLs. Most functions read their arguments, call
// the platform, the script machine or the timers and push the answers.
#include "libs/system_library.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "core/args.h"
#include "core/errors.h"
#include "core/library.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/startup_config.h"
#include "core/stream.h"
#include "display/display.h"
#include "display/layer.h"
#include "gfx/bitmap.h"
#include "libs/data_kinds.h"
#include "libs/libs.h"
#include "libs/system.h"
#include "objects/brush.h"
#include "osdep/os.h"
#include "vm/run_state.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

// Implements the system functions that scripts call. A script function checks its argument count,
// reads its arguments by stack index, then pushes its answers and returns how many there are, or
// returns an error code instead. State outlives a call only elsewhere: in the timer list, the
// current display, the settings, the run state and the platform. The two tables at the end tie
// script names to these functions and constants, and open_system_library hands both to the script
// machine. Functions placed outside the unnamed namespace have external linkage.
enum vxTimeUnit : int { SECONDS = 0, MILLISECONDS = 1, TICKS = 2 };
// DATETIME is no single part: GetDateNum packs hours, minutes and seconds into one number for it.
enum vxDatePart : int { DATEYEAR = 0, DATEMONTH = 1, DATEDAY = 2, DATETIME = 3 };
enum vxMemoryKind : int { CHIPMEMORY = 0, FASTMEMORY = 1 };
// What GetType answers.
enum vxScriptType : int {
  // These numbers reach scripts twice, as GetType's answers and as the constants NIL, NUMBER and
  // so on, so both must keep the same values.
  TYPE_NIL = 0,
  TYPE_NUMBER = 2,
  TYPE_STRING = 3,
  TYPE_TABLE = 4,
  TYPE_FUNCTION = 5,
  TYPE_USERDATA = 8,
  TYPE_LIGHTUSERDATA = 9,
  TYPE_THREAD = 10,
};
// GetProgramInfo pushes one of these first, and the kind decides how many results follow it.
enum vxProgramType : int { PRGTYPE_SCRIPT = 0, PRGTYPE_APPLET = 1, PRGTYPE_PROGRAM = 2 };
// StringRequest refuses other values and passes these two to the platform unchanged.
enum vxStringRequestKind : int { STRING_ANY = 0, STRING_NUMBER = 3 };

// Fifty ticks make a second; ticks are the default unit of Wait, so Wait(50) lasts 1000 ms.
constexpr int kTickMs = 20;
// The stack room that Sort asks for before it starts.
constexpr int kSortStack = 40;
// Answers of 1000 and more are error codes, so no call gives that many
// results.
constexpr int kMaxResults = 999;
// The answer buffer of the text requester: 1024 bytes and the terminator.
constexpr size_t kAnswerSize = 1025;
// The deferred objects of every kind: brushes, anims, text objects, BGPics.
constexpr int kAllDeferred = DEFERRED_BRUSHES | DEFERRED_ANIMS | DEFERRED_TEXTOBJECTS | DEFERRED_BGPICS;

// The 1 is the result count, so a script function can end with "return push_number(...)".
int push_number(vxVMState* L, double v) {
  vm_push_number(L, v);
  return 1;
}

// The length goes along with the bytes, so a zero byte inside the text does not end it.
int push_text(vxVMState* L, const std::string& s) {
  vm_push_lstring(L, s.data(), s.size());
  return 1;
}

// An integer argument, truncated toward zero and saturated.
int int_arg(vxVMState* L, int index) { return vmaux_double_to_int(vmaux_check_number(L, index)); }
// Only a missing argument takes the default; an explicit Nil is a value and goes through the
// number check.
int opt_int_arg(vxVMState* L, int index, int def) { return vm_type(L, index) == VM_TNONE ? def : int_arg(L, index); }

// The timer is looked up anew in each call, so one that was stopped gives find_timer's error code.
// Callers must test the code before they use *out.
vxErrorCode timer_arg(vxVMState* L, int index, vxTimer** out) {
  vxObjectId id;
  get_object_id(&id, L, index);
  return find_timer(id, out);
}

// A call that takes just a timer and does one thing to it.
int with_timer(vxVMState* L, void (*action)(vxTimer*)) {
  check_arg_count(L, 1, 1);
  vxTimer* t;
  if (vxErrorCode rc = timer_arg(L, 1, &t)) return rc;
  // The actions cannot fail, so once the timer is found the call succeeds without a result.
  action(t);
  return 0;
}

// The current wall-clock date and time in local time.
vxDateTime now_date() {
  vxTimeval tv;
  os_get_time(&tv);
  uint32_t stamp = uint32_t(tv.seconds);
  vxDateTime d{};
  os_time_to_date(&stamp, &d, 0);
  return d;
}

// The display that a requester belongs to: it may not switch its screen
// mode while the requester is open.
class RequesterOpen {
 public:
  // The display is remembered here because current_display may be another one by the time the
  // requester closes. With no display the guard does nothing.
  RequesterOpen() : display_(current_display) {
    if (display_) display_->requesterOpen = 1;
  }
  // The display may have been deleted while the requester was open, so its record is touched only
  // if it still exists.
  ~RequesterOpen() {
    if (display_ && display_exists(display_)) display_->requesterOpen = 0;
  }
  // A copy would clear the flag in its own destructor while the requester is still open.
  RequesterOpen(const RequesterOpen&) = delete;
  RequesterOpen& operator=(const RequesterOpen&) = delete;

 private:
  vxDisplay* display_;
};

// "Work" and "a.txt" give "Work/a.txt", and so does "Work/". An empty directory gives the bare
// name, since a slash in front would turn it into an absolute path.
std::string join_path(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// --- timers ----------------------------------------------------------------

int StartTimer(vxVMState* L) {
  check_arg_count(L, 1, 2);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 1);
  vxTimer* t = nullptr;
  if (vxErrorCode rc = start_timer(nid, &t)) return rc;
  // A script that chose the number itself already knows it. Only an automatic timer returns its
  // handle, which the other timer functions then take as the identifier.
  if (!nid.isAuto) return 0;
  vm_push_light_userdata(L, t->handle);
  return 1;
}

int StopTimer(vxVMState* L) { return with_timer(L, stop_timer); }

int GetTimer(vxVMState* L) {
  check_arg_count(L, 1, 2);
  vxTimer* t;
  if (vxErrorCode rc = timer_arg(L, 1, &t)) return rc;
  return push_number(L, double(timer_ms(t)));
}

int PauseTimer(vxVMState* L) { return with_timer(L, pause_timer); }

int ResumeTimer(vxVMState* L) { return with_timer(L, resume_timer); }

int ResetTimer(vxVMState* L) {
  check_arg_count(L, 1, 2);
  vxTimer* t;
  if (vxErrorCode rc = timer_arg(L, 1, &t)) return rc;
  // Without a second argument the timer starts again from 0.
  reset_timer(t, opt_int_arg(L, 2, 0));
  return 0;
}

int WaitTimer(vxVMState* L) {
  check_arg_count(L, 2, 3);
  vxTimer* t;
  if (vxErrorCode rc = timer_arg(L, 1, &t)) return rc;
  // Held in 64 bits so that the subtraction below cannot overflow.
  int64_t ms = int_arg(L, 2);
  // By default the timer restarts after the wait. With 0 it runs on, so a second call with the
  // same ms finds the time already reached and does not wait.
  int reset = opt_int_arg(L, 3, 1);
  // The time of a paused timer stands still, so a wait measured by it makes no sense and is
  // refused.
  if (t->paused) return ERR_WRONG_USAGE;
  // Only the remainder is waited for: with ms 100 and a timer at 60 that is 40 ms; at 130 it is
  // -30 and the wait is skipped.
  int64_t wait = ms - timer_ms(t);
  if (wait > 0) os_wait_with_events(L, int(wait > INT_MAX ? INT_MAX : wait));
  // Restarting after the wait paces a loop of WaitTimer calls to ms per
  // round, each measured from the end of the last wait. The wait may have
  // run a callback that stopped the timer.
  if (reset && find_timer(vxObjectId{t->id, t->handle}, &t) == 0) reset_timer(t, 0);
  return 0;
}

int Wait(vxVMState* L) {
  check_arg_count(L, 1, 2);
  // In 64 bits even the largest argument times 1000 fits.
  int64_t n = int_arg(L, 1);
  int unit = opt_int_arg(L, 2, TICKS);
  // Zero and negative times return at once, without handling events.
  if (n <= 0) return 0;
  // Wait(5) gives 5 * 20 = 100 ms and Wait(2, SECONDS) gives 2000 ms. A unit that is neither TICKS
  // nor SECONDS counts as milliseconds.
  int64_t ms = unit == TICKS ? n * kTickMs : unit == SECONDS ? n * 1000 : n;
  // The platform call takes an int: 3000000 seconds would be 3000000000 ms and is cut to
  // 2147483647.
  os_wait_with_events(L, int(ms > INT_MAX ? INT_MAX : ms));
  return 0;
}

// --- dates -----------------------------------------------------------------

std::string date_string(int kind) {
  // The platform call fills two buffers, but only the first is used. The callers here ask for kind
  // 0 as the date, 2 as the time and 3 as the weekday.
  char first[64] = "", second[64] = "";
  os_get_date_string(kind, first, second);
  return first;
}

int GetDate(vxVMState* L) {
  check_arg_count(L, 0, 1);
  // Without an argument, or with 0, the platform's own date text is given; another value selects
  // the long form with the time.
  if (opt_int_arg(L, 1, 0) == 0) return push_text(L, date_string(0));
  return push_text(L, full_date_text(now_date()));
}

int GetTime(vxVMState* L) {
  check_arg_count(L, 0, 1);
  std::string t = date_string(2);
  // The short form drops the last three characters, so "14:05:09" becomes "14:05". The size test
  // keeps the subtraction from wrapping on a shorter text.
  if (opt_int_arg(L, 1, 0) == 0 && t.size() >= 3) t.resize(t.size() - 3);
  return push_text(L, t);
}

int GetWeekday(vxVMState* L) {
  check_arg_count(L, 0, 0);
  return push_text(L, date_string(3));
}

int GetDateNum(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxDateTime d = now_date();
  switch (int_arg(L, 1)) {
    case DATEYEAR: return push_number(L, d.year);
    // The month in vxDateTime counts from 0, while scripts get 1 to 12.
    case DATEMONTH: return push_number(L, d.month + 1);
    case DATEDAY: return push_number(L, d.day);
    // 09:05:07 gives 90000 + 500 + 7 = 90507. Leading zeros are lost, so half a minute past
    // midnight is just 30.
    case DATETIME: return push_number(L, d.hours * 10000 + d.minutes * 100 + d.seconds);
    default: return push_number(L, 0);
  }
}

int CompareDates(vxVMState* L) {
  check_arg_count(L, 2, 3);
  size_t l1, l2;
  const char* d1 = vmaux_check_string(L, 1, &l1);
  const char* d2 = vmaux_check_string(L, 2, &l2);
  int date_only = opt_int_arg(L, 3, 0);
  vxErrorCode rc;
  int r = compare_date_texts(std::string(d1, l1), std::string(d2, l2), date_only, &rc);
  // A malformed text ends in an error, so the -1 that goes with it never reaches the script, which
  // sees 0, 1 or 2.
  if (rc) return rc;
  return push_number(L, r);
}

// --- catalogs --------------------------------------------------------------

int OpenCatalog(vxVMState* L) {
  check_arg_count(L, 1, 2);
  const char* name = vmaux_check_string(L, 1, nullptr);
  // The second argument is checked to be a number, but its value has no effect.
  opt_int_arg(L, 2, 0);
  os_open_catalog(name);
  return 0;
}

int CloseCatalog(vxVMState* L) {
  check_arg_count(L, 0, 0);
  os_close_catalog(nullptr);
  return 0;
}

int GetCatalogString(vxVMState* L) {
  check_arg_count(L, 2, 2);
  // The number is checked and then dropped: the lookup goes by the text alone.
  int_arg(L, 1);
  const char* text = vmaux_check_string(L, 2, nullptr);
  const char* answer = os_get_catalog_string(nullptr, text);
  // A null answer becomes an empty string, so the script gets a string in either case.
  vm_push_string(L, answer ? answer : "");
  return 1;
}

// --- requesters ------------------------------------------------------------

int SystemRequest(vxVMState* L) {
  check_arg_count(L, 3, 4);
  const char* title = vmaux_check_string(L, 1, nullptr);
  const char* body = vmaux_check_string(L, 2, nullptr);
  const char* buttons = vmaux_check_string(L, 3, nullptr);
  opt_int_arg(L, 4, 0);  // the icon: the requester shows none of its own
  int answer;
  {
    // The inner block ends the guard's life as soon as the requester returns, before the answer is
    // looked at.
    RequesterOpen open;
    answer = os_system_request_script(current_display, title, body, buttons);
  }
  // A negative answer is the platform's sign of failure, not a button number.
  if (answer < 0) return ERR_OUT_OF_MEMORY;
  return push_number(L, answer);
}

int FileRequest(vxVMState* L) {
  check_arg_count(L, 2, 5);
  const char* title = vmaux_check_string(L, 1, nullptr);
  const char* pattern = vmaux_check_string(L, 2, nullptr);
  int mode = opt_int_arg(L, 3, REQ_NORMAL);
  const char* directory = vmaux_opt_string(L, 4, nullptr, nullptr);
  const char* file = vmaux_opt_string(L, 5, nullptr, nullptr);
  // A wrong mode is refused before anything is shown to the user.
  if (mode != REQ_NORMAL && mode != REQ_MULTISELECT && mode != REQ_SAVEMODE) return ERR_WRONG_USAGE;
  // Zeroed so that the owners below hold null for whatever the call does not fill in.
  vxFileRequestResult r{};
  vxErrorCode rc;
  {
    RequesterOpen open;
    rc = os_file_request(current_display, title, pattern, mode, directory, file, &r);
  }
  // Both buffers belong to this function after the call. They get owners before rc is tested, so
  // they are freed on the error path too.
  std::unique_ptr<char, void (*)(char*)> dir(r.directory, [](char* p) { mem_free(p); });
  std::unique_ptr<char, void (*)(char*)> names(r.names, [](char* p) { mem_free(p); });
  if (rc) return rc;
  std::string base = r.chosen && dir ? dir.get() : "";
  if (mode == REQ_MULTISELECT) {
    vm_new_table(L);
    int table = vm_get_top(L);
    int i = 0;
    const char* name = names.get();
    // The names lie one after another, each with its terminator, so the step is the length plus
    // one: from "a" the next name starts 2 bytes on.
    for (; r.chosen && name && i < r.count; ++i, name += std::strlen(name) + 1) {
      push_text(L, join_path(base, name));
      vm_raw_set_index(L, table, i);
    }
    // An empty string closes the list, so two chosen files fill indices 0 and 1 and index 2 holds
    // "". When nothing was chosen, "" stands at index 0.
    vm_push_string(L, "");
    vm_raw_set_index(L, table, i);
    return 1;
  }
  // In the single-file modes an empty string tells the script that no file was chosen.
  if (!r.chosen || !names || r.count < 1) return push_text(L, "");
  return push_text(L, join_path(base, names.get()));
}

int PathRequest(vxVMState* L) {
  check_arg_count(L, 1, 3);
  const char* title = vmaux_check_string(L, 1, nullptr);
  int mode = opt_int_arg(L, 2, REQ_NORMAL);
  const char* initial = vmaux_opt_string(L, 3, nullptr, nullptr);
  // Unlike FileRequest, this one refuses REQ_MULTISELECT, as it returns a single path.
  if (mode != REQ_NORMAL && mode != REQ_SAVEMODE) return ERR_WRONG_USAGE;
  char* path = nullptr;
  vxErrorCode rc;
  {
    RequesterOpen open;
    rc = os_path_request(current_display, title, mode, initial, &path);
  }
  // Owned before rc is tested, so the path is freed whichever way the function is left.
  std::unique_ptr<char, void (*)(char*)> hold(path, [](char* p) { mem_free(p); });
  if (rc) return rc;
  return push_text(L, path ? path : "");
}

int StringRequest(vxVMState* L) {
  check_arg_count(L, 2, 6);
  const char* title = vmaux_check_string(L, 1, nullptr);
  const char* body = vmaux_check_string(L, 2, nullptr);
  const char* initial = vmaux_opt_string(L, 3, "", nullptr);
  int kind = opt_int_arg(L, 4, STRING_ANY);
  int max_length = opt_int_arg(L, 5, 0);
  int password = opt_int_arg(L, 6, 0);
  if (kind != STRING_ANY && kind != STRING_NUMBER) return ERR_WRONG_USAGE;
  // Starts empty so that there is a valid string to push even if the requester writes nothing.
  char answer[kAnswerSize] = "";
  vxErrorCode rc;
  {
    RequesterOpen open;
    rc = os_string_request(current_display, title, body, initial, kind, max_length, password, answer);
  }
  // A cancelled requester is no script error: the script gets the text with 0 as second result,
  // and 1 when it was confirmed. Other codes are raised.
  if (rc != 0 && rc != ERR_USER_ABORT) return rc;
  vm_push_string(L, answer);
  vm_push_number(L, rc == 0 ? 1 : 0);
  return 2;
}

// --- errors and debugging --------------------------------------------------

int End(vxVMState* L) {
  check_arg_count(L, 0, 0);
  // Only sets the flag; the call itself returns normally to the script machine.
  set_end_flag(1);
  return 0;
}

}  // namespace

int ExitOnError(vxVMState* L) {
  check_arg_count(L, 1, 1);
  set_setting(L, SETTING_EXIT_ON_ERROR, int_arg(L, 1));
  return 0;
}

namespace {

int GetErrorName(vxVMState* L) {
  check_arg_count(L, 1, 1);
  char text[VX_ERROR_STRING_SIZE + 512];
  get_error_text(L, int_arg(L, 1), text, sizeof text, nullptr, nullptr);
  vm_push_string(L, text);
  return 1;
}

int Error(vxVMState* L) {
  check_arg_count(L, 1, 1);
  // The text must be stored first, since the code returned next only says that the message lies in
  // the error string.
  set_error_string(vmaux_check_string(L, 1, nullptr));
  return ERR_TEXT_IN_ERROR_STRING_2;
}

}  // namespace

int DebugOutput(vxVMState* L) {
  check_arg_count(L, 1, 1);
  // Any non-zero number switches the output on.
  g_run.debug_output_on = int_arg(L, 1) != 0;
  return 0;
}

namespace {

int DebugPrint(vxVMState* L) {
  // The maximum of 0 sets no upper limit: the loop below takes as many arguments as were given.
  check_arg_count(L, 1, 0);
  // Read once, because the calls in the loop push values above the arguments and change the top.
  const int n = vm_get_top(L);
  std::string line;
  for (int i = 1; i <= n; ++i) {
    // The global tostring (the string library's ToString, unless the script
    // put its own there).
    if (vxErrorCode rc = push_script_function(L, "tostring")) return rc;
    vm_push_value(L, i);
    if (vxErrorCode rc = vm_call(L, 1, 1)) return rc;
    vxErrorCode rc;
    size_t length;
    const char* text = vmaux_get_string_result(L, -1, &length, &rc);
    if (rc) return rc;
    if (i > 1) line += ' ';
    // The bytes are copied before the pop below takes their string off the stack. The line is
    // printed only after the loop, so a failed conversion prints nothing at all.
    line.append(text, length);
    vm_pop(L, 1);
  }
  line += '\n';
  // Printed as it is: a '%' in a text is no format.
  os_printf("%s", line.c_str());
  return 0;
}

int GetMemoryInfo(vxVMState* L) {
  check_arg_count(L, 1, 1);
  int kind = int_arg(L, 1);
  if (kind != CHIPMEMORY && kind != FASTMEMORY) return ERR_WRONG_USAGE;
  // Both memory kinds give the same answer, the machine's physical memory.
  return push_number(L, double(os_get_physical_memory()));
}

// --- types and values ------------------------------------------------------

int GetType(vxVMState* L) {
  check_arg_count(L, 1, 1);
  switch (vm_type(L, 1)) {
    case VM_TNIL: return push_number(L, TYPE_NIL);
    case VM_TNUMBER: return push_number(L, TYPE_NUMBER);
    case VM_TSTRING: return push_number(L, TYPE_STRING);
    case VM_TTABLE: return push_number(L, TYPE_TABLE);
    case VM_TFUNCTION: return push_number(L, TYPE_FUNCTION);
    case VM_TUSERDATA: return push_number(L, TYPE_USERDATA);
    case VM_TLIGHTUSERDATA: return push_number(L, TYPE_LIGHTUSERDATA);
    case VM_TTHREAD: return push_number(L, TYPE_THREAD);
    // Booleans have no number of their own and end here with -1.
    default: return push_number(L, -1);
  }
}

int IIf(vxVMState* L) {
  check_arg_count(L, 3, 3);
  bool condition;
  switch (vm_type(L, 1)) {
    case VM_TNIL: condition = false; break;
    case VM_TNUMBER: condition = vm_to_number(L, 1) != 0; break;
    // Only the length counts, so the string "0" is true and the empty string is false.
    case VM_TSTRING: condition = vm_string_length(L, 1) != 0; break;
    default: return ERR_WRONG_DATA_TYPE;
  }
  // Both values are ordinary arguments, so the script has evaluated both before one is picked
  // here.
  vm_push_value(L, condition ? 2 : 3);
  return 1;
}

}  // namespace

int GetConstant(vxVMState* L) {
  check_arg_count(L, 1, 1);
  const char* name = vmaux_check_string(L, 1, nullptr);
  int length = 0;
  const char* text = nullptr;
  double number = 0;
  if (vxErrorCode rc = parse_constant(L, name, &length, &text, &number)) return rc;
  // A text that is still null marks a numeric constant.
  if (text) vm_push_string(L, text);
  else vm_push_number(L, number);
  return 1;
}

namespace {

// --- lists -----------------------------------------------------------------

int ListItems(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vmaux_check_table(L, 1);
  // Empty strings count as items here; only Nil ends the list.
  return push_number(L, list_item_count(L, 1, 0));
}

int InsertItem(vxVMState* L) {
  check_arg_count(L, 2, 3);
  vmaux_check_table(L, 1);
  int n = list_item_count(L, 1, 0);
  int pos = opt_int_arg(L, 3, -1);
  // A missing, negative or too large position appends the item.
  if (pos < 0 || pos > n) pos = n;
  // Moves from the end down so that no item is overwritten before it has moved. With 3 items and
  // position 1, item 2 goes to 3 and 1 to 2, which frees index 1.
  for (int i = n; i > pos; --i) {
    vm_raw_get_index(L, 1, i - 1);
    vm_raw_set_index(L, 1, i);
  }
  vm_push_value(L, 2);
  vm_raw_set_index(L, 1, pos);
  return 0;
}

int RemoveItem(vxVMState* L) {
  check_arg_count(L, 1, 2);
  vmaux_check_table(L, 1);
  int n = list_item_count(L, 1, 0);
  int pos = opt_int_arg(L, 2, -1);
  // Nothing to remove: the call gives no result and no error.
  if (n == 0) return 0;
  if (pos < 0 || pos > n - 1) pos = n - 1;
  // The removed value is pushed first and stays on the stack under the moves below, so it is what
  // the function returns at the end.
  vm_raw_get_index(L, 1, pos);
  // Moves from the front up, the reverse of InsertItem: removing index 1 of 4 items copies 2 to 1
  // and 3 to 2, and the Nil stored afterwards clears index 3.
  for (int i = pos; i < n - 1; ++i) {
    vm_raw_get_index(L, 1, i + 1);
    vm_raw_set_index(L, 1, i);
  }
  vm_push_nil(L);
  vm_raw_set_index(L, 1, n - 1);
  return 1;
}

int Unpack(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vmaux_check_table(L, 1);
  int n = list_item_count(L, 1, 0);
  // A count of 1000 or more would read as an error code.
  if (n > kMaxResults || !vm_check_stack(L, n)) return ERR_STACK_OVERFLOW;
  // Pushed in list order, so item 0 is the first result. An empty list gives none.
  for (int i = 0; i < n; ++i) vm_raw_get_index(L, 1, i);
  return n;
}

}  // namespace

int Sort(vxVMState* L) {
  check_arg_count(L, 1, 2);
  vmaux_check_table(L, 1);
  if (!vm_check_stack(L, kSortStack)) return ERR_STACK_OVERFLOW;
  int compare = 0;
  if (vm_get_top(L) >= 2) {
    vmaux_check_function(L, 2);
    compare = 2;
  }
  // Without an order function the list also ends at its first empty string: of "b", "a", "", "c"
  // only the first two are sorted. With a function all four are. The code from sort_list is the
  // answer, and its 0 means no results.
  return sort_list(L, 1, list_item_count(L, 1, compare == 0), compare);
}

namespace {

// Declared ahead because Pairs makes a closure of it.
int NextItem(vxVMState* L);

int IPairs(vxVMState* L) {
  check_arg_count(L, 1, 2);
  vmaux_check_table(L, 1);
  if (vm_get_top(L) == 1) {
    // The generic for loop calls IPairs (table, -1), (table, 0) ... so the
    // walk begins at index 0.
    vm_push_cclosure(L, IPairs, 0);
    vm_push_value(L, 1);
    vm_push_number(L, -1);
    return 3;
  }
  int i = int_arg(L, 2);
  // The next index would overflow an int, so the walk ends here.
  if (i == INT_MAX) return 0;
  vm_raw_get_index(L, 1, i + 1);
  // No results means Nil as the first loop variable, which ends the generic for loop at the first
  // gap.
  if (vm_type(L, -1) == VM_TNIL) return 0;
  vm_push_number(L, i + 1);
  // The value was pushed before its index; this puts the index below it, so the results are index,
  // then value.
  vm_insert(L, -2);
  return 2;
}

int Pairs(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vmaux_check_table(L, 1);
  vm_push_cclosure(L, NextItem, 0);
  vm_push_value(L, 1);
  // Nil as the starting key makes NextItem begin with the table's first entry.
  vm_push_nil(L);
  return 3;
}

int NextItem(vxVMState* L) {
  check_arg_count(L, 1, 2);
  vmaux_check_table(L, 1);
  // Fills a missing key with Nil, so that NextItem(t) gives the first entry.
  vm_set_top(L, 2);
  if (vm_next(L, 1)) return 2;
  // After the last entry a single Nil is returned, which ends a loop made by Pairs.
  vm_push_nil(L);
  return 1;
}

// --- metatables and raw access ---------------------------------------------

int GetMetaTable(vxVMState* L) {
  check_arg_count(L, 1, 1);
  if (!vm_get_metatable(L, 1)) {
    vm_push_nil(L);
    return 1;
  }
  vm_push_string(L, "__metatable");
  vm_raw_get(L, -2);
  // A "__metatable" field is given in place of the metatable itself. If there is none, dropping
  // the Nil leaves the real metatable on top as the result.
  if (vm_type(L, -1) == VM_TNIL) vm_pop(L, 1);
  return 1;
}

int SetMetaTable(vxVMState* L) {
  check_arg_count(L, 2, 2);
  int t = vm_type(L, 2);
  if (t != VM_TNIL && t != VM_TTABLE) return ERR_TABLE_OR_NIL_EXPECTED;
  vmaux_check_table(L, 1);
  // The same field locks the metatable: SetMetaTable refuses to replace it.
  if (vmaux_get_metafield(L, 1, "__metatable")) return ERR_PROTECTED_METATABLE;
  // Puts the second argument on top, where the next call takes it from; afterwards the table is on
  // top and becomes the result.
  vm_set_top(L, 2);
  vm_set_metatable(L, 1);
  return 1;
}

int RawEqual(vxVMState* L) {
  check_arg_count(L, 2, 2);
  // Answers 1 or 0 as a number, not a boolean.
  return push_number(L, vm_raw_equal(L, 1, 2) ? 1 : 0);
}

int RawGet(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vmaux_check_table(L, 1);
  vm_set_top(L, 2);
  vm_raw_get(L, 1);
  return 1;
}

int RawSet(vxVMState* L) {
  check_arg_count(L, 3, 3);
  vmaux_check_table(L, 1);
  // Takes the key and value off the stack, which leaves the table on top as the result.
  vm_raw_set(L, 1);
  return 1;
}

// --- the collector ---------------------------------------------------------

int GCInfo(vxVMState* L) {
  check_arg_count(L, 0, 0);
  vm_push_number(L, vm_get_gc_count(L));
  vm_push_number(L, vm_get_gc_threshold(L));
  return 2;
}

int CollectGarbage(vxVMState* L) {
  check_arg_count(L, 0, 1);
  // Setting the threshold collects at once when the memory in use is above
  // it, and every collection sets the next threshold from what survived, so
  // 0 collects now without collecting at every allocation afterwards.
  vm_set_gc_threshold(L, opt_int_arg(L, 1, 0));
  // The deferred objects are freed in every call, whatever threshold was given.
  free_deferred_objects(kAllDeferred);
  return 0;
}

// --- program information ---------------------------------------------------

int GetVersion(vxVMState* L) {
  check_arg_count(L, 0, 1);
  vm_new_table(L);
  // The set_field helpers store into the table on top of the stack, which stays there as the
  // result.
  set_field_string(L, "application", "VantrixPlayer");
  set_field_string(L, "version", "4.5");
  set_field_string(L, "version_date", "02.01.10");
  set_field_string(L, "kernel", "4.5");
  set_field_string(L, "kernel_date", "02.01.10");
  set_field_int(L, "beta", 0);
  set_field_string(L, "platform", "MacOS");
  return 1;
}

}  // namespace

int GetCommandLine(vxVMState* L) {
  check_arg_count(L, 0, 0);
  vm_new_table(L);
  int table = vm_get_top(L);
  int n = 0;
  vxStartupConfig* config = get_command_line_info(L);
  // Without a startup configuration the list is simply empty and the count 0.
  for (vxUserArg* a = config ? config->userArgs : nullptr; a; a = a->next) {
    vm_new_table(L);
    set_field_string(L, "arg", a->name ? a->name : "");
    set_field_string(L, "param", a->value ? a->value : "");
    // The absolute index is needed because the entry's own table lies on top at this point.
    // Entries count from 0, and the second result is their number.
    vm_raw_set_index(L, table, n++);
  }
  vm_push_number(L, n);
  return 2;
}

int GetProgramInfo(vxVMState* L) {
  check_arg_count(L, 0, 0);
  vxStartupConfig* config = get_command_line_info(L);
  const char* executable = config ? config->executablePath : "";
  // A non-zero offset means that the applet is part of the executable, so there is no script path
  // and only two results follow: the kind and the executable. Otherwise the script path comes
  // between them as a third.
  if (g_appended_applet_offset != 0) {
    vm_push_number(L, PRGTYPE_PROGRAM);
    vm_push_string(L, executable);
    return 2;
  }
  vm_push_number(L, config && config->isApplet ? PRGTYPE_APPLET : PRGTYPE_SCRIPT);
  vm_push_string(L, config ? config->scriptPath : "");
  vm_push_string(L, executable);
  return 3;
}

namespace {

int GetSystemInfo(vxVMState* L) {
  check_arg_count(L, 0, 0);
  // The answer is an empty table.
  vm_new_table(L);
  return 1;
}

// --- the clipboard and URLs --------------------------------------------------

int SetClipboard(vxVMState* L) {
  check_arg_count(L, 2, 2);
  int kind = int_arg(L, 1);
  // Zeroed so that the fields which the chosen kind does not use are null or 0.
  vxClipboardData data{};
  if (kind == CLIPBOARD_TEXT) {
    // The cast is needed only because the field is not const; the text still belongs to the script
    // machine.
    data.text = const_cast<char*>(vmaux_check_string(L, 2, nullptr));
  } else if (kind == CLIPBOARD_IMAGE) {
    vxObjectId id;
    get_object_id(&id, L, 2);
    vxBrush* brush = nullptr;
    if (vxErrorCode rc = find_brush(id, &brush, 0)) return rc;
    // The brush's own pointers are passed, with no copy made here, and the brush stays their
    // owner.
    data.bitmap = brush->bitmap;
    data.mask = brush->mask;
    data.alpha = brush->alpha;
    data.width = brush->width;
    data.height = brush->height;
  } else {
    return ERR_WRONG_USAGE;
  }
  return os_set_clipboard(kind, &data);
}

int GetClipboard(vxVMState* L) {
  check_arg_count(L, 0, 0);
  vxClipboardData data{};
  int kind = CLIPBOARD_EMPTY;
  vxErrorCode rc = os_get_clipboard(&data, &kind);
  if (rc) {
    mem_free(data.text);
    bitmap_free(data.bitmap);
    alpha_free(data.alpha);
    return rc;
  }
  if (kind == CLIPBOARD_TEXT) {
    vm_push_number(L, kind);
    // The text is pushed before its buffer is freed in the next step.
    vm_push_string(L, data.text ? data.text : "");
    mem_free(data.text);
    return 2;
  }
  if (kind == CLIPBOARD_IMAGE) {
    vxNewObjectId nid{0, 1};
    vxBrush* brush = nullptr;
    // On success the new brush owns the bitmap, mask and alpha. Only on failure do they still
    // belong to this function, which then frees them.
    if ((rc = add_brush(&nid, data.width, data.height, nullptr, data.bitmap, -1, data.mask, data.alpha, &brush))) {
      bitmap_free(data.bitmap);
      mask_free(data.mask);
      alpha_free(data.alpha);
      return rc;
    }
    vm_push_number(L, kind);
    // The brush was made with an automatic identifier, so the script needs its handle to refer to
    // it.
    vm_push_light_userdata(L, brush->handle);
    return 2;
  }
  // For the other kinds, such as an empty clipboard, the script gets the kind alone.
  return push_number(L, kind);
}

int PeekClipboard(vxVMState* L) {
  check_arg_count(L, 0, 0);
  int kind = CLIPBOARD_EMPTY;
  // Asks only for the kind, without fetching the data or making a brush as GetClipboard does.
  if (vxErrorCode rc = os_peek_clipboard(&kind)) return rc;
  return push_number(L, kind);
}

int ClearClipboard(vxVMState* L) {
  check_arg_count(L, 0, 0);
  // The platform's code is the answer: 0 means success without results.
  return os_clear_clipboard();
}

int OpenURL(vxVMState* L) {
  check_arg_count(L, 1, 1);
  os_open_url(vmaux_check_string(L, 1, nullptr));
  return 0;
}

// The null entry marks the end and must stay last. DebugStr and DebugVal are further names for
// DebugPrint, and GetLastError is the one entry with a flag.
const vxFunctionEntry kSystemFunctions[] = {
    {"StartTimer", StartTimer},
    {"StopTimer", StopTimer},
    {"GetTimer", GetTimer},
    {"PauseTimer", PauseTimer},
    {"ResumeTimer", ResumeTimer},
    {"ResetTimer", ResetTimer},
    {"WaitTimer", WaitTimer},
    {"Wait", Wait},
    {"GetDate", GetDate},
    {"GetTime", GetTime},
    {"GetWeekday", GetWeekday},
    {"GetDateNum", GetDateNum},
    {"CompareDates", CompareDates},
    {"OpenCatalog", OpenCatalog},
    {"CloseCatalog", CloseCatalog},
    {"GetCatalogString", GetCatalogString},
    {"SystemRequest", SystemRequest},
    {"FileRequest", FileRequest},
    {"PathRequest", PathRequest},
    {"StringRequest", StringRequest},
    {"End", End},
    {"ExitOnError", ExitOnError},
    {"GetLastError", GetLastError, VM_NATIVE_READS_LAST_ERROR},
    {"GetErrorName", GetErrorName},
    {"Error", Error},
    {"DebugOutput", DebugOutput},
    {"DebugPrint", DebugPrint},
    {"DebugStr", DebugPrint},
    {"DebugVal", DebugPrint},
    {"GetMemoryInfo", GetMemoryInfo},
    {"GetType", GetType},
    {"IIf", IIf},
    {"GetConstant", GetConstant},
    {"ListItems", ListItems},
    {"InsertItem", InsertItem},
    {"RemoveItem", RemoveItem},
    {"Unpack", Unpack},
    {"Sort", Sort},
    {"IPairs", IPairs},
    {"Pairs", Pairs},
    {"NextItem", NextItem},
    {"GetMetaTable", GetMetaTable},
    {"SetMetaTable", SetMetaTable},
    {"RawEqual", RawEqual},
    {"RawGet", RawGet},
    {"RawSet", RawSet},
    {"GCInfo", GCInfo},
    {"CollectGarbage", CollectGarbage},
    {"GetVersion", GetVersion},
    {"GetCommandLine", GetCommandLine},
    {"GetProgramInfo", GetProgramInfo},
    {"GetSystemInfo", GetSystemInfo},
    {"SetClipboard", SetClipboard},
    {"GetClipboard", GetClipboard},
    {"PeekClipboard", PeekClipboard},
    {"ClearClipboard", ClearClipboard},
    {"OpenURL", OpenURL},
    {nullptr, nullptr},
};

// The null in the middle marks a number rather than a text. The enumerators keep these values in
// step with the code that compares them; the REQICON and HKEY numbers are written out, as no
// function here reads them.
const vxConstantEntry kSystemConstants[] = {
    {"SECONDS", nullptr, SECONDS},
    {"MILLISECONDS", nullptr, MILLISECONDS},
    {"TICKS", nullptr, TICKS},
    {"DATEYEAR", nullptr, DATEYEAR},
    {"DATEMONTH", nullptr, DATEMONTH},
    {"DATEDAY", nullptr, DATEDAY},
    {"DATETIME", nullptr, DATETIME},
    {"CHIPMEMORY", nullptr, CHIPMEMORY},
    {"FASTMEMORY", nullptr, FASTMEMORY},
    {"NIL", nullptr, TYPE_NIL},
    {"NUMBER", nullptr, TYPE_NUMBER},
    {"STRING", nullptr, TYPE_STRING},
    {"TABLE", nullptr, TYPE_TABLE},
    {"FUNCTION", nullptr, TYPE_FUNCTION},
    {"USERDATA", nullptr, TYPE_USERDATA},
    {"LIGHTUSERDATA", nullptr, TYPE_LIGHTUSERDATA},
    {"THREAD", nullptr, TYPE_THREAD},
    {"LONG", nullptr, DATA_LONG},
    {"FLOAT", nullptr, DATA_FLOAT},
    {"INTEGER", nullptr, DATA_INTEGER},
    {"SHORT", nullptr, DATA_SHORT},
    {"WORD", nullptr, DATA_WORD},
    {"BYTE", nullptr, DATA_BYTE},
    {"REQ_NORMAL", nullptr, REQ_NORMAL},
    {"REQ_MULTISELECT", nullptr, REQ_MULTISELECT},
    {"REQ_SAVEMODE", nullptr, REQ_SAVEMODE},
    {"REQICON_NONE", nullptr, 0},
    {"REQICON_INFORMATION", nullptr, 1},
    {"REQICON_ERROR", nullptr, 2},
    {"REQICON_WARNING", nullptr, 3},
    {"REQICON_QUESTION", nullptr, 4},
    {"PRGTYPE_SCRIPT", nullptr, PRGTYPE_SCRIPT},
    {"PRGTYPE_APPLET", nullptr, PRGTYPE_APPLET},
    {"PRGTYPE_PROGRAM", nullptr, PRGTYPE_PROGRAM},
    {"CLIPBOARD_EMPTY", nullptr, CLIPBOARD_EMPTY},
    {"CLIPBOARD_TEXT", nullptr, CLIPBOARD_TEXT},
    {"CLIPBOARD_IMAGE", nullptr, CLIPBOARD_IMAGE},
    {"CLIPBOARD_SOUND", nullptr, CLIPBOARD_SOUND},
    {"CLIPBOARD_UNKNOWN", nullptr, CLIPBOARD_UNKNOWN},
    {"HKEY_CLASSES_ROOT", nullptr, 0},
    {"HKEY_CURRENT_CONFIG", nullptr, 1},
    {"HKEY_LOCAL_MACHINE", nullptr, 2},
    {"HKEY_USERS", nullptr, 3},
    {"HKEY_CURRENT_USER", nullptr, 4},
    {nullptr, nullptr, 0},
};

}  // namespace

int GetLastError(vxVMState* L) {
  check_arg_count(L, 0, 0);
  return push_number(L, get_last_error());
}

vxErrorCode open_system_library(vxVMState* L) {
  vmaux_register_library(L, nullptr, kSystemFunctions, 0);
  // If the names cannot be registered, opening stops here with that code and the constants are not
  // added.
  if (vxErrorCode rc = register_library_names(kSystemFunctions, "system")) return rc;
  vmaux_register_constants(L, kSystemConstants);
  return 0;
}

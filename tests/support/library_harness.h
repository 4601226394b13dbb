// The script libraries over a script machine, opened as a run of the player
// opens them (platform, core, the 18 libraries, the settings handlers), so
// that tests call library functions through the machine's interface exactly
// as compiled scripts do, and read their results and error codes.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/types.h"
#include "vm/vm.h"

struct vxVMState;
struct vxStartupConfig;
struct vxAppletInfo;

namespace vxtest {

// An argument or a result: a number, a text, nil, a handle (light user
// data) or a table of fields (keys are texts, or numbers written "#0").
struct Arg {
  enum Kind { NUMBER, TEXT, NIL, HANDLE, TABLE, FUNCTION, BOOLEAN } kind = NIL;
  double number = 0;  // BOOLEAN: 0 or 1
  std::string text;
  void* handle = nullptr;
  std::vector<std::pair<std::string, Arg>> fields;
  vxNativeFunction function = nullptr;  // FUNCTION: a native function, or else
  int ref = -1;                         // a script function referenced in the machine's registry

  Arg() = default;
  Arg(int n) : kind(NUMBER), number(n) {}
  Arg(unsigned n) : kind(NUMBER), number(n) {}
  Arg(double n) : kind(NUMBER), number(n) {}
  Arg(const char* t) : kind(TEXT), text(t) {}
  Arg(const std::string& t) : kind(TEXT), text(t) {}
  Arg(std::nullptr_t) : kind(NIL) {}
  static Arg of_handle(void* p) {
    Arg a;
    a.kind = HANDLE;
    a.handle = p;
    return a;
  }
  // A native function, pushed as a function value (callbacks).
  static Arg of_function(vxNativeFunction fn) {
    Arg a;
    a.kind = FUNCTION;
    a.function = fn;
    return a;
  }
  static Arg table(std::vector<std::pair<std::string, Arg>> f) {
    Arg a;
    a.kind = TABLE;
    a.fields = std::move(f);
    return a;
  }
  static Arg boolean(bool b) {
    Arg a;
    a.kind = BOOLEAN;
    a.number = b ? 1 : 0;
    return a;
  }
  // A list: keys #0, #1 ...
  static Arg list(const std::vector<Arg>& items);
  // A field of a table result (nil when absent).
  const Arg& operator[](const std::string& key) const;
};

struct CallResult {
  vxErrorCode code = 0;  // 0, or the code the call returned or raised
  std::vector<Arg> values;
  const Arg& operator[](size_t i) const;
};

// The value at a stack index as an Arg (tables to a depth of four).
Arg read_value(vxVMState* L, int index);

// A call's outcome as one line of text, for tables of expected results:
// "error N" for a code, else the results joined by ", " (numbers "%.14g",
// texts in double quotes with bytes outside 0x20..0x7E as \xHH, nil "nil",
// "handle", tables as {key=value ...} sorted by key).
std::string result_text(const CallResult& r);

class Player {
 public:
  Player();
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  vxVMState* L = nullptr;
  vxStartupConfig* config = nullptr;
  vxAppletInfo* applet = nullptr;

  // Calls the library function by name (without regard to case).
  CallResult call(const char* name, const std::vector<Arg>& args = {});
  // Calls a function value (a FUNCTION result or load_function's).
  CallResult call_value(const Arg& function, const std::vector<Arg>& args = {});
  // Assembles a script function (its text in the test assembler's syntax)
  // into a FUNCTION value; a failing assembly fails the test.
  Arg load_function(const std::string& assembly);
  // The value of a registered constant.
  double constant(const char* name);
};

// A row of a table of library calls: the function, its arguments and the
// result_text the call must give.
struct CallCase {
  const char* function;
  std::vector<Arg> args;
  std::string expected;
};

// The result text of a call that returned or raised the code.
std::string failed(vxErrorCode code);

// Makes each call of the table on p and compares its result text; a
// mismatch names the call and its arguments.
void check_calls(Player& p, const std::vector<CallCase>& cases);

}  // namespace vxtest

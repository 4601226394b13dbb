/*
 * Brings up the engine's core, virtual machine and libraries inside a test, and lets the test call
 * library functions with plain C++ values. Arguments travel as Arg values, which push puts on the
 * machine's stack and read turns back into Args after the call. Results are compared as text, so
 * one expected string covers a whole result list or an error. A Player owns the machine, applet
 * and configuration, and its calls restore the stack height they found.
 */
#include "support/library_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/applet.h"
#include "core/library.h"
#include "core/mem.h"
#include "core/settings.h"
#include "core/startup.h"
#include "display/shutdown.h"
#include "osdep/os.h"
#include "sound/sound.h"
#include "sound/sound_library.h"
#include "vm/internal.h"
#include "vm/vm.h"
#include "vm/vmaux.h"
#include "vxasm/vxasm.h"

namespace vxtest {

namespace {

// Lookups that find nothing return a reference to this object, so it has to outlive each call.
const Arg kNil;

// Leaves exactly one value on the stack for each kind. The table case relies on that: after the
// key and the value the table sits at -3, also when the value is a nested table.
void push(vxVMState* L, const Arg& a) {
  switch (a.kind) {
    case Arg::NUMBER: vm_push_number(L, a.number); break;
    case Arg::TEXT: vm_push_lstring(L, a.text.data(), a.text.size()); break;
    case Arg::HANDLE: vm_push_light_userdata(L, a.handle); break;
    case Arg::FUNCTION:
      // Without a C function, the Arg stands for a function stored in the registry by read or
      // load_function.
      if (a.function) vm_push_cclosure(L, a.function, 0);
      else vm_raw_get_index(L, VM_REGISTRYINDEX, a.ref);
      break;
    case Arg::BOOLEAN:
      // The stack interface has no boolean push (scripts make none; the
      // machine's own code does): written straight onto the stack.
      vm_check_stack(L, 1);
      set_boolean(L->top, a.number != 0);
      ++L->top;
      break;
    case Arg::TABLE:
      vm_new_table(L);
      for (const auto& f : a.fields) {
        // A leading '#' marks a number key: "#1.5" becomes the number 1.5, while "1.5" stays a
        // string key.
        if (!f.first.empty() && f.first[0] == '#') vm_push_number(L, std::stod(f.first.substr(1)));
        else vm_push_string(L, f.first.c_str());
        push(L, f.second);
        vm_set_table(L, -3);
      }
      break;
    default: vm_push_nil(L); break;
  }
}

Arg read(vxVMState* L, int index, int depth = 0) {
  // The index is made absolute because the pushes below would shift what a negative one points at.
  if (index < 0) index = vm_get_top(L) + index + 1;
  switch (vm_type(L, index)) {
    case VM_TNUMBER: return Arg(vm_to_number(L, index));
    case VM_TSTRING: return Arg(std::string(vm_to_string(L, index), vm_string_length(L, index)));
    case VM_TLIGHTUSERDATA: return Arg::of_handle(const_cast<void*>(vm_to_pointer(L, index)));
    case VM_TBOOLEAN: return Arg::boolean(vm_to_boolean(L, index) != 0);
    case VM_TFUNCTION: {
      Arg f;
      f.kind = Arg::FUNCTION;
      vm_push_value(L, index);
      // The registry reference keeps the function alive after the stack is cut back, so that a
      // test can hand it to call_value later.
      f.ref = vmaux_ref(L, VM_REGISTRYINDEX);
      return f;
    }
    case VM_TTABLE: {
      Arg t = Arg::table({});
      // The outermost table has depth 0; one at depth 5 comes back empty. This also ends the
      // recursion for a table that contains itself.
      if (depth > 4) return t;
      vm_push_nil(L);
      // Each round finds the key at -2 and the value at -1. Only the value is popped, since
      // vm_next needs the key to find the next entry.
      while (vm_next(L, index)) {
        std::string key;
        // Number keys get the '#' form that push understands: 3 becomes "#3". A key that is
        // neither number nor string is recorded under an empty name.
        if (vm_type(L, -2) == VM_TNUMBER) {
          char b[32];
          std::snprintf(b, sizeof b, "#%.14g", vm_to_number(L, -2));
          key = b;
        } else if (vm_type(L, -2) == VM_TSTRING) {
          key = vm_to_string(L, -2);
        }
        t.fields.emplace_back(key, read(L, vm_get_top(L), depth + 1));
        vm_pop(L, 1);
      }
      return t;
    }
    default: return Arg();
  }
}

std::string lower(const char* s) {
  std::string r(s);
  for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace

Arg read_value(vxVMState* L, int index) { return read(L, index); }

// Numbering starts at 0, so two items become "#0" and "#1".
Arg Arg::list(const std::vector<Arg>& items) {
  Arg a = table({});
  for (size_t i = 0; i < items.size(); ++i) a.fields.emplace_back("#" + std::to_string(i), items[i]);
  return a;
}

const Arg& Arg::operator[](const std::string& key) const {
  for (const auto& f : fields)
    if (f.first == key) return f.second;
  return kNil;
}

const Arg& CallResult::operator[](size_t i) const { return i < values.size() ? values[i] : kNil; }

namespace {

std::string arg_text(const Arg& a) {
  char b[64];
  switch (a.kind) {
    case Arg::NUMBER: std::snprintf(b, sizeof b, "%.14g", a.number); return b;
    case Arg::TEXT: {
      std::string t = "\"";
      for (unsigned char c : a.text) {
        // Quotes, backslashes and bytes outside printable ASCII become hex, so a newline shows as
        // \x0A and the text stays on one line.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
          t += char(c);
        } else {
          std::snprintf(b, sizeof b, "\\x%02X", c);
          t += b;
        }
      }
      return t + "\"";
    }
    case Arg::HANDLE: return "handle";
    case Arg::TABLE: {
      std::vector<std::pair<std::string, Arg>> fields = a.fields;
      // Fields are sorted because a table's traversal order is not something to rely on. Number
      // keys come first, by value, so "#2" precedes "#10", which a text comparison would reverse.
      std::sort(fields.begin(), fields.end(), [](const auto& x, const auto& y) {
        bool xn = !x.first.empty() && x.first[0] == '#', yn = !y.first.empty() && y.first[0] == '#';
        if (xn && yn) return std::stod(x.first.substr(1)) < std::stod(y.first.substr(1));
        return xn != yn ? xn : x.first < y.first;
      });
      std::string t = "{";
      for (size_t i = 0; i < fields.size(); ++i)
        t += (i ? " " : "") + fields[i].first + "=" + arg_text(fields[i].second);
      return t + "}";
    }
    default: return "nil";
  }
}

}  // namespace

// An error hides any values, so the message is not compared. The number 1 and the text a give 1,
// "a"; a call without results gives an empty string.
std::string result_text(const CallResult& r) {
  if (r.code) return "error " + std::to_string(r.code);
  std::string t;
  for (size_t i = 0; i < r.values.size(); ++i) t += (i ? ", " : "") + arg_text(r.values[i]);
  return t;
}

// Matches the error form of result_text, for use as an expected value.
std::string failed(vxErrorCode code) { return "error " + std::to_string(code); }

void check_calls(Player& p, const std::vector<CallCase>& cases) {
  for (const CallCase& c : cases) {
    std::string where = c.function;
    // Each argument is wrapped as a successful one-value result to reuse the formatting. As the
    // check below is an EXPECT, a failing case does not stop the later ones.
    for (const Arg& a : c.args) where += " " + result_text({0, {a}});
    EXPECT_EQ(result_text(p.call(c.function, c.args)), c.expected) << where;
  }
}

Player::Player() {
  EXPECT_EQ(os_init(), 0);
  config = static_cast<vxStartupConfig*>(mem_alloc(sizeof(vxStartupConfig), 1));
  applet = static_cast<vxAppletInfo*>(mem_alloc(sizeof(vxAppletInfo), 1));
  applet_set_display_defaults(applet);
  L = vm_open();
  EXPECT_EQ(core_init(), 0);
  // Both pointers are in the registry before the first library opens, so that an open function can
  // look them up.
  vmaux_registry_set_pointer(L, "applet", applet);
  vmaux_registry_set_pointer(L, "clargs", config);
  for (const vxLibraryEntry* lib = g_library_table; lib->name; ++lib) {
    vm_push_value(L, VM_GLOBALSINDEX);
    EXPECT_EQ(lib->open(L), 0) << lib->name;
    // Drops the globals table and anything the open function left, so each library starts from an
    // empty stack.
    vm_set_top(L, 0);
  }
  add_settings_setter(graphics_settings_setter);
  add_settings_setter(sound_set_attribute);
  add_settings_getter(graphics_settings_getter);
  add_settings_getter(sound_get_attribute);
}

Player::~Player() {
  // The libraries' teardowns come first, while the machine and the core still exist. os_shutdown
  // comes last, as os_init came first.
  for (size_t i = 0; i < g_library_teardown_count; ++i) g_library_teardowns[i].fn();
  core_free();
  applet_free_contents(applet);
  mem_free(applet);
  vm_close(L);
  mem_free(config);
  os_shutdown();
}

CallResult Player::call(const char* name, const std::vector<Arg>& args) {
  CallResult r;
  int base = vm_get_top(L);
  // Functions are looked up by lower-case name, so a test may spell them in any case.
  std::string key = lower(name);
  vm_push_string(L, key.c_str());
  vm_get_table(L, VM_GLOBALSINDEX);
  EXPECT_EQ(vm_type(L, -1), VM_TFUNCTION) << name << " is not registered";
  for (const Arg& a : args) push(L, a);
  // The -1 asks for all results, and everything above base is then read, so the number of results
  // need not be known beforehand. On an error, values holds what the failed call left there, such
  // as its message.
  r.code = vm_pcall(L, int(args.size()), -1, 0);
  for (int i = base + 1; i <= vm_get_top(L); ++i) r.values.push_back(read(L, i));
  vm_set_top(L, base);
  return r;
}

// Same as call, but for a function held as an Arg, such as one from load_function or one a library
// returned.
CallResult Player::call_value(const Arg& function, const std::vector<Arg>& args) {
  CallResult r;
  int base = vm_get_top(L);
  push(L, function);
  EXPECT_EQ(vm_type(L, -1), VM_TFUNCTION);
  for (const Arg& a : args) push(L, a);
  r.code = vm_pcall(L, int(args.size()), -1, 0);
  for (int i = base + 1; i <= vm_get_top(L); ++i) r.values.push_back(read(L, i));
  vm_set_top(L, base);
  return r;
}

Arg Player::load_function(const std::string& assembly) {
  vxasm::Result r = vxasm::assemble(assembly);
  EXPECT_TRUE(r.ok) << r.error;
  // The chunk points into r's bytes, so r must live until vm_load has returned.
  vxMemoryChunk chunk{r.chunk.data(), r.chunk.size(), 0};
  Arg f;
  f.kind = Arg::FUNCTION;
  if (vm_load(L, memory_chunk_reader, &chunk, nullptr) != 0) {
    ADD_FAILURE() << "the assembled function does not load";
    // The Arg returned here has no registry reference and must not be called; the test is already
    // marked as failed.
    return f;
  }
  f.ref = vmaux_ref(L, VM_REGISTRYINDEX);
  return f;
}

double Player::constant(const char* name) {
  const char* s = nullptr;
  double n = 0;
  // An unknown name records a failure but does not end the test.
  EXPECT_TRUE(vmaux_find_constant(L, name, &s, &n)) << name;
  return n;
}

}  // namespace vxtest

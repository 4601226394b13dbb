// Library registration: function and constant tables under lower-cased
// names (script names are case-insensitive), the list of registered
// libraries for error reports and the name dump, and constant lookup.
#include "core/library.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/mem.h"
#include "vm/services.h"
#include "vm/vmaux.h"

namespace {

// One registered library. The function table is borrowed and must outlive the node; the name is a
// copy, cut to 63 characters.
struct vxLibraryNames {
  vxLibraryNames* next;
  const vxFunctionEntry* functions;
  char name[64];
};

vxLibraryNames* g_names = nullptr;
// Points at the link to fill next: g_names while the list is empty, then the last node's next.
// Appending thus keeps registration order without a walk.
vxLibraryNames** g_names_tail = &g_names;

// The most characters parse_constant takes after the '#'.
constexpr size_t kMaxConstantName = 64;

std::string lower(const char* s) {
  std::string out(s);
  // The cast is needed because tolower is undefined for negative char values other than EOF.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Pushes registry "constants", creating it when create is set; false when
// it is missing (nothing pushed).
bool push_constants(vxVMState* L, bool create) {
  vm_push_string_nogc(L, "constants");
  vm_raw_get(L, VM_REGISTRYINDEX);
  if (vm_type(L, -1) == VM_TTABLE) return true;
  vm_pop(L, 1);
  if (!create) return false;
  vm_new_table_nogc(L);
  vm_push_string_nogc(L, "constants");
  // The store takes key and value off the stack, so a second reference goes in and the first stays
  // for the caller.
  vm_push_value(L, -2);
  vm_raw_set(L, VM_REGISTRYINDEX);
  return true;
}

}  // namespace

char* str_to_lower(char* text) {
  for (char* p = text; *p; ++p) *p = char(std::tolower(static_cast<unsigned char>(*p)));
  return text;
}

// On entry the nup upvalues are on top, and without a libname the table to fill lies right below
// them. The upvalues are popped at the end and the filled table stays on top.
void vmaux_register_library(vxVMState* L, const char* libname, const vxFunctionEntry* functions, int nup) {
  if (libname) {
    vm_push_string_nogc(L, libname);
    vm_get_table(L, VM_GLOBALSINDEX);
    // A table that already exists under this name is extended, so several registrations can add to
    // one library.
    if (vm_type(L, -1) != VM_TTABLE) {
      vm_pop(L, 1);
      vm_new_table_nogc(L);
      vm_push_string_nogc(L, libname);
      vm_push_value(L, -2);
      vm_set_table(L, VM_GLOBALSINDEX);
    }
    // Moves the library table below the upvalues, which gives the same layout as a call without a
    // libname.
    vm_insert(L, -(nup + 1));
  }
  for (const vxFunctionEntry* f = functions; f->name; ++f) {
    std::string name = lower(f->name);
    vm_push_string_nogc(L, name.c_str());
    // The index can stay constant because each push moves the stack by one. With nup 2, -3 is the
    // first upvalue and, after that push, the second.
    for (int i = 0; i < nup; ++i) vm_push_value(L, -(nup + 1));
    vm_push_cclosure(L, f->function, nup);
    if (f->flags) vm_set_native_flags(L, -1, f->flags);
    // Above the table lie nup upvalues, the name and the closure: with nup 2 the table is at -5.
    vm_set_table(L, -(nup + 3));
  }
  vm_pop(L, nup);
}

// Names are stored in lower case, so a later entry that differs only in case replaces the earlier
// one.
void vmaux_register_constants(vxVMState* L, const vxConstantEntry* constants) {
  push_constants(L, true);
  for (const vxConstantEntry* c = constants; c->name; ++c) {
    std::string name = lower(c->name);
    vm_push_string_nogc(L, name.c_str());
    if (c->str) vm_push_string_nogc(L, c->str);
    else vm_push_number(L, c->number);
    vm_raw_set(L, -3);
  }
  vm_pop(L, 1);
}

vxErrorCode register_library_names(const vxFunctionEntry* functions, const char* name) {
  // The zero fill makes next null, the end mark that each walk of the list needs.
  auto* node = static_cast<vxLibraryNames*>(mem_alloc(sizeof(vxLibraryNames), 1));
  if (!node) return ERR_OUT_OF_MEMORY;
  node->functions = functions;
  std::snprintf(node->name, sizeof node->name, "%s", name);
  *g_names_tail = node;
  g_names_tail = &node->next;
  return 0;
}

void free_library_names() {
  while (g_names) {
    vxLibraryNames* next = g_names->next;
    mem_free(g_names);
    g_names = next;
  }
  // Without this the tail would still point into a freed node, and the next registration would
  // write there.
  g_names_tail = &g_names;
}

// The first match in registration order wins. The result points into the library's own table, so
// the caller must not free it.
const char* registered_function_spelling(const char* name) {
  for (vxLibraryNames* n = g_names; n; n = n->next)
    for (const vxFunctionEntry* f = n->functions; f->name; ++f)
      if (strcasecmp(f->name, name) == 0) return f->name;
  return nullptr;
}

const char* registered_function_spelling(vxNativeFunction fn) {
  for (vxLibraryNames* n = g_names; n; n = n->next)
    for (const vxFunctionEntry* f = n->functions; f->name; ++f)
      if (f->function == fn) return f->name;
  return nullptr;
}

// The outputs are written only when a constant is found. A number sets *out_string to null, while
// a string leaves *out_number alone, so callers test *out_string to tell the two apart.
int vmaux_find_constant(vxVMState* L, const char* name, const char** out_string, double* out_number) {
  if (!push_constants(L, false)) return 0;
  std::string key = lower(name);
  vm_push_lstring(L, key.data(), key.size());
  vm_raw_get(L, -2);
  int t = vm_type(L, -1);
  int found = 0;
  if (t == VM_TNUMBER) {
    *out_number = vm_to_number(L, -1);
    *out_string = nullptr;
    found = 1;
  } else if (t == VM_TSTRING) {
    *out_string = vm_to_string(L, -1);  // anchored in the constants table
    found = 1;
  }
  // Takes off the value and the constants table, whether or not the name was found.
  vm_pop(L, 2);
  return found;
}

vxErrorCode parse_constant(vxVMState* L, const char* text, int* out_length, const char** out_string,
                           double* out_number) {
  if (text[0] != '#') return ERR_WRONG_USAGE;
  unsigned char first = static_cast<unsigned char>(text[1]);
  if (!std::isalpha(first) && first != '_') return ERR_GENERAL_SYNTAX_ERROR;
  // The first character after '#' has passed its stricter test, so counting starts at 1. For
  // "#RED+1" the loop stops at '+' with n = 3, and the length is 4 with the '#'.
  size_t n = 1;
  while (n < kMaxConstantName) {
    unsigned char c = static_cast<unsigned char>(text[1 + n]);
    if (!std::isalnum(c) && c != '_' && c != '!' && c != '$') break;
    ++n;
  }
  // Set before the look-up, so it holds the length even when the constant turns out to be unknown.
  if (out_length) *out_length = int(n + 1);
  std::string name(text + 1, n);
  if (!vmaux_find_constant(L, name.c_str(), out_string, out_number)) return ERR_CONSTANT_NOT_FOUND;
  return 0;
}

void dump_function_names(const char* file_name) {
  FILE* f = std::fopen(file_name, "w");
  if (!f) return;
  for (vxLibraryNames* n = g_names; n; n = n->next) {
    // The row count is printed ahead of the names, so the table is walked twice.
    unsigned long rows = 0;
    for (const vxFunctionEntry* e = n->functions; e->name; ++e) ++rows;
    std::fprintf(f, "::%s\n%lu\n", n->name, rows);
    for (const vxFunctionEntry* e = n->functions; e->name; ++e) std::fprintf(f, "%s\n", e->name);
  }
  std::fputs("::end\n", f);
  std::fclose(f);
}

void dump_constant_names(vxVMState* L, const char* file_name) {
  FILE* f = std::fopen(file_name, "w");
  if (!f) return;
  if (push_constants(L, false)) {
    // A nil key starts the walk. Popping only the value in each round leaves the key that vm_next
    // needs to continue; after the last round just the constants table is left to pop.
    vm_push_nil(L);
    while (vm_next(L, -2)) {
      // The key is a string already: printing it does not disturb the walk.
      std::fprintf(f, "%s\n", vm_to_string(L, -2));
      vm_pop(L, 1);
    }
    vm_pop(L, 1);
  }
  std::fclose(f);
}

namespace {
// Error reports name a native function as its library table spells it.
[[maybe_unused]] const bool g_names_looked_up =
    (vm_set_native_name_lookup([](const char* name) { return registered_function_spelling(name); }), true);
}  // namespace

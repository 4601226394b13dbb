// Helpers for tests that use the machine's internal operations.
#pragma once

#include <cstring>

#include "vm/internal.h"

namespace vxtest {

// Runs f() in a protected run of L; the code that ended it, 0 after a normal end.
template <typename F>
vxErrorCode protect(vxVMState* L, F&& f) {
  using Fn = std::remove_reference_t<F>;
  return vm_run_protected(
      L, [](vxVMState*, void* ud) { (*static_cast<Fn*>(ud))(); }, &f);
}

inline vxValue num(double n) {
  vxValue v;
  set_number(&v, n);
  return v;
}
inline vxValue nil() {
  vxValue v;
  set_nil(&v);
  return v;
}
inline vxValue str(vxVMState* L, const char* s) {
  vxValue v;
  set_object(&v, vm_intern_cstring(L, s), VT_STRING);
  return v;
}
inline vxValue str(vxVMState* L, const char* s, size_t n) {
  vxValue v;
  set_object(&v, vm_intern_string(L, s, n), VT_STRING);
  return v;
}
inline vxValue tab(vxTable* t) {
  vxValue v;
  set_object(&v, t, VT_TABLE);
  return v;
}

// A machine opened for one test and closed at its end.
struct RawVM {
  vxVMState* L = vm_open();
  ~RawVM() { vm_close(L); }
  // Anchors a value in the registry so the collector keeps it.
  void anchor(const vxValue& v) {
    vm_ensure_stack(L, 1);
    *L->top++ = v;
  }
};

}  // namespace vxtest

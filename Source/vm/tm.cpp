// Metamethods: the event names, the per-metatable cache of absent events,
// and the general get and set that follow __index and __newindex.
#include "core/messages.h"
#include "vm/internal.h"

namespace {

// Looks up and calls metamethods, and does the reads and writes that fall back on them. tm_init
// has to run first: tm_get_by_value finds handlers by the interned names it stores, at the
// positions they have in this list, so the order here must match vxEvent. get_field and
// vm_set_field try the raw slot, then the handler; a function is called, anything else becomes the
// next object to try. A call can move the value stack, so a result address inside it is kept as an
// offset meanwhile.
const char* const kEventNames[TM_N] = {"__index", "__newindex", "__gc",  "__mode",   "__eq",  "__add",
                                       "__sub",   "__mul",      "__div", "__divint", "__mod", "__lsh",
                                       "__rsh",   "__or",       "__and", "__xor",    "__pow", "__unm",
                                       "__not",   "__lt",       "__le",  "__concat", "__call"};

// Ends the walk when handlers form a ring, such as two tables that are each other's __index.
constexpr int kMaxTagLoop = 101;

bool in_stack(vxVMState* L, const vxValue* p) { return p >= L->stack && p < L->stack + L->stacksize; }

}  // namespace

void tm_init(vxVMState* L) {
  for (int i = 0; i < TM_N; i++) {
    L->G->tmname[i] = vm_intern_cstring(L, kEventNames[i]);
    L->G->tmname[i]->marks |= MARK_FIXED;
  }
}

// Absence is noted as a bit in the metatable's flags: event 1 sets 0x02. The cast keeps eight
// bits, so events from 8 up leave no note. Absence is answered with null here, but with a nil
// value by tm_get_by_value.
const vxValue* tm_get(vxTable* events, vxEvent event, vxString* ename) {
  const vxValue* tm = table_get_str(events, ename);
  if (tm->tt == VT_NIL) {
    events->flags |= uint8_t(1u << event);
    return nullptr;
  }
  return tm;
}

vxTable* value_metatable(vxVMState*, const vxValue* o) {
  switch (o->tt) {
    case VT_TABLE: return table_of(o)->metatable;
    case VT_USERDATA: return userdata_of(o)->metatable;
    default: return nullptr;
  }
}

const vxValue* tm_get_by_value(vxVMState* L, const vxValue* o, vxEvent event) {
  vxTable* mt = value_metatable(L, o);
  if (!mt) return &g_absent;
  return table_get_str(mt, L->G->tmname[event]);
}

void vm_call_tm_result(vxVMState* L, const vxValue* f, const vxValue* a, const vxValue* b, vxValue* result) {
  bool on_stack = in_stack(L, result);
  ptrdiff_t r = on_stack ? save_stack(L, result) : 0;
  // The operands may lie in the stack that vm_ensure_stack can move, so they are copied before it
  // runs.
  vxValue fv = *f, av = *a, bv = *b;
  vm_ensure_stack(L, 3);
  L->top[0] = fv;
  L->top[1] = av;
  L->top[2] = bv;
  L->top += 3;
  vm_call_value(L, L->top - 3, 1);
  // The handler may have grown the stack, which makes the address taken before the call stale.
  if (on_stack) result = restore_stack(L, r);
  L->top--;
  *result = *L->top;
}

void vm_call_tm_noresult(vxVMState* L, const vxValue* f, const vxValue* a, const vxValue* b, const vxValue* c) {
  vxValue fv = *f, av = *a, bv = *b, cv = *c;
  vm_ensure_stack(L, 4);
  L->top[0] = fv;
  L->top[1] = av;
  L->top[2] = bv;
  L->top[3] = cv;
  L->top += 4;
  vm_call_value(L, L->top - 4, 0);
}

// The general get: follows __index through up to 101 objects. Answers false
// when nothing was found at all (result nil).
static bool get_field(vxVMState* L, const vxValue* t, const vxValue* key, vxValue* result) {
  vxValue cur = *t;
  vxValue k = *key;
  for (int loop = 0; loop < kMaxTagLoop; loop++) {
    const vxValue* tm;
    if (cur.tt == VT_TABLE) {
      vxTable* h = table_of(&cur);
      const vxValue* v = table_get(h, &k);
      if (v->tt != VT_NIL) {
        *result = *v;
        return true;
      }
      tm = tm_fast(L->G, h->metatable, TM_INDEX);
      if (!tm) {
        set_nil(result);
        return false;
      }
    } else {
      tm = tm_get_by_value(L, &cur, TM_INDEX);
      // In the first round the error gets the caller's own pointer, because cur is a local copy
      // outside the script stack.
      if (tm->tt == VT_NIL) vm_type_error(L, loop == 0 ? t : &cur, ERR_TABLE_NOT_FOUND, "{}");
    }
    if (tm->tt == VT_FUNCTION) {
      vm_call_tm_result(L, tm, &cur, &k, result);
      // A handler's answer counts as found even when it is nil.
      return true;
    }
    cur = *tm;
  }
  set_error_string("#1");
  vm_raise(L, ERR_LIMIT_REACHED);
}

void vm_get_field_to(vxVMState* L, const vxValue* t, const vxValue* key, vxValue* result) {
  bool on_stack = in_stack(L, result);
  ptrdiff_t r = on_stack ? save_stack(L, result) : 0;
  vxValue v;
  // The value lands in a local first, since a handler run inside get_field can move the stack that
  // result points into.
  get_field(L, t, key, &v);
  if (on_stack) result = restore_stack(L, r);
  *result = v;
}

bool vm_get_field_found(vxVMState* L, const vxValue* t, const vxValue* key, vxValue* result) {
  bool on_stack = in_stack(L, result);
  ptrdiff_t r = on_stack ? save_stack(L, result) : 0;
  vxValue v;
  bool found = get_field(L, t, key, &v);
  if (on_stack) result = restore_stack(L, r);
  *result = v;
  return found;
}

void vm_set_field(vxVMState* L, const vxValue* t, const vxValue* key, const vxValue* val) {
  vxValue cur = *t;
  vxValue k = *key;
  vxValue v = *val;
  for (int loop = 0;;) {
    const vxValue* tm;
    if (cur.tt == VT_TABLE) {
      vxTable* h = table_of(&cur);
      vxValue* slot = table_set(L, h, &k);
      // A slot that already holds a value is overwritten without asking __newindex; the handler is
      // consulted just for a nil slot.
      if (slot->tt != VT_NIL || (tm = tm_fast(L->G, h->metatable, TM_NEWINDEX)) == nullptr) {
        *slot = v;
        return;
      }
    } else {
      tm = tm_get_by_value(L, &cur, TM_NEWINDEX);
      if (tm->tt == VT_NIL) vm_type_error(L, loop == 0 ? t : &cur, ERR_TABLE_NOT_FOUND, "{}");
    }
    if (tm->tt == VT_FUNCTION) {
      vm_call_tm_noresult(L, tm, &cur, &k, &v);
      return;
    }
    // Counting after the step gives the same limit as in get_field: the 101st object without an
    // end to the walk raises.
    if (++loop >= kMaxTagLoop) {
      set_error_string("#2");
      vm_raise(L, ERR_LIMIT_REACHED);
    }
    cur = *tm;
  }
}

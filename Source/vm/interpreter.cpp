// The interpreter: runs the bytecode of script functions on a register
// machine. Dispatch is a computed goto over a 64-entry table; pc, the frame
// base and the constants live in locals and are reloaded after anything that
// can call out (the stack and the call records may move then).
// Each opcode ends in its own indirect jump (threaded dispatch predicts
// far better than one shared jump); keep GCC from merging those tails.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-crossjumping", "no-gcse")
#endif

#include <cmath>
#include <cstdio>
#include <string>

#include "core/messages.h"
#include "vm/arith.h"
#include "vm/convert.h"
#include "vm/internal.h"
#include "vm/run_state.h"

#if defined(__GNUC__)
#define VX_LIKELY(x) __builtin_expect(!!(x), 1)
#define VX_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define VX_LIKELY(x) (x)
#define VX_UNLIKELY(x) (x)
#endif

const uint8_t g_opcode_modes[NUM_OPCODES] = {
#define VX_OPCODE_MODE(name, mode) mode,
    VX_OPCODES(VX_OPCODE_MODE)
#undef VX_OPCODE_MODE
};

const char* const g_opcode_names[NUM_OPCODES] = {
#define VX_OPCODE_NAME(name, mode) #name,
    VX_OPCODES(VX_OPCODE_NAME)
#undef VX_OPCODE_NAME
};

namespace {

// The error text of a missing table field: a string key in double quotes, a
// number key as "%g".
[[noreturn]] void field_not_initialized(vxVMState* L, const vxValue* key) {
  std::string text;
  if (key->tt == VT_STRING) {
    text = "\"";
    text += string_of(key)->data();
    text += "\"";
  } else if (key->tt == VT_NUMBER) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", key->v.n);
    text = buffer;
  } else {
    text = "?";
  }
  set_error_string(text.c_str());
  vm_raise(L, ERR_FIELD_NOT_INITIALIZED);
}

// R[B][key] with R[B] a table whose raw entry is nil.
void getindex_miss(vxVMState* L, const vxValue* t, const vxValue* key, vxValue* ra) {
  const vxValue* tm = tm_fast(L->G, table_of(t)->metatable, TM_INDEX);
  if (!tm) field_not_initialized(L, key);
  if (tm->tt == VT_FUNCTION) {
    vm_call_tm_result(L, tm, t, key, ra);
    return;
  }
  if (tm->tt == VT_TABLE) {
    // The common class lookup: the key sits right in the __index table.
    const vxValue* v = table_get(table_of(tm), key);
    if (v->tt != VT_NIL) {
      *ra = *v;
      return;
    }
  }
  vxValue k = *key;
  if (!vm_get_field_found(L, tm, key, ra)) field_not_initialized(L, &k);
}

// Indexing a value that is no table: its __index, else 1132.
void index_nontable(vxVMState* L, const vxValue* t, const vxValue* key, vxValue* ra) {
  const vxValue* tm = tm_get_by_value(L, t, TM_INDEX);
  if (tm->tt == VT_NIL) vm_type_error(L, t, ERR_TABLE_NOT_FOUND, "{}");
  if (tm->tt == VT_FUNCTION) {
    vm_call_tm_result(L, tm, t, key, ra);
    return;
  }
  vm_get_field_to(L, tm, key, ra);
}

// A nil raw entry of a globals table or a METHOD lookup: __index, no error.
void lookup_miss(vxVMState* L, const vxValue* t, const vxValue* key, vxValue* ra) {
  const vxValue* tm = tm_fast(L->G, table_of(t)->metatable, TM_INDEX);
  if (!tm) {
    set_nil(ra);
    return;
  }
  if (tm->tt == VT_FUNCTION) {
    vm_call_tm_result(L, tm, t, key, ra);
    return;
  }
  if (tm->tt == VT_TABLE && key->tt == VT_STRING) {
    // The common method lookup: the key sits right in the __index table.
    const vxValue* v = table_get_str(table_of(tm), string_of(key));
    if (v->tt != VT_NIL) {
      *ra = *v;
      return;
    }
  }
  vm_get_field_to(L, tm, key, ra);
}

// Fills the method cache entry of constant kc of p: an object whose
// metatable is mt and that has no entry of its own finds *v in the class
// table cls. The two tables are watched from now on.
__attribute__((noinline)) void remember_method(vxVMState* L, vxPrototype* p, int kc, vxTable* mt, vxTable* cls,
                                               const vxValue* v) {
  vxValue value = *v;
  if (!p->mcache) {
    auto* mc = static_cast<vxMethodCache*>(vm_alloc_vector(L, size_t(p->sizek), sizeof(vxMethodCache)));
    for (int j = 0; j < p->sizek; j++) mc[j].mt = nullptr;
    p->mcache = mc;
  }
  mt->watched = 1;
  cls->watched = 1;
  vxMethodCache* e = p->mcache + kc;
  e->mt = mt;
  e->epoch = L->G->cache_epoch;
  e->value = value;
}

// Moves the results of a call that has just ended, those from `from` up to
// top, into the caller's frame at res (where the function stood): wanted
// of them, nils for those missing, or all of them when wanted is -1. A
// fixed count leaves the caller's frame top (ci, the caller's record) as
// the stack top, an open one the top just past the last result. The common
// counts, one (a value in an expression) and none (a call as a statement),
// take no loop.
[[gnu::always_inline]] inline void move_results(vxVMState* L, vxValue* res, const vxValue* from, const vxValue* top,
                                                int wanted, const vxCallInfo* ci) {
  if (wanted == 1) {
    if (from < top) *res = *from;
    else set_nil(res);
    L->top = ci->top;
  } else if (wanted == 0) {
    L->top = ci->top;
  } else {
    int w = wanted;
    while (w != 0 && from < top) {
      *res++ = *from++;
      w--;
    }
    while (w-- > 0) set_nil(res++);
    L->top = wanted >= 0 ? ci->top : res;
  }
}

void unary_tm(vxVMState* L, const vxValue* rb, vxValue* ra, vxEvent e) {
  const vxValue* tm = tm_get_by_value(L, rb, e);
  if (tm->tt != VT_FUNCTION) vm_raise(L, ERR_WRONG_OPERATOR);
  vm_call_tm_result(L, tm, rb, &g_absent, ra);
}

// Converts a for-loop limit or step in place: nil is 0, a numeric string
// its number; anything else is an error.
void forloop_number(vxVMState* L, vxValue* o) {
  if (o->tt == VT_NUMBER) return;
  vxValue tmp;
  const vxValue* n = value_to_number(o, &tmp);
  if (!n) vm_raise(L, ERR_VALUE_EXPECTED);
  set_number(o, n->v.n);
}

int line_of(const vxPrototype* p, int index) {
  if (!p->lineinfo || index < 0 || index >= p->sizelineinfo) return 0;
  return p->lineinfo[index];
}

// Whether the line hook runs at pc (past the fetched instruction), last being
// where it last ran in this frame: on a new line, after a backward jump, and
// when last does not lie in the function (a first step, or a stale record).
inline bool line_hook_due(const vxPrototype* p, const uint32_t* pc, const uint32_t* last, int newline) {
  uintptr_t lo = reinterpret_cast<uintptr_t>(p->code), hi = reinterpret_cast<uintptr_t>(p->code + p->sizecode);
  uintptr_t at = reinterpret_cast<uintptr_t>(last);
  if (at <= lo || at > hi) return true;
  return pc <= last || newline != line_of(p, int(last - p->code) - 1);
}

// The line-hook step after a fetch (pc points past the fetched instruction).
void line_step(vxVMState* L, const uint32_t* pc) {
  vxCallInfo* ci = L->ci;
  const vxPrototype* p = ci_func(ci)->p;
  int npc = int(pc - p->code) - 1;
  int newline = line_of(p, npc);
  if (!L->hookinit) {
    vm_init_hooks(L);
    return;
  }
  if (npc == 0) ci->hookpc = pc;
  if (line_hook_due(p, pc, ci->hookpc, newline)) {
    vm_call_hook(L, HOOKEVENT_LINE, newline);
    ci = L->ci;
  }
  ci->hookpc = pc;
}

void trace_exec(vxVMState* L, const uint32_t* pc);

// What happens between instructions when the end flag or a line or count
// hook is set; pc points past the instruction about to run. Answers true when
// the run must stop. Every opcode's dispatch calls it, so that each keeps its
// own indirect jump also while a hook runs.
// Marks where each instruction's line differs from the one before it, so
// that the dispatch can tell a same-line step from the hook's without a call.
void make_line_starts(vxVMState* L, vxPrototype* p) {
  auto* ls = static_cast<uint8_t*>(vm_realloc(L, nullptr, 0, size_t(p->sizecode)));
  for (int j = 0; j < p->sizecode; j++) ls[j] = j == 0 || line_of(p, j) != line_of(p, j - 1);
  p->linestart = ls;
}

__attribute__((noinline)) bool trap_step(vxVMState* L, vxCallInfo* ci, vxPrototype* p, const uint32_t* pc) {
  if (g_run.end_flag) return true;
  int mask = active_hook_bits(L);
  if (!mask) return false;
  ci->savedpc = pc;
  if ((mask & HOOK_LINE) && !p->linestart && p->sizecode > 0) make_line_starts(L, p);
  if (mask == HOOK_LINE && L->hookinit) {
    // The line-hook step with what the dispatch already knows.
    int npc = int(pc - p->code) - 1;
    if (npc == 0) ci->hookpc = pc;
    int newline = line_of(p, npc);
    if (line_hook_due(p, pc, ci->hookpc, newline)) {
      vm_call_hook(L, HOOKEVENT_LINE, newline);
      ci = L->ci;
    }
    ci->hookpc = pc;
    return false;
  }
  trace_exec(L, pc);
  return false;
}

void trace_exec(vxVMState* L, const uint32_t* pc) {
  int mask = L->hookmask;
  if ((mask & HOOK_COUNT) && L->basehookcount > 0) {
    if (--L->hookcount == 0) {
      L->hookcount = L->basehookcount;
      vm_call_hook(L, HOOKEVENT_COUNT, -1);
      return;
    }
  }
  if (active_hook_bits(L) & HOOK_LINE) line_step(L, pc);
}

}  // namespace

vxValue* vm_execute(vxVMState* L) {
  static void* const dispatch[64] = {
#define VX_OPCODE_LABEL(name, mode) &&op_##name,
      VX_OPCODES(VX_OPCODE_LABEL)
#undef VX_OPCODE_LABEL
          && op_NOP,
      &&op_NOP,
      &&op_NOP,
      &&op_NOP,
      &&op_NOP,
      &&op_NOP,
      &&op_NOP,
      &&op_NOP,
      &&op_NOP,
      &&op_NOP,
      &&op_NOP,
      &&op_NOP,
      &&op_NOP,
      &&op_NOP,
      &&op_NOP,
      &&op_NOP,
      &&op_NOP,
      &&op_NOP,
      &&op_NOP,
      &&op_NOP,
      &&op_NOP,
  };
  // While the end flag or a hook is set, every opcode goes first to its
  // own trap entry (the trap step, then the opcode): the dispatch reads this
  // table instead, so that the common case pays no test per instruction.
  static void* const trapped[64] = {
#define VX_OPCODE_TRAP(name, mode) &&trap_##name,
      VX_OPCODES(VX_OPCODE_TRAP)
#undef VX_OPCODE_TRAP
          && trap_NOP,
      &&trap_NOP,
      &&trap_NOP,
      &&trap_NOP,
      &&trap_NOP,
      &&trap_NOP,
      &&trap_NOP,
      &&trap_NOP,
      &&trap_NOP,
      &&trap_NOP,
      &&trap_NOP,
      &&trap_NOP,
      &&trap_NOP,
      &&trap_NOP,
      &&trap_NOP,
      &&trap_NOP,
      &&trap_NOP,
      &&trap_NOP,
      &&trap_NOP,
      &&trap_NOP,
      &&trap_NOP,
  };
  static_assert(NUM_OPCODES + 21 == 64, "both dispatch tables cover the 64 opcodes");

  vxCallInfo* ci;
  vxClosure* cl;
  const vxValue* k;
  vxValue* base;
  const uint32_t* pc;
  uint32_t i;
  const uint32_t* origin = nullptr;  // where this run began
  void* const* disp;                 // dispatch, or trapped while the end flag or a line or count hook is set
  const vxPrototype* origin_proto = nullptr;
  vxGlobalState* const G = L->G;

#define RA() (base + GET_A(i))
#define RB() (base + GET_B(i))
#define RKB() (GET_B(i) < MAXSTACK ? base + GET_B(i) : k + (GET_B(i) - MAXSTACK))
#define RKC() (GET_C(i) < MAXSTACK ? base + GET_C(i) : k + (GET_C(i) - MAXSTACK))
#define SAVEPC() (ci->savedpc = pc)
// Only native code (library functions, hooks, metamethods, finalizers) can
// set the end flag or install a hook, and every path into native code ends
// in RELOAD: the dispatch tests a register, not memory.
// (No hook at all, the common case, is told by one byte.)
#define REFRESH_TRAP() \
  (disp = ((g_run.end_flag | L->hookmask) && (g_run.end_flag | active_hook_bits(L))) ? trapped : dispatch)
// A line hook's gate can open from another thread at any time; backward
// jumps look at it, so that no loop runs on past it.
#define POLL_GATE()                                                                \
  do {                                                                             \
    if (VX_UNLIKELY(L->gatepoll->load(std::memory_order_relaxed))) REFRESH_TRAP(); \
  } while (0)
#define RELOAD()    \
  do {              \
    base = L->base; \
    ci = L->ci;     \
    REFRESH_TRAP(); \
  } while (0)
#define PROTECT(x) \
  do {             \
    SAVEPC();      \
    x;             \
    RELOAD();      \
  } while (0)
// The collection check after an instruction that made an object: the
// frame is saved and reloaded only when a collection runs.
#define GC_CHECK()                                                         \
  do {                                                                     \
    if (VX_UNLIKELY(G->nblocks >= G->GCthreshold)) PROTECT(gc_collect(L)); \
  } while (0)
#define DISPATCH()         \
  do {                     \
    i = *pc++;             \
    goto* disp[GET_OP(i)]; \
  } while (0)
// A jump by off instructions; a jump back looks at the gate.
#define JUMP_BY(off)           \
  do {                         \
    int off_ = (off);          \
    pc += off_;                \
    if (off_ < 0) POLL_GATE(); \
  } while (0)
#define DO_JUMP_FOLLOWING()    \
  do {                         \
    pc++;                      \
    JUMP_BY(GET_JUMP(pc[-1])); \
  } while (0)

callentry:
  if (L->hookmask & HOOK_CALL) vm_call_hook(L, HOOKEVENT_CALL, -1);
retentry:
  ci = L->ci;
  ci->state = CI_ACTIVE | CI_SAVEDPC;
  pc = ci->savedpc;
  cl = ci_func(ci);
  k = cl->p->k;
  base = L->base;
  if (!origin) {
    origin = pc;
    origin_proto = cl->p;
  }
  REFRESH_TRAP();
  DISPATCH();

op_NOP:
  DISPATCH();

// The step between instructions while the end flag or a hook is set (pc is
// past the instruction just fetched, which then runs as usual). Each opcode
// has its own entry, so that each keeps its own indirect jump while a hook
// runs too.
#define TRAP_STEP()                                                                                    \
  do {                                                                                                 \
    const uint8_t* ls_ = cl->p->linestart;                                                             \
    if (L->fastline && !g_run.end_flag && pc - 1 == ci->hookpc && ls_ && !ls_[pc - 1 - cl->p->code]) { \
      ci->hookpc = pc; /* the next instruction of the same line */                                     \
    } else {                                                                                           \
      if (trap_step(L, ci, cl->p, pc)) {                                                               \
        ci->savedpc = pc - 1;                                                                          \
        return nullptr;                                                                                \
      }                                                                                                \
      RELOAD();                                                                                        \
    }                                                                                                  \
  } while (0)
#define VX_OPCODE_TRAP_ENTRY(name, mode) \
  trap_##name : TRAP_STEP();             \
  goto op_##name;
  VX_OPCODES(VX_OPCODE_TRAP_ENTRY)
#undef VX_OPCODE_TRAP_ENTRY
trap_NOP:
  TRAP_STEP();
  goto op_NOP;
#undef TRAP_STEP

op_COPY:
  set_value(RA(), RB());
  DISPATCH();

op_LOADCONST:
  *RA() = k[GET_Bx(i)];
  DISPATCH();

op_LOADSMALL:
  set_number(RA(), GET_B(i));
  if (GET_C(i)) pc++;
  DISPATCH();

op_CLEAR : {
  vxValue* ra = RA();
  vxValue* rb = RB();
  while (rb >= ra) set_nil(rb--);
  DISPATCH();
}

op_GETUPVALUE:
  *RA() = *cl->upvals()[GET_B(i)]->v;
  DISPATCH();

op_GETGLOBALVAR : {
  const vxValue* key = k + GET_Bx(i);
  if (VX_LIKELY(cl->g.tt == VT_TABLE)) {
    const vxValue* v = table_find_str(table_of(&cl->g), string_of(key));
    if (VX_LIKELY(v && v->tt != VT_NIL)) {
      *RA() = *v;
      DISPATCH();
    }
    PROTECT(lookup_miss(L, &cl->g, key, RA()));
  } else {
    PROTECT(vm_get_field_to(L, &cl->g, key, RA()));
  }
  DISPATCH();
}

op_GETINDEX : {
  vxValue* rb = RB();
  const vxValue* rc = RKC();
  if (VX_LIKELY(rb->tt == VT_TABLE)) {
    vxTable* h = table_of(rb);
    const vxValue* v;
    if (rc->tt == VT_NUMBER) {
      double n = rc->v.n;
      if (n >= 1 && n <= double(h->sizearray) && double(int(n)) == n) v = &h->array[int(n) - 1];
      else v = table_get_num(h, n);
    } else if (rc->tt == VT_STRING) {
      v = table_find_str(h, string_of(rc));
      if (VX_LIKELY(v && v->tt != VT_NIL)) {
        *RA() = *v;
        DISPATCH();
      }
      v = &g_absent;
    } else {
      v = table_get(h, rc);
    }
    if (VX_LIKELY(v->tt != VT_NIL)) {
      *RA() = *v;
      DISPATCH();
    }
    PROTECT(getindex_miss(L, rb, rc, RA()));
  } else {
    PROTECT(index_nontable(L, rb, rc, RA()));
  }
  DISPATCH();
}

op_SETGLOBALVAR : {
  const vxValue* key = k + GET_Bx(i);
  if (VX_LIKELY(cl->g.tt == VT_TABLE)) {
    vxValue* slot = table_find_str(table_of(&cl->g), string_of(key));
    if (slot && slot->tt != VT_NIL) {
      table_note_store(G, table_of(&cl->g));
      *slot = *RA();
      DISPATCH();
    }
  }
  PROTECT(vm_set_field(L, &cl->g, key, RA()));
  DISPATCH();
}

op_SETUPVALUE:
  *cl->upvals()[GET_B(i)]->v = *RA();
  DISPATCH();

op_SETINDEX : {
  vxValue* ra = RA();
  const vxValue* rb = RKB();
  const vxValue* rc = RKC();
  if (VX_LIKELY(ra->tt == VT_TABLE)) {
    vxTable* h = table_of(ra);
    vxValue* slot;
    if (rb->tt == VT_NUMBER) {
      double n = rb->v.n;
      if (n >= 1 && n <= double(h->sizearray) && double(int(n)) == n) slot = &h->array[int(n) - 1];
      else slot = const_cast<vxValue*>(table_get_num(h, n));
    } else if (rb->tt == VT_STRING) {
      slot = table_find_str(h, string_of(rb));
      if (VX_LIKELY(slot && slot->tt != VT_NIL)) {
        table_note_store(G, h);
        set_value(slot, rc);
        DISPATCH();
      }
    } else {
      slot = nullptr;
    }
    if (slot && slot != &g_absent) {
      if (slot->tt != VT_NIL) {
        set_value(slot, rc);
        DISPATCH();
      }
      if (!tm_fast(G, h->metatable, TM_NEWINDEX)) {
        h->flags = 0;  // the key may be an event name that was cached as absent
        table_note_store(G, h);
        *slot = *rc;
        DISPATCH();
      }
    }
  }
  PROTECT(vm_set_field(L, ra, rb, rc));
  DISPATCH();
}

op_MAKETABLE : {
  int b = GET_B(i);
  int shift = b >> 3;
  int64_t asize = shift >= 32 ? 0 : (int64_t(b & 7) << shift);
  SAVEPC();
  vxTable* t = table_new(L, asize, GET_C(i));
  set_object(RA(), t, VT_TABLE);
  GC_CHECK();
  DISPATCH();
}

#define ARITH_OP(label, expr, event)                             \
  label : {                                                      \
    const vxValue* rb = RKB();                                   \
    const vxValue* rc = RKC();                                   \
    if (VX_LIKELY(rb->tt == VT_NUMBER && rc->tt == VT_NUMBER)) { \
      double nb = rb->v.n, nc = rc->v.n;                         \
      set_number(RA(), (expr));                                  \
    } else {                                                     \
      PROTECT(vm_arith(L, RA(), rb, rc, event));                 \
    }                                                            \
    DISPATCH();                                                  \
  }

  ARITH_OP(op_ADD, nb + nc, TM_ADD)
  ARITH_OP(op_SUB, nb - nc, TM_SUB)
  ARITH_OP(op_MUL, nb * nc, TM_MUL)
  ARITH_OP(op_DIV, (SAVEPC(), arith_div(L, nb, nc)), TM_DIV)
  ARITH_OP(op_DIVINT, (SAVEPC(), arith_divint(L, nb, nc)), TM_DIVINT)
  ARITH_OP(op_MOD, (SAVEPC(), arith_mod(L, nb, nc)), TM_MOD)
  ARITH_OP(op_LSH, arith_lsh(nb, nc), TM_LSH)
  ARITH_OP(op_RSH, arith_rsh(nb, nc), TM_RSH)
  ARITH_OP(op_OR, double(vx_to_uint32(nb) | vx_to_uint32(nc)), TM_OR)
  ARITH_OP(op_AND, double(vx_to_uint32(nb) & vx_to_uint32(nc)), TM_AND)
  ARITH_OP(op_XOR, double(vx_to_uint32(nb) ^ vx_to_uint32(nc)), TM_XOR)
  ARITH_OP(op_POW, std::pow(nb, nc), TM_POW)
#undef ARITH_OP

op_UNM : {
  vxValue* rb = RB();
  vxValue tmp;
  const vxValue* n = value_to_number(rb, &tmp);
  if (VX_LIKELY(n != nullptr)) {
    set_number(RA(), -n->v.n);
  } else {
    PROTECT(unary_tm(L, rb, RA(), TM_UNM));
  }
  DISPATCH();
}

op_LOGNOT:
  set_number(RA(), value_is_false(RB()) ? 1 : 0);
  DISPATCH();

op_BITNOT : {
  vxValue* rb = RB();
  vxValue tmp;
  const vxValue* n = value_to_number(rb, &tmp);
  if (VX_LIKELY(n != nullptr)) {
    set_number(RA(), double(~vx_to_uint32(n->v.n)));
  } else {
    PROTECT(unary_tm(L, rb, RA(), TM_NOT));
  }
  DISPATCH();
}

op_CONCAT : {
  int b = GET_B(i);
  int c = GET_C(i);
  PROTECT(vm_concat_values(L, c - b + 1, c));
  base[GET_A(i)] = base[b];
  GC_CHECK();
  DISPATCH();
}

op_JUMP:
  if (IS_GOSUB_JUMP(i)) {
    if (g_run.gosub_depth > VX_GOSUB_STACK_SIZE - 1) {
      SAVEPC();
      vm_raise(L, ERR_INTERNAL_LIMIT);
    }
    g_run.gosub_stack[g_run.gosub_depth++] = {cl->p, int(pc - cl->p->code)};
  }
  JUMP_BY(GET_JUMP(i));
  DISPATCH();

// EQ, LT and LE: compare, then perform the following jump or skip it.
#define COMPARE_OP(label, number_test, general)                                     \
  label : {                                                                         \
    const vxValue* rb = RKB();                                                      \
    const vxValue* rc = RKC();                                                      \
    int res;                                                                        \
    if (VX_LIKELY(rb->tt == VT_NUMBER && rc->tt == VT_NUMBER)) res = (number_test); \
    else PROTECT(res = (general));                                                  \
    if (res == GET_A(i)) DO_JUMP_FOLLOWING();                                       \
    else pc++;                                                                      \
    DISPATCH();                                                                     \
  }

  COMPARE_OP(op_EQ, rb->v.n == rc->v.n, vm_equal_values(L, rb, rc))
  COMPARE_OP(op_LT, rb->v.n < rc->v.n, vm_less_than(L, rb, rc, 1))
  COMPARE_OP(op_LE, rb->v.n <= rc->v.n, vm_less_equal(L, rb, rc))
#undef COMPARE_OP

op_TESTCOPY : {
  vxValue* rb = RB();
  if (int(value_is_false(rb)) == GET_C(i)) {
    pc++;
  } else {
    *RA() = *rb;
    DO_JUMP_FOLLOWING();
  }
  DISPATCH();
}

op_CALL : {
  vxValue* ra = RA();
  int b = GET_B(i);
  int nresults = GET_C(i) - 1;
  if (b != 0) L->top = ra + b;
  SAVEPC();
  // Script callees without extra arguments are set up here, without a call.
  // (Only native functions read call_pc_index; their calls below set it.)
  if (VX_LIKELY(ra->tt == VT_FUNCTION && !closure_of(ra)->isNative && !(L->hookmask & HOOK_CALL))) {
    // What the call needs is kept in the closure: the callee's first
    // instruction is two loads away from the register, not three.
    vxClosure* callee = closure_of(ra);
    if (!callee->is_vararg) {
      const int frame = callee->maxstacksize;
      if (VX_UNLIKELY(reinterpret_cast<char*>(L->stack_last) - reinterpret_cast<char*>(L->top) <=
                      ptrdiff_t(frame) * ptrdiff_t(sizeof(vxValue)))) {
        ptrdiff_t rar = save_stack(L, ra);
        vm_grow_stack(L, frame);
        ra = restore_stack(L, rar);
      }
      ci->state = CI_SAVEDPC | CI_CALLING;
      ci = push_frame_of(L, ra, callee->code, frame, CI_ACTIVE | CI_SAVEDPC);
      pc = callee->code;
      cl = callee;
      k = callee->k;
      base = L->base;
      DISPATCH();
    }
  }
  // A run begins at its function's first instruction, so the index is the
  // same whether or not this is the run's own function.
  vxValue* first;
  uint32_t answer;
  vxPrecallKind kind;
  if (VX_LIKELY(ra->tt == VT_FUNCTION && closure_of(ra)->isNative && !L->hookmask && !g_run.debug_output_on)) {
    // A native callee without hooks or trace: the protocol of vm_precall inline.
    g_run.call_pc_index = int(pc - cl->code);
    if (VX_UNLIKELY(reinterpret_cast<char*>(L->stack_last) - reinterpret_cast<char*>(L->top) <=
                    ptrdiff_t(NATIVE_MIN_STACK) * ptrdiff_t(sizeof(vxValue)))) {
      ptrdiff_t rar = save_stack(L, ra);
      vm_grow_stack(L, NATIVE_MIN_STACK);
      ra = restore_stack(L, rar);
    }
    push_native_frame(L, ra);
    uint32_t r = call_native(L, closure_of(ra));
    if (VX_LIKELY(r <= 999 && !(L->hookmask & HOOK_RETURN))) {
      // The common return of results: the native frame goes, its results
      // take the place of the function (the stack and the call records may
      // have moved during the call).
      vxValue* top = L->top;
      vxValue* from = native_first_result(L, r);
      vxValue* res = L->base - 1;
      ci = --L->ci;
      base = L->base = ci->base;
      move_results(L, res, from, top, nresults, ci);
      REFRESH_TRAP();
      DISPATCH();
    }
    kind = native_answer(L, r, &first, &answer);
  } else {
    g_run.call_pc_index = int(pc - cl->code);
    kind = vm_precall(L, ra, &first, &answer);
    if (kind == PRECALL_SCRIPT) {
      (L->ci - 1)->state = CI_SAVEDPC | CI_CALLING;
      goto callentry;
    }
  }
  if (kind == PRECALL_NATIVE && answer != 0) {
    ptrdiff_t fr = save_stack(L, first);
    handle_returned_error(L, vxErrorCode(answer));
    first = restore_stack(L, fr);
  }
  int target = -1;
  if (kind == PRECALL_GOSUB) {
    ci = L->ci - 1;
    const vxPrototype* p = cl->p;
    if (!(p == origin_proto && origin == p->code && p->linedefined == 0)) vm_raise(L, ERR_GOSUB_IN_FUNCTION);
    int after = int(pc - p->code);
    int64_t t = int64_t(after) + g_run.gosub_jump_offset;
    if (t < 0 || t >= p->sizecode) vm_raise(L, ERR_BAD_BYTECODE);
    if (g_run.gosub_depth > VX_GOSUB_STACK_SIZE - 1) vm_raise(L, ERR_INTERNAL_LIMIT);
    int ret = answer == VX_GOSUB_AFTER_CALL ? after : after - 2;
    if (ret < 0) ret = 0;
    g_run.gosub_stack[g_run.gosub_depth++] = {p, ret};
    target = int(t);
  }
  if (VX_LIKELY(!(L->hookmask & HOOK_RETURN))) {
    vxCallInfo* nci = L->ci;
    vxValue* res = nci->base - 1;
    vxValue* top = L->top;
    L->ci = nci - 1;
    L->base = L->ci->base;
    int w = nresults;
    while (w != 0 && first < top) {
      *res++ = *first++;
      w--;
    }
    while (w-- > 0) set_nil(res++);
    L->top = res;
  } else {
    vm_post_call(L, nresults, first);
  }
  RELOAD();
  if (nresults >= 0) L->top = ci->top;
  if (target >= 0) pc = cl->p->code + target;
  DISPATCH();
}

op_TAILCALL : {
  vxValue* ra = RA();
  int b = GET_B(i);
  if (b != 0) L->top = ra + b;
  SAVEPC();
  g_run.call_pc_index = int(pc - cl->code);  // as CALL's
  vxValue* first;
  uint32_t answer;
  vxPrecallKind kind = vm_precall(L, ra, &first, &answer);
  if (kind == PRECALL_SCRIPT) {
    vxCallInfo* nci = L->ci;
    ci = nci - 1;
    vxValue* func = ci->base - 1;
    vxValue* pfunc = nci->base - 1;
    vm_close_upvalues(L, ci->base);
    int aux;
    for (aux = 0; pfunc + aux < L->top; aux++) func[aux] = pfunc[aux];
    ci->top = L->top = func + aux;
    ci->savedpc = nci->savedpc;
    ci->tailcalls++;
    ci->state = CI_SAVEDPC;
    L->ci = ci;
    L->base = ci->base;
    goto callentry;
  }
  if (kind == PRECALL_NATIVE && answer != 0) {
    ptrdiff_t fr = save_stack(L, first);
    handle_returned_error(L, vxErrorCode(answer));
    first = restore_stack(L, fr);
  }
  // A native callee (or a subroutine request, which a tail call cannot
  // honour) returns here like an open call.
  vm_post_call(L, -1, first);
  RELOAD();
  DISPATCH();
}

op_RETURN : {
  vxValue* ra = RA();
  if (GET_C(i) == 1) {
    // Return from a subroutine: the address must belong to this function.
    if (g_run.gosub_depth == 0) {
      SAVEPC();
      vm_raise(L, ERR_RETURN_WITHOUT_GOSUB);
    }
    vxGosubEntry e = g_run.gosub_stack[g_run.gosub_depth - 1];
    if (e.proto != cl->p || e.pc < 0 || e.pc >= cl->p->sizecode) {
      SAVEPC();
      vm_raise(L, ERR_RETURN_WITHOUT_GOSUB);
    }
    g_run.gosub_depth--;
    pc = cl->p->code + e.pc;
    DISPATCH();
  }
  int b = GET_B(i);
  if (b != 0) L->top = ra + b - 1;
  if (L->openupval) vm_close_upvalues(L, base);
  if (VX_LIKELY(((ci - 1)->state & CI_CALLING) && !(L->hookmask & HOOK_RETURN))) {
    // The common return to a caller of this run, without the call of
    // vm_post_call; the record dropped is read by no one afterwards.
    int wanted = GET_C(*((ci - 1)->savedpc - 1)) - 1;
    vxValue* res = base - 1;
    vxValue* top = L->top;
    L->ci = --ci;
    L->base = ci->base;
    move_results(L, res, ra, top, wanted, ci);
    // Back in the caller within this run: no native code ran since the
    // caller's call, so the dispatch table and the run's origin stand.
    ci->state = CI_ACTIVE | CI_SAVEDPC;
    pc = ci->savedpc;
    base = ci->base;
    cl = closure_of(base - 1);
    k = cl->k;
    DISPATCH();
  }
  ci->state = CI_SAVEDPC;
  ci->savedpc = pc;
  if (!((ci - 1)->state & CI_CALLING)) return ra;
  int wanted = GET_C(*((ci - 1)->savedpc - 1)) - 1;
  vm_post_call(L, wanted, ra);
  if (wanted >= 0) L->top = L->ci->top;
  goto retentry;
}

op_FORSTEP : {
  vxValue* ra = RA();
  if (VX_LIKELY(ra->tt == VT_NUMBER && ra[1].tt == VT_NUMBER && ra[2].tt == VT_NUMBER)) {
    double step = ra[2].v.n;
    double idx = ra->v.n + step;
    double limit = ra[1].v.n;
    // Written as two tests (a NaN ends the loop either way).
    if (step > 0) {
      if (!(idx <= limit)) DISPATCH();
    } else if (!(idx >= limit)) {
      DISPATCH();
    }
    pc += GET_sBx(i);
    set_number(ra, idx);
    POLL_GATE();
    DISPATCH();
  }
  SAVEPC();
  if (ra->tt != VT_NUMBER) vm_raise(L, ERR_VALUE_EXPECTED);
  forloop_number(L, ra + 1);
  forloop_number(L, ra + 2);
  double step = ra[2].v.n;
  double idx = ra->v.n + step;
  double limit = ra[1].v.n;
  if (step > 0 ? idx <= limit : idx >= limit) {
    pc += GET_sBx(i);
    set_number(ra, idx);
    POLL_GATE();
  }
  DISPATCH();
}

op_FORCALL : {
  int n = GET_C(i) + 1;
  vxValue* ra = RA();
  vxValue* cb = ra + n + 2;
  SAVEPC();
  if (cb + 3 > L->stack_last) {
    ptrdiff_t rar = save_stack(L, ra);
    L->top = ci->top;
    vm_grow_stack(L, int(cb + 3 - L->top) + 1);
    ra = restore_stack(L, rar);
    cb = ra + n + 2;
  }
  cb[0] = ra[0];
  cb[1] = ra[1];
  cb[2] = ra[2];
  L->top = cb + 3;
  PROTECT(vm_call_value(L, cb, n));
  L->top = ci->top;
  ra = RA();
  cb = ra + n + 2;
  for (int j = 0; j < n; j++) ra[2 + j] = cb[j];
  if (ra[2].tt == VT_NIL) pc++;
  else DO_JUMP_FOLLOWING();
  DISPATCH();
}

op_FORPREP : {
  vxValue* ra = RA();
  if (ra->tt == VT_TABLE) {
    ra[1] = ra[0];
    if (L->gt.tt == VT_TABLE) {
      vxString* next = vm_intern_string(L, "next", 4);
      *ra = *table_get_str(table_of(&L->gt), next);
    } else {
      set_nil(ra);
    }
  }
  pc += GET_sBx(i);
  DISPATCH();
}

op_STORELIST:
op_STORELISTTOP : {
  vxValue* ra = RA();
  SAVEPC();
  // The compiler only stores lists into the table it has just made; bytecode
  // that does otherwise is malformed, and the run ends with a report.
  if (ra->tt != VT_TABLE) vm_raise(L, ERR_BAD_BYTECODE);
  int bx = GET_Bx(i);
  int n = GET_OP(i) == OP_STORELISTTOP ? int(L->top - ra) - 1 : (bx & 31) + 1;
  int bc = bx & ~31;
  vxTable* h = table_of(ra);
  for (; n > 0; n--) *table_set_int(L, h, bc + n - 1) = ra[n];
  if (GET_OP(i) == OP_STORELISTTOP) L->top = ci->top;
  DISPATCH();
}

op_CLOSEUPVALUES:
  vm_close_upvalues(L, RA());
  DISPATCH();

op_MAKECLOSURE : {
  vxPrototype* p = cl->p->p[GET_Bx(i)];
  int nup = p->nups;
  SAVEPC();
  vxClosure* ncl = vm_new_script_closure(L, nup, &cl->g);
  closure_set_proto(ncl, p);
  for (int j = 0; j < nup; j++, pc++) {
    uint32_t d = *pc;
    if (GET_OP(d) == OP_GETUPVALUE) ncl->upvals()[j] = cl->upvals()[GET_B(d)];
    else ncl->upvals()[j] = vm_find_upvalue(L, base + GET_B(d));
  }
  set_object(RA(), ncl, VT_FUNCTION);
  GC_CHECK();
  DISPATCH();
}

op_METHOD : {
  vxValue* rb = RB();
  const vxValue* rc = RKC();
  if (rc->tt != VT_STRING) {
    // Method names are string constants; anything else is malformed bytecode.
    SAVEPC();
    vm_raise(L, ERR_BAD_BYTECODE);
  }
  vxValue self = *rb;
  vxValue* ra = RA();
  ra[1] = self;
  if (VX_LIKELY(self.tt == VT_TABLE)) {
    const vxValue* v = table_find_str(table_of(&self), string_of(rc));
    if (VX_LIKELY(v && v->tt != VT_NIL)) {
      *ra = *v;
      DISPATCH();
    }
    // A method of the class: the object's __index is a table that has it.
    // What a constant name found last time stands while the cache epoch
    // does (no store into the metatable or the class, no collection).
    vxTable* mt = table_of(&self)->metatable;
    if (mt) {
      int kc = GET_C(i) - MAXSTACK;
      const vxMethodCache* mc = cl->p->mcache;
      if (mc && kc >= 0 && mc[kc].mt == mt && mc[kc].epoch == G->cache_epoch) {
        *ra = mc[kc].value;
        DISPATCH();
      }
      if (!(mt->flags & (1u << TM_INDEX))) {
        const vxValue* tm = table_find_str(mt, G->tmname[TM_INDEX]);
        if (tm && tm->tt == VT_TABLE) {
          v = table_find_str(table_of(tm), string_of(rc));
          if (v && v->tt != VT_NIL) {
            *ra = *v;
            if (kc >= 0) {
              SAVEPC();
              remember_method(L, cl->p, kc, mt, table_of(tm), ra);
            }
            DISPATCH();
          }
        }
      }
    }
    PROTECT(lookup_miss(L, rb, rc, RA()));
  } else {
    PROTECT(index_nontable(L, rb, rc, RA()));
  }
  DISPATCH();
}

#undef RA
#undef RB
#undef RKB
#undef RKC
#undef SAVEPC
#undef RELOAD
#undef REFRESH_TRAP
#undef PROTECT
#undef GC_CHECK
#undef DISPATCH
#undef DO_JUMP_FOLLOWING
}

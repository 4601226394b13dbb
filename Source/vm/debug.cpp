// The debug interface: call levels and their description, names of values
// found by symbolic execution, the hooks, and the short form of source names.
#include "vm/debug.h"

#include <cstring>

#include "core/messages.h"
#include "vm/internal.h"

namespace {

// Describes call levels, finds names for values and runs the hooks. vm_get_stack_level turns a
// level into a position, i_ci, from which vm_get_info and the local variable functions find the
// call record again; position 0 is kept for a lost tail call. A function's name comes from its
// caller's current call instruction, whose register vm_get_object_name traces back to a variable,
// field or upvalue. vm_set_hook stores a hook and clears hookinit and fastline, which
// vm_init_hooks then sets for the frames already on the stack.
const char* function_name_kind(vxVMState* L, vxCallInfo* ci, const char** name) {
  // After a tail call the record below is not the real caller, so its instruction would give a
  // wrong name.
  if (ci_is_script(ci) && ci->tailcalls > 0) return nullptr;
  if (ci <= L->base_ci) return nullptr;
  vxCallInfo* caller = ci - 1;
  if (!ci_is_script(caller)) return nullptr;
  int pc = vm_current_pc(L, caller);
  if (pc < 0) return nullptr;
  uint32_t i = ci_func(caller)->p->code[pc];
  int op = GET_OP(i);
  // A caller stopped at some other instruction did not make an explicit call, so there is no name
  // to trace.
  if (op != OP_CALL && op != OP_TAILCALL) return nullptr;
  return vm_get_object_name(L, caller, GET_A(i), name);
}

// The global whose value is the function, searched from the last hash node
// of the thread's globals table to the first.
const char* global_name(vxVMState* L, const vxValue* f) {
  if (L->gt.tt != VT_TABLE || !f) return nullptr;
  vxTable* g = table_of(&L->gt);
  for (size_t i = table_node_count(g); i-- > 0;) {
    const vxTableNode* n = g->node + i;
    if (n->key.tt == VT_STRING && value_raw_equal(&n->value, f)) return string_of(&n->key)->data();
  }
  return nullptr;
}

int info_fields(vxVMState* L, const char* what, vxDebugInfo* ar, const vxValue* f, vxCallInfo* ci) {
  // An unknown letter only clears the status; the remaining letters are still filled in.
  int status = 1;
  vxClosure* cl = f && f->tt == VT_FUNCTION ? closure_of(f) : nullptr;
  for (; *what; what++) {
    switch (*what) {
      case 'S':
        if (!cl || cl->isNative) {
          ar->source = "=[C]";
          ar->linedefined = -1;
          ar->what = "C";
        } else {
          ar->source = cl->p->source ? cl->p->source->data() : "=?";
          ar->linedefined = cl->p->linedefined;
          ar->what = cl->p->linedefined == 0 ? "main" : "Vantrix";
        }
        chunk_id(ar->short_src, ar->source, VX_SHORT_SOURCE_SIZE);
        break;
      case 'l': ar->currentline = ci ? vm_current_line(L, ci) : -1; break;
      case 'u': ar->nups = cl ? cl->nupvalues : 0; break;
      case 'n': {
        const char* name = nullptr;
        const char* kind = ci ? function_name_kind(L, ci, &name) : nullptr;
        // Without a name from the call site, the globals table is searched by value, which can
        // find a different name from the one used in the call.
        if (!kind) {
          name = global_name(L, f);
          kind = name ? "global" : "";
        }
        ar->name = name;
        ar->namewhat = kind;
        break;
      }
      // Accepted here so that it does not count as unknown; vm_get_info does the push.
      case 'f': break;
      default: status = 0; break;
    }
  }
  return status;
}

}  // namespace

int vm_current_pc(vxVMState*, vxCallInfo* ci) {
  if (!ci_is_script(ci) || !ci->savedpc) return -1;
  // savedpc points at the next instruction to run: code + 5 means instruction 4 is current. A
  // function that has not started yet gives -1, which callers treat as no position.
  return int(ci->savedpc - ci_func(ci)->p->code) - 1;
}

int vm_current_line(vxVMState* L, vxCallInfo* ci) {
  if (!ci_is_script(ci)) return -1;
  int pc = vm_current_pc(L, ci);
  if (pc < 0) return -1;
  const vxPrototype* p = ci_func(ci)->p;
  // 0 means a script position without line information, while -1 means there is no script position
  // at all.
  if (!p->lineinfo || pc >= p->sizelineinfo) return 0;
  return p->lineinfo[pc];
}

const char* vm_get_object_name(vxVMState* L, vxCallInfo* ci, int reg, const char** name) {
  if (!ci_is_script(ci)) return nullptr;
  const vxPrototype* p = ci_func(ci)->p;
  int pc = vm_current_pc(L, ci);
  if (pc < 0) return nullptr;
  // Each further round follows a copy to a lower register, and the bound caps the chain at 256
  // rounds.
  for (int guard = 0; guard < 256; guard++) {
    *name = vm_local_name(p, reg + 1, pc);
    if (*name) return "local";
    int ok = 0;
    uint32_t i = vm_symbolic_exec(p, pc, reg, &ok);
    if (!ok) return nullptr;
    switch (GET_OP(i)) {
      case OP_GETGLOBALVAR: {
        const vxValue* kv = p->k + GET_Bx(i);
        if (kv->tt != VT_STRING) return nullptr;
        *name = string_of(kv)->data();
        return "global";
      }
      case OP_COPY:
        // A copy from register 2 into register 5 continues the search with 2. A copy from a higher
        // register ends it without a name.
        if (GET_B(i) < GET_A(i)) {
          reg = GET_B(i);
          continue;
        }
        return nullptr;
      case OP_GETINDEX:
      case OP_METHOD: {
        int c = GET_C(i);
        // Operands from MAXSTACK up stand for constants: MAXSTACK + 3 is constant 3. A key held in
        // a register, or one that is not a string, is shown as "?".
        if (c >= MAXSTACK && c - MAXSTACK < p->sizek && p->k[c - MAXSTACK].tt == VT_STRING)
          *name = string_of(p->k + (c - MAXSTACK))->data();
        else *name = "?";
        return GET_OP(i) == OP_GETINDEX ? "field" : "method";
      }
      case OP_GETUPVALUE: {
        int b = GET_B(i);
        *name = b < p->sizeupvalues && p->upvalues[b] ? p->upvalues[b]->data() : "?";
        return "upvalue";
      }
      default: return nullptr;
    }
  }
  return nullptr;
}

const char* vm_value_name(vxVMState* L, const vxValue* o, const char** kind) {
  const char* name = nullptr;
  vxCallInfo* ci = L->ci;
  *kind = nullptr;
  // Only a value inside the current frame has a register number, which is its distance from base.
  if (ci_is_script(ci) && o >= ci->base && o < ci->top) *kind = vm_get_object_name(L, ci, int(o - ci->base), &name);
  return *kind ? name : nullptr;
}

// A gate that stays at 0, that is, shut. gatepoll points here when no real gate is set, so it can
// be read without a null check.
const std::atomic<int> vm_shut_gate{0};

int vm_set_hook(vxVMState* L, vxHookFunction hook, int mask, int count) {
  // A missing hook and an empty mask both clear the pair, so hook and mask are not left half set.
  if (!hook || mask == 0) {
    mask = 0;
    hook = nullptr;
  }
  L->hook = hook;
  L->basehookcount = count;
  L->hookcount = count;
  L->hookmask = uint8_t(mask);
  L->hookinit = 0;
  L->fastline = 0;
  L->hookgate = nullptr;
  L->gatepoll = &vm_shut_gate;
  return 1;
}

void vm_set_line_hook_gate(vxVMState* L, const std::atomic<int>* gate) {
  L->hookgate = gate;
  L->gatepoll = gate ? gate : &vm_shut_gate;
}

vxHookFunction vm_get_hook(vxVMState* L) { return L->hook; }
int vm_get_hook_mask(vxVMState* L) { return L->hookmask; }
int vm_get_hook_count(vxVMState* L) { return L->basehookcount; }

void vm_init_hooks(vxVMState* L) {
  // Each script frame's hookpc starts at its present savedpc. base_ci itself is left out.
  for (vxCallInfo* ci = L->ci; ci != L->base_ci; ci--)
    if (ci_is_script(ci)) ci->hookpc = ci->savedpc;
  L->hookinit = 1;
  // True when lines are hooked and counts are not; call and return bits do not matter.
  L->fastline = (L->hookmask & (HOOK_LINE | HOOK_COUNT)) == HOOK_LINE;
}

void vm_call_hook(vxVMState* L, int event, int line) {
  // allowhook is 0 while a hook runs, so calls and lines inside the hook do not start it again.
  if (!L->hook || !L->allowhook) return;
  // Kept as offsets, because growing the stack here or inside the hook can move it and leave plain
  // pointers stale.
  ptrdiff_t top = save_stack(L, L->top);
  ptrdiff_t ci_top = save_stack(L, L->ci->top);
  vxDebugInfo ar;
  ar.name = nullptr;
  ar.namewhat = nullptr;
  ar.what = nullptr;
  ar.source = nullptr;
  ar.event = event;
  ar.currentline = line;
  // A tail return has no call record of its own, so it gets the position of a lost tail call.
  ar.i_ci = event == HOOKEVENT_TAILRETURN ? 0 : int(L->ci - L->base_ci);
  vm_ensure_stack(L, NATIVE_MIN_STACK);
  L->ci->top = L->top + NATIVE_MIN_STACK;
  L->allowhook = 0;
  ar.short_src[0] = 0;
  L->hook(L, &ar);
  L->allowhook = 1;
  L->ci->top = restore_stack(L, ci_top);
  L->top = restore_stack(L, top);
}

int vm_get_stack_level(vxVMState* L, int level, vxDebugInfo* ar) {
  vxCallInfo* ci = L->ci;
  for (; level > 0 && ci > L->base_ci; ci--) {
    level--;
    // Frames replaced by tail calls still count as levels. With one tail call in the running
    // function, level 1 ends at -1 and is reported as lost, while level 2 ends at 0 on the record
    // below.
    if (ci_is_script(ci)) level -= ci->tailcalls;
  }
  if (level > 0 || ci == L->base_ci) return 0;
  ar->i_ci = level < 0 ? 0 : int(ci - L->base_ci);
  return 1;
}

int vm_get_info(vxVMState* L, const char* what, vxDebugInfo* ar) {
  vxValue func;
  const vxValue* f = nullptr;
  vxCallInfo* ci = nullptr;
  if (*what == '>') {
    if (L->top <= L->base || (L->top - 1)->tt != VT_FUNCTION) {
      set_error_number(1);
      vm_raise(L, ERR_FUNCTION_EXPECTED);
    }
    // Copied out before the pop, since the slot above top may be overwritten later.
    func = *(L->top - 1);
    L->top--;
    f = &func;
    what++;
  } else if (ar->i_ci != 0) {
    ci = L->base_ci + ar->i_ci;
    // The function sits in the slot just below its frame's base.
    f = ci->base - 1;
  }
  int status;
  if (!f) {
    // A lost tail call.
    ar->what = "tail";
    ar->name = "";
    ar->namewhat = "";
    ar->source = "=(tail call)";
    chunk_id(ar->short_src, ar->source, VX_SHORT_SOURCE_SIZE);
    ar->linedefined = -1;
    ar->currentline = -1;
    ar->nups = 0;
    status = 1;
    // The fields are fixed for a lost tail call, but unknown letters must still give 0.
    for (const char* w = what; *w; w++)
      if (!std::strchr("Slunf", *w)) status = 0;
  } else {
    status = info_fields(L, what, ar, f, ci);
  }
  if (std::strchr(what, 'f')) {
    vm_ensure_stack(L, 1);
    if (f) *L->top = *f;
    else set_nil(L->top);
    L->top++;
  }
  return status;
}

const char* vm_get_local(vxVMState* L, const vxDebugInfo* ar, int n) {
  if (ar->i_ci == 0) return nullptr;
  vxCallInfo* ci = L->base_ci + ar->i_ci;
  if (!ci_is_script(ci)) return nullptr;
  // Locals occupy the first registers in order of activation, so the n-th active one is base[n -
  // 1].
  const char* name = vm_local_name(ci_func(ci)->p, n, vm_current_pc(L, ci));
  if (name) {
    vm_ensure_stack(L, 1);
    *L->top++ = ci->base[n - 1];
  }
  return name;
}

const char* vm_set_local(vxVMState* L, const vxDebugInfo* ar, int n) {
  if (ar->i_ci == 0) return nullptr;
  vxCallInfo* ci = L->base_ci + ar->i_ci;
  if (!ci_is_script(ci)) return nullptr;
  const char* name = vm_local_name(ci_func(ci)->p, n, vm_current_pc(L, ci));
  // The value is popped before the name is checked, so a refused name uses it up too. Names
  // starting with '(' can be read but not set.
  L->top--;
  if (!name || name[0] == '(') return nullptr;
  ci->base[n - 1] = *L->top;
  return name;
}

void chunk_id(char* out, const char* source, int size) {
  if (*source == '=') {
    std::strncpy(out, source + 1, size_t(size) - 1);
    // strncpy adds no terminator when the source fills the space.
    out[size - 1] = 0;
  } else if (*source == '@') {
    source++;
    size_t len = std::strlen(source);
    size_t room = size_t(size) - 8;  // 52 for a short source of 60
    // A long file name keeps its end: 100 characters become "..." and the last 52.
    if (len > room) {
      std::strcpy(out, "...");
      std::strcpy(out + 3, source + len - room);
    } else {
      std::strcpy(out, source);
    }
  } else {
    size_t len = std::strcspn(source, "\n");
    // The 9 characters of the opening, 43 of text, "..." and the 2 closing ones make 57, which
    // fits in 60 with the terminator.
    size_t room = size_t(size) - 17;  // 43 for a short source of 60
    bool cut = false;
    if (len > room) {
      len = room;
      cut = true;
    } else if (source[len] != 0) {
      // Text after the first line is dropped, so the dots appear even when that line is short.
      cut = true;
    }
    std::strcpy(out, "[string \"");
    std::strncat(out, source, len);
    if (cut) std::strcat(out, "...");
    std::strcat(out, "\"]");
  }
}

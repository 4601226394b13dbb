// Calls of script and native functions, the native-function protocol,
// errors as codes carried to the innermost protected run, protected calls
// and loads, and the call trace.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/messages.h"
#include "vm/debug.h"
#include "vm/internal.h"
#include "vm/run_state.h"
#include "vm/services.h"
#include "vm/vmaux.h"

namespace {

// Carries out calls and the errors that leave them. A call goes through vm_call_value: vm_precall
// lays out the frame and runs a native function on the spot, vm_execute runs a script function,
// and vm_post_call moves the results down over the function and its arguments. An error travels as
// a C++ exception to the innermost vm_run_protected, and vm_protected_call puts the frame state
// back. The stack may move during these steps, so positions that must outlast them are kept as
// offsets from save_stack.
constexpr int kNativeNestingRaise = 200;
constexpr int kNativeNestingThrow = 225;

// The surplus arguments of a vararg function become a table at keys 0..n-1
// with "n" = n, placed in the register after the fixed parameters.
void adjust_varargs(vxVMState* L, int nfixargs, vxValue* base) {
  int actual = int(L->top - base);
  if (actual < nfixargs) {
    vm_ensure_stack(L, nfixargs - actual);
    for (; actual < nfixargs; actual++) set_nil(L->top++);
  }
  // With 2 fixed parameters and 5 arguments, 3 are surplus: they get keys 0 to 2, n is 3, and the
  // table takes the place of the three values. Without any surplus the table is still made, with n
  // = 0.
  int extra = actual - nfixargs;
  ptrdiff_t baser = save_stack(L, base);
  vxTable* htab = table_new(L, extra, 1);
  base = restore_stack(L, baser);
  for (int i = 0; i < extra; i++) *table_set_int(L, htab, i) = L->top[i - extra];
  vxString* n = vm_intern_string(L, "n", 1);
  set_number(table_set_str(L, htab, n), extra);
  L->top -= extra;
  set_object(L->top, htab, VT_TABLE);
  L->top++;
}

void print_trace(vxVMState* L) {
  vxDebugInfo ar;
  const char* name = nullptr;
  if (vm_get_stack_level(L, 0, &ar) && vm_get_info(L, "n", &ar)) name = ar.name;
  std::string line = "Now calling ";
  line += name ? name : "?";
  line += "()";
  int nargs = int(L->top - L->base);
  if (nargs > 0) {
    line += " with arguments ";
    char piece[128];
    for (int i = 0; i < nargs; i++) {
      const vxValue* o = L->base + i;
      switch (o->tt) {
        case VT_NIL: std::snprintf(piece, sizeof piece, "#%d=(NIL) ", i + 1); break;
        case VT_NUMBER: std::snprintf(piece, sizeof piece, "#%d=(NUMBER)%g ", i + 1, o->v.n); break;
        case VT_STRING:
          std::snprintf(piece, sizeof piece, "#%d=(STRING)\"", i + 1);
          line += piece;
          // Appended directly, past the fixed buffer, so a long string is not cut; piece then
          // holds just the closing quote for the shared append after the switch.
          line += string_of(o)->data();
          std::snprintf(piece, sizeof piece, "\" ");
          break;
        case VT_TABLE: std::snprintf(piece, sizeof piece, "#%d=(TABLE)%p ", i + 1, o->v.p); break;
        case VT_FUNCTION: std::snprintf(piece, sizeof piece, "#%d=(FUNCPTR)%p ", i + 1, o->v.p); break;
        default: std::snprintf(piece, sizeof piece, "#%d=(INTERNAL)%d ", i + 1, o->tt); break;
      }
      line += piece;
    }
  }
  console_printf("%s\n", line.c_str());
}

struct CallArgs {
  // A bare stack pointer, valid only because nothing between vm_pcall and vm_call_value grows the
  // stack.
  vxValue* func;
  int nresults;
  vxErrorCode returned;
};

void call_body(vxVMState* L, void* ud) {
  auto* c = static_cast<CallArgs*>(ud);
  c->returned = vm_call_value(L, c->func, c->nresults);
}

struct LoadArgs {
  vxChunkReader reader;
  void* data;
  const char* name;
};

void load_body(vxVMState* L, void* ud) {
  auto* a = static_cast<LoadArgs*>(ud);
  gc_check(L);
  // The whole chunk is gathered first, so that every count and size in it
  // can be checked against the bytes that really follow.
  size_t size = 0;
  const char* block = a->reader(nullptr, a->data, &size);
  std::vector<uint8_t> gathered;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block);
  if (block && size > 0) {
    size_t more = 0;
    // A second read shows whether the chunk came in one block, which is then used in place without
    // a copy. The reader's first block must therefore stay readable during this call.
    const char* next = a->reader(nullptr, a->data, &more);
    if (next && more > 0) {
      gathered.assign(bytes, bytes + size);
      do {
        if (gathered.size() + more >= MAX_BLOCK_SIZE) vm_raise(L, ERR_OUT_OF_MEMORY);
        gathered.insert(gathered.end(), reinterpret_cast<const uint8_t*>(next),
                        reinterpret_cast<const uint8_t*>(next) + more);
        more = 0;
        next = a->reader(nullptr, a->data, &more);
      } while (next && more > 0);
      bytes = gathered.data();
      size = gathered.size();
    }
  } else {
    size = 0;
  }
  vxPrototype* p = chunk_undump(L, bytes, size, a->name);
  // A serialised closure read back keeps its upvalue count: it gets that many
  // fresh upvalues holding nil, so its code never reads past its closure.
  vxClosure* cl = vm_new_script_closure(L, p->nups, &L->gt);
  closure_set_proto(cl, p);
  for (int i = 0; i < p->nups; i++) {
    auto* uv = static_cast<vxUpvalue*>(vm_realloc(L, nullptr, 0, sizeof(vxUpvalue)));
    // Pointing v at the upvalue's own field makes it closed from the start, tied to no stack slot.
    uv->v = &uv->value;
    set_nil(&uv->value);
    gc_link_object(L, uv, VT_UPVALUE);
    cl->upvals()[i] = uv;
  }
  vm_ensure_stack(L, 1);
  set_object(L->top, cl, VT_FUNCTION);
  L->top++;
}

}  // namespace

vxErrorCode vm_run_protected(vxVMState* L, vxProtectedBody body, void* ud) {
  vxErrorJump lj;
  lj.status = 0;
  lj.previous = L->errorJmp;
  L->errorJmp = &lj;
  try {
    body(L, ud);
  } catch (const vxVMError& e) {
    lj.status = e.code;
  } catch (const std::bad_alloc&) {
    // A container of the machine could not grow: reported where the script
    // was, like memory the machine itself could not get.
    if (L->ci) {
      set_current_line(vm_current_line(L, L->ci));
      record_error_context(L);
    }
    lj.status = ERR_OUT_OF_MEMORY;
  }
  // lj lives in this function's frame, so it must be unlinked before the return; the run around
  // this one then becomes the innermost again.
  L->errorJmp = lj.previous;
  return lj.status;
}

void vm_throw(vxVMState* L, vxErrorCode code) {
  if (L->errorJmp) {
    L->errorJmp->status = code;
    throw vxVMError{code};
  }
  // Outside any protected run nobody can take the code: the panic function is called, and if it
  // returns the process ends.
  if (L->G && L->G->panic) L->G->panic(L);
  std::exit(1);
}

void vm_raise(vxVMState* L, vxErrorCode code) {
  set_current_line(vm_current_line(L, L->ci));
  record_error_context(L);
  vm_throw(L, code);
}

void vm_throw_out_of_memory(vxVMState* L) {
  // vm_raise reads L->ci without asking; here it may still be null, and then only the code is
  // thrown.
  if (L->errorJmp && L->ci) {
    set_current_line(vm_current_line(L, L->ci));
    record_error_context(L);
  }
  vm_throw(L, ERR_OUT_OF_MEMORY);
}

void vm_raise_error(vxVMState* L, vxErrorCode code) { vm_raise(L, code); }

// Leaves the recorded line and context as they are, unlike vm_raise_error.
void vm_throw_code(vxVMState* L, vxErrorCode code) { vm_throw(L, code); }

void vm_type_error(vxVMState* L, const vxValue* o, vxErrorCode code, const char* suffix) {
  const char* name = nullptr;
  vxCallInfo* ci = L->ci;
  if (ci_is_script(ci) && o >= ci->base && o < ci->top) vm_get_object_name(L, ci, int(o - ci->base), &name);
  std::string text = name ? name : "??";
  text += suffix;
  set_error_string(text.c_str());
  vm_raise(L, code);
}

vxPrecallKind vm_precall(vxVMState* L, vxValue* func, vxValue** first, uint32_t* answer) {
  if (func->tt != VT_FUNCTION) {
    const vxValue* tm = tm_get_by_value(L, func, TM_CALL);
    if (tm->tt != VT_FUNCTION) vm_type_error(L, func, ERR_FUNCTION_NOT_FOUND, "()");
    vxValue tmv = *tm;
    ptrdiff_t funcr = save_stack(L, func);
    vm_ensure_stack(L, 1);
    func = restore_stack(L, funcr);
    // Everything from the called value up moves by one, so that value becomes the handler's first
    // argument: obj, a turns into handler, obj, a.
    for (vxValue* p = L->top; p > func; p--) *p = *(p - 1);
    L->top++;
    *func = tmv;
  }
  vxClosure* cl = closure_of(func);
  ptrdiff_t funcr = save_stack(L, func);
  if (!cl->isNative) {
    vxPrototype* p = cl->p;
    if (p->is_vararg) {
      adjust_varargs(L, p->numparams, func + 1);
      func = restore_stack(L, funcr);
    }
    vm_ensure_stack(L, p->maxstacksize);
    push_script_frame(L, restore_stack(L, funcr), p);
    return PRECALL_SCRIPT;
  }
  vm_ensure_stack(L, NATIVE_MIN_STACK);
  push_native_frame(L, restore_stack(L, funcr));
  if (L->hookmask & HOOK_CALL) vm_call_hook(L, HOOKEVENT_CALL, -1);
  if (g_run.debug_output_on && !g_run.end_flag) print_trace(L);
  return run_native_frame(L, closure_of(L->base - 1), first, answer);
}

void vm_post_call(vxVMState* L, int wanted, vxValue* first) {
  vxCallInfo* ci = L->ci;
  if (L->hookmask & HOOK_RETURN) {
    ptrdiff_t fr = save_stack(L, first);
    vm_call_hook(L, HOOKEVENT_RETURN, -1);
    // The hook can run code that moves both the stack and the list of frames, so ci and first are
    // taken anew.
    ci = L->ci;
    if (ci_is_script(ci)) {
      while (ci->tailcalls > 0) {
        ci->tailcalls--;
        vm_call_hook(L, HOOKEVENT_TAILRETURN, -1);
        ci = L->ci;
      }
    }
    first = restore_stack(L, fr);
  }
  vxValue* res = ci->base - 1;
  L->ci = ci - 1;
  L->base = L->ci->base;
  // Wanted 3 and returned 1 gives one value and two nils; wanted 1 and returned 3 drops two. A
  // negative count never reaches 0 here, so everything is copied and nothing is filled in.
  while (wanted != 0 && first < L->top) {
    *res++ = *first++;
    wanted--;
  }
  while (wanted-- > 0) set_nil(res++);
  L->top = res;
}

vxErrorCode vm_call_value(vxVMState* L, vxValue* func, int nresults) {
  // At exactly 200 nested calls an ordinary error is raised. Depths 201 to 224 are let through,
  // which leaves room for code that deals with that error; from 225 on the code is thrown without
  // recording the place again.
  if (++L->nCcalls >= kNativeNestingRaise) {
    if (L->nCcalls == kNativeNestingRaise) vm_raise(L, ERR_STACK_OVERFLOW);
    else if (L->nCcalls >= kNativeNestingThrow) vm_throw(L, ERR_STACK_OVERFLOW);
  }
  ptrdiff_t funcr = save_stack(L, func);
  vxValue* first = nullptr;
  uint32_t answer = 0;
  vxErrorCode code = 0;
  vxPrecallKind kind = vm_precall(L, func, &first, &answer);
  if (kind == PRECALL_SCRIPT) {
    ptrdiff_t cir = save_ci(L, L->ci);
    first = vm_execute(L);
    if (!first) {
      // The run stopped early (the end flag): drop what it left behind; the
      // wanted results become nil.
      L->ci = restore_ci(L, cir);
      vm_close_upvalues(L, restore_stack(L, funcr));
      first = L->top;
    }
  } else if (kind == PRECALL_GOSUB) {
    first = L->top;
  } else {
    code = vxErrorCode(answer);
  }
  vm_post_call(L, nresults, first);
  // An error skips this line; vm_protected_call then restores the count it saved.
  L->nCcalls--;
  gc_check(L);
  return code;
}

vxErrorCode vm_protected_call(vxVMState* L, vxProtectedBody body, void* ud, ptrdiff_t oldtop, ptrdiff_t ef) {
  ptrdiff_t oldci = save_ci(L, L->ci);
  uint16_t oldnCcalls = L->nCcalls;
  uint8_t oldallowhook = L->allowhook;
  ptrdiff_t olderrfunc = L->errfunc;
  L->errfunc = ef;
  vxErrorCode status = vm_run_protected(L, body, ud);
  if (status != 0) {
    // Upvalues still open in the abandoned part of the stack are closed before those slots are
    // given up. L->top itself is left to the callers, which reset it after a failure.
    vm_close_upvalues(L, restore_stack(L, oldtop));
    L->ci = restore_ci(L, oldci);
    L->base = L->ci->base;
    L->nCcalls = oldnCcalls;
    L->allowhook = oldallowhook;
    L->stack_last = L->stack + (L->stacksize - EXTRA_STACK);
    // A frame list that grew past the limit shrinks back once the frames still in use fit again.
    if (L->size_ci > MAX_CALLS && (L->ci - L->base_ci) + 1 <= MAX_CALLS - 1) vm_realloc_ci(L, MAX_CALLS);
  }
  L->errfunc = olderrfunc;
  return status;
}

vxErrorCode vm_protected_load(vxVMState* L, vxChunkReader reader, void* data, const char* name) {
  LoadArgs a{reader, data, name ? name : "?"};
  ptrdiff_t oldtop = save_stack(L, L->top);
  vxErrorCode status = vm_protected_call(L, load_body, &a, oldtop, L->errfunc);
  if (status) L->top = restore_stack(L, oldtop);
  return status;
}

// ---- the calls of the stack interface ----

vxErrorCode vm_call(vxVMState* L, int nargs, int nresults) {
  vxValue* func = L->top - (nargs + 1);
  return vm_call_value(L, func, nresults);
}

vxErrorCode vm_pcall(vxVMState* L, int nargs, int nresults, int errfunc) {
  CallArgs c{L->top - (nargs + 1), nresults, 0};
  ptrdiff_t funcr = save_stack(L, c.func);
  vxErrorCode status = vm_protected_call(L, call_body, &c, funcr, errfunc);
  if (status) {
    // The function and its arguments are gone, no results take their place.
    L->top = restore_stack(L, funcr);
    return status;
  }
  // Two codes are kept apart: status is an error caught on the way, returned is the code a native
  // function answered, with its results already in place.
  return c.returned;
}

vxErrorCode vm_load(vxVMState* L, vxChunkReader reader, void* data, const char* chunk_name) {
  return vm_protected_load(L, reader, data, chunk_name);
}

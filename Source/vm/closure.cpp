// Native and script closures, open and closed upvalues, and prototypes.
#include "vm/internal.h"

// Creates and frees closures and prototypes, and manages the upvalues that script closures share.
// An upvalue is open while its v points at a live stack slot, and then sits in L->openupval,
// sorted from the highest slot to the lowest. Closing copies the value into the upvalue and points
// v at that copy, so code that reads through v works the same before and after. Frees recompute
// block sizes from stored counts, so those counts must not change after allocation.
vxClosure* vm_new_native_closure(vxVMState* L, int n) {
  auto* c = static_cast<vxClosure*>(vm_realloc(L, nullptr, 0, native_closure_size(n)));
  c->isNative = 1;
  c->nupvalues = uint8_t(n);
  c->nativeFlags = 0;
  c->gclist = nullptr;
  c->f = nullptr;
  c->p = nullptr;
  c->code = nullptr;
  c->k = nullptr;
  c->is_vararg = 0;
  c->maxstacksize = 0;
  set_nil(&c->g);
  for (int i = 0; i < n; i++) set_nil(c->native_upvalues() + i);
  gc_link_object(L, c, VT_FUNCTION);
  return c;
}

vxClosure* vm_new_script_closure(vxVMState* L, int n, const vxValue* globals) {
  auto* c = static_cast<vxClosure*>(vm_realloc(L, nullptr, 0, script_closure_size(n)));
  c->isNative = 0;
  // n has to fit in a byte, since vm_free_closure works out the block size from this field.
  c->nupvalues = uint8_t(n);
  c->gclist = nullptr;
  c->f = nullptr;
  c->p = nullptr;
  c->code = nullptr;
  c->k = nullptr;
  c->is_vararg = 0;
  c->maxstacksize = 0;
  c->g = *globals;
  // The slots start empty; binding them to upvalues is left to the caller.
  for (int i = 0; i < n; i++) c->upvals()[i] = nullptr;
  gc_link_object(L, c, VT_FUNCTION);
  return c;
}

void vm_free_closure(vxVMState* L, vxClosure* c) {
  vm_free(L, c, c->isNative ? native_closure_size(c->nupvalues) : script_closure_size(c->nupvalues));
}

vxUpvalue* vm_find_upvalue(vxVMState* L, vxValue* slot) {
  vxGCObject** pp = &L->openupval;
  vxUpvalue* p;
  // The descending order lets the search stop at the first slot below the wanted one. pp is then
  // the link where a new upvalue belongs, so inserting there keeps the order.
  while ((p = static_cast<vxUpvalue*>(*pp)) != nullptr && p->v >= slot) {
    if (p->v == slot) return p;
    pp = &p->next;
  }
  auto* uv = static_cast<vxUpvalue*>(vm_realloc(L, nullptr, 0, sizeof(vxUpvalue)));
  uv->type = VT_UPVALUE;
  uv->marks = MARK_REACHED;  // open upvalues are never swept
  uv->v = slot;
  set_nil(&uv->value);
  uv->next = *pp;
  *pp = uv;
  return uv;
}

void vm_close_upvalues(vxVMState* L, vxValue* level) {
  vxUpvalue* p;
  while ((p = static_cast<vxUpvalue*>(L->openupval)) != nullptr && p->v >= level) {
    // The value must be copied before v is redirected, or the upvalue would copy from itself.
    p->value = *p->v;
    p->v = &p->value;
    L->openupval = p->next;
    gc_link_object(L, p, VT_UPVALUE);
  }
}

vxPrototype* vm_new_prototype(vxVMState* L) {
  auto* f = static_cast<vxPrototype*>(vm_realloc(L, nullptr, 0, sizeof(vxPrototype)));
  f->k = nullptr;
  f->code = nullptr;
  f->p = nullptr;
  f->lineinfo = nullptr;
  f->locvars = nullptr;
  f->upvalues = nullptr;
  f->source = nullptr;
  f->sizeupvalues = f->sizek = f->sizecode = f->sizelineinfo = f->sizep = f->sizelocvars = 0;
  f->linedefined = 0;
  f->gclist = nullptr;
  f->linestart = nullptr;
  f->mcache = nullptr;
  f->nups = f->numparams = f->is_vararg = f->maxstacksize = 0;
  gc_link_object(L, f, VT_PROTO);
  return f;
}

void vm_free_prototype(vxVMState* L, vxPrototype* f) {
  if (f->code) vm_free(L, f->code, sizeof(uint32_t) * size_t(f->sizecode));
  if (f->p) vm_free(L, f->p, sizeof(vxPrototype*) * size_t(f->sizep));
  if (f->k) vm_free(L, f->k, sizeof(vxValue) * size_t(f->sizek));
  if (f->lineinfo) vm_free(L, f->lineinfo, sizeof(int) * size_t(f->sizelineinfo));
  if (f->locvars) vm_free(L, f->locvars, sizeof(vxLocalVar) * size_t(f->sizelocvars));
  if (f->upvalues) vm_free(L, f->upvalues, sizeof(vxString*) * size_t(f->sizeupvalues));
  // One byte per instruction, while mcache below has one entry per constant.
  if (f->linestart) vm_free(L, f->linestart, size_t(f->sizecode));
  if (f->mcache) vm_free(L, f->mcache, sizeof(vxMethodCache) * size_t(f->sizek));
  vm_free(L, f, sizeof(vxPrototype));
}

// n counts from 1 over the variables active at pc, and the early stop relies on entries sorted by
// startpc. With ranges 0-10, 2-5 and 6-9 (end excluded), n = 2 at pc 7 skips the second and finds
// the third.
const char* vm_local_name(const vxPrototype* f, int n, int pc) {
  for (int i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
    if (pc < f->locvars[i].endpc) {
      if (--n == 0) return f->locvars[i].name ? f->locvars[i].name->data() : nullptr;
    }
  }
  return nullptr;
}

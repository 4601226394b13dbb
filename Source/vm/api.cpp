// The stack interface through which library code works with the machine.
#include <cstring>

#include "vm/internal.h"
#include "vm/services.h"
#include "vm/vm.h"

namespace {

// The slot an index names, or none (an index beyond the frame, or an upvalue
// the running native closure does not have).
vxValue* index_to_slot(vxVMState* L, int idx) {
  if (idx > 0) {
    vxValue* o = L->base + (idx - 1);
    return o < L->top ? o : nullptr;
  }
  if (idx > VM_REGISTRYINDEX) {
    if (-idx > L->top - L->base) return nullptr;
    return L->top + idx;
  }
  if (idx == VM_REGISTRYINDEX) return &L->G->registry;
  if (idx == VM_GLOBALSINDEX) return &L->gt;
  // Indices below the globals index count upvalues from 1. They belong to the running function,
  // which sits in the slot just under base; the next test makes sure that there is such a slot and
  // that it holds a function.
  int i = VM_GLOBALSINDEX - idx;
  if (L->base - 1 < L->stack || (L->base - 1)->tt != VT_FUNCTION) return nullptr;
  vxClosure* f = closure_of(L->base - 1);
  if (!f->isNative || i > f->nupvalues) return nullptr;
  return f->native_upvalues() + (i - 1);
}

// A slot that must exist: none reads as nil.
const vxValue* value_at(vxVMState* L, int idx) {
  const vxValue* o = index_to_slot(L, idx);
  return o ? o : &g_absent;
}

// Growing may move the whole stack, so a slot pointer taken before this call must not be used
// after it. Callers copy the value first or go on from L->top.
inline void room(vxVMState* L, int n) { vm_ensure_stack(L, n); }

inline void push_object(vxVMState* L, vxGCObject* o, int type) {
  room(L, 1);
  set_object(L->top, o, type);
  L->top++;
}

vxTable* table_at(vxVMState* L, int idx) {
  const vxValue* t = index_to_slot(L, idx);
  return t && t->tt == VT_TABLE ? table_of(t) : nullptr;
}

// The slow halves of the pushes and argument reads below, apart, so that
// the common case (room on the stack, an argument of the wanted type) runs
// without a stack frame of its own.
__attribute__((noinline)) void push_number_growing(vxVMState* L, double n) {
  room(L, 1);
  set_number(L->top++, n);
}

__attribute__((noinline)) void push_nil_growing(vxVMState* L) {
  room(L, 1);
  set_nil(L->top++);
}

// The converted number goes to tmp and the slot keeps its value, unlike vm_to_string, which
// converts in place. On failure *out is left untouched.
__attribute__((noinline)) int number_value_converted(vxVMState* L, int index, double* out) {
  const vxValue* o = index_to_slot(L, index);
  vxValue tmp;
  const vxValue* n = o ? value_to_number(o, &tmp) : nullptr;
  if (!n) return 0;
  *out = n->v.n;
  return 1;
}

const char* string_value_converted(vxVMState* L, int index, size_t* length);
size_t string_length_converted(vxVMState* L, int index);

// A string argument at a positive index, the common case, in one look-up.
inline const vxString* string_argument(vxVMState* L, int index) {
  if (index <= 0) return nullptr;
  const vxValue* o = L->base + (index - 1);
  return o < L->top && o->tt == VT_STRING ? string_of(o) : nullptr;
}

inline bool has_room(const vxVMState* L, int n) {
  // Compares byte distances and needs strictly more than n slots: with exactly one slot left, a
  // push of one value already takes the growing path.
  return reinterpret_cast<const char*>(L->stack_last) - reinterpret_cast<const char*>(L->top) >
         ptrdiff_t(n) * ptrdiff_t(sizeof(vxValue));
}

}  // namespace

int vm_get_top(vxVMState* L) { return int(L->top - L->base); }

void vm_set_top(vxVMState* L, int index) {
  if (index >= 0) {
    room(L, index - int(L->top - L->base));
    while (L->top < L->base + index) set_nil(L->top++);
    L->top = L->base + index;
  } else {
    // -1 leaves the top where it is and -2 drops one value; a result below the frame stops at
    // base.
    vxValue* t = L->top + index + 1;
    L->top = t < L->base ? L->base : t;
  }
}

int vm_check_stack(vxVMState* L, int n) {
  if (n < 0 || (L->top - L->base) + n > VM_MAXCSTACK) return 0;
  vm_ensure_stack(L, n);
  if (L->ci->top < L->top + n) L->ci->top = L->top + n;
  return 1;
}

void vm_push_value(vxVMState* L, int index) {
  // Copied before room is called, because growing can move the stack and leave a pointer into it
  // stale.
  vxValue v = *value_at(L, index);
  room(L, 1);
  *L->top++ = v;
}

void vm_remove(vxVMState* L, int index) {
  vxValue* p = index_to_slot(L, index);
  if (!p || p < L->base) return;
  while (++p < L->top) *(p - 1) = *p;
  L->top--;
}

void vm_insert(vxVMState* L, int index) {
  vxValue* p = index_to_slot(L, index);
  if (!p || p < L->base) return;
  // The top value is saved first, since the loop overwrites its slot. With a, b, c and index 1 the
  // frame becomes c, a, b; its size does not change.
  vxValue v = *(L->top - 1);
  for (vxValue* q = L->top - 1; q > p; q--) *q = *(q - 1);
  *p = v;
}

void vm_push_nil(vxVMState* L) {
  if (!has_room(L, 1)) [[unlikely]]
    return push_nil_growing(L);
  set_nil(L->top++);
}

void vm_push_number(vxVMState* L, double n) {
  if (!has_room(L, 1)) [[unlikely]]
    return push_number_growing(L, n);
  set_number(L->top++, n);
}

void vm_push_lstring(vxVMState* L, const char* data, size_t length) {
  // The check comes before the string is made: a new object that is not yet on the stack could be
  // freed by a collection in between.
  gc_check(L);
  push_object(L, vm_intern_string(L, data ? data : "", data ? length : 0), VT_STRING);
}

void vm_push_string(vxVMState* L, const char* text) {
  if (!text) {
    vm_push_nil(L);
    return;
  }
  vm_push_lstring(L, text, std::strlen(text));
}

// The nogc forms leave the collector's check to a later vm_gc_check, so a run of them can create
// objects without that check in between.
void vm_push_string_nogc(vxVMState* L, const char* text) {
  if (!text) {
    vm_push_nil(L);
    return;
  }
  push_object(L, vm_intern_cstring(L, text), VT_STRING);
}

void vm_push_lstring_nogc(vxVMState* L, const char* data, size_t length) {
  push_object(L, vm_intern_string(L, data ? data : "", data ? length : 0), VT_STRING);
}

void vm_string_hash_pair(const char* a, size_t a_length, const char* b, size_t b_length, uint32_t* a_hash,
                         uint32_t* b_hash) {
  str_hash_pair(a, a_length, b, b_length, a_hash, b_hash);
}

// The hash must be the machine's own for exactly these bytes, as vm_string_hash_pair gives it;
// interning with another value could miss the string that already exists. A null data is not
// replaced by an empty string here.
void vm_push_hashed_lstring_nogc(vxVMState* L, const char* data, size_t length, uint32_t hash) {
  push_object(L, vm_intern_string_hashed(L, data, length, hash), VT_STRING);
}

void vm_gc_check(vxVMState* L) { gc_check(L); }

void vm_push_light_userdata(vxVMState* L, void* pointer) {
  room(L, 1);
  set_pointer(L->top++, pointer);
}

void vm_push_cclosure(vxVMState* L, vxNativeFunction fn, int n) {
  gc_check(L);
  if (n < 0) n = 0;
  if (n > L->top - L->base) n = int(L->top - L->base);
  // Created while the n values are still on the stack, where the collector finds them. Lowering
  // the top afterwards does not erase them, so the loop can still read them; the deepest becomes
  // upvalue 0.
  vxClosure* cl = vm_new_native_closure(L, n);
  cl->f = fn;
  L->top -= n;
  for (int i = 0; i < n; i++) cl->native_upvalues()[i] = L->top[i];
  push_object(L, cl, VT_FUNCTION);
}

void vm_set_native_flags(vxVMState* L, int index, int flags) {
  const vxValue* o = value_at(L, index);
  if (o->tt == VT_FUNCTION && closure_of(o)->isNative) closure_of(o)->nativeFlags = uint8_t(flags);
}

void vm_new_table(vxVMState* L) {
  gc_check(L);
  push_object(L, table_new(L, 0, 0), VT_TABLE);
}

void vm_new_table_nogc(vxVMState* L) { push_object(L, table_new(L, 0, 0), VT_TABLE); }

void vm_get_table(vxVMState* L, int index) {
  const vxValue* t = value_at(L, index);
  vm_get_field_to(L, t, L->top - 1, L->top - 1);
}

void vm_raw_get(vxVMState* L, int index) {
  vxTable* t = table_at(L, index);
  *(L->top - 1) = t ? *table_get(t, L->top - 1) : g_absent;
}

void vm_raw_get_index(vxVMState* L, int index, int n) {
  vxTable* t = table_at(L, index);
  vxValue v = t ? *table_get_int(t, n) : g_absent;
  room(L, 1);
  *L->top++ = v;
}

void vm_set_table(vxVMState* L, int index) {
  const vxValue* t = value_at(L, index);
  vm_set_field(L, t, L->top - 2, L->top - 1);
  L->top -= 2;
}

void vm_raw_set(vxVMState* L, int index) {
  vxTable* t = table_at(L, index);
  // A value that is no table drops the assignment silently; key and value are popped all the same,
  // so callers can count on the depth.
  if (t) *table_set(L, t, L->top - 2) = *(L->top - 1);
  L->top -= 2;
}

void vm_raw_set_index(vxVMState* L, int index, int n) {
  vxTable* t = table_at(L, index);
  if (t) *table_set_int(L, t, n) = *(L->top - 1);
  L->top--;
}

// Starts from a nil key on the top. While entries remain, the key is replaced by the next one and
// its value is pushed above it; at the end, or for no table, the key is popped and 0 returned.
int vm_next(vxVMState* L, int index) {
  vxTable* t = table_at(L, index);
  if (!t) {
    L->top--;
    return 0;
  }
  room(L, 1);
  int more = table_next(L, t, L->top - 1);
  if (more) L->top++;
  else L->top--;
  return more;
}

int vm_get_metatable(vxVMState* L, int index) {
  const vxValue* o = value_at(L, index);
  vxTable* mt = value_metatable(L, o);
  // The default metatable is reported as none, matching vm_set_metatable, where nil puts that
  // default back instead of leaving none.
  if (!mt || (L->G->defaultmeta.tt == VT_TABLE && mt == table_of(&L->G->defaultmeta))) return 0;
  push_object(L, mt, VT_TABLE);
  return 1;
}

int vm_set_metatable(vxVMState* L, int index) {
  vxValue* o = index_to_slot(L, index);
  const vxValue* mtv = L->top - 1;
  vxTable* mt = nullptr;
  int ok = 1;
  if (mtv->tt == VT_NIL) mt = L->G->defaultmeta.tt == VT_TABLE ? table_of(&L->G->defaultmeta) : nullptr;
  else if (mtv->tt == VT_TABLE) mt = table_of(mtv);
  else ok = 0;
  if (ok && o && o->tt == VT_TABLE) table_of(o)->metatable = mt;
  else if (ok && o && o->tt == VT_USERDATA) userdata_of(o)->metatable = mt;
  else ok = 0;
  L->top--;
  return ok;
}

int vm_type(vxVMState* L, int index) {
  const vxValue* o = index_to_slot(L, index);
  // An index beyond the frame gives VM_TNONE, so callers can tell a missing argument from a nil
  // one.
  return o ? o->tt : VM_TNONE;
}

int vm_is_number(vxVMState* L, int index) {
  const vxValue* o = index_to_slot(L, index);
  vxValue tmp;
  return o && value_to_number(o, &tmp) != nullptr;
}

int vm_is_string(vxVMState* L, int index) {
  int t = vm_type(L, index);
  return t == VT_STRING || t == VT_NUMBER;
}

int vm_raw_equal(vxVMState* L, int index1, int index2) {
  const vxValue* a = index_to_slot(L, index1);
  const vxValue* b = index_to_slot(L, index2);
  return a && b && value_raw_equal(a, b);
}

double vm_to_number(vxVMState* L, int index) {
  const vxValue* o = index_to_slot(L, index);
  vxValue tmp;
  const vxValue* n = o ? value_to_number(o, &tmp) : nullptr;
  return n ? n->v.n : 0;
}

int vm_number_value(vxVMState* L, int index, double* out) {
  // An argument that is a number already, the usual case, without the
  // general index rules.
  if (index > 0) {
    const vxValue* o = L->base + (index - 1);
    if (o < L->top && o->tt == VT_NUMBER) {
      *out = o->v.n;
      return 1;
    }
  }
  return number_value_converted(L, index, out);
}

int vm_to_boolean(vxVMState* L, int index) {
  const vxValue* o = index_to_slot(L, index);
  // The number 0 and the empty string count as true; only a missing slot, nil and a false boolean
  // do not.
  return !(o == nullptr || o->tt == VT_NIL || (o->tt == VT_BOOLEAN && o->v.b == 0));
}

const char* vm_to_string(vxVMState* L, int index) {
  vxValue* o = index_to_slot(L, index);
  if (!o) return nullptr;
  if (o->tt == VT_STRING) return string_of(o)->data();
  // Nil is converted as well as numbers, and the string replaces the value in its slot. Used on
  // the key of a running vm_next, this would change the key and lose the place.
  if (o->tt != VT_NUMBER && o->tt != VT_NIL) return nullptr;
  // The check may move the stack, so the slot is kept as an offset. Registry, globals and upvalue
  // slots lie elsewhere; an offset means nothing for them, which is why on_stack guards the way
  // back.
  ptrdiff_t r = save_stack(L, o);
  bool on_stack = o >= L->stack && o < L->stack + L->stacksize;
  gc_check(L);
  if (on_stack) o = restore_stack(L, r);
  value_to_string(L, o);
  return string_of(o)->data();
}

size_t vm_string_length(vxVMState* L, int index) {
  // A string argument, the common case, needs one look-up of the slot.
  if (const vxString* ts = string_argument(L, index)) return ts->length;
  return string_length_converted(L, index);
}

const char* vm_string_value(vxVMState* L, int index, size_t* length) {
  if (const vxString* ts = string_argument(L, index)) {
    if (length) *length = ts->length;
    return ts->data();
  }
  return string_value_converted(L, index, length);
}

namespace {

__attribute__((noinline)) size_t string_length_converted(vxVMState* L, int index) {
  size_t length = 0;
  string_value_converted(L, index, &length);
  return length;
}

__attribute__((noinline)) const char* string_value_converted(vxVMState* L, int index, size_t* length) {
  const char* s = vm_to_string(L, index);
  // Looked up again, since the conversion may have moved the stack. On failure *length is
  // untouched, which is why string_length_converted starts from 0.
  if (s && length) *length = string_of(index_to_slot(L, index))->length;
  return s;
}

}  // namespace

void* vm_to_userdata(vxVMState* L, int index) {
  const vxValue* o = index_to_slot(L, index);
  if (!o) return nullptr;
  if (o->tt == VT_LIGHTUSERDATA) return o->v.p;
  if (o->tt == VT_USERDATA) return userdata_of(o)->data();
  return nullptr;
}

vxVMState* vm_to_thread(vxVMState* L, int index) {
  const vxValue* o = index_to_slot(L, index);
  return o && o->tt == VT_THREAD ? thread_of(o) : nullptr;
}

const void* vm_to_pointer(vxVMState* L, int index) {
  const vxValue* o = index_to_slot(L, index);
  if (!o) return nullptr;
  switch (o->tt) {
    case VT_TABLE:
    case VT_FUNCTION:
    case VT_THREAD:
    case VT_USERDATA: return o->v.gc;
    case VT_LIGHTUSERDATA: return o->v.p;
    default: return nullptr;
  }
}

void vm_concat(vxVMState* L, int n) {
  if (n >= 2) {
    gc_check(L);
    vm_concat_values(L, n, int(L->top - L->base) - 1);
    // The result lies in the lowest of the n slots: for n = 3 the top drops by 2. One value stays
    // as it is, and a count of 0 gives an empty string.
    L->top -= (n - 1);
  } else if (n == 0) {
    gc_check(L);
    push_object(L, vm_intern_string(L, "", 0), VT_STRING);
  }
}

int vm_get_gc_threshold(vxVMState* L) {
  return int(L->G->GCthreshold / 1024 > 0x7FFFFFFF ? 0x7FFFFFFF : L->G->GCthreshold / 1024);
}

int vm_get_gc_count(vxVMState* L) { return int(L->G->nblocks / 1024); }

void vm_set_gc_threshold(vxVMState* L, int kilobytes) {
  // 4194304 kilobytes are 4294967296 bytes, one more than 32 bits can hold, so such a limit
  // becomes the largest size instead of wrapping where size_t is that narrow.
  if (kilobytes >= 4194304) L->G->GCthreshold = SIZE_MAX;
  else L->G->GCthreshold = size_t(kilobytes < 0 ? 0 : kilobytes) * 1024;
  gc_check(L);
}

// ---- services ----

int vm_less_than_index(vxVMState* L, int index1, int index2, int case_flag) {
  vxValue a = *value_at(L, index1);
  vxValue b = *value_at(L, index2);
  return vm_less_than(L, &a, &b, case_flag);
}

vxErrorCode vm_check_labels(vxVMState* L, int index) {
  const vxValue* f = index_to_slot(L, index);
  if (!f || f->tt != VT_FUNCTION || closure_of(f)->isNative) return ERR_BAD_BYTECODE;
  const vxPrototype* p = closure_of(f)->p;
  vxTable* reg = table_of(&L->G->registry);
  const vxValue* labels = table_get_str(reg, vm_intern_cstring(L, "labels"));
  if (labels->tt != VT_TABLE) return 0;
  vxTable* t = table_of(labels);
  // table_next writes the key to the first cell and the value to the second; a nil key starts the
  // walk.
  vxValue key[2];
  set_nil(&key[0]);
  while (table_next(L, t, key)) {
    if (key[1].tt != VT_NUMBER) continue;
    double pc = key[1].v.n;
    // Written as a negation so that NaN, which fails both comparisons, is refused too. With a
    // sizecode of 10, positions 0 to 9 pass and 10 does not.
    if (!(pc >= 0 && pc < double(p->sizecode))) return ERR_BAD_BYTECODE;
  }
  return 0;
}

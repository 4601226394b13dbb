// Operations that the files of the script machine share. Library code never
// includes this header.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "core/errors.h"
#include "core/messages.h"
#include "vm/object.h"
#include "vm/run_state.h"

// The exception that carries an error code to the innermost protected run.
struct vxVMError {
  vxErrorCode code;
};

// ---- state.cpp: memory, stack and call records, creation and closing ----
constexpr int BASIC_STACK_SIZE = 45;
constexpr int EXTRA_STACK = 6;
constexpr int BASIC_CI_SIZE = 8;
constexpr int MAX_CALLS = 4096;
constexpr int NATIVE_MIN_STACK = 20;
constexpr size_t MAX_BLOCK_SIZE = 0xFFFFFFFDu;

void* vm_realloc(vxVMState* L, void* block, size_t oldsize, size_t newsize);
inline void vm_free(vxVMState* L, void* block, size_t size) { vm_realloc(L, block, size, 0); }
// Blocks up to kSmallBlock bytes are kept, once freed, in one list per size
// class of kSizeClass bytes and handed out again from there.
constexpr size_t kSmallBlock = 128;
constexpr size_t kSizeClass = 16;
inline size_t size_class(size_t n) { return (n - 1) / kSizeClass; }
extern size_t g_vm_live_bytes;
// vm_realloc's paths for a small block (1 to kSmallBlock bytes) of a state
// with its global state, written out for the string hot paths: a new block
// from its class's list when one is there, and a block back to its list.
void* vm_alloc_small_slow(vxVMState* L, size_t size);
inline void* vm_alloc_small(vxVMState* L, size_t size) {
  vxGlobalState* G = L->G;
  void** list = &G->freeblocks[size_class(size)];
  void* nb = *list;
  if (!nb || G->memlimit) return vm_alloc_small_slow(L, size);
  void* next = *static_cast<void**>(nb);
  *list = next;
  // The lists come back from the sweep in the string table's order, all over
  // the slabs: the block that the next allocation gets is fetched now.
  __builtin_prefetch(next, 1);
  g_vm_live_bytes += size;
  G->nblocks += size;
  return nb;
}
inline void vm_free_small(vxVMState* L, void* block, size_t size) {
  vxGlobalState* G = L->G;
  void** list = &G->freeblocks[size_class(size)];
  *static_cast<void**>(block) = *list;
  *list = block;
  g_vm_live_bytes -= size;
  G->nblocks -= size;
}
// An array of n elements, the size computed without overflow.
void* vm_alloc_vector(vxVMState* L, size_t n, size_t element);
// Bytes the machines of this process hold through vm_realloc (tests check
// that closing a machine returns every one of them).
size_t vm_live_bytes();

void vm_realloc_stack(vxVMState* L, int newsize);
void vm_grow_stack(vxVMState* L, int n);
inline void vm_ensure_stack(vxVMState* L, int n) {
  if (reinterpret_cast<char*>(L->stack_last) - reinterpret_cast<char*>(L->top) <=
      ptrdiff_t(n) * ptrdiff_t(sizeof(vxValue)))
    vm_grow_stack(L, n);
}
void vm_realloc_ci(vxVMState* L, int newsize);
vxCallInfo* vm_grow_ci(vxVMState* L);
inline vxCallInfo* vm_next_ci(vxVMState* L) {
  if (L->ci + 1 == L->end_ci) return vm_grow_ci(L);
  return ++L->ci;
}
int vm_log2(unsigned x);
int vm_int_to_fb(unsigned x);
vxVMState* vm_new_thread(vxVMState* L);
void vm_free_thread(vxVMState* L, vxVMState* L1);
// Pushes a value (the stack has room: the caller checked).
inline void vm_push(vxVMState* L, const vxValue* v) { *L->top++ = *v; }

// ---- string.cpp ----
// The string hash: h starts as the length and takes in bytes from the last
// one back, every step-th byte (step 1 below 32 bytes, so that a long string
// costs at most 32 steps). Each step depends on the one before.
//
// Below 32 bytes every byte is taken, so the hash of a text made of pieces
// can be taken piece by piece, the last piece first: h := the whole length,
// then str_hash_bytes(h, piece) for each piece from the last to the first.
// A piece of fewer than 32 bytes (every piece of a short string) jumps
// straight into the run of steps for its length, without a loop's tests.
[[gnu::always_inline]] inline uint32_t str_hash_bytes(uint32_t h, const char* s, size_t n) {
  const auto* b = reinterpret_cast<const uint8_t*>(s);
  size_t i = n;
  for (; i >= 32; --i) h ^= (h << 5) + (h >> 2) + b[i - 1];
  switch (i) {
    case 31: h ^= (h << 5) + (h >> 2) + b[30]; [[fallthrough]];
    case 30: h ^= (h << 5) + (h >> 2) + b[29]; [[fallthrough]];
    case 29: h ^= (h << 5) + (h >> 2) + b[28]; [[fallthrough]];
    case 28: h ^= (h << 5) + (h >> 2) + b[27]; [[fallthrough]];
    case 27: h ^= (h << 5) + (h >> 2) + b[26]; [[fallthrough]];
    case 26: h ^= (h << 5) + (h >> 2) + b[25]; [[fallthrough]];
    case 25: h ^= (h << 5) + (h >> 2) + b[24]; [[fallthrough]];
    case 24: h ^= (h << 5) + (h >> 2) + b[23]; [[fallthrough]];
    case 23: h ^= (h << 5) + (h >> 2) + b[22]; [[fallthrough]];
    case 22: h ^= (h << 5) + (h >> 2) + b[21]; [[fallthrough]];
    case 21: h ^= (h << 5) + (h >> 2) + b[20]; [[fallthrough]];
    case 20: h ^= (h << 5) + (h >> 2) + b[19]; [[fallthrough]];
    case 19: h ^= (h << 5) + (h >> 2) + b[18]; [[fallthrough]];
    case 18: h ^= (h << 5) + (h >> 2) + b[17]; [[fallthrough]];
    case 17: h ^= (h << 5) + (h >> 2) + b[16]; [[fallthrough]];
    case 16: h ^= (h << 5) + (h >> 2) + b[15]; [[fallthrough]];
    case 15: h ^= (h << 5) + (h >> 2) + b[14]; [[fallthrough]];
    case 14: h ^= (h << 5) + (h >> 2) + b[13]; [[fallthrough]];
    case 13: h ^= (h << 5) + (h >> 2) + b[12]; [[fallthrough]];
    case 12: h ^= (h << 5) + (h >> 2) + b[11]; [[fallthrough]];
    case 11: h ^= (h << 5) + (h >> 2) + b[10]; [[fallthrough]];
    case 10: h ^= (h << 5) + (h >> 2) + b[9]; [[fallthrough]];
    case 9: h ^= (h << 5) + (h >> 2) + b[8]; [[fallthrough]];
    case 8: h ^= (h << 5) + (h >> 2) + b[7]; [[fallthrough]];
    case 7: h ^= (h << 5) + (h >> 2) + b[6]; [[fallthrough]];
    case 6: h ^= (h << 5) + (h >> 2) + b[5]; [[fallthrough]];
    case 5: h ^= (h << 5) + (h >> 2) + b[4]; [[fallthrough]];
    case 4: h ^= (h << 5) + (h >> 2) + b[3]; [[fallthrough]];
    case 3: h ^= (h << 5) + (h >> 2) + b[2]; [[fallthrough]];
    case 2: h ^= (h << 5) + (h >> 2) + b[1]; [[fallthrough]];
    case 1: h ^= (h << 5) + (h >> 2) + b[0]; [[fallthrough]];
    default: break;
  }
  return h;
}
inline uint32_t str_hash(const char* s, size_t n) {
  if (n < 32) return str_hash_bytes(uint32_t(n), s, n);
  uint32_t h = uint32_t(n);
  const auto* b = reinterpret_cast<const uint8_t*>(s);
  const size_t step = (n >> 5) + 1;
  // i is the index of the next byte taken; steps counts those still to take.
  size_t i = n - 1;
  size_t steps = n / step;
  for (; steps >= 4; steps -= 4) {
    h ^= (h << 5) + (h >> 2) + b[i];
    h ^= (h << 5) + (h >> 2) + b[i - step];
    h ^= (h << 5) + (h >> 2) + b[i - 2 * step];
    h ^= (h << 5) + (h >> 2) + b[i - 3 * step];
    i -= 4 * step;
  }
  for (; steps > 0; --steps) {
    h ^= (h << 5) + (h >> 2) + b[i];
    i -= step;
  }
  return h;
}
// The hashes of two byte strings at once, each the str_hash of its own
// bytes: each step waits for the one before, so the two chains of steps are
// interleaved and both take about the time of one.
inline void str_hash_pair(const char* s1, size_t n1, const char* s2, size_t n2, uint32_t* h1, uint32_t* h2) {
  const auto* a = reinterpret_cast<const uint8_t*>(s1);
  const auto* b = reinterpret_cast<const uint8_t*>(s2);
  // Every byte up to 31 bytes, every step-th from the end beyond.
  const size_t step_a = (n1 >> 5) + 1, step_b = (n2 >> 5) + 1;
  size_t left_a = n1 / step_a, left_b = n2 / step_b;
  // The indexes of the next bytes taken (unused once none are left).
  size_t i = n1 - 1, j = n2 - 1;
  uint32_t x = uint32_t(n1), y = uint32_t(n2);
  const size_t both = left_a < left_b ? left_a : left_b;
  size_t k = both;
  for (; k >= 2; k -= 2) {
    x ^= (x << 5) + (x >> 2) + a[i];
    y ^= (y << 5) + (y >> 2) + b[j];
    x ^= (x << 5) + (x >> 2) + a[i - step_a];
    y ^= (y << 5) + (y >> 2) + b[j - step_b];
    i -= 2 * step_a;
    j -= 2 * step_b;
  }
  if (k) {
    x ^= (x << 5) + (x >> 2) + a[i];
    y ^= (y << 5) + (y >> 2) + b[j];
    i -= step_a;
    j -= step_b;
  }
  for (left_a -= both; left_a > 0; --left_a, i -= step_a) x ^= (x << 5) + (x >> 2) + a[i];
  for (left_b -= both; left_b > 0; --left_b, j -= step_b) y ^= (y << 5) + (y >> 2) + b[j];
  *h1 = x;
  *h2 = y;
}
vxString* vm_intern_string(vxVMState* L, const char* s, size_t n);
// The same with h, the str_hash of the bytes, already known.
vxString* vm_intern_string_hashed(vxVMState* L, const char* s, size_t n, uint32_t h);
// A string block of n bytes (plus its zero byte) not yet in the string
// table: the caller writes the bytes into data() and then hands it to
// vm_intern_new, which answers the interned string (the block itself, or an
// equal string already there, the block then freed). Between the two no
// collection may run. Lets a string be built in place, without a copy.
vxString* vm_new_string_block(vxVMState* L, size_t n);
vxString* vm_intern_new(vxVMState* L, vxString* fresh);
// The same with the hash of the block's bytes already known.
vxString* vm_intern_new_hashed(vxVMState* L, vxString* fresh, uint32_t h);
vxString* vm_intern_cstring(vxVMState* L, const char* s);
void strtab_resize(vxVMState* L, int newsize);
void strtab_free(vxVMState* L);
vxUserData* vm_new_userdata(vxVMState* L, size_t length);
char* buffer_reserve(vxVMState* L, size_t n);
const char* vm_push_vformat(vxVMState* L, const char* format, va_list args);
const char* vm_push_format(vxVMState* L, const char* format, ...);
inline size_t string_size(size_t length) { return sizeof(vxString) + length + 1; }
inline size_t userdata_size(size_t length) { return vxUserData::kDataOffset + length; }

// ---- table.cpp ----
constexpr int MAX_HASH_LOG = 24;
constexpr int64_t MAX_ARRAY_SIZE = int64_t(1) << 24;
vxTable* table_new(vxVMState* L, int64_t narray, int lnhash);
void table_free(vxVMState* L, vxTable* t);
const vxValue* table_get(vxTable* t, const vxValue* key);
const vxValue* table_get_num(vxTable* t, double key);
const vxValue* table_get_int_hash(vxTable* t, int key);
inline const vxValue* table_get_int(vxTable* t, int key) {
  if (unsigned(key) - 1u < unsigned(t->sizearray)) return &t->array[key - 1];
  return table_get_int_hash(t, key);
}
// Strings are interned: the chain is compared by identity. The value slot
// of a string key, or null when the table has no node for it (the
// interpreter's paths test that without reading the absent value).
inline vxValue* table_find_str(vxTable* t, const vxString* key) {
  // The main position is never null: the chain is walked from it.
  vxTableNode* n = t->node + (key->hash & t->nodemask);
  do {
    if (n->key.v.gc == key && n->key.tt == VT_STRING) return &n->value;
    n = n->next;
  } while (n);
  return nullptr;
}
inline const vxValue* table_get_str(vxTable* t, const vxString* key) {
  const vxValue* v = table_find_str(t, key);
  return v ? v : &g_absent;
}
// Before a store of a string key (or of any key) into t: a table that a
// method cache relies on voids the caches.
inline void table_note_store(vxGlobalState* G, const vxTable* t) {
  if (t->watched) [[unlikely]]
    G->cache_epoch++;
}
vxValue* table_set(vxVMState* L, vxTable* t, const vxValue* key);
vxValue* table_set_int(vxVMState* L, vxTable* t, int key);
vxValue* table_set_str(vxVMState* L, vxTable* t, vxString* key);
int table_next(vxVMState* L, vxTable* t, vxValue* key);
vxTableNode* table_main_position(const vxTable* t, const vxValue* key);

// ---- closure.cpp ----
vxClosure* vm_new_native_closure(vxVMState* L, int n);
vxClosure* vm_new_script_closure(vxVMState* L, int n, const vxValue* globals);
vxUpvalue* vm_find_upvalue(vxVMState* L, vxValue* slot);
void vm_close_upvalues(vxVMState* L, vxValue* level);
vxPrototype* vm_new_prototype(vxVMState* L);
void vm_free_prototype(vxVMState* L, vxPrototype* p);
void vm_free_closure(vxVMState* L, vxClosure* c);
const char* vm_local_name(const vxPrototype* p, int n, int pc);

// ---- tm.cpp: metamethods ----
enum vxEvent : int {
  TM_INDEX,
  TM_NEWINDEX,
  TM_GC,
  TM_MODE,
  TM_EQ,
  TM_ADD,
  TM_SUB,
  TM_MUL,
  TM_DIV,
  TM_DIVINT,
  TM_MOD,
  TM_LSH,
  TM_RSH,
  TM_OR,
  TM_AND,
  TM_XOR,
  TM_POW,
  TM_UNM,
  TM_NOT,
  TM_LT,
  TM_LE,
  TM_CONCAT,
  TM_CALL,
  TM_N
};
void tm_init(vxVMState* L);
const vxValue* tm_get(vxTable* events, vxEvent event, vxString* ename);
inline const vxValue* tm_fast(vxGlobalState* G, vxTable* mt, vxEvent e) {
  if (mt == nullptr || (mt->flags & (1u << e))) return nullptr;
  return tm_get(mt, e, G->tmname[e]);
}
const vxValue* tm_get_by_value(vxVMState* L, const vxValue* o, vxEvent event);
vxTable* value_metatable(vxVMState* L, const vxValue* o);
// The general get and set with the __index / __newindex chains.
// The _found form answers false when the chain found no entry at all.
bool vm_get_field_found(vxVMState* L, const vxValue* t, const vxValue* key, vxValue* result);
void vm_get_field_to(vxVMState* L, const vxValue* t, const vxValue* key, vxValue* result);
void vm_set_field(vxVMState* L, const vxValue* t, const vxValue* key, const vxValue* val);
// Calls f(a, b) wanting one result, stored in *result (may be a stack slot).
void vm_call_tm_result(vxVMState* L, const vxValue* f, const vxValue* a, const vxValue* b, vxValue* result);
void vm_call_tm_noresult(vxVMState* L, const vxValue* f, const vxValue* a, const vxValue* b, const vxValue* c);

// ---- operators.cpp ----
int str_to_number(const char* s, double* result);
const vxValue* value_to_number(const vxValue* obj, vxValue* scratch);
int value_to_string(vxVMState* L, vxValue* obj);
// "%.14g" into buffer (at least 32 bytes); the text length.
int number_to_text(double n, char* buffer);
vxString* number_to_string(vxVMState* L, double n);
void vm_arith(vxVMState* L, vxValue* ra, const vxValue* rb, const vxValue* rc, vxEvent op);
int vm_less_than(vxVMState* L, const vxValue* l, const vxValue* r, int case_flag);
int vm_less_equal(vxVMState* L, const vxValue* l, const vxValue* r);
int vm_equal_values(vxVMState* L, const vxValue* l, const vxValue* r);
int value_raw_equal(const vxValue* a, const vxValue* b);
void vm_concat_values(vxVMState* L, int total, int last);
inline bool value_is_false(const vxValue* o) {
  switch (o->tt) {
    case VT_NIL: return true;
    case VT_BOOLEAN: return o->v.b == 0;
    case VT_NUMBER: return o->v.n == 0;
    case VT_STRING: return string_of(o)->data()[0] == 0;
    default: return false;
  }
}
// Truth of a comparison metamethod's result: only nil and the number 0 are false.
inline bool tm_result_true(const vxValue* o) { return !(o->tt == VT_NIL || (o->tt == VT_NUMBER && o->v.n == 0)); }

// ---- error_context.cpp ----
// Called by the interpreter when a library function returned an error code:
// answers 0 when the script goes on (ExitOnError off), else raises the code.
int handle_returned_error(vxVMState* L, vxErrorCode code);
// Fills current_command, current_source_name and current_line from the call levels.
void record_error_context(vxVMState* L);

// ---- call.cpp ----
using vxProtectedBody = void (*)(vxVMState* L, void* ud);
vxErrorCode vm_run_protected(vxVMState* L, vxProtectedBody body, void* ud);
[[noreturn]] void vm_throw(vxVMState* L, vxErrorCode code);
[[noreturn]] void vm_raise(vxVMState* L, vxErrorCode code);
// Raises 1000 from inside the machine's own allocations: inside a protected
// run the error context (line, source, function) is recorded first, as
// vm_raise does, so that the report names where the script was.
[[noreturn]] void vm_throw_out_of_memory(vxVMState* L);
[[noreturn]] void vm_type_error(vxVMState* L, const vxValue* o, vxErrorCode code, const char* suffix);
enum vxPrecallKind : int { PRECALL_SCRIPT, PRECALL_NATIVE, PRECALL_GOSUB };
// Sets up a call of the value at func. Native functions run here: *first is
// their first result and *answer their raw answer.
vxPrecallKind vm_precall(vxVMState* L, vxValue* func, vxValue** first, uint32_t* answer);
vxErrorCode vm_call_value(vxVMState* L, vxValue* func, int nresults);
void vm_post_call(vxVMState* L, int wanted, vxValue* first);
vxErrorCode vm_protected_call(vxVMState* L, vxProtectedBody body, void* ud, ptrdiff_t oldtop, ptrdiff_t ef);
vxErrorCode vm_protected_load(vxVMState* L, vxChunkReader reader, void* data, const char* name);

// Pushes the call record of a script function's frame (the stack already
// has room for its registers) and fills its registers above the arguments
// with nil.
inline vxCallInfo* push_frame_of(vxVMState* L, vxValue* func, const uint32_t* code, int maxstacksize,
                                 int state = CI_SAVEDPC) {
  vxCallInfo* ci = vm_next_ci(L);
  ci->base = L->base = func + 1;
  ci->top = L->base + maxstacksize;
  ci->savedpc = code;
  ci->hookpc = nullptr;
  ci->tailcalls = 0;
  ci->state = state;
  for (vxValue* st = L->top; st < ci->top; st++) set_nil(st);
  L->top = ci->top;
  return ci;
}
inline vxCallInfo* push_script_frame(vxVMState* L, vxValue* func, const vxPrototype* p, int state = CI_SAVEDPC) {
  return push_frame_of(L, func, p->code, p->maxstacksize, state);
}

// The call record of a native function's frame at func (the stack already
// has NATIVE_MIN_STACK free slots).
inline void push_native_frame(vxVMState* L, vxValue* func) {
  vxCallInfo* ci = vm_next_ci(L);
  ci->base = L->base = func + 1;
  ci->top = L->top + NATIVE_MIN_STACK;
  ci->state = CI_NATIVE;
  ci->savedpc = nullptr;
  ci->hookpc = nullptr;
  ci->tailcalls = 0;
}

// Runs the native closure of the frame just pushed: the last library error is
// cleared first unless the function reads it; then the function's answer is
// turned into *first (its first result) and *answer (0, an error code or a
// subroutine request).
inline uint32_t call_native(vxVMState* L, const vxClosure* cl) {
  if (!(cl->nativeFlags & VM_NATIVE_READS_LAST_ERROR)) g_error_context.last_error = 0;
  return uint32_t(cl->f(L));
}
// The first of the r results of the native frame on top (a function that
// claims more results than it pushed gets what it pushed).
inline vxValue* native_first_result(vxVMState* L, uint32_t r) {
  ptrdiff_t have = L->top - L->base;
  return L->top - (ptrdiff_t(r) > have ? have : ptrdiff_t(r));
}
// Turns a native function's answer r into *first and *answer.
inline vxPrecallKind native_answer(vxVMState* L, uint32_t r, vxValue** first, uint32_t* answer) {
  if (r <= 999) [[likely]] {
    *first = native_first_result(L, r);
    *answer = 0;
    return PRECALL_NATIVE;
  }
  *first = L->top;
  *answer = r;
  return r >= VX_GOSUB_BEFORE_CALL ? PRECALL_GOSUB : PRECALL_NATIVE;
}
inline vxPrecallKind run_native_frame(vxVMState* L, const vxClosure* cl, vxValue** first, uint32_t* answer) {
  return native_answer(L, call_native(L, cl), first, answer);
}

// ---- interpreter.cpp ----
// Runs the script frame of the current call record; the first result, or
// none when the run stopped early.
vxValue* vm_execute(vxVMState* L);

// ---- chunk.cpp ----
using vxChunkWriter = int (*)(vxVMState* L, const void* p, size_t size, void* data);
vxPrototype* chunk_undump(vxVMState* L, const uint8_t* data, size_t size, const char* name);
int chunk_dump(vxVMState* L, const vxPrototype* p, vxChunkWriter writer, void* data);

// ---- gc.cpp ----
// The lowest threshold a collection leaves: a program whose live data is a
// few kilobytes would otherwise collect after every few kilobytes of
// temporaries (a loop building strings collected every few hundred
// strings), and each collection marks the roots and sweeps the whole string
// table. Above half of it the threshold is twice the live bytes.
constexpr size_t kMinGCThreshold = size_t(1) << 18;
void gc_collect(vxVMState* L);
inline void gc_check(vxVMState* L) {
  if (L->G->nblocks >= L->G->GCthreshold) gc_collect(L);
}
void gc_link_object(vxVMState* L, vxGCObject* o, int type);
void gc_free_object(vxVMState* L, vxGCObject* o);
void gc_sweep_all(vxVMState* L);
void gc_separate_all_userdata(vxVMState* L);
void vm_call_all_finalizers(vxVMState* L);

// ---- debug.cpp ----
constexpr int HOOK_CALL = 1, HOOK_RETURN = 2, HOOK_LINE = 4, HOOK_COUNT = 8;
constexpr int HOOKEVENT_CALL = 0, HOOKEVENT_RETURN = 1, HOOKEVENT_LINE = 2, HOOKEVENT_COUNT = 3,
              HOOKEVENT_TAILRETURN = 4;
void vm_call_hook(vxVMState* L, int event, int line);
// The gate of a machine without one: always shut, polled for nothing.
extern const std::atomic<int> vm_shut_gate;
// The hook bits the dispatch must stop for: a shut gate takes the line bit out.
inline int active_hook_bits(const vxVMState* L) {
  int bits = L->hookmask & (HOOK_LINE | HOOK_COUNT);
  // Without a line hook (every native call's return asks) the gate is not read.
  if ((bits & HOOK_LINE) && L->hookgate && !L->hookgate->load(std::memory_order_relaxed)) bits &= ~HOOK_LINE;
  return bits;
}
void vm_init_hooks(vxVMState* L);
int vm_current_line(vxVMState* L, vxCallInfo* ci);
int vm_current_pc(vxVMState* L, vxCallInfo* ci);
// The kind of name ("local", "global", "field", "method") of a register of a
// script record, or none.
const char* vm_get_object_name(vxVMState* L, vxCallInfo* ci, int reg, const char** name);
const char* vm_value_name(vxVMState* L, const vxValue* o, const char** kind);

// ---- verifier.cpp ----
int vm_check_code(const vxPrototype* p);
uint32_t vm_symbolic_exec(const vxPrototype* p, int lastpc, int reg, int* ok);

// The script machine's records: tagged values, the collectable objects, the
// per-thread state with its stack and call records, and the state that all
// threads of one machine share. Only Source/vm includes this header; library
// code reaches values through vm/vm.h.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/types.h"
#include "vm/opcodes.h"
#include "vm/vm.h"

// Value tags beyond the script-visible ones of vxValueType.
constexpr int VT_NONE = -1;
constexpr int VT_NIL = 0;
constexpr int VT_BOOLEAN = 1;
constexpr int VT_LIGHTUSERDATA = 2;
constexpr int VT_NUMBER = 3;
constexpr int VT_STRING = 4;
constexpr int VT_TABLE = 5;
constexpr int VT_FUNCTION = 6;
constexpr int VT_USERDATA = 7;
constexpr int VT_THREAD = 8;
constexpr int VT_PROTO = 9;
constexpr int VT_UPVALUE = 10;
// A key whose object a weak table lost; it keeps its node until a rehash.
constexpr int VT_DEADKEY = -1;

// Mark bits of the collectable header.
constexpr uint8_t MARK_REACHED = 0x01;
constexpr uint8_t MARK_FINALIZE = 0x02;  // user data: __gc still due
constexpr uint8_t MARK_WEAKKEYS = 0x02;  // table: keys weak (set while traversing)
constexpr uint8_t MARK_WEAKVALUES = 0x04;
constexpr uint8_t MARK_FIXED = 0x10;

struct vxGCObject {
  vxGCObject* next;
  uint8_t type;
  uint8_t marks;
};

inline bool gc_is_marked(const vxGCObject* o) { return (o->marks & (MARK_REACHED | MARK_FIXED)) != 0; }

struct vxString;
struct vxTable;
struct vxClosure;
struct vxUserData;
struct vxPrototype;
struct vxUpvalue;
struct vxGlobalState;

struct vxValue {
  int tt;
  // A string key's hash while the value is the key of a table node, so that
  // placing keys and rehashing never read the strings themselves (they lie
  // all over memory in a large table). Unused in every other value.
  uint32_t keyhash;
  union {
    vxGCObject* gc;
    void* p;
    double n;
    int b;
  } v;

  vxValue() = default;
  constexpr vxValue(int tag, vxGCObject* object) : tt(tag), keyhash(0), v{object} {}
  // A value moves as its two words through general registers: see
  // write_value_words below.
  vxValue(const vxValue& o) noexcept { copy_words(o); }
  vxValue& operator=(const vxValue& o) noexcept {
    copy_words(o);
    return *this;
  }

 private:
  void copy_words(const vxValue& o) noexcept {
    uint64_t tag, payload;
    std::memcpy(&tag, &o, 8);
    std::memcpy(&payload, &o.v, 8);
    // Kept in general registers: the compiler would otherwise join the two
    // moves into one 16-byte move, which a load served from two stores
    // (or a store read back in halves) turns into a wait.
    __asm__("" : "+r"(tag), "+r"(payload));
    std::memcpy(static_cast<void*>(this), &tag, 8);
    std::memcpy(&v, &payload, 8);
  }
};

// Value helpers used everywhere in the machine.
inline bool value_is_collectable(const vxValue* o) { return o->tt >= VT_STRING; }
// A value is written and copied as two 8-byte words, its tag (with a zero
// keyhash) and its payload, each by one store. The machine copies values
// it has just written all the time (a sum moved into a table or returned,
// a new string passed on): a load that one earlier store covers whole is
// served from that store at once, while a load that spans two stores
// (a 16-byte copy of a tag and a payload written apart) waits until both
// have reached the cache, and values moved through the vector registers
// pay for each move between the two register files.
static_assert(sizeof(vxValue) == 16 && offsetof(vxValue, v) == 8, "a value is a tag word and a payload word");
inline void write_value_words(vxValue* o, int tt, uint64_t payload) {
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t tag = uint32_t(tt);
    std::memcpy(static_cast<void*>(o), &tag, 8);
  } else {
    o->tt = tt;
    o->keyhash = 0;
  }
  std::memcpy(&o->v, &payload, 8);
}
inline void set_nil(vxValue* o) { write_value_words(o, VT_NIL, 0); }
inline void set_number(vxValue* o, double n) {
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t tag = uint32_t(VT_NUMBER);
    std::memcpy(static_cast<void*>(o), &tag, 8);
    o->v.n = n;
  } else {
    write_value_words(o, VT_NUMBER, std::bit_cast<uint64_t>(n));
  }
}
inline void set_boolean(vxValue* o, int b) { write_value_words(o, VT_BOOLEAN, uint64_t(uint32_t(b))); }
inline void set_pointer(vxValue* o, void* p) { write_value_words(o, VT_LIGHTUSERDATA, uint64_t(uintptr_t(p))); }
inline void set_object(vxValue* o, vxGCObject* g, int type) { write_value_words(o, type, uint64_t(uintptr_t(g))); }
inline void set_value(vxValue* dst, const vxValue* src) { *dst = *src; }

struct vxString : vxGCObject {
  uint8_t reserved;
  uint32_t hash;
  uint32_t length;
  // The bytes and one zero byte follow the record.
  char* data() { return reinterpret_cast<char*>(this + 1); }
  const char* data() const { return reinterpret_cast<const char*>(this + 1); }
};

struct vxTableNode {
  vxValue key;
  vxValue value;
  vxTableNode* next;
};

struct vxTable : vxGCObject {
  uint8_t flags;      // event cache: bit e set = no entry for event e (0-4)
  uint8_t lsizenode;  // log2 of the node count; 0 with the shared empty node
  // Set once a method cache entry relies on this table (as the metatable or
  // the class): from then on every store of a string key into it moves the
  // machine's cache epoch on, which voids every entry at once.
  uint8_t watched;
  // The node count less one, kept beside its log: every look-up of a string
  // key masks its hash with it (in the record's padding, no extra bytes).
  uint32_t nodemask;
  vxTable* metatable;
  vxValue* array;
  vxTableNode* node;
  vxTableNode* firstfree;  // every node above it has a key
  vxGCObject* gclist;
  int sizearray;
};

inline size_t table_node_count(const vxTable* t) { return size_t(t->nodemask) + 1; }

struct vxUserData : vxGCObject {
  vxTable* metatable;
  uint32_t length;
  // The data bytes follow the record (the record is a multiple of 16 bytes).
  void* data() { return reinterpret_cast<char*>(this) + kDataOffset; }
  static constexpr size_t kDataOffset = 32;
};

struct vxUpvalue : vxGCObject {
  vxValue* v;     // the stack slot while open, else &value
  vxValue value;  // the own value once closed
  // While open, the header's next links the thread's open list.
};

struct vxLocalVar {
  vxString* name;
  int startpc;
  int endpc;
};

// What a METHOD instruction with a constant name found the last time the
// object had no entry of its own: the object's metatable, whose __index
// table held value. It stands while the machine's cache epoch is the one it
// was made at: a store of a string key into a watched table and every
// collection (a table freed, its address given to another) move it on.
struct vxMethodCache {
  const vxTable* mt;
  uint64_t epoch;
  vxValue value;
};

struct vxPrototype : vxGCObject {
  vxValue* k;
  uint32_t* code;
  vxPrototype** p;
  int* lineinfo;
  vxLocalVar* locvars;
  vxString** upvalues;
  vxString* source;
  int sizeupvalues;
  int sizek;
  int sizecode;
  int sizelineinfo;
  int sizep;
  int sizelocvars;
  int linedefined;
  vxGCObject* gclist;
  uint8_t* linestart;     // made while a line hook runs: 1 where an instruction's line differs from the one before
  vxMethodCache* mcache;  // one entry per constant, made at the first METHOD that goes through __index
  uint8_t nups;
  uint8_t numparams;
  uint8_t is_vararg;
  uint8_t maxstacksize;
};

struct vxClosure : vxGCObject {
  uint8_t isNative;
  uint8_t nupvalues;
  uint8_t nativeFlags;  // VM_NATIVE_* of a native closure
  // Script closures: what a call needs of the prototype, copied here when
  // the closure gets it (closure_set_proto), so that a call reaches the
  // callee's first instruction one load sooner. A prototype never changes
  // once loaded.
  uint8_t is_vararg;
  uint8_t maxstacksize;
  vxGCObject* gclist;
  vxNativeFunction f;       // native closures
  vxPrototype* p;           // script closures
  const uint32_t* code;     // script closures: p->code
  const struct vxValue* k;  // script closures: p->k
  vxValue g;                // script closures: the globals table
  // Native: nupvalues values follow; script: nupvalues upvalue pointers.
  vxValue* native_upvalues() { return reinterpret_cast<vxValue*>(this + 1); }
  vxUpvalue** upvals() { return reinterpret_cast<vxUpvalue**>(this + 1); }
};

// Gives a script closure its prototype.
inline void closure_set_proto(vxClosure* c, vxPrototype* p) {
  c->p = p;
  c->code = p->code;
  c->k = p->k;
  c->is_vararg = p->is_vararg;
  c->maxstacksize = p->maxstacksize;
}

inline size_t native_closure_size(int n) { return sizeof(vxClosure) + sizeof(vxValue) * size_t(n); }
inline size_t script_closure_size(int n) { return sizeof(vxClosure) + sizeof(vxUpvalue*) * size_t(n); }

// Call-record states.
constexpr int CI_NATIVE = 1;
constexpr int CI_ACTIVE = 2;   // frame active in an interpreter run
constexpr int CI_CALLING = 4;  // the run of this frame continues when the callee returns
constexpr int CI_SAVEDPC = 8;  // saved pc valid

struct vxCallInfo {
  vxValue* base;
  vxValue* top;
  int state;
  const uint32_t* savedpc;  // the next instruction (kept current whenever the run calls out)
  const uint32_t* hookpc;   // where the line hook last looked
  int tailcalls;
};

using vxHookFunction = void (*)(vxVMState* L, struct vxDebugInfo* info);

// Jump record of a protected run (lives in the run's frame).
struct vxErrorJump {
  vxErrorJump* previous;
  vxErrorCode status;
};

struct vxVMState : vxGCObject {
  vxValue* top;
  vxValue* base;
  vxGlobalState* G;
  vxCallInfo* ci;
  vxValue* stack_last;  // the last slot usable without a stack check
  vxValue* stack;
  int stacksize;
  vxCallInfo* end_ci;
  vxCallInfo* base_ci;
  uint16_t size_ci;
  uint16_t nCcalls;
  uint8_t hookmask;
  uint8_t allowhook;
  uint8_t hookinit;
  uint8_t fastline;  // a line hook alone, initialised: same-line steps may skip the hook's step
  int basehookcount;
  int hookcount;
  vxHookFunction hook;
  // A line hook may come with a gate that says whether it has anything to
  // do: while the gate reads 0 the dispatch runs as without a line hook, and
  // backward jumps poll gatepoll (the gate, or a gate that is always shut).
  const std::atomic<int>* hookgate;
  const std::atomic<int>* gatepoll;
  vxValue gt;             // the globals table
  vxGCObject* openupval;  // open upvalues, highest slot first
  vxGCObject* gclist;
  vxErrorJump* errorJmp;
  ptrdiff_t errfunc;
};

// The collection's phase record lives in gc.cpp; the machine only needs the counts.
struct vxGlobalState {
  vxGCObject** strt_hash;
  int strt_nuse;
  int strt_size;
  vxGCObject* rootgc;
  vxGCObject* rootudata;
  vxGCObject* tmudata;
  char* buffer;
  size_t buffsize;
  size_t GCthreshold;
  size_t nblocks;
  int (*panic)(vxVMState* L);
  vxValue registry;
  vxValue defaultmeta;
  vxVMState* mainthread;
  vxTableNode dummynode;
  vxString* tmname[23];
  // Freed small blocks kept for reuse, by size class of 16 bytes (the
  // collector frees and the program allocates many of them in bursts).
  void* freeblocks[8];
  size_t memlimit;  // 0, or the most bytes the machine may hold
  // Small blocks are cut from slabs (kept in a list, freed when the machine
  // closes): a string or a table record costs a pointer bump, not a call of
  // the system's allocator, and blocks made one after the other lie side by
  // side in memory.
  void* slabs;
  char* slab_next;
  char* slab_end;
  // Set while the machine closes: freed small blocks are only counted, the
  // slabs go at the end all at once.
  bool closing;
  // The method caches' epoch (vxMethodCache).
  uint64_t cache_epoch;
};

// The value behind every failed raw lookup: recognised by its address.
extern const vxValue g_absent;

// Field access of instructions.
constexpr int MAXSTACK = 250;  // register limit: RK operands from here are constants
inline int GET_OP(uint32_t i) { return int(i & 0x3F); }
inline int GET_A(uint32_t i) { return int(i >> 24); }
inline int GET_B(uint32_t i) { return int((i >> 15) & 0x1FF); }
inline int GET_C(uint32_t i) { return int((i >> 6) & 0x1FF); }
inline int GET_Bx(uint32_t i) { return int((i >> 6) & 0x3FFFF); }
inline int GET_sBx(uint32_t i) { return GET_Bx(i) - 131071; }
inline int GET_JUMP(uint32_t i) { return int((i >> 6) & 0xFFFFFF) - 8388607; }
inline bool IS_GOSUB_JUMP(uint32_t i) { return (i & 0xC0000000u) == 0x80000000u; }

// Stack-slot arithmetic that survives a moving stack.
inline ptrdiff_t save_stack(vxVMState* L, const vxValue* p) {
  return reinterpret_cast<const char*>(p) - reinterpret_cast<const char*>(L->stack);
}
inline vxValue* restore_stack(vxVMState* L, ptrdiff_t n) {
  return reinterpret_cast<vxValue*>(reinterpret_cast<char*>(L->stack) + n);
}
inline ptrdiff_t save_ci(vxVMState* L, const vxCallInfo* c) { return c - L->base_ci; }
inline vxCallInfo* restore_ci(vxVMState* L, ptrdiff_t n) { return L->base_ci + n; }

inline vxTable* table_of(const vxValue* o) { return static_cast<vxTable*>(o->v.gc); }
inline vxString* string_of(const vxValue* o) { return static_cast<vxString*>(o->v.gc); }
inline vxClosure* closure_of(const vxValue* o) { return static_cast<vxClosure*>(o->v.gc); }
inline vxUserData* userdata_of(const vxValue* o) { return static_cast<vxUserData*>(o->v.gc); }
inline vxVMState* thread_of(const vxValue* o) { return static_cast<vxVMState*>(o->v.gc); }

// The closure of a call record (the function sits below the frame base).
inline vxClosure* ci_func(const vxCallInfo* ci) { return closure_of(ci->base - 1); }
inline bool ci_is_script(const vxCallInfo* ci) { return !(ci->state & CI_NATIVE); }

// Memory accounting, the value stack and the call records, and the creation
// and closing of a machine.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "vm/internal.h"
#include "vm/run_state.h"
#include "vm/services.h"

// Builds, feeds and tears down a machine. vm_open allocates the bare state record, then runs
// init_state under protection, so that a failure at any step ends in free_state, which copes with
// half-built machines. The core's memory passes through vm_realloc, which keeps no block headers:
// callers hand back the exact old size, and from it follow the block's owner, its size class and
// the byte counts. Stacks and call records live in vectors that may move when they grow, so
// pointers into them are rebased here. vm_close runs the finalizers first and frees everything
// afterwards.
static_assert(sizeof(vxUserData) <= vxUserData::kDataOffset, "user data header grew");

vxRunState g_run;

size_t g_vm_live_bytes = 0;

namespace {

// The sanitizers see every block on its own: under them small blocks come
// from the system's allocator one by one (and still go through the lists).
#if defined(__SANITIZE_ADDRESS__)
#define VX_SEPARATE_SMALL_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_SEPARATE_SMALL_BLOCKS 1
#endif
#endif
#ifdef VX_SEPARATE_SMALL_BLOCKS
constexpr bool kSlabs = false;
#else
constexpr bool kSlabs = true;
#endif

constexpr int kCloseRounds = 64;

int default_panic(vxVMState*) { return 0; }

// L1 receives the stack while L pays for it and raises the errors. stack_last stays EXTRA_STACK
// slots short of the real end, a reserve that ordinary growth checks against stack_last do not
// count as room.
void stack_init(vxVMState* L1, vxVMState* L) {
  L1->stack = static_cast<vxValue*>(vm_alloc_vector(L, BASIC_STACK_SIZE, sizeof(vxValue)));
  L1->stacksize = BASIC_STACK_SIZE;
  for (int i = 0; i < BASIC_STACK_SIZE; i++) set_nil(L1->stack + i);
  L1->top = L1->stack;
  L1->stack_last = L1->stack + (BASIC_STACK_SIZE - EXTRA_STACK);
  L1->base_ci = static_cast<vxCallInfo*>(vm_alloc_vector(L, BASIC_CI_SIZE, sizeof(vxCallInfo)));
  std::memset(L1->base_ci, 0, sizeof(vxCallInfo) * BASIC_CI_SIZE);
  L1->ci = L1->base_ci;
  L1->ci->state = CI_NATIVE;
  set_nil(L1->top++);  // a dummy function below the first frame
  L1->base = L1->ci->base = L1->top;
  L1->ci->top = L1->top + NATIVE_MIN_STACK;
  L1->size_ci = BASIC_CI_SIZE;
  L1->end_ci = L1->base_ci + L1->size_ci;
}

void init_state(vxVMState* L, void*) {
  auto* G = static_cast<vxGlobalState*>(vm_realloc(L, nullptr, 0, sizeof(vxGlobalState)));
  std::memset(static_cast<void*>(G), 0, sizeof *G);
  L->G = G;
  G->mainthread = L;
  set_nil(&G->registry);
  set_nil(&G->defaultmeta);
  G->panic = default_panic;
  set_nil(&G->dummynode.key);
  set_nil(&G->dummynode.value);
  G->dummynode.next = nullptr;
  // Both records were allocated before L->G was set, so count() could not charge them to this
  // machine; they are entered by hand.
  G->nblocks = sizeof(vxVMState) + sizeof(vxGlobalState);
  G->GCthreshold = 0;
  stack_init(L, L);
  // This first table is created while defaultmeta is still nil and so starts without a metatable.
  // It becomes its own, and once it is stored as the default, table_new gives it to the globals
  // table, the registry and later tables.
  vxTable* meta = table_new(L, 0, 0);
  meta->metatable = meta;
  set_object(&G->defaultmeta, meta, VT_TABLE);
  set_object(&L->gt, table_new(L, 0, 4), VT_TABLE);
  set_object(&G->registry, table_new(L, 4, 4), VT_TABLE);
  // Interning masks the hash with strt_size - 1 and reads a bucket at once, so the string table
  // must exist before tm_init and the first interned string.
  strtab_resize(L, 32);
  tm_init(L);
  vm_intern_cstring(L, "not enough memory")->marks |= MARK_FIXED;
  G->GCthreshold = std::max(4 * G->nblocks, kMinGCThreshold);
}

// Null vectors are skipped and the pointers cleared, so a state whose stack_init failed halfway
// can be passed too.
void free_stack(vxVMState* L, vxVMState* L1) {
  if (L1->base_ci) vm_free(L, L1->base_ci, sizeof(vxCallInfo) * L1->size_ci);
  if (L1->stack) vm_free(L, L1->stack, sizeof(vxValue) * size_t(L1->stacksize));
  L1->base_ci = nullptr;
  L1->stack = nullptr;
}

void free_state(vxVMState* L) {
  vxGlobalState* G = L->G;
  if (G) {
    // Open upvalues point into the stack, so they are closed while it still exists.
    if (L->stack) vm_close_upvalues(L, L->stack);
    // From here on vm_realloc no longer puts freed small blocks on the lists. With slabs it only
    // counts them, as their memory goes with the slab; without slabs it frees them at once.
    G->closing = true;
    gc_sweep_all(L);
    strtab_free(L);
    if (G->buffer) vm_free(L, G->buffer, G->buffsize);
    G->buffer = nullptr;
    G->buffsize = 0;
  }
  free_stack(L, L);
  if (G) {
    if (kSlabs) {
      while (G->slabs) {
        // The link lies inside the slab itself and has to be read before the slab is freed.
        void* next = *static_cast<void**>(G->slabs);
        std::free(G->slabs);
        G->slabs = next;
      }
    } else {
      for (void*& list : G->freeblocks) {
        while (list) {
          void* next = *static_cast<void**>(list);
          std::free(list);
          list = next;
        }
      }
    }
  }
  // Everything else is gone now; the two records are what remains accounted.
  L->G = nullptr;
  // Passing no state selects the system allocator whatever the size, matching how these two
  // records were obtained; only the process-wide count drops.
  if (G) vm_realloc(nullptr, G, sizeof(vxGlobalState), 0);
  vm_realloc(nullptr, L, sizeof(vxVMState), 0);
}

void finalizers_body(vxVMState* L, void*) { vm_call_all_finalizers(L); }

uintptr_t offset_of(const void* p, const void* base) {
  return reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base);
}

}  // namespace

namespace {

constexpr size_t kSlabSize = 64 * 1024;
constexpr size_t kSlabHeader = 16;  // the list link, keeping blocks 16-byte aligned

// A new small block of physical bytes (a multiple of kSizeClass), not from
// the lists; none when memory runs out.
void* new_small_block(vxGlobalState* G, size_t physical) {
  if (!kSlabs) return std::malloc(physical);
  // Both pointers start null, so the first request also opens a slab. A tail too short for the
  // request is abandoned: with 48 bytes left, a 64-byte block starts a new slab.
  if (size_t(G->slab_end - G->slab_next) < physical) {
    void* slab = std::malloc(kSlabSize);
    if (!slab) return nullptr;
    *static_cast<void**>(slab) = G->slabs;
    G->slabs = slab;
    G->slab_next = static_cast<char*>(slab) + kSlabHeader;
    G->slab_end = static_cast<char*>(slab) + kSlabSize;
  }
  void* p = G->slab_next;
  G->slab_next += physical;
  return p;
}

// The list link overwrites the block's first bytes, so its contents must be dead or copied out
// before this call.
inline void push_free_block(vxGlobalState* G, void* block, size_t size) {
  void** list = &G->freeblocks[size_class(size)];
  *static_cast<void**>(block) = *list;
  *list = block;
}

// The unsigned difference may wrap and still comes out right: shrinking from 100 to 60 adds 2^n -
// 40, which takes 40 off.
inline void count(vxGlobalState* G, size_t oldsize, size_t newsize) {
  g_vm_live_bytes += newsize - oldsize;
  if (G) G->nblocks += newsize - oldsize;
}

}  // namespace

// Allocates with a null block, frees with newsize 0 (answering null) and resizes otherwise. A
// wrong oldsize would send the block to the wrong list or allocator. Failures raise through L;
// without L the answer is null, which vm_open relies on.
void* vm_realloc(vxVMState* L, void* block, size_t oldsize, size_t newsize) {
  vxGlobalState* G = L ? L->G : nullptr;
  // Blocks of a state with its global state and up to kSmallBlock bytes are
  // that state's small blocks; all others are the system allocator's.
  const bool old_small = G && block && oldsize > 0 && oldsize <= kSmallBlock;
  if (newsize == 0) {
    if (block) {
      if (old_small) {
        if (!G->closing) push_free_block(G, block, oldsize);
        else if (!kSlabs) std::free(block);
      } else {
        std::free(block);
      }
      count(G, oldsize, 0);
    }
    return nullptr;
  }
  if (newsize >= MAX_BLOCK_SIZE) {
    if (L) vm_raise(L, ERR_OUT_OF_MEMORY);
    return nullptr;
  }
  // Only growth is tested, so freeing and shrinking work even at the limit. With a limit of 1000
  // and 900 in use, growing a block from 50 to 200 asks for 150 more and fails.
  if (G && G->memlimit && newsize > oldsize && G->nblocks + (newsize - oldsize) > G->memlimit)
    vm_throw_out_of_memory(L);
  const bool new_small = G && newsize <= kSmallBlock;
  if (new_small && !block) {
    void** list = &G->freeblocks[size_class(newsize)];
    void* nb = *list;
    if (nb) *list = *static_cast<void**>(nb);
    else nb = new_small_block(G, (size_class(newsize) + 1) * kSizeClass);
    if (!nb) vm_throw_out_of_memory(L);
    count(G, 0, newsize);
    return nb;
  }
  if (old_small || (new_small && block)) {
    // A block that becomes or stops being small moves; one that stays in
    // its size class stays where it is.
    if (old_small && new_small && size_class(oldsize) == size_class(newsize)) {
      // Blocks of one class have the same physical size, so only the accounted size changes.
      count(G, oldsize, newsize);
      return block;
    }
    void* nb = new_small ? nullptr : std::malloc(newsize);
    if (new_small) {
      void** list = &G->freeblocks[size_class(newsize)];
      nb = *list;
      if (nb) *list = *static_cast<void**>(nb);
      else nb = new_small_block(G, (size_class(newsize) + 1) * kSizeClass);
    }
    // The old block is still untouched here, so its owner keeps valid data when this throws.
    if (!nb) vm_throw_out_of_memory(L);
    std::memcpy(nb, block, std::min(oldsize, newsize));
    if (old_small) push_free_block(G, block, oldsize);
    else std::free(block);
    count(G, oldsize, newsize);
    return nb;
  }
  // Reached when neither size is small or no global state is attached; a null block makes this a
  // plain allocation.
  void* nb = std::realloc(block, newsize);
  if (!nb) {
    if (L) vm_throw_out_of_memory(L);
    return nullptr;
  }
  count(G, oldsize, newsize);
  return nb;
}

void* vm_alloc_small_slow(vxVMState* L, size_t size) { return vm_realloc(L, nullptr, 0, size); }

void* vm_alloc_vector(vxVMState* L, size_t n, size_t element) {
  if (n == 0) return nullptr;
  // Dividing instead of multiplying keeps n * element from overflowing before it is checked.
  if (n > MAX_BLOCK_SIZE / element) vm_raise(L, ERR_OUT_OF_MEMORY);
  return vm_realloc(L, nullptr, 0, n * element);
}

size_t vm_live_bytes() { return g_vm_live_bytes; }

void vm_set_memory_limit(vxVMState* L, size_t bytes) { L->G->memlimit = bytes; }

// Moves the stack and everything that points into it: top, base, the call records up to the
// current one and the open upvalues. Each pointer keeps its byte offset, so one 320 bytes above
// the old start lands 320 above the new. Any other vxValue pointer into the stack is stale
// afterwards and must be derived again.
void vm_realloc_stack(vxVMState* L, int newsize) {
  vxValue* oldstack = L->stack;
  int oldsize = L->stacksize;
  auto* ns = static_cast<vxValue*>(
      vm_realloc(L, L->stack, sizeof(vxValue) * size_t(oldsize), sizeof(vxValue) * size_t(newsize)));
  for (int i = oldsize; i < newsize; i++) set_nil(ns + i);
  if (ns != oldstack) {
    auto move = [&](vxValue* p) {
      return reinterpret_cast<vxValue*>(reinterpret_cast<char*>(ns) + offset_of(p, oldstack));
    };
    L->top = move(L->top);
    L->base = move(L->base);
    for (vxCallInfo* c = L->base_ci; c <= L->ci; c++) {
      c->base = move(c->base);
      c->top = move(c->top);
    }
    for (vxGCObject* u = L->openupval; u; u = u->next) {
      auto* uv = static_cast<vxUpvalue*>(u);
      uv->v = move(uv->v);
    }
  }
  L->stack = ns;
  L->stacksize = newsize;
  L->stack_last = ns + (newsize - EXTRA_STACK);
}

// Doubles for modest requests, otherwise adds the request plus 5: from 40 slots, n = 10 gives 80
// and n = 50 gives 95.
void vm_grow_stack(vxVMState* L, int n) {
  if (n <= L->stacksize) vm_realloc_stack(L, 2 * L->stacksize);
  else vm_realloc_stack(L, L->stacksize + n + 5);
}

// The current record is kept as an index across the move; other vxCallInfo pointers go stale.
// size_ci has 16 bits, so newsize must fit in them.
void vm_realloc_ci(vxVMState* L, int newsize) {
  ptrdiff_t inuse = L->ci - L->base_ci;
  auto* nc = static_cast<vxCallInfo*>(
      vm_realloc(L, L->base_ci, sizeof(vxCallInfo) * L->size_ci, sizeof(vxCallInfo) * size_t(newsize)));
  if (newsize > L->size_ci) std::memset(nc + L->size_ci, 0, sizeof(vxCallInfo) * size_t(newsize - L->size_ci));
  L->base_ci = nc;
  L->size_ci = uint16_t(newsize);
  L->ci = nc + inuse;
  L->end_ci = nc + newsize;
}

// Passing MAX_CALLS is reported only after the array has doubled, which leaves free records while
// the error is handled. If those fill up as well, the first test stops the run without growing
// again.
vxCallInfo* vm_grow_ci(vxVMState* L) {
  if (L->size_ci > MAX_CALLS) vm_throw(L, ERR_STACK_OVERFLOW);
  vm_realloc_ci(L, 2 * L->size_ci);
  if (L->size_ci > MAX_CALLS) vm_raise(L, ERR_STACK_OVERFLOW);
  return ++L->ci;
}

namespace {
// floor(log2(b)) for the byte values b = 1 .. 255.
struct Log2Table {
  uint8_t v[255];
  constexpr Log2Table() : v() {
    for (int b = 1; b <= 255; b++) {
      int l = 0;
      while ((b >> (l + 1)) != 0) l++;
      v[b - 1] = uint8_t(l);
    }
  }
};
constexpr Log2Table kLog2;
}  // namespace

// Looks up the highest non-zero byte and adds its bit position: 1000 has 3 in its second byte,
// log2(3) is 1, and 1 + 8 gives 9. Zero answers -1.
int vm_log2(unsigned x) {
  if (x >= 0x01000000u) return kLog2.v[(x >> 24) - 1] + 24;
  if (x >= 0x00010000u) return kLog2.v[((x >> 16) & 0xFF) - 1] + 16;
  if (x >= 0x00000100u) return kLog2.v[((x >> 8) & 0xFF) - 1] + 8;
  if (x) return kLog2.v[x - 1];
  return -1;
}

// Packs a size into an exponent and three low bits, rounding up so the coded size is never too
// small. 100 halves to 50, 25, 13 and 7 in four steps, giving 4 * 8 + 7 = 39, which stands for 7 *
// 16 = 112. Values up to 7 are exact.
int vm_int_to_fb(unsigned x) {
  int e = 0;
  while (x > 7) {
    x = (x + 1) >> 1;
    e++;
  }
  return (e << 3) | int(x);
}

vxVMState* vm_new_thread(vxVMState* L) {
  auto* L1 = static_cast<vxVMState*>(vm_realloc(L, nullptr, 0, sizeof(vxVMState)));
  std::memset(static_cast<void*>(L1), 0, sizeof *L1);
  L1->G = L->G;
  L1->allowhook = 1;
  L1->gatepoll = &vm_shut_gate;
  set_nil(&L1->gt);
  // Linked before stack_init, which can raise: the collector then already owns the zeroed record.
  gc_link_object(L, L1, VT_THREAD);
  stack_init(L1, L);
  L1->gt = L->gt;
  return L1;
}

void vm_free_thread(vxVMState* L, vxVMState* L1) {
  // Upvalues still pointing into this thread's stack must be closed before the stack is freed.
  vm_close_upvalues(L1, L1->stack);
  free_stack(L, L1);
  vm_free(L, L1, sizeof(vxVMState));
}

vxVMState* vm_open() {
  // g_run is shared by the whole process, so opening a machine also wipes the run state of one
  // already open.
  std::memset(&g_run, 0, sizeof g_run);
  error_context_reset();
  auto* L = static_cast<vxVMState*>(vm_realloc(nullptr, nullptr, 0, sizeof(vxVMState)));
  if (!L) return nullptr;
  std::memset(static_cast<void*>(L), 0, sizeof *L);
  L->type = VT_THREAD;
  L->allowhook = 1;
  L->gatepoll = &vm_shut_gate;
  set_nil(&L->gt);
  if (vm_run_protected(L, init_state, nullptr) != 0) {
    free_state(L);
    return nullptr;
  }
  return L;
}

void vm_close(vxVMState* L) {
  if (!L) return;
  // The caller may hand in any thread; the finalizers and the teardown need the main one, whose
  // record is freed last.
  L = L->G->mainthread;
  vm_close_upvalues(L, L->stack);
  gc_separate_all_userdata(L);
  L->errfunc = 0;
  // A finalizer that fails ends its round; the next round goes on with the
  // rest. Finalizers that keep making new finalizable data cannot hold the
  // close up forever: the rounds are bounded.
  for (int round = 0; round < kCloseRounds; round++) {
    // An error may have left frames and values behind, so each round starts again from the base
    // call record with an empty frame.
    L->ci = L->base_ci;
    L->base = L->top = L->ci->base;
    L->nCcalls = 0;
    L->allowhook = 1;
    if (vm_run_protected(L, finalizers_body, nullptr) == 0) break;
  }
  free_state(L);
}

// The collector: a stop-the-world mark and sweep that runs to completion at
// fixed check points, with weak tables (__mode) and user-data finalizers
// (__gc).
#include <algorithm>
#include <cstring>

#include "vm/internal.h"

namespace {

struct MarkState {
  vxVMState* L;
  vxGCObject* gray;
  vxGCObject* wk;   // weak keys only
  vxGCObject* wv;   // weak values only
  vxGCObject* wkv;  // both
};

vxGCObject** gclist_of(vxGCObject* o) {
  switch (o->type) {
    case VT_TABLE: return &static_cast<vxTable*>(o)->gclist;
    case VT_FUNCTION: return &static_cast<vxClosure*>(o)->gclist;
    case VT_THREAD: return &static_cast<vxVMState*>(o)->gclist;
    case VT_PROTO: return &static_cast<vxPrototype*>(o)->gclist;
    default: return nullptr;
  }
}

void mark_object(MarkState* st, vxGCObject* o) {
  if (!o || gc_is_marked(o)) return;
  o->marks |= MARK_REACHED;
  switch (o->type) {
    case VT_STRING: break;
    case VT_USERDATA: {
      vxTable* mt = static_cast<vxUserData*>(o)->metatable;
      if (mt) mark_object(st, mt);
      break;
    }
    case VT_TABLE:
    case VT_FUNCTION:
    case VT_THREAD:
    case VT_PROTO:
      *gclist_of(o) = st->gray;
      st->gray = o;
      break;
    default: break;
  }
}

inline void mark_value(MarkState* st, const vxValue* v) {
  if (value_is_collectable(v)) mark_object(st, v->v.gc);
}

void traverse_table(MarkState* st, vxTable* h) {
  vxVMState* L = st->L;
  if (h->metatable) mark_object(st, h->metatable);
  bool weakkey = false, weakvalue = false;
  const vxValue* mode = tm_fast(L->G, h->metatable, TM_MODE);
  if (mode && mode->tt == VT_STRING) {
    const vxString* s = string_of(mode);
    weakkey = std::memchr(s->data(), 'k', s->length) != nullptr;
    weakvalue = std::memchr(s->data(), 'v', s->length) != nullptr;
    if (weakkey || weakvalue) {
      h->marks &= uint8_t(~(MARK_WEAKKEYS | MARK_WEAKVALUES));
      h->marks |= uint8_t((weakkey ? MARK_WEAKKEYS : 0) | (weakvalue ? MARK_WEAKVALUES : 0));
      vxGCObject** list = weakkey && weakvalue ? &st->wkv : weakkey ? &st->wk : &st->wv;
      h->gclist = *list;
      *list = h;
    }
  }
  if (!weakvalue)
    for (int i = 0; i < h->sizearray; i++) mark_value(st, &h->array[i]);
  size_t n = table_node_count(h);
  for (size_t i = 0; i < n; i++) {
    vxTableNode* node = h->node + i;
    if (node->value.tt == VT_NIL) continue;
    if (!weakkey) mark_value(st, &node->key);
    if (!weakvalue) mark_value(st, &node->value);
  }
}

void traverse_closure(MarkState* st, vxClosure* cl) {
  if (cl->isNative) {
    for (int i = 0; i < cl->nupvalues; i++) mark_value(st, cl->native_upvalues() + i);
    return;
  }
  mark_value(st, &cl->g);
  mark_object(st, cl->p);
  for (int i = 0; i < cl->nupvalues; i++) {
    vxUpvalue* u = cl->upvals()[i];
    if (u && u->marks == 0) {
      mark_value(st, &u->value);
      u->marks = MARK_REACHED;
    }
  }
}

void traverse_thread(MarkState* st, vxVMState* L1) {
  mark_value(st, &L1->gt);
  vxValue* lim = L1->top;
  for (vxCallInfo* ci = L1->base_ci; ci <= L1->ci; ci++)
    if (lim < ci->top) lim = ci->top;
  vxValue* end = L1->stack + L1->stacksize - 1;
  if (lim > end) lim = end;
  vxValue* o = L1->stack;
  for (; o < L1->top; o++) mark_value(st, o);
  for (; o <= lim; o++) set_nil(o);
  int ci_used = int(L1->ci - L1->base_ci) + 1;
  if (4 * ci_used < L1->size_ci && L1->size_ci > 2 * BASIC_CI_SIZE) vm_realloc_ci(L1, L1->size_ci / 2);
  int s_used = int(lim - L1->stack) + 1;
  if (4 * s_used < L1->stacksize && L1->stacksize > 2 * BASIC_STACK_SIZE) vm_realloc_stack(L1, L1->stacksize / 2);
}

void traverse_proto(MarkState* st, vxPrototype* p) {
  if (p->source) mark_object(st, p->source);
  for (int i = 0; i < p->sizek; i++)
    if (p->k[i].tt == VT_STRING) mark_object(st, p->k[i].v.gc);
  for (int i = 0; i < p->sizeupvalues; i++)
    if (p->upvalues[i]) mark_object(st, p->upvalues[i]);
  for (int i = 0; i < p->sizep; i++) mark_object(st, p->p[i]);
  for (int i = 0; i < p->sizelocvars; i++)
    if (p->locvars[i].name) mark_object(st, p->locvars[i].name);
}

void propagate(MarkState* st) {
  while (st->gray) {
    vxGCObject* o = st->gray;
    st->gray = *gclist_of(o);
    switch (o->type) {
      case VT_TABLE: traverse_table(st, static_cast<vxTable*>(o)); break;
      case VT_FUNCTION: traverse_closure(st, static_cast<vxClosure*>(o)); break;
      case VT_THREAD:
        // A shrinking stack must not hold the sweep up: traverse with the
        // thread's own allocator accounting.
        traverse_thread(st, static_cast<vxVMState*>(o));
        break;
      case VT_PROTO: traverse_proto(st, static_cast<vxPrototype*>(o)); break;
      default: break;
    }
  }
}

// Whether a weak entry's value must go (strings are kept and marked).
bool is_cleared(MarkState* st, const vxValue* v) {
  if (!value_is_collectable(v)) return false;
  if (v->tt == VT_STRING) {
    mark_object(st, v->v.gc);
    return false;
  }
  return !(v->v.gc->marks & MARK_REACHED) && !(v->v.gc->marks & MARK_FIXED);
}

void clear_values(MarkState* st, vxGCObject* list) {
  for (; list; list = static_cast<vxTable*>(list)->gclist) {
    auto* h = static_cast<vxTable*>(list);
    for (int i = 0; i < h->sizearray; i++)
      if (is_cleared(st, &h->array[i])) set_nil(&h->array[i]);
    size_t n = table_node_count(h);
    for (size_t i = 0; i < n; i++) {
      vxTableNode* node = h->node + i;
      if (node->value.tt != VT_NIL && is_cleared(st, &node->value)) {
        set_nil(&node->value);
        if (value_is_collectable(&node->key)) node->key.tt = VT_DEADKEY;
      }
    }
  }
}

void clear_keys(MarkState* st, vxGCObject* list) {
  for (; list; list = static_cast<vxTable*>(list)->gclist) {
    auto* h = static_cast<vxTable*>(list);
    size_t n = table_node_count(h);
    for (size_t i = 0; i < n; i++) {
      vxTableNode* node = h->node + i;
      if (node->value.tt != VT_NIL && is_cleared(st, &node->key)) {
        set_nil(&node->value);
        node->key.tt = VT_DEADKEY;
      }
    }
  }
}

// Moves unreached user data whose finalizer is due (all: every due one) to
// the front of the finalization list; answers their size.
size_t separate_userdata(vxVMState* L, bool all) {
  vxGlobalState* G = L->G;
  size_t dead = 0;
  vxGCObject** p = &G->rootudata;
  vxGCObject* collected = nullptr;
  vxGCObject** lastcollected = &collected;
  vxGCObject* curr;
  while ((curr = *p) != nullptr) {
    auto* u = static_cast<vxUserData*>(curr);
    if ((!all && (curr->marks & MARK_REACHED)) || !(curr->marks & MARK_FINALIZE)) {
      p = &curr->next;
    } else if (!tm_fast(G, u->metatable, TM_GC)) {
      curr->marks &= uint8_t(~MARK_FINALIZE);
      p = &curr->next;
    } else {
      dead += userdata_size(u->length);
      *p = curr->next;
      curr->next = nullptr;
      *lastcollected = curr;
      lastcollected = &curr->next;
    }
  }
  *lastcollected = G->tmudata;
  G->tmudata = collected;
  return dead;
}

// Frees the unreached objects of a list; survivors lose their reached mark.
// Weak-mode bits do not keep a table alive: a weak table nothing reaches any
// more is freed like any other.
void sweep_list(vxVMState* L, vxGCObject** p, int limit) {
  vxGCObject* curr;
  while ((curr = *p) != nullptr) {
    uint8_t m = curr->marks;
    if (curr->type == VT_TABLE) m &= uint8_t(~(MARK_WEAKKEYS | MARK_WEAKVALUES));
    if (int(m) > limit) {
      curr->marks &= uint8_t(~MARK_REACHED);
      if (curr->type == VT_TABLE) curr->marks &= uint8_t(~(MARK_WEAKKEYS | MARK_WEAKVALUES));
      p = &curr->next;
    } else {
      *p = curr->next;
      gc_free_object(L, curr);
    }
  }
}

// The string buckets, swept with the freeing of a string written out: most
// of what a collection frees are the temporaries of string building.
void sweep_strings(vxVMState* L, int limit) {
  vxGlobalState* G = L->G;
  int freed = 0;
  // Small blocks go back to their lists here, their bytes counted once at
  // the end rather than in the two counters at every string.
  size_t small_bytes = 0;
  const bool closing = G->closing;
  // The strings of a bucket lie anywhere in memory: the first string of a
  // bucket a few ahead is fetched while this one is swept.
  constexpr int kAhead = 8;
  for (int i = 0; i < G->strt_size; i++) {
    if (i + kAhead < G->strt_size) __builtin_prefetch(G->strt_hash[i + kAhead], 1);
    vxGCObject** p = &G->strt_hash[i];
    while (vxGCObject* curr = *p) {
      if (int(curr->marks) > limit) {
        curr->marks &= uint8_t(~MARK_REACHED);
        p = &curr->next;
        continue;
      }
      *p = curr->next;
      const size_t size = string_size(static_cast<vxString*>(curr)->length);
      if (size <= kSmallBlock && !closing) {
        void** list = &G->freeblocks[size_class(size)];
        *reinterpret_cast<void**>(curr) = *list;
        *list = curr;
        small_bytes += size;
      } else {
        vm_free(L, curr, size);
      }
      ++freed;
    }
  }
  g_vm_live_bytes -= small_bytes;
  G->nblocks -= small_bytes;
  G->strt_nuse -= freed;
}

void call_finalizers(vxVMState* L) {
  vxGlobalState* G = L->G;
  uint8_t oldallowhook = L->allowhook;
  L->allowhook = 0;
  vm_ensure_stack(L, 3);
  L->top++;  // a slot that holds the user data being finalized
  while (G->tmudata) {
    vxGCObject* o = G->tmudata;
    auto* u = static_cast<vxUserData*>(o);
    G->tmudata = o->next;
    o->next = G->rootudata;
    G->rootudata = o;
    set_object(L->top - 1, u, VT_USERDATA);
    o->marks &= uint8_t(~(MARK_REACHED | MARK_FINALIZE));
    const vxValue* tm = tm_fast(G, u->metatable, TM_GC);
    if (tm) {
      vm_ensure_stack(L, 2);
      L->top[0] = *tm;
      set_object(L->top + 1, u, VT_USERDATA);
      L->top += 2;
      vm_call_value(L, L->top - 2, 0);
    }
  }
  L->top--;
  L->allowhook = oldallowhook;
}

}  // namespace

void gc_link_object(vxVMState* L, vxGCObject* o, int type) {
  vxGlobalState* G = L->G;
  o->next = G->rootgc;
  G->rootgc = o;
  o->marks = 0;
  o->type = uint8_t(type);
}

void gc_free_object(vxVMState* L, vxGCObject* o) {
  switch (o->type) {
    case VT_STRING:
      L->G->strt_nuse--;
      vm_free(L, o, string_size(static_cast<vxString*>(o)->length));
      break;
    case VT_TABLE: table_free(L, static_cast<vxTable*>(o)); break;
    case VT_FUNCTION: vm_free_closure(L, static_cast<vxClosure*>(o)); break;
    case VT_USERDATA: vm_free(L, o, userdata_size(static_cast<vxUserData*>(o)->length)); break;
    case VT_THREAD: vm_free_thread(L, static_cast<vxVMState*>(o)); break;
    case VT_PROTO: vm_free_prototype(L, static_cast<vxPrototype*>(o)); break;
    case VT_UPVALUE: vm_free(L, o, sizeof(vxUpvalue)); break;
    default: break;
  }
}

void gc_collect(vxVMState* L) {
  vxGlobalState* G = L->G;
  MarkState st{L, nullptr, nullptr, nullptr, nullptr};
  // The main thread is in no object list, so no sweep clears its mark.
  G->mainthread->marks &= uint8_t(~MARK_REACHED);
  mark_value(&st, &G->defaultmeta);
  mark_value(&st, &G->registry);
  mark_object(&st, G->mainthread);
  if (L != G->mainthread) mark_object(&st, L);
  propagate(&st);
  // Weak entries are cleared and dead tables freed below: no method cache
  // entry made before may stand after.
  G->cache_epoch++;
  clear_values(&st, st.wkv);
  clear_values(&st, st.wv);
  vxGCObject* wkv = st.wkv;
  st.wkv = st.wv = nullptr;
  size_t dead = separate_userdata(L, false);
  for (vxGCObject* o = G->tmudata; o; o = o->next) {
    o->marks |= MARK_REACHED;
    vxTable* mt = static_cast<vxUserData*>(o)->metatable;
    if (mt) mark_object(&st, mt);
  }
  propagate(&st);
  clear_keys(&st, wkv);
  clear_keys(&st, st.wk);
  clear_values(&st, st.wv);
  clear_keys(&st, st.wkv);
  clear_values(&st, st.wkv);
  sweep_list(L, &G->rootudata, 0);
  // Strings are freed by collections only, so the count before the sweep is
  // the most the table held since the last one; a table that this cycle
  // needed is kept, rather than halved now and doubled again during the
  // next cycle.
  const int strings_held = G->strt_nuse;
  sweep_strings(L, 0);
  sweep_list(L, &G->rootgc, 0);
  if (strings_held < G->strt_size / 4 && G->strt_size > 64) strtab_resize(L, G->strt_size / 2);
  if (G->buffsize > 64) {
    size_t half = G->buffsize / 2;
    G->buffer = static_cast<char*>(vm_realloc(L, G->buffer, G->buffsize, half));
    G->buffsize = half;
  }
  G->GCthreshold = std::max(2 * G->nblocks - dead, kMinGCThreshold);
  call_finalizers(L);
}

void gc_separate_all_userdata(vxVMState* L) { separate_userdata(L, true); }

void vm_call_all_finalizers(vxVMState* L) { call_finalizers(L); }

void gc_sweep_all(vxVMState* L) {
  vxGlobalState* G = L->G;
  // User data still waiting for a finalizer are freed with the rest.
  vxGCObject** tail = &G->rootudata;
  while (*tail) tail = &(*tail)->next;
  *tail = G->tmudata;
  G->tmudata = nullptr;
  sweep_list(L, &G->rootudata, 256);
  // Freeing a thread closes its upvalues, which links them in front of the
  // list again: sweep until nothing is left.
  while (G->rootgc) sweep_list(L, &G->rootgc, 256);
  if (G->strt_hash) sweep_strings(L, 256);
}

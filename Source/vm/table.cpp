// Tables: an array part for the keys 1..n and a hash part of chained nodes
// inside one node array, with colliding guests moved out of a key's main
// position. Raw operations only; the metamethod layer is tm.cpp.
#include <cmath>
#include <cstring>

#include "vm/internal.h"

const vxValue g_absent(VT_NIL, nullptr);

namespace {

uint32_t hash_number(double n) {
  double m = n + 1;  // 0 and -0 hash alike
  uint64_t bits;
  std::memcpy(&bits, &m, sizeof bits);
  return uint32_t(bits) + uint32_t(bits >> 32);
}

// An integer key that fits an int, or false.
inline bool integer_key(double n, int* k) {
  if (!(n >= -2147483648.0 && n < 2147483648.0)) return false;
  int i = int(n);
  if (double(i) != n) return false;
  *k = i;
  return true;
}

vxTableNode* node_for_number(const vxTable* t, double n) {
  size_t size = table_node_count(t);
  return t->node + (hash_number(n) % uint32_t((size - 1) | 1));
}

// The main position of a key that is or will be a node's key: a string's
// hash is the one kept in the key.
inline vxTableNode* node_main_position(const vxTable* t, const vxValue* key) {
  if (key->tt == VT_STRING) return t->node + (key->keyhash & uint32_t(table_node_count(t) - 1));
  return table_main_position(t, key);
}

vxTableNode* node_for_pointer(const vxTable* t, const void* p) {
  size_t size = table_node_count(t);
  return t->node + (reinterpret_cast<uintptr_t>(p) % ((size - 1) | 1));
}

const vxValue* get_number_in_hash(vxTable* t, double n) {
  for (vxTableNode* node = node_for_number(t, n); node; node = node->next)
    if (node->key.tt == VT_NUMBER && node->key.v.n == n) return &node->value;
  return &g_absent;
}

// The node that holds a key (nil keys are looked up as 0), or none.
vxTableNode* find_node(vxTable* t, const vxValue* key) {
  vxValue zero;
  if (key->tt == VT_NIL) {
    set_number(&zero, 0);
    key = &zero;
  }
  for (vxTableNode* node = table_main_position(t, key); node; node = node->next)
    if (value_raw_equal(&node->key, key)) return node;
  return nullptr;
}

void set_array_vector(vxVMState* L, vxTable* t, int64_t size) {
  t->array = static_cast<vxValue*>(
      vm_realloc(L, t->array, sizeof(vxValue) * size_t(t->sizearray), sizeof(vxValue) * size_t(size)));
  for (int64_t i = t->sizearray; i < size; i++) set_nil(t->array + i);
  t->sizearray = int(size);
}

void set_node_vector(vxVMState* L, vxTable* t, int lsize) {
  if (lsize > MAX_HASH_LOG) vm_raise(L, ERR_TABLE_OVERFLOW);
  if (lsize == 0) {
    t->node = &L->G->dummynode;
    t->lsizenode = 0;
    t->nodemask = 0;
    t->firstfree = t->node;
    return;
  }
  size_t size = size_t(1) << lsize;
  t->node = static_cast<vxTableNode*>(vm_alloc_vector(L, size, sizeof(vxTableNode)));
  for (size_t i = 0; i < size; i++) {
    set_nil(&t->node[i].key);
    set_nil(&t->node[i].value);
    t->node[i].next = nullptr;
  }
  t->lsizenode = uint8_t(lsize);
  t->nodemask = uint32_t(size - 1);
  t->firstfree = t->node + (size - 1);
}

// Slice counts: nums[0] holds key 1, nums[i] the keys 2^(i-1)+1 .. 2^i.
void count_array(const vxTable* t, int nums[MAX_HASH_LOG + 1], int* total, int* candidates) {
  int64_t size = t->sizearray;
  for (int i = 0; i <= MAX_HASH_LOG; i++) {
    int64_t from = i == 0 ? 0 : (int64_t(1) << (i - 1));  // array index of key 2^(i-1)+1
    int64_t to = int64_t(1) << i;                         // one past the index of key 2^i
    if (i == 0) to = 1;
    if (to > size) to = size;
    int n = 0;
    for (int64_t j = from; j < to; j++)
      if (t->array[j].tt != VT_NIL) n++;
    nums[i] += n;
    *total += n;
    *candidates += n;
    if (to >= size) break;
  }
}

void count_hash(const vxTable* t, int nums[MAX_HASH_LOG + 1], int* total, int* candidates) {
  size_t size = table_node_count(t);
  for (size_t i = 0; i < size; i++) {
    const vxTableNode* n = t->node + i;
    if (n->value.tt == VT_NIL) continue;
    (*total)++;
    int k;
    if (n->key.tt == VT_NUMBER && integer_key(n->key.v.n, &k) && k >= 1 && int64_t(k) <= MAX_ARRAY_SIZE) {
      nums[k == 1 ? 0 : vm_log2(unsigned(k - 1)) + 1]++;
      (*candidates)++;
    }
  }
}

vxValue* new_key(vxVMState* L, vxTable* t, const vxValue* key);

void resize(vxVMState* L, vxTable* t, int64_t nasize, int nhlog) {
  int64_t oldasize = t->sizearray;
  vxTableNode* nold = t->node;
  size_t oldhsize = table_node_count(t);
  bool old_is_dummy = nold == &L->G->dummynode;
  vxTableNode dummy_copy;
  if (old_is_dummy) {
    // The shared node held the entry that triggered the rehash; it must read
    // as empty again before the new parts are filled.
    dummy_copy = *nold;
    nold = &dummy_copy;
    set_nil(&L->G->dummynode.key);
    set_nil(&L->G->dummynode.value);
    L->G->dummynode.next = nullptr;
  }
  if (nasize > oldasize) set_array_vector(L, t, nasize);
  set_node_vector(L, t, nhlog);
  if (nasize < oldasize) {
    t->sizearray = int(nasize);
    for (int64_t i = nasize; i < oldasize; i++)
      if (t->array[i].tt != VT_NIL) *table_set_int(L, t, int(i + 1)) = t->array[i];
    t->array = static_cast<vxValue*>(
        vm_realloc(L, t->array, sizeof(vxValue) * size_t(oldasize), sizeof(vxValue) * size_t(nasize)));
  }
  for (size_t i = oldhsize; i-- > 0;) {
    vxTableNode* old = nold + i;
    if (old->value.tt == VT_NIL) continue;
    // Keys are unique and only a number can move into the array part, so
    // any other key goes straight to its new node, placed by its kept hash.
    if (old->key.tt == VT_NUMBER) *table_set(L, t, &old->key) = old->value;
    else *new_key(L, t, &old->key) = old->value;
  }
  if (!old_is_dummy) vm_free(L, nold, sizeof(vxTableNode) * oldhsize);
}

void rehash(vxVMState* L, vxTable* t) {
  int nums[MAX_HASH_LOG + 1] = {0};
  int total = 0, candidates = 0;
  count_array(t, nums, &total, &candidates);
  count_hash(t, nums, &total, &candidates);
  int a = nums[0];
  int chosen = a;
  int n = a == 0 ? -1 : 0;
  for (int i = 1; i <= MAX_HASH_LOG && a < candidates && int64_t(candidates) >= (int64_t(1) << (i - 1)); i++) {
    if (nums[i] > 0) {
      a += nums[i];
      if (int64_t(a) >= (int64_t(1) << (i - 1))) {
        n = i;
        chosen = a;
      }
    }
  }
  int64_t nasize = n < 0 ? 0 : (int64_t(1) << n);
  int hentries = total - chosen;
  int nhlog = hentries == 0 ? 0 : vm_log2(unsigned(hentries)) + 1;
  resize(L, t, nasize, nhlog);
}

// Places a key that the table does not hold (a string key with its hash in
// keyhash) and answers its value slot.
vxValue* new_key(vxVMState* L, vxTable* t, const vxValue* key) {
  vxTableNode* mp = node_main_position(t, key);
  if (mp->value.tt != VT_NIL) {
    vxTableNode* othern = node_main_position(t, &mp->key);
    vxTableNode* n = t->firstfree;
    if (othern != mp) {
      // The occupant is a guest from another chain: move it to the free node.
      while (othern->next != mp) othern = othern->next;
      othern->next = n;
      *n = *mp;
      mp->next = nullptr;
      set_nil(&mp->value);
    } else {
      n->next = mp->next;
      mp->next = n;
      mp = n;
    }
  }
  mp->key = *key;
  for (;;) {
    if (t->firstfree->key.tt == VT_NIL) return &mp->value;
    if (t->firstfree == t->node) break;
    t->firstfree--;
  }
  set_boolean(&mp->value, 0);  // counted by the rehash
  rehash(L, t);
  auto* v = const_cast<vxValue*>(table_get(t, key));
  set_nil(v);
  return v;
}

}  // namespace

vxTableNode* table_main_position(const vxTable* t, const vxValue* key) {
  switch (key->tt) {
    case VT_NUMBER: return node_for_number(t, key->v.n);
    case VT_STRING: return t->node + (string_of(key)->hash & uint32_t(table_node_count(t) - 1));
    case VT_BOOLEAN: return t->node + (uint32_t(key->v.b) & uint32_t(table_node_count(t) - 1));
    case VT_LIGHTUSERDATA: return node_for_pointer(t, key->v.p);
    default: return node_for_pointer(t, key->v.gc);
  }
}

vxTable* table_new(vxVMState* L, int64_t narray, int lnhash) {
  if (narray < 0 || narray > MAX_ARRAY_SIZE || lnhash > MAX_HASH_LOG) vm_raise(L, ERR_TABLE_OVERFLOW);
  auto* t = static_cast<vxTable*>(vm_realloc(L, nullptr, 0, sizeof(vxTable)));
  vxGlobalState* G = L->G;
  t->flags = 0xFF;
  t->lsizenode = 0;
  t->nodemask = 0;
  t->watched = 0;
  t->metatable = G->defaultmeta.tt == VT_TABLE ? table_of(&G->defaultmeta) : nullptr;
  t->array = nullptr;
  t->sizearray = 0;
  t->node = &G->dummynode;
  t->firstfree = t->node;
  t->gclist = nullptr;
  gc_link_object(L, t, VT_TABLE);
  if (narray > 0) set_array_vector(L, t, narray);
  set_node_vector(L, t, lnhash);
  return t;
}

void table_free(vxVMState* L, vxTable* t) {
  if (t->node != &L->G->dummynode) vm_free(L, t->node, sizeof(vxTableNode) * table_node_count(t));
  if (t->array) vm_free(L, t->array, sizeof(vxValue) * size_t(t->sizearray));
  vm_free(L, t, sizeof(vxTable));
}

const vxValue* table_get_int_hash(vxTable* t, int key) { return get_number_in_hash(t, double(key)); }

const vxValue* table_get_num(vxTable* t, double key) {
  int k;
  if (integer_key(key, &k)) return table_get_int(t, k);
  return get_number_in_hash(t, key);
}

const vxValue* table_get(vxTable* t, const vxValue* key) {
  switch (key->tt) {
    case VT_STRING: return table_get_str(t, string_of(key));
    case VT_NUMBER: return table_get_num(t, key->v.n);
    case VT_NIL: return table_get_int(t, 0);
    default: {
      vxTableNode* n = find_node(t, key);
      return n ? &n->value : &g_absent;
    }
  }
}

vxValue* table_set(vxVMState* L, vxTable* t, const vxValue* key) {
  const vxValue* p = table_get(t, key);
  t->flags = 0;
  table_note_store(L->G, t);
  if (p != &g_absent) return const_cast<vxValue*>(p);
  vxValue k = *key;
  if (k.tt == VT_NIL) set_number(&k, 0);
  if (k.tt == VT_NUMBER && std::isnan(k.v.n)) vm_raise(L, ERR_TABLE_INDEX_NAN);
  if (k.tt == VT_STRING) k.keyhash = string_of(&k)->hash;
  return new_key(L, t, &k);
}

vxValue* table_set_int(vxVMState* L, vxTable* t, int key) {
  const vxValue* p = table_get_int(t, key);
  if (p != &g_absent) return const_cast<vxValue*>(p);
  vxValue k;
  set_number(&k, key);
  return new_key(L, t, &k);
}

vxValue* table_set_str(vxVMState* L, vxTable* t, vxString* key) {
  const vxValue* p = table_get_str(t, key);
  t->flags = 0;
  table_note_store(L->G, t);
  if (p != &g_absent) return const_cast<vxValue*>(p);
  vxValue k;
  set_object(&k, key, VT_STRING);
  k.keyhash = key->hash;
  return new_key(L, t, &k);
}

int table_next(vxVMState* L, vxTable* t, vxValue* key) {
  int64_t i;
  int k;
  if (key->tt == VT_NIL) {
    i = -1;
  } else if (key->tt == VT_NUMBER && integer_key(key->v.n, &k) && k >= 1 && int64_t(k) <= MAX_ARRAY_SIZE &&
             k <= t->sizearray) {
    i = k - 1;
  } else {
    vxTableNode* n = find_node(t, key);
    if (!n) vm_raise(L, ERR_INVALID_KEY);
    i = int64_t(n - t->node) + t->sizearray;
  }
  for (i++; i < t->sizearray; i++) {
    if (t->array[i].tt != VT_NIL) {
      set_number(key, double(i + 1));
      key[1] = t->array[i];
      return 1;
    }
  }
  int64_t size = int64_t(table_node_count(t));
  for (i -= t->sizearray; i < size; i++) {
    if (t->node[i].value.tt != VT_NIL) {
      key[0] = t->node[i].key;
      key[1] = t->node[i].value;
      return 1;
    }
  }
  return 0;
}

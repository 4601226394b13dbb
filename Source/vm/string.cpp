// Interned strings, full user data, the scratch buffer and formatted pushes.
#include <cstring>

#include "vm/internal.h"

// Keeps one object per distinct string in a chained hash table, and builds userdata, scratch space
// and formatted text beside it. Text enters either by copying, through vm_intern_string, or by
// filling a block from vm_new_string_block and passing it to vm_intern_new, which links it or
// frees it in favour of an equal string. Bucket counts must be powers of two, because the hash is
// masked with the size minus one. Resizing allocates the new vector before touching the old, then
// relinks the same objects by their stored hashes.
void strtab_resize(vxVMState* L, int newsize) {
  vxGlobalState* G = L->G;
  auto** nh = static_cast<vxGCObject**>(vm_alloc_vector(L, size_t(newsize), sizeof(vxGCObject*)));
  for (int i = 0; i < newsize; i++) nh[i] = nullptr;
  for (int i = 0; i < G->strt_size; i++) {
    vxGCObject* p = G->strt_hash[i];
    while (p) {
      vxGCObject* next = p->next;
      uint32_t h = static_cast<vxString*>(p)->hash & uint32_t(newsize - 1);
      p->next = nh[h];
      nh[h] = p;
      p = next;
    }
  }
  if (G->strt_hash) vm_free(L, G->strt_hash, sizeof(vxGCObject*) * size_t(G->strt_size));
  G->strt_hash = nh;
  G->strt_size = newsize;
}

void strtab_free(vxVMState* L) {
  vxGlobalState* G = L->G;
  if (G->strt_hash) vm_free(L, G->strt_hash, sizeof(vxGCObject*) * size_t(G->strt_size));
  G->strt_hash = nullptr;
  G->strt_size = 0;
}

namespace {
// Answers the existing object when hash, length and bytes all agree, and allocates only otherwise.
// Lengths are compared explicitly, so strings may contain zero bytes.
inline vxString* intern_hashed(vxVMState* L, const char* s, size_t n, uint32_t h) {
  vxGlobalState* G = L->G;
  for (vxGCObject* o = G->strt_hash[h & uint32_t(G->strt_size - 1)]; o; o = o->next) {
    auto* ts = static_cast<vxString*>(o);
    if (ts->hash == h && ts->length == n && std::memcmp(s, ts->data(), n) == 0) return ts;
  }
  if (n >= MAX_BLOCK_SIZE - sizeof(vxString) - 1) vm_raise(L, ERR_OUT_OF_MEMORY);
  const size_t size = string_size(n);
  auto* ts = static_cast<vxString*>(size <= kSmallBlock ? vm_alloc_small(L, size) : vm_realloc(L, nullptr, 0, size));
  ts->type = VT_STRING;
  ts->marks = 0;
  ts->reserved = 0;
  ts->hash = h;
  ts->length = uint32_t(n);
  if (n) std::memcpy(ts->data(), s, n);
  // The closing zero is not part of length; it lets data() serve as a C string.
  ts->data()[n] = 0;
  vxGCObject** bucket = &G->strt_hash[h & uint32_t(G->strt_size - 1)];
  ts->next = *bucket;
  *bucket = ts;
  G->strt_nuse++;
  // The new string is already linked, so the resize carries it over. With 32 buckets the 33rd
  // string doubles the table to 64.
  if (G->strt_nuse > G->strt_size && G->strt_size < (1 << 30) - 1) strtab_resize(L, G->strt_size * 2);
  return ts;
}
}  // namespace

vxString* vm_intern_string(vxVMState* L, const char* s, size_t n) { return intern_hashed(L, s, n, str_hash(s, n)); }

// h must be what str_hash gives for these bytes; another value would miss the existing string and
// create a second object with the same text.
vxString* vm_intern_string_hashed(vxVMState* L, const char* s, size_t n, uint32_t h) {
  return intern_hashed(L, s, n, h);
}

vxString* vm_intern_cstring(vxVMState* L, const char* s) { return vm_intern_string(L, s, std::strlen(s)); }

// The block is in no bucket yet, and its hash and closing zero are unset. The caller fills exactly
// n bytes and then hands it to vm_intern_new or vm_intern_new_hashed.
vxString* vm_new_string_block(vxVMState* L, size_t n) {
  if (n >= MAX_BLOCK_SIZE - sizeof(vxString) - 1) vm_raise(L, ERR_OUT_OF_MEMORY);
  const size_t size = string_size(n);
  auto* ts = static_cast<vxString*>(size <= kSmallBlock ? vm_alloc_small(L, size) : vm_realloc(L, nullptr, 0, size));
  ts->type = VT_STRING;
  ts->marks = 0;
  ts->reserved = 0;
  ts->length = uint32_t(n);
  return ts;
}

vxString* vm_intern_new(vxVMState* L, vxString* fresh) {
  return vm_intern_new_hashed(L, fresh, str_hash(fresh->data(), fresh->length));
}

// Takes over fresh: the caller must go on with the answer, since fresh is freed when an equal
// string exists. Its size is recomputed from length, which therefore must not change after
// allocation.
vxString* vm_intern_new_hashed(vxVMState* L, vxString* fresh, uint32_t h) {
  vxGlobalState* G = L->G;
  const size_t n = fresh->length;
  const char* s = fresh->data();
  vxGCObject** bucket = &G->strt_hash[h & uint32_t(G->strt_size - 1)];
  for (vxGCObject* o = *bucket; o; o = o->next) {
    auto* ts = static_cast<vxString*>(o);
    if (ts->hash == h && ts->length == n && std::memcmp(s, ts->data(), n) == 0) {
      const size_t size = string_size(n);
      if (size <= kSmallBlock) vm_free_small(L, fresh, size);
      else vm_free(L, fresh, size);
      return ts;
    }
  }
  fresh->hash = h;
  fresh->data()[n] = 0;
  fresh->next = *bucket;
  *bucket = fresh;
  G->strt_nuse++;
  if (G->strt_nuse > G->strt_size && G->strt_size < (1 << 30) - 1) strtab_resize(L, G->strt_size * 2);
  return fresh;
}

vxUserData* vm_new_userdata(vxVMState* L, size_t length) {
  // Keeps the header offset plus length within 32 bits. The data area is left uninitialised.
  if (length > 0xFFFFFFFFu - vxUserData::kDataOffset) vm_raise(L, ERR_OUT_OF_MEMORY);
  auto* u = static_cast<vxUserData*>(vm_realloc(L, nullptr, 0, userdata_size(length)));
  u->type = VT_USERDATA;
  u->marks = MARK_FINALIZE;
  vxGlobalState* G = L->G;
  u->metatable = G->defaultmeta.tt == VT_TABLE ? table_of(&G->defaultmeta) : nullptr;
  u->length = uint32_t(length);
  u->next = G->rootudata;
  G->rootudata = u;
  return u;
}

// The machine has a single scratch buffer, so a later call may move it or its user overwrite it.
// It never shrinks here: a first request for 10 bytes gives 32, a later one for 100 gives exactly
// 100.
char* buffer_reserve(vxVMState* L, size_t n) {
  vxGlobalState* G = L->G;
  if (G->buffsize < n || !G->buffer) {
    size_t size = n < 32 ? 32 : n;
    G->buffer = static_cast<char*>(vm_realloc(L, G->buffer, G->buffsize, size));
    G->buffsize = size;
  }
  return G->buffer;
}

namespace {
void push_text(vxVMState* L, const char* s, size_t n) {
  // Growing may move the stack, so L->top is read only afterwards.
  vm_ensure_stack(L, 1);
  set_object(L->top, vm_intern_string(L, s, n), VT_STRING);
  L->top++;
}
}  // namespace

// Pushes every piece as its own value and joins them at the end. "x=%d!" with 5 pushes "", "x=", 5
// and "!", so n is 4 and three slots are dropped after the join. The answer points into the string
// left on top of the stack, which must stay reachable while the text is used.
const char* vm_push_vformat(vxVMState* L, const char* format, va_list args) {
  int n = 1;
  push_text(L, "", 0);
  for (;;) {
    const char* e = std::strchr(format, '%');
    if (!e) break;
    push_text(L, format, size_t(e - format));
    n++;
    char d = e[1];
    switch (d) {
      case 's': {
        const char* s = va_arg(args, const char*);
        if (!s) s = "";
        push_text(L, s, std::strlen(s));
        break;
      }
      case 'c': {
        char c = char(va_arg(args, int));
        push_text(L, &c, 1);
        break;
      }
      case 'd':
        vm_ensure_stack(L, 1);
        set_number(L->top++, va_arg(args, int));
        break;
      case 'f':
        vm_ensure_stack(L, 1);
        set_number(L->top++, va_arg(args, double));
        break;
      case 0:
        // A lone '%' at the end stays as it is.
        push_text(L, "%", 1);
        break;
      default:
        // '%%' and unknown directives stand for themselves.
        if (d == '%') push_text(L, "%", 1);
        else push_text(L, e, 2);
        break;
    }
    n++;
    // After a lone '%', e + 2 would step past the terminator; e + 1 stops on it, and the last
    // piece is empty.
    if (d == 0) {
      format = e + 1;
      break;
    }
    format = e + 2;
  }
  push_text(L, format, std::strlen(format));
  n++;
  vm_concat_values(L, n, int(L->top - L->base) - 1);
  L->top -= (n - 1);
  return string_of(L->top - 1)->data();
}

const char* vm_push_format(vxVMState* L, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const char* s = vm_push_vformat(L, format, args);
  va_end(args);
  return s;
}

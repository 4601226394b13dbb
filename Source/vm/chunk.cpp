// Compiled chunks: the reader that turns one into prototypes (checking every
// count and size against the bytes that follow, and every function with the
// verifier) and the writer that produces one from a script function.
#include <bit>
#include <cmath>
#include <cstring>

#include "vm/internal.h"
#include "vm/services.h"

namespace {

// Turns a stream of bytes into a tree of prototypes, and such a tree back into bytes. Reading
// moves one cursor held in LoadState; the helpers check that enough bytes remain before they
// advance it, and a failure leaves through vm_raise, not through a return value. The header has to
// be read first, because it settles the byte order of the integers and numbers after it.
// read_function takes its fields in the order in which put_function emits them, so a change to one
// needs the same change to the other. Writing goes through put_block, which holds on to the
// callback's first non-zero status.
constexpr uint8_t kSignature[4] = {0x1B, 'V', 'X', 'B'};
// Written by chunk_dump and compared byte for byte in read_header; one difference is enough to
// refuse the chunk.
constexpr uint8_t kSizes[8] = {4, 4, 4, 6, 8, 9, 9, 8};
constexpr double kTestNumber = 31415926.535897933;
// Nesting of function records beyond this is refused: a crafted chunk must
// not exhaust the native stack.
constexpr int kMaxNesting = 200;
// The fewest bytes a record of each kind occupies in a chunk.
constexpr size_t kMinLocalVar = 12;
// An absent string is just its 4-byte length of 0.
constexpr size_t kMinString = 4;
// A nil constant is its type byte and nothing more.
constexpr size_t kMinConstant = 1;
// Source length, linedefined, four single bytes and six counts: 36 bytes for a function whose
// arrays are all empty.
constexpr size_t kMinFunction = 4 + 4 + 4 + 6 * 4;

// The cursor p runs up to end, which is one past the last byte. depth counts the read_function
// calls now in progress, not the functions read so far.
struct LoadState {
  vxVMState* L;
  const uint8_t* p;
  const uint8_t* end;
  bool little;
  int depth;
  vxString* chunk_name;
};

size_t left(const LoadState* S) { return size_t(S->end - S->p); }

// Does not return, so the readers can go on after a check as if the bytes were there.
[[noreturn]] void eof(LoadState* S) { vm_raise(S->L, ERR_UNEXPECTED_EOF); }

uint8_t read_byte(LoadState* S) {
  if (S->p >= S->end) eof(S);
  return *S->p++;
}

uint32_t read_u32(LoadState* S) {
  if (left(S) < 4) eof(S);
  const uint8_t* b = S->p;
  S->p += 4;
  // Built from single bytes, so the machine's own order plays no part: 01 02 00 00 gives 513 when
  // little is set and 16908288 otherwise.
  if (S->little) return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return uint32_t(b[3]) | uint32_t(b[2]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[0]) << 24;
}

int read_int(LoadState* S) { return int(int32_t(read_u32(S))); }

// A count or pc: negative ones are refused.
int read_count(LoadState* S) {
  int n = read_int(S);
  if (n < 0) vm_raise(S->L, ERR_BAD_INTEGER);
  return n;
}

// A count of records that each take at least min bytes must fit the rest.
int read_bounded_count(LoadState* S, size_t min) {
  int n = read_count(S);
  // Dividing the remainder avoids an overflow that multiplying n could cause. With 100 bytes left
  // and min 12, 8 records pass and 9 are refused, before memory is allocated for them.
  if (size_t(n) > left(S) / min) eof(S);
  return n;
}

double read_number(LoadState* S) {
  if (left(S) < 8) eof(S);
  uint64_t bits = 0;
  for (int i = 0; i < 8; i++) {
    uint64_t byte = S->p[i];
    bits |= S->little ? byte << (8 * i) : byte << (8 * (7 - i));
  }
  S->p += 8;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The stored size counts a terminator: 0 means no string, 1 the empty string, and 6 a string of
// five characters. The cursor passes the terminator, but it is not part of the interned text.
vxString* read_string(LoadState* S) {
  uint32_t size = read_u32(S);
  if (size == 0) return nullptr;
  if (size > left(S)) eof(S);
  const char* s = reinterpret_cast<const char*>(S->p);
  S->p += size;
  return vm_intern_string(S->L, s, size_t(size) - 1);
}

vxPrototype* read_function(LoadState* S, vxString* parent_source) {
  vxVMState* L = S->L;
  // The main function counts as depth 1, so 200 levels are accepted and the 201st is refused.
  if (++S->depth > kMaxNesting) vm_raise(L, ERR_BAD_BYTECODE);
  vxPrototype* f = vm_new_prototype(L);
  f->source = read_string(S);
  // put_function leaves out a source equal to the parent's, so an absent one is inherited here.
  if (!f->source) f->source = parent_source;
  f->linedefined = read_count(S);
  f->nups = read_byte(S);
  f->numparams = read_byte(S);
  f->is_vararg = read_byte(S);
  f->maxstacksize = read_byte(S);

  int n = read_bounded_count(S, 4);
  f->lineinfo = static_cast<int*>(vm_alloc_vector(L, size_t(n), sizeof(int)));
  // The size is recorded before the elements are read, so that vm_free_prototype has the right
  // block size even if a read raises half way. The arrays below follow the same order.
  f->sizelineinfo = n;
  for (int i = 0; i < n; i++) f->lineinfo[i] = read_int(S);

  n = read_bounded_count(S, kMinLocalVar);
  f->locvars = static_cast<vxLocalVar*>(vm_alloc_vector(L, size_t(n), sizeof(vxLocalVar)));
  f->sizelocvars = n;
  // Cleared in a pass of its own, because read_string can raise and would otherwise leave
  // uninitialised name pointers behind.
  for (int i = 0; i < n; i++) f->locvars[i] = {nullptr, 0, 0};
  for (int i = 0; i < n; i++) {
    f->locvars[i].name = read_string(S);
    f->locvars[i].startpc = read_count(S);
    f->locvars[i].endpc = read_count(S);
  }

  n = read_bounded_count(S, kMinString);
  // Upvalue names are optional but not partial: with nups 3, only a count of 0 or 3 is accepted.
  if (n != 0 && n != f->nups) vm_raise(L, ERR_BAD_UPVALUES);
  f->upvalues = static_cast<vxString**>(vm_alloc_vector(L, size_t(n), sizeof(vxString*)));
  f->sizeupvalues = n;
  for (int i = 0; i < n; i++) f->upvalues[i] = nullptr;
  for (int i = 0; i < n; i++) f->upvalues[i] = read_string(S);

  n = read_bounded_count(S, kMinConstant);
  f->k = static_cast<vxValue*>(vm_alloc_vector(L, size_t(n), sizeof(vxValue)));
  f->sizek = n;
  for (int i = 0; i < n; i++) set_nil(&f->k[i]);
  for (int i = 0; i < n; i++) {
    switch (read_byte(S)) {
      case VT_NUMBER: set_number(&f->k[i], read_number(S)); break;
      case VT_STRING: {
        vxString* s = read_string(S);
        // A string constant of size 0 stays the nil that the clearing pass stored.
        if (s) set_object(&f->k[i], s, VT_STRING);
        break;
      }
      case VT_NIL: break;
      default: vm_raise(L, ERR_BAD_CONSTANT);
    }
  }

  n = read_bounded_count(S, kMinFunction);
  f->p = static_cast<vxPrototype**>(vm_alloc_vector(L, size_t(n), sizeof(vxPrototype*)));
  f->sizep = n;
  for (int i = 0; i < n; i++) f->p[i] = nullptr;
  for (int i = 0; i < n; i++) f->p[i] = read_function(S, f->source);

  n = read_bounded_count(S, 4);
  f->code = static_cast<uint32_t*>(vm_alloc_vector(L, size_t(n), sizeof(uint32_t)));
  f->sizecode = n;
  for (int i = 0; i < n; i++) f->code[i] = read_u32(S);

  // Runs last, when the constants, nested functions and code are all in place. The nested
  // functions have already passed the same check in their own read_function call.
  if (!vm_check_code(f)) vm_raise(L, ERR_BAD_BYTECODE);
  S->depth--;
  return f;
}

void read_header(LoadState* S) {
  for (uint8_t expected : kSignature)
    if (read_byte(S) != expected) vm_raise(S->L, ERR_BAD_SIGNATURE);
  uint8_t order = read_byte(S);
  bool host_little = std::endian::native == std::endian::little;
  // Fields are swapped when the declared order differs from the machine's.
  S->little = host_little ? order == 1 : order != 0;
  for (uint8_t expected : kSizes)
    if (read_byte(S) != expected) vm_raise(S->L, ERR_TYPE_MISMATCH);
  double x = read_number(S);
  // Only the whole part, 31415926, has to match. The negated comparison also refuses NaN, which
  // equals nothing.
  if (!(std::trunc(x) == std::trunc(kTestNumber))) vm_raise(S->L, ERR_NUMBER_FORMAT);
}

// ---- the writer: always big-endian ----

struct DumpState {
  vxVMState* L;
  vxChunkWriter writer;
  void* data;
  int status;
};

void put_block(DumpState* D, const void* p, size_t n) {
  // After the first non-zero status the writer is not called again; the walk over the prototype
  // still runs to its end but emits nothing.
  if (D->status == 0) D->status = D->writer(D->L, p, n, D->data);
}

void put_byte(DumpState* D, uint8_t b) { put_block(D, &b, 1); }

void put_u32(DumpState* D, uint32_t x) {
  uint8_t b[4] = {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)};
  put_block(D, b, 4);
}

void put_int(DumpState* D, int x) { put_u32(D, uint32_t(x)); }

void put_number(DumpState* D, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  uint8_t b[8];
  for (int i = 0; i < 8; i++) b[i] = uint8_t(bits >> (8 * (7 - i)));
  put_block(D, b, 8);
}

void put_string(DumpState* D, const vxString* s) {
  if (!s) {
    put_u32(D, 0);
    return;
  }
  // Adding 1 for the terminator keeps the empty string (1) apart from an absent one (0).
  put_u32(D, s->length + 1);
  put_block(D, s->data(), size_t(s->length) + 1);
}

void put_function(DumpState* D, const vxPrototype* f, const vxString* parent_source) {
  put_string(D, f->source == parent_source ? nullptr : f->source);
  put_int(D, f->linedefined);
  put_byte(D, f->nups);
  put_byte(D, f->numparams);
  put_byte(D, f->is_vararg);
  put_byte(D, f->maxstacksize);
  put_int(D, f->sizelineinfo);
  for (int i = 0; i < f->sizelineinfo; i++) put_int(D, f->lineinfo[i]);
  put_int(D, f->sizelocvars);
  for (int i = 0; i < f->sizelocvars; i++) {
    put_string(D, f->locvars[i].name);
    put_int(D, f->locvars[i].startpc);
    put_int(D, f->locvars[i].endpc);
  }
  put_int(D, f->sizeupvalues);
  for (int i = 0; i < f->sizeupvalues; i++) put_string(D, f->upvalues[i]);
  put_int(D, f->sizek);
  for (int i = 0; i < f->sizek; i++) {
    const vxValue* o = &f->k[i];
    // Types other than number and string are written as this byte alone.
    put_byte(D, uint8_t(o->tt));
    if (o->tt == VT_NUMBER) put_number(D, o->v.n);
    else if (o->tt == VT_STRING) put_string(D, string_of(o));
  }
  put_int(D, f->sizep);
  for (int i = 0; i < f->sizep; i++) put_function(D, f->p[i], f->source);
  put_int(D, f->sizecode);
  for (int i = 0; i < f->sizecode; i++) put_u32(D, f->code[i]);
}

}  // namespace

vxPrototype* chunk_undump(vxVMState* L, const uint8_t* data, size_t size, const char* name) {
  LoadState S{L, data, data + size, false, 0, nullptr};
  // An empty range makes the first read raise the end-of-data error instead of touching a null
  // pointer.
  if (!data) S.p = S.end = nullptr;
  S.chunk_name = vm_intern_cstring(L, name ? name : "?");
  read_header(&S);
  // A main function that carries no source name is named after the chunk.
  return read_function(&S, S.chunk_name);
}

int chunk_dump(vxVMState* L, const vxPrototype* p, vxChunkWriter writer, void* data) {
  DumpState D{L, writer, data, 0};
  put_block(&D, kSignature, 4);
  put_byte(&D, 0);  // big-endian
  for (uint8_t s : kSizes) put_byte(&D, s);
  put_number(&D, kTestNumber);
  // With no parent source to compare with, the main function writes its own source whenever it has
  // one.
  put_function(&D, p, nullptr);
  return D.status;
}

vxErrorCode vm_dump_function(vxVMState* L, int index, vxChunkWriter writer, void* data) {
  int top = vm_get_top(L);
  vm_push_value(L, index);
  const vxValue* o = L->top - 1;
  // Stands for native functions and for values that are not functions; otherwise the result is the
  // status from chunk_dump.
  vxErrorCode code = ERR_NOT_USER_FUNCTION;
  if (o->tt == VT_FUNCTION && !closure_of(o)->isNative) code = chunk_dump(L, closure_of(o)->p, writer, data);
  vm_set_top(L, top);
  return code;
}

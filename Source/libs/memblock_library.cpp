// The memblock script library: raw memory blocks by identifier, written and
// read as big-endian integers of 1, 2 and 4 bytes and as strings, filled,
// copied, moved to and from open files and dumped on the console.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/args.h"
#include "core/errors.h"
#include "core/library.h"
#include "libs/data_kinds.h"
#include "libs/file_handle.h"
#include "libs/libs.h"
#include "libs/memblock.h"
#include "osdep/os.h"
#include "vm/convert.h"
#include "vm/vmaux.h"

namespace {

// Offsets and lengths are truncated toward zero, saturating.
int count(vxVMState* L, int index) { return vx_to_int32(vmaux_check_number(L, index)); }
// Only an absent argument takes the default; a nil that is passed goes through the number check.
int opt_count(vxVMState* L, int index, int def) { return vm_type(L, index) == VM_TNONE ? def : count(L, index); }

// The bytes of the 1, 2 and 4-byte kinds; 0 for any other.
int unit_of(int kind) {
  // DATA_STRING gives 0 too, so Poke and Peek deal with it before they ask for a unit.
  switch (kind) {
    case DATA_INTEGER: return 4;
    case DATA_SHORT: return 2;
    case DATA_BYTE: return 1;
    default: return 0;
  }
}

int AllocMem(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 1);
  int size = count(L, 2);
  vxMemBlock* b = nullptr;
  if (vxErrorCode rc = alloc_memblock(nid, size, &b)) return rc;
  // A numbered block returns nothing, as the script already has its number. A block made with Nil
  // is known by its address alone, so that is handed back and later looked up in the list.
  if (!nid.isAuto) return 0;
  vm_push_light_userdata(L, b);
  return 1;
}

int FreeMem(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxObjectId id;
  get_object_id(&id, L, 1);
  return free_memblock(id);
}

int Poke(vxVMState* L) {
  check_arg_count(L, 3, 4);
  vxObjectId id;
  get_object_id(&id, L, 1);
  int offset = count(L, 2);
  int kind = opt_count(L, 4, DATA_INTEGER);
  // A negative offset is refused before the block is looked up, so this error comes first when
  // both are wrong.
  if (offset < 0) return ERR_OFFSET_OUT_OF_RANGE;
  vxMemBlock* b = nullptr;
  if (vxErrorCode rc = find_memblock(id, &b)) return rc;
  if (kind == DATA_STRING) {
    size_t n;
    const char* s = vmaux_check_string(L, 3, &n);
    // The text and its terminating zero byte.
    if (!memblock_range_ok(b, offset, int64_t(n) + 1)) return ERR_OFFSET_OUT_OF_RANGE;
    // n is the length of the string, so zero bytes inside the text are copied too.
    std::memcpy(b->data + offset, s, n);
    b->data[int64_t(offset) + int64_t(n)] = 0;
    return 0;
  }
  // The low bytes of the value are stored: 300 poked as a byte leaves 44.
  uint32_t value = uint32_t(vmaux_check_int(L, 3));
  int unit = unit_of(kind);
  // Must come before the range check, since a unit of 0 would pass it and store nothing without an
  // error.
  if (!unit) return ERR_WRONG_USAGE;
  if (!memblock_range_ok(b, offset, unit)) return ERR_OFFSET_OUT_OF_RANGE;
  memblock_store(b, offset, unit, value);
  return 0;
}

int Peek(vxVMState* L) {
  check_arg_count(L, 2, 4);
  vxObjectId id;
  get_object_id(&id, L, 1);
  int offset = count(L, 2);
  int kind = opt_count(L, 3, DATA_INTEGER);
  int length = opt_count(L, 4, 0);
  if (offset < 0) return ERR_OFFSET_OUT_OF_RANGE;
  vxMemBlock* b = nullptr;
  if (vxErrorCode rc = find_memblock(id, &b)) return rc;
  if (kind == DATA_STRING) {
    if (length < 0) return ERR_WRONG_USAGE;
    // A given length returns exactly that many bytes, zeros and unprintable ones included.
    if (length > 0) {
      if (!memblock_range_ok(b, offset, length)) return ERR_OFFSET_OUT_OF_RANGE;
      vm_push_lstring(L, reinterpret_cast<const char*>(b->data + offset), size_t(length));
      return 1;
    }
    // Without a length at least one byte must lie at offset. The text then runs to the first byte
    // that is not text, so it can be empty, and it cannot pass the end of the block.
    if (!memblock_range_ok(b, offset, 1)) return ERR_OFFSET_OUT_OF_RANGE;
    vm_push_lstring(L, reinterpret_cast<const char*>(b->data + offset), memblock_text_length(b, offset));
    return 1;
  }
  int unit = unit_of(kind);
  if (!unit) return ERR_WRONG_USAGE;
  if (!memblock_range_ok(b, offset, unit)) return ERR_OFFSET_OUT_OF_RANGE;
  // Values are read as unsigned: a byte FF gives 255, and four of them give 4294967295.
  vm_push_number(L, memblock_load(b, offset, unit));
  return 1;
}

int FillMem(vxVMState* L) {
  check_arg_count(L, 3, 5);
  vxObjectId id;
  get_object_id(&id, L, 1);
  uint32_t value = uint32_t(vmaux_check_int(L, 2));
  int length = count(L, 3);
  int offset = opt_count(L, 4, 0);
  int kind = opt_count(L, 5, DATA_BYTE);
  // Nothing to fill is no error, even when the block does not exist.
  if (length <= 0) return 0;
  if (offset < 0) return ERR_OFFSET_OUT_OF_RANGE;
  vxMemBlock* b = nullptr;
  if (vxErrorCode rc = find_memblock(id, &b)) return rc;
  if (!memblock_range_ok(b, offset, length)) return ERR_OFFSET_OUT_OF_RANGE;
  int unit = unit_of(kind);
  // The unit is tested first, because a remainder by 0 is undefined. Offset and length must both
  // be whole units: DATA_SHORT at offset 3 is refused, as is a length of 5.
  if (!unit || offset % unit || length % unit) return ERR_WRONG_USAGE;
  memblock_fill(b, offset, length, unit, value);
  return 0;
}

int CopyMem(vxVMState* L) {
  check_arg_count(L, 3, 5);
  vxObjectId src, dst;
  get_object_id(&src, L, 1);
  get_object_id(&dst, L, 2);
  int length = count(L, 3);
  int src_offset = opt_count(L, 4, 0);
  int dst_offset = opt_count(L, 5, 0);
  // Comes before the other checks, so a length of 0 succeeds even with unknown blocks or with the
  // same block twice.
  if (length <= 0) return 0;
  if (src_offset < 0 || dst_offset < 0) return ERR_OFFSET_OUT_OF_RANGE;
  // A block is never copied onto itself, not even to another range.
  if (src.id == dst.id && src.handle == dst.handle) return ERR_WRONG_USAGE;
  vxMemBlock *s = nullptr, *d = nullptr;
  if (vxErrorCode rc = find_memblock(src, &s)) return rc;
  if (vxErrorCode rc = find_memblock(dst, &d)) return rc;
  // Both ranges are checked before a byte moves, so a refused copy leaves the target unchanged.
  if (!memblock_range_ok(s, src_offset, length) || !memblock_range_ok(d, dst_offset, length))
    return ERR_OFFSET_OUT_OF_RANGE;
  // memcpy needs ranges that do not overlap; two different blocks have separate data, so these
  // cannot.
  std::memcpy(d->data + dst_offset, s->data + src_offset, size_t(length));
  return 0;
}

// The arguments of ReadMem and WriteMem: file, block, length, offset.
struct Transfer {
  vxObjectId file;
  vxObjectId block;
  int length;
  int offset;
};
// ReadMem and WriteMem take their arguments in the same order, so the file comes first in both.
// The offset counts within the block; the file is used at its current position.
Transfer transfer_args(vxVMState* L) {
  check_arg_count(L, 3, 4);
  Transfer t{};
  get_object_id(&t.file, L, 1);
  get_object_id(&t.block, L, 2);
  t.length = count(L, 3);
  t.offset = opt_count(L, 4, 0);
  return t;
}

int ReadMem(vxVMState* L) {
  Transfer t = transfer_args(L);
  if (t.length <= 0) return 0;
  // Here a negative offset is wrong usage, while Poke, Peek, FillMem and CopyMem report it as out
  // of range.
  if (t.offset < 0) return ERR_WRONG_USAGE;
  vxFileHandle* f = nullptr;
  vxMemBlock* b = nullptr;
  // The file is looked up before the block, so its error is the one reported when both are
  // missing; WriteMem does it the other way round.
  if (vxErrorCode rc = find_file_handle(t.file, &f)) return rc;
  if (vxErrorCode rc = find_memblock(t.block, &b)) return rc;
  if (f->access == FILE_ACCESS_WRITE) return ERR_FILE_WRITE_ONLY;
  // Checked before the transfer, so a refused call leaves the file position where it was.
  if (!memblock_range_ok(b, t.offset, t.length)) return ERR_OFFSET_OUT_OF_RANGE;
  return memblock_read_file(f, b, t.offset, t.length);
}

int WriteMem(vxVMState* L) {
  Transfer t = transfer_args(L);
  if (t.length <= 0) return 0;
  if (t.offset < 0) return ERR_WRONG_USAGE;
  vxMemBlock* b = nullptr;
  vxFileHandle* f = nullptr;
  if (vxErrorCode rc = find_memblock(t.block, &b)) return rc;
  if (vxErrorCode rc = find_file_handle(t.file, &f)) return rc;
  // The mirror of the test in ReadMem: a file opened only for reading is refused before anything
  // is written.
  if (f->access == FILE_ACCESS_READ) return ERR_FILE_READ_ONLY;
  if (!memblock_range_ok(b, t.offset, t.length)) return ERR_OFFSET_OUT_OF_RANGE;
  return memblock_write_file(f, b, t.offset, t.length);
}

int DumpMem(vxVMState* L) {
  check_arg_count(L, 1, 3);
  vxObjectId id;
  get_object_id(&id, L, 1);
  int length = opt_count(L, 2, 0);
  int offset = opt_count(L, 3, 0);
  if (offset < 0) return ERR_WRONG_USAGE;
  vxMemBlock* b = nullptr;
  if (vxErrorCode rc = find_memblock(id, &b)) return rc;
  // The default is the size of the whole block, so it passes the range check only with offset 0.
  if (length <= 0) length = b->size;
  if (!memblock_range_ok(b, offset, length)) return ERR_OFFSET_OUT_OF_RANGE;
  // Printed in pieces of 4096 lines, so that a large block needs no copy of
  // its whole dump. No byte of the text is zero.
  constexpr int kPiece = 16 * 4096;
  std::string text;
  // done is 64 bits wide because adding a piece near the end of a very large block could pass the
  // 32-bit limit. Pieces are multiples of 16 bytes, so only the last line of the whole dump can be
  // short.
  for (int64_t done = 0; done < length; done += kPiece) {
    text.clear();
    int n = length - done < kPiece ? int(length - done) : kPiece;
    // Adding done to the offset lets the printed offsets run on from one piece to the next: with
    // offset 0 the second piece starts at 00010000.
    memblock_dump_text(b, offset + int(done), n, &text);
    // The dump can contain '%' from the block's bytes, so it is passed as an argument and not as
    // the format.
    os_printf("%s", text.c_str());
  }
  return 0;
}

const vxFunctionEntry kMemblockFunctions[] = {
    {"AllocMem", AllocMem}, {"FreeMem", FreeMem}, {"Poke", Poke},         {"Peek", Peek},       {"FillMem", FillMem},
    {"CopyMem", CopyMem},   {"ReadMem", ReadMem}, {"WriteMem", WriteMem}, {"DumpMem", DumpMem}, {nullptr, nullptr},
};

}  // namespace

// The functions are registered first; a failure to register their names is returned to the caller.
vxErrorCode open_memblock_library(vxVMState* L) {
  vmaux_register_library(L, nullptr, kMemblockFunctions, 0);
  return register_library_names(kMemblockFunctions, "memblock");
}

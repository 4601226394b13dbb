/*
 * Keeps the memory blocks in one singly linked list, in order of creation, and does the byte work
 * on them. Blocks enter through alloc_memblock and leave through unlink_and_free; find_memblock
 * turns an identifier into a record or an error code. The load, store, fill, dump and file
 * functions check nothing themselves, so a caller first finds the block and then passes its offset
 * and length through memblock_range_ok. Each record owns its data, and pointers to either end with
 * the block.
 */
#include "libs/memblock.h"

#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "libs/file_handle.h"
#include "libs/libs.h"
#include "osdep/os.h"

namespace {

vxMemBlock* g_memblocks = nullptr;

// Takes the link and not the block, so the head of the list needs no case of its own. The link is
// moved on before the record is freed.
void unlink_and_free(vxMemBlock** link) {
  vxMemBlock* b = *link;
  *link = b->next;
  mem_free(b->data);
  mem_free(b);
}

// Both parts must match: numbered blocks have no handle, and blocks made with Nil have number 0
// and their own address.
vxMemBlock** find_link(vxObjectId id) {
  for (vxMemBlock** link = &g_memblocks; *link; link = &(*link)->next)
    if ((*link)->id == id.id && (*link)->handle == id.handle) return link;
  return nullptr;
}

int prints(uint8_t c) { return os_is_graph(c) || c == ' '; }

}  // namespace

vxErrorCode find_memblock(vxObjectId id, vxMemBlock** out) {
  vxMemBlock** link = find_link(id);
  *out = link ? *link : nullptr;
  if (link) return 0;
  // The two kinds of identifier fail differently: a number is also stored for the error message, a
  // handle is not.
  if (id.handle) return ERR_OBJECT_NOT_FOUND;
  set_error_number(id.id);
  return ERR_MEMORY_BLOCK_NOT_FOUND;
}

int count_memblocks() {
  int n = 0;
  for (vxMemBlock* b = g_memblocks; b; b = b->next) ++n;
  return n;
}

void free_all_memblocks() {
  while (g_memblocks) unlink_and_free(&g_memblocks);
}

vxErrorCode alloc_memblock(const vxNewObjectId& id, int size, vxMemBlock** out) {
  *out = nullptr;
  // The old block of this number goes before the size is checked, so it is gone even when the call
  // then fails.
  if (!id.isAuto)
    if (vxMemBlock** link = find_link({id.id, nullptr})) unlink_and_free(link);
  if (size <= 0) return ERR_OUT_OF_MEMORY;
  auto* data = static_cast<uint8_t*>(mem_alloc(size_t(size), 0));
  if (!data) return ERR_OUT_OF_MEMORY;
  auto* b = static_cast<vxMemBlock*>(mem_alloc(sizeof(vxMemBlock), 1));
  if (!b) {
    mem_free(data);
    return ERR_OUT_OF_MEMORY;
  }
  b->id = id.isAuto ? 0 : id.id;
  b->handle = id.isAuto ? b : nullptr;
  b->size = size;
  b->data = data;
  vxMemBlock** tail = &g_memblocks;
  while (*tail) tail = &(*tail)->next;
  *tail = b;
  *out = b;
  return 0;
}

vxErrorCode free_memblock(vxObjectId id) {
  vxMemBlock* b = nullptr;
  if (vxErrorCode rc = find_memblock(id, &b)) return rc;
  // The search above succeeded, so this link is not null.
  unlink_and_free(find_link(id));
  return 0;
}

// The sum cannot wrap: offset 2147483647 with length 1 is 2147483648 in 64 bits and is refused.
// Length 0 passes up to offset == size.
int memblock_range_ok(const vxMemBlock* block, int64_t offset, int64_t length) {
  return offset >= 0 && length >= 0 && offset + length <= int64_t(block->size);
}

void memblock_store(vxMemBlock* block, int offset, int bytes, uint32_t value) {
  uint8_t* p = block->data + offset;
  // Goes from the last byte to the first, taking the low byte each time: 0x1234 in two bytes is
  // stored as 12 34.
  for (int i = bytes - 1; i >= 0; --i) {
    p[i] = uint8_t(value);
    value >>= 8;
  }
}

uint32_t memblock_load(const vxMemBlock* block, int offset, int bytes) {
  const uint8_t* p = block->data + offset;
  uint32_t v = 0;
  // The first byte ends up highest: 12 34 is read as 0x12, then 0x1234.
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

void memblock_fill(vxMemBlock* block, int offset, int length, int unit, uint32_t value) {
  uint8_t* p = block->data + offset;
  if (unit == 1) {
    std::memset(p, int(value & 0xFF), size_t(length));
    return;
  }
  uint8_t pattern[4];
  // Highest byte first, as memblock_store does: for a unit of 2 the shifts are 8 and 0.
  for (int i = 0; i < unit; ++i) pattern[i] = uint8_t(value >> (8 * (unit - 1 - i)));
  // One unit written, then the filled part doubled until the range is full.
  std::memcpy(p, pattern, size_t(unit));
  // For unit 2 and length 10 the filled part grows 2, 4, 8, 10. A copy is never longer than the
  // filled part, so source and target do not overlap. length must be at least one unit.
  size_t done = size_t(unit);
  while (done < size_t(length)) {
    size_t n = done < size_t(length) - done ? done : size_t(length) - done;
    std::memcpy(p + done, p, n);
    done += n;
  }
}

size_t memblock_text_length(const vxMemBlock* block, int offset) {
  size_t n = 0;
  for (int i = offset; i < block->size; ++i, ++n) {
    uint8_t c = block->data[i];
    if (!(os_is_graph(c) || c == '\t' || c == '\n' || c == '\r' || c == ' ')) break;
  }
  return n;
}

void memblock_dump_text(const vxMemBlock* block, int offset, int length, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  const uint8_t* p = block->data + offset;
  for (int64_t line = 0; line < length; line += 16) {
    char text[8 + 2 + 16 * 3 + 16 + 1];
    char* t = text;
    // The printed offset counts from the start of the block, not from the start of the dump.
    uint32_t at = uint32_t(offset + line);
    for (int shift = 28; shift >= 0; shift -= 4) *t++ = kHex[(at >> shift) & 15];
    *t++ = ':';
    *t++ = ' ';
    int n = length - line < 16 ? int(length - line) : 16;
    for (int i = 0; i < 16; ++i) {
      if (i < n) {
        *t++ = kHex[p[line + i] >> 4];
        *t++ = kHex[p[line + i] & 15];
      } else {
        *t++ = ' ';
        *t++ = ' ';
      }
      *t++ = ' ';
    }
    for (int i = 0; i < n; ++i) *t++ = prints(p[line + i]) ? char(p[line + i]) : '.';
    *t++ = '\n';
    out->append(text, size_t(t - text));
  }
}

vxErrorCode memblock_read_file(vxFileHandle* file, vxMemBlock* block, int offset, int length) {
  size_t n = file_read_bytes(file, block->data + offset, size_t(length));
  // After a short read, the bytes that did arrive stay in the block.
  return n < size_t(length) ? ERR_READ_SHORT : 0;
}

vxErrorCode memblock_write_file(vxFileHandle* file, const vxMemBlock* block, int offset, int length) {
  size_t n = file_write_bytes(file, block->data + offset, size_t(length));
  return n < size_t(length) ? ERR_WRITE_SHORT : 0;
}

// Memory blocks: raw byte arrays that scripts address by identifier, read
// and written at byte offsets (multi-byte values big-endian), filled,
// copied, moved to and from open files and dumped in hex. Nothing else in the
// player reads them. Every range check is done in 64 bits, so no offset and
// length the script gives can reach outside a block.
#pragma once

#include <cstdint>
#include <string>

#include "core/types.h"

struct vxFileHandle;

struct vxMemBlock {
  vxMemBlock* next;
  int id;        // 0 when made with Nil
  void* handle;  // the record's address when made with Nil, else none
  int size;      // bytes, above 0
  uint8_t* data;
};

// find_memblock, count_memblocks and free_all_memblocks are in libs/libs.h.

// A new block of size bytes (not cleared), appended to the list; a number
// identifier first frees the block of that number. 1000 for a size of 0 or
// below or when memory runs out.
vxErrorCode alloc_memblock(const vxNewObjectId& id, int size, vxMemBlock** out);
vxErrorCode free_memblock(vxObjectId id);

// 1 when length bytes from offset lie inside the block (both may be any
// 32-bit values).
int memblock_range_ok(const vxMemBlock* block, int64_t offset, int64_t length);

// Big-endian stores and loads of 1, 2 and 4 bytes (kind: DATA_BYTE,
// DATA_SHORT, DATA_INTEGER) at an offset whose range was checked.
void memblock_store(vxMemBlock* block, int offset, int bytes, uint32_t value);
uint32_t memblock_load(const vxMemBlock* block, int offset, int bytes);

// Fills length bytes from offset with units of 1, 2 or 4 bytes holding
// value (big-endian); the range and the alignment were checked.
void memblock_fill(vxMemBlock* block, int offset, int length, int unit, uint32_t value);

// The bytes from offset while each prints (os_is_graph) or is a tab, line
// feed, carriage return or blank; the first other byte or the end stops it.
size_t memblock_text_length(const vxMemBlock* block, int offset);

// The hex dump of length bytes from offset: lines of 16 bytes, "%.8x: "
// with the offset, "%.2x " per byte, three blanks per byte missing from a
// short last line, then the bytes as characters ('.' for those that do not
// print), and a line feed. Appended to out.
void memblock_dump_text(const vxMemBlock* block, int offset, int length, std::string* out);

// Transfers between a block's range (checked) and an open file at its
// position; the position (and for writes the length) follow what was
// transferred. 1009 / 1005 when the stream moved fewer bytes.
vxErrorCode memblock_read_file(vxFileHandle* file, vxMemBlock* block, int offset, int length);
vxErrorCode memblock_write_file(vxFileHandle* file, const vxMemBlock* block, int offset, int length);

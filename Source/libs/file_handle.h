// File handles of the dos library: files that a script opened under an
// object identifier, with the position and length that the library keeps
// itself (the stream is never asked for the size again). The memblock
// library moves bytes between blocks and files through the same handles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/types.h"

struct vxStream;

// What a handle may do, derived from the script's mode constant.
enum vxFileAccess : int {
  FILE_ACCESS_READ = 0,
  FILE_ACCESS_WRITE = 1,
  FILE_ACCESS_READWRITE = 2,
};

// How transfers reach the stream layer (SetIOMode). Both modes give the same
// results; the mode only picks the stream layer's entry.
enum vxIOMode : int {
  IO_BUFFERED = 0,
  IO_UNBUFFERED = 1,
};

struct vxFileHandle {
  vxFileHandle* next;
  int id;        // 0 when opened with Nil
  void* handle;  // the record's own address when opened with Nil, else none
  int mode;      // MODE_READ, MODE_WRITE or MODE_READWRITE as the script gave it
  int access;    // vxFileAccess
  int64_t position;
  int64_t length;
  vxStream* stream;
};

// The process-wide IO mode (vxIOMode), read at every transfer.
extern int dos_io_mode;

// 0 and the handle; 1041 for an unknown handle pointer, 1179 (the number as
// the error number parameter) for an unknown number.
vxErrorCode find_file_handle(vxObjectId id, vxFileHandle** out);
int count_file_handles();

// Transfers through the IO mode's entry of the stream layer. Each adds the
// bytes moved to the position; a write lets the length follow the position.
// They answer the count moved and check neither access nor length.
size_t file_read_bytes(vxFileHandle* file, void* buffer, size_t count);
size_t file_write_bytes(vxFileHandle* file, const void* data, size_t count);

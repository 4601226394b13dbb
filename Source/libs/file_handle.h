// File handles of the dos library: files that a script opened under an
// object identifier, with the position and length that the library keeps
// itself (the stream is never asked for the size again). The memblock
// library moves bytes between blocks and files through the same handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// The line after the last one read, as the line reader found it in the
// stream's buffer (whole, with its LF and without a CR) and what the reader
// made of it: it stands while the buffer holds those bytes, that is, while
// the stream's fill count is the one recorded.
struct vxLineAhead {
  uint64_t fill;  // the stream's fill count when it was found; 0 for none
  const char* text;
  size_t length;
  uint32_t hash;  // the reader's own (the string hash of the bytes)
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
  vxLineAhead ahead;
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
// The next count bytes straight from the stream's buffer when it holds them
// all (consumed, the position moved; valid until the file is used again),
// else none and nothing moved. Checks neither access nor length.
const uint8_t* file_take_buffered(vxFileHandle* file, size_t count);

// The engine behind the script functions. Each answers 0 or an error code
// and leaves the handle (and what it transferred) as the error found it.
//
// Opens name with the script's mode (MODE_READ, MODE_WRITE, MODE_READWRITE)
// under id: a number first closes a handle opened under the same number.
// 1055 for another mode or an empty name; 1045 when the file cannot be
// opened (the name as the error string); 1000.
vxErrorCode file_open(vxNewObjectId id, const char* name, int mode, vxFileHandle** out);
// Unlinks the handle and closes its stream; 1005 when output that was still
// buffered could not be written (the handle is gone either way).
vxErrorCode file_close(vxFileHandle* file);
// 1005 when buffered output could not be written.
vxErrorCode file_flush(vxFileHandle* file);
// Position -1 stands for the length; outside 0..length: 1076.
vxErrorCode file_seek(vxFileHandle* file, int64_t position);
// Exactly count bytes at the position: 1142 on a write-only handle, 1242
// when they lie beyond the length, 1009 when the stream gave fewer.
vxErrorCode file_read_exact(vxFileHandle* file, void* buffer, size_t count);
// 1141 on a read-only handle, 1005 when the stream took fewer.
vxErrorCode file_write_all(vxFileHandle* file, const void* data, size_t count);
// One line without its LF; every CR dropped. A line ends at a LF or at the
// length. 1142, 1242 at the length, 1009 when the file is shorter now than
// its recorded length.
vxErrorCode file_read_line(vxFileHandle* file, std::string* out);
// The same line without a copy where it can be: *text points into the
// stream's buffer (valid until the file is used again) when the line and its
// LF lie there whole and it has no CR, and *fill (may be none) is then the
// stream's fill count; otherwise the line is made in *spill, *text points at
// its bytes and *fill is 0. *length is the line's length. A line ahead that
// still stands and starts at the position is taken without a search.
vxErrorCode file_read_line_view(vxFileHandle* file, std::string* spill, const char** text, size_t* length,
                                uint64_t* fill = nullptr);
// The next line, not taken, when it lies whole in the stream's buffer as it
// is now (no filling), with its LF, without a CR and within the length: its
// bytes (valid until the file is used again) and its length; else none.
const char* file_peek_line(const vxFileHandle* file, size_t* length);
// The bytes and one LF: 1141, 1005.
vxErrorCode file_write_line(vxFileHandle* file, const char* text, size_t length);
// Closes every handle (the dos library's shutdown).
void free_all_file_handles();

// File handles: the list of open files and what scripts do with them. The
// library keeps each handle's position and length itself; every read checks
// against that length before it touches the stream.
#include "libs/file_handle.h"

#include <cstring>
#include <new>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/stream.h"
#include "libs/libs.h"

// Opened files join the tail of one global list and stay there until file_close frees the record,
// so a pointer got from find_file_handle dies with that close. Plain reads and writes go through
// file_read_bytes and file_write_bytes, where the global I/O mode picks the stream call; the line
// readers work on the stream directly. Both routes move the recorded position by the bytes
// consumed or written. Access and range checks sit in the outer functions, such as
// file_read_exact, not in the byte helpers.
int dos_io_mode = IO_BUFFERED;

namespace {

constexpr int kMsgOpeningFile = 286;

vxFileHandle* g_file_handles = nullptr;

// Walks the links rather than the records, so removing the head needs no special case. A record
// that is not in the list changes nothing.
void unlink_handle(vxFileHandle* file) {
  for (vxFileHandle** p = &g_file_handles; *p; p = &(*p)->next)
    if (*p == file) {
      *p = file->next;
      return;
    }
}

// Appends a piece of a line, without its CRs.
void append_without_cr(void* context, const char* bytes, size_t count) {
  auto* line = static_cast<std::string*>(context);
  while (count) {
    // With "ab\rc" the first pass appends "ab" and skips three bytes, the second appends "c" and
    // returns.
    const void* cr = std::memchr(bytes, '\r', count);
    size_t n = cr ? size_t(static_cast<const char*>(cr) - bytes) : count;
    line->append(bytes, n);
    if (!cr) return;
    bytes += n + 1;
    count -= n + 1;
  }
}

}  // namespace

// A numbered file has a null handle and an automatic one has id 0 with its own address as handle,
// so both fields must match. Only a numbered miss sets the error number.
vxErrorCode find_file_handle(vxObjectId id, vxFileHandle** out) {
  for (vxFileHandle* h = g_file_handles; h; h = h->next)
    if (h->id == id.id && h->handle == id.handle) {
      *out = h;
      return 0;
    }
  *out = nullptr;
  if (id.handle) return ERR_OBJECT_NOT_FOUND;
  set_error_number(id.id);
  return ERR_FILE_HANDLE_NOT_FOUND;
}

int count_file_handles() {
  int n = 0;
  for (vxFileHandle* h = g_file_handles; h; h = h->next) ++n;
  return n;
}

size_t file_read_bytes(vxFileHandle* file, void* buffer, size_t count) {
  size_t got = dos_io_mode == IO_UNBUFFERED ? stream_read(file->stream, buffer, count)
                                            : stream_read_block(file->stream, buffer, count);
  file->position += int64_t(got);
  return got;
}

// Without a buffered block the position stays put, so the caller can still read the same bytes
// another way.
const uint8_t* file_take_buffered(vxFileHandle* file, size_t count) {
  const uint8_t* bytes = stream_take_buffered(file->stream, count);
  if (bytes) file->position += int64_t(count);
  return bytes;
}

size_t file_write_bytes(vxFileHandle* file, const void* data, size_t count) {
  size_t put = dos_io_mode == IO_UNBUFFERED ? stream_write(file->stream, data, count)
                                            : stream_write_block(file->stream, data, count);
  file->position += int64_t(put);
  // With length 100 and position 90, writing 20 bytes makes the length 110, while writing 5 leaves
  // it at 100.
  if (file->position > file->length) file->length = file->position;
  return put;
}

vxErrorCode file_open(vxNewObjectId id, const char* name, int mode, vxFileHandle** out) {
  *out = nullptr;
  int access;
  switch (mode) {
    case MODE_READ: access = FILE_ACCESS_READ; break;
    case MODE_WRITE: access = FILE_ACCESS_WRITE; break;
    case MODE_READWRITE: access = FILE_ACCESS_READWRITE; break;
    default: return ERR_WRONG_USAGE;
  }
  if (!name || !*name) return ERR_WRONG_USAGE;
  // Reusing a number closes its old file first, after mode and name have passed their checks. If
  // the open then fails, the number has no file.
  if (!id.isAuto) {
    vxFileHandle* old = nullptr;
    if (find_file_handle({id.id, nullptr}, &old) == 0) file_close(old);
    else set_error_number(id.id);
  }
  progress_begin(get_message_text(kMsgOpeningFile), name, 1);
  set_error_string(name);
  // The access doubles as the stream mode: read, write (truncating), update.
  vxStream* stream = stream_open(name, access);
  if (!stream) return ERR_READ_FILE;
  stream_seek(stream, 0, SEEK_FROM_END);
  // The seek back to the start returns the offset it left, which is the file's length.
  int64_t length = stream_seek(stream, 0, SEEK_FROM_START);
  auto* file = static_cast<vxFileHandle*>(mem_alloc(sizeof(vxFileHandle), 1));
  if (!file) {
    stream_close(stream);
    return ERR_OUT_OF_MEMORY;
  }
  file->id = id.isAuto ? 0 : id.id;
  file->handle = id.isAuto ? file : nullptr;
  file->mode = mode;
  file->access = access;
  file->length = length;
  file->stream = stream;
  vxFileHandle** tail = &g_file_handles;
  while (*tail) tail = &(*tail)->next;
  *tail = file;
  progress_done();
  *out = file;
  return 0;
}

// The record is unlinked and freed even when closing the stream fails, so the handle is gone
// whatever the result.
vxErrorCode file_close(vxFileHandle* file) {
  unlink_handle(file);
  int ok = stream_close(file->stream);
  mem_free(file);
  return ok ? 0 : ERR_WRITE_SHORT;
}

vxErrorCode file_flush(vxFileHandle* file) { return stream_flush(file->stream) ? 0 : ERR_WRITE_SHORT; }

vxErrorCode file_seek(vxFileHandle* file, int64_t position) {
  // -1 means the end. The end itself is a valid position: with length 10, 10 passes and 11 fails.
  if (position == -1) position = file->length;
  if (position < 0 || position > file->length) return ERR_INVALID_SEEK;
  stream_seek(file->stream, position, SEEK_FROM_START);
  file->position = position;
  return 0;
}

vxErrorCode file_read_exact(vxFileHandle* file, void* buffer, size_t count) {
  if (file->access == FILE_ACCESS_WRITE) return ERR_FILE_WRITE_ONLY;
  // Position never passes length, so the difference is not negative, and comparing unsigned keeps
  // a huge count from wrapping. The check fails before any byte is read.
  if (uint64_t(count) > uint64_t(file->length - file->position)) return ERR_READ_BEYOND_END;
  return file_read_bytes(file, buffer, count) == count ? 0 : ERR_READ_SHORT;
}

vxErrorCode file_write_all(vxFileHandle* file, const void* data, size_t count) {
  if (file->access == FILE_ACCESS_READ) return ERR_FILE_READ_ONLY;
  return file_write_bytes(file, data, count) == count ? 0 : ERR_WRITE_SHORT;
}

vxErrorCode file_read_line(vxFileHandle* file, std::string* out) {
  out->clear();
  if (file->access == FILE_ACCESS_WRITE) return ERR_FILE_WRITE_ONLY;
  // Reading at the end is an error, but a last line without a line feed succeeds, because the
  // stream then delivers all the bytes up to the limit.
  if (file->position >= file->length) return ERR_READ_BEYOND_END;
  int64_t limit = file->length - file->position;
  int found = 0;
  int64_t used = stream_read_until(file->stream, '\n', limit, append_without_cr, out, &found);
  file->position += used;
  // The stream ended before the recorded length: the file was shortened
  // meanwhile, and the bytes that the length promises are not there.
  if (!found && used < limit) return ERR_READ_SHORT;
  return 0;
}

// Avoids a copy where it can: the text points into the stream's buffer or into spill, so it lasts
// only while that storage is unchanged. A nonzero fill marks text in the buffer.
vxErrorCode file_read_line_view(vxFileHandle* file, std::string* spill, const char** text, size_t* length,
                                uint64_t* fill) {
  if (fill) *fill = 0;
  if (file->access != FILE_ACCESS_WRITE && file->position < file->length) {
    vxStream* s = file->stream;
    const vxLineAhead& ahead = file->ahead;
    // The line found ahead, if the buffer still holds it at the position.
    if (ahead.fill && ahead.fill == s->fills &&
        ahead.text == reinterpret_cast<const char*>(s->buffer) + s->bufferStart &&
        int64_t(ahead.length) < file->length - file->position && stream_skip_buffered(s, ahead.length + 1)) {
      file->position += int64_t(ahead.length) + 1;
      *text = ahead.text;
      *length = ahead.length;
      if (fill) *fill = ahead.fill;
      return 0;
    }
    size_t n = 0;
    if (const char* line = stream_take_until(s, '\n', file->length - file->position, &n)) {
      file->position += int64_t(n) + 1;
      if (!std::memchr(line, '\r', n)) {
        *text = line;
        *length = n;
        if (fill) *fill = s->fills;
        return 0;
      }
      // A line holding a CR must be copied to lose it, so fill stays 0.
      spill->clear();
      append_without_cr(spill, line, n);
      *text = spill->data();
      *length = spill->size();
      return 0;
    }
  }
  // Takes whatever the buffer could not serve, including the write-only and end-of-file errors;
  // spill is cleared first, so the text is then empty.
  vxErrorCode rc = file_read_line(file, spill);
  *text = spill->data();
  *length = spill->size();
  return rc;
}

// Leaves the position alone. A line with a CR gives null, as it could not be shown without a copy,
// and length is then not set.
const char* file_peek_line(const vxFileHandle* file, size_t* length) {
  if (file->access == FILE_ACCESS_WRITE || file->position >= file->length) return nullptr;
  size_t n = 0;
  const char* line = stream_peek_until(file->stream, '\n', file->length - file->position, &n);
  if (!line || std::memchr(line, '\r', n)) return nullptr;
  *length = n;
  return line;
}

vxErrorCode file_write_line(vxFileHandle* file, const char* text, size_t length) {
  if (file->access == FILE_ACCESS_READ) return ERR_FILE_READ_ONLY;
  size_t put = file_write_bytes(file, text, length);
  // The line feed counts towards the total: a text of 3 bytes must give 4.
  put += file_write_bytes(file, "\n", 1);
  return put == length + 1 ? 0 : ERR_WRITE_SHORT;
}

// Ends because file_close unlinks the head before anything can fail.
void free_all_file_handles() {
  while (g_file_handles) file_close(g_file_handles);
}

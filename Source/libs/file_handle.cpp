// File handles: the list of open files and the transfers through them.
#include "libs/file_handle.h"

#include "core/errors.h"
#include "core/messages.h"
#include "core/stream.h"

int dos_io_mode = IO_BUFFERED;

namespace {
vxFileHandle* g_file_handles = nullptr;
}  // namespace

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

size_t file_write_bytes(vxFileHandle* file, const void* data, size_t count) {
  size_t put = dos_io_mode == IO_UNBUFFERED ? stream_write(file->stream, data, count)
                                            : stream_write_block(file->stream, data, count);
  file->position += int64_t(put);
  if (file->position > file->length) file->length = file->position;
  return put;
}

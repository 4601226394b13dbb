// Directory handles, listings, date texts, CRC-32 and path helpers.
#include "libs/directory.h"

#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/stream.h"
#include "libs/system.h"

namespace {

// Keeps open directory handles in one global linked list, where they are found by number or by
// pointer, read entry by entry and unlinked on close. A handle owns an OS lock and a scan context
// from directory_open until directory_close gives both back. read_directory runs a whole scan
// under a lock of its own and never touches the list. The date, checksum and path helpers keep no
// state between calls.
constexpr size_t kCrcBlock = 65536;
constexpr size_t kDateLength = 20;  // "dd-Mon-yyyy hh:mm:ss"

vxDirectoryHandle* g_directories = nullptr;

// Walks the links rather than the nodes, so removing the head needs no special case; a handle that
// is not on the list changes nothing.
void unlink_directory(vxDirectoryHandle* d) {
  for (vxDirectoryHandle** p = &g_directories; *p; p = &(*p)->next)
    if (*p == d) {
      *p = d->next;
      return;
    }
}

// A decimal number as the standard library reads one: leading blanks and a
// sign allowed, reading stops at the first non-digit; kept within a range
// that no date needs to leave.
long read_field(const std::string& text, size_t at) {
  long v = std::strtol(text.c_str() + at, nullptr, 10);
  // The clamp lets parse_file_date narrow each field to int without losing bits where long is
  // wider.
  if (v > 1000000) v = 1000000;
  if (v < -1000000) v = -1000000;
  return v;
}

}  // namespace

// Both fields must match: a numbered handle has a null pointer part, an automatic one has number 0
// and its own address.
vxErrorCode find_directory_handle(vxObjectId id, vxDirectoryHandle** out) {
  for (vxDirectoryHandle* d = g_directories; d; d = d->next)
    if (d->id == id.id && d->handle == id.handle) {
      *out = d;
      return 0;
    }
  *out = nullptr;
  if (id.handle) return ERR_OBJECT_NOT_FOUND;
  set_error_number(id.id);
  return ERR_DIRECTORY_NOT_FOUND;
}

int count_directory_handles() {
  int n = 0;
  for (vxDirectoryHandle* d = g_directories; d; d = d->next) ++n;
  return n;
}

vxErrorCode directory_open(vxNewObjectId id, const char* path, vxDirectoryHandle** out) {
  *out = nullptr;
  // A number names at most one open handle, so a previous holder is closed first; it stays closed
  // even if the open then fails.
  if (!id.isAuto) {
    vxDirectoryHandle* old = nullptr;
    if (find_directory_handle({id.id, nullptr}, &old) == 0) directory_close(old);
  }
  set_error_string(path);
  vxOSLock* lock = os_lock(path, 0);
  if (!lock) return ERR_LOCK;
  int context = 0;
  if (vxErrorCode rc = os_begin_dir_scan(lock, &context)) {
    os_unlock(lock);
    return rc;
  }
  auto* d = static_cast<vxDirectoryHandle*>(mem_alloc(sizeof(vxDirectoryHandle), 1));
  if (!d) {
    os_end_dir_scan(context);
    os_unlock(lock);
    return ERR_OUT_OF_MEMORY;
  }
  d->id = id.isAuto ? 0 : id.id;
  d->handle = id.isAuto ? d : nullptr;
  d->lock = lock;
  d->scanContext = context;
  vxDirectoryHandle** tail = &g_directories;
  while (*tail) tail = &(*tail)->next;
  *tail = d;
  *out = d;
  return 0;
}

// Once the scan has ended, endFlag makes later calls return 0 without asking the OS again.
int directory_next(vxDirectoryHandle* dir, const char** out_name, vxFileInfo* out_info) {
  if (dir->endFlag) return 0;
  if (!os_ex_next(dir->lock, dir->scanContext, out_name, nullptr, out_info)) {
    dir->endFlag = 1;
    return 0;
  }
  return 1;
}

// The scan ends before its lock is released, and the memory goes last because both are read from
// it; dir is invalid afterwards.
void directory_close(vxDirectoryHandle* dir) {
  unlink_directory(dir);
  os_end_dir_scan(dir->scanContext);
  os_unlock(dir->lock);
  mem_free(dir);
}

// Each close unlinks the head, which is what moves this loop on.
void free_all_directory_handles() {
  while (g_directories) directory_close(g_directories);
}

// Names are appended, so earlier contents of both vectors stay; after a failure they may hold part
// of the listing.
vxErrorCode read_directory(const char* path, std::vector<std::string>* files, std::vector<std::string>* dirs) {
  set_error_string(path);
  vxOSLock* lock = os_lock(path, 0);
  if (!lock) return ERR_LOCK;
  int context = 0;
  vxErrorCode rc = os_begin_dir_scan(lock, &context);
  if (!rc) {
    const char* name = nullptr;
    int is_dir = 0;
    // Caught here so that running out of memory still ends the scan and releases the lock.
    try {
      while (os_ex_next(lock, context, &name, &is_dir, nullptr)) (is_dir ? dirs : files)->emplace_back(name);
    } catch (const std::bad_alloc&) {
      rc = ERR_OUT_OF_MEMORY;
    }
    os_end_dir_scan(context);
  }
  os_unlock(lock);
  return rc;
}

std::string format_file_date(const uint32_t* stamps, int index) {
  vxDateTime d;
  os_time_to_date(stamps, &d, index);
  return full_date_text(d);
}

// In "05-Mar-2024 12:30:00" the day starts at 0, the month at 3, the year at 7 and the time fields
// at 12, 15 and 18; the month is stored from zero, here 2. Text after the first 20 characters is
// ignored, and out is written only on success.
vxErrorCode parse_file_date(const std::string& text, vxDateTime* out) {
  // Every field stands at a fixed position, so a shorter text cannot hold a
  // date (and must not be read beyond its end).
  if (text.size() < kDateLength) return ERR_INVALID_DATE_FORMAT;
  if (text[2] != '-' || text[6] != '-' || text[14] != ':' || text[17] != ':') return ERR_INVALID_DATE_FORMAT;
  long day = read_field(text, 0);
  if (day < 1 || day > 31) return ERR_INVALID_DATE_FORMAT;
  int month = -1;
  for (int m = 0; m < 12; ++m)
    if (std::tolower(static_cast<unsigned char>(text[3])) ==
            std::tolower(static_cast<unsigned char>(g_month_names[m][0])) &&
        std::tolower(static_cast<unsigned char>(text[4])) == g_month_names[m][1] &&
        std::tolower(static_cast<unsigned char>(text[5])) == g_month_names[m][2])
      month = m;
  if (month < 0) return ERR_INVALID_DATE_FORMAT;
  long year = read_field(text, 7);
  long hours = read_field(text, 12), minutes = read_field(text, 15), seconds = read_field(text, 18);
  if (hours > 23 || minutes >= 60 || seconds >= 60) return ERR_INVALID_DATE_FORMAT;
  out->day = int(day);
  out->month = month;
  out->year = int(year);
  out->hours = int(hours);
  out->minutes = int(minutes);
  out->seconds = int(seconds);
  return 0;
}

vxErrorCode file_crc32(const char* path, uint32_t* out) {
  *out = 0;
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kCrcBlock]);
  if (!buffer) return ERR_OUT_OF_MEMORY;
  vxStream* s = stream_open(path, STREAM_READ);
  if (!s) {
    set_error_string(path);
    return ERR_READ_FILE;
  }
  // This call yields zlib's starting value; each block's result then feeds the next, so the sum
  // equals that of one pass over the whole file.
  uLong crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    size_t got = stream_read_block(s, buffer.get(), kCrcBlock);
    if (got == 0) break;
    crc = crc32(crc, buffer.get(), uInt(got));
  }
  stream_close(s);
  *out = uint32_t(crc);
  return 0;
}

std::string path_part_text(const std::string& path) {
  const char* cut = path_part(path.c_str());
  size_t k = size_t(cut - path.c_str());
  // The separator stays with the directory: a cut at index 4 of "data/a.txt" gives "data/".
  if (*cut == '/' || *cut == '\\') ++k;
  return path.substr(0, k);
}

// "data" and "a.txt" give "data/a.txt"; an empty path adds no slash, so the name stays relative.
std::string full_path_text(const std::string& path, const std::string& name) {
  std::string joined = path;
  if (!joined.empty() && joined.back() != '/') joined += '/';
  return joined + name;
}

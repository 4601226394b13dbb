#include "core/stream.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "core/applet.h"
#include "core/mem.h"
#include "osdep/os.h"

uint32_t g_appended_applet_offset = 0;

namespace {

constexpr size_t kPathMax = 1024;
constexpr char kProgDir[] = "PROGDIR:";
constexpr char kChunkPrefix[] = ":::chunk";

// Opens a file by its script name, converted to the file system's form; the
// name is used unchanged when the conversion fails.
FILE* open_converted(const char* path, const char* fmode) {
  char* fs = os_to_fs_path(path);
  FILE* f = std::fopen(fs ? fs : path, fmode);
  mem_free(fs);
  return f;
}

// A measured read is of a regular file only. A named pipe would block in the
// open until some other program writes to it (for ever, when none does), and
// a directory or a device has no length to measure: all of them are refused,
// and the non-blocking open lets the check happen before anything waits.
FILE* open_regular(const char* path) {
  char* fs = os_to_fs_path(path);
  int fd = ::open(fs ? fs : path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  mem_free(fs);
  if (fd < 0) return nullptr;
  struct stat st;
  FILE* f = nullptr;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
    f = ::fdopen(fd, "rb");
  if (!f) ::close(fd);
  return f;
}

// Update mode must never destroy an existing file: open read-write, creating
// the file when it is missing, and never truncate.
FILE* open_update(const char* path) {
  char* fs = os_to_fs_path(path);
  int fd = ::open(fs ? fs : path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  mem_free(fs);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, "r+b");
  if (!f) ::close(fd);
  return f;
}

// Parses ":::chunk<offset>:<size>*<name>/<container>"; false when a part is
// missing, so that a malformed name opens nothing.
bool parse_chunk_name(const char* name, int64_t* base, int64_t* size, const char** container) {
  const char* p = name + sizeof(kChunkPrefix) - 1;
  char* end = nullptr;
  errno = 0;
  unsigned long long off = std::strtoull(p, &end, 10);
  if (end == p || *end != ':' || errno) return false;
  p = end + 1;
  unsigned long long len = std::strtoull(p, &end, 10);
  if (end == p || errno) return false;
  if (off > UINT32_MAX || len > UINT32_MAX) return false;
  const char* slash = std::strchr(name, '/');
  if (!slash || slash[1] == 0) return false;
  *base = int64_t(off);
  *size = int64_t(len);
  *container = slash + 1;
  return true;
}

void sync_direction(vxStream* s, bool write) {
  // Switching between reading and writing (and the first write) needs a
  // positioning call on a C stream.
  if (write != (s->lastWasWrite != 0)) std::fseek(s->file, 0, SEEK_CUR);
  s->lastWasWrite = write ? 1 : 0;
}

}  // namespace

vxStream* stream_open(const char* path, int mode) {
  if (!path) return nullptr;
  char joined[kPathMax];
  if (std::strncmp(path, kProgDir, sizeof(kProgDir) - 1) == 0) {
    char exe[kPathMax];
    os_get_executable_path(0, nullptr, exe);
    char* cut = path_part(exe);
    *cut = 0;
    if (std::strlen(exe) >= kPathMax) return nullptr;
    std::strcpy(joined, exe);
    const char* rest = path + sizeof(kProgDir) - 1;
    if (std::strlen(joined) + std::strlen(rest) + 2 > kPathMax) return nullptr;
    os_add_part(joined, rest, kPathMax);
    path = joined;
  }

  auto* s = static_cast<vxStream*>(mem_alloc(sizeof(vxStream), 1));
  if (!s) return nullptr;

  if (std::strncmp(path, kChunkPrefix, sizeof(kChunkPrefix) - 1) == 0) {
    const char* container = nullptr;
    if (mode != STREAM_READ || !parse_chunk_name(path, &s->base, &s->size, &container) ||
        std::strlen(container) >= kPathMax) {
      mem_free(s);
      return nullptr;
    }
    s->file = open_regular(container);
    if (!s->file || fseeko(s->file, s->base, SEEK_SET) != 0) {
      if (s->file) std::fclose(s->file);
      mem_free(s);
      return nullptr;
    }
    s->bounded = 1;
    return s;
  }

  switch (mode) {
    case STREAM_WRITE: s->file = open_converted(path, "wb"); break;
    case STREAM_UPDATE: s->file = open_update(path); break;
    case STREAM_READ: s->file = open_regular(path); break;
    default: s->file = open_converted(path, "rb"); break;
  }
  if (!s->file) {
    mem_free(s);
    return nullptr;
  }
  if (mode == STREAM_READ) {
    fseeko(s->file, 0, SEEK_END);
    s->size = ftello(s->file);
    fseeko(s->file, 0, SEEK_SET);
    if (s->size < 0) s->size = 0;
  } else if (mode == STREAM_WRITE || mode == STREAM_UPDATE) {
    s->size = -1;
  }
  return s;
}

int stream_close(vxStream* s) {
  if (!s) return 0;
  int ok = std::fclose(s->file) == 0;
  mem_free(s);
  return ok ? 1 : 0;
}

size_t stream_read(vxStream* s, void* buffer, size_t n) {
  if (s->bounded) {
    int64_t left = s->size - s->position;
    if (left <= 0) return 0;
    if (uint64_t(n) > uint64_t(left)) n = size_t(left);
  }
  sync_direction(s, false);
  size_t got = std::fread(buffer, 1, n, s->file);
  s->position += int64_t(got);
  return got;
}

size_t stream_read_block(vxStream* s, void* buffer, size_t n) { return stream_read(s, buffer, n); }

int stream_getc(vxStream* s) {
  if (s->bounded && s->position >= s->size) return -1;
  sync_direction(s, false);
  int c = std::fgetc(s->file);
  // The position follows the bytes actually read, so reads past the end never
  // move it away from the file's real offset.
  if (c != EOF) s->position++;
  return c == EOF ? -1 : c;
}

size_t stream_write(vxStream* s, const void* data, size_t n) {
  if (s->bounded) return 0;
  sync_direction(s, true);
  size_t put = std::fwrite(data, 1, n, s->file);
  s->position += int64_t(put);
  return put;
}

size_t stream_write_block(vxStream* s, const void* data, size_t n) { return stream_write(s, data, n); }

void stream_putc(vxStream* s, int byte) {
  if (s->bounded) return;
  sync_direction(s, true);
  if (std::fputc(byte & 0xFF, s->file) != EOF) s->position++;
}

int64_t stream_seek(vxStream* s, int64_t offset, int mode) {
  int64_t previous = s->position;
  int64_t target;
  if (mode == SEEK_FROM_END && s->size < 0) {
    std::fflush(s->file);
    if (fseeko(s->file, offset, SEEK_END) == 0) {
      s->position = ftello(s->file) - s->base;
    }
    s->lastWasWrite = 0;
    return previous;
  }
  switch (mode) {
    case SEEK_FROM_CURRENT: target = s->position + offset; break;
    case SEEK_FROM_START: target = offset; break;
    default: target = s->size + offset; break;
  }
  if (s->bounded) {
    // A window never shows bytes outside itself.
    if (target < 0) target = 0;
    if (target > s->size) target = s->size;
  } else if (target < 0) {
    return previous;
  }
  if (fseeko(s->file, s->base + target, SEEK_SET) == 0) s->position = target;
  s->lastWasWrite = 0;
  return previous;
}

int stream_flush(vxStream* s) {
  std::fflush(s->file);
  return 1;
}

int stream_eof(vxStream* s) { return s->size < 0 || s->position >= s->size ? 1 : 0; }

int make_chunk_name(const char* file_name, char* destination, size_t capacity, uint32_t offset, uint32_t size,
                    uint32_t appended_offset, const char* container_path) {
  char numbers[48];
  std::snprintf(numbers, sizeof numbers, "%" PRIu64 ":%" PRIu32, uint64_t(offset) + appended_offset, size);
  std::string name = std::string(kChunkPrefix) + numbers + "*" + file_name + "/" + container_path;
  if (name.size() >= capacity) return 0;
  std::memcpy(destination, name.c_str(), name.size() + 1);
  return 1;
}

const char* file_part(const char* path) {
  size_t n = std::strlen(path);
  if (n <= 1) return path;
  const char* last = nullptr;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') last = p;
  if (last) return last + 1;
  const char* colon = std::strchr(path, ':');
  return colon ? colon + 1 : path;
}

const char* path_part(const char* path) {
  const char* start = path;
  if (std::strncmp(start, "./", 2) == 0) start += 2;
  else if (std::strncmp(start, "../", 3) == 0) start += 3;
  while (*start == '/') ++start;
  const char* last = nullptr;
  for (const char* p = start; *p; ++p)
    if (*p == '/' || *p == '\\') last = p;
  return last ? last : start;
}

char* path_part(char* path) { return const_cast<char*>(path_part(static_cast<const char*>(path))); }

namespace {
// Each call overwrites it, as callers use the name at once.
char g_chunk_name[kPathMax];
constexpr char kFontPrefix[] = "::font:";
}  // namespace

const char* resolve_linked_file(vxVMState* L, const char* name, int font_flag) {
  vxAppletInfo* applet = L ? get_applet_info(L) : nullptr;
  if (!applet || !applet->linkedFiles) return name;
  vxStartupConfig* config = get_startup_config(L);
  return resolve_linked_name(applet, config ? config->scriptPath : "", name, font_flag);
}

const char* resolve_linked_name(const vxAppletInfo* applet, const char* script_path, const char* name, int font_flag) {
  if (!applet || !name) return name;
  const size_t prefix = sizeof(kFontPrefix) - 1;
  std::string wanted = name;
  if (font_flag) {
    size_t n = wanted.size();
    if (n >= 5 && strcasecmp(wanted.c_str() + n - 5, ".font") == 0) wanted.resize(n - 5);
  }
  for (const vxLinkedFile* f = applet->linkedFiles; f; f = f->next) {
    bool is_font = std::strncmp(f->name, kFontPrefix, prefix) == 0;
    if (font_flag ? !is_font || strcasecmp(f->name + prefix, wanted.c_str()) != 0
                  : is_font || strcasecmp(f->name, wanted.c_str()) != 0)
      continue;
    const char* own = is_font ? f->name + prefix : f->name;
    const char* container = *f->containerPath ? f->containerPath : script_path;
    // A name that does not fit opens nothing rather than some other file.
    if (!make_chunk_name(own, g_chunk_name, sizeof g_chunk_name, f->offset, f->size, g_appended_applet_offset,
                         container))
      return "";
    return g_chunk_name;
  }
  return name;
}

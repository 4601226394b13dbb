/*
 * Buffers file access over POSIX descriptors and builds read-only windows onto parts of a
 * container file. One buffer serves both directions and bufferState says which: reading first
 * flushes output, writing first drops read-ahead, and seeking does both, so the descriptor and the
 * logical position agree again at each switch. stream_open resolves the name, open_converted opens
 * it, and the reading calls share refill and its window limit. A refused write sets a lasting
 * failure flag that later writes, flushes and the close honour. The path helpers and replaceable
 * hooks serve name resolution.
 */
#include "core/stream.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/mem.h"

uint32_t g_appended_applet_offset = 0;

namespace {

// Also the threshold for bypassing the buffer: transfers of this size or more go directly between
// the caller's memory and the descriptor.
constexpr size_t kBufferSize = 65536;
constexpr char kProgDir[] = "PROGDIR:";
constexpr char kChunkPrefix[] = ":::chunk";

enum BufferState : int { BUFFER_EMPTY = 0, BUFFER_READ = 1, BUFFER_WRITE = 2 };

vxFileSystemHooks g_fs_hooks{};

// A non-null result belongs to the caller, which releases it with mem_free; null means that the
// given path is to be used as it is.
char* to_fs_path(const char* path) { return g_fs_hooks.to_fs_path ? g_fs_hooks.to_fs_path(path) : nullptr; }

void executable_path(char* buffer) {
  // Without a hook the path is empty, which turns "PROGDIR:a.txt" into the relative name "a.txt".
  buffer[0] = 0;
  if (g_fs_hooks.executable_path) g_fs_hooks.executable_path(buffer);
}

// Opens a file by its script name, converted to the file system's form (the
// name is used unchanged when the conversion fails). Only regular files are
// streams: the open never blocks (a named pipe with no writer would hold the
// player for ever), and a directory or a device, which have no length, is
// closed again and refused. An unmeasured read takes anything readable.
int open_converted(const char* path, int flags, bool regular_only = true) {
  // No O_NONBLOCK here, so opening a named pipe waits for its writer. No creation mode is passed
  // either, so flags must not contain O_CREAT.
  if (!regular_only) {
    char* fs = to_fs_path(path);
    int fd;
    do fd = ::open(fs ? fs : path, flags | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    mem_free(fs);
    return fd;
  }
  char* fs = to_fs_path(path);
  int fd;
  // O_NONBLOCK matters only for the open and is cleared again below, so later reads and writes
  // block normally. The 0666 counts only with O_CREAT and is narrowed by the process's umask.
  do fd = ::open(fs ? fs : path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  while (fd < 0 && errno == EINTR);
  mem_free(fs);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Parses ":::chunk<offset>:<size>*<name>/<container>"; false when a part is
// missing, so that a malformed name opens nothing.
bool parse_chunk_name(const char* name, int64_t* base, int64_t* size, const char** container) {
  // The caller has already matched the prefix. For ":::chunk4096:200*a.png//work/player" the base
  // is 4096, the size 200 and the container "/work/player".
  const char* p = name + sizeof(kChunkPrefix) - 1;
  char* end = nullptr;
  // strtoull shows overflow through errno but never clears it, so an old value would look like a
  // failure.
  errno = 0;
  unsigned long long off = std::strtoull(p, &end, 10);
  if (end == p || *end != ':' || errno) return false;
  p = end + 1;
  unsigned long long len = std::strtoull(p, &end, 10);
  if (end == p || errno) return false;
  // Both numbers must fit in 32 bits, so 4294967296 is refused. This also leaves ample room for
  // adding base and position in 64 bits.
  if (off > UINT32_MAX || len > UINT32_MAX) return false;
  // The first slash ends the stored file's name, and everything after it, further slashes
  // included, is the container's path.
  const char* slash = std::strchr(name, '/');
  if (!slash || slash[1] == 0) return false;
  *base = int64_t(off);
  *size = int64_t(len);
  *container = slash + 1;
  return true;
}

// May answer fewer bytes than asked; 0 is the end and -1 an error. Only interruption by a signal
// is retried here.
ssize_t read_fd(int fd, void* buffer, size_t n) {
  ssize_t got;
  do got = ::read(fd, buffer, n);
  while (got < 0 && errno == EINTR);
  return got;
}

// Writes all n bytes unless the system refuses; answers the count written.
size_t write_fd(int fd, const uint8_t* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    // A short write is normal, so the loop goes on from the first byte not yet taken.
    ssize_t put = ::write(fd, data + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += size_t(put);
  }
  return done;
}

// Hands the buffered output to the system. A refused write is remembered:
// every later flush and the close report it, so a full disk never passes
// for success.
bool flush_output(vxStream* s) {
  // With no output waiting, the answer is just whether an earlier write failed.
  if (s->bufferState != BUFFER_WRITE) return !s->failed;
  size_t pending = s->bufferEnd;
  size_t put = write_fd(s->fd, s->buffer, pending);
  s->bufferState = BUFFER_EMPTY;
  s->bufferStart = s->bufferEnd = 0;
  // With 1000 bytes pending and 600 taken, the position moves back by 400. The rest is not kept
  // for another try, since the buffer is already marked empty.
  if (put != pending) {
    // The file holds what the system took; the logical position follows it.
    s->position -= int64_t(pending - put);
    s->failed = 1;
  }
  return !s->failed;
}

// Drops read-ahead and puts the descriptor where the logical position is.
void drop_input(vxStream* s) {
  // After reading ahead 65536 bytes and handing out 100, the descriptor stands at 65536 but the
  // position at 100. Without the seek, the next write would land far too late in the file.
  if (s->bufferState != BUFFER_READ) return;
  ::lseek(s->fd, s->base + s->position, SEEK_SET);
  s->bufferState = BUFFER_EMPTY;
  s->bufferStart = s->bufferEnd = 0;
}

// How many bytes a read may still take: a window stops at its end.
size_t readable(const vxStream* s, size_t n) {
  if (!s->bounded) return n;
  // In a window of 200 bytes at position 150, a request for 100 becomes 50. The comparison is made
  // in 64 bits before the result is narrowed to size_t.
  int64_t left = s->size - s->position;
  if (left <= 0) return 0;
  return uint64_t(n) > uint64_t(left) ? size_t(left) : n;
}

// Fills the empty read buffer; false at the end (or the window's end).
bool refill(vxStream* s) {
  // Callers come here only when no unread bytes are left, because the fill overwrites the buffer
  // from its start.
  if (s->bufferState == BUFFER_WRITE) flush_output(s);
  size_t want = readable(s, kBufferSize);
  if (want == 0) return false;
  ssize_t got = read_fd(s->fd, s->buffer, want);
  // The end of the file and a read error look the same to the callers.
  if (got <= 0) return false;
  s->bufferState = BUFFER_READ;
  s->bufferStart = 0;
  s->bufferEnd = size_t(got);
  s->fills++;
  return true;
}

// The descriptor stays the caller's on failure and must be closed there. Fields not set here, such
// as position and failed, rely on the record arriving zeroed.
vxStream* new_stream(int fd) {
  auto* s = static_cast<vxStream*>(mem_alloc(sizeof(vxStream), 1));
  if (!s) return nullptr;
  s->buffer = static_cast<uint8_t*>(mem_alloc(kBufferSize, 0));
  if (!s->buffer) {
    mem_free(s);
    return nullptr;
  }
  s->fd = fd;
  return s;
}

}  // namespace

vxStream* stream_open(const char* path, int mode) {
  if (!path) return nullptr;
  // Declared outside the block because path points into it for the rest of the function.
  char joined[VX_PATH_MAX];
  if (std::strncmp(path, kProgDir, sizeof(kProgDir) - 1) == 0) {
    char exe[VX_PATH_MAX];
    executable_path(exe);
    // Cutting at the last separator turns "/opt/player/bin" into "/opt/player", and joining
    // "data/a.txt" gives "/opt/player/data/a.txt".
    char* cut = path_part(exe);
    *cut = 0;
    if (std::strlen(exe) >= VX_PATH_MAX) return nullptr;
    std::strcpy(joined, exe);
    const char* rest = path + sizeof(kProgDir) - 1;
    // The 2 covers a joining slash and the terminator, so path_add_part below cannot run out of
    // room.
    if (std::strlen(joined) + std::strlen(rest) + 2 > VX_PATH_MAX) return nullptr;
    path_add_part(joined, rest, VX_PATH_MAX);
    path = joined;
  }

  if (std::strncmp(path, kChunkPrefix, sizeof(kChunkPrefix) - 1) == 0) {
    const char* container = nullptr;
    int64_t base = 0, size = 0;
    // Windows exist for plain reading only; even STREAM_READ_UNMEASURED is refused for them.
    if (mode != STREAM_READ || !parse_chunk_name(path, &base, &size, &container) ||
        std::strlen(container) >= VX_PATH_MAX)
      return nullptr;
    // The container is opened directly, so a "PROGDIR:" or another chunk prefix inside its path is
    // not expanded.
    int fd = open_converted(container, O_RDONLY);
    if (fd < 0) return nullptr;
    if (::lseek(fd, base, SEEK_SET) != base) {
      ::close(fd);
      return nullptr;
    }
    vxStream* s = new_stream(fd);
    if (!s) {
      ::close(fd);
      return nullptr;
    }
    // From here on readable and stream_seek keep the stream inside the window, whose length comes
    // from the name and not from the container.
    s->bounded = 1;
    s->base = base;
    s->size = size;
    return s;
  }

  int fd;
  switch (mode) {
    case STREAM_WRITE: fd = open_converted(path, O_WRONLY | O_CREAT | O_TRUNC); break;
    // Update mode must never destroy an existing file: read-write, created
    // when missing, never truncated.
    case STREAM_UPDATE: fd = open_converted(path, O_RDWR | O_CREAT); break;
    case STREAM_READ_UNMEASURED: fd = open_converted(path, O_RDONLY, false); break;
    default: fd = open_converted(path, O_RDONLY); break;
  }
  if (fd < 0) return nullptr;
  return stream_from_fd(fd, mode);
}

// The position starts at 0 without asking the descriptor, so a regular file should be handed over
// at its beginning.
vxStream* stream_from_fd(int fd, int mode) {
  if (fd < 0) return nullptr;
  vxStream* s = new_stream(fd);
  if (!s) {
    ::close(fd);
    return nullptr;
  }
  if (mode == STREAM_READ) {
    struct stat st;
    s->size = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
  } else if (mode == STREAM_WRITE || mode == STREAM_UPDATE) {
    // The length changes as output is written, so it is marked unknown; stream_seek then asks the
    // system where the end is.
    s->size = -1;
  }
  return s;
}

int stream_close(vxStream* s) {
  if (!s) return 0;
  bool ok = flush_output(s);
  // An interrupted close is neither retried nor counted as a failure: the descriptor may already
  // be released, and its number may belong to another file. The stream is freed whatever the
  // result.
  if (::close(s->fd) != 0 && errno != EINTR) ok = false;
  mem_free(s->buffer);
  mem_free(s);
  return ok ? 1 : 0;
}

size_t stream_read(vxStream* s, void* buffer, size_t n) {
  // Clamping once covers the direct reads below too, which do not check the window themselves.
  n = readable(s, n);
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < n) {
    if (s->bufferState == BUFFER_READ && s->bufferStart < s->bufferEnd) {
      size_t take = std::min(n - done, s->bufferEnd - s->bufferStart);
      std::memcpy(out + done, s->buffer + s->bufferStart, take);
      s->bufferStart += take;
      done += take;
      s->position += int64_t(take);
      continue;
    }
    if (s->bufferState == BUFFER_WRITE) flush_output(s);
    s->bufferState = BUFFER_EMPTY;
    s->bufferStart = s->bufferEnd = 0;
    // For 70000 bytes with 1000 buffered, the first pass copies 1000 and the remaining 69000 are
    // read directly. If that read brings 65536, the last 3464 come through refill.
    if (n - done >= kBufferSize) {
      // Large reads go straight into the caller's buffer.
      ssize_t got = read_fd(s->fd, out + done, n - done);
      if (got <= 0) break;
      done += size_t(got);
      s->position += got;
      continue;
    }
    if (!refill(s)) break;
  }
  return done;
}

size_t stream_read_block(vxStream* s, void* buffer, size_t n) { return stream_read(s, buffer, n); }

int stream_getc(vxStream* s) {
  if (s->bufferState != BUFFER_READ || s->bufferStart == s->bufferEnd) {
    // Marking the used-up buffer empty keeps the state right if refill finds the end: the
    // descriptor is already at the position, so drop_input has nothing to put back.
    if (s->bufferState == BUFFER_READ) s->bufferState = BUFFER_EMPTY;
    // The position follows the bytes actually read, so reads past the end
    // never move it away from the file's real offset.
    if (!refill(s)) return -1;
  }
  s->position++;
  return s->buffer[s->bufferStart++];
}

// With "ab", a newline and "cd" waiting, a limit of 10 hands over "ab" and consumes 3. A limit of
// 2 also hands over "ab" but consumes 2 and leaves out_found at 0.
int64_t stream_read_until(vxStream* s, int delimiter, int64_t limit, vxStreamSink sink, void* context, int* out_found) {
  int64_t consumed = 0;
  if (out_found) *out_found = 0;
  while (consumed < limit) {
    if (s->bufferState != BUFFER_READ || s->bufferStart == s->bufferEnd) {
      if (s->bufferState == BUFFER_READ) s->bufferState = BUFFER_EMPTY;
      if (!refill(s)) break;
    }
    const uint8_t* from = s->buffer + s->bufferStart;
    size_t avail = s->bufferEnd - s->bufferStart;
    if (uint64_t(avail) > uint64_t(limit - consumed)) avail = size_t(limit - consumed);
    const void* hit = std::memchr(from, delimiter, avail);
    size_t piece = hit ? size_t(static_cast<const uint8_t*>(hit) - from) : avail;
    // Empty pieces are not passed on, so an item of no bytes shows only in out_found. The sink
    // must not use this stream, because its bytes lie in the buffer and are counted as consumed
    // only afterwards.
    if (piece) sink(context, reinterpret_cast<const char*>(from), piece);
    size_t used = hit ? piece + 1 : piece;
    s->bufferStart += used;
    s->position += int64_t(used);
    consumed += int64_t(used);
    if (hit) {
      if (out_found) *out_found = 1;
      break;
    }
  }
  return consumed;
}

const char* stream_take_until(vxStream* s, int delimiter, int64_t limit, size_t* count) {
  if (limit <= 0) return nullptr;
  if (s->bufferState != BUFFER_READ || s->bufferStart == s->bufferEnd) {
    if (s->bufferState == BUFFER_READ) s->bufferState = BUFFER_EMPTY;
    if (!refill(s)) return nullptr;
  }
  const uint8_t* from = s->buffer + s->bufferStart;
  size_t avail = s->bufferEnd - s->bufferStart;
  if (uint64_t(avail) > uint64_t(limit)) avail = size_t(limit);
  const void* hit = std::memchr(from, delimiter, avail);
  // Read-ahead fetched above stays buffered for the next call, and count is left unset. A found
  // but empty item differs from this: it gives a valid pointer and a count of 0.
  if (!hit) return nullptr;
  const size_t piece = size_t(static_cast<const uint8_t*>(hit) - from);
  s->bufferStart += piece + 1;
  s->position += int64_t(piece + 1);
  *count = piece;
  return reinterpret_cast<const char*>(from);
}

const char* stream_peek_until(const vxStream* s, int delimiter, int64_t limit, size_t* count) {
  // The stream is const, so nothing can be fetched. None therefore means that the delimiter is not
  // in the buffer, not that the file has no more.
  if (limit <= 0 || s->bufferState != BUFFER_READ) return nullptr;
  const uint8_t* from = s->buffer + s->bufferStart;
  size_t avail = s->bufferEnd - s->bufferStart;
  if (uint64_t(avail) > uint64_t(limit)) avail = size_t(limit);
  const void* hit = std::memchr(from, delimiter, avail);
  if (!hit) return nullptr;
  *count = size_t(static_cast<const uint8_t*>(hit) - from);
  return reinterpret_cast<const char*>(from);
}

int stream_skip_buffered(vxStream* s, size_t count) {
  // In the read state a count of 0 succeeds; in any other state even 0 is refused.
  if (s->bufferState != BUFFER_READ || count > s->bufferEnd - s->bufferStart) return 0;
  s->bufferStart += count;
  s->position += int64_t(count);
  return 1;
}

const uint8_t* stream_take_buffered(vxStream* s, size_t count) {
  if (s->bufferState != BUFFER_READ || count > s->bufferEnd - s->bufferStart) return nullptr;
  // The bytes start wherever the last read stopped, so the pointer has no particular alignment for
  // wider types.
  const uint8_t* bytes = s->buffer + s->bufferStart;
  s->bufferStart += count;
  s->position += int64_t(count);
  return bytes;
}

size_t stream_write(vxStream* s, const void* data, size_t n) {
  if (s->bounded || n == 0) return 0;
  // Must come before any output, so that the bytes land at the logical position and not after the
  // read-ahead.
  drop_input(s);
  const auto* in = static_cast<const uint8_t*>(data);
  // With 65000 bytes waiting, 1000 more would make 66000, past the 65536 available, so the old
  // output goes first. A direct write below always triggers this when output is waiting, which
  // keeps the bytes in order.
  if (s->bufferState == BUFFER_WRITE && s->bufferEnd + n > kBufferSize && !flush_output(s)) return 0;
  if (n >= kBufferSize) {
    if (s->failed) return 0;
    size_t put = write_fd(s->fd, in, n);
    s->position += int64_t(put);
    if (put != n) s->failed = 1;
    return put;
  }
  if (s->failed) return 0;
  std::memcpy(s->buffer + s->bufferEnd, in, n);
  s->bufferEnd += n;
  s->bufferState = BUFFER_WRITE;
  s->position += int64_t(n);
  // Counts bytes accepted into the buffer. Whether the system took them is known only from a flush
  // or the close.
  return n;
}

size_t stream_write_block(vxStream* s, const void* data, size_t n) { return stream_write(s, data, n); }

void stream_putc(vxStream* s, int byte) {
  uint8_t b = uint8_t(byte & 0xFF);
  // A window never gets into the write state, because stream_write refuses it, so this short path
  // needs no test for one. A full buffer, a change of direction and a failed stream are left to
  // stream_write.
  if (s->bufferState == BUFFER_WRITE && s->bufferEnd < kBufferSize && !s->failed) {
    s->buffer[s->bufferEnd++] = b;
    s->position++;
    return;
  }
  stream_write(s, &b, 1);
}

int64_t stream_seek(vxStream* s, int64_t offset, int mode) {
  // Taken before the flush, which can move the position back. The same value is returned when the
  // seek fails, so a failure does not show in the result.
  int64_t previous = s->position;
  flush_output(s);
  drop_input(s);
  if (mode == SEEK_FROM_END && s->size < 0) {
    off_t at = ::lseek(s->fd, offset, SEEK_END);
    if (at >= 0) s->position = int64_t(at) - s->base;
    return previous;
  }
  int64_t target;
  switch (mode) {
    case SEEK_FROM_CURRENT: target = s->position + offset; break;
    case SEEK_FROM_START: target = offset; break;
    // Reached for the end of a stream of known length: size 200 and offset -20 give 180.
    default: target = s->size + offset; break;
  }
  // Windows clamp, so a target of 250 in 200 bytes becomes 200. Other streams refuse a negative
  // target and keep their position, but may go past the end.
  if (s->bounded) {
    // A window never shows bytes outside itself.
    if (target < 0) target = 0;
    if (target > s->size) target = s->size;
  } else if (target < 0) {
    ::lseek(s->fd, s->base + s->position, SEEK_SET);
    return previous;
  }
  // The position changes only once the system has accepted the seek.
  if (::lseek(s->fd, s->base + target, SEEK_SET) >= 0) s->position = target;
  else ::lseek(s->fd, s->base + s->position, SEEK_SET);
  return previous;
}

int stream_flush(vxStream* s) { return flush_output(s) ? 1 : 0; }

// Write and update streams always answer 1, and so do unmeasured ones, whose size is 0. Readers of
// those must go by the counts that the reads return.
int stream_eof(vxStream* s) { return s->size < 0 || s->position >= s->size ? 1 : 0; }

int stream_same_file(vxStream* s, const char* path) {
  struct stat mine, other;
  if (::fstat(s->fd, &mine) != 0) return 0;
  char* fs = to_fs_path(path);
  int rc = ::stat(fs ? fs : path, &other);
  mem_free(fs);
  // Device and inode together identify a file, so different spellings and links match. A path that
  // cannot be examined answers 0.
  return rc == 0 && mine.st_dev == other.st_dev && mine.st_ino == other.st_ino ? 1 : 0;
}

int make_chunk_name(const char* file_name, char* destination, size_t capacity, uint32_t offset, uint32_t size,
                    uint32_t appended_offset, const char* container_path) {
  char numbers[48];
  // An offset of 4096 in an applet appended at 100000 becomes 104096. The sum is made in 64 bits
  // and cannot wrap, but parse_chunk_name refuses a result above 32 bits.
  std::snprintf(numbers, sizeof numbers, "%" PRIu64 ":%" PRIu32, uint64_t(offset) + appended_offset, size);
  // Only the file part: the container's path starts at the first '/'.
  std::string name = std::string(kChunkPrefix) + numbers + "*" + file_part(file_name) + "/" + container_path;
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
  // A colon counts only when there is no slash: "PROGDIR:x.txt" gives "x.txt", while "a:b/c" gives
  // "c".
  const char* colon = std::strchr(path, ':');
  return colon ? colon + 1 : path;
}

const char* path_part(const char* path) {
  const char* start = path;
  // A leading "./", "../" or root slash is stepped over so that cutting at the result keeps it:
  // "/player" answers "player", and the cut leaves "/".
  if (std::strncmp(start, "./", 2) == 0) start += 2;
  else if (std::strncmp(start, "../", 3) == 0) start += 3;
  while (*start == '/') ++start;
  const char* last = nullptr;
  for (const char* p = start; *p; ++p)
    if (*p == '/' || *p == '\\') last = p;
  return last ? last : start;
}

// The cast to const selects the overload above; without it this function would call itself.
// Casting back is sound because the caller's buffer is writable.
char* path_part(char* path) { return const_cast<char*>(path_part(static_cast<const char*>(path))); }

namespace {
vxLinkedFileResolver g_linked_file_resolver = nullptr;
}  // namespace

const char* resolve_linked_file(vxVMState* L, const char* name, int font_flag) {
  return g_linked_file_resolver ? g_linked_file_resolver(L, name, font_flag) : name;
}

void set_linked_file_resolver(vxLinkedFileResolver resolver) { g_linked_file_resolver = resolver; }

// The hooks are copied as a whole, so the caller's record may go away, and a member left null
// switches that hook off.
void set_file_system_hooks(const vxFileSystemHooks& hooks) { g_fs_hooks = hooks; }

int path_add_part(char* path, const char* component, size_t size) {
  size_t n = std::strlen(path);
  std::string joined(path, n);
  // An empty path gets no slash, which would make the result absolute. The join is built
  // separately, so path stays unchanged if it does not fit.
  if (n && path[n - 1] != '/') joined += '/';
  joined += component;
  if (joined.size() + 1 > size) return 0;
  std::memcpy(path, joined.c_str(), joined.size() + 1);
  return 1;
}

// The file stream layer. Every file the player reads or writes goes through
// it: it tracks 64-bit positions itself, expands "PROGDIR:" to the program's
// directory, and opens ":::chunk" names as read-only windows onto files that
// are linked into an applet.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/types.h"

struct vxVMState;

// A stream keeps one buffer of its own, holding either read-ahead or output
// that the system has not taken yet; position is always the logical one.
struct vxStream {
  int fd;
  int bounded;       // 1 for a ":::chunk" window
  int64_t base;      // the window's start in the container file
  int64_t size;      // window or file length; -1 for write and update streams
  int64_t position;  // relative to base
  uint8_t* buffer;
  size_t bufferStart, bufferEnd;  // unread bytes [start, end), or output [0, end)
  int bufferState;                // 0 empty, 1 read-ahead, 2 output
  int failed;                     // the system refused output: flush and close report it
  // Times the read buffer was filled. Bytes of the buffer only change when
  // it is filled again (output and seeks empty it, and the next read fills
  // it), so the count and a place in the buffer name the same bytes for as
  // long as the count stays.
  uint64_t fills;
};

// STREAM_READ opens regular files only (and ":::chunk" windows onto them):
// named pipes, directories and devices are refused without waiting.
// STREAM_READ_UNMEASURED opens anything readable, and the stream's size is 0.
enum vxStreamMode : int {
  STREAM_READ = 0,
  STREAM_WRITE = 1,
  STREAM_UPDATE = 2,
  STREAM_READ_UNMEASURED = 3,
};

enum vxSeekMode : int {
  SEEK_FROM_CURRENT = 0,
  SEEK_FROM_START = 1,
  SEEK_FROM_END = 2,
};

// Only regular files open (without blocking on a named pipe); none on failure.
vxStream* stream_open(const char* path, int mode);
// A stream over a descriptor that the caller opened; the stream owns it from
// here on (it is closed with the stream, or at once when the stream cannot
// be made, which answers none).
vxStream* stream_from_fd(int fd, int mode);
// 1 when every byte written reached the system and the file closed, else 0.
int stream_close(vxStream* stream);
size_t stream_read(vxStream* stream, void* buffer, size_t n);
size_t stream_read_block(vxStream* stream, void* buffer, size_t n);
int stream_getc(vxStream* stream);
size_t stream_write(vxStream* stream, const void* data, size_t n);
size_t stream_write_block(vxStream* stream, const void* data, size_t n);
void stream_putc(vxStream* stream, int byte);
// Reads at most limit bytes, up to and including the first delimiter byte,
// handing the bytes before it to sink in pieces straight from the stream's
// buffer. Answers the count consumed (the delimiter included); out_found
// (may be none) tells whether the delimiter ended it.
using vxStreamSink = void (*)(void* context, const char* bytes, size_t count);
int64_t stream_read_until(vxStream* stream, int delimiter, int64_t limit, vxStreamSink sink, void* context,
                          int* out_found = nullptr);
// The bytes before the next delimiter when they and the delimiter lie in the
// stream's buffer within limit bytes (the buffer is filled first when it is
// empty): answers them where they lie, valid until the stream is used again,
// with their count in *count, and consumes them and the delimiter. Otherwise
// answers none and consumes nothing (stream_read_until then takes the bytes
// across the buffer's refills).
const char* stream_take_until(vxStream* stream, int delimiter, int64_t limit, size_t* count);
// The same without consuming anything or filling the buffer: the bytes
// before the next delimiter when they and the delimiter lie in the buffer,
// past the bytes already taken, within limit bytes.
const char* stream_peek_until(const vxStream* stream, int delimiter, int64_t limit, size_t* count);
// Consumes count bytes that lie unread in the read buffer (a caller that
// found them there with stream_peek_until while the fill count stayed):
// 1, or 0 and nothing consumed when fewer lie there.
int stream_skip_buffered(vxStream* stream, size_t count);
// The next count bytes where they lie, consumed, when the read buffer holds
// them all unread (valid until the stream is used again); otherwise none
// and nothing consumed (stream_read then takes them): for readers of many
// small items.
const uint8_t* stream_take_buffered(vxStream* stream, size_t count);
int64_t stream_seek(vxStream* stream, int64_t offset, int mode);
// 1 when every byte written so far reached the system, else 0.
int stream_flush(vxStream* stream);
int stream_eof(vxStream* stream);
// 1 when path names the very file the stream has open (through links too).
int stream_same_file(vxStream* stream, const char* path);

// The linked-file name of a file stored inside a container file. Returns 1,
// or 0 (destination untouched) when the name does not fit in capacity bytes.
int make_chunk_name(const char* file_name, char* destination, size_t capacity, uint32_t offset, uint32_t size,
                    uint32_t appended_offset, const char* container_path);
// The linked-file name of a file (font_flag 0) or font (font_flag 1) linked
// into the running applet, written into a shared chunk-name buffer; the name
// itself when nothing is linked under it. The applet's files are the applet
// reader's (core/applet.h), which registers the search.
const char* resolve_linked_file(vxVMState* L, const char* name, int font_flag);
using vxLinkedFileResolver = const char* (*)(vxVMState* L, const char* name, int font_flag);
void set_linked_file_resolver(vxLinkedFileResolver resolver);

// What the streams ask of the system, filled in by the platform layer when
// the program starts: a script path as the file system's name (mem_alloc'd,
// none when it cannot be converted), and the executable's path for
// "PROGDIR:" (at most VX_PATH_MAX bytes with its terminator). Without them a
// path is used as given and PROGDIR: is the current directory.
struct vxFileSystemHooks {
  char* (*to_fs_path)(const char* path);
  void (*executable_path)(char* buffer);
};
void set_file_system_hooks(const vxFileSystemHooks& hooks);
// Joins a path component to a path in a buffer of size bytes ('/' between);
// 0 (path untouched) when the result does not fit.
int path_add_part(char* path, const char* component, size_t size);

const char* file_part(const char* path);
char* path_part(char* path);
const char* path_part(const char* path);

// The process-wide offset of an applet appended to the executable (0 = none);
// every reader of the applet and of its linked files adds it.
extern uint32_t g_appended_applet_offset;

// The dos library's script functions: each reads and checks its arguments,
// calls the file, directory and file-system code, and pushes its results.
#include "libs/dos_library.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/args.h"
#include "core/errors.h"
#include "core/library.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/stream.h"
#include "libs/directory.h"
#include "libs/file_handle.h"
#include "libs/file_ops.h"
#include "libs/libs.h"
#include "libs/serialise.h"
#include "libs/system.h"
#include "osdep/os.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

// Gives scripts their file, directory, path and volume functions on top of the engine's file code
// and the os_ layer. A call reads its arguments from the VM stack, turns an id into a file or
// directory handle where one is needed, hands the work on, and returns one int that is either the
// number of values pushed or an error code. State outlives a call in the handles, in dos_io_mode
// and in ReadLine's line storage. open_dos_library makes the functions and constants known to
// scripts, and free_dos_objects gives up handles and temporary files at the end.
enum vxDosConstant : int {
  FREESPACE = 1,
  USEDSPACE = 0,
  DOS_EOF = -1,
  DOSTYPE_FILE = 0,
  DOSTYPE_DIRECTORY = 1,
};

// Integers of the file functions: truncated toward zero and saturated at the
// 32-bit range; NaN is the smallest value.
int32_t to_int32(double d) {
  // The bounds are tested before the cast because converting an out-of-range double or a NaN to an
  // integer is undefined in C++. So 3.9 gives 3, -3.9 gives -3 and 1e10 gives 2147483647.
  if (std::isnan(d) || d <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (d >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return int32_t(d);
}

// The 64-bit counterpart, used for seek positions. The limits sit a little inside the true range
// of about 9.223e18, so a value from 9.2e18 upward already becomes the maximum and the cast cannot
// overflow.
int64_t to_int64(double d) {
  if (std::isnan(d) || d <= -9.2e18) return std::numeric_limits<int64_t>::min();
  if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
  return int64_t(d);
}

// Turns the id at the given stack index into a file handle. Callers test the pointer rather than
// rc: a null result means that rc holds the error to return.
vxFileHandle* file_arg(vxVMState* L, int index, vxErrorCode* rc) {
  vxObjectId id;
  get_object_id(&id, L, index);
  // Starts as null so that a lookup that stores nothing is seen as a failure by the callers.
  vxFileHandle* f = nullptr;
  *rc = find_file_handle(id, &f);
  return f;
}

// Same contract as file_arg, for directory handles: null means that rc is to be returned.
vxDirectoryHandle* directory_arg(vxVMState* L, int index, vxErrorCode* rc) {
  vxObjectId id;
  get_object_id(&id, L, index);
  vxDirectoryHandle* d = nullptr;
  *rc = find_directory_handle(id, &d);
  return d;
}

// Passes the length along, so that a zero byte inside the text, as ReadString can deliver, does
// not cut the string short.
void push_std_string(vxVMState* L, const std::string& s) { vm_push_lstring(L, s.data(), s.size()); }

}  // namespace

// Opens a file under an id chosen by the script or under an automatic one. It has external
// linkage, unlike most functions here, because the header declares it.
int OpenFile(vxVMState* L) {
  check_arg_count(L, 2, 3);
  vxNewObjectId id;
  get_new_object_id(&id, L, 1);
  int mode = vm_get_top(L) >= 3 ? to_int32(vmaux_check_number(L, 3)) : MODE_READ;
  // Files opened for reading may be files linked into the applet.
  const char* name = mode == MODE_READ ? get_file_arg(L, 2, 0) : vmaux_check_string(L, 2, nullptr);
  vxFileHandle* f = nullptr;
  if (vxErrorCode rc = file_open(id, name, mode, &f)) return rc;
  // A script that chose its own id already knows how to name the file, so a handle is pushed for
  // automatic ids alone.
  if (!id.isAuto) return 0;
  vm_push_light_userdata(L, f->handle);
  return 1;
}

// Writes the function at stack index 2 to an open file. The function and the flag are checked
// before the file is looked up, so a bad argument is reported ahead of an unknown id.
int WriteFunction(vxVMState* L) {
  check_arg_count(L, 2, 3);
  vmaux_check_function(L, 2);
  // The flag is truncated before the comparison: 1 gives 1, but 0.5 becomes 0 and counts as not
  // set.
  int text = to_int32(vmaux_opt_number(L, 3, 0)) != 0;
  vxErrorCode rc;
  vxFileHandle* f = file_arg(L, 1, &rc);
  return f ? write_function_file(L, f, 2, text) : rc;
}

namespace {

// ---------------------------------------------------------------------------
// File handles
// ---------------------------------------------------------------------------

int CloseFileImpl(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxErrorCode rc;
  vxFileHandle* f = file_arg(L, 1, &rc);
  // The result of the close itself is returned, so an error while closing reaches the script. f is
  // not touched afterwards.
  return f ? file_close(f) : rc;
}

int FlushFile(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxErrorCode rc;
  vxFileHandle* f = file_arg(L, 1, &rc);
  return f ? file_flush(f) : rc;
}

// Eof, FilePos and FileLength answer from the handle alone.
int push_handle_value(vxVMState* L, int which) {
  check_arg_count(L, 1, 1);
  vxErrorCode rc;
  vxFileHandle* f = file_arg(L, 1, &rc);
  if (!f) return rc;
  // The selector is 0 for the end test, 1 for the position and anything else for the length. End
  // of file means position equal to length: in a 10-byte file Eof turns 1 at position 10, and a
  // file of length 0 gives 1 at position 0.
  double v = which == 0 ? (f->position == f->length ? 1 : 0) : which == 1 ? double(f->position) : double(f->length);
  vm_push_number(L, v);
  return 1;
}
int Eof(vxVMState* L) { return push_handle_value(L, 0); }
int FilePos(vxVMState* L) { return push_handle_value(L, 1); }
int FileLength(vxVMState* L) { return push_handle_value(L, 2); }

// The position is converted before f is tested, so a wrong second argument is reported even when
// the id is unknown too. Limits against the file's length are left to file_seek.
int Seek(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxErrorCode rc;
  vxFileHandle* f = file_arg(L, 1, &rc);
  int64_t position = to_int64(vmaux_check_number(L, 2));
  return f ? file_seek(f, position) : rc;
}

int SetIOMode(vxVMState* L) {
  check_arg_count(L, 1, 1);
  // The unsigned cast lets one comparison refuse negative modes as well: -1 becomes 4294967295,
  // which is above IO_UNBUFFERED.
  uint32_t mode = uint32_t(to_int32(vmaux_check_number(L, 1)));
  if (mode > IO_UNBUFFERED) return ERR_WRONG_USAGE;
  // A setting shared by the whole library, not one of a single file handle.
  dos_io_mode = int(mode);
  return 0;
}

// Big-endian integers and doubles of n bytes.
int read_fixed(vxVMState* L, int n) {
  check_arg_count(L, 1, 1);
  vxErrorCode rc;
  vxFileHandle* f = file_arg(L, 1, &rc);
  if (!f) return rc;
  // Eight bytes hold the widest value read here, so n must not exceed 8.
  uint8_t b[8];
  // A failed read returns before anything is pushed.
  if ((rc = file_read_exact(f, b, size_t(n)))) return rc;
  uint64_t v = 0;
  // The first byte ends up highest: 01 02 gives 1 * 256 + 2 = 258. Building the value by shifts
  // makes the result independent of the machine's byte order.
  for (int i = 0; i < n; ++i) v = v << 8 | b[i];
  double out;
  switch (n) {
    case 1:
    case 2: out = double(v); break;
    // Four-byte values are signed while one and two-byte values are not: FF FF FF FF reads as -1,
    // but FF FF reads as 65535.
    case 4: out = double(int32_t(uint32_t(v))); break;
    // The eight bytes are the bit pattern of a double. Copying them avoids both a numeric
    // conversion and an aliasing violation.
    default: std::memcpy(&out, &v, 8); break;
  }
  vm_push_number(L, out);
  return 1;
}
int ReadChr(vxVMState* L) { return read_fixed(L, 1); }
int ReadShort(vxVMState* L) { return read_fixed(L, 2); }
int ReadInt(vxVMState* L) { return read_fixed(L, 4); }
int ReadFloat(vxVMState* L) { return read_fixed(L, 8); }

// The mirror of read_fixed, with the same widths and byte order, so a value that fits the width
// reads back as written, apart from the sign of one and two-byte values.
int write_fixed(vxVMState* L, int n) {
  check_arg_count(L, 2, 2);
  vxErrorCode rc;
  vxFileHandle* f = file_arg(L, 1, &rc);
  double d = vmaux_check_number(L, 2);
  if (!f) return rc;
  uint64_t v;
  // Eight bytes carry the double's bits unchanged. Narrower values are truncated and saturated to
  // 32 bits first and then lose their upper bytes: WriteChr of 300 stores 44, WriteShort of 70000
  // stores 4464, and WriteInt of 3e9 stores 2147483647.
  if (n == 8) std::memcpy(&v, &d, 8);
  else v = uint64_t(uint32_t(to_int32(d)));
  uint8_t b[8];
  // Byte 0 takes the highest part. With n = 2 the shifts are 8 and 0, so 258 is written as 01 02.
  for (int i = 0; i < n; ++i) b[i] = uint8_t(v >> (8 * (n - 1 - i)));
  return file_write_all(f, b, size_t(n));
}
int WriteChr(vxVMState* L) { return write_fixed(L, 1); }
int WriteShort(vxVMState* L) { return write_fixed(L, 2); }
int WriteInt(vxVMState* L) { return write_fixed(L, 4); }
int WriteFloat(vxVMState* L) { return write_fixed(L, 8); }

// Reads exactly n bytes as one string, zero bytes included. A request for more than is left is an
// error, not a shorter result.
int ReadString(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxErrorCode rc;
  vxFileHandle* f = file_arg(L, 1, &rc);
  int32_t n = to_int32(vmaux_check_number(L, 2));
  if (!f) return rc;
  if (f->access == FILE_ACCESS_WRITE) return ERR_FILE_WRITE_ONLY;
  // Tested before the allocation, so that a huge count fails without reserving memory. With length
  // 10 and position 4, a count of 6 passes and 7 is refused. Zero and negative counts pass here
  // whenever the position is within the file, and end at the next test.
  if (int64_t(n) > f->length - f->position) return ERR_READ_BEYOND_END;
  if (n <= 0) return ERR_OUT_OF_MEMORY;  // nothing to allocate for
  std::string buffer;
  try {
    // A failed allocation becomes an error code here, so that no C++ exception passes through the
    // script machine.
    buffer.resize(size_t(n));
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEMORY;
  }
  if ((rc = file_read_exact(f, buffer.data(), size_t(n)))) return rc;
  push_std_string(L, buffer);
  return 1;
}

// Writes the first n bytes of a string. The length comes from the VM, so zero bytes in the text
// are written like others, which WriteLine does not do.
int WriteString(vxVMState* L) {
  check_arg_count(L, 3, 3);
  size_t length = 0;
  const char* text = vmaux_check_string(L, 2, &length);
  // A negative count turns into a large unsigned one, for example -1 into 4294967295, and so fails
  // the length test that follows.
  uint32_t n = uint32_t(to_int32(vmaux_check_number(L, 3)));
  if (n > length) return ERR_LENGTH_EXCEEDS_STRING;
  vxErrorCode rc;
  vxFileHandle* f = file_arg(L, 1, &rc);
  if (!f) return rc;
  return file_write_all(f, text, n);
}

int ReadLine(vxVMState* L) {
  check_arg_count(L, 1, 1);
  // The line is made a string straight from the file's buffer: any
  // collection (whose finalizers could use the file) runs before it is read.
  vm_gc_check(L);
  vxErrorCode rc;
  vxFileHandle* f = file_arg(L, 1, &rc);
  if (!f) return rc;
  // Shared by all files, so the text of one call must have become a script string before another
  // line is read. text may point into it or into the file's buffer, and is valid only for that
  // short time.
  static std::string spill;  // kept, so that its storage is reused line after line
  const char* text;
  size_t length;
  uint64_t fill;
  if ((rc = file_read_line_view(f, &spill, &text, &length, &fill))) return rc;
  // An empty line is a string of one zero byte, not the empty string.
  if (length == 0) {
    // Length 1 takes in the terminating zero of the literal. The nogc calls from here on keep a
    // collection from running while text still points into borrowed memory.
    vm_push_lstring_nogc(L, "", 1);
    return 1;
  }
  // Most of a line's cost is the hash of its string, whose steps each wait
  // for the one before: the next line, when the buffer holds it, is hashed
  // with this one (two at once take about the time of one) and kept with
  // the handle for the next call.
  vxLineAhead& ahead = f->ahead;
  // The kept hash counts only if buffer fill, address and length all agree, so after a seek or a
  // refill a stale entry is passed over. The first test is needed because 0 marks a cleared entry,
  // which would otherwise equal a fill of 0.
  if (fill && ahead.fill == fill && ahead.text == text && ahead.length == length) {
    ahead.fill = 0;
    vm_push_hashed_lstring_nogc(L, text, length, ahead.hash);
    return 1;
  }
  size_t next_length = 0;
  const char* next = fill ? file_peek_line(f, &next_length) : nullptr;
  // An empty next line is left out, because it will be pushed as a single zero byte and never
  // needs a hash of its text.
  if (next && next_length) {
    uint32_t hash, next_hash;
    vm_string_hash_pair(text, length, next, next_length, &hash, &next_hash);
    // The address of the next line is stored for comparison; the call that finds the entry takes
    // the text from its own read.
    ahead = {fill, next, next_length, next_hash};
    vm_push_hashed_lstring_nogc(L, text, length, hash);
    return 1;
  }
  // No pair was hashed, so an older entry must not stay behind to be matched later.
  ahead.fill = 0;
  vm_push_lstring_nogc(L, text, length);
  return 1;
}

int WriteLine(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxErrorCode rc;
  vxFileHandle* f = file_arg(L, 1, &rc);
  const char* text = vmaux_check_string(L, 2, nullptr);
  if (!f) return rc;
  // The text ends at its first zero byte. The one-byte string that ReadLine gives for an empty
  // line therefore has length 0 here and is written as an empty line again.
  return file_write_line(f, text, std::strlen(text));
}

// ---------------------------------------------------------------------------
// Tables and functions
// ---------------------------------------------------------------------------

int WriteTable(vxVMState* L) {
  check_arg_count(L, 2, 3);
  vmaux_check_table(L, 2);
  // Called for its check alone: a third argument of the wrong type is still reported, and its
  // value is dropped.
  vmaux_opt_number(L, 3, 0);  // the text flag only concerns functions, always binary inside tables
  vxErrorCode rc;
  vxFileHandle* f = file_arg(L, 1, &rc);
  return f ? write_table_file(L, f, 2) : rc;
}

int ReadTable(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxErrorCode rc;
  vxFileHandle* f = file_arg(L, 1, &rc);
  if (!f) return rc;
  // The 1 stands for the table that read_table_file has left on top of the stack. ReadFunction
  // relies on read_function_file in the same way.
  return (rc = read_table_file(L, f)) ? rc : 1;
}

int ReadFunction(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxErrorCode rc;
  vxFileHandle* f = file_arg(L, 1, &rc);
  if (!f) return rc;
  return (rc = read_function_file(L, f)) ? rc : 1;
}

// ---------------------------------------------------------------------------
// Directories and file information
// ---------------------------------------------------------------------------

// {name or path, type, size (files only), flags, time, lastaccesstime}
void push_file_info(vxVMState* L, const char* key, const std::string& name, const vxFileInfo& info) {
  // The new table stays on top of the stack as the caller's result. Its flags, time and
  // lastaccesstime fields use the names that SetFileAttributes reads, so a script can hand them
  // back.
  vm_new_table(L);
  vm_push_string(L, key);
  push_std_string(L, name);
  // Key and value lie above the table, which puts it at -3. The call takes both off again.
  vm_set_table(L, -3);
  set_field_int(L, "type", info.isDirectory ? DOSTYPE_DIRECTORY : DOSTYPE_FILE);
  if (!info.isDirectory) set_field_number(L, "size", double(info.size));
  set_field_int(L, "flags", info.protection);
  // The temporary string lives until the end of the full expression, so its c_str stays valid
  // during the call.
  set_field_string(L, "time", format_file_date(info.stamps, STAMP_MODIFICATION).c_str());
  set_field_string(L, "lastaccesstime", format_file_date(info.stamps, STAMP_ACCESS).c_str());
}

// Handle rules are those of OpenFile: a value is pushed for an automatic id, nothing for one the
// script chose.
int OpenDirectory(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxNewObjectId id;
  get_new_object_id(&id, L, 1);
  const char* path = vmaux_check_string(L, 2, nullptr);
  vxDirectoryHandle* d = nullptr;
  if (vxErrorCode rc = directory_open(id, path, &d)) return rc;
  if (!id.isAuto) return 0;
  vm_push_light_userdata(L, d->handle);
  return 1;
}

int NextDirectoryEntry(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxErrorCode rc;
  vxDirectoryHandle* d = directory_arg(L, 1, &rc);
  if (!d) return rc;
  const char* name = nullptr;
  vxFileInfo info;
  // The end of the directory is not an error: the function succeeds with no value pushed.
  if (!directory_next(d, &name, &info)) return 0;
  push_file_info(L, "name", name, info);
  return 1;
}

int CloseDirectory(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxErrorCode rc;
  vxDirectoryHandle* d = directory_arg(L, 1, &rc);
  if (!d) return rc;
  directory_close(d);
  return 0;
}

// Stores the names from index 0 upward: two names go to 0 and 1 and the end mark to 2. The table
// is not cleared first, so entries beyond the mark in a reused table stay. The table index must be
// absolute, since values are pushed above it.
void fill_list(vxVMState* L, int table, const std::vector<std::string>& names) {
  int i = 0;
  for (const std::string& n : names) {
    push_std_string(L, n);
    vm_raw_set_index(L, table, i++);
  }
  // An empty string ends the list.
  vm_push_string(L, "");
  vm_raw_set_index(L, table, i);
}

int ReadDirectory(vxVMState* L) {
  check_arg_count(L, 3, 4);
  const char* path = vmaux_check_string(L, 1, nullptr);
  vmaux_check_table(L, 2);
  vmaux_check_table(L, 3);
  bool sorted = vmaux_opt_number(L, 4, 1) != 0;
  std::vector<std::string> files, dirs;
  // Both lists are complete before a table is touched, so a directory that cannot be read leaves
  // the script's tables as they were.
  if (vxErrorCode rc = read_directory(path, &files, &dirs)) return rc;
  fill_list(L, 2, files);
  fill_list(L, 3, dirs);
  // The system library's sort without a compare function: names in order
  // without regard to letter case.
  if (sorted) {
    // The count leaves out the end mark. Were it included, the empty string would be sorted to the
    // front and end the list at once.
    if (vxErrorCode rc = sort_list(L, 2, int(files.size()), 0)) return rc;
    if (vxErrorCode rc = sort_list(L, 3, int(dirs.size()), 0)) return rc;
  }
  vm_push_number(L, double(files.size()));
  vm_push_number(L, double(dirs.size()));
  return 2;
}

// Gives null for an empty path, which the callers turn into ERR_WRONG_USAGE. Without this an empty
// path would reach os_lock, where GetCurrentDirectory uses it for the current directory.
const char* nonempty_path(vxVMState* L, int index) {
  const char* path = vmaux_check_string(L, index, nullptr);
  return *path ? path : nullptr;
}

// A successful lock is the proof that the path exists. After the unlock the pointer is merely
// compared with null.
int Exists(vxVMState* L) {
  check_arg_count(L, 1, 1);
  const char* path = nonempty_path(L, 1);
  if (!path) return ERR_WRONG_USAGE;
  vxOSLock* lock = os_lock(path, 0);
  os_unlock(lock);
  vm_push_number(L, lock ? 1 : 0);
  return 1;
}

int FileSize(vxVMState* L) {
  check_arg_count(L, 1, 1);
  const char* path = nonempty_path(L, 1);
  if (!path) return ERR_WRONG_USAGE;
  // The answer for a path that cannot be locked. Unlike IsDirectory, this function treats a
  // missing file as a result and not as an error.
  double size = -1;
  if (vxOSLock* lock = os_lock(path, 0)) {
    vxFileInfo info;
    os_examine(lock, &info);
    os_unlock(lock);
    size = double(info.size);
  }
  vm_push_number(L, size);
  return 1;
}

int IsDirectory(vxVMState* L) {
  check_arg_count(L, 1, 1);
  const char* path = vmaux_check_string(L, 1, nullptr);
  // Set before the lock is tried, so that the path is on record for the message if ERR_LOCK is
  // returned.
  set_error_string(path);
  vxOSLock* lock = os_lock(path, 0);
  if (!lock) return ERR_LOCK;
  vxFileInfo info;
  os_examine(lock, &info);
  os_unlock(lock);
  vm_push_number(L, info.isDirectory);
  return 1;
}

int GetFileAttributes(vxVMState* L) {
  check_arg_count(L, 1, 1);
  const char* path = vmaux_check_string(L, 1, nullptr);
  set_error_string(path);
  vxOSLock* lock = os_lock(path, 0);
  if (!lock) return ERR_LOCK;
  vxFileInfo info;
  os_examine(lock, &info);
  // The full name is asked of the lock, so this has to happen before the unlock.
  std::string full = os_name_from_lock(lock);
  os_unlock(lock);
  push_file_info(L, "path", full, info);
  return 1;
}

// A date field of SetFileAttributes into its time stamp: 0, 1 when absent.
int date_field(vxVMState* L, const char* field, uint32_t* stamps, int index, vxErrorCode* rc) {
  vm_push_string(L, field);
  vm_get_table(L, 2);
  int type = vm_type(L, -1);
  if (type == VM_TNIL) {
    vm_pop(L, 1);
    return 1;
  }
  // Tested by exact type, so a number is refused here even where the VM could convert it to a
  // string.
  if (type != VM_TSTRING) {
    set_error_string(field);
    vm_raise_error(L, ERR_STRING_EXPECTED_IN_FIELD);
  }
  // Copied before the pop, because once off the stack the string may be collected.
  std::string text(vm_to_string(L, -1), vm_string_length(L, -1));
  vm_pop(L, 1);
  vxDateTime date;
  if ((*rc = parse_file_date(text, &date))) return 0;
  // Changes the stamp at index and is given the file's existing stamps, so a date the script
  // leaves out keeps its value.
  if (!os_date_to_time(&date, stamps, index)) *rc = ERR_INVALID_DATE_FORMAT;
  return 0;
}

int SetFileAttributes(vxVMState* L) {
  check_arg_count(L, 2, 2);
  const char* path = vmaux_check_string(L, 1, nullptr);
  vmaux_check_table(L, 2);
  set_error_string(path);
  vxOSLock* lock = os_lock(path, 0);
  if (!lock) return ERR_LOCK;
  vxFileInfo info;
  // The current stamps are needed as a base, because os_set_file_date is later given the whole set
  // even if the script names one date.
  os_examine(lock, &info);
  os_unlock(lock);
  vm_push_string(L, "flags");
  vm_get_table(L, 2);
  if (vm_type(L, -1) != VM_TNIL) {
    if (vm_type(L, -1) != VM_TNUMBER) {
      set_error_string("flags");
      vm_raise_error(L, ERR_NUMBER_EXPECTED_IN_FIELD);
    }
    int flags = vmaux_double_to_int_pattern(vm_to_number(L, -1));
    if (!os_set_protection(path, flags)) return ERR_SET_FILE_ATTRIBUTES;
  }
  vm_pop(L, 1);
  // Nothing is undone: a bad date leaves the new flags in place.
  vxErrorCode rc = 0;
  int untouched = date_field(L, "time", info.stamps, STAMP_MODIFICATION, &rc);
  if (rc) return rc;
  // Stays 1 only if both fields are absent. With time given and lastaccesstime missing it is 0 & 1
  // = 0, and the dates are written.
  untouched &= date_field(L, "lastaccesstime", info.stamps, STAMP_ACCESS, &rc);
  if (rc) return rc;
  if (!untouched && !os_set_file_date(path, info.stamps)) return ERR_SET_FILE_DATE;
  return 0;
}

// ---------------------------------------------------------------------------
// Paths and volumes
// ---------------------------------------------------------------------------

int PathPart(vxVMState* L) {
  check_arg_count(L, 1, 1);
  push_std_string(L, path_part_text(vmaux_check_string(L, 1, nullptr)));
  return 1;
}

int FilePart(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vm_push_string(L, file_part(vmaux_check_string(L, 1, nullptr)));
  return 1;
}

int FullPath(vxVMState* L) {
  check_arg_count(L, 2, 2);
  std::string path = vmaux_check_string(L, 1, nullptr);
  std::string name = vmaux_check_string(L, 2, nullptr);
  push_std_string(L, full_path_text(path, name));
  return 1;
}

int GetCurrentDirectory(vxVMState* L) {
  check_arg_count(L, 0, 0);
  // The empty path stands for the current directory.
  vxOSLock* lock = os_lock("", 0);
  if (!lock) return ERR_LOCK_DIRECTORY;
  push_std_string(L, os_name_from_lock(lock));
  os_unlock(lock);
  return 1;
}

// The buffer returned by os_change_dir is released unused and the result is 0 either way. A script
// that must know whether the change worked can compare GetCurrentDirectory before and after.
int ChangeDirectory(vxVMState* L) {
  check_arg_count(L, 1, 1);
  // A directory that does not exist leaves the current one as it is.
  mem_free(os_change_dir(vmaux_check_string(L, 1, nullptr)));
  return 0;
}

int GetVolumeName(vxVMState* L) {
  check_arg_count(L, 1, 1);
  const char* path = nonempty_path(L, 1);
  if (!path) return ERR_WRONG_USAGE;
  // Starts empty, so that the string pushed is well defined even if no name is filled in.
  char name[256] = "";
  os_get_volume_name(path, name, sizeof name);
  vm_push_string(L, name);
  return 1;
}

int GetVolumeInfo(vxVMState* L) {
  check_arg_count(L, 2, 2);
  const char* path = nonempty_path(L, 1);
  double which = vmaux_check_number(L, 2);
  if (!path) return ERR_WRONG_USAGE;
  int64_t used = 0, free_bytes = 0;
  os_get_volume_info(path, &used, &free_bytes);
  // Exactly 0 selects the used space; other numbers, such as 1, 2 or 0.5, select the free space.
  vm_push_number(L, which != double(USEDSPACE) ? double(free_bytes) : double(used));
  return 1;
}

int MatchPattern(vxVMState* L) {
  check_arg_count(L, 2, 2);
  const char* text = vmaux_check_string(L, 1, nullptr);
  const char* pattern = vmaux_check_string(L, 2, nullptr);
  // The script arguments are checked before this point, and no return lies between here and
  // os_free_pattern, so the context is released on the one path that has it.
  intptr_t context = os_alloc_pattern();
  if (!context) return ERR_OUT_OF_MEMORY;
  os_parse_pattern(pattern, context);
  int match = os_match_pattern(context, text);
  os_free_pattern(context);
  vm_push_number(L, match ? 1 : 0);
  return 1;
}

int CRC32(vxVMState* L) {
  check_arg_count(L, 1, 1);
  const char* path = nonempty_path(L, 1);
  if (!path) return ERR_WRONG_USAGE;
  uint32_t crc = 0;
  if (vxErrorCode rc = file_crc32(path, &crc)) return rc;
  // The unsigned value is widened directly, so a checksum of FFFFFFFF reaches the script as
  // 4294967295 and not as -1.
  vm_push_number(L, double(crc));
  return 1;
}

int DefineVirtualFile(vxVMState* L) {
  check_arg_count(L, 4, 4);
  const char* container = vmaux_check_string(L, 1, nullptr);
  uint32_t offset = uint32_t(vmaux_check_int(L, 2));
  uint32_t length = uint32_t(vmaux_check_int(L, 3));
  const char* name = vmaux_check_string(L, 4, nullptr);
  if (length == 0 || !*container) return ERR_WRONG_USAGE;
  // Room for both names in full plus 64 bytes for what make_chunk_name puts around them. The size
  // is passed too, and a failure there ends in ERR_WRONG_USAGE.
  std::vector<char> out(std::strlen(container) + std::strlen(name) + 64);
  if (!make_chunk_name(file_part(name), out.data(), out.size(), offset, length, 0, container)) return ERR_WRONG_USAGE;
  vm_push_string(L, out.data());
  return 1;
}

// ---------------------------------------------------------------------------
// Packed files
// ---------------------------------------------------------------------------

int pack(vxVMState* L, bool compress) {
  check_arg_count(L, 2, 2);
  const char* source = vmaux_check_string(L, 1, nullptr);
  const char* destination = vmaux_check_string(L, 2, nullptr);
  int64_t size = 0;
  vxErrorCode rc = compress ? compress_packed_file("VXPK", source, destination, &size)
                            : decompress_packed_file("VXPK", source, destination, 0, &size);
  if (rc) return rc;
  // Only the low 32 bits of the size are reported: 5368709120 bytes come back as 1073741824.
  vm_push_number(L, double(uint32_t(uint64_t(size))));
  return 1;
}
int CompressFile(vxVMState* L) { return pack(L, true); }
int DecompressFile(vxVMState* L) { return pack(L, false); }

// ---------------------------------------------------------------------------
// Changing the file system
// ---------------------------------------------------------------------------

// The script's callback of DeleteFile and CopyFile, asked with one message
// table; its user data goes into the table as it is.
struct ScriptCallback {
  vxVMState* L;
  // A stack index is enough, because the function stays in its argument slot for the whole library
  // call, and no registry reference has to be released.
  int function;  // stack index
  int userdata;  // stack index, 0 for none
};

// Bridges the file code to the script: builds the message table, calls the function and hands back
// its number. A nonzero return means the callback could not run or failed; an answer that is not a
// usable number is flagged separately through out_unreadable.
vxErrorCode ask_script(void* context, const vxFileQuestion& q, double* out_answer, int* out_unreadable) {
  auto* c = static_cast<ScriptCallback*>(context);
  vxVMState* L = c->L;
  // Four slots cover the deepest point: the function, the table, and a key with its value.
  if (!vm_check_stack(L, 4)) return ERR_STACK_OVERFLOW;
  vm_push_value(L, c->function);
  vm_new_table(L);
  set_field_int(L, "action", q.action);
  if (!q.copying) {
    set_field_string(L, "file", q.file);
  } else {
    if (q.action != COPYFILE_UNPROTECT) set_field_string(L, "source", q.source);
    set_field_string(L, "destination", q.destination);
    if (q.action == COPYFILE_STATUS) {
      // Numbers, so that counts beyond 2 GB stay right.
      set_field_number(L, "copied", q.copied);
      set_field_number(L, "filesize", q.filesize);
    }
  }
  if (c->userdata) {
    vm_push_string(L, "userdata");
    vm_push_value(L, c->userdata);
    vm_set_table(L, -3);
  }
  // The setting is cleared again before rc is examined, so that a failing callback does not leave
  // it on.
  set_setting(L, SETTING_CALLBACK_NESTING, 1);
  // The protected call turns a script error into a code, so the file operation gets control back
  // instead of being jumped over.
  vxErrorCode rc = vm_pcall(L, 1, 1, 0);
  set_setting(L, SETTING_CALLBACK_NESTING, 0);
  if (rc) return rc;
  vxErrorCode code = 0;
  *out_answer = vmaux_get_number_result(L, -1, &code);
  *out_unreadable = code ? 1 : 0;
  // Keeps the stack level, since one copy or delete may ask many times.
  vm_pop(L, 1);
  return 0;
}

// Reads the optional callback and user data at index and index + 1.
bool callback_args(vxVMState* L, int index, ScriptCallback* c, vxFileCallback* cb) {
  // Works from the number of arguments. For CopyFile, with index 4, three arguments mean no
  // callback, four a callback without user data, and five put the user data at index 5.
  if (vm_get_top(L) < index) return false;
  vmaux_check_function(L, index);
  *c = {L, index, vm_get_top(L) >= index + 1 ? index + 1 : 0};
  *cb = {ask_script, c};
  return true;
}

int MakeDirectory(vxVMState* L) {
  check_arg_count(L, 1, 1);
  return make_directory(vmaux_check_string(L, 1, nullptr));
}

int DeleteFile(vxVMState* L) {
  check_arg_count(L, 1, 3);
  const char* path = vmaux_check_string(L, 1, nullptr);
  // c and cb live in this frame and cb points to c, so delete_file must be finished with the
  // callback when it returns. CopyFile works the same way.
  ScriptCallback c;
  vxFileCallback cb;
  bool with = callback_args(L, 2, &c, &cb);
  return delete_file(path, with ? &cb : nullptr);
}

int CopyFile(vxVMState* L) {
  check_arg_count(L, 2, 5);
  const char* source = vmaux_check_string(L, 1, nullptr);
  const char* destination = vmaux_check_string(L, 2, nullptr);
  // A nil here means no new name, which lets a script pass a callback as the fourth argument
  // without renaming the copy.
  const char* new_name = vm_get_top(L) >= 3 && vm_type(L, 3) != VM_TNIL ? vmaux_check_string(L, 3, nullptr) : nullptr;
  ScriptCallback c;
  vxFileCallback cb;
  bool with = callback_args(L, 4, &c, &cb);
  return copy_file(source, destination, new_name, with ? &cb : nullptr);
}

int Rename(vxVMState* L) {
  check_arg_count(L, 2, 2);
  const char* old_path = vmaux_check_string(L, 1, nullptr);
  return rename_file(old_path, vmaux_check_string(L, 2, nullptr));
}

// Differs from Run in nothing but the last argument of launch_program.
int Execute(vxVMState* L) {
  check_arg_count(L, 1, 1);
  return launch_program(L, vmaux_check_string(L, 1, nullptr), 0);
}

int Run(vxVMState* L) {
  check_arg_count(L, 1, 1);
  return launch_program(L, vmaux_check_string(L, 1, nullptr), 1);
}

int GetTempFileName(vxVMState* L) {
  check_arg_count(L, 0, 0);
  std::string path;
  if (vxErrorCode rc = add_temp_file(nullptr, &path)) return rc;
  push_std_string(L, path);
  return 1;
}

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------

const vxFunctionEntry kDosFunctions[] = {
    {"OpenFile", OpenFile},
    {"Eof", Eof},
    {"ReadChr", ReadChr},
    {"ReadLine", ReadLine},
    {"ReadString", ReadString},
    {"Seek", Seek},
    {"WriteChr", WriteChr},
    {"WriteLine", WriteLine},
    {"WriteString", WriteString},
    {"Exists", Exists},
    {"FileSize", FileSize},
    {"PathPart", PathPart},
    {"FilePart", FilePart},
    {"MakeDirectory", MakeDirectory},
    {"GetVolumeInfo", GetVolumeInfo},
    {"DeleteFile", DeleteFile},
    {"Execute", Execute},
    {"Run", Run},
    {"ChangeDirectory", ChangeDirectory},
    {"GetVolumeName", GetVolumeName},
    {"CloseFile", CloseFileImpl},
    {"ReadDirectory", ReadDirectory},
    {"FullPath", FullPath},
    {"CopyFile", CopyFile},
    {"Rename", Rename},
    {"IsDirectory", IsDirectory},
    {"CRC32", CRC32},
    {"WriteShort", WriteShort},
    {"WriteInt", WriteInt},
    {"WriteFloat", WriteFloat},
    {"ReadShort", ReadShort},
    {"ReadInt", ReadInt},
    {"ReadFloat", ReadFloat},
    {"FilePos", FilePos},
    {"MatchPattern", MatchPattern},
    {"FlushFile", FlushFile},
    {"SetIOMode", SetIOMode},
    {"GetFileAttributes", GetFileAttributes},
    {"SetFileAttributes", SetFileAttributes},
    {"GetTempFileName", GetTempFileName},
    {"FileLength", FileLength},
    {"CompressFile", CompressFile},
    {"DecompressFile", DecompressFile},
    {"OpenDirectory", OpenDirectory},
    {"CloseDirectory", CloseDirectory},
    {"NextDirectoryEntry", NextDirectoryEntry},
    {"WriteFunction", WriteFunction},
    {"ReadFunction", ReadFunction},
    {"DefineVirtualFile", DefineVirtualFile},
    {"ReadTable", ReadTable},
    {"WriteTable", WriteTable},
    {"GetCurrentDirectory", GetCurrentDirectory},
    {nullptr, nullptr},
};

// Makes one table row. The # operator takes the name as written, so the script sees the same
// spelling as the C++ code; EOF has its own row because its value is called DOS_EOF here.
#define C(name, value) \
  { #name, nullptr, double(value) }
const vxConstantEntry kDosConstants[] = {
    C(FREESPACE, FREESPACE),
    C(USEDSPACE, USEDSPACE),
    {"EOF", nullptr, double(DOS_EOF)},
    C(MODE_READWRITE, MODE_READWRITE),
    C(MODE_WRITE, MODE_WRITE),
    C(MODE_READ, MODE_READ),
    C(COPYFILE_STATUS, COPYFILE_STATUS),
    C(COPYFILE_OVERWRITE, COPYFILE_OVERWRITE),
    C(COPYFILE_UNPROTECT, COPYFILE_UNPROTECT),
    C(DELETEFILE_STATUS, DELETEFILE_STATUS),
    C(DELETEFILE_UNPROTECT, DELETEFILE_UNPROTECT),
    C(IO_BUFFERED, IO_BUFFERED),
    C(IO_UNBUFFERED, IO_UNBUFFERED),
    C(FILEATTR_NORMAL, FILEATTR_NORMAL),
    C(FILEATTR_READ_USR, FILEATTR_READ_USR),
    C(FILEATTR_WRITE_USR, FILEATTR_WRITE_USR),
    C(FILEATTR_DELETE_USR, FILEATTR_DELETE_USR),
    C(FILEATTR_EXECUTE_USR, FILEATTR_EXECUTE_USR),
    C(FILEATTR_READ_GRP, FILEATTR_READ_GRP),
    C(FILEATTR_WRITE_GRP, FILEATTR_WRITE_GRP),
    C(FILEATTR_EXECUTE_GRP, FILEATTR_EXECUTE_GRP),
    C(FILEATTR_READ_OTH, FILEATTR_READ_OTH),
    C(FILEATTR_WRITE_OTH, FILEATTR_WRITE_OTH),
    C(FILEATTR_EXECUTE_OTH, FILEATTR_EXECUTE_OTH),
    C(FILEATTR_PURE, FILEATTR_PURE),
    C(FILEATTR_ARCHIVE, FILEATTR_ARCHIVE),
    C(FILEATTR_SCRIPT, FILEATTR_SCRIPT),
    C(FILEATTR_HIDDEN, FILEATTR_HIDDEN),
    C(FILEATTR_SYSTEM, FILEATTR_SYSTEM),
    C(FILEATTR_READONLY, FILEATTR_READONLY),
    C(DOSTYPE_FILE, DOSTYPE_FILE),
    C(DOSTYPE_DIRECTORY, DOSTYPE_DIRECTORY),
    {nullptr, nullptr, 0},
};
#undef C

}  // namespace

// Functions are registered before constants, and an error from register_library_names returns
// before the constants are added.
vxErrorCode open_dos_library(vxVMState* L) {
  vmaux_register_library(L, nullptr, kDosFunctions, 0);
  vxErrorCode rc = register_library_names(kDosFunctions, "dos");
  if (rc) return rc;
  vmaux_register_constants(L, kDosConstants);
  return 0;
}

// File handles go before temporary files, so that a temporary file the script left open has been
// closed when its turn comes.
void free_dos_objects() {
  free_all_file_handles();
  free_temp_files();
  free_all_directory_handles();
}

// Files and directories of the platform layer: locks on existing files and
// directories, their information, directory scans, and the changes a script
// may make (delete, create, rename, date, protect, link). Part of the
// platform interface (os.h includes it).
//
// Script paths are Latin-1 text; they reach the file system as UTF-8. Names
// that a scan hands out are Latin-1 when every character fits, else the raw
// UTF-8 bytes, which os_to_fs_path takes back as they are.
//
// Trees are walked through directory descriptors: the *_entry operations
// name an entry of a locked directory (or, with none, a path of the file
// system's own form), never follow a symbolic link, and never change the
// process's current directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/types.h"

// Protection flags of vxFileInfo and the dos library's FILEATTR_* constants.
enum vxFileAttr : int {
  FILEATTR_READ_USR = 0x1,
  FILEATTR_WRITE_USR = 0x2,
  FILEATTR_DELETE_USR = 0x4,  // no permission bit
  FILEATTR_EXECUTE_USR = 0x8,
  FILEATTR_PURE = 0x10,  // PURE ... SYSTEM and READONLY: never reported, ignored when set
  FILEATTR_ARCHIVE = 0x20,
  FILEATTR_SCRIPT = 0x40,
  FILEATTR_HIDDEN = 0x80,
  FILEATTR_SYSTEM = 0x100,
  FILEATTR_READ_GRP = 0x200,
  FILEATTR_WRITE_GRP = 0x400,
  FILEATTR_EXECUTE_GRP = 0x800,
  FILEATTR_READ_OTH = 0x1000,
  FILEATTR_WRITE_OTH = 0x2000,
  FILEATTR_EXECUTE_OTH = 0x4000,
  FILEATTR_READONLY = 0x8000,
  FILEATTR_NORMAL = 0x10000,  // sets 0644 as a whole
};

// Indices of vxFileInfo::stamps (and of the stamp arrays of os_time_to_date
// and os_date_to_time).
enum vxStampIndex : int { STAMP_ACCESS = 0, STAMP_MODIFICATION = 1, STAMP_CHANGE = 2 };

struct vxFileInfo {
  int isDirectory;
  int64_t size;
  int protection;      // FILEATTR_* flags from the nine permission bits
  char comment[256];   // no comments on this platform: always empty
  uint32_t stamps[3];  // seconds since the epoch, vxStampIndex
  // What tree walks need beyond that: entry scans do not follow links.
  int isLink;
  int isRegular;
  uint64_t device, inode;
};

// A lock on an existing file or directory, opened for reading only.
struct vxOSLock;

// Locks path (Latin-1; the empty path is the current directory), following
// symbolic links; only mode 0 (reading) is supported. None when the path is
// missing or neither a regular file nor a directory (a named pipe is never
// opened).
vxOSLock* os_lock(const char* path, int mode);
// Locks an entry of a locked directory (dir none: a path of the file
// system's form), never following a link: a link, a missing entry or one of
// another kind gives none.
vxOSLock* os_lock_entry(vxOSLock* dir, const char* fs_name);
void os_unlock(vxOSLock* lock);
// Always 0.
int os_examine(vxOSLock* lock, vxFileInfo* info);
// The resolved absolute path as script text; the file system's own form.
std::string os_name_from_lock(const vxOSLock* lock);
const std::string& os_lock_fs_path(const vxOSLock* lock);
// A new descriptor of a locked regular file, read from its start, for the
// stream layer (stream_from_fd); -1 on failure.
int os_lock_read_fd(const vxOSLock* lock);

// One name (no path search) between its script and file-system forms.
std::string os_name_to_fs(const char* name);
std::string os_fs_to_name(const std::string& fs_name);
// The absolute file-system form of a script path that may not exist yet:
// its deepest existing part resolved, the rest appended with "." and ".."
// applied.
std::string os_resolve_path(const char* path);

// One scan per lock at a time. 0 with the context, or 1250 (the lock's path
// as the error string) when the lock is not a directory.
vxErrorCode os_begin_dir_scan(vxOSLock* lock, int* out_context);
// The listing's next entry: 1, or 0 at the end. Information through links;
// entries whose information cannot be had are skipped, "." and ".." too. The
// name lives in the lock until the next call.
int os_ex_next(vxOSLock* lock, int context, const char** out_name, int* out_is_directory, vxFileInfo* out_info);
void os_end_dir_scan(int context);

// An entry of a tree walk: every entry but "." and "..", links and other
// kinds included, with the information of the entry itself.
struct vxOSDirEntry {
  std::string fsName;  // as the file system has it
  std::string name;    // as script text
  vxFileInfo info;
};
// 1 with the next entry, 0 at the end.
int os_next_entry(vxOSLock* dir, vxOSDirEntry* out);

// Entry operations (dir none: fs_name is a path of the file system's form).
// 1 on success, 0 on failure, unless said otherwise.
int os_examine_entry(vxOSLock* dir, const char* fs_name, vxFileInfo* info);
int os_delete_entry(vxOSLock* dir, const char* fs_name, int is_directory);
// 0, or 1084 (the caller sets the error string).
vxErrorCode os_make_dir_entry(vxOSLock* dir, const char* fs_name);
// A descriptor of a regular file: mode 0 reads, mode 1 creates or truncates
// for writing (0600 until the caller protects it); -1 on failure.
int os_open_entry(vxOSLock* dir, const char* fs_name, int mode);
int os_set_protection_entry(vxOSLock* dir, const char* fs_name, int flags);
// Adds the owner's write permission and nothing else.
int os_unprotect_entry(vxOSLock* dir, const char* fs_name);
// stamps[STAMP_ACCESS] and stamps[STAMP_MODIFICATION].
int os_set_file_date_entry(vxOSLock* dir, const char* fs_name, const uint32_t* stamps);
int os_read_link_entry(vxOSLock* dir, const char* fs_name, std::string* out_target);
int os_make_link_entry(vxOSLock* dir, const char* fs_name, const std::string& target);

// The same by script path (Latin-1, converted). os_delete_file removes a
// file, a link or an empty directory.
vxErrorCode os_make_dir(const char* path);
int os_set_file_date(const char* path, const uint32_t* stamps);
int os_set_protection(const char* path, int flags);
int os_rename(const char* old_path, const char* new_path);
// Information of the path itself (a link is not followed): 1, or 0 when it
// does not exist.
int os_examine_path(const char* path, vxFileInfo* info);

// What this platform does not have: the volume's name ("unimplemented"),
// its sizes (0), file comments, and wildcards (names are taken literally).
int os_get_volume_name(const char* path, char* buffer, size_t size);
int os_get_volume_info(const char* path, int64_t* out_used, int64_t* out_free);
int os_set_comment(const char* path, const char* comment);
intptr_t os_alloc_pattern();
int os_parse_pattern(const char* pattern, intptr_t context);
int os_match_pattern(intptr_t context, const char* text);
void os_free_pattern(intptr_t context);

// Temporary files: one private directory per run (0700, in $TMPDIR), made on
// first use; every file in it created exclusively (0600), with extension
// (up to 8 letters or digits, without the dot) kept. 1 with the new file's
// path, or 0. The directory and everything in it go when the run ends.
int os_make_temp_file(const char* extension, std::string* out_path);
// Removes the private directory with everything in it (os_shutdown does).
void os_remove_temp_dir();

// Opens a program or a document with its argument elements (a list ended by
// none; none for no arguments); mode 0 Execute, 1 Run. 0, or 1025 when it
// cannot be started (the caller sets the error string).
vxErrorCode os_launch_file(const char* path, const char* const* args, int mode);

// Files and directories: locks, information, scans, and the changes scripts
// make, over POSIX. Locks hold a descriptor, so that entries of a locked
// directory are reached relative to it (openat, fstatat, unlinkat ...) and
// the process's current directory never changes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "osdep/os.h"
#include "osdep/sdl/text.h"

// Gives the player its file system calls, with names coming in as script text and results going
// back as small integers or error codes. A lock from os_lock or os_lock_entry carries the
// descriptor that the entry functions work through, and os_unlock ends its life. A directory is
// listed by os_begin_dir_scan, then os_ex_next or os_next_entry until 0; both advance the one scan
// stored in the lock. The path functions convert script text themselves, while the entry functions
// take names already in the file system's form and act on a link itself or refuse it.
struct vxOSLock {
  std::string path;  // resolved, absolute, in the file system's form
  // Owned by the lock and separate from the scan's descriptor, so os_unlock has to close both.
  int fd = -1;
  int isDirectory = 0;
  DIR* dir = nullptr;     // the scan, made by os_begin_dir_scan
  // Backs the pointer os_ex_next hands out, so that name lasts only until the next os_ex_next call
  // on this lock or its os_unlock.
  std::string entryName;  // the listing's current name as script text
};

namespace {

// Owns the converted path for the length of one call. Copying is deleted because two owners would
// free the same buffer.
struct FsPath {
  char* p;
  explicit FsPath(const char* script_path) : p(os_to_fs_path(script_path)) {}
  ~FsPath() { mem_free(p); }
  FsPath(const FsPath&) = delete;
  FsPath& operator=(const FsPath&) = delete;
  // Uses the unconverted script text when the conversion gave null, so callers pass the same path
  // they built the object from.
  const char* get(const char* fallback) const { return p ? p : fallback; }
};

// A null lock stands for the current directory, which lets the entry functions also take plain
// paths.
int dir_fd(const vxOSLock* dir) { return dir ? dir->fd : AT_FDCWD; }

// Carries over just the nine permission bits: 0644 becomes read and write for the user plus read
// for group and others. Set-user-ID, set-group-ID and sticky bits are lost here.
int protection_from_mode(mode_t mode) {
  int flags = 0;
  if (mode & S_IRUSR) flags |= FILEATTR_READ_USR;
  if (mode & S_IWUSR) flags |= FILEATTR_WRITE_USR;
  if (mode & S_IXUSR) flags |= FILEATTR_EXECUTE_USR;
  if (mode & S_IRGRP) flags |= FILEATTR_READ_GRP;
  if (mode & S_IWGRP) flags |= FILEATTR_WRITE_GRP;
  if (mode & S_IXGRP) flags |= FILEATTR_EXECUTE_GRP;
  if (mode & S_IROTH) flags |= FILEATTR_READ_OTH;
  if (mode & S_IWOTH) flags |= FILEATTR_WRITE_OTH;
  if (mode & S_IXOTH) flags |= FILEATTR_EXECUTE_OTH;
  return flags;
}

mode_t mode_from_protection(int flags) {
  // FILEATTR_NORMAL overrides all other flags, so combining it with an execute flag still yields
  // 0644.
  if (flags & FILEATTR_NORMAL) return 0644;
  mode_t mode = 0;
  if (flags & FILEATTR_READ_USR) mode |= S_IRUSR;
  if (flags & FILEATTR_WRITE_USR) mode |= S_IWUSR;
  if (flags & FILEATTR_EXECUTE_USR) mode |= S_IXUSR;
  if (flags & FILEATTR_READ_GRP) mode |= S_IRGRP;
  if (flags & FILEATTR_WRITE_GRP) mode |= S_IWGRP;
  if (flags & FILEATTR_EXECUTE_GRP) mode |= S_IXGRP;
  if (flags & FILEATTR_READ_OTH) mode |= S_IROTH;
  if (flags & FILEATTR_WRITE_OTH) mode |= S_IWOTH;
  if (flags & FILEATTR_EXECUTE_OTH) mode |= S_IXOTH;
  return mode;
}

// Whole seconds modulo 2^32; the nanoseconds are dropped.
uint32_t stamp(const struct timespec& t) { return uint32_t(t.tv_sec); }

void fill_file_info(const struct stat& st, vxFileInfo* info) {
  // Whatever is not assigned below then reads as zero instead of the caller's old contents.
  std::memset(info, 0, sizeof *info);
  info->isDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
  info->size = int64_t(st.st_size);
  info->protection = protection_from_mode(st.st_mode);
  info->stamps[STAMP_ACCESS] = stamp(st.st_atim);
  info->stamps[STAMP_MODIFICATION] = stamp(st.st_mtim);
  info->stamps[STAMP_CHANGE] = stamp(st.st_ctim);
  // Can be 1 only when the caller's stat did not follow links; after fstat on an open lock or a
  // following fstatat it is 0.
  info->isLink = S_ISLNK(st.st_mode) ? 1 : 0;
  info->isRegular = S_ISREG(st.st_mode) ? 1 : 0;
  info->device = uint64_t(st.st_dev);
  info->inode = uint64_t(st.st_ino);
}

// Opens what a lock may hold: a directory or a regular file, read-only,
// never blocking (a named pipe is refused, not waited on).
vxOSLock* open_lock(int at, const char* name, int extra_flags, std::string path) {
  int fd;
  do fd = ::openat(at, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | extra_flags);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  // The type is checked on the open descriptor, not by name, so the answer holds for the very
  // object the lock will keep.
  if (::fstat(fd, &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
    ::close(fd);
    return nullptr;
  }
  // From here the descriptor belongs to the lock; each failure before this point closes it.
  auto* lock = new (std::nothrow) vxOSLock;
  if (!lock) {
    ::close(fd);
    return nullptr;
  }
  lock->path = std::move(path);
  lock->fd = fd;
  lock->isDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
  return lock;
}

std::string join(const std::string& dir, const char* name) {
  std::string p = dir;
  // Avoids a doubled slash under the root: "/" and "a" give "/a", while "/x" and "a" give "/x/a".
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

struct timespec to_timespec(uint32_t seconds) {
  struct timespec t;
  t.tv_sec = time_t(seconds);
  t.tv_nsec = 0;
  return t;
}

}  // namespace

vxOSLock* os_lock(const char* path, int mode) {
  if (mode != 0) {
    os_printf("VXOS_LOCK_WRITE unsupported.\n");
    return nullptr;
  }
  // The script's Latin-1 text becomes the file system's form first; the
  // resolved path is already in that form and is not converted again.
  FsPath fs(*path ? path : ".");
  // Links are resolved here, so the lock's path names the real location; a path that does not
  // exist gives null. The buffer comes from malloc and is released with std::free, unlike
  // FsPath's.
  char* real = ::realpath(fs.get(path), nullptr);
  if (!real) return nullptr;
  std::string resolved = real;
  std::free(real);
  return open_lock(AT_FDCWD, resolved.c_str(), 0, resolved);
}

vxOSLock* os_lock_entry(vxOSLock* dir, const char* fs_name) {
  std::string path = dir ? join(dir->path, fs_name) : std::string(fs_name);
  // O_NOFOLLOW makes the open fail when the entry is a link, so a walk over a tree cannot leave it
  // through one. Without a dir, the stored path is fs_name as given.
  return open_lock(dir_fd(dir), fs_name, O_NOFOLLOW, std::move(path));
}

void os_unlock(vxOSLock* lock) {
  if (!lock) return;
  // closedir also closes the descriptor the scan was opened on, so only the lock's own remains to
  // be closed.
  if (lock->dir) ::closedir(lock->dir);
  if (lock->fd >= 0) ::close(lock->fd);
  delete lock;
}

int os_examine(vxOSLock* lock, vxFileInfo* info) {
  struct stat st;
  if (::fstat(lock->fd, &st) != 0) std::memset(&st, 0, sizeof st);
  fill_file_info(st, info);
  return 0;
}

std::string os_name_from_lock(const vxOSLock* lock) { return fs_name_to_script(lock->path); }

const std::string& os_lock_fs_path(const vxOSLock* lock) { return lock->path; }

int os_lock_read_fd(const vxOSLock* lock) {
  if (lock->isDirectory) return -1;
  // The lock itself never reads, so sharing its offset is harmless.
  int fd = ::fcntl(lock->fd, F_DUPFD_CLOEXEC, 0);
  // A duplicate shares its offset with the lock's descriptor and with earlier duplicates, hence
  // the rewind. Readers taken from one lock must therefore take turns, and the caller closes what
  // it gets.
  if (fd >= 0) ::lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string os_name_to_fs(const char* name) {
  std::string raw = name;
  return is_multibyte_utf8(raw) ? raw : latin1_to_utf8(raw);
}

std::string os_fs_to_name(const std::string& fs_name) { return fs_name_to_script(fs_name); }

// Resolves a path whose tail may not exist yet. Components are cut off the end until realpath
// accepts the rest, then put back. With only /a existing, "/a/b/new.txt" sheds "new.txt" and "b",
// resolves "/a" and returns "/a/b/new.txt".
std::string os_resolve_path(const char* path) {
  FsPath fs(path);
  std::string base = fs.get(path);
  if (base.empty()) base = ".";
  std::vector<std::string> rest;
  for (;;) {
    if (char* real = ::realpath(base.c_str(), nullptr)) {
      std::string out = real;
      std::free(real);
      // The cut-off parts were stored last first, so they are walked backwards. Empty parts come
      // from doubled or trailing slashes.
      for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
        if (it->empty() || *it == ".") continue;
        if (*it == "..") {
          size_t cut = out.rfind('/');
          // Drops the last component but keeps the root: "/a/b" becomes "/a", and "/a" becomes
          // "/".
          out.resize(cut == 0 || cut == std::string::npos ? 1 : cut);
          continue;
        }
        if (out.back() != '/') out += '/';
        out += *it;
      }
      return out;
    }
    size_t slash = base.find_last_of('/');
    if (slash == std::string::npos) {
      rest.push_back(base);
      base = ".";
    } else {
      rest.push_back(base.substr(slash + 1));
      base = slash == 0 ? "/" : base.substr(0, slash);
    }
  }
}

vxErrorCode os_begin_dir_scan(vxOSLock* lock, int* out_context) {
  *out_context = 0;
  if (!lock->isDirectory) {
    set_error_string(os_name_from_lock(lock).c_str());
    return ERR_NOT_DIRECTORY;
  }
  // A scan already open is kept and goes on from where it stands; it is not rewound.
  if (!lock->dir) {
    // The scan reads through a descriptor of its own, so the lock's stays
    // usable for the entry operations.
    int fd = ::openat(lock->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success the stream owns fd, so the close below is for the failure case alone.
    if (fd >= 0) lock->dir = ::fdopendir(fd);
    if (!lock->dir) {
      if (fd >= 0) ::close(fd);
      set_error_string(os_name_from_lock(lock).c_str());
      return ERR_NOT_DIRECTORY;
    }
  }
  *out_context = 1;
  return 0;
}

int os_ex_next(vxOSLock* lock, int, const char** out_name, int* out_is_directory, vxFileInfo* out_info) {
  if (!lock->dir) return 0;
  while (dirent* e = ::readdir(lock->dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    // Follows links: a link to a directory is listed as a directory, and one whose target is
    // missing is skipped. os_next_entry reports the link itself instead.
    if (::fstatat(lock->fd, e->d_name, &st, 0) != 0) continue;
    lock->entryName = fs_name_to_script(e->d_name);
    if (out_name) *out_name = lock->entryName.c_str();
    if (out_is_directory) *out_is_directory = S_ISDIR(st.st_mode) ? 1 : 0;
    if (out_info) fill_file_info(st, out_info);
    return 1;
  }
  return 0;
}

// The stream stays open until os_unlock, since the context number does not lead back to a lock.
void os_end_dir_scan(int) {}

int os_next_entry(vxOSLock* dir, vxOSDirEntry* out) {
  if (!dir->dir) return 0;
  while (dirent* e = ::readdir(dir->dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(dir->fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    out->fsName = e->d_name;
    out->name = fs_name_to_script(out->fsName);
    fill_file_info(st, &out->info);
    return 1;
  }
  return 0;
}

int os_examine_entry(vxOSLock* dir, const char* fs_name, vxFileInfo* info) {
  struct stat st;
  if (::fstatat(dir_fd(dir), fs_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  fill_file_info(st, info);
  return 1;
}

int os_delete_entry(vxOSLock* dir, const char* fs_name, int is_directory) {
  // Removes a directory only if it is empty; a wrong is_directory makes the call fail.
  return ::unlinkat(dir_fd(dir), fs_name, is_directory ? AT_REMOVEDIR : 0) == 0 ? 1 : 0;
}

vxErrorCode os_make_dir_entry(vxOSLock* dir, const char* fs_name) {
  // The umask may narrow 0755. A name that already exists is an error too.
  return ::mkdirat(dir_fd(dir), fs_name, 0755) == 0 ? 0 : ERR_CREATE_DIRECTORY;
}

int os_open_entry(vxOSLock* dir, const char* fs_name, int mode) {
  int flags = mode == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
  int fd;
  // O_NONBLOCK keeps the open from waiting on a pipe and is cleared again before the descriptor is
  // returned. The 0600 applies only to a newly created file.
  do fd = ::openat(dir_fd(dir), fs_name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

namespace {
// chmod of an entry that is no link (the system offers no way to refuse a
// link inside the call itself; the entry was just examined without
// following, in a directory held open).
int chmod_entry(vxOSLock* dir, const char* fs_name, mode_t (*mode_of)(const struct stat&, int), int flags) {
  struct stat st;
  // A link is refused because fchmodat with flags 0 would change its target.
  if (::fstatat(dir_fd(dir), fs_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) return 0;
  return ::fchmodat(dir_fd(dir), fs_name, mode_of(st, flags), 0) == 0 ? 1 : 0;
}
}  // namespace

int os_set_protection_entry(vxOSLock* dir, const char* fs_name, int flags) {
  return chmod_entry(
      dir, fs_name, [](const struct stat&, int f) { return mode_from_protection(f); }, flags);
}

int os_unprotect_entry(vxOSLock* dir, const char* fs_name) {
  return chmod_entry(
      dir, fs_name, [](const struct stat& st, int) { return mode_t((st.st_mode & 07777) | S_IWUSR); }, 0);
}

int os_set_file_date_entry(vxOSLock* dir, const char* fs_name, const uint32_t* stamps) {
  // utimensat expects the access time first and the modification time second.
  struct timespec times[2] = {to_timespec(stamps[STAMP_ACCESS]), to_timespec(stamps[STAMP_MODIFICATION])};
  return ::utimensat(dir_fd(dir), fs_name, times, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
}

int os_read_link_entry(vxOSLock* dir, const char* fs_name, std::string* out_target) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dir_fd(dir), fs_name, buf.data(), buf.size());
    if (n < 0) return 0;
    // readlinkat neither terminates the text nor reports truncation, so a full buffer counts as
    // possibly cut. A 256-byte target fills the first buffer and is read again with 512.
    if (size_t(n) < buf.size()) {
      buf.resize(size_t(n));
      *out_target = buf;
      return 1;
    }
    // Bounds the doubling: the last size tried is 2 MiB.
    if (buf.size() > (1u << 20)) return 0;
    buf.resize(buf.size() * 2);
  }
}

int os_make_link_entry(vxOSLock* dir, const char* fs_name, const std::string& target) {
  // The target is stored as given and need not exist; a relative one is resolved from the link's
  // own directory.
  return ::symlinkat(target.c_str(), dir_fd(dir), fs_name) == 0 ? 1 : 0;
}

vxErrorCode os_make_dir(const char* path) {
  FsPath fs(path);
  return ::mkdir(fs.get(path), 0755) == 0 ? 0 : ERR_CREATE_DIRECTORY;
}

int os_set_file_date(const char* path, const uint32_t* stamps) {
  FsPath fs(path);
  struct timespec times[2] = {to_timespec(stamps[STAMP_ACCESS]), to_timespec(stamps[STAMP_MODIFICATION])};
  // Follows a link to its target, unlike os_set_file_date_entry.
  return ::utimensat(AT_FDCWD, fs.get(path), times, 0) == 0 ? 1 : 0;
}

int os_set_protection(const char* path, int flags) {
  FsPath fs(path);
  return ::chmod(fs.get(path), mode_from_protection(flags)) == 0 ? 1 : 0;
}

int os_rename(const char* old_path, const char* new_path) {
  FsPath from(old_path), to(new_path);
  // An existing file at the new path is replaced, and a move to another file system fails.
  return ::rename(from.get(old_path), to.get(new_path)) == 0 ? 1 : 0;
}

int os_examine_path(const char* path, vxFileInfo* info) {
  FsPath fs(path);
  // The null lock makes this relative to the current directory, and a link at the end of the path
  // is described itself.
  return os_examine_entry(nullptr, fs.get(path), info);
}

int os_get_volume_name(const char*, char* buffer, size_t size) {
  if (size) std::snprintf(buffer, size, "%s", "unimplemented");
  return 0;
}

int os_get_volume_info(const char*, int64_t* out_used, int64_t* out_free) {
  *out_used = 0;
  *out_free = 0;
  return 0;
}

int os_set_comment(const char*, const char*) { return 0; }

intptr_t os_alloc_pattern() { return 1; }
int os_parse_pattern(const char*, intptr_t) { return 0; }
int os_match_pattern(intptr_t, const char*) { return 0; }
void os_free_pattern(intptr_t) {}

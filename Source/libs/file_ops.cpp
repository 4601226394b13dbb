// Making, deleting, copying, renaming and launching files.
//
// The tree routines hold a lock on each directory they work in and reach its
// entries through it, so a directory renamed or replaced by a link meanwhile
// cannot make them touch files elsewhere, and the process's current
// directory never changes (script callbacks run in the middle of them).
#include "libs/file_ops.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/stream.h"
#include "libs/directory.h"
#include "libs/libs.h"
#include "osdep/os.h"

namespace {

constexpr size_t kCopyBlock = 16384;
// Deeper trees than this are not walked (each level holds a directory open).
constexpr int kTreeDepthMax = 256;

struct LockPtr {
  vxOSLock* p = nullptr;
  LockPtr() = default;
  explicit LockPtr(vxOSLock* l) : p(l) {}
  ~LockPtr() { os_unlock(p); }
  void reset() {
    os_unlock(p);
    p = nullptr;
  }
  LockPtr(const LockPtr&) = delete;
  LockPtr& operator=(const LockPtr&) = delete;
};

struct FsName {
  char* p;
  explicit FsName(const char* script_path) : p(os_to_fs_path(script_path)) {}
  ~FsName() { mem_free(p); }
  FsName(const FsName&) = delete;
  FsName& operator=(const FsName&) = delete;
  std::string str(const char* fallback) const { return p ? p : fallback; }
};

// Where an entry is: in a locked directory (by its name there), or, for the
// path the script gave, by that path.
struct Place {
  vxOSLock* dir = nullptr;
  std::string fsName;      // the name in dir, or the whole path in the file system's form
  std::string scriptPath;  // the script's own path (dir none only)
  std::string shown;       // the full path as script text, for messages and callbacks
};

// The script's path resolved the way the platform resolves it, as text.
std::string full_path_of(const char* path) {
  char buffer[4096];
  if (os_full_path(path, buffer, sizeof buffer)) return buffer;
  return path;
}

Place top_place(const char* path) {
  Place p;
  p.fsName = FsName(path).str(path);
  p.scriptPath = path;
  p.shown = full_path_of(path);
  return p;
}

Place entry_place(vxOSLock* dir, const std::string& dir_shown, const vxOSDirEntry& e) {
  Place p;
  p.dir = dir;
  p.fsName = e.fsName;
  p.shown = dir_shown + (dir_shown.empty() || dir_shown.back() == '/' ? "" : "/") + e.name;
  return p;
}

vxOSLock* lock_place(const Place& p) {
  return p.dir ? os_lock_entry(p.dir, p.fsName.c_str()) : os_lock(p.scriptPath.c_str(), 0);
}

struct Walk {
  const vxFileCallback* callback;
  intptr_t pattern;
  int usePattern;
};

// Asks the callback; an ended run aborts as well. For the STATUS questions
// of CopyFile an answer that is no number ends the command with 1190.
vxErrorCode ask(const Walk& w, const vxFileQuestion& q, double* answer) {
  int unreadable = 0;
  *answer = 0;
  if (vxErrorCode rc = w.callback->ask(w.callback->context, q, answer, &unreadable)) return rc;
  if (unreadable) {
    if (q.copying && q.action == COPYFILE_STATUS) return ERR_CALLBACK_NUMBER_EXPECTED;
    *answer = 0;
  }
  if (get_end_flag()) return ERR_USER_ABORT;
  return 0;
}

bool skipped_by_pattern(const Walk& w, const std::string& name) {
  return w.usePattern && !os_match_pattern(w.pattern, name.c_str());
}

// Lets a file the user may not write go on after the callback allowed it
// (the owner's write permission only is added); answers whether to go on.
vxErrorCode allow_protected(const Walk& w, const vxFileQuestion& q, vxOSLock* dir, const std::string& fs_name,
                            bool* go_on) {
  *go_on = false;
  if (!w.callback) return 0;
  double answer = 0;
  if (vxErrorCode rc = ask(w, q, &answer)) return rc;
  if (answer == -1) return ERR_USER_ABORT;
  if (answer == 0) return 0;
  os_unprotect_entry(dir, fs_name.c_str());
  *go_on = true;
  return 0;
}

// ---------------------------------------------------------------------------
// Deleting
// ---------------------------------------------------------------------------

vxErrorCode delete_entry(const Walk& w, const Place& p, const std::string& name) {
  if (skipped_by_pattern(w, name)) return 0;
  vxFileInfo info;
  if (!os_examine_entry(p.dir, p.fsName.c_str(), &info)) return ERR_DELETE_FILE;
  if (!(info.protection & FILEATTR_WRITE_USR)) {
    vxFileQuestion q{0, DELETEFILE_UNPROTECT, p.shown.c_str(), nullptr, nullptr, 0, 0};
    bool go_on = false;
    if (vxErrorCode rc = allow_protected(w, q, p.dir, p.fsName, &go_on)) return rc;
    if (!go_on) return 0;
  }
  if (w.callback) {
    vxFileQuestion q{0, DELETEFILE_STATUS, p.shown.c_str(), nullptr, nullptr, 0, 0};
    double answer = 0;
    if (vxErrorCode rc = ask(w, q, &answer)) return rc;
    if (answer == 1) return ERR_USER_ABORT;
  }
  return os_delete_entry(p.dir, p.fsName.c_str(), info.isDirectory && !info.isLink) ? 0 : ERR_DELETE_FILE;
}

vxErrorCode delete_directory_tree(const Walk& w, const Place& p, bool keep, int depth) {
  set_error_string(p.shown.c_str());
  LockPtr lock(lock_place(p));
  if (!lock.p || depth > kTreeDepthMax) return ERR_LOCK;
  int context = 0;
  if (vxErrorCode rc = os_begin_dir_scan(lock.p, &context)) return rc;
  // The names are gathered first: the directory changes under the scan.
  std::vector<vxOSDirEntry> entries;
  try {
    vxOSDirEntry e;
    while (os_next_entry(lock.p, &e)) entries.push_back(e);
  } catch (const std::bad_alloc&) {
    os_end_dir_scan(context);
    return ERR_OUT_OF_MEMORY;
  }
  os_end_dir_scan(context);
  vxErrorCode result = 0;
  for (const vxOSDirEntry& e : entries) {
    if (result) break;
    Place child = entry_place(lock.p, p.shown, e);
    if (e.info.isDirectory && !e.info.isLink) {
      if (!skipped_by_pattern(w, e.name)) result = delete_directory_tree(w, child, false, depth + 1);
    } else {
      result = delete_entry(w, child, e.name);
    }
  }
  lock.reset();
  // The directory itself is offered even after an abort; whether it could go
  // (it may not be empty) is not reported.
  if (!keep) delete_entry(Walk{w.callback, w.pattern, 0}, p, "");
  return result;
}

// ---------------------------------------------------------------------------
// Copying
// ---------------------------------------------------------------------------

struct StreamCloser {
  void operator()(vxStream* s) const { stream_close(s); }
};
using StreamPtr = std::unique_ptr<vxStream, StreamCloser>;

vxErrorCode copy_contents(const Walk& w, vxOSLock* source, const std::string& source_shown, vxOSLock* dest_dir,
                          const std::string& dest_name, const std::string& dest_shown) {
  vxFileInfo info;
  os_examine(source, &info);
  StreamPtr in(stream_from_fd(os_lock_read_fd(source), STREAM_READ));
  if (!in) {
    set_error_string(source_shown.c_str());
    return ERR_READ_FILE;
  }
  StreamPtr out(stream_from_fd(os_open_entry(dest_dir, dest_name.c_str(), 1), STREAM_WRITE));
  if (!out) {
    set_error_string(dest_shown.c_str());
    return ERR_WRITE_FILE;
  }
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kCopyBlock]);
  if (!buffer) return ERR_OUT_OF_MEMORY;
  double length = double(in->size);
  double copied = 0;
  vxErrorCode rc = 0;
  for (;;) {
    size_t got = stream_read_block(in.get(), buffer.get(), kCopyBlock);
    if (got == 0) break;
    if (stream_write_block(out.get(), buffer.get(), got) != got) {
      rc = ERR_WRITE_SHORT;
      break;
    }
    copied += double(got);
    if (w.callback) {
      vxFileQuestion q{1, COPYFILE_STATUS, nullptr, source_shown.c_str(), dest_shown.c_str(), copied, length};
      double answer = 0;
      if ((rc = ask(w, q, &answer))) break;
      if (answer == 1) {
        rc = ERR_USER_ABORT;
        break;
      }
    }
  }
  // Output that the system refused on the way out is as lost as a short
  // write.
  if (!stream_close(out.release()) && !rc) rc = ERR_WRITE_SHORT;
  if (rc) {
    os_delete_entry(dest_dir, dest_name.c_str(), 0);
    if (rc == ERR_WRITE_SHORT) set_error_string(dest_shown.c_str());
    return rc;
  }
  os_set_file_date_entry(dest_dir, dest_name.c_str(), info.stamps);
  os_set_protection_entry(dest_dir, dest_name.c_str(), info.protection);
  os_set_comment(dest_shown.c_str(), info.comment);
  return 0;
}

// Asks about an existing destination entry: whether to go on (and overwrite).
vxErrorCode may_overwrite(const Walk& w, vxOSLock* dest_dir, const std::string& dest_name,
                          const std::string& source_shown, const std::string& dest_shown, const vxFileInfo& existing,
                          bool* go_on) {
  *go_on = true;
  if (w.callback) {
    vxFileQuestion q{1, COPYFILE_OVERWRITE, nullptr, source_shown.c_str(), dest_shown.c_str(), 0, 0};
    double answer = 0;
    if (vxErrorCode rc = ask(w, q, &answer)) return rc;
    if (answer == -1) return ERR_USER_ABORT;
    if (answer == 0) {
      *go_on = false;
      return 0;
    }
  }
  if (!(existing.protection & FILEATTR_WRITE_USR)) {
    vxFileQuestion q{1, COPYFILE_UNPROTECT, nullptr, nullptr, dest_shown.c_str(), 0, 0};
    return allow_protected(w, q, dest_dir, dest_name, go_on);
  }
  return 0;
}

vxErrorCode copy_one_file(const Walk& w, const Place& source, const std::string& source_name, vxOSLock* dest_dir,
                          const std::string& dest_dir_shown, const std::string& dest_name) {
  if (skipped_by_pattern(w, source_name)) return 0;
  std::string dest_shown = full_path_text(dest_dir_shown, os_fs_to_name(dest_name));
  set_error_string(source.shown.c_str());
  LockPtr src(lock_place(source));
  if (!src.p) return ERR_LOCK;
  vxFileInfo src_info;
  os_examine(src.p, &src_info);
  vxFileInfo existing;
  if (os_examine_entry(dest_dir, dest_name.c_str(), &existing) && !existing.isLink) {
    // Copying a file onto itself would truncate the only copy.
    if (existing.device == src_info.device && existing.inode == src_info.inode) return ERR_WRONG_USAGE;
    bool go_on = true;
    if (vxErrorCode rc = may_overwrite(w, dest_dir, dest_name, source.shown, dest_shown, existing, &go_on)) return rc;
    if (!go_on) return 0;
  }
  return copy_contents(w, src.p, os_name_from_lock(src.p), dest_dir, dest_name, dest_shown);
}

vxErrorCode copy_link(const Walk& w, const Place& source, vxOSLock* dest_dir, const std::string& dest_dir_shown,
                      const std::string& name) {
  std::string target;
  if (!os_read_link_entry(source.dir, source.fsName.c_str(), &target)) return 0;
  std::string dest_shown = full_path_text(dest_dir_shown, os_fs_to_name(name));
  vxFileInfo existing;
  if (os_examine_entry(dest_dir, name.c_str(), &existing)) {
    if (existing.isDirectory && !existing.isLink) return 0;
    bool go_on = true;
    if (vxErrorCode rc = may_overwrite(w, dest_dir, name, source.shown, dest_shown, existing, &go_on)) return rc;
    if (!go_on) return 0;
    os_delete_entry(dest_dir, name.c_str(), 0);
  }
  if (!os_make_link_entry(dest_dir, name.c_str(), target)) {
    set_error_string(dest_shown.c_str());
    return ERR_WRITE_FILE;
  }
  return 0;
}

vxErrorCode copy_directory_tree(const Walk& w, const Place& source, vxOSLock* dest_parent,
                                const std::string& dest_parent_shown, bool top, int depth) {
  set_error_string(source.shown.c_str());
  LockPtr src(lock_place(source));
  if (!src.p || depth > kTreeDepthMax) return ERR_LOCK;
  vxFileInfo info;
  os_examine(src.p, &info);
  // Below the top the directory is made in the destination under its own
  // name; at the top its contents go straight into the destination.
  LockPtr made;
  vxOSLock* dest = dest_parent;
  std::string dest_shown = dest_parent_shown;
  std::string dest_name;
  if (!top) {
    dest_name = source.fsName;
    dest_shown = full_path_text(dest_parent_shown, os_fs_to_name(dest_name));
    vxFileInfo there;
    if (!os_examine_entry(dest_parent, dest_name.c_str(), &there)) {
      if (os_make_dir_entry(dest_parent, dest_name.c_str())) {
        set_error_string(dest_shown.c_str());
        return ERR_CREATE_DIRECTORY;
      }
    }
    made.p = os_lock_entry(dest_parent, dest_name.c_str());
    if (!made.p || (os_examine(made.p, &there), !there.isDirectory)) {
      set_error_string(dest_shown.c_str());
      return ERR_CREATE_DIRECTORY;
    }
    dest = made.p;
  }
  int context = 0;
  if (os_begin_dir_scan(src.p, &context)) {
    set_error_string(source.shown.c_str());
    return ERR_EXAMINE;
  }
  std::vector<vxOSDirEntry> entries;
  try {
    vxOSDirEntry e;
    while (os_next_entry(src.p, &e)) entries.push_back(e);
  } catch (const std::bad_alloc&) {
    os_end_dir_scan(context);
    return ERR_OUT_OF_MEMORY;
  }
  os_end_dir_scan(context);
  os_set_comment(dest_shown.c_str(), info.comment);
  vxErrorCode result = 0;
  std::string source_shown = os_name_from_lock(src.p);
  for (const vxOSDirEntry& e : entries) {
    if (result) break;
    Place child = entry_place(src.p, source_shown, e);
    if (e.info.isLink) {
      // A link is recreated as a link, never followed.
      if (!skipped_by_pattern(w, e.name)) result = copy_link(w, child, dest, dest_shown, e.fsName);
    } else if (e.info.isDirectory) {
      if (!skipped_by_pattern(w, e.name)) result = copy_directory_tree(w, child, dest, dest_shown, false, depth + 1);
    } else if (e.info.isRegular) {
      result = copy_one_file(w, child, e.name, dest, dest_shown, e.fsName);
    }
    // Pipes, sockets and devices are no files to copy.
  }
  if (top) {
    os_set_file_date_entry(nullptr, os_lock_fs_path(dest).c_str(), info.stamps);
    os_set_protection_entry(nullptr, os_lock_fs_path(dest).c_str(), info.protection);
  } else {
    os_set_file_date_entry(dest_parent, dest_name.c_str(), info.stamps);
    os_set_protection_entry(dest_parent, dest_name.c_str(), info.protection);
  }
  return result;
}

bool inside(const std::string& path, const std::string& dir) {
  if (path == dir) return true;
  std::string prefix = dir.back() == '/' ? dir : dir + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

// ---------------------------------------------------------------------------
// Temporary files
// ---------------------------------------------------------------------------

struct vxTempFile {
  vxTempFile* next;
  std::string path;
  std::string sourceName;  // the ":::chunk" name it was copied from, or empty
};
vxTempFile* g_temp_files = nullptr;

// The extension of the linked file's own name (between '*' and the next
// '/'), taken from its last '.' that is neither its first nor its last
// character.
std::string linked_extension(const char* chunk_name) {
  const char* star = std::strchr(chunk_name, '*');
  if (!star) return "";
  const char* name = star + 1;
  const char* slash = std::strchr(name, '/');
  size_t n = slash ? size_t(slash - name) : std::strlen(name);
  if (n < 3) return "";
  for (size_t i = n - 2; i >= 1; --i)
    if (name[i] == '.') return std::string(name + i + 1, n - i - 1);
  return "";
}

}  // namespace

vxErrorCode create_directory_path(const char* path) {
  set_error_string(path);
  std::string p = path;
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '/' && p[i] != '\\') continue;
    std::string prefix = p.substr(0, i);
    if (prefix.empty()) continue;  // the current directory, or the root
    vxOSLock* lock = os_lock(prefix.c_str(), 0);
    if (lock) {
      vxFileInfo info;
      os_examine(lock, &info);
      os_unlock(lock);
      if (!info.isDirectory) return ERR_CREATE_DIRECTORY;
      continue;
    }
    if (os_make_dir(prefix.c_str())) {
      set_error_string(path);
      return ERR_CREATE_DIRECTORY;
    }
  }
  return 0;
}

vxErrorCode make_directory(const char* path) {
  if (!*path) return ERR_WRONG_USAGE;
  return create_directory_path(path);
}

vxErrorCode delete_file(const char* path, const vxFileCallback* callback) {
  if (!*path) return ERR_WRONG_USAGE;
  intptr_t pattern = os_alloc_pattern();
  if (!pattern) return ERR_OUT_OF_MEMORY;
  std::string target = path;
  bool keep = false;
  int use_pattern = os_parse_pattern(file_part(path), pattern) > 0 ? 1 : 0;
  if (use_pattern) {
    // The matching entries of the directory go; the directory stays.
    std::string dir = path_part_text(target);
    target = dir;
    keep = true;
  } else {
    keep = target.back() == '/' || target.back() == '\\';
  }
  Walk w{callback && callback->ask ? callback : nullptr, pattern, use_pattern};
  vxErrorCode rc = 0;
  Place p = top_place(target.c_str());
  vxFileInfo info;
  if (!keep && os_examine_path(target.c_str(), &info) && info.isLink) {
    // A link is a leaf: the link goes, never what it points to.
    p.shown = full_path_text(full_path_of(path_part_text(target).c_str()), file_part(target.c_str()));
    rc = delete_entry(Walk{w.callback, pattern, 0}, p, "");
  } else if (vxOSLock* lock = os_lock(target.c_str(), 0)) {
    os_examine(lock, &info);
    os_unlock(lock);
    if (info.isDirectory) rc = delete_directory_tree(w, p, keep, 0);
    else if (!keep) rc = delete_entry(Walk{w.callback, pattern, 0}, p, "");
  }
  // A path that cannot be locked is missing: nothing to delete, no error.
  os_free_pattern(pattern);
  return rc == ERR_USER_ABORT ? 0 : rc;
}

vxErrorCode copy_file(const char* source, const char* destination, const char* new_name,
                      const vxFileCallback* callback) {
  if (new_name && !*new_name) new_name = nullptr;
  if (!*source && !*destination) return ERR_WRONG_USAGE;
  intptr_t pattern = os_alloc_pattern();
  if (!pattern) return ERR_OUT_OF_MEMORY;
  struct PatternFree {
    intptr_t p;
    ~PatternFree() { os_free_pattern(p); }
  } free_pattern{pattern};
  std::string src = source;
  int use_pattern = *source && os_parse_pattern(file_part(source), pattern) > 0 ? 1 : 0;
  if (use_pattern) src = path_part_text(src);
  Walk w{callback && callback->ask ? callback : nullptr, pattern, use_pattern};

  // A directory copied into itself would grow for ever.
  if (vxOSLock* s = os_lock(src.c_str(), 0)) {
    vxFileInfo info;
    os_examine(s, &info);
    std::string src_real = os_lock_fs_path(s);
    os_unlock(s);
    if (info.isDirectory && inside(os_resolve_path(destination), src_real)) return ERR_WRONG_USAGE;
  }

  if (vxOSLock* d = os_lock(destination, 0)) os_unlock(d);
  else if (vxErrorCode rc = create_directory_path(destination)) return rc;

  set_error_string(src.c_str());
  vxOSLock* s = os_lock(src.c_str(), 0);
  if (!s) return ERR_LOCK;
  vxFileInfo info;
  os_examine(s, &info);
  os_unlock(s);
  if (info.isDirectory && new_name) return ERR_WRONG_USAGE;

  set_error_string(destination);
  LockPtr dest(os_lock(destination, 0));
  if (!dest.p) return ERR_LOCK;
  std::string dest_shown = os_name_from_lock(dest.p);
  Place p = top_place(src.c_str());
  vxErrorCode rc;
  if (info.isDirectory) {
    rc = copy_directory_tree(w, p, dest.p, dest_shown, true, 0);
  } else {
    // The new name, or else the source's own name.
    std::string name = os_name_to_fs(new_name ? new_name : file_part(src.c_str()));
    rc = copy_one_file(w, p, file_part(src.c_str()), dest.p, dest_shown, name);
  }
  return rc == ERR_USER_ABORT ? 0 : rc;
}

vxErrorCode rename_file(const char* old_path, const char* new_name) {
  if (!*old_path || !*new_name) return ERR_WRONG_USAGE;
  // Within the old file's directory: the new name's own directory part is
  // not used, so Rename never moves a file.
  std::string to;
  if (file_part(old_path) == old_path) {
    to = file_part(new_name);
  } else {
    std::string old = old_path;
    size_t sep = old.find_last_of("/\\");
    to = old.substr(0, sep) + "/" + file_part(new_name);
  }
  return os_rename(old_path, to.c_str()) ? 0 : ERR_RENAME_FILE;
}

vxErrorCode split_command_line(const char* line, std::string* out_program, std::vector<std::string>* out_args) {
  out_program->clear();
  out_args->clear();
  if (!*line) return ERR_WRONG_USAGE;
  const char* p = line;
  bool first = true;
  while (*p) {
    std::string element;
    if (*p == '"') {
      const char* close = std::strchr(p + 1, '"');
      if (!close || p[1] == 0) return ERR_WRONG_USAGE;
      element.assign(p + 1, close);
      p = close + 1;
    } else {
      const char* blank = std::strchr(p, ' ');
      const char* end = blank ? blank : p + std::strlen(p);
      element.assign(p, end);
      p = end;
    }
    if (first) *out_program = element;
    else out_args->push_back(element);
    first = false;
    while (*p == ' ') ++p;
  }
  if (out_program->empty()) return ERR_WRONG_USAGE;
  return 0;
}

vxErrorCode launch_program(vxVMState* L, const char* line, int mode) {
  std::string program;
  std::vector<std::string> args;
  if (vxErrorCode rc = split_command_line(line, &program, &args)) return rc;
  std::string name = resolve_linked_file(L, program.c_str(), 0);
  std::string path = name;
  if (name.compare(0, 8, ":::chunk") == 0) {
    const vxTempFile* copy = nullptr;
    for (const vxTempFile* t = g_temp_files; t; t = t->next)
      if (t->sourceName == name) copy = t;
    if (copy) {
      path = copy->path;
    } else {
      if (vxErrorCode rc = add_temp_file(name.c_str(), &path)) return rc;
      StreamPtr out(stream_open(path.c_str(), STREAM_WRITE));
      if (!out) {
        set_error_string(path.c_str());
        return ERR_WRITE_FILE;
      }
      StreamPtr in(stream_open(name.c_str(), STREAM_READ));
      if (!in) {
        set_error_string(name.c_str());
        return ERR_READ_FILE;
      }
      std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kCopyBlock]);
      if (!buffer) return ERR_OUT_OF_MEMORY;
      for (;;) {
        size_t got = stream_read_block(in.get(), buffer.get(), kCopyBlock);
        if (got == 0) break;
        if (stream_write_block(out.get(), buffer.get(), got) != got) {
          set_error_string(path.c_str());
          return ERR_WRITE_FILE;
        }
      }
      if (!stream_close(out.release())) {
        set_error_string(path.c_str());
        return ERR_WRITE_FILE;
      }
    }
  }
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  set_error_string(path.c_str());
  return os_launch_file(path.c_str(), argv.data(), mode) ? ERR_CANNOT_OPEN : 0;
}

vxErrorCode add_temp_file(const char* source_name, std::string* out_path) {
  std::string ext = source_name ? linked_extension(source_name) : "";
  auto* t = new (std::nothrow) vxTempFile{nullptr, {}, {}};
  if (!t) return ERR_OUT_OF_MEMORY;
  if (!os_make_temp_file(ext.c_str(), &t->path)) {
    delete t;
    return ERR_OUT_OF_MEMORY;
  }
  if (source_name) t->sourceName = source_name;
  vxTempFile** tail = &g_temp_files;
  while (*tail) tail = &(*tail)->next;
  *tail = t;
  *out_path = t->path;
  return 0;
}

void free_temp_files() {
  while (vxTempFile* t = g_temp_files) {
    g_temp_files = t->next;
    os_delete_file(t->path.c_str());
    delete t;
  }
}

// Files and directories of the platform layer: locks, information, scans,
// the Latin-1 and UTF-8 forms of names, and the entry operations that tree
// walks use without following links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/mem.h"
#include "osdep/os.h"
#include "support/temp_dir.h"

namespace {

using vxtest::TempDir;

// Walks one scan from begin to end and gathers the names. The set makes the result independent of
// the order the file system lists them in, and the lock stays with the caller, who still has to
// unlock it.
std::set<std::string> scan_names(vxOSLock* lock) {
  std::set<std::string> names;
  int ctx = 0;
  EXPECT_EQ(os_begin_dir_scan(lock, &ctx), 0);
  const char* name = nullptr;
  while (os_ex_next(lock, ctx, &name, nullptr, nullptr)) names.insert(name);
  os_end_dir_scan(ctx);
  return names;
}

TEST(Files, LocksTakeDirectoriesAndRegularFilesOnly) {
  TempDir dir;
  std::string file = dir.write("f.txt", "12345");
  ASSERT_EQ(::symlink(file.c_str(), dir.file("link").c_str()), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a lock that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);

  // The empty path is the current directory; its scan never shows . or ..
  vxOSLock* cwd = os_lock("", 0);
  ASSERT_NE(cwd, nullptr);
  std::set<std::string> here = scan_names(cwd);
  EXPECT_EQ(here.count("."), 0u);
  EXPECT_EQ(here.count(".."), 0u);
  os_unlock(cwd);

  // A link is resolved: the lock is on the file it points to.
  vxOSLock* l = os_lock(dir.file("link").c_str(), 0);
  ASSERT_NE(l, nullptr);
  // The temporary directory may itself lie behind a symbolic link, so the expected name is
  // resolved too. realpath allocates with malloc, hence std::free and not mem_free.
  char* real = ::realpath(file.c_str(), nullptr);
  EXPECT_EQ(os_name_from_lock(l), real);
  std::free(real);
  vxFileInfo info;
  EXPECT_EQ(os_examine(l, &info), 0);
  // Five bytes is the length of "12345"; information about the link itself would give the length
  // of the path stored in it.
  EXPECT_EQ(info.size, 5);
  EXPECT_EQ(info.isDirectory, 0);
  int ctx = 0;
  // A lock on a regular file can be examined but not scanned. The start of the scan reports a
  // non-zero code, so no scan is open and none is ended.
  EXPECT_EQ(os_begin_dir_scan(l, &ctx), 1250);
  os_unlock(l);

  EXPECT_EQ(os_lock(dir.file("pipe").c_str(), 0), nullptr);  // refused, not waited on
  EXPECT_EQ(os_lock(dir.file("missing").c_str(), 0), nullptr);
  EXPECT_EQ(os_lock(dir.path().c_str(), 1), nullptr);  // only reading locks
}

TEST(Files, ProtectionFlagsFollowThePermissionBits) {
  TempDir dir;
  std::string f = dir.write("f", "x");
  // 0754 is rwx for the owner, r-x for the group and r-- for others, which gives the three, two
  // and one flags expected below.
  ASSERT_EQ(::chmod(f.c_str(), 0754), 0);
  vxFileInfo info;
  ASSERT_EQ(os_examine_path(f.c_str(), &info), 1);
  EXPECT_EQ(info.protection, FILEATTR_READ_USR | FILEATTR_WRITE_USR | FILEATTR_EXECUTE_USR | FILEATTR_READ_GRP |
                                 FILEATTR_EXECUTE_GRP | FILEATTR_READ_OTH);

  // Each row replaces the whole mode. 0421 takes one different bit from each class (0400 owner
  // read, 0020 group write, 0001 other execute), so mixed-up classes would show. In the third row
  // only READ_USR reaches the mode; the other flags add no bits.
  struct Case {
    int flags;
    mode_t mode;
  } cases[] = {
      {FILEATTR_NORMAL | FILEATTR_EXECUTE_OTH, 0644},  // NORMAL wins
      {FILEATTR_READ_USR | FILEATTR_WRITE_GRP | FILEATTR_EXECUTE_OTH, 0421},
      {FILEATTR_READ_USR | FILEATTR_HIDDEN | FILEATTR_DELETE_USR | FILEATTR_READONLY, 0400},
      {0, 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(os_set_protection(f.c_str(), c.flags), 1);
    struct stat st;
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    // The mask 07777 also covers the set-id and sticky bits, so one set by mistake fails the
    // comparison.
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.flags;
  }
  EXPECT_EQ(os_set_protection(dir.file("missing").c_str(), FILEATTR_NORMAL), 0);
}

TEST(Files, AddPartJoinsWithOneSeparator) {
  // An empty path gets no separator: "x" must stay relative and not become "/x".
  struct Case {
    const char* path;
    const char* part;
    const char* joined;
  } cases[] = {{"", "x", "x"}, {"/a/", "x", "/a/x"}, {"/a", "x", "/a/x"}, {"a", "b/c", "a/b/c"}};
  for (const auto& c : cases) {
    char buf[64];
    std::strcpy(buf, c.path);
    EXPECT_EQ(os_add_part(buf, c.part, sizeof buf), 1);
    EXPECT_STREQ(buf, c.joined);
  }
  // The joined "/abc/defgh" needs 10 characters and a terminator, 11 bytes for a buffer of 8. The
  // call fails and leaves the old path whole.
  char small[8] = "/abc";
  EXPECT_EQ(os_add_part(small, "defgh", sizeof small), 0);  // never cut
  EXPECT_STREQ(small, "/abc");
}

// Script text is Latin-1; names that do not fit Latin-1 come out of a scan as
// their raw UTF-8 bytes, and both forms lead back to the same files.
TEST(Files, NamesRoundTripBetweenLatin1AndTheFileSystem) {
  TempDir dir;
  dir.write("caf\xc3\xa9.txt", "latin");             // fits Latin-1
  dir.write("\xe6\x97\xa5\xe6\x9c\xac.txt", "cjk");  // does not
  vxOSLock* lock = os_lock(dir.path().c_str(), 0);
  ASSERT_NE(lock, nullptr);
  std::set<std::string> names = scan_names(lock);
  os_unlock(lock);
  EXPECT_EQ(names, (std::set<std::string>{"caf\xe9.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt"}));
  char* real_dir = ::realpath(dir.path().c_str(), nullptr);
  std::string base = real_dir;
  std::free(real_dir);
  // Each name goes back in exactly as the scan gave it, one in Latin-1 and one in raw UTF-8, and
  // the lock must report that same form.
  for (const std::string& n : names) {
    vxOSLock* f = os_lock((dir.path() + "/" + n).c_str(), 0);
    ASSERT_NE(f, nullptr) << n;
    EXPECT_EQ(os_name_from_lock(f), base + "/" + n);
    vxFileInfo info;
    os_examine(f, &info);
    EXPECT_GT(info.size, 0);
    os_unlock(f);
  }

  // A directory whose name has a Latin-1 letter: its lock is found and its
  // full path comes back as Latin-1.
  ASSERT_EQ(::mkdir(dir.file("r\xc3\xa9pertoire").c_str(), 0755), 0);
  vxOSLock* d = os_lock((dir.path() + "/r\xe9pertoire").c_str(), 0);
  ASSERT_NE(d, nullptr);
  std::string full = os_name_from_lock(d);
  // The last 11 bytes are the slash and ten Latin-1 letters. In UTF-8 the name would take one byte
  // more and the slash would fall outside the piece compared.
  EXPECT_EQ(full.substr(full.size() - 11), "/r\xe9pertoire");
  os_unlock(d);
  // The converted path belongs to the caller and is released with mem_free.
  char* fs = os_to_fs_path((dir.path() + "/\xe6\x97\xa5\xe6\x9c\xac.txt").c_str());
  EXPECT_EQ(std::string(fs), dir.path() + "/\xe6\x97\xa5\xe6\x9c\xac.txt");
  mem_free(fs);
}

TEST(Files, EntryOperationsNeverFollowLinks) {
  TempDir outside, dir;
  std::string target = outside.write("keep.txt", "outside");
  // Read-only for everyone, so a protection change that went through the link would show in the
  // mode checked at the end.
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  ASSERT_EQ(::symlink(target.c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), dir.file("dirlink").c_str()), 0);
  dir.write("plain", "p");
  vxOSLock* lock = os_lock(dir.path().c_str(), 0);
  ASSERT_NE(lock, nullptr);

  int ctx = 0;
  ASSERT_EQ(os_begin_dir_scan(lock, &ctx), 0);
  std::vector<vxOSDirEntry> entries;
  vxOSDirEntry e;
  while (os_next_entry(lock, &e)) entries.push_back(e);
  ASSERT_EQ(entries.size(), 3u);
  // "plain" is the only entry that is not a link; "dirlink" must be reported as a link although it
  // leads to a directory.
  for (const auto& en : entries) EXPECT_EQ(en.info.isLink, en.fsName != "plain") << en.fsName;

  EXPECT_EQ(os_lock_entry(lock, "link"), nullptr);
  EXPECT_EQ(os_lock_entry(lock, "dirlink"), nullptr);
  EXPECT_EQ(os_open_entry(lock, "link", 0), -1);
  EXPECT_EQ(os_open_entry(lock, "link", 1), -1);  // never writes through a link
  EXPECT_EQ(os_set_protection_entry(lock, "link", FILEATTR_NORMAL), 0);
  EXPECT_EQ(os_unprotect_entry(lock, "link"), 0);
  std::string to;
  ASSERT_EQ(os_read_link_entry(lock, "link", &to), 1);
  EXPECT_EQ(to, target);
  // The new link gets the text just read from the old one, so a tree walk can copy a link without
  // opening its target.
  ASSERT_EQ(os_make_link_entry(lock, "copy", to), 1);
  EXPECT_EQ(os_delete_entry(lock, "link", 0), 1);
  EXPECT_EQ(os_delete_entry(lock, "dirlink", 0), 1);

  vxOSLock* p = os_lock_entry(lock, "plain");
  ASSERT_NE(p, nullptr);
  os_unlock(p);
  // From 0400 the call may add only 0200, giving 0600; the normal protection would have given
  // 0644.
  ASSERT_EQ(::chmod(dir.file("plain").c_str(), 0400), 0);
  EXPECT_EQ(os_unprotect_entry(lock, "plain"), 1);  // owner write only
  struct stat st;
  ASSERT_EQ(::stat(dir.file("plain").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The first stamp is the access time and the second the modification time; they differ so that a
  // swap would show.
  uint32_t stamps[3] = {1000000000u, 1200000000u, 0};
  EXPECT_EQ(os_set_file_date_entry(lock, "plain", stamps), 1);
  ASSERT_EQ(::stat(dir.file("plain").c_str(), &st), 0);
  EXPECT_EQ(st.st_atime, 1000000000);
  EXPECT_EQ(st.st_mtime, 1200000000);
  os_unlock(lock);

  // The files outside are untouched.
  EXPECT_EQ(vxtest::read_file(target), "outside");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  ::chmod(target.c_str(), 0644);
}

TEST(Files, FixedAnswersOfThisPlatform) {
  char name[32] = "";
  EXPECT_EQ(os_get_volume_name("/", name, sizeof name), 0);
  EXPECT_STREQ(name, "unimplemented");
  // Both start at 1, so the zeros below prove that the call wrote them.
  int64_t used = 1, free_bytes = 1;
  EXPECT_EQ(os_get_volume_info("/", &used, &free_bytes), 0);
  EXPECT_EQ(used, 0);
  EXPECT_EQ(free_bytes, 0);
  intptr_t pattern = os_alloc_pattern();
  EXPECT_NE(pattern, 0);
  EXPECT_EQ(os_parse_pattern("#?.txt", pattern), 0);  // no wildcards: taken literally
  // Taken literally, "#?.txt" is not equal to "a.txt", so nothing matches. The pattern still has
  // to be freed.
  EXPECT_EQ(os_match_pattern(pattern, "a.txt"), 0);
  os_free_pattern(pattern);
}

}  // namespace

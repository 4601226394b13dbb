#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "core/mem.h"
#include "core/temp_files.h"
#include "osdep/os.h"
#include "osdep/os_files.h"
#include "support/temp_dir.h"

namespace {

TEST(Mutex, RecursiveAndTryLockFromAnotherThread) {
  vxMutex* m = os_new_mutex();
  ASSERT_NE(m, nullptr);
  os_lock_mutex(m);
  os_lock_mutex(m);  // a thread may lock a mutex it holds
  int other = -1;
  std::thread([&] { other = os_try_lock_mutex(m); }).join();
  EXPECT_EQ(other, 0);
  os_unlock_mutex(m);
  os_unlock_mutex(m);
  std::thread([&] {
    other = os_try_lock_mutex(m);
    if (other) os_unlock_mutex(m);
  }).join();
  EXPECT_EQ(other, 1);
  os_free_mutex(m);
}

TEST(Process, CharacterClassesStayInsideTheirTable) {
  struct Case {
    int code, want;
  } cases[] = {{'A', 1}, {'~', 1}, {' ', 0}, {'\n', 0}, {0, 0}, {0xA0, 0}, {0xE9, 1}, {-1, 0}, {256, 0}, {100000, 0}};
  for (const auto& c : cases) EXPECT_EQ(os_is_graph(c.code), c.want) << c.code;
}

// Temporary files live in one private directory of the run, in $TMPDIR; each
// is created at once for the owner alone, keeps a plain extension, and
// everything goes when the directory is removed at the end of the run.
TEST(Process, TemporaryFilesAreCreatedPrivately) {
  vxtest::TempDir dir;
  setenv("TMPDIR", dir.path().c_str(), 1);
  char a[1024], b[1024];
  ASSERT_NE(os_temp_name(a), nullptr);
  ASSERT_NE(os_temp_name(b), nullptr);
  std::string with_ext, odd_ext;
  ASSERT_EQ(os_make_temp_file("mp3", &with_ext), 1);
  ASSERT_EQ(os_make_temp_file("x/../../y", &odd_ext), 1);
  unsetenv("TMPDIR");
  EXPECT_STRNE(a, b);
  std::string private_dir = std::string(a).substr(0, std::string(a).rfind('/'));
  EXPECT_EQ(private_dir.rfind(dir.path() + "/", 0), 0u);
  EXPECT_EQ(std::string(b).rfind(private_dir + "/", 0), 0u);
  struct stat st;
  ASSERT_EQ(::stat(private_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(a, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(with_ext.substr(with_ext.size() - 4), ".mp3");
  EXPECT_EQ(odd_ext.find(".."), std::string::npos);  // not a plain extension: none
  EXPECT_EQ(odd_ext.rfind(private_dir + "/", 0), 0u);
  EXPECT_EQ(os_delete_file(a), 1);
  EXPECT_EQ(os_delete_file(a), 0);
  ASSERT_EQ(::mkdir((private_dir + "/made-by-script").c_str(), 0700), 0);
  os_remove_temp_dir();
  EXPECT_NE(::lstat(private_dir.c_str(), &st), 0);
}

TEST(Process, TemporaryFoldersGoWithWhatTheyHold) {
  // A private folder with files and a folder inside, and a plain file: all
  // removed; a symbolic link inside is removed, not what it points to.
  vxtest::TempDir dir;
  std::string keep = dir.write("keep.txt", "stays");
  std::string folder = dir.file("private");
  dir.write("private/a.tmp", "a");
  dir.write("private/sub/b.tmp", "b");
  ASSERT_EQ(::symlink(keep.c_str(), (folder + "/link").c_str()), 0);
  std::string file = dir.write("unpacked.vxa", "x");
  ASSERT_EQ(temp_files_add(folder.c_str()), 1);
  ASSERT_EQ(temp_files_add((folder + "/a.tmp").c_str()), 1);  // inside: taken with the folder
  ASSERT_EQ(temp_files_add(file.c_str()), 1);
  temp_files_delete_all();
  struct stat st;
  EXPECT_NE(::lstat(folder.c_str(), &st), 0);
  EXPECT_NE(::lstat(file.c_str(), &st), 0);
  EXPECT_EQ(vxtest::read_file(keep), "stays");
}

TEST(Process, AnUnusableTemporaryFolderGivesTheNameTried) {
  vxtest::TempDir dir;
  os_remove_temp_dir();  // the next name makes the private directory anew
  setenv("TMPDIR", dir.file("missing").c_str(), 1);
  char name[1024];
  EXPECT_EQ(os_temp_name(name), nullptr);
  unsetenv("TMPDIR");
  EXPECT_EQ(std::string(name), dir.file("missing") + "/vantrix-XXXXXX");
}

TEST(Process, RequesterWithoutAScreenAnswersAtOnce) {
  // Tests run with the offscreen video driver: nothing may wait for a click,
  // and a requester that cannot be shown says so.
  EXPECT_EQ(os_system_request("VantrixPlayer", "text", "Yes|No", 0), -1);
  EXPECT_EQ(os_system_request("VantrixPlayer", "text", nullptr, 2), -1);
}

TEST(Process, HooksAndMemory) {
  EXPECT_EQ(os_run_phase_hook(42), 42);
  EXPECT_EQ(os_lock_pubscreen(), 0);
  EXPECT_STREQ(os_get_catalog_string(os_open_catalog("x"), "default"), "default");
  EXPECT_GT(os_get_physical_memory(), 0u);
  char args[16] = "junk";
  os_get_bundle_args(0, nullptr, args, sizeof args);
  EXPECT_STREQ(args, "");
  EXPECT_EQ(os_get_startup_document(), nullptr);
}

TEST(Paths, ConversionMatchesComponentsWithoutRegardToCase) {
  vxtest::TempDir dir;
  std::string real = dir.write("Pics/Caf\xC3\xA9.IFF", "x");  // UTF-8 on disk
  // The script names it in Latin-1 and in other letter cases.
  std::string script = dir.path() + "/pics/caf\xE9.iff";
  char* fs = os_to_fs_path(script.c_str());
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(std::string(fs), real);
  mem_free(fs);

  // A file about to be created keeps its name; its directory is still matched.
  fs = os_to_fs_path((dir.path() + "/PICS/new.bin").c_str());
  EXPECT_EQ(std::string(fs), dir.path() + "/Pics/new.bin");
  mem_free(fs);
  fs = os_to_fs_path((dir.path() + "/nodir/new.bin").c_str());
  EXPECT_EQ(std::string(fs), dir.path() + "/nodir/new.bin");
  mem_free(fs);
}

TEST(Paths, SystemNamesBecomeLatin1WhereTheyCan) {
  struct Case {
    const char* system;
    const char* script;
  } cases[] = {
      {"plain/a.vxa", "plain/a.vxa"},
      {"caf\xC3\xA9/\xC3\xA4.vxa", "caf\xE9/\xE4.vxa"},          // Latin-1 letters
      {"\xD0\xB6/caf\xC3\xA9.vxa", "\xD0\xB6/caf\xC3\xA9.vxa"},  // one letter beyond: all kept
      {"bad\xE9name", "bad\xE9name"},                            // not UTF-8: kept
  };
  for (const Case& c : cases) EXPECT_EQ(os_fs_to_name(c.system), c.script) << c.system;
  // Names kept as their bytes are found as they are, also without regard to
  // case; Latin-1 names as before.
  vxtest::TempDir dir;
  std::string beyond = dir.write("\xD0\xBF\xD0\xB0/F\xD0\xB6.vxa", "x");
  std::string latin = dir.write("caf\xC3\xA9.vxa", "y");
  for (const auto& [script, want] : {std::pair{dir.path() + "/\xD0\xBF\xD0\xB0/F\xD0\xB6.vxa", beyond},
                                     {dir.path() + "/\xD0\xBF\xD0\xB0/f\xD0\xB6.VXA", beyond},
                                     {dir.path() + "/caf\xE9.vxa", latin}}) {
    char* fs = os_to_fs_path(script.c_str());
    EXPECT_EQ(std::string(fs), want) << script;
    mem_free(fs);
    EXPECT_EQ(os_file_exists(script.c_str()), 1);
  }
  EXPECT_EQ(os_file_exists(dir.file("none").c_str()), 0);
}

TEST(Paths, JoinFullPathAndChangeDir) {
  char buf[16] = "a";
  EXPECT_EQ(os_add_part(buf, "b", sizeof buf), 1);
  EXPECT_STREQ(buf, "a/b");
  std::strcpy(buf, "a/");
  os_add_part(buf, "c", sizeof buf);
  EXPECT_STREQ(buf, "a/c");
  buf[0] = 0;
  os_add_part(buf, "d", sizeof buf);
  EXPECT_STREQ(buf, "d");
  EXPECT_EQ(os_add_part(buf, "much-too-long-component", sizeof buf), 0);
  EXPECT_STREQ(buf, "d");

  vxtest::TempDir dir;
  char* previous = os_change_dir(dir.path().c_str());
  ASSERT_NE(previous, nullptr);
  char full[1024];
  ASSERT_EQ(os_full_path("x.vxa", full, sizeof full), 1);
  char real_dir[1024];
  ASSERT_NE(::realpath(dir.path().c_str(), real_dir), nullptr);
  EXPECT_EQ(std::string(full), std::string(real_dir) + "/x.vxa");
  char* back = os_change_dir(previous);
  EXPECT_EQ(std::string(back), std::string(real_dir));
  mem_free(back);
  mem_free(previous);
}

}  // namespace

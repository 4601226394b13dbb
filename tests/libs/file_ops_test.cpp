// Making, deleting, copying, renaming and launching through the dos library,
// on trees the tests make: protected files, links that lead outside (which
// must survive), named pipes, names beyond Latin-1, and the callbacks'
// answers.
#include "libs/file_ops.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "core/applet.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/startup.h"
#include "libs/libs.h"
#include "support/library_harness.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace fs = std::filesystem;

namespace {

using vxtest::Arg;
using vxtest::read_file;

// What the callback was asked, and what it answers.
struct Asked {
  int action;
  std::string file, source, destination, userdata;
  double copied = -1, filesize = -1;
  int copiedType = -1;
};
std::vector<Asked> g_asked;
std::function<int(const Asked&)> g_answer;  // returns the number to answer; -100 answers a text

std::string field_text(vxVMState* L, const char* name) {
  vm_push_string(L, name);
  vm_get_table(L, 1);
  std::string s = vm_type(L, -1) == VM_TSTRING ? vm_to_string(L, -1) : "";
  vm_pop(L, 1);
  return s;
}

int callback(vxVMState* L) {
  Asked a;
  vm_push_string(L, "action");
  vm_get_table(L, 1);
  a.action = int(vm_to_number(L, -1));
  vm_pop(L, 1);
  a.file = field_text(L, "file");
  a.source = field_text(L, "source");
  a.destination = field_text(L, "destination");
  a.userdata = field_text(L, "userdata");
  vm_push_string(L, "copied");
  vm_get_table(L, 1);
  a.copiedType = vm_type(L, -1);
  a.copied = vm_to_number(L, -1);
  vm_pop(L, 1);
  vm_push_string(L, "filesize");
  vm_get_table(L, 1);
  a.filesize = vm_to_number(L, -1);
  vm_pop(L, 1);
  g_asked.push_back(a);
  int answer = g_answer ? g_answer(a) : 1;
  if (answer == -100) vm_push_string(L, "no number");
  else vm_push_number(L, answer);
  return 1;
}

mode_t mode_of(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct Ops : ::testing::Test {
  vxtest::Player p;
  vxtest::TempDir dir, outside;
  Arg cb = Arg::of_function(callback);
  void SetUp() override {
    g_asked.clear();
    g_answer = nullptr;
    set_end_flag(0);
  }
  void TearDown() override {
    // Leave nothing the TempDirs could not remove.
    for (const auto& e : fs::recursive_directory_iterator(dir.path(), fs::directory_options::skip_permission_denied))
      if (!e.is_symlink()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
  }
  // a tree: top/{f1, sub/{f2, deep/f3}, link -> outside, pipe}
  std::string make_tree(const std::string& root) {
    dir.write(root + "/f1", "one");
    dir.write(root + "/sub/f2", "two");
    dir.write(root + "/sub/deep/f3", "three");
    outside.write("keep.txt", "outside");
    fs::create_directory_symlink(outside.path(), dir.file(root + "/link"));
    EXPECT_EQ(::mkfifo(dir.file(root + "/pipe").c_str(), 0600), 0);
    return dir.file(root);
  }
};

TEST_F(Ops, DeleteFilesAndTrees) {
  EXPECT_EQ(p.call("DeleteFile", {dir.file("missing")}).code, 0);
  EXPECT_EQ(p.call("DeleteFile", {""}).code, 1055);

  std::string top = make_tree("top");
  dir.write("top/caf\xc3\xa9", "latin");
  dir.write("top/\xe6\x97\xa5", "cjk");
  fs::create_symlink(dir.file("gone"), dir.file("top/dangling"));
  // A trailing separator keeps the directory and deletes what it holds.
  EXPECT_EQ(p.call("DeleteFile", {top + "/"}).code, 0);
  EXPECT_TRUE(fs::exists(top));
  EXPECT_TRUE(fs::is_empty(top));
  EXPECT_EQ(read_file(outside.file("keep.txt")), "outside");  // the link went, not what it led to

  make_tree("top2");
  EXPECT_EQ(p.call("DeleteFile", {dir.file("top2")}).code, 0);
  EXPECT_FALSE(fs::exists(dir.file("top2")));
  EXPECT_TRUE(fs::exists(outside.file("keep.txt")));

  // A link named directly is a leaf too.
  fs::create_directory_symlink(outside.path(), dir.file("dirlink"));
  EXPECT_EQ(p.call("DeleteFile", {dir.file("dirlink")}).code, 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("dirlink"))));
  EXPECT_TRUE(fs::exists(outside.file("keep.txt")));

  // A protected file stays without a callback, and so does its directory.
  std::string locked = dir.write("keep/locked", "x");
  dir.write("keep/free", "y");
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  EXPECT_EQ(p.call("DeleteFile", {dir.file("keep")}).code, 0);
  EXPECT_TRUE(fs::exists(locked));
  EXPECT_FALSE(fs::exists(dir.file("keep/free")));
}

TEST_F(Ops, DeleteCallbackAnswers) {
  struct Case {
    int unprotect, status;  // the answers
    bool gone;
    mode_t mode;  // when it stays
  } cases[] = {
      {0, 0, false, 0400},   // skipped
      {1, 0, true, 0},       // unprotected and deleted
      {-1, 0, false, 0400},  // the whole command ends, without an error
      {1, 1, false, 0600},   // unprotected (owner write only, never 0644), then the status answer aborts
  };
  for (const auto& c : cases) {
    std::string f = dir.write("d/locked", "x");
    ASSERT_EQ(::chmod(f.c_str(), 0400), 0);
    g_asked.clear();
    g_answer = [&](const Asked& a) { return a.action == 1 ? c.unprotect : c.status; };
    EXPECT_EQ(p.call("DeleteFile", {f, cb, "mine"}).code, 0);
    EXPECT_EQ(fs::exists(f), !c.gone) << c.unprotect << c.status;
    if (!c.gone) {
      EXPECT_EQ(mode_of(f), c.mode) << c.unprotect << c.status;
    }
    ASSERT_FALSE(g_asked.empty());
    EXPECT_EQ(g_asked[0].action, p.constant("DELETEFILE_UNPROTECT"));
    EXPECT_EQ(g_asked[0].file.substr(g_asked[0].file.size() - 9), "/d/locked");
    EXPECT_EQ(g_asked[0].userdata, "mine");
    if (c.unprotect == 1) {
      ASSERT_EQ(g_asked.size(), 2u);
      EXPECT_EQ(g_asked[1].action, p.constant("DELETEFILE_STATUS"));
    }
    ::chmod(f.c_str(), 0644);
  }
  // A status answer of 1 keeps a file; the directory is asked about too.
  dir.write("t/a", "a");
  g_asked.clear();
  g_answer = [](const Asked& a) { return a.file.size() > 2 && a.file.substr(a.file.size() - 2) == "/a" ? 1 : 0; };
  EXPECT_EQ(p.call("DeleteFile", {dir.file("t"), cb}).code, 0);
  EXPECT_TRUE(fs::exists(dir.file("t/a")));
  ASSERT_EQ(g_asked.size(), 2u);
  EXPECT_EQ(g_asked[1].file.substr(g_asked[1].file.size() - 2), "/t");
  EXPECT_EQ(p.call("DeleteFile", {dir.file("t"), 5}).code, 1185);
}

TEST_F(Ops, CopyTrees) {
  std::string a = make_tree("a");
  dir.write("a/\xe6\x97\xa5.txt", "cjk");
  ASSERT_EQ(::chmod(dir.file("a/f1").c_str(), 0640), 0);
  // A directory's contents go straight into the destination, which is made
  // with all its missing parents.
  EXPECT_EQ(p.call("CopyFile", {a, dir.file("b/c")}).code, 0);
  std::string b = dir.file("b/c");
  EXPECT_EQ(read_file(b + "/f1"), "one");
  EXPECT_EQ(mode_of(b + "/f1"), 0640u);
  EXPECT_EQ(read_file(b + "/sub/deep/f3"), "three");
  EXPECT_EQ(read_file(b + "/\xe6\x97\xa5.txt"), "cjk");
  struct stat from, to;
  ASSERT_EQ(::stat((a + "/f1").c_str(), &from), 0);
  ASSERT_EQ(::stat((b + "/f1").c_str(), &to), 0);
  EXPECT_EQ(to.st_mtime, from.st_mtime);
  // The link is copied as a link; the pipe is no file to copy.
  EXPECT_TRUE(fs::is_symlink(b + "/link"));
  EXPECT_EQ(fs::read_symlink(b + "/link"), outside.path());
  EXPECT_FALSE(fs::exists(fs::symlink_status(b + "/pipe")));
  EXPECT_EQ(read_file(outside.file("keep.txt")), "outside");

  struct Case {
    std::vector<Arg> args;
    int code;
  } cases[] = {
      {{a, dir.file("x"), "name"}, 1055},  // a directory with a new name
      {{a, a + "/sub/inside"}, 1055},      // the destination inside the source
      {{a, a}, 1055},
      {{a + "/f1", a}, 1055},  // a file onto itself
      {{"", ""}, 1055},
      {{dir.file("none"), dir.file("y")}, 1286},
  };
  for (const auto& c : cases) EXPECT_EQ(p.call("CopyFile", c.args).code, c.code) << c.args[1].text;
  EXPECT_FALSE(fs::exists(a + "/sub/inside"));
  EXPECT_EQ(read_file(a + "/f1"), "one");

  // One file, under a new name; onto a write-protected file nothing is copied.
  EXPECT_EQ(p.call("CopyFile", {a + "/f1", dir.file("one"), "renamed.txt"}).code, 0);
  EXPECT_EQ(read_file(dir.file("one/renamed.txt")), "one");
  std::string locked = dir.write("one/f1", "old");
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  EXPECT_EQ(p.call("CopyFile", {a + "/f1", dir.file("one")}).code, 0);
  EXPECT_EQ(read_file(locked), "old");
}

TEST_F(Ops, CopyCallbackAnswers) {
  std::string big(40000, 'b');
  std::string src = dir.write("src/big.bin", big);
  std::string dst = dir.file("dst");
  // Progress comes as numbers after every block; 1 aborts and leaves no
  // partial file behind.
  g_answer = [](const Asked& a) { return a.action == 0 && a.copied >= 16384 ? 1 : 0; };
  EXPECT_EQ(p.call("CopyFile", {src, dst, nullptr, cb, "ud"}).code, 0);
  EXPECT_FALSE(fs::exists(dst + "/big.bin"));
  ASSERT_EQ(g_asked.size(), 1u);
  EXPECT_EQ(g_asked[0].action, p.constant("COPYFILE_STATUS"));
  EXPECT_EQ(g_asked[0].copied, 16384);
  EXPECT_EQ(g_asked[0].copiedType, VM_TNUMBER);
  EXPECT_EQ(g_asked[0].filesize, 40000);
  EXPECT_EQ(g_asked[0].userdata, "ud");
  EXPECT_EQ(g_asked[0].source.substr(g_asked[0].source.size() - 7), "big.bin");

  g_asked.clear();
  g_answer = [](const Asked&) { return 0; };
  EXPECT_EQ(p.call("CopyFile", {src, dst, nullptr, cb}).code, 0);
  EXPECT_EQ(read_file(dst + "/big.bin"), big);
  EXPECT_EQ(g_asked.size(), 3u);
  EXPECT_EQ(g_asked.back().copied, 40000);

  // An existing destination: OVERWRITE answers 0 (skip), -1 (end), other (go
  // on); a protected one is then asked about with UNPROTECT.
  dir.write("dst/big.bin", "old");
  for (int answer : {0, -1}) {
    g_asked.clear();
    g_answer = [&](const Asked& a) { return a.action == 1 ? answer : 0; };
    EXPECT_EQ(p.call("CopyFile", {src, dst, nullptr, cb}).code, 0);
    EXPECT_EQ(read_file(dst + "/big.bin"), "old");
    ASSERT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(g_asked[0].action, p.constant("COPYFILE_OVERWRITE"));
  }
  ASSERT_EQ(::chmod((dst + "/big.bin").c_str(), 0400), 0);
  g_asked.clear();
  g_answer = [](const Asked&) { return 5; };
  EXPECT_EQ(p.call("CopyFile", {src, dst, nullptr, cb}).code, 0);
  EXPECT_EQ(read_file(dst + "/big.bin"), big);
  ASSERT_GE(g_asked.size(), 2u);
  EXPECT_EQ(g_asked[1].action, p.constant("COPYFILE_UNPROTECT"));
  EXPECT_EQ(g_asked[1].source, "");  // UNPROTECT names the destination only

  // A progress answer that is no number ends the copy with 1190.
  g_answer = [](const Asked& a) { return a.action == 0 ? -100 : 1; };
  EXPECT_EQ(p.call("CopyFile", {src, dir.file("dst2"), nullptr, cb}).code, 1190);
  EXPECT_FALSE(fs::exists(dir.file("dst2/big.bin")));
  EXPECT_EQ(p.call("CopyFile", {src, dst, nullptr, "x"}).code, 1185);
}

TEST_F(Ops, RenameAndMakeDirectory) {
  std::string a = dir.write("dir/a.txt", "a");
  // Rename stays in the old file's directory.
  EXPECT_EQ(p.call("Rename", {a, "other/b.txt"}).code, 0);
  EXPECT_EQ(read_file(dir.file("dir/b.txt")), "a");
  EXPECT_EQ(p.call("Rename", {dir.file("dir/none"), "c"}).code, 1145);
  EXPECT_EQ(p.call("Rename", {"", "c"}).code, 1055);
  EXPECT_EQ(p.call("Rename", {a, ""}).code, 1055);

  EXPECT_EQ(p.call("MakeDirectory", {dir.file("m/n/o")}).code, 0);
  EXPECT_TRUE(fs::is_directory(dir.file("m/n/o")));
  EXPECT_EQ(mode_of(dir.file("m/n")) & 0777, 0755u & ~0u);
  EXPECT_EQ(p.call("MakeDirectory", {dir.file("m/n/o")}).code, 0);
  EXPECT_EQ(p.call("MakeDirectory", {dir.file("dir/b.txt/x")}).code, 1084);
  EXPECT_EQ(p.call("MakeDirectory", {""}).code, 1055);
}

TEST_F(Ops, CommandLinesSplitByTheQuoteRule) {
  struct Case {
    const char* line;
    int code;
    const char* program;
    std::vector<std::string> args;
  } cases[] = {
      {"prog", 0, "prog", {}},
      {"prog  a b", 0, "prog", {"a", "b"}},
      {"\"my prog\" file.txt", 0, "my prog", {"file.txt"}},
      {"\"my prog\" \"a b\" c", 0, "my prog", {"a b", "c"}},
      {"prog $(rm -rf x);ls", 0, "prog", {"$(rm", "-rf", "x);ls"}},  // no shell: words stay words
      {"\"never closed", 1055, "", {}},
      {"\"", 1055, "", {}},
      {"prog \"open", 1055, "", {}},
      {"", 1055, "", {}},
  };
  for (const auto& c : cases) {
    std::string program;
    std::vector<std::string> args;
    EXPECT_EQ(split_command_line(c.line, &program, &args), c.code) << c.line;
    if (c.code) continue;
    EXPECT_EQ(program, c.program) << c.line;
    EXPECT_EQ(args, c.args) << c.line;
  }
}

// The arguments a fake program or opener recorded, each ended by a zero byte.
std::string recorded(std::initializer_list<const char*> words) {
  std::string r;
  for (const char* w : words) r.append(w, std::strlen(w) + 1);
  return r;
}

// What a program started by Run writes to a file, once the file holds the
// words wanted (the program runs on after Run returns) or a minute passed.
std::string wait_for_file(const std::string& path, const std::string& wanted) {
  vxtest::wait_until([&] { return fs::exists(path) && read_file(path) == wanted; }, vxtest::kPatientMs, 10);
  return fs::exists(path) ? read_file(path) : "";
}

TEST_F(Ops, LaunchesAndTemporaryFiles) {
  // A fake opener first on PATH and a program whose name has a blank: each
  // records its arguments, and the opener fails for one document.
  vxtest::TempDir bin;
  const char* record = "for a in \"$@\"; do printf '%s\\0' \"$a\"; done >> \"$0.log\"\n";
  std::string opener = bin.write(
      "xdg-open", std::string("#!/bin/sh\n") + record + "[ \"$1\" = \"$VX_FAILING_DOCUMENT\" ] && exit 4\nexit 0\n");
  std::string program = bin.write("my prog", std::string("#!/bin/sh\nsleep 0.2\n") + record);
  ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.path() + ":" + old_path).c_str(), 1);

  // Execute waits for the program, which gets every argument as an element
  // of its own; nothing is a shell's.
  EXPECT_EQ(p.call("Execute", {"\"" + program + "\" one \"two words\" $(x);y"}).code, 0);
  EXPECT_EQ(read_file(program + ".log"), recorded({"one", "two words", "$(x);y"}));
  EXPECT_EQ(p.call("Execute", {"\"my missing prog\" x"}).code, 1025);
  EXPECT_STREQ(get_error_string(), "my missing prog");
  EXPECT_EQ(p.call("Run", {"\"open"}).code, 1055);

  // A document goes to the opener by its absolute path, without arguments;
  // under Execute the opener's failure is the launch's.
  std::string doc = dir.write("notes.txt", "x"), bad = dir.write("bad.txt", "x");
  ::setenv("VX_FAILING_DOCUMENT", bad.c_str(), 1);
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  EXPECT_EQ(p.call("Execute", {"notes.txt extra"}).code, 0);
  EXPECT_EQ(p.call("Execute", {"bad.txt"}).code, 1025);
  ASSERT_EQ(::chdir(cwd), 0);
  std::free(cwd);
  EXPECT_EQ(read_file(opener + ".log"), recorded({doc.c_str(), bad.c_str()}));
  fs::remove(opener + ".log");

  // A program linked into the applet is copied out once, keeping its
  // extension, never made executable, so the opener gets it; Run does not
  // wait for it.
  std::string container = dir.write("app.vxa", "HEADERscript-bodyTRAILER");
  std::strcpy(p.config->scriptPath, container.c_str());
  auto* linked = static_cast<vxLinkedFile*>(mem_alloc(sizeof(vxLinkedFile), 1));
  std::strcpy(linked->name, "tools/helper.sh");
  linked->offset = 6;
  linked->size = 11;
  p.applet->linkedFiles = linked;
  EXPECT_EQ(p.call("Run", {"tools/helper.sh arg"}).code, 0);
  std::string copy = get_error_string();
  EXPECT_EQ(copy.substr(copy.size() - 3), ".sh");
  EXPECT_EQ(read_file(copy), "script-body");
  EXPECT_EQ(mode_of(copy), 0600u);
  EXPECT_EQ(wait_for_file(opener + ".log", recorded({copy.c_str()})), recorded({copy.c_str()}));
  EXPECT_EQ(p.call("Execute", {"tools/helper.sh"}).code, 0);
  EXPECT_EQ(std::string(get_error_string()), copy);
  ::setenv("PATH", old_path.c_str(), 1);
  std::string private_dir = fs::path(copy).parent_path();

  auto t1 = p.call("GetTempFileName"), t2 = p.call("GetTempFileName");
  ASSERT_EQ(t1.code, 0);
  EXPECT_NE(t1[0].text, t2[0].text);
  EXPECT_EQ(fs::path(t1[0].text).parent_path(), private_dir);
  EXPECT_EQ(mode_of(t1[0].text), 0600u);
  EXPECT_EQ(mode_of(private_dir), 0700u);
  // The run's end removes the files and the directory.
  free_dos_objects();
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(t1[0].text));
  temp_files_delete_all();
  EXPECT_FALSE(fs::exists(private_dir));
}

}  // namespace

namespace {

// Output that the system refuses (a full disk; here the file size limit, in
// a child) fails the copy, the packing and the unpacking with 1005, and the
// partial copy is removed, instead of passing for success.
TEST_F(Ops, RefusedOutputFailsCopiesAndPackedFiles) {
  std::string data;
  uint32_t x = 12345;
  for (int i = 0; i < 40000; ++i) data += char((x = x * 1103515245u + 12345u) >> 24);  // does not pack
  std::string src = dir.write("src/big.bin", data);
  ASSERT_EQ(p.call("CompressFile", {src, dir.file("big.vxpk")}).code, 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {8192, 8192};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    int bits = 0;
    bits |= p.call("CopyFile", {src, dir.file("dst")}).code == 1005 ? 1 : 0;
    bits |= !fs::exists(dir.file("dst/big.bin")) ? 2 : 0;
    bits |= p.call("CompressFile", {src, dir.file("again.vxpk")}).code == 1005 ? 4 : 0;
    bits |= p.call("DecompressFile", {dir.file("big.vxpk"), dir.file("out.bin")}).code == 1005 ? 8 : 0;
    ::_exit(bits);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1 | 2 | 4 | 8);
}

}  // namespace

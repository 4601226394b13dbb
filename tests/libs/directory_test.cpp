// Directories, file information, dates, paths, CRC-32, virtual files and
// packed files of the dos library, on trees the tests make (dates in UTC).
#include "libs/directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>

#include "support/library_harness.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

using vxtest::Arg;
using vxtest::read_file;

// Runs the code in a separate interpreter, so that its zlib can check the library from outside.
// The extra arguments arrive as sys.argv[1] onward. A nonzero exit is recorded as a failure
// together with the error output, but the printed text is still returned and the caller goes on.
std::string python(const std::string& code, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  vxtest::ProcessResult r = vxtest::run_process(argv);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return r.out;
}

// The structure takes the access time first, in whole seconds. A failed assertion leaves only this
// helper, not the test that called it.
void set_times(const std::string& path, time_t access, time_t modification) {
  struct utimbuf t = {access, modification};
  ASSERT_EQ(::utime(path.c_str(), &t), 0);
}

// Each test gets its own player and its own temporary directory, as gtest builds a new fixture
// object for every test.
struct Dirs : ::testing::Test {
  vxtest::Player p;
  vxtest::TempDir dir;
  // The tests compare date texts with fixed epoch seconds, and the pairs agree only in UTC. tzset
  // makes the C library take up the changed variable.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // Gathers the values of a list and drops their keys, for listings whose order is not fixed. A
  // set hides duplicates, and the empty string behind the last name counts as a member, so
  // expected sets must contain it.
  std::set<std::string> names(const Arg& list) {
    std::set<std::string> out;
    for (const auto& f : list.fields) out.insert(f.second.text);
    return out;
  }
};

TEST_F(Dirs, PathPartsTable) {
  struct Case {
    const char* fn;
    std::vector<Arg> args;
    // Null marks the row whose expected text is too long to write out; the loop builds it.
    const char* result;
  } cases[] = {
      {"PathPart", {"dir/sub/file.txt"}, "dir/sub/"},
      {"PathPart", {"file.txt"}, ""},
      {"PathPart", {"/file"}, "/"},
      {"PathPart", {"./file"}, "./"},
      {"PathPart", {"a\\b.txt"}, "a\\"},
      {"FilePart", {"dir/file"}, "file"},
      {"FilePart", {"dir/"}, ""},
      {"FilePart", {"vol:file"}, "file"},
      {"FullPath", {"dir", "file"}, "dir/file"},
      {"FullPath", {"dir/", "file"}, "dir/file"},
      {"FullPath", {"", "file"}, "file"},
      {"FullPath", {std::string(3000, 'd'), "f"}, nullptr},
  };
  for (const auto& c : cases) {
    auto r = p.call(c.fn, c.args);
    // Stops here on an error, because the next check reads the first result.
    ASSERT_EQ(r.code, 0) << c.fn;
    // Paths are never cut, however long.
    std::string want = c.result ? c.result : std::string(3000, 'd') + "/f";
    EXPECT_EQ(r[0].text, want) << c.fn << " " << c.args[0].text;
  }
}

// The expected order shows how names compare. "_x" comes first because the underscore sorts before
// lower-case letters, though after upper-case ones. "a10" comes before "A2" because digits compare
// as characters, '1' before '2', not as numbers.
TEST_F(Dirs, ListingsAreSortedWithoutRegardToCase) {
  for (const char* n : {"b", "C", "a10", "A2", "_x"}) dir.write(n, "x");
  for (const char* n : {"Zed", "alpha", "Beta"}) ASSERT_TRUE(std::filesystem::create_directory(dir.file(n)));
  // A table that already held more items keeps the ones behind the list.
  Arg lister = p.load_function(R"(.function main params=1
  MAKETABLE r1
  SETINDEX r1 #6 "kept"
  MAKETABLE r2
  GETGLOBALVAR r3 "readdirectory"
  COPY r4 r0
  COPY r5 r1
  COPY r6 r2
  CALL r3 4 3
  RETURN r1 5
.end
)");
  // The script receives the path in r0 and returns r1 to r4: the two tables, then the two counts,
  // which the call left in r3 and r4.
  auto r = p.call_value(lister, {dir.path()});
  ASSERT_EQ(r.code, 0);
  std::vector<std::string> files, dirs;
  // Five names fill #0 to #4, the empty string stands at #5, and the item stored beforehand is
  // still at #6.
  for (int i = 0; i < 7; ++i) files.push_back(r[0]["#" + std::to_string(i)].text);
  for (int i = 0; i < 4; ++i) dirs.push_back(r[1]["#" + std::to_string(i)].text);
  EXPECT_EQ(files, (std::vector<std::string>{"_x", "a10", "A2", "b", "C", "", "kept"}));
  EXPECT_EQ(dirs, (std::vector<std::string>{"alpha", "Beta", "Zed", ""}));
  // The counts leave out the empty string that ends each list.
  EXPECT_EQ(r[2].number, 5);
  EXPECT_EQ(r[3].number, 3);
}

TEST_F(Dirs, ListingsAndScans) {
  for (const char* n : {"B", "a", "C"}) dir.write(n, "x");
  vxtest::TempDir empty;
  // The subdirectory is made further down, so this first listing finds three files and no
  // directories.
  auto r = p.call("ReadDirectory", {dir.path(), Arg::table({}), Arg::table({})});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r[0].number, 3);
  EXPECT_EQ(r[1].number, 0);
  // The harness hands back copies of the tables, so list a table a script
  // function keeps: ReadDirectory through a script, with sort flag 0.
  Arg lister = p.load_function(R"(.function main params=1
  MAKETABLE r1
  MAKETABLE r2
  GETGLOBALVAR r3 "readdirectory"
  COPY r4 r0
  COPY r5 r1
  COPY r6 r2
  LOADSMALL r7 0
  CALL r3 5 3
  RETURN r1 5
.end
)");
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("sub")));
  auto listed = p.call_value(lister, {dir.path()});
  ASSERT_EQ(listed.code, 0);
  // With sort flag 0 the order is whatever the scan delivers, so the names are compared as a set.
  EXPECT_EQ(names(listed[0]), (std::set<std::string>{"a", "B", "C", ""}));
  EXPECT_EQ(listed[0]["#3"].text, "");  // the empty string behind the last name
  EXPECT_EQ(listed[1]["#0"].text, "sub");
  EXPECT_EQ(listed[1]["#1"].text, "");
  EXPECT_EQ(listed[2].number, 3);
  EXPECT_EQ(listed[3].number, 1);
  // The path of a plain file and a missing path give different codes, and a number in place of a
  // table gives a third.
  EXPECT_EQ(p.call("ReadDirectory", {dir.file("a"), Arg::table({}), Arg::table({})}).code, 1250);
  EXPECT_EQ(p.call("ReadDirectory", {dir.file("none"), Arg::table({}), Arg::table({})}).code, 1286);
  EXPECT_EQ(p.call("ReadDirectory", {dir.path(), 1, Arg::table({})}).code, 1140);

  // With nullptr as the id the call makes a handle and returns it in h[0]; the later calls name
  // the scan by it. Further down the caller picks the number 7 instead.
  auto h = p.call("OpenDirectory", {nullptr, dir.path()});
  ASSERT_EQ(h.code, 0);
  std::set<std::string> seen;
  for (;;) {
    auto e = p.call("NextDirectoryEntry", {h[0]});
    ASSERT_EQ(e.code, 0);
    // The end of the scan is a successful call without results, not an error code.
    if (e.values.empty()) break;
    seen.insert(e[0]["name"].text);
    bool is_dir = e[0]["name"].text == "sub";
    EXPECT_EQ(e[0]["type"].number, is_dir ? 1 : 0);
    EXPECT_EQ(e[0]["size"].kind, is_dir ? Arg::NIL : Arg::NUMBER);  // directories have no size
  }
  // The entries "." and ".." would show up here if the scan passed them on.
  EXPECT_EQ(seen, (std::set<std::string>{"a", "B", "C", "sub"}));
  // After the last entry it keeps answering nothing.
  EXPECT_TRUE(p.call("NextDirectoryEntry", {h[0]}).values.empty());
  EXPECT_EQ(p.call("CloseDirectory", {h[0]}).code, 0);
  // A closed handle and a number that was never opened are told apart by their codes.
  EXPECT_EQ(p.call("NextDirectoryEntry", {h[0]}).code, 1041);
  EXPECT_EQ(p.call("NextDirectoryEntry", {7}).code, 1318);
  ASSERT_EQ(p.call("OpenDirectory", {7, dir.path()}).code, 0);
  ASSERT_EQ(p.call("OpenDirectory", {7, empty.path()}).code, 0);  // closes the first 7
  // The handle was closed above, so only the second 7 may remain; 2 would mean that reopening an
  // id leaks the scan it replaces.
  EXPECT_EQ(count_directory_handles(), 1);
  EXPECT_TRUE(p.call("NextDirectoryEntry", {7}).values.empty());
  EXPECT_EQ(p.call("OpenDirectory", {8, dir.file("a")}).code, 1250);
  EXPECT_EQ(p.call("OpenDirectory", {8, dir.file("none")}).code, 1286);
}

TEST_F(Dirs, InformationAndDates) {
  std::string f = dir.write("f.txt", "12345");
  ASSERT_EQ(::chmod(f.c_str(), 0754), 0);
  // Both times are set to the same known second, so the texts below can be compared exactly.
  set_times(f, 1204725789, 1204725789);  // 05-Mar-2008 14:03:09
  auto a = p.call("GetFileAttributes", {f});
  ASSERT_EQ(a.code, 0);
  // The temporary directory's name differs from run to run, so only the end of the path is
  // compared.
  EXPECT_EQ(a[0]["path"].text.substr(a[0]["path"].text.size() - 6), "/f.txt");
  EXPECT_EQ(a[0]["type"].number, 0);
  EXPECT_EQ(a[0]["size"].number, 5);
  // Mode 0754 has six permission bits set, and the expected value is the sum of six single-bit
  // flags, 6667.
  EXPECT_EQ(a[0]["flags"].number, 1 + 2 + 8 + 512 + 2048 + 4096);
  EXPECT_EQ(a[0]["time"].text, "05-Mar-2008 14:03:09");
  EXPECT_EQ(a[0]["lastaccesstime"].text, "05-Mar-2008 14:03:09");
  auto d = p.call("GetFileAttributes", {dir.path()});
  EXPECT_EQ(d[0]["type"].number, 1);
  EXPECT_EQ(d[0]["size"].kind, Arg::NIL);
  EXPECT_EQ(p.call("GetFileAttributes", {dir.file("none")}).code, 1286);

  // The rows run in order on one file, and each lists the times the file must have afterwards. A
  // refused row therefore repeats the times of the row before it, which shows that a failed call
  // left them alone. Inserting or moving a row means adjusting those behind it.
  struct Case {
    std::vector<std::pair<std::string, Arg>> fields;
    int code;
    time_t mtime, atime;
  } cases[] = {
      {{{"time", "31-dec-1999 23:59:59"}}, 0, 946684799, 1204725789},  // keeps the access time
      {{{"lastaccesstime", "01-Jan-2000 00:00:00"}}, 0, 946684799, 946684800},
      {{{"time", "1-Jan-2000 00:00:00"}}, 1285, 946684799, 946684800},  // the dash must stand at position 2
      {{{"time", "32-Jan-2000 00:00:00"}}, 1285, 946684799, 946684800},
      {{{"time", "01-Foo-2000 00:00:00"}}, 1285, 946684799, 946684800},
      {{{"time", "01-Jan-2000 24:00:00"}}, 1285, 946684799, 946684800},
      {{{"time", "01-"}}, 1285, 946684799, 946684800},  // too short to hold the fields
      {{{"time", "01-Jan-2000 00:00:0"}}, 1285, 946684799, 946684800},
      {{{"time", 5}}, 1247, 946684799, 946684800},
      {{{"flags", "x"}}, 1189, 946684799, 946684800},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p.call("SetFileAttributes", {f, Arg::table(c.fields)}).code, c.code) << c.fields[0].second.text;
    struct stat st;
    // The times are read with stat and not through the library, so an error shared by its reading
    // and writing code cannot hide.
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, c.mtime) << c.fields[0].second.text;
    EXPECT_EQ(st.st_atime, c.atime) << c.fields[0].second.text;
  }
  // Flags apply at once; a bad date after them leaves them set.
  EXPECT_EQ(
      p.call("SetFileAttributes", {f, Arg::table({{"flags", p.constant("FILEATTR_NORMAL") + 0x4000}, {"time", "bad"}})})
          .code,
      1285);
  struct stat st;
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  // The call returned 1285, yet the mode went from 0754 to 0644: a failing call is not rolled
  // back. The mask drops the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(p.call("SetFileAttributes", {f, 3}).code, 1140);
  EXPECT_EQ(p.call("SetFileAttributes", {dir.file("none"), Arg::table({})}).code, 1286);
}

TEST_F(Dirs, ExistenceSizeAndKind) {
  std::string f = dir.write("f", "abc");
  // A pipe is neither a plain file nor a directory, and the last row expects Exists to answer 0
  // for it.
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  struct Case {
    const char* fn;
    std::string path;
    int code;
    double result;
  } cases[] = {
      {"Exists", f, 0, 1},
      {"Exists", dir.path(), 0, 1},
      {"Exists", dir.file("none"), 0, 0},
      {"Exists", "", 1055, 0},
      {"FileSize", f, 0, 3},
      {"FileSize", dir.file("none"), 0, -1},
      {"FileSize", "", 1055, 0},
      {"IsDirectory", dir.path(), 0, 1},
      {"IsDirectory", f, 0, 0},
      {"IsDirectory", dir.file("none"), 1286, 0},
      {"Exists", dir.file("pipe"), 0, 0},
  };
  for (const auto& c : cases) {
    auto r = p.call(c.fn, {c.path});
    EXPECT_EQ(r.code, c.code) << c.fn << " " << c.path;
    // A failed call has no result to compare; the result column of such rows is only a filler.
    if (!c.code) {
      EXPECT_EQ(r[0].number, c.result) << c.fn << " " << c.path;
    }
  }
}

TEST_F(Dirs, CurrentDirectoryVolumesAndPatterns) {
  // The working directory belongs to the whole process, so it is saved here and restored before
  // the test ends. Passing null makes getcwd allocate the buffer, which is freed below.
  char* before = ::getcwd(nullptr, 0);
  ASSERT_EQ(p.call("ChangeDirectory", {dir.path()}).code, 0);
  // The temporary path may lead through a symbolic link, while the reported directory is the
  // resolved one, so the comparison needs the resolved form.
  char* real = ::realpath(dir.path().c_str(), nullptr);
  EXPECT_EQ(p.call("GetCurrentDirectory")[0].text, real);
  EXPECT_EQ(p.call("ChangeDirectory", {dir.file("none")}).code, 0);  // never an error
  EXPECT_EQ(p.call("GetCurrentDirectory")[0].text, real);
  EXPECT_EQ(::chdir(before), 0);
  std::free(real);
  std::free(before);
  // These volume and pattern calls answer with fixed values here, and the test pins them: a set
  // text, 0 free space and no match. Only an empty volume name is an error.
  EXPECT_EQ(p.call("GetVolumeName", {"/"})[0].text, "unimplemented");
  EXPECT_EQ(p.call("GetVolumeName", {""}).code, 1055);
  EXPECT_EQ(p.call("GetVolumeInfo", {"/", p.constant("FREESPACE")})[0].number, 0);
  EXPECT_EQ(p.call("GetVolumeInfo", {"", 0}).code, 1055);
  EXPECT_EQ(p.call("MatchPattern", {"a.txt", "#?.txt"})[0].number, 0);
}

TEST_F(Dirs, Crc32AgreesWithZlib) {
  std::string check = dir.write("check", "123456789");
  // This is the published CRC-32 check value for the text "123456789", 0xCBF43926. A double holds
  // every 32-bit value exactly, so comparing for equality is sound.
  EXPECT_EQ(p.call("CRC32", {check})[0].number, 3421780262.0);
  std::string big = dir.file("big");
  // The fixed seed gives the same bytes on every run. The odd size means that reading in
  // even-sized blocks ends with a partial block.
  python("import random; random.seed(3); open(__import__('sys').argv[1],'wb').write(random.randbytes(300001))", {big});
  double want = std::stod(python("import zlib,sys; print(zlib.crc32(open(sys.argv[1],'rb').read()))", {big}));
  EXPECT_EQ(p.call("CRC32", {big})[0].number, want);
  // Nothing creates a file of this name, so 1045 is the answer for a missing file, not for one
  // without content.
  EXPECT_EQ(p.call("CRC32", {dir.file("empty")}).code, 1045);
  EXPECT_EQ(p.call("CRC32", {""}).code, 1055);
}

TEST_F(Dirs, VirtualFilesOpenWindowsOntoTheirContainer) {
  std::string data(200, 0);
  // Each byte holds its own offset, so a window that starts at the wrong place reads visibly wrong
  // data.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i);
  std::string container = dir.write("data.bin", data);
  auto name = p.call("DefineVirtualFile", {"data.bin", 100, 20, "gfx/pic.iff"});
  // The name carries offset, length, the file part of the given name, and the container. The
  // "gfx/" in front of "pic.iff" is dropped.
  EXPECT_EQ(name[0].text, ":::chunk100:20*pic.iff/data.bin");
  auto real = p.call("DefineVirtualFile", {container, 100, 20, "pic.iff"});
  ASSERT_EQ(p.call("OpenFile", {1, real[0]}).code, 0);
  EXPECT_EQ(p.call("FileLength", {1})[0].number, 20);
  EXPECT_EQ(p.call("ReadString", {1, 20})[0].text, data.substr(100, 20));
  EXPECT_EQ(p.call("DefineVirtualFile", {container, 100, 0, "x"}).code, 1055);
  EXPECT_EQ(p.call("DefineVirtualFile", {"", 100, 5, "x"}).code, 1055);
  // The offset is the largest unsigned 32-bit value; it must reach the name neither cut nor
  // negative. The container "c" does not exist, so defining a name does not open it.
  EXPECT_EQ(p.call("DefineVirtualFile", {"c", 4294967295.0, 5, "x"})[0].text, ":::chunk4294967295:5*x/c");
}

TEST_F(Dirs, PackedFilesInteroperateWithZlib) {
  std::string data;
  // Steps of 7 through 26 letters give a, h, o, v, c and so on, repeating after 26 characters, so
  // the data packs well.
  for (int i = 0; i < 50000; ++i) data += char('a' + i * 7 % 26);
  std::string src = dir.write("src.txt", data);
  auto packed = p.call("CompressFile", {src, dir.file("p.vxpk")});
  ASSERT_EQ(packed.code, 0);
  std::string file = read_file(dir.file("p.vxpk"));
  EXPECT_EQ(packed[0].number, double(file.size()));
  // The length is passed explicitly because a string built from the literal alone would end at the
  // first zero byte.
  EXPECT_EQ(file.substr(0, 8), std::string("VXPK\0\0\0\0", 8));
  // Behind the eight header bytes lies an ordinary zlib stream, which a foreign decoder must be
  // able to unpack to the source.
  EXPECT_EQ(python("import zlib,sys; d=open(sys.argv[1],'rb').read(); print(zlib.decompress(d[8:]) == "
                   "open(sys.argv[2],'rb').read())",
                   {dir.file("p.vxpk"), src}),
            "True\n");
  // The other direction: a stream packed elsewhere, with extra bytes behind it. The unpacker has
  // to stop at the end of the stream and ignore the rest.
  python(
      "import zlib,sys; open(sys.argv[2],'wb').write(b'VXPK\\0\\0\\0\\0' + "
      "zlib.compress(open(sys.argv[1],'rb').read()) + b'trailing')",
      {src, dir.file("py.vxpk")});
  auto unpacked = p.call("DecompressFile", {dir.file("py.vxpk"), dir.file("out.txt")});
  ASSERT_EQ(unpacked.code, 0);
  EXPECT_EQ(unpacked[0].number, double(data.size()));
  EXPECT_EQ(read_file(dir.file("out.txt")), data);

  // Packing a file onto itself (also through a link) would destroy it.
  ASSERT_EQ(::symlink(src.c_str(), dir.file("link").c_str()), 0);
  // The second call names the target through a link, so comparing path texts would not be enough
  // to detect that both are one file.
  EXPECT_EQ(p.call("CompressFile", {src, src}).code, 1055);
  EXPECT_EQ(p.call("CompressFile", {src, dir.file("link")}).code, 1055);
  std::string pk = dir.file("p.vxpk");
  EXPECT_EQ(p.call("DecompressFile", {pk, pk}).code, 1055);
  // The refusal must come before the target is opened for writing, as opening would already have
  // emptied the file.
  EXPECT_EQ(read_file(src), data);
  EXPECT_EQ(read_file(pk), file);
  EXPECT_EQ(p.call("DecompressFile", {src, dir.file("o")}).code, 1310);
  // A source without the packed header must be rejected before the output file is created.
  EXPECT_FALSE(std::filesystem::exists(dir.file("o")));
  EXPECT_EQ(p.call("CompressFile", {dir.file("none"), dir.file("o")}).code, 1045);
  EXPECT_EQ(p.call("CompressFile", {src, dir.file("no/such/o")}).code, 1052);
}

}  // namespace

// The files example run by the player: python checks every file it left
// (the copied tree byte for byte, the table file through its own reader,
// the CRC-32 against zlib's) and its report, and the private temporary
// directory of the run is gone from $TMPDIR.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/applet_files.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

const char* kCheck = R"(
import os, struct, sys, zlib
sys.path.insert(0, sys.argv[2])
import serialised
os.chdir(sys.argv[1])
def read(p):
    return open(p, 'rb').read()
assert not os.path.exists('tree'), 'the original tree is still there'
assert sorted(os.listdir('copy')) == ['renamed.txt', 'sub', 'table.vxt'], os.listdir('copy')
assert read('copy/renamed.txt') == b'first line\nsecond line\n'
assert read('copy/sub/data.bin') == struct.pack('>id', 123456789, 2.5) + b'VX'
table = serialised.parse(read('copy/table.vxt'))
assert table == {'name': 'files', 'count': 3.0, 'list': {0.0: 'a', 1.0: 'b'}}, table
report = dict(line.split('=', 1) for line in read('report.txt').decode('latin-1').splitlines())
want = {'line1': 'first line', 'line2': 'second line', 'int': '123456789', 'float': '2.5', 'string': 'VX',
        'table': 'files 3 b', 'files': '2', 'dirs': '1', 'crc': str(zlib.crc32(read('copy/renamed.txt'))),
        'tree exists': '0', 'scratch exists': '1'}
assert report == want, report
print('ok')
)";

TEST(FilesExample, WritesReadsCopiesRenamesListsAndDeletesATree) {
  const std::string applet = std::string(VX_BUILD_DIR) + "/examples/files.vxa";
  ASSERT_TRUE(std::filesystem::exists(applet));
  vxtest::TempDir dir, tmp;
  std::filesystem::copy_file(applet, dir.file("files.vxa"));
  auto run = vxtest::run_process(
      {VX_PLAYER_BINARY, "-DEBUGDEVICE", "con", "files.vxa"},
      {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}, {"TMPDIR", tmp.path()}}, dir.path());
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  auto check = vxtest::run_process({"/usr/bin/python3", "-c", kCheck, dir.path(), std::string(VX_TEST_DATA) + "/libs"});
  EXPECT_EQ(check.out, "ok\n") << check.err;
  // The scratch file lived in the run's private directory, which is gone.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace

namespace {

// An applet that preloads a file beside it and one linked into it, and
// copies a line of each into out.txt.
const char* kPreloads = R"(
.link "inside.txt" "linked line\n"
.function main
  GETGLOBALVAR r10 "openfile"
  LOADSMALL r11 9
  LOADCONST r12 "out.txt"
  LOADCONST r13 #1006
  CALL r10 4 1
  GETGLOBALVAR r10 "readline"
  LOADSMALL r11 6
  CALL r10 2 2
  COPY r0 r10
  GETGLOBALVAR r10 "readline"
  LOADSMALL r11 7
  CALL r10 2 2
  COPY r1 r10
  GETGLOBALVAR r10 "writeline"
  LOADSMALL r11 9
  COPY r12 r0
  CALL r10 3 1
  GETGLOBALVAR r10 "writeline"
  LOADSMALL r11 9
  COPY r12 r1
  CALL r10 3 1
  RETURN r0 1
.end
)";

TEST(FilesExample, FilePreloadsOpenBesideTheAppletAndInsideIt) {
  vxtest::TempDir dir, tmp;
  dir.write("data.txt", "plain line\nmore\n");
  vxasm::PreloadEntry plain, linked, missing;
  plain.type = linked.type = missing.type = 8;  // a file, opened for reading
  plain.id = 6;
  plain.name = "data.txt";
  linked.id = 7;
  linked.name = "inside.txt";
  vxtest::write_applet(dir.file("p.vxa"), kPreloads, false, {plain, linked});
  std::map<std::string, std::string> env = {
      {"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}, {"TMPDIR", tmp.path()}};
  auto run = vxtest::run_process({VX_PLAYER_BINARY, "-DEBUGDEVICE", "con", "p.vxa"}, env, dir.path());
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(vxtest::read_file(dir.file("out.txt")), "plain line\nlinked line\n");

  // A preload of a missing file stops the run with its report.
  missing.id = 8;
  missing.name = "absent.txt";
  vxtest::write_applet(dir.file("m.vxa"), kPreloads, false, {missing});
  auto bad = vxtest::run_process({VX_PLAYER_BINARY, "-DEBUGDEVICE", "con", "m.vxa"}, env, dir.path());
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_NE(bad.out.find("Cannot read file absent.txt !"), std::string::npos) << bad.out;
}

}  // namespace

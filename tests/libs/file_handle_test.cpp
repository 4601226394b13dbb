// The dos library's file handles through the script machine: opening under
// numbers and handles, the position and length rules, the big-endian
// readers and writers, text lines, and the errors of each.
#include "libs/file_handle.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "libs/data_kinds.h"
#include "support/library_harness.h"
#include "support/temp_dir.h"
#include "vm/vm.h"

namespace {

using vxtest::Arg;
using vxtest::read_file;

struct Files : ::testing::Test {
  vxtest::Player p;
  vxtest::TempDir dir;
  double MODE_READ = p.constant("MODE_READ"), MODE_WRITE = p.constant("MODE_WRITE"),
         MODE_READWRITE = p.constant("MODE_READWRITE");
  // Opens under number 1 and answers the call's code.
  int open(const std::string& name, double mode) { return p.call("OpenFile", {1, name, mode}).code; }
  double number(const char* fn, std::vector<Arg> args = {1}) {
    auto r = p.call(fn, args);
    EXPECT_EQ(r.code, 0) << fn;
    return r[0].number;
  }
};

TEST_F(Files, NumbersAndHandles) {
  std::string a = dir.write("a.txt", "aaaa"), b = dir.write("b.txt", "bb");
  auto h = p.call("OpenFile", {nullptr, a});
  ASSERT_EQ(h.code, 0);
  ASSERT_EQ(h[0].kind, Arg::HANDLE);
  EXPECT_EQ(p.call("FileLength", {h[0]})[0].number, 4);
  auto n = p.call("OpenFile", {5, a});
  EXPECT_EQ(n.code, 0);
  EXPECT_TRUE(n.values.empty());
  EXPECT_EQ(count_file_handles(), 2);
  // A second OpenFile under 5 closes the first file 5.
  ASSERT_EQ(p.call("OpenFile", {5, b}).code, 0);
  EXPECT_EQ(count_file_handles(), 2);
  EXPECT_EQ(p.call("FileLength", {5})[0].number, 2);
  EXPECT_EQ(p.call("CloseFile", {5}).code, 0);
  EXPECT_EQ(p.call("CloseFile", {5}).code, 1179);
  EXPECT_EQ(p.call("FilePos", {Arg::of_handle(&n)}).code, 1041);
  EXPECT_EQ(p.call("CloseFile", {h[0]}).code, 0);
  EXPECT_EQ(count_file_handles(), 0);
}

TEST_F(Files, OpenErrors) {
  std::string a = dir.write("a.txt", "x");
  struct Case {
    Arg name;
    double mode;
    int code;
  } cases[] = {
      {a, 1007, 1055},                           // unknown mode
      {"", MODE_READ, 1055},                     // empty name
      {dir.file("missing"), MODE_READ, 1045},    // missing
      {dir.file("no/dir/x"), MODE_WRITE, 1045},  // cannot be created
      {dir.path(), MODE_READ, 1045},             // a directory is no file
  };
  for (const auto& c : cases) EXPECT_EQ(p.call("OpenFile", {1, c.name, c.mode}).code, c.code) << c.name.text;
  EXPECT_EQ(p.call("OpenFile", {1}).code, 1014);
  EXPECT_EQ(p.call("OpenFile", {1, a, MODE_READ, 4}).code, 1193);

  // A named pipe is refused at once instead of waiting for a writer.
  std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (double mode : {MODE_READ, MODE_WRITE, MODE_READWRITE}) EXPECT_EQ(open(fifo, mode), 1045);
}

TEST_F(Files, WriteTruncatesAndReadWriteCreates) {
  std::string a = dir.write("a.txt", "old contents");
  ASSERT_EQ(open(a, MODE_WRITE), 0);
  EXPECT_EQ(number("FileLength"), 0);
  EXPECT_EQ(p.call("CloseFile", {1}).code, 0);
  EXPECT_EQ(read_file(a), "");
  std::string b = dir.file("new.bin");
  ASSERT_EQ(open(b, MODE_READWRITE), 0);
  EXPECT_TRUE(std::filesystem::exists(b));
  EXPECT_EQ(p.call("WriteString", {1, "hello", 5}).code, 0);
  EXPECT_EQ(number("FileLength"), 5);
  EXPECT_EQ(number("FilePos"), 5);
  EXPECT_EQ(number("Eof"), 1);
  EXPECT_EQ(p.call("Seek", {1, p.constant("EOF")}).code, 0);
  EXPECT_EQ(number("FilePos"), 5);
  EXPECT_EQ(p.call("Seek", {1, 6}).code, 1076);
  EXPECT_EQ(p.call("Seek", {1, -2}).code, 1076);
  EXPECT_EQ(p.call("Seek", {1, std::nan("")}).code, 1076);
  EXPECT_EQ(p.call("Seek", {1, 1}).code, 0);
  EXPECT_EQ(number("Eof"), 0);
  EXPECT_EQ(p.call("WriteString", {1, "ELLO!", 5}).code, 0);  // writing past the end grows it
  EXPECT_EQ(number("FileLength"), 6);
  EXPECT_EQ(p.call("Seek", {1, 0}).code, 0);
  auto s = p.call("ReadString", {1, 6});
  EXPECT_EQ(s[0].text, "hELLO!");
  EXPECT_EQ(p.call("CloseFile", {1}).code, 0);
  EXPECT_EQ(read_file(b), "hELLO!");
}

TEST_F(Files, NumbersRoundTripBigEndian) {
  std::string f = dir.file("n.bin");
  ASSERT_EQ(open(f, MODE_WRITE), 0);
  struct W {
    const char* fn;
    double value;
  } writes[] = {{"WriteShort", -1},         {"WriteInt", -1},     {"WriteChr", 300},     {"WriteInt", 4294967296.0},
                {"WriteInt", std::nan("")}, {"WriteFloat", -2.5}, {"WriteShort", 70000}, {"WriteChr", -1}};
  for (const auto& w : writes) EXPECT_EQ(p.call(w.fn, {1, w.value}).code, 0) << w.fn;
  ASSERT_EQ(p.call("CloseFile", {1}).code, 0);
  EXPECT_EQ(read_file(f), std::string("\xFF\xFF"
                                      "\xFF\xFF\xFF\xFF"
                                      "\x2C"
                                      "\x7F\xFF\xFF\xFF"
                                      "\x80\x00\x00\x00"
                                      "\xC0\x04\x00\x00\x00\x00\x00\x00"
                                      "\x11\x70"
                                      "\xFF",
                                      26));
  ASSERT_EQ(open(f, MODE_READ), 0);
  struct R {
    const char* fn;
    double value;
  } reads[] = {{"ReadShort", 65535},       {"ReadInt", -1},     {"ReadChr", 44},       {"ReadInt", 2147483647},
               {"ReadInt", -2147483648.0}, {"ReadFloat", -2.5}, {"ReadShort", 0x1170}, {"ReadChr", 255}};
  for (const auto& r : reads) EXPECT_EQ(number(r.fn), r.value) << r.fn;
  EXPECT_EQ(number("Eof"), 1);
  EXPECT_EQ(p.call("ReadChr", {1}).code, 1242);
}

TEST_F(Files, ReadsStopAtTheLength) {
  ASSERT_EQ(open(dir.write("t.bin", "abc"), MODE_READ), 0);
  // Three bytes left: a 4-byte read fails and leaves the position.
  EXPECT_EQ(p.call("ReadInt", {1}).code, 1242);
  EXPECT_EQ(number("FilePos"), 0);
  EXPECT_EQ(p.call("ReadString", {1, 4}).code, 1242);
  EXPECT_EQ(p.call("ReadString", {1, 0}).code, 1000);
  EXPECT_EQ(p.call("ReadString", {1, -3}).code, 1000);
  EXPECT_EQ(p.call("ReadString", {1, 3})[0].text, "abc");
  EXPECT_EQ(p.call("WriteChr", {1, 65}).code, 1141);

  ASSERT_EQ(p.call("OpenFile", {2, dir.file("w.bin"), MODE_WRITE}).code, 0);
  // A write-only handle refuses reads before any bounds check.
  for (const char* fn : {"ReadChr", "ReadShort", "ReadInt", "ReadFloat", "ReadLine"})
    EXPECT_EQ(p.call(fn, {2}).code, 1142) << fn;
  EXPECT_EQ(p.call("ReadString", {2, 5}).code, 1142);
}

TEST_F(Files, WriteStringAndWriteLineLengths) {
  std::string f = dir.file("s.txt");
  ASSERT_EQ(open(f, MODE_WRITE), 0);
  EXPECT_EQ(p.call("WriteString", {1, "abc", 4}).code, 1245);
  EXPECT_EQ(p.call("WriteString", {1, "abc", -1}).code, 1245);
  EXPECT_EQ(p.call("WriteString", {9, "abc", 4}).code, 1245);  // checked before the handle
  EXPECT_EQ(p.call("WriteString", {1, "abc", 0}).code, 0);
  EXPECT_EQ(p.call("WriteString", {1, std::string("a\0b", 3), 3}).code, 0);
  EXPECT_EQ(p.call("WriteLine", {1, "line"}).code, 0);
  EXPECT_EQ(p.call("WriteLine", {1, std::string("cut\0here", 8)}).code, 0);
  EXPECT_EQ(p.call("WriteLine", {1, 12}).code, 0);  // numbers are written as text
  EXPECT_EQ(p.call("CloseFile", {1}).code, 0);
  EXPECT_EQ(read_file(f), std::string("a\0bline\ncut\n12\n", 15));
}

TEST_F(Files, ReadLineTable) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"ab\r\ncd", {"ab", "cd"}},
      {"a\rb\n", {"ab"}},
      {"\n", {std::string(1, '\0')}},  // an empty line is one zero byte
      {"x\n\ny", {"x", std::string(1, '\0'), "y"}},
      {"last", {"last"}},
      {"", {}},
      {std::string(100000, 'q') + "\n", {std::string(100000, 'q')}},
      {std::string("z\0z\n\0\n", 6), {std::string("z\0z", 3), std::string(1, '\0')}},
      // Lines ending at, just before and just after the end of the first
      // 64 KB read, and a CR LF split by it.
      {std::string(65535, 'a') + "\nb\n", {std::string(65535, 'a'), "b"}},
      {std::string(65534, 'a') + "\nb\n", {std::string(65534, 'a'), "b"}},
      {std::string(65536, 'a') + "\nb\n", {std::string(65536, 'a'), "b"}},
      {std::string(65535, 'a') + "\r\nb", {std::string(65535, 'a'), "b"}},
      {std::string(65530, 'a') + "\nbbbbbbbbbb", {std::string(65530, 'a'), "bbbbbbbbbb"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(open(dir.write("l.txt", c.bytes), MODE_READ), 0);
    for (const std::string& want : c.lines) {
      auto r = p.call("ReadLine", {1});
      ASSERT_EQ(r.code, 0);
      EXPECT_EQ(r[0].text, want);
    }
    // After the last line, with or without a final LF, Eof says 1.
    EXPECT_EQ(number("Eof"), 1) << c.bytes.size();
    EXPECT_EQ(number("FilePos"), double(c.bytes.size()));
    EXPECT_EQ(p.call("ReadLine", {1}).code, 1242);
    EXPECT_EQ(p.call("CloseFile", {1}).code, 0);
  }
}

// Lines read back from a file open for reading and writing, with writes
// between the reads: each read sees what was written before it.
TEST_F(Files, ReadLineBetweenWrites) {
  ASSERT_EQ(open(dir.file("rw.txt"), MODE_READWRITE), 0);
  EXPECT_EQ(p.call("WriteLine", {1, "one"}).code, 0);
  EXPECT_EQ(p.call("WriteLine", {1, "two"}).code, 0);
  EXPECT_EQ(p.call("Seek", {1, 0}).code, 0);
  EXPECT_EQ(p.call("ReadLine", {1})[0].text, "one");
  EXPECT_EQ(p.call("WriteLine", {1, "TWO"}).code, 0);  // over the second line
  EXPECT_EQ(p.call("WriteLine", {1, "three"}).code, 0);
  EXPECT_EQ(p.call("Seek", {1, 4}).code, 0);
  EXPECT_EQ(p.call("ReadLine", {1})[0].text, "TWO");
  EXPECT_EQ(p.call("ReadLine", {1})[0].text, "three");
  EXPECT_EQ(number("Eof"), 1);
  EXPECT_EQ(p.call("CloseFile", {1}).code, 0);
}

// Many lines over several refills of the read buffer: lines of every length
// from empty to a few hundred bytes, some with CRs (inside or before the LF),
// zero bytes, and a last line without a LF; each must come back as the
// plain split of the file gives it.
TEST_F(Files, ReadLineAcrossBufferRefills) {
  std::string bytes;
  std::vector<std::string> want;
  uint32_t x = 7;
  while (bytes.size() < 300000) {
    x = x * 1103515245u + 12345u;
    const size_t n = (x >> 16) % 300;
    std::string line;
    for (size_t i = 0; i < n; i++) line += char('!' + (i * 7 + n) % 90);
    if (n % 7 == 3) line[n / 2] = '\r';
    if (n % 11 == 5) line[n / 3] = '\0';
    bytes += line;
    bytes += n % 5 == 1 ? "\r\n" : "\n";
    std::string clean;
    for (char c : line)
      if (c != '\r') clean += c;
    want.push_back(clean.empty() ? std::string(1, '\0') : clean);
  }
  bytes += "tail";
  want.push_back("tail");
  ASSERT_EQ(open(dir.write("many.txt", bytes), MODE_READ), 0);
  for (size_t i = 0; i < want.size(); i++) {
    auto r = p.call("ReadLine", {1});
    ASSERT_EQ(r.code, 0) << "line " << i;
    ASSERT_EQ(r[0].text, want[i]) << "line " << i;
  }
  EXPECT_EQ(number("Eof"), 1);
  EXPECT_EQ(number("FilePos"), double(bytes.size()));
  EXPECT_EQ(p.call("CloseFile", {1}).code, 0);
}

namespace {

// Reads a line of file 1 and tells whether it is the very string the
// machine holds for want: equal strings are one object, so a line made
// with a wrong hash would be a second string of the same bytes.
bool reads_interned(vxtest::Player& p, const std::string& want) {
  vxVMState* L = p.L;
  const int top = vm_get_top(L);
  vm_push_string(L, "readline");
  vm_get_table(L, VM_GLOBALSINDEX);
  vm_push_number(L, 1);
  bool same = false;
  if (vm_pcall(L, 1, 1, 0) == 0) {
    vm_push_lstring(L, want.data(), want.size());
    same = vm_raw_equal(L, -1, -2) != 0;
  }
  vm_set_top(L, top);
  return same;
}

}  // namespace

// A line is hashed with the one after it when the buffer holds both; the
// second keeps its hash only while its bytes stay where they were found.
// Reads, partial reads, seeks and writes in between must each still give
// the interned string of what the file holds at that point.
TEST_F(Files, ReadLineStringsAreInternedWhateverCameBetween) {
  const std::string l1(40, 'a'), l2(79, 'b'), l3(33, 'c'), l4 = "dd", l5(100, 'e'), l6(64, 'f');
  const std::string bytes = l1 + "\n" + l2 + "\n" + l3 + "\n" + l4 + "\n" + l5 + "\n" + l6 + "\n";
  ASSERT_EQ(open(dir.write("i.txt", bytes), MODE_READWRITE), 0);
  EXPECT_TRUE(reads_interned(p, l1));  // hashed with l2
  EXPECT_TRUE(reads_interned(p, l2));  // its hash kept
  EXPECT_TRUE(reads_interned(p, l3));  // hashed with l4
  // A byte of the line found ahead read apart: the rest is another line.
  EXPECT_EQ(number("ReadChr"), 'd');
  EXPECT_TRUE(reads_interned(p, "d"));  // hashed with l5
  // The line found ahead written over (the same length, other bytes).
  const double at = number("FilePos");
  const std::string h(100, 'h'), g(64, 'g');
  EXPECT_EQ(p.call("WriteString", {1, h, 100}).code, 0);
  EXPECT_EQ(p.call("Seek", {1, at}).code, 0);
  EXPECT_TRUE(reads_interned(p, h));  // hashed with l6
  EXPECT_EQ(p.call("WriteString", {1, g, 64}).code, 0);
  EXPECT_EQ(p.call("Seek", {1, at + 101}).code, 0);
  EXPECT_TRUE(reads_interned(p, g));
  EXPECT_EQ(number("Eof"), 1);
  // Back to the start: every line again, from a new fill of the buffer.
  EXPECT_EQ(p.call("Seek", {1, 0}).code, 0);
  for (const std::string& want : {l1, l2, l3, l4, h, g}) EXPECT_TRUE(reads_interned(p, want)) << want;
  EXPECT_EQ(number("Eof"), 1);
  // Other bytes at the very place of the buffer where the line ahead was
  // found, after the buffer was filled again: l2 found ahead of l1, l2
  // written over, the file read again up to it byte by byte.
  EXPECT_EQ(p.call("Seek", {1, 0}).code, 0);
  EXPECT_TRUE(reads_interned(p, l1));
  const std::string k(79, 'k');
  EXPECT_EQ(p.call("WriteString", {1, k, 79}).code, 0);
  EXPECT_EQ(p.call("Seek", {1, 0}).code, 0);
  for (size_t i = 0; i <= l1.size(); i++) number("ReadChr");
  EXPECT_TRUE(reads_interned(p, k));
  EXPECT_EQ(p.call("CloseFile", {1}).code, 0);
}

// A file shortened by someone else while open: the bytes its recorded length
// promises are not there, which is reported instead of read as garbage (and
// the Eof loop of a script ends).
TEST_F(Files, ReadLineOfAFileShortenedMeanwhile) {
  std::string f = dir.write("s.txt", "one\ntwo\nthree\n");
  ASSERT_EQ(open(f, MODE_READ), 0);
  std::filesystem::resize_file(f, 6);
  EXPECT_EQ(p.call("ReadLine", {1})[0].text, "one");
  EXPECT_EQ(p.call("ReadLine", {1}).code, 1009);
  EXPECT_EQ(number("FilePos"), 6);
  EXPECT_EQ(p.call("ReadLine", {1}).code, 1009);
}

TEST_F(Files, IOModesGiveTheSameResults) {
  EXPECT_EQ(p.call("SetIOMode", {2}).code, 1055);
  EXPECT_EQ(p.call("SetIOMode", {-1}).code, 1055);
  std::string f = dir.file("m.bin");
  for (double mode : {p.constant("IO_UNBUFFERED"), p.constant("IO_BUFFERED")}) {
    ASSERT_EQ(p.call("SetIOMode", {mode}).code, 0);
    EXPECT_EQ(dos_io_mode, int(mode));
    ASSERT_EQ(open(f, MODE_WRITE), 0);
    EXPECT_EQ(p.call("WriteInt", {1, 0x01020304}).code, 0);
    EXPECT_EQ(p.call("WriteLine", {1, "x"}).code, 0);
    ASSERT_EQ(open(f, MODE_READ), 0);
    EXPECT_EQ(number("ReadInt"), 0x01020304);
    EXPECT_EQ(p.call("ReadLine", {1})[0].text, "x");
  }
}

// A full disk (here the file size limit, in a child) is reported by
// FlushFile and CloseFile rather than passing for success.
TEST_F(Files, WriteFailuresReachTheScript) {
  std::string f = dir.file("big.txt");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    int bits = 0;
    if (p.call("OpenFile", {1, f, MODE_WRITE}).code) ::_exit(99);
    for (int i = 0; i < 100; ++i) bits |= p.call("WriteLine", {1, std::string(99, 'x')}).code ? 1 : 0;
    bits |= p.call("FlushFile", {1}).code == 1005 ? 2 : 0;
    bits |= p.call("CloseFile", {1}).code == 1005 ? 4 : 0;
    bits |= count_file_handles() == 0 ? 8 : 0;
    ::_exit(bits);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status) & 14, 2 | 4 | 8);
}

}  // namespace

namespace {

// Memory blocks move to and from files through the same handles: what
// WriteMem writes at the position, ReadMem reads back, and both move the
// position by what they transferred.
TEST_F(Files, MemoryBlocksRoundTripThroughFiles) {
  ASSERT_EQ(p.call("AllocMem", {1, 16}).code, 0);
  ASSERT_EQ(p.call("FillMem", {1, 0x41, 16}).code, 0);
  ASSERT_EQ(p.call("Poke", {1, 4, 0x01020304}).code, 0);
  std::string f = dir.file("mem.bin");
  ASSERT_EQ(open(f, MODE_WRITE), 0);
  ASSERT_EQ(p.call("WriteLine", {1, "head"}).code, 0);
  ASSERT_EQ(p.call("WriteMem", {1, 1, 12, 2}).code, 0);
  EXPECT_EQ(number("FilePos"), 17);
  EXPECT_EQ(number("FileLength"), 17);
  ASSERT_EQ(p.call("CloseFile", {1}).code, 0);
  EXPECT_EQ(read_file(f), std::string("head\nAA\x01\x02\x03\x04"
                                      "AAAAAA",
                                      17));
  ASSERT_EQ(p.call("AllocMem", {2, 20}).code, 0);
  ASSERT_EQ(p.call("FillMem", {2, 0, 20}).code, 0);
  ASSERT_EQ(open(f, MODE_READ), 0);
  ASSERT_EQ(p.call("Seek", {1, 5}).code, 0);
  ASSERT_EQ(p.call("ReadMem", {1, 2, 12, 8}).code, 0);
  EXPECT_EQ(number("Eof"), 1);
  EXPECT_EQ(p.call("Peek", {2, 10})[0].number, 0x01020304);
  EXPECT_EQ(p.call("Peek", {2, 8, DATA_BYTE})[0].number, 'A');
  EXPECT_EQ(p.call("WriteMem", {1, 2, 4}).code, 1141);
}

}  // namespace

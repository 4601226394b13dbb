/*
 * Exercises the stream layer on real files: plain files, linked files that are a window inside a
 * container, update and write modes, large positions and refused output. It also covers the
 * byte-order helpers built on streams and the functions that split paths and resolve linked names.
 * A linked file is reached through a text name holding offset, size, own name and container, which
 * stream_open takes like any path, so name building and opening are tested together.
 */
#include "core/stream.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <random>
#include <string>

#include "core/applet.h"
#include "core/byteorder.h"
#include "osdep/os.h"
#include "support/temp_dir.h"

namespace {

using vxtest::TempDir;

// Builds the special name of a linked file with a base offset of 0, so offset counts from the
// start of the container.
std::string chunk_name(uint32_t offset, uint32_t size, const std::string& own, const std::string& container) {
  char buf[2048];
  EXPECT_EQ(make_chunk_name(own.c_str(), buf, sizeof buf, offset, size, 0, container.c_str()), 1);
  return buf;
}

TEST(Stream, ReadMeasuresTheFileAndTracksPosition) {
  TempDir dir;
  std::string p = dir.write("a.bin", "0123456789");
  vxStream* s = stream_open(p.c_str(), STREAM_READ);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size, 10);
  char buf[4];
  EXPECT_EQ(stream_read(s, buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(stream_getc(s), '4');
  // Four bytes and one single byte were read, hence 5. The next seek returns 10, the position at
  // the end.
  EXPECT_EQ(stream_seek(s, 0, SEEK_FROM_END), 5);  // returns the previous position
  EXPECT_EQ(stream_seek(s, 0, SEEK_FROM_START), 10);
  // The last seek went back to the start, so the end is no longer reported.
  EXPECT_EQ(stream_eof(s), 0);
  EXPECT_EQ(stream_close(s), 1);
  EXPECT_EQ(stream_open(dir.file("missing").c_str(), STREAM_READ), nullptr);
}

TEST(Stream, MeasuredReadsOpenRegularFilesOnly) {
  // A named pipe would wait in the open for a writer; a directory and a
  // device have no length. All are refused at once, also as the container of
  // a linked file; an unmeasured read still opens a device.
  TempDir dir;
  std::string fifo = dir.fifo("pipe");
  std::string folder = dir.file("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (const std::string& p : {fifo, folder, std::string("/dev/null"), chunk_name(0, 4, "a.iff", fifo)}) {
    SCOPED_TRACE(p);
    // Starts as a non-null value, so the null check below passes only if stream_open really
    // returned null.
    vxStream* s = reinterpret_cast<vxStream*>(1);
    EXPECT_TRUE(vxtest::returns_without_waiting_on(fifo, [&] { s = stream_open(p.c_str(), STREAM_READ); }));
    EXPECT_EQ(s, nullptr);
    if (s) stream_close(s);
  }
  vxStream* dev = stream_open("/dev/null", STREAM_READ_UNMEASURED);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(stream_getc(dev), -1);
  stream_close(dev);
}

TEST(Stream, GetcAtTheEndKeepsThePosition) {
  TempDir dir;
  vxStream* s = stream_open(dir.write("a.bin", "xy").c_str(), STREAM_READ);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(stream_getc(s), 'x');
  EXPECT_EQ(stream_getc(s), 'y');
  EXPECT_EQ(stream_getc(s), -1);
  EXPECT_EQ(stream_getc(s), -1);
  // The two failed reads must not count, or later relative seeks would start from a wrong place.
  EXPECT_EQ(s->position, 2);
  EXPECT_EQ(stream_eof(s), 1);
  stream_close(s);
}

TEST(Stream, LinkedFileWindow) {
  TempDir dir;
  std::string container = dir.write("applet.vxa", "HEADERhello-worldTRAILER");
  // HEADER is 6 bytes long and hello-world 11, so the window covers just the middle of the
  // container.
  std::string name = chunk_name(6, 11, "pic.iff", container);
  // A linked file can only be read. Writing through the window would change the container.
  EXPECT_EQ(stream_open(name.c_str(), STREAM_WRITE), nullptr);
  EXPECT_EQ(stream_open(name.c_str(), STREAM_UPDATE), nullptr);

  vxStream* s = stream_open(name.c_str(), STREAM_READ);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->bounded, 1);
  char buf[100];
  // The buffer has room for 100 bytes, but the trailer behind the window must not leak into it.
  EXPECT_EQ(stream_read(s, buf, sizeof buf), 11u);  // shortened at the window's end
  EXPECT_EQ(std::string(buf, 11), "hello-world");
  EXPECT_EQ(stream_getc(s), -1);
  EXPECT_EQ(stream_getc(s), -1);
  EXPECT_EQ(stream_eof(s), 1);
  EXPECT_EQ(stream_read(s, buf, sizeof buf), 0u);  // never a negative length

  // Seeks stay inside the window, both ways.
  stream_seek(s, 5, SEEK_FROM_END);
  EXPECT_EQ(s->position, 11);
  stream_seek(s, -3, SEEK_FROM_START);
  EXPECT_EQ(s->position, 0);
  EXPECT_EQ(stream_getc(s), 'h');
  // One byte was read, so the position is 1. Going back 100 stops at the window's start and not
  // inside the header.
  stream_seek(s, -100, SEEK_FROM_CURRENT);
  EXPECT_EQ(stream_getc(s), 'h');
  stream_seek(s, 0, SEEK_FROM_END);
  EXPECT_EQ(stream_seek(s, 0, SEEK_FROM_START), 11);  // the window's size
  stream_close(s);
}

TEST(Stream, MalformedLinkedNamesOpenNothing) {
  TempDir dir;
  std::string container = dir.write("applet.vxa", "0123456789");
  // In turn: no numbers, no size, no container, an offset that is not a number, and a size far
  // beyond the container's 10 bytes. The last two name an existing container, so it is the numbers
  // that get them refused.
  for (const std::string& bad :
       std::initializer_list<std::string>{":::chunk", ":::chunk5", ":::chunk5:3*name", ":::chunkx:3*a/" + container,
                                          ":::chunk1:99999999999*a/" + container}) {
    EXPECT_EQ(stream_open(bad.c_str(), STREAM_READ), nullptr) << bad;
  }
}

TEST(Stream, ChunkNameRefusesWhatDoesNotFit) {
  // 24 bytes cannot hold even the container's path, and the result is 0 rather than a shortened
  // name that would open something else.
  char small[24];
  EXPECT_EQ(make_chunk_name("pic.iff", small, sizeof small, 10, 20, 0, "/a/very/long/container/path.vxa"), 0);
  char buf[128];
  ASSERT_EQ(make_chunk_name("pic.iff", buf, sizeof buf, 10, 20, 1000, "/c.vxa"), 1);
  // The base 1000 and the offset 10 add up to 1010. The double slash is the separator followed by
  // the container's own leading one.
  EXPECT_STREQ(buf, ":::chunk1010:20*pic.iff//c.vxa");
}

TEST(Stream, UpdateModeKeepsAnExistingFileAndCreatesAMissingOne) {
  TempDir dir;
  std::string p = dir.write("data.bin", "abcdef");
  vxStream* s = stream_open(p.c_str(), STREAM_UPDATE);
  ASSERT_NE(s, nullptr);
  // An update stream is not measured, as its length can change while it is open.
  EXPECT_EQ(s->size, -1);
  EXPECT_EQ(stream_getc(s), 'a');
  // The first read left the position at 1, so X replaces b and the next read returns c.
  stream_putc(s, 'X');  // switching direction is synchronised
  EXPECT_EQ(stream_getc(s), 'c');
  stream_close(s);
  EXPECT_EQ(vxtest::read_file(p), "aXcdef");

  // An update stream on a file that cannot be read must not destroy it.
  ASSERT_EQ(::chmod(p.c_str(), 0200), 0);
  // Root may read the file whatever its mode says, so the check makes sense for other users only.
  if (::geteuid() != 0) {
    EXPECT_EQ(stream_open(p.c_str(), STREAM_UPDATE), nullptr);
  }
  ::chmod(p.c_str(), 0600);
  EXPECT_EQ(vxtest::read_file(p), "aXcdef");

  vxStream* n = stream_open(dir.file("new.bin").c_str(), STREAM_UPDATE);
  ASSERT_NE(n, nullptr);
  stream_write(n, "hi", 2);
  stream_close(n);
  EXPECT_EQ(vxtest::read_file(dir.file("new.bin")), "hi");
}

TEST(Stream, WriteStreamsAndNegativeSeeks) {
  TempDir dir;
  std::string p = dir.file("w.bin");
  vxStream* s = stream_open(p.c_str(), STREAM_WRITE);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(stream_eof(s), 1);  // size -1: always at the end
  EXPECT_EQ(stream_write(s, "12345", 5), 5u);
  // Unlike the window of a linked file, which stops at its edge, a plain stream ignores a seek to
  // before the start.
  stream_seek(s, -10, SEEK_FROM_START);  // refused: the position stays
  EXPECT_EQ(s->position, 5);
  // Two before the end of five bytes is position 3, so x overwrites the 4.
  stream_seek(s, -2, SEEK_FROM_END);
  EXPECT_EQ(s->position, 3);
  stream_putc(s, 'x');
  stream_close(s);
  EXPECT_EQ(vxtest::read_file(p), "123x5");
}

TEST(Stream, PositionsAboveFourGigabytes) {
  TempDir dir;
  std::string p = dir.file("sparse.bin");
  // Needs more than 32 bits, so a position cut to 32 bits would land at 12345.
  const int64_t far = (int64_t(1) << 32) + 12345;
  vxStream* w = stream_open(p.c_str(), STREAM_WRITE);
  ASSERT_NE(w, nullptr);
  // Seeking past the end and writing there leaves a hole, so on file systems with sparse files
  // this takes little disk space.
  stream_seek(w, far, SEEK_FROM_START);
  EXPECT_EQ(w->position, far);
  write_u32_be(w, 0xCAFEBABE);
  stream_close(w);

  vxStream* r = stream_open(p.c_str(), STREAM_READ);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->size, far + 4);
  stream_seek(r, far, SEEK_FROM_START);
  EXPECT_EQ(read_u32_be(r), 0xCAFEBABEu);
  EXPECT_EQ(stream_eof(r), 1);
  stream_close(r);
}

TEST(Stream, ProgDirIsTheExecutablesDirectory) {
  char exe[1024];
  os_get_executable_path(0, nullptr, exe);
  std::string dir(exe);
  dir.resize(dir.rfind('/'));
  // The process id keeps test runs that share the directory from using each other's file.
  std::string name = "vxtest-progdir-" + std::to_string(::getpid()) + ".txt";
  std::string real = dir + "/" + name;
  {
    FILE* f = std::fopen(real.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("progdir", f);
    std::fclose(f);
  }
  vxStream* s = stream_open(("PROGDIR:" + name).c_str(), STREAM_READ);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size, 7);
  stream_close(s);
  std::remove(real.c_str());
}

// Random reads, writes, seeks and single bytes on an update stream, across
// the stream's buffer boundaries, against the same operations on a string.
TEST(Stream, MixedTransfersMatchAModel) {
  TempDir dir;
  std::string p = dir.write("m.bin", std::string(100000, 'a'));
  std::string model(100000, 'a');
  vxStream* s = stream_open(p.c_str(), STREAM_UPDATE);
  ASSERT_NE(s, nullptr);
  // A fixed seed, so a failing step number can be reproduced.
  std::mt19937 rng(7);
  int64_t pos = 0;
  std::string buf(200000, 0);
  for (int step = 0; step < 3000; ++step) {
    int op = int(rng() % 5);
    // About one step in four moves up to 149999 bytes and the others at most 299, which mixes
    // transfers larger than a buffer with many small ones inside it.
    size_t n = rng() % 4 == 0 ? rng() % 150000 : rng() % 300;
    if (op == 0) {  // read
      size_t got = stream_read(s, buf.data(), n);
      // At the end of the model nothing is left to read. Otherwise the read is cut to what
      // remains.
      size_t want = pos >= int64_t(model.size()) ? 0 : std::min(n, model.size() - size_t(pos));
      ASSERT_EQ(got, want) << step;
      ASSERT_EQ(buf.substr(0, got), model.substr(size_t(pos), got)) << step;
      pos += int64_t(got);
    } else if (op == 1) {  // write
      // The pattern shifts with each step, so old bytes left in a buffer do not look like the new
      // ones.
      for (size_t i = 0; i < n; ++i) buf[i] = char('A' + (step + i) % 26);
      ASSERT_EQ(stream_write(s, buf.data(), n), n);
      if (size_t(pos) + n > model.size()) model.resize(size_t(pos) + n);
      model.replace(size_t(pos), n, buf, 0, n);
      pos += int64_t(n);
    } else if (op == 2) {  // seek from the start
      // The + 1 lets the position land exactly at the end, where a read gives nothing and a write
      // appends.
      pos = int64_t(rng() % (model.size() + 1));
      stream_seek(s, pos, SEEK_FROM_START);
    } else if (op == 3) {  // single bytes
      int c = stream_getc(s);
      // stream_getc returns the byte as a value from 0 to 255, and -1 is kept for the end.
      ASSERT_EQ(c, pos < int64_t(model.size()) ? (unsigned char)model[size_t(pos)] : -1) << step;
      if (c >= 0) ++pos;
    } else {
      stream_putc(s, 'z');
      if (size_t(pos) >= model.size()) model.resize(size_t(pos) + 1);
      model[size_t(pos++)] = 'z';
    }
    // Checked after each operation, so a drift is caught at the step that caused it and not at the
    // final comparison.
    ASSERT_EQ(s->position, pos) << step;
  }
  EXPECT_EQ(stream_close(s), 1);
  EXPECT_EQ(vxtest::read_file(p), model);
}

TEST(Stream, ReadUntilHandsOverPiecesUpToTheDelimiter) {
  TempDir dir;
  std::string text = "first\n" + std::string(70000, 'x') + "\nend";
  vxStream* s = stream_open(dir.write("l.txt", text).c_str(), STREAM_READ);
  ASSERT_NE(s, nullptr);
  std::string got;
  auto sink = [](void* ctx, const char* b, size_t n) { static_cast<std::string*>(ctx)->append(b, n); };
  // The count includes the delimiter but the sink does not get it: 6 for "first" and its newline.
  // The long line below likewise gives 70001 for 70000 characters.
  EXPECT_EQ(stream_read_until(s, '\n', 1000, sink, &got), 6);
  EXPECT_EQ(got, "first");
  got.clear();
  // A line longer than the buffer arrives in several pieces.
  EXPECT_EQ(stream_read_until(s, '\n', 1 << 20, sink, &got), 70001);
  EXPECT_EQ(got, std::string(70000, 'x'));
  got.clear();
  // With a limit of 2 only "en" is taken from "end", and the next call goes on with the "d".
  EXPECT_EQ(stream_read_until(s, '\n', 2, sink, &got), 2);  // the limit ends it
  EXPECT_EQ(got, "en");
  got.clear();
  EXPECT_EQ(stream_read_until(s, '\n', 100, sink, &got), 1);  // the stream ends it
  EXPECT_EQ(got, "d");
  EXPECT_EQ(s->position, int64_t(text.size()));
  stream_close(s);
}

TEST(Stream, OnlyRegularFilesOpenAndNeverBlock) {
  TempDir dir;
  std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe for writing would wait for a reader just as reading waits for a writer, so all
  // three modes are tried on the pipe and on a directory.
  for (int mode : {STREAM_READ, STREAM_WRITE, STREAM_UPDATE}) {
    EXPECT_EQ(stream_open(fifo.c_str(), mode), nullptr) << mode;
    EXPECT_EQ(stream_open(dir.path().c_str(), mode), nullptr) << mode;
  }
}

// Output the system refuses (here beyond the file size limit) is reported by
// the flush and the close, not taken for success.
TEST(Stream, RefusedOutputIsReportedByFlushAndClose) {
  TempDir dir;
  std::string p = dir.file("big.bin");
  // The size limit holds for the whole process, so it is set in a child and the test program keeps
  // its own limits.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal ends the process when it exceeds the limit. Ignored, the write fails
    // with an error that the stream can report.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    // Collects the outcome for the exit status: 1 for a short write, 2 for a flush that reports
    // the loss, 4 for a close that does, and 8 for a later small file that closes well. 98 and 99
    // stand for files that did not open.
    int bits = 0;
    vxStream* s = stream_open(p.c_str(), STREAM_WRITE);
    if (!s) ::_exit(99);
    // 50 times 40 is 2000 bytes, twice the limit.
    for (int i = 0; i < 50; ++i) bits |= stream_write(s, "0123456789012345678901234567890123456789", 40) == 40 ? 0 : 1;
    bits |= stream_flush(s) == 0 ? 2 : 0;
    bits |= stream_close(s) == 0 ? 4 : 0;
    // Opening the file again empties it, so two bytes fit and the earlier failure must not stick
    // to the new stream.
    vxStream* t = stream_open(p.c_str(), STREAM_WRITE);
    if (!t) ::_exit(98);
    stream_write(t, "ok", 2);
    bits |= stream_close(t) == 1 ? 8 : 0;
    ::_exit(bits);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The buffered writes were taken; flush and close both report the loss.
  EXPECT_EQ(WEXITSTATUS(status), 2 | 4 | 8);
}

TEST(ByteOrder, ReadersAndWriters) {
  TempDir dir;
  std::string p = dir.file("b.bin");
  vxStream* w = stream_open(p.c_str(), STREAM_WRITE);
  write_u32_be(w, 0x01020304);
  write_u32_le(w, 0x01020304);
  write_u16_be(w, 0xFFFE);
  write_u16_le(w, 0xFFFE);
  stream_close(w);
  // The signed reads below turn the last four bytes into -2 twice, once in each byte order.
  EXPECT_EQ(vxtest::read_file(p), std::string("\x01\x02\x03\x04\x04\x03\x02\x01\xFF\xFE\xFE\xFF", 12));

  vxStream* r = stream_open(p.c_str(), STREAM_READ);
  EXPECT_EQ(read_u32_be(r), 0x01020304u);
  EXPECT_EQ(read_u32_le(r), 0x01020304u);
  EXPECT_EQ(read_s16_be(r), -2);
  EXPECT_EQ(read_s16_le(r), -2);
  // Past the end every missing byte reads as -1, setting all higher bits.
  EXPECT_EQ(read_u32_be(r), 0xFFFFFFFFu);
  EXPECT_EQ(read_s16_le(r), -1);
  stream_close(r);

  vxStream* t = stream_open(dir.write("t.bin", std::string("\x12\x34", 2)).c_str(), STREAM_READ);
  EXPECT_EQ(read_u32_be(t), 0xFFFFFFFFu);  // 0x12 and 0x34, then two -1 bytes
  stream_close(t);
  vxStream* u = stream_open(dir.write("u.bin", std::string("\x12\x34\x56", 3)).c_str(), STREAM_READ);
  // Here the missing byte is the highest one, so its -1 fills only the top eight bits and the
  // three bytes read stay visible.
  EXPECT_EQ(read_u32_le(u), 0xFF563412u);
  stream_close(u);
}

TEST(Paths, FilePartAndPathPart) {
  // A slash, a backslash and a colon each end the directory part. A path that ends in a slash has
  // an empty file part, but a lone "/" is returned as it is.
  struct Case {
    const char* path;
    const char* file;
  } cases[] = {
      {"/a/b/pic.iff", "pic.iff"},
      {"dir/", ""},
      {"a\\b\\c.txt", "c.txt"},
      {"Work:pics", "pics"},
      {"plain", "plain"},
      {"x", "x"},
      {"", ""},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_STREQ(file_part(c.path), c.file) << c.path;

  // path_part returns the place to cut, and writing a zero there leaves the directory. The root
  // keeps its slash, and "../" keeps its own as well, while "./a/b" loses it.
  struct Cut {
    const char* path;
    const char* dir;
  } cuts[] = {
      {"/usr/bin/player", "/usr/bin"}, {"/player", "/"}, {"./a/b", "./a"}, {"../x", "../"}, {"name", ""},
  };
  for (const auto& c : cuts) {
    char buf[64];
    std::strcpy(buf, c.path);
    *path_part(buf) = 0;
    EXPECT_STREQ(buf, c.dir) << c.path;
  }
}

TEST(Paths, LinkedFilesAndFontsResolve) {
  // The list nodes live on the stack, so this applet must not go through applet_free_contents.
  vxAppletInfo applet{};
  vxLinkedFile pic{}, font{};
  std::strcpy(pic.name, "Pic.IFF");
  pic.offset = 100;
  pic.size = 20;
  std::strcpy(font.name, "::font:topaz");
  // An entry with its own container path is looked up there and not in the container passed to
  // resolve_linked_name.
  std::strcpy(font.containerPath, "/other.vxa");
  font.offset = 7;
  font.size = 3;
  pic.next = &font;
  applet.linkedFiles = &pic;

  // The match ignores case, and the result carries the name as stored in the applet.
  EXPECT_STREQ(resolve_linked_name(&applet, "/app.vxa", "pic.iff", 0), ":::chunk100:20*Pic.IFF//app.vxa");
  // A linked name with a directory keeps only its file part, so that the
  // container's path still starts at the first '/' and the file opens.
  TempDir dir;
  std::string container = dir.write("c.vxa", "0123456789");
  std::strcpy(pic.name, "gfx/sub/pic.iff");
  std::string in_dir = resolve_linked_name(&applet, container.c_str(), "gfx/sub/pic.iff", 0);
  EXPECT_EQ(in_dir, ":::chunk100:20*pic.iff/" + container);
  // Bytes 2 to 6 of the container are 23456, so reading them proves that the resolved name opens
  // the right window.
  pic.offset = 2;
  pic.size = 5;
  vxStream* s = stream_open(resolve_linked_name(&applet, container.c_str(), "gfx/sub/pic.iff", 0), STREAM_READ);
  ASSERT_NE(s, nullptr);
  char buf[8];
  EXPECT_EQ(stream_read(s, buf, sizeof buf), 5u);
  EXPECT_EQ(std::string(buf, 5), "23456");
  stream_close(s);
  // Puts the first entry back as it was for the checks that follow.
  std::strcpy(pic.name, "Pic.IFF");
  pic.offset = 100;
  pic.size = 20;
  // A name that is not linked comes back unchanged, so the caller can open it as an ordinary file.
  EXPECT_STREQ(resolve_linked_name(&applet, "/app.vxa", "other.iff", 0), "other.iff");
  EXPECT_STREQ(resolve_linked_name(&applet, "/app.vxa", "topaz", 0), "topaz");  // fonts only by font requests
  EXPECT_STREQ(resolve_linked_name(&applet, "/app.vxa", "topaz", 1), ":::chunk7:3*topaz//other.vxa");
  // The .font ending is dropped before the comparison, so both spellings find the same entry.
  EXPECT_STREQ(resolve_linked_name(&applet, "/app.vxa", "topaz.font", 1), ":::chunk7:3*topaz//other.vxa");

  std::string long_container(1100, 'c');
  // A result too long to build is given back as an empty string and not cut short.
  EXPECT_STREQ(resolve_linked_name(&applet, long_container.c_str(), "pic.iff", 0), "");
}

}  // namespace

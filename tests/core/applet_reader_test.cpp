/*
 * Builds small applet containers byte by byte, has read_applet read them from real files and
 * checks the error code or the structures filled in. Bytes assembles the chunks and Fixture holds
 * the temporary directory, settings, applet and VM state that one read needs. The cases run from
 * refused files through lengths, versions and display settings to preloads, linked files, packed
 * applets, include tables and labels. A file that is to be accepted ends its chunks with
 * code_chunk.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/applet.h"
#include "core/errors.h"
#include "core/mem.h"
#include "core/startup.h"
#include "core/stream.h"
#include "libs/libs.h"
#include "support/temp_dir.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

using vxtest::TempDir;

// Container bytes, big-endian as the format wants them.
struct Bytes {
  // Each method appends and returns the same object, so a chunk is written as one chain. Wider
  // numbers are built from u8, which keeps the low eight bits: u16(320) is 0x140 and appends 01
  // 40.
  std::string b;
  Bytes& u8(uint32_t v) {
    b += char(v);
    return *this;
  }
  Bytes& u16(uint32_t v) { return u8(v >> 8).u8(v); }
  Bytes& u32(uint32_t v) { return u16(v >> 16).u16(v); }
  Bytes& str(const std::string& s) {
    b += s;
    b += '\0';
    return *this;
  }
  // Adds neither a length nor a terminator; zero bytes inside s are kept.
  Bytes& raw(const std::string& s) {
    b += s;
    return *this;
  }
};

// The length 4 is given because a string made from the bare literal would stop before its zero
// byte.
Bytes applet_head() { return Bytes().raw(std::string("VXA\0", 4)); }
// Appends to the caller's object itself and returns it: chunk number 1, the length 3, then three
// bytes of code.
Bytes& code_chunk(Bytes& b) { return b.u8(1).u32(3).raw("abc"); }

struct Fixture {
  TempDir dir;
  vxStartupConfig config{};
  vxAppletInfo applet{};
  vxVMState* L = vm_open();
  Fixture() { applet_set_display_defaults(&applet); }
  // Runs before the members are destroyed, so the directory still exists here. The appended offset
  // is a global and would otherwise reach the next test in this process.
  ~Fixture() {
    applet_free_contents(&applet);
    vm_close(L);
    temp_files_delete_all();
    g_appended_applet_offset = 0;
  }
  // Leaves the path in config.scriptPath. Tests look there afterwards and not at the name they
  // passed, since reading a packed applet changes it.
  vxErrorCode read(const std::string& bytes, const std::string& name = "t.vxa") {
    std::string p = dir.write(name, bytes);
    std::strcpy(config.scriptPath, p.c_str());
    return read_applet(L, &config, &applet);
  }
  // The type is checked before the cast because extras points to a different structure for other
  // kinds of entry.
  vxDisplayDesc* display1() {
    for (vxPreloadEntry* e = applet.preloads; e; e = e->next)
      if (e->type == PRELOAD_DISPLAY && e->id == 1) return static_cast<vxDisplayDesc*>(e->extras);
    return nullptr;
  }
};

TEST(AppletReader, RefusesWhatIsNoApplet) {
  struct Case {
    std::string bytes;
    vxErrorCode want;
  } cases[] = {
      {"", 1211},
      {std::string("VXA\0", 4), 1211},  // 4 bytes or fewer
      {"NOPE and more", 1211},
      {std::string("VXA\0", 4) + char(31), 1210},  // unknown section
      {std::string("VXA\0", 4) + char(2), 1198},   // ends inside a chunk
      {std::string("VXA\0\0", 5), 1198},           // chunk 0 without its length
  };
  for (const auto& c : cases) {
    Fixture f;
    EXPECT_EQ(f.read(c.bytes), c.want) << c.bytes.size();
  }
  Fixture f;
  std::strcpy(f.config.scriptPath, f.dir.file("missing.vxa").c_str());
  EXPECT_EQ(read_applet(f.L, &f.config, &f.applet), ERR_FILE_NOT_FOUND);
}

TEST(AppletReader, LengthsAndCountsAreCheckedAgainstTheFile) {
  // Takes its argument by value, so the code chunk goes onto a copy, and returns the finished
  // bytes.
  auto with = [](Bytes b) { return code_chunk(b).b; };
  std::string cases[] = {
      applet_head().u8(0).u32(0x7FFFFFF0).b,                          // skip past the end
      applet_head().u8(1).u32(1000).raw("abc").b,                     // code past the end
      applet_head().u8(2).u32(0x10000000).b,                          // preload count
      applet_head().u8(4).u16(300).raw(std::string(300, 't')).b,      // title over 255
      applet_head().u8(8).u32(0xFFFFFFFF).b,                          // include count
      applet_head().u8(11).raw(std::string(300, 'i')).b,              // unterminated info
      applet_head().u8(26).u32(1).u32(0).str("f").u32(0x7FFFFFFF).b,  // inline data size
      applet_head().u8(26).u32(1).u32(0).str("f").u32(0xFFFFFFFF).u32(10).u32(0x7FFFFFF0).b,
      with(applet_head().u8(2).u32(1).u8(1).u32(1).u32(9999).u32(5).u32(0).u32(0).u32(0).u32(0).u32(0)),
      with(applet_head()
               .u8(2)
               .u32(1)
               .u8(10)
               .u32(2)
               .u32(0)
               .u32(0)
               .u32(0)
               .u32(0)
               .u32(0)
               .u32(0)
               .u32(0)
               .u32(0)
               .u32(0)
               .u32(0)
               .u32(0)
               .u32(0)
               .u32(0)
               .u32(0)
               .u32(0)
               .u32(0)
               .u32(0)
               .u32(65)),  // 65 regions
  };
  // Values over a fixed limit give the same code as reads past the end: the 300 title bytes are
  // all in the file, yet the title is refused.
  for (const auto& bytes : cases) {
    Fixture f;
    EXPECT_EQ(f.read(bytes), ERR_UNEXPECTED_EOF) << bytes.size();
  }
}

TEST(AppletReader, VersionLimit) {
  struct Case {
    int major, minor;
    vxErrorCode want;
    const char* shown;
  } cases[] = {{4, 5, 0, nullptr}, {4, 6, 1209, "4.6"}, {5, 0, 1209, "5.0"}, {1, 9, 0, nullptr}};
  // The minor number counts only within the same major: 4.6 is refused after 4.5, but 1.9 passes
  // although 9 is more than 5.
  for (const auto& c : cases) {
    Fixture f;
    Bytes b = applet_head().u8(10).u8(c.major).u8(c.minor);
    EXPECT_EQ(f.read(code_chunk(b).b), c.want);
  }
}

TEST(AppletReader, DisplayChunksMakeTheDefaultDisplay) {
  Fixture f;
  Bytes b = applet_head();
  // Chunks follow each other without padding or a common length field, so a payload read one byte
  // too long or short would shift every chunk after it.
  b.u8(4).u16(5).raw("Hello").u8(3).u16(320).u16(200).u8(5).u32(0xFF00FF).u8(6).u32(10).u32(20);
  b.u8(18).u8(1).u8(19).u8(0).u8(28).u8(0).u32(50).u32(60).u8(0).u8(7).u8(22).u16(800).u16(600).u8(23).u8(16);
  b.u8(16).u8(2).u8(21).u8(1);
  ASSERT_EQ(f.read(code_chunk(b).b), 0);
  // The file has no preload chunk; the reader itself must have made this entry from the single
  // display chunks.
  vxDisplayDesc* d = f.display1();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->title, "Hello");
  EXPECT_EQ(d->width, 320);
  EXPECT_EQ(d->height, 200);
  EXPECT_EQ(d->colour, 0xFF00FF);
  EXPECT_EQ(d->x, 10);
  EXPECT_EQ(d->y, 20);
  EXPECT_EQ(d->flags, 0x400 | 0x1 | 0x40);  // chunk 28 with a zero byte: auto scale
  EXPECT_EQ(d->givenMask, 0x1 | 0x4 | 0x140 | 0x80);
  EXPECT_EQ(d->scaleWidth, 50);
  EXPECT_EQ(f.applet.desktop, 1);
  EXPECT_EQ(f.applet.screenWidth, 800);
  EXPECT_EQ(f.applet.screenDepth, 16);
  EXPECT_EQ(f.applet.displayMode, 2);
  EXPECT_EQ(f.applet.hideTitleBar, 1);
  EXPECT_EQ(f.config.isApplet, 1);
  EXPECT_EQ(f.applet.bytecodeSize, 3u);
  ASSERT_NE(f.applet.bytecode, nullptr);
  EXPECT_EQ(std::memcmp(f.applet.bytecode, "abc", 3), 0);
}

TEST(AppletReader, PreloadEntriesFollowTheVersion) {
  for (int minor : {0, 1}) {
    Fixture f;
    Bytes b = applet_head().u8(10).u8(4).u8(minor);
    b.u8(2).u32(1).u8(2).u32(7).u32(0).u32(0).u32(0).u32(0).u32(0xFFFFFFFF).u32(1).u32(12).u8(1);
    // Six more 16-bit fields belong to the entry from 4.1 on. Read from a 4.0 file, those 12 bytes
    // would run through the 8 bytes of the code chunk and past the end.
    if (minor == 1) b.u16(64).u16(48).u16(10).u16(5).u16(3).u16(4);
    ASSERT_EQ(f.read(code_chunk(b).b), 0) << minor;
    vxPreloadEntry* e = f.applet.preloads;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, PRELOAD_ANIM);
    EXPECT_EQ(e->id, 7);
    // The stored 0xFFFFFFFF must come back as a signed number.
    EXPECT_EQ(e->transparency, -1);
    EXPECT_EQ(e->line, 12);
    auto* x = static_cast<vxPictureExtras*>(e->extras);
    EXPECT_EQ(x->fromdisk, 1);
    EXPECT_EQ(x->width, minor == 1 ? 64 : 0);
    EXPECT_EQ(x->frames, minor == 1 ? 10 : 0);
  }
}

TEST(AppletReader, PreloadNamesAndLinkedFiles) {
  Fixture f;
  Bytes b = applet_head();
  // A brush entry whose name is stored elsewhere in the file.
  b.u8(2).u32(1).u8(1).u32(3).u32(0).u32(0).u32(0).u32(0).u32(5).u32(0).u32(2);
  // The fourth value is y; the last, 0xFFFF, must be widened with its sign to give a globalalpha
  // of -1.
  b.u16(1).u16(2).u16(3).u16(4).u16(0xFFFF);
  // Magic 4, chunk number 1, entry count 4, type 1 and id 4 put the name's offset field at byte
  // 14, with its length field right after.
  size_t name_offset_at = 4 + 1 + 4 + 1 + 4;
  b.u8(26).u32(2).u32(0).str("inline.iff").u32(4).raw("DATA");
  // DATA was appended last, so it starts four bytes before the present end; offsets count from the
  // start of the file.
  size_t data_at = b.b.size() - 4;
  // 0xFFFFFFFF in place of the length marks data stored elsewhere; the last number, 4, is its
  // offset.
  b.str("far.iff").u32(0xFFFFFFFF).u32(2).u32(4);
  b.u8(29);
  code_chunk(b);
  // The name goes behind the code chunk, so its place is known only now. The patch overwrites
  // eight bytes with eight and so moves nothing; the length 8 counts the terminating zero.
  size_t name_at = b.b.size();
  b.raw(std::string("pic.iff\0", 8));
  std::string bytes = b.b;
  Bytes patch;
  patch.u32(uint32_t(name_at)).u32(8);
  bytes.replace(name_offset_at, 8, patch.b);
  ASSERT_EQ(f.read(bytes), 0);

  vxPreloadEntry* e = f.applet.preloads;
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->name, nullptr);
  EXPECT_STREQ(e->name, "pic.iff");
  EXPECT_STREQ(e->containerPath, f.config.scriptPath);
  auto* x = static_cast<vxPictureExtras*>(e->extras);
  EXPECT_EQ(x->globalalpha, -1);
  EXPECT_EQ(x->y, 4);

  vxLinkedFile* l = f.applet.linkedFiles;
  ASSERT_NE(l, nullptr);
  EXPECT_STREQ(l->name, "inline.iff");
  EXPECT_EQ(l->offset, data_at);
  EXPECT_EQ(l->size, 4u);
  ASSERT_NE(l->next, nullptr);
  EXPECT_STREQ(l->next->name, "far.iff");
  EXPECT_EQ(l->next->offset, 4u);
  EXPECT_EQ(f.applet.locked, 1);  // chunk 29
  // The lookup ignores case, and the result carries the offset, the size, the name as stored and
  // the container's path.
  EXPECT_STREQ(resolve_linked_name(&f.applet, f.config.scriptPath, "INLINE.IFF", 0),
               (":::chunk" + std::to_string(data_at) + ":4*inline.iff/" + f.config.scriptPath).c_str());
  vxStream* s = stream_open(resolve_linked_name(&f.applet, f.config.scriptPath, "inline.iff", 0), STREAM_READ);
  ASSERT_NE(s, nullptr);
  char data[8] = {};
  // Eight bytes are asked for and four come back: the stream ends with the linked file, not with
  // the container. The zeroed buffer terminates the text.
  EXPECT_EQ(stream_read(s, data, sizeof data), 4u);
  EXPECT_STREQ(data, "DATA");
  stream_close(s);
}

TEST(AppletReader, CompressedAppletsAreUnpackedAndAppendedOnesReadAtTheirOffset) {
  Fixture f;
  Bytes plain = applet_head();
  plain.u8(26).u32(1).u32(0).str("inline.iff").u32(4).raw("DATA");
  code_chunk(plain);
  std::string src = f.dir.write("plain.vxa", plain.b);
  ASSERT_EQ(compress_packed_file("VXZ", src.c_str(), f.dir.file("packed").c_str(), nullptr), 0);
  std::string packed = vxtest::read_file(f.dir.file("packed"));

  // Appended after 1000 bytes of "executable".
  g_appended_applet_offset = 1000;
  // The first 1000 bytes hold no magic, so success shows that reading began at the offset.
  ASSERT_EQ(f.read(std::string(1000, 'E') + packed, "program"), 0);
  EXPECT_EQ(g_appended_applet_offset, 0u);  // linked files are read from the unpacked file
  EXPECT_NE(std::string(f.config.scriptPath).find("vantrix-"), std::string::npos);
  vxStream* s = stream_open(resolve_linked_name(&f.applet, f.config.scriptPath, "inline.iff", 0), STREAM_READ);
  ASSERT_NE(s, nullptr);
  char data[8] = {};
  EXPECT_EQ(stream_read(s, data, sizeof data), 4u);
  EXPECT_STREQ(data, "DATA");
  stream_close(s);
  // The stream is closed and the path copied first; then the unpacked file must be gone. The
  // fixture deletes temporary files once more at its end.
  std::string temp = f.config.scriptPath;
  temp_files_delete_all();
  EXPECT_EQ(stream_open(temp.c_str(), STREAM_READ), nullptr);
}

TEST(AppletReader, IncludeTables) {
  Fixture f;
  Bytes b = applet_head();
  // An entry of chunk 8 is three numbers and a name; chunk 27 adds the source name. The third
  // number is baseLine, 10 for lib/t.vxs.
  b.u8(8).u32(1).u32(1).u32(9).u32(0).str("old.vxs");
  b.u8(27).u32(2).u32(1).u32(4).u32(0).str("main.vxs").str("src").u32(5).u32(9).u32(10).str("lib/t.vxs").str("src");
  ASSERT_EQ(f.read(code_chunk(b).b), 0);
  vxIncludeRange* r = f.applet.includeLines;
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->name, "main.vxs");  // chunk 27 replaced chunk 8's list
  ASSERT_NE(r->next, nullptr);
  EXPECT_STREQ(r->next->name, "lib/t.vxs");
  EXPECT_STREQ(r->next->sourceName, "src");
  EXPECT_EQ(r->next->baseLine, 10);
  EXPECT_EQ(r->next->next, nullptr);
}

TEST(AppletReader, LabelsAreFoundInAnyCase) {
  Fixture f;
  Bytes b = applet_head();
  b.u8(9).u32(2).u32(7).str("MainLoop").u32(12).str("END");
  ASSERT_EQ(f.read(code_chunk(b).b), 0);
  struct Case {
    const char* name;
    int pc;
  } cases[] = {{"MainLoop", 7}, {"mainloop", 7}, {"MAINLOOP", 7}, {"end", 12}, {"End", 12}, {"Main", -1}};
  // Labels are looked up in the VM state, not in the applet. Main gives -1 because the start of a
  // name is no match.
  for (const auto& c : cases) EXPECT_EQ(vmaux_find_label(f.L, c.name), c.pc) << c.name;
}

}  // namespace

// The memblock library through the script machine: blocks by number and by
// handle, big-endian pokes and peeks of every kind, fills, copies, range
// checks at the ends of the 32-bit range (which must never reach outside a
// block), the hex dump against the text python3 builds, and the transfers
// between blocks and open files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/messages.h"
#include "core/stream.h"
#include "libs/data_kinds.h"
#include "libs/file_handle.h"
#include "libs/libs.h"
#include "libs/memblock.h"
#include "support/library_harness.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

using vxtest::Arg;

using vxtest::failed;
using Case = vxtest::CallCase;

void check(vxtest::Player& p, const std::vector<Case>& cases) { vxtest::check_calls(p, cases); }

const Arg kNil = nullptr;
constexpr int kMax = 2147483647;

// Finds a block by its number, with no handle. The code of the look-up is dropped and b starts as
// null, so a caller that uses the pointer at once must have allocated block n before.
vxMemBlock* block(int n) {
  vxMemBlock* b = nullptr;
  find_memblock({n, nullptr}, &b);
  return b;
}

// Copies the whole block. The size is passed along so that zero bytes are kept, and a missing
// block gives an empty string, which makes a comparison fail rather than crash.
std::string bytes(int n) {
  vxMemBlock* b = block(n);
  return b ? std::string(reinterpret_cast<const char*>(b->data), size_t(b->size)) : "";
}

TEST(MemblockLibrary, BlocksByNumberAndByHandle) {
  vxtest::Player p;
  vxtest::CallResult made = p.call("AllocMem", {kNil, 8});
  ASSERT_EQ(made.code, 0);
  ASSERT_EQ(made[0].kind, Arg::HANDLE);
  vxMemBlock* b = nullptr;
  EXPECT_EQ(find_memblock({0, made[0].handle}, &b), 0);
  EXPECT_EQ(b->size, 8);
  EXPECT_EQ(b->id, 0);
  // Without a kind, Poke writes four bytes, so offset 4 is the last one that fits a block of 8.
  EXPECT_EQ(p.call("Poke", {Arg::of_handle(made[0].handle), 4, 7}).code, 0);
  EXPECT_EQ(p.call("Peek", {Arg::of_handle(made[0].handle), 4})[0].number, 7);
  ASSERT_EQ(p.call("AllocMem", {1, 4}).code, 0);
  EXPECT_TRUE(p.call("AllocMem", {1, 4}).values.empty());
  EXPECT_EQ(count_memblocks(), 2);  // the number was taken again, not added
  // An automatic block is found by its handle only.
  check(p, {
               {"FreeMem", {0}, failed(ERR_MEMORY_BLOCK_NOT_FOUND)},
               {"FreeMem", {Arg::of_handle(&p)}, failed(ERR_OBJECT_NOT_FOUND)},
               {"FreeMem", {Arg::of_handle(made[0].handle)}, ""},
               {"FreeMem", {"x"}, failed(ERR_NUMBER_EXPECTED)},
               {"FreeMem", {5}, failed(ERR_MEMORY_BLOCK_NOT_FOUND)},
           });
  // The last failing case asked for block 5, and the error keeps that number.
  EXPECT_EQ(get_error_number(), 5);
  EXPECT_EQ(count_memblocks(), 1);
  check(p, {
               {"AllocMem", {2, 0}, failed(ERR_OUT_OF_MEMORY)},
               {"AllocMem", {2, -5}, failed(ERR_OUT_OF_MEMORY)},
               {"AllocMem", {kNil, 0}, failed(ERR_OUT_OF_MEMORY)},
               // A failing creator under a number still frees that number's block first.
               {"AllocMem", {1, 0}, failed(ERR_OUT_OF_MEMORY)},
               {"Peek", {1, 0}, failed(ERR_MEMORY_BLOCK_NOT_FOUND)},
           });
  EXPECT_EQ(count_memblocks(), 0);
  ASSERT_EQ(p.call("AllocMem", {3, 3}).code, 0);
  free_all_memblocks();
  EXPECT_EQ(count_memblocks(), 0);
}

TEST(MemblockLibrary, PokesAndPeeksAreBigEndian) {
  vxtest::Player p;
  ASSERT_EQ(p.call("AllocMem", {1, 8}).code, 0);
  ASSERT_EQ(p.call("AllocMem", {2, 4}).code, 0);
  ASSERT_EQ(p.call("AllocMem", {3, 3}).code, 0);
  // The cases run in order on the same blocks, so later ones read what earlier ones wrote. 258 is
  // stored as 00 00 01 02; a narrower kind keeps the low bits, so 0x12345 as a short leaves
  // 0x2345, or 9029. A text takes one more byte for its final zero: "abc" needs 4 bytes, fits
  // block 2, is refused by block 3, and reads as the integer 0x61626300, 1633837824.
  check(p, {
               {"Poke", {1, 0, 258}, ""},
               {"Peek", {1, 0}, "258"},
               {"Peek", {1, 0, DATA_BYTE}, "0"},
               {"Peek", {1, 3, DATA_BYTE}, "2"},
               {"Peek", {1, 2, DATA_SHORT}, "258"},
               {"Peek", {1, 2, DATA_WORD}, "258"},
               {"Poke", {1, 4, -1}, ""},
               {"Peek", {1, 4}, "4294967295"},
               {"Poke", {1, 4, 4294967294.0, DATA_INTEGER}, ""},
               {"Peek", {1, 4}, "4294967294"},
               {"Poke", {1, 6, 0x12345, DATA_SHORT}, ""},
               {"Peek", {1, 6, DATA_SHORT}, "9029"},
               {"Poke", {1, 7, 0x1FF, DATA_BYTE}, ""},
               {"Peek", {1, 7, DATA_BYTE}, "255"},
               {"Poke", {2, 1, 0}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"Poke", {2, 3, 0, DATA_BYTE}, ""},
               {"Poke", {2, 3, 0, DATA_SHORT}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"Poke", {2, -1, 0, DATA_BYTE}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"Poke", {9, -1, 0}, failed(ERR_OFFSET_OUT_OF_RANGE)},  // the offset is checked before the look-up
               {"Poke", {9, 0, 0}, failed(ERR_MEMORY_BLOCK_NOT_FOUND)},
               {"Poke", {2, 0, 0, 5}, failed(ERR_WRONG_USAGE)},
               {"Poke", {2, 0, "x", 5}, failed(ERR_NUMBER_EXPECTED)},  // a number is read even for an unknown kind
               {"Poke", {3, 0, "abc", DATA_STRING}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"Poke", {2, 0, "abc", DATA_STRING}, ""},
               {"Peek", {2, 0, DATA_STRING}, "\"abc\""},
               {"Peek", {2, 0, DATA_INTEGER}, "1633837824"},
               {"Poke", {2, 0, 12, DATA_STRING}, ""},  // a number is written as its text
               {"Peek", {2, 0, DATA_STRING, 4}, "\"12\\x00\\x00\""},
               {"Peek", {2, 0, DATA_STRING, 5}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"Peek", {2, 0, DATA_STRING, -1}, failed(ERR_WRONG_USAGE)},
               {"Peek", {2, 4, DATA_STRING}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"Peek", {2, 3, DATA_STRING}, "\"\""},
               {"Peek", {2, 0, 99}, failed(ERR_WRONG_USAGE)},
               {"Peek", {2, 1}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"Peek", {2, -1}, failed(ERR_OFFSET_OUT_OF_RANGE)},
           });
  // A text read without a length stops at the first byte that does not print
  // (tab, line feed, carriage return and blank do).
  ASSERT_EQ(p.call("AllocMem", {4, 8}).code, 0);
  // The length is given explicitly; with the final zero the text fills the 8 bytes of the block
  // exactly. The read ends before the byte 1, so the six characters ahead of it come back.
  ASSERT_EQ(p.call("Poke", {4, 0, std::string("a\tb\r\n \x01", 7), DATA_STRING}).code, 0);
  EXPECT_EQ(vxtest::result_text(p.call("Peek", {4, 0, DATA_STRING})), "\"a\\x09b\\x0D\\x0A \"");
  ASSERT_EQ(p.call("FillMem", {4, 'x', 8}).code, 0);
  EXPECT_EQ(vxtest::result_text(p.call("Peek", {4, 5, DATA_STRING})), "\"xxx\"");  // the block's end stops it
}

TEST(MemblockLibrary, FillsAndCopies) {
  vxtest::Player p;
  ASSERT_EQ(p.call("AllocMem", {1, 8}).code, 0);
  ASSERT_EQ(p.call("AllocMem", {2, 6}).code, 0);
  // FillMem takes the block, the value, a length in bytes, then an offset and a kind. Without a
  // kind it fills single bytes: 65 four times, then the pair 0x41 0x42 twice from offset 4.
  check(p, {
               {"FillMem", {1, 65, 4}, ""},
               {"FillMem", {1, 0x4142, 4, 4, DATA_SHORT}, ""},
           });
  EXPECT_EQ(bytes(1), "AAAAABAB");
  check(p, {
               {"FillMem", {1, 0x01020304, 8, 0, DATA_INTEGER}, ""},
           });
  EXPECT_EQ(bytes(1), std::string("\1\2\3\4\1\2\3\4", 8));
  // The length and the offset must both be multiples of the size of the kind: 3 bytes of shorts,
  // or shorts from offset 1, are wrong usage even though they would fit. CopyMem refuses the same
  // block as source and destination; its last two arguments are the source offset and the
  // destination offset.
  check(p, {
               {"FillMem", {1, 1, 3, 0, DATA_SHORT}, failed(ERR_WRONG_USAGE)},
               {"FillMem", {1, 1, 2, 1, DATA_SHORT}, failed(ERR_WRONG_USAGE)},
               {"FillMem", {1, 1, 4, 2, DATA_INTEGER}, failed(ERR_WRONG_USAGE)},
               {"FillMem", {1, 1, 6, 0, DATA_INTEGER}, failed(ERR_WRONG_USAGE)},
               {"FillMem", {1, 1, 4, 0, 99}, failed(ERR_WRONG_USAGE)},
               {"FillMem", {1, 1, 9}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"FillMem", {1, 1, 1, 8}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"FillMem", {1, 1, 1, -1}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"FillMem", {9, 1, 0}, ""},  // nothing to do: the block is not even looked up
               {"FillMem", {9, 1, -4}, ""},
               {"FillMem", {9, 1, 1}, failed(ERR_MEMORY_BLOCK_NOT_FOUND)},
               {"CopyMem", {1, 1, 4}, failed(ERR_WRONG_USAGE)},
               {"CopyMem", {1, 2, 4, 2, 1}, ""},
           });
  // Block 1 holds 1 2 3 4 1 2 3 4, so four bytes from offset 2 are 3 4 1 2. Only these are
  // compared, since the rest of block 2 was never written.
  EXPECT_EQ(bytes(2).substr(1, 4), std::string("\3\4\1\2", 4));
  // Source and destination are each checked against their own size, 8 and 6: 7 bytes do not fit
  // block 2, 6 bytes from offset 3 end at 9 in block 1, and 2 bytes to offset 5 end at 7 in block
  // 2. A length of 0 returns before the look-up, so block 9 may be missing.
  check(p, {
               {"CopyMem", {1, 2, 7}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"CopyMem", {1, 2, 6, 3}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"CopyMem", {1, 2, 2, 0, 5}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"CopyMem", {1, 2, 2, -1}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"CopyMem", {1, 2, 2, 0, -1}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"CopyMem", {1, 9, 2}, failed(ERR_MEMORY_BLOCK_NOT_FOUND)},
               {"CopyMem", {9, 1, 2}, failed(ERR_MEMORY_BLOCK_NOT_FOUND)},
               {"CopyMem", {9, 9, 0}, ""},
           });
}

// Offsets and lengths near 2^31 whose sums wrap in 32 bits: each is refused,
// and nothing outside the block is touched (the sanitizer build sees it).
TEST(MemblockLibrary, RangeChecksDoNotWrap) {
  vxtest::Player p;
  ASSERT_EQ(p.call("AllocMem", {1, 16}).code, 0);
  ASSERT_EQ(p.call("AllocMem", {2, 16}).code, 0);
  // kMax - 2 plus the four bytes of an integer is 2147483649, which wraps to -2147483647 in 32
  // bits. A check written as offset + size > block size would then let it through, so the limit
  // has to be tested without that sum or in a wider type. 1e12 does not fit an int at all and must
  // be refused too.
  check(p, {
               {"Poke", {1, kMax - 2, 0}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"Poke", {1, kMax, 0, DATA_SHORT}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"Poke", {1, kMax, 0, DATA_BYTE}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"Poke", {1, kMax, "", DATA_STRING}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"Poke", {1, 1e12, 0, DATA_BYTE}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"Peek", {1, kMax - 2}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"Peek", {1, kMax - 1, DATA_SHORT}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"Peek", {1, 2, DATA_STRING, kMax}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"Peek", {1, kMax, DATA_STRING}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"FillMem", {1, 0, kMax, 2}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"FillMem", {1, 0, 4, kMax - 2}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"CopyMem", {1, 2, kMax, 2}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"CopyMem", {1, 2, 4, kMax - 2}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"CopyMem", {1, 2, 4, 0, kMax - 2}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"DumpMem", {1, 4, kMax - 2}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"DumpMem", {1, kMax, 2}, failed(ERR_OFFSET_OUT_OF_RANGE)},
           });
}

// The dump as python3 builds it from the same bytes: "%08x: ", "%02x " per
// byte, three blanks per missing byte, then the characters.
const char* kDumpReference = R"(
import sys
data, offset = bytes.fromhex(sys.argv[1]), int(sys.argv[2])
out = bytearray()
for line in range(0, len(data), 16):
    row = data[line:line + 16]
    out += b"%08x: " % (offset + line)
    out += b"".join(b"%02x " % c for c in row) + b"   " * (16 - len(row))
    out += bytes(c if 0x20 <= c <= 0x7e or c >= 0xa1 else 0x2e for c in row) + b"\n"
sys.stdout.buffer.write(bytes(out))
)";

TEST(MemblockLibrary, DumpMatchesTheTextPythonBuilds) {
  vxtest::Player p;
  ASSERT_EQ(p.call("AllocMem", {1, 300}).code, 0);
  vxMemBlock* b = block(1);
  // The cast keeps the low byte, 29 for i = 40 (280 + 5 - 256), so the data mixes printing
  // characters with bytes the dump shows as dots.
  for (int i = 0; i < 300; ++i) b->data[i] = uint8_t(i * 7 + (i >> 3));
  // The arguments are the block, a length and an offset; the two numbers after them are the range
  // they should come to. A length left out or 0 means the whole size. 300 bytes end in a short row
  // of 12, and offsets 5, 284 and 299 start rows away from a multiple of 16.
  struct Dump {
    std::vector<Arg> args;
    int offset, length;
  } dumps[] = {
      {{1}, 0, 300}, {{1, 0, 0}, 0, 300}, {{1, 20, 5}, 5, 20}, {{1, 16, 284}, 284, 16}, {{1, 1, 299}, 299, 1},
  };
  for (const Dump& d : dumps) {
    testing::internal::CaptureStdout();
    vxtest::CallResult r = p.call("DumpMem", d.args);
    std::string ours = testing::internal::GetCapturedStdout();
    // Checked only after the capture has ended; an early return inside it would leave stdout
    // redirected.
    ASSERT_EQ(r.code, 0);
    std::string hex;
    char two[3];
    for (int i = 0; i < d.length; ++i) {
      std::snprintf(two, sizeof two, "%02x", b->data[d.offset + i]);
      hex += two;
    }
    // After -c and the script, the hex text and the offset arrive as sys.argv[1] and sys.argv[2].
    // The bytes go as hex because a command line argument cannot contain a zero byte.
    vxtest::ProcessResult py =
        vxtest::run_process({"/usr/bin/python3", "-c", kDumpReference, hex, std::to_string(d.offset)});
    ASSERT_EQ(py.exit_status, 0) << py.err;
    EXPECT_EQ(ours, py.out) << d.offset << " " << d.length;
  }
  // Twenty bytes: two lines, the second with 4 bytes, 36 blanks and 4 characters.
  ASSERT_EQ(p.call("AllocMem", {2, 20}).code, 0);
  ASSERT_EQ(p.call("FillMem", {2, 'A', 20}).code, 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(p.call("DumpMem", {2}).code, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "00000000: 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 AAAAAAAAAAAAAAAA\n"
            "00000010: 41 41 41 41 " +
                std::string(36, ' ') + "AAAA\n");
  check(p, {
               {"DumpMem", {2, 0, -1}, failed(ERR_WRONG_USAGE)},
               {"DumpMem", {2, 0, 1}, failed(ERR_OFFSET_OUT_OF_RANGE)},  // the whole size from offset 1 is too long
               {"DumpMem", {2, 21}, failed(ERR_OFFSET_OUT_OF_RANGE)},
               {"DumpMem", {9}, failed(ERR_MEMORY_BLOCK_NOT_FOUND)},
           });
}

TEST(MemblockLibrary, TransfersWithOpenFiles) {
  vxtest::Player p;
  ASSERT_EQ(p.call("AllocMem", {1, 8}).code, 0);
  // No file is open: every file id is not found.
  check(p,
        {
            {"ReadMem", {1, 1, 4}, failed(ERR_FILE_HANDLE_NOT_FOUND)},
            {"WriteMem", {1, 1, 4}, failed(ERR_FILE_HANDLE_NOT_FOUND)},
            {"ReadMem", {Arg::of_handle(&p), 1, 4}, failed(ERR_OBJECT_NOT_FOUND)},
            {"WriteMem", {1, 9, 4}, failed(ERR_MEMORY_BLOCK_NOT_FOUND)},  // the block is looked up first when writing
            {"ReadMem", {1, 9, 4}, failed(ERR_FILE_HANDLE_NOT_FOUND)},    // and the file when reading
            {"ReadMem", {1, 1, 0}, ""},
            {"WriteMem", {1, 1, -1}, ""},
            {"ReadMem", {1, 1, 4, -1}, failed(ERR_WRONG_USAGE)},
            {"WriteMem", {1, 1, 4, -1}, failed(ERR_WRONG_USAGE)},
            {"ReadMem", {1, 1}, failed(ERR_NOT_ENOUGH_ARGUMENTS)},
            {"WriteMem", {1, 1, 1, 1, 1}, failed(ERR_TOO_MANY_ARGUMENTS)},
        });
  // The transfers themselves, on a handle record over a real stream.
  vxtest::TempDir dir;
  std::string path = dir.write("data.bin", "0123456789");
  // The empty braces zero the fields not set below, so the position starts at 0.
  vxFileHandle file{};
  file.access = FILE_ACCESS_READWRITE;
  file.length = 10;
  file.stream = stream_open(path.c_str(), STREAM_UPDATE);
  ASSERT_NE(file.stream, nullptr);
  vxMemBlock* b = block(1);
  ASSERT_EQ(memblock_read_file(&file, b, 2, 6), 0);
  EXPECT_EQ(bytes(1).substr(2), "012345");
  EXPECT_EQ(file.position, 6);
  EXPECT_EQ(memblock_read_file(&file, b, 0, 8), ERR_READ_SHORT);  // 4 bytes were left
  // A short read keeps what it got: the last four bytes are in the block, and the position stands
  // at the end of the file although the call failed.
  EXPECT_EQ(file.position, 10);
  EXPECT_EQ(bytes(1).substr(0, 4), "6789");
  // Writing goes on at position 10, the end of the file, so 8 bytes move both the position and the
  // length to 18.
  ASSERT_EQ(memblock_write_file(&file, b, 0, 8), 0);
  EXPECT_EQ(file.position, 18);
  EXPECT_EQ(file.length, 18);
  // Closed before the file is read back, so that written bytes still held in a buffer reach it.
  stream_close(file.stream);
  EXPECT_EQ(vxtest::read_file(path), "0123456789" + bytes(1));
}

// Block 1 does not exist in this test, so the counts have to be checked before a block or a file
// is looked up. Each minimum is at least 1, so c.min - 1 cannot go below 0.
TEST(MemblockLibrary, ArgumentCounts) {
  vxtest::Player p;
  struct Counts {
    const char* function;
    int min, max;
  } counts[] = {
      {"AllocMem", 2, 2}, {"FreeMem", 1, 1}, {"Poke", 3, 4},     {"Peek", 2, 4},    {"FillMem", 3, 5},
      {"CopyMem", 3, 5},  {"ReadMem", 3, 4}, {"WriteMem", 3, 4}, {"DumpMem", 1, 3},
  };
  for (const Counts& c : counts) {
    EXPECT_EQ(p.call(c.function, std::vector<Arg>(size_t(c.min - 1), Arg(1))).code, ERR_NOT_ENOUGH_ARGUMENTS)
        << c.function;
    EXPECT_EQ(p.call(c.function, std::vector<Arg>(size_t(c.max + 1), Arg(1))).code, ERR_TOO_MANY_ARGUMENTS)
        << c.function;
  }
}

}  // namespace

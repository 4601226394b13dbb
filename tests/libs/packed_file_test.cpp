/*
 * Compresses files into a packed format with a short tag in front, unpacks them again and compares
 * the bytes and the reported sizes. The input comes from a seeded generator, so a failure repeats
 * with the same data. The tests work in temporary directories: compress_packed_file writes the
 * packed file there, the test reads, embeds, cuts or damages it, and decompress_packed_file gets
 * the result. For input that is refused, the tests check the error code and, in some cases, what
 * is left at the destination.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>

#include "core/errors.h"
#include "libs/libs.h"
#include "support/temp_dir.h"

namespace {

using vxtest::read_file;
using vxtest::TempDir;

// About one byte in seven is arbitrary and the rest are a, b or c, so the data shrinks but is not
// uniform.
std::string noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng() % 7 == 0 ? rng() : 'a' + rng() % 3);
  return s;
}

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

TEST(PackedFile, RoundTripsFilesOfEverySize) {
  for (size_t n : {size_t(0), size_t(1), size_t(16384), size_t(16385), size_t(200000)}) {
    TempDir dir;
    std::string data = noise(n, unsigned(n));
    std::string src = dir.write("src.bin", data);
    // Both start at -1 so that a size the functions never set is noticed, even for the empty file.
    int64_t packed = -1, unpacked = -1;
    ASSERT_EQ(compress_packed_file("VXPK", src.c_str(), dir.file("p.vxpk").c_str(), &packed), 0) << n;
    std::string file = read_file(dir.file("p.vxpk"));
    EXPECT_EQ(int64_t(file.size()), packed);
    // The explicit length of 8 keeps the four zero bytes after the tag in the comparison.
    EXPECT_EQ(file.substr(0, 8), std::string("VXPK\0\0\0\0", 8));
    ASSERT_EQ(decompress_packed_file("VXPK", dir.file("p.vxpk").c_str(), dir.file("out.bin").c_str(), 0, &unpacked), 0)
        << n;
    EXPECT_EQ(unpacked, int64_t(n));
    EXPECT_EQ(read_file(dir.file("out.bin")), data);
  }
}

TEST(PackedFile, FindsTheStreamAtAnOffsetAndIgnoresTrailingBytes) {
  TempDir dir;
  std::string data = noise(5000, 3);
  std::string src = dir.write("src.bin", data);
  ASSERT_EQ(compress_packed_file("VXZ", src.c_str(), dir.file("p").c_str(), nullptr), 0);
  std::string packed = read_file(dir.file("p"));
  EXPECT_EQ(packed[3], 0);  // "VXZ" and a zero byte
  std::string host = dir.write("host", std::string(777, 'x') + packed + "trailing garbage");
  ASSERT_EQ(decompress_packed_file("VXZ", host.c_str(), dir.file("out").c_str(), 777, nullptr), 0);
  EXPECT_EQ(read_file(dir.file("out")), data);
}

TEST(PackedFile, Errors) {
  TempDir dir;
  std::string data = noise(100000, 9);
  std::string src = dir.write("src.bin", data);
  ASSERT_EQ(compress_packed_file("VXPK", src.c_str(), dir.file("p").c_str(), nullptr), 0);
  std::string packed = read_file(dir.file("p"));

  // Not a packed file: 1310 and no destination is made.
  std::string other = dir.write("other", "NOTPACKED and more");
  EXPECT_EQ(decompress_packed_file("VXPK", other.c_str(), dir.file("o1").c_str(), 0, nullptr),
            ERR_UNKNOWN_COMPRESSION_FORMAT);
  EXPECT_FALSE(exists(dir.file("o1")));
  // Two bytes cannot hold the tag; this counts as an unknown format, not as a read error.
  std::string tiny = dir.write("tiny", "VX");
  EXPECT_EQ(decompress_packed_file("VXPK", tiny.c_str(), dir.file("o2").c_str(), 0, nullptr),
            ERR_UNKNOWN_COMPRESSION_FORMAT);

  // Cut short in the middle of the stream: 1309, and what was unpacked stays.
  std::string cut = dir.write("cut", packed.substr(0, packed.size() / 2));
  int64_t got = -1;
  EXPECT_EQ(decompress_packed_file("VXPK", cut.c_str(), dir.file("o3").c_str(), 0, &got), ERR_ZLIB_DATA);
  EXPECT_GT(got, 0);
  EXPECT_EQ(read_file(dir.file("o3")), data.substr(0, size_t(got)));

  // Damaged data.
  std::string bad = packed;
  // Starts past the 8-byte header, so the tag still matches and the failure comes from the
  // compressed data.
  for (size_t i = 20; i < 60; ++i) bad[i] = char(~bad[i]);
  EXPECT_EQ(decompress_packed_file("VXPK", dir.write("bad", bad).c_str(), dir.file("o4").c_str(), 0, nullptr),
            ERR_ZLIB_DATA);

  EXPECT_EQ(compress_packed_file("VXPK", dir.file("missing").c_str(), dir.file("o5").c_str(), nullptr), ERR_READ_FILE);
  EXPECT_EQ(compress_packed_file("VXPK", src.c_str(), dir.file("no/such/dir/o6").c_str(), nullptr), ERR_WRITE_FILE);
  EXPECT_EQ(decompress_packed_file("VXPK", dir.file("missing").c_str(), dir.file("o7").c_str(), 0, nullptr),
            ERR_READ_FILE);
}

}  // namespace

// Interned strings, the string table's growth, user data and formatted pushes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal_util.h"

using namespace vxtest;

TEST(Strings, InterningAnswersOneObjectPerByteSequence) {
  RawVM vm;
  ASSERT_EQ(0, protect(vm.L, [&] {
              vxString* a = vm_intern_string(vm.L, "ab\0c", 4);
              vxString* b = vm_intern_string(vm.L, "ab\0c", 4);
              vxString* c = vm_intern_string(vm.L, "ab\0d", 4);
              EXPECT_EQ(a, b);
              EXPECT_NE(a, c);
              EXPECT_EQ(4u, a->length);
              EXPECT_EQ(0, a->data()[4]);
            }));
}

TEST(Strings, LongStringsAreHashedOnASample) {
  std::string x(1000, 'a'), y(1000, 'a');
  for (size_t i = 0; i < 1000; i++)
    if ((999 - i) % 32 != 0) y[i] = 'b';  // agree only on every 32nd byte from the end
  EXPECT_EQ(str_hash(x.data(), x.size()), str_hash(y.data(), y.size()));
  RawVM vm;
  ASSERT_EQ(0, protect(vm.L, [&] {
              EXPECT_NE(vm_intern_string(vm.L, x.data(), x.size()), vm_intern_string(vm.L, y.data(), y.size()));
            }));
}

// The hash as the string rules state it, one step at a time, against the
// machine's unrolled loops, over lengths around every change of step and
// every remainder of the rounds of four, with zero and high bytes.
TEST(Strings, HashFollowsTheStepRule) {
  auto reference = [](const std::string& s) {
    const size_t n = s.size();
    uint32_t h = uint32_t(n);
    const size_t step = (n >> 5) + 1;
    for (size_t i = n; i >= step; i -= step) h ^= (h << 5) + (h >> 2) + uint8_t(s[i - 1]);
    return h;
  };
  std::string bytes(70000, 0);
  uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 23);
  }
  std::vector<size_t> lengths = {32, 33,  34,  35,  36,   63,   64,   65,   66,   79,    80,    95,   96,
                                 97, 127, 128, 129, 1000, 1023, 1024, 1025, 4099, 65535, 65536, 69999};
  for (size_t n = 0; n < 32; n++) lengths.push_back(n);  // each short length has its own run of steps
  for (size_t n : lengths) {
    for (size_t offset : {size_t(0), size_t(1)}) {
      const std::string s = bytes.substr(offset, n);
      EXPECT_EQ(reference(s), str_hash(s.data(), s.size())) << n << " bytes";
    }
  }
}

// Two hashes made together, over pairs of lengths around the changes of
// step (the shorter first and the longer first), each equal to its own
// hash; and a string pushed with such a hash is the interned string.
TEST(Strings, HashPairGivesEachStringsOwnHash) {
  std::string bytes(5000, 0);
  uint32_t x = 99;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 23);
  }
  const size_t lengths[] = {0, 1, 3, 4, 5, 31, 32, 33, 63, 64, 79, 80, 95, 96, 97, 1000, 4097};
  for (size_t n1 : lengths)
    for (size_t n2 : lengths) {
      const char* a = bytes.data() + 3;
      const char* b = bytes.data() + 1;
      uint32_t h1 = 0, h2 = 0;
      str_hash_pair(a, n1, b, n2, &h1, &h2);
      EXPECT_EQ(str_hash(a, n1), h1) << n1 << " and " << n2;
      EXPECT_EQ(str_hash(b, n2), h2) << n1 << " and " << n2;
      uint32_t g1 = 0, g2 = 0;
      vm_string_hash_pair(a, n1, b, n2, &g1, &g2);
      EXPECT_EQ(h1, g1);
      EXPECT_EQ(h2, g2);
    }
  RawVM vm;
  ASSERT_EQ(0, protect(vm.L, [&] {
              uint32_t h1 = 0, h2 = 0;
              vm_string_hash_pair("a line of more than thirty-two bytes", 36, "x", 1, &h1, &h2);
              vm_push_hashed_lstring_nogc(vm.L, "a line of more than thirty-two bytes", 36, h1);
              vm_push_hashed_lstring_nogc(vm.L, "x", 1, h2);
              EXPECT_EQ(string_of(vm.L->top - 2), vm_intern_string(vm.L, "a line of more than thirty-two bytes", 36));
              EXPECT_EQ(string_of(vm.L->top - 1), vm_intern_string(vm.L, "x", 1));
            }));
}

TEST(Strings, TheTableDoublesWhenItHoldsMoreStringsThanBuckets) {
  RawVM vm;
  vxGlobalState* G = vm.L->G;
  ASSERT_EQ(32, G->strt_size);
  ASSERT_EQ(0, protect(vm.L, [&] {
              for (int i = 0; G->strt_nuse < 32; i++) vm_intern_cstring(vm.L, ("fill" + std::to_string(i)).c_str());
              EXPECT_EQ(32, G->strt_size);
              vm_intern_cstring(vm.L, "the 33rd");
              EXPECT_EQ(64, G->strt_size);
            }));
}

TEST(Strings, UserDataOfLengthZeroHasTheDefaultMetatable) {
  RawVM vm;
  ASSERT_EQ(0, protect(vm.L, [&] {
              vxUserData* u = vm_new_userdata(vm.L, 0);
              EXPECT_EQ(0u, u->length);
              EXPECT_EQ(table_of(&vm.L->G->defaultmeta), u->metatable);
              EXPECT_EQ(MARK_FINALIZE, u->marks);
            }));
}

TEST(Strings, FormattedPushes) {
  RawVM vm;
  ASSERT_EQ(0, protect(vm.L, [&] {
              EXPECT_STREQ("a=x n=12 f=0.5 c=Z 100%",
                           vm_push_format(vm.L, "a=%s n=%d f=%f c=%c 100%%", "x", 12, 0.5, 'Z'));
              EXPECT_STREQ("end%", vm_push_format(vm.L, "end%"));
              EXPECT_STREQ("%q", vm_push_format(vm.L, "%q"));
            }));
}

// Interned strings, the string table's growth, user data and formatted pushes.
#include <gtest/gtest.h>

#include <string>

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

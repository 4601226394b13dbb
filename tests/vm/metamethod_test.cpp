// Metamethods: the __index and __newindex chains and their limit, the event
// cache, and the choice of arithmetic metamethods.
#include <gtest/gtest.h>

#include <string>

#include "core/messages.h"
#include "internal_util.h"
#include "support/vm_harness.h"

using namespace vxtest;

namespace {

// Builds n tables; table i's metatable has `event` = table i+1 (i < links).
void build_chain(vxVMState* L, int n, int links, const char* event) {
  for (int i = 0; i < n; i++) vm_new_table(L);  // stack 1..n
  // Each round builds a metatable on top of the stack and vm_set_metatable takes it off again, so
  // tables 1 to n keep their positions. links must stay below n, because round i pushes table i +
  // 1.
  for (int i = 1; i <= links; i++) {
    vm_new_table(L);
    vm_push_string(L, event);
    vm_push_value(L, i + 1);
    vm_set_table(L, -3);
    vm_set_metatable(L, i);
  }
}

}  // namespace

TEST(Metamethods, IndexChainsStopAfter101Objects) {
  struct Case {
    int holder;  // the table (1-based) that holds the key
    vxErrorCode code;
  };
  // The chain is the same in both cases and only the holder moves. The look-up starts at table 1,
  // so table 101 is the last object it may visit, reached over 100 links.
  for (const Case& c : {Case{101, 0}, Case{102, ERR_LIMIT_REACHED}}) {
    RawVM vm;
    vxVMState* L = vm.L;
    vxErrorCode e = protect(L, [&] {
      build_chain(L, 102, 101, "__index");
      vm_push_string(L, "k");
      vm_push_string(L, "found");
      // The tables have no __newindex, so the key lands in the holder itself.
      vm_set_table(L, c.holder);
      vm_push_string(L, "k");
      vm_get_table(L, 1);
      // With holder 102 the error leaves the protected run at the look-up, before this check.
      EXPECT_STREQ("found", vm_to_string(L, -1));
    });
    EXPECT_EQ(c.code, e) << c.holder;
    if (e) {
      char text[128];
      EXPECT_STREQ("Internal limit reached! Error code #1.", get_error_text(L, e, text, sizeof text, nullptr, nullptr));
    }
  }
}

TEST(Metamethods, NewIndexChainsStopAfter101Objects) {
  // With 100 links the store ends in table 101, the last one allowed; one more link makes it fail.
  for (int links : {100, 101}) {
    RawVM vm;
    vxVMState* L = vm.L;
    vxErrorCode e = protect(L, [&] {
      build_chain(L, 102, links, "__newindex");
      vm_push_string(L, "k");
      vm_push_number(L, 7);
      vm_set_table(L, 1);
      vm_push_string(L, "k");
      vm_raw_get(L, links + 1);
      EXPECT_EQ(7, vm_to_number(L, -1));
    });
    EXPECT_EQ(links == 100 ? 0 : ERR_LIMIT_REACHED, e) << links;
    if (e) {
      // The #2 tells this limit from the one of __index, which reports #1.
      EXPECT_STREQ("#2", get_error_string());
    }
  }
}

TEST(Metamethods, ACachedAbsentEventAppearsOnceStored) {
  RawVM vm;
  vxVMState* L = vm.L;
  ASSERT_EQ(0, protect(L, [&] {
              vm_new_table(L);  // 1: t
              vm_new_table(L);  // 2: mt
              vm_push_value(L, 2);
              vm_set_metatable(L, 1);
              // This look-up finds no __index, which gives the machine the chance to remember its
              // absence.
              vm_push_string(L, "x");
              vm_get_table(L, 1);
              EXPECT_EQ(VM_TNIL, vm_type(L, -1));
              vm_pop(L, 1);
              vm_push_string(L, "__index");
              vm_new_table(L);
              vm_push_string(L, "x");
              vm_push_number(L, 5);
              vm_raw_set(L, -3);
              // Stores through the raw path, which must also make the machine forget the
              // remembered absence.
              vm_raw_set(L, 2);
              vm_push_string(L, "x");
              vm_get_table(L, 1);
              EXPECT_EQ(5, vm_to_number(L, -1));
            }));
}

namespace {
int add_tm(vxVMState* L) {
  vm_push_number(L, 99);
  return 1;
}
}  // namespace

TEST(Metamethods, TheLeftOperandsEntryDecidesEvenWhenItIsNoFunction) {
  RawVM vm;
  vxVMState* L = vm.L;
  vxValue left, right;
  ASSERT_EQ(0, protect(L, [&] {
              // Each round leaves one operand on the stack: the first has a table as __add, the
              // second a function.
              for (int i = 0; i < 2; i++) {
                vm_new_table(L);
                vm_new_table(L);
                vm_push_string(L, "__add");
                if (i == 0) vm_new_table(L);  // the left operand's __add is a table
                else vm_push_cclosure(L, add_tm, 0);
                vm_raw_set(L, -3);
                vm_set_metatable(L, -2);
              }
              left = L->base[0];
              right = L->base[1];
            }));
  vxValue r;
  // The right operand's function is not tried once the left one has an entry.
  EXPECT_EQ(ERR_WRONG_OPERATOR, protect(L, [&] { vm_arith(L, &r, &left, &right, TM_ADD); }));
  ASSERT_EQ(0, protect(L, [&] { vm_arith(L, &r, &right, &left, TM_ADD); }));
  EXPECT_EQ(99, r.v.n);
  vxValue nil_value = nil();
  // Nil has no __add, so the right operand decides. For TM_SUB below neither side has an entry.
  ASSERT_EQ(0, protect(L, [&] { vm_arith(L, &r, &nil_value, &right, TM_ADD); }));
  EXPECT_EQ(99, r.v.n);
  EXPECT_EQ(ERR_WRONG_OPERATOR, protect(L, [&] { vm_arith(L, &r, &nil_value, &right, TM_SUB); }));
}

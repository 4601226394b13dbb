// The stack interface of library code: frames and indices, conversions, and
// closing a machine returns every byte it held.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "internal_util.h"
#include "support/vm_harness.h"
#include "vm/internal.h"

using namespace vxtest;

namespace {

// Runs as the closure that NativeFramesAndUpvalues calls, with the arguments 1, 2, 3 and the
// single upvalue 42. It must leave its one result on top.
int probe_native(vxVMState* L) {
  // Stack management inside a native frame.
  EXPECT_EQ(3, vm_get_top(L));
  // A negative top counts from the end: -2 keeps all but the last value, here 1 and 2. Index 3
  // then holds no value, which is a type of its own and not nil.
  vm_set_top(L, -2);
  EXPECT_EQ(2, vm_get_top(L));
  EXPECT_EQ(VM_TNONE, vm_type(L, 3));
  vm_push_number(L, 9);
  // The frame goes from 1 2 9 to 9 1 2, and the remove below brings it back to 1 2.
  vm_insert(L, 1);
  EXPECT_EQ(9, vm_to_number(L, 1));
  vm_remove(L, 1);
  EXPECT_EQ(2, vm_get_top(L));
  // A refused request answers 0 and leaves the frame as it was.
  EXPECT_EQ(0, vm_check_stack(L, VM_MAXCSTACK));
  EXPECT_EQ(2, vm_get_top(L));
  EXPECT_EQ(1, vm_check_stack(L, 100));
  // Upvalue pseudo-indices.
  EXPECT_EQ(42, vm_to_number(L, vm_upvalue_index(1)));
  // The closure was made with one upvalue, so the second index is outside it and reads as no value
  // instead of failing.
  EXPECT_EQ(VM_TNONE, vm_type(L, vm_upvalue_index(2)));
  vm_push_number(L, 1);
  return 1;
}

// Pushes nothing, so the number can only be meant as an error code; the test below expects it back
// as ERR_READ_FILE, not as a count of results.
int returns_1045(vxVMState*) { return 1045; }

}  // namespace

TEST(Api, ConversionsOfNilNumbersAndStrings) {
  RawVM vm;
  vxVMState* L = vm.L;
  ASSERT_EQ(0, protect(L, [&] {
              vm_push_nil(L);
              EXPECT_EQ(0, vm_to_number(L, -1));
              EXPECT_EQ(1, vm_is_number(L, -1));
              EXPECT_EQ(0, vm_is_string(L, -1));
              EXPECT_EQ(0, vm_to_boolean(L, -1));
              // The conversion changes the value in its slot: nil becomes an empty string, as the
              // type check after it shows. The checks that need a nil therefore come before it.
              EXPECT_STREQ("", vm_to_string(L, -1));
              EXPECT_EQ(VM_TSTRING, vm_type(L, -1));
              vm_push_number(L, 0.1);
              EXPECT_EQ(1, vm_is_string(L, -1));
              EXPECT_STREQ("0.1", vm_to_string(L, -1));
              EXPECT_EQ(VM_TSTRING, vm_type(L, -1));
              // Measures the string that the conversion just left in the slot, "0.1", not the
              // number.
              EXPECT_EQ(3u, vm_string_length(L, -1));
              // A leading $ marks hexadecimal digits: 1 * 16 + 15 = 31.
              vm_push_string(L, "$1F");
              EXPECT_EQ(1, vm_is_number(L, -1));
              EXPECT_EQ(31, vm_to_number(L, -1));
              vm_push_string(L, "abc");
              EXPECT_EQ(0, vm_is_number(L, -1));
              // With the length given, the zero byte is part of the string; counting up to it
              // would give 1.
              vm_push_lstring(L, "a\0b", 3);
              EXPECT_EQ(3u, vm_string_length(L, -1));
              vm_push_string(L, nullptr);
              EXPECT_EQ(VM_TNIL, vm_type(L, -1));
              vm_push_light_userdata(L, &vm);
              EXPECT_EQ(&vm, vm_to_userdata(L, -1));
              EXPECT_EQ(&vm, vm_to_pointer(L, -1));
              vm_push_number(L, 0);
              // The number 0 is true, unlike the nil above.
              EXPECT_EQ(1, vm_to_boolean(L, -1));
              EXPECT_EQ(1, vm_raw_equal(L, -1, -1));
              // Index 100 holds no value; comparing with it answers 0 and raises nothing.
              EXPECT_EQ(0, vm_raw_equal(L, -1, 100));
            }));
}

TEST(Api, NativeFramesAndUpvalues) {
  RawVM vm;
  vxVMState* L = vm.L;
  ASSERT_EQ(0, protect(L, [&] {
              vm_push_number(L, 42);
              // Takes the 42 off the stack as the closure's upvalue, so the three arguments follow
              // the function directly.
              vm_push_cclosure(L, probe_native, 1);
              vm_push_number(L, 1);
              vm_push_number(L, 2);
              vm_push_number(L, 3);
              // The native answers one result where two are wanted, so the second is filled with
              // nil. Both take the place of the function and its arguments and start at index 1.
              EXPECT_EQ(0, vm_call(L, 3, 2));
              EXPECT_EQ(2, vm_get_top(L));
              EXPECT_EQ(1, vm_to_number(L, 1));
              EXPECT_EQ(VM_TNIL, vm_type(L, 2));
            }));
}

TEST(Api, ANativeErrorCodeIsAnsweredWithNilResults) {
  RawVM vm;
  vxVMState* L = vm.L;
  ASSERT_EQ(0, protect(L, [&] {
              vm_push_cclosure(L, returns_1045, 0);
              // The code is returned to the caller, yet the two wanted results are still there as
              // nil, so the stack has the height the caller counts on.
              EXPECT_EQ(ERR_READ_FILE, vm_call(L, 0, 2));
              EXPECT_EQ(2, vm_get_top(L));
              EXPECT_EQ(VM_TNIL, vm_type(L, 1));
              EXPECT_EQ(VM_TNIL, vm_type(L, 2));
            }));
}

TEST(Api, TablesMetatablesAndTraversal) {
  RawVM vm;
  vxVMState* L = vm.L;
  ASSERT_EQ(0, protect(L, [&] {
              vm_new_table(L);
              EXPECT_EQ(0, vm_get_metatable(L, 1));
              // Stores 0, 2 and 4 at the indices 0, 1 and 2, which gives the sum of 6 below.
              for (int i = 0; i < 3; i++) {
                vm_push_number(L, i * 2);
                vm_raw_set_index(L, 1, i);
              }
              vm_raw_get_index(L, 1, 2);
              EXPECT_EQ(4, vm_to_number(L, -1));
              vm_pop(L, 1);
              double sum = 0;
              int n = 0;
              // A nil key starts the traversal. Each round pops only the value, since vm_next
              // needs the key to find the next entry; at the end it leaves nothing, so just the
              // table remains.
              vm_push_nil(L);
              while (vm_next(L, 1)) {
                sum += vm_to_number(L, -1);
                n++;
                vm_pop(L, 1);
              }
              EXPECT_EQ(3, n);
              EXPECT_EQ(6, sum);
              EXPECT_EQ(1, vm_get_top(L));
              vm_new_table(L);
              EXPECT_EQ(1, vm_set_metatable(L, 1));
              EXPECT_EQ(1, vm_get_metatable(L, 1));
              vm_pop(L, 1);
              // Setting nil takes the metatable away again.
              vm_push_nil(L);
              EXPECT_EQ(1, vm_set_metatable(L, 1));
              EXPECT_EQ(0, vm_get_metatable(L, 1));
              vm_push_number(L, 3);
              vm_new_table(L);
              EXPECT_EQ(0, vm_set_metatable(L, -2));
              vm_push_string(L, "a");
              vm_push_number(L, 1);
              vm_push_string(L, "b");
              // The number is turned into text while joining, and joining no values pushes an
              // empty string.
              vm_concat(L, 3);
              EXPECT_STREQ("a1b", vm_to_string(L, -1));
              vm_concat(L, 0);
              EXPECT_STREQ("", vm_to_string(L, -1));
            }));
}

TEST(Api, GarbageCollectionControls) {
  RawVM vm;
  vxVMState* L = vm.L;
  int count = vm_get_gc_count(L);
  EXPECT_GT(count, 0);
  EXPECT_EQ(int(L->G->GCthreshold / 1024), vm_get_gc_threshold(L));
  // The argument is in units of 1024 bytes, so this asks for 2^32 bytes, one more than 32 bits can
  // hold; the threshold becomes the largest size and does not wrap.
  vm_set_gc_threshold(L, 4194304);
  EXPECT_EQ(SIZE_MAX, L->G->GCthreshold);
  vm_set_gc_threshold(L, 0);  // collects at once
  EXPECT_GE(L->G->GCthreshold, L->G->nblocks);
}

TEST(Api, ClosingAMachineReturnsEveryByte) {
  // Read before the inner block, whose end destroys the machine ahead of the second reading.
  size_t before = vm_live_bytes();
  {
    vxtest::VM vm;
    // Leaves a table in a global that holds a string and a closure with an upvalue, so closing has
    // to free objects still in use and not only garbage.
    ASSERT_EQ(0, vm.run(R"(
.function main
  MAKETABLE r0 4 3
  LOADCONST r1 "some text"
  SETINDEX r0 #1 r1
  LOADSMALL r2 7
  MAKECLOSURE r3 inner r2
  SETINDEX r0 "f" r3
  SETGLOBALVAR r0 "Kept"
  RETURN r0 1
  .function inner
    GETUPVALUE r0 u0
    RETURN r0 2
  .end
.end
)"));
    vxVMState* L = vm.L;
    // Each table becomes its own metatable, with weak keys and values, and stays on the stack, so
    // the forced collection below meets weak tables that refer to themselves.
    for (int i = 0; i < 5; i++) {
      vm_new_table(L);
      vm_push_string(L, "__mode");
      vm_push_string(L, "kv");
      vm_raw_set(L, -3);
      vm_push_value(L, -1);
      vm_set_metatable(L, -2);
    }
    vm_set_gc_threshold(L, 0);
  }
  EXPECT_EQ(before, vm_live_bytes());
}

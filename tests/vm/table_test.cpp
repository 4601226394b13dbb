// Raw table operations: the array and hash parts, the rehash sizing rule,
// traversal order, the nil key, NaN keys and the size limits.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "core/messages.h"
#include "internal_util.h"
#include "support/vm_harness.h"

using namespace vxtest;

namespace {

// A table without a hash part of its own points at the dummynode in the global state, so the
// pointer decides that there are no nodes.
int node_count(const vxTable* t, const vxVMState* L) {
  return t->node == &L->G->dummynode ? 0 : int(table_node_count(t));
}

}  // namespace

// The value goes in under the nil key and comes back under both nil and 0, so the two share one
// entry. The four array slots staying nil show that the entry sits in the hash part.
TEST(Table, NilKeyIsKeyZeroAndZeroLivesInTheHash) {
  RawVM vm;
  ASSERT_EQ(0, protect(vm.L, [&] {
              vxTable* t = table_new(vm.L, 4, 1);
              vm.anchor(tab(t));
              vxValue k = nil();
              set_number(table_set(vm.L, t, &k), 5);
              vxValue zero = num(0);
              EXPECT_EQ(5, table_get(t, &zero)->v.n);
              EXPECT_EQ(5, table_get(t, &k)->v.n);
              EXPECT_EQ(4, t->sizearray);
              for (int i = 0; i < 4; i++) EXPECT_EQ(VT_NIL, t->array[i].tt);
            }));
}

// The cases fix the rule at its edges. Half is enough: 5 to 8 fill four of eight slots and get an
// array of 8, while 5 to 7 fill three and stay in the hash. A size counts only if its upper half
// holds a key: 1 and 2 would half fill an array of 4, yet the result is 2.
TEST(Table, RehashSizesTheArrayToTheLargestHalfFullPowerOfTwo) {
  struct Case {
    std::vector<int> keys;  // inserted in order into an empty table
    int array;
    // Hash sizes are powers of two, so three hashed keys take 4 nodes.
    int nodes;
  };
  const Case cases[] = {
      {{1}, 1, 0},          {{1, 2}, 2, 0},
      {{1, 2, 3}, 4, 0},    {{1, 2, 3, 4, 5}, 8, 0},
      {{1, 100}, 1, 2},     {{0, 1}, 1, 2},
      {{2, 3, 4}, 4, 0},    {{5, 6, 7}, 0, 4},
      {{5, 6, 7, 8}, 8, 0}, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, 32, 0},
  };
  for (const Case& c : cases) {
    RawVM vm;
    ASSERT_EQ(0, protect(vm.L, [&] {
                vxTable* t = table_new(vm.L, 0, 0);
                vm.anchor(tab(t));
                for (int k : c.keys) set_number(table_set_int(vm.L, t, k), k * 10);
                for (int k : c.keys) EXPECT_EQ(k * 10, table_get_int(t, k)->v.n) << k;
                EXPECT_EQ(c.array, t->sizearray) << c.keys.size() << " keys from " << c.keys[0];
                EXPECT_EQ(c.nodes, node_count(t, vm.L)) << c.keys.size() << " keys from " << c.keys[0];
              }));
  }
}

TEST(Table, TraversalVisitsTheArrayThenTheNodes) {
  RawVM vm;
  ASSERT_EQ(0, protect(vm.L, [&] {
              vxTable* t = table_new(vm.L, 1, 1);
              vm.anchor(tab(t));
              set_number(table_set_int(vm.L, t, 0), 100);
              set_number(table_set_int(vm.L, t, 1), 101);
              // Key 0 is stored first but visited last, because it lives in the hash. The order
              // proves this only if key 1 really is in the array, hence the check.
              ASSERT_EQ(1, t->sizearray);
              vxValue kv[2] = {nil(), nil()};
              std::vector<double> keys;
              while (table_next(vm.L, t, kv)) keys.push_back(kv[0].v.n);
              EXPECT_EQ((std::vector<double>{1, 0}), keys);
            }));
}

TEST(Table, TraversalContinuesFromClearedKeysAndRefusesUnknownOnes) {
  RawVM vm;
  vxTable* t = nullptr;
  ASSERT_EQ(0, protect(vm.L, [&] {
              t = table_new(vm.L, 0, 0);
              vm.anchor(tab(t));
              for (const char* k : {"a", "b", "c", "d"}) {
                vxValue key = str(vm.L, k);
                set_number(table_set(vm.L, t, &key), 1);
              }
              std::set<std::string> seen;
              vxValue kv[2] = {nil(), nil()};
              while (table_next(vm.L, t, kv)) {
                seen.insert(string_of(&kv[0])->data());
                // Writing nil straight into the slot leaves its key in place and cannot trigger a
                // rehash, so the next step can still find its position from kv[0]. table_get
                // returns a const slot, hence the cast.
                set_nil(const_cast<vxValue*>(table_get(t, &kv[0])));  // cleared during the walk
              }
              EXPECT_EQ(4u, seen.size());
            }));
  // This key was never in the table, so there is no position to continue from; the walk raises an
  // error instead of just ending.
  EXPECT_EQ(ERR_INVALID_KEY, protect(vm.L, [&] {
              vxValue kv[2] = {str(vm.L, "never"), nil()};
              table_next(vm.L, t, kv);
            }));
}

// Tables without a hash part share one node, so an insertion must first give the table nodes of
// its own. Were the key written into the shared node, the second table, u, would find it too.
TEST(Table, TheSharedEmptyNodeStaysEmpty) {
  RawVM vm;
  ASSERT_EQ(0, protect(vm.L, [&] {
              vxTable* t = table_new(vm.L, 0, 0);
              vm.anchor(tab(t));
              ASSERT_EQ(&vm.L->G->dummynode, t->node);
              vxValue key = str(vm.L, "x");
              set_number(table_set(vm.L, t, &key), 7);
              EXPECT_NE(&vm.L->G->dummynode, t->node);
              EXPECT_EQ(VT_NIL, vm.L->G->dummynode.key.tt);
              EXPECT_EQ(VT_NIL, vm.L->G->dummynode.value.tt);
              vxTable* u = table_new(vm.L, 0, 0);
              vm.anchor(tab(u));
              EXPECT_EQ(VT_NIL, table_get(u, &key)->tt);
              EXPECT_EQ(&g_absent, table_get(u, &key));
            }));
}

TEST(Table, NaNKeysAreRefusedAndNeverFound) {
  RawVM vm;
  vxTable* t = nullptr;
  ASSERT_EQ(0, protect(vm.L, [&] {
              t = table_new(vm.L, 0, 2);
              vm.anchor(tab(t));
            }));
  vxValue nan = num(std::nan(""));
  // NaN is not equal even to itself, so an entry stored under it could not be looked up again.
  // Storing raises an error, while reading merely misses.
  EXPECT_EQ(ERR_TABLE_INDEX_NAN, protect(vm.L, [&] { table_set(vm.L, t, &nan); }));
  EXPECT_EQ(&g_absent, table_get(t, &nan));
}

TEST(Table, SizeLimits) {
  RawVM vm;
  // The hash size is given as an exponent: 25 asks for 2^25 nodes, past the limit of 2^24. The
  // array size below is a plain count.
  EXPECT_EQ(ERR_TABLE_OVERFLOW, protect(vm.L, [&] { table_new(vm.L, 0, 25); }));
  EXPECT_EQ(ERR_TABLE_OVERFLOW, protect(vm.L, [&] { table_new(vm.L, (int64_t(1) << 24) + 1, 0); }));
  // The low 32 bits of this size are 0x80000000, negative as a signed int, so a check made after
  // narrowing could let it through.
  EXPECT_EQ(ERR_TABLE_OVERFLOW, protect(vm.L, [&] { table_new(vm.L, int64_t(7) << 31, 0); }));
}

TEST(Table, ManyKeysOfEveryKind) {
  RawVM vm;
  ASSERT_EQ(0, protect(vm.L, [&] {
              vxTable* t = table_new(vm.L, 0, 0);
              vm.anchor(tab(t));
              const int n = 20000;
              for (int i = -n; i <= n; i++) set_number(table_set_int(vm.L, t, i), i);
              for (int i = 0; i < 500; i++) {
                vxValue k = num(i + 0.5);
                set_number(table_set(vm.L, t, &k), -i);
                char name[16];
                std::snprintf(name, sizeof name, "s%d", i);
                vxValue s = str(vm.L, name);
                set_number(table_set(vm.L, t, &s), i);
              }
              vxValue yes, p;
              set_boolean(&yes, 1);
              set_pointer(&p, &vm);
              set_number(table_set(vm.L, t, &yes), 1);
              set_number(table_set(vm.L, t, &p), 2);
              for (int i = -n; i <= n; i++) ASSERT_EQ(i, table_get_int(t, i)->v.n);
              for (int i = 0; i < 500; i++) {
                vxValue k = num(i + 0.5);
                ASSERT_EQ(-i, table_get(t, &k)->v.n);
                char name[16];
                std::snprintf(name, sizeof name, "s%d", i);
                vxValue s = str(vm.L, name);
                ASSERT_EQ(i, table_get(t, &s)->v.n) << name;
              }
              EXPECT_EQ(1, table_get(t, &yes)->v.n);
              EXPECT_EQ(2, table_get(t, &p)->v.n);
              int count = 0;
              vxValue kv[2] = {nil(), nil()};
              while (table_next(vm.L, t, kv)) count++;
              // 40001 whole numbers, 500 halves and 500 names, plus the boolean and the pointer,
              // make 41003 entries.
              EXPECT_EQ(2 * n + 1 + 1000 + 2, count);
            }));
}

// A script that stores string keys "k1", "k2", ... into one table reaches the
// largest hash part (2^24 nodes) and stops there with the overflow; each key
// costs about the same however large the table has grown, so the whole run
// takes seconds. Under the sanitizers every one of the 2^24 strings is a
// block of the system's allocator with its guard zones (gigabytes), so the
// case runs in the plain build only.
TEST(Table, StringKeysReachTheOverflow) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "2^24 separately allocated strings under the sanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  // Clang answers through __has_feature, asked in a nested #if because a preprocessor without it
  // could not parse the call.
  GTEST_SKIP() << "2^24 separately allocated strings under the sanitizer";
#endif
#endif
  vxtest::VM vm;
  // The loop's limit is 2^25, twice what the hash part can hold, so the overflow comes before the
  // loop runs out. "reached" is set before the key is stored, so it keeps the number of the key
  // that failed.
  EXPECT_EQ(ERR_TABLE_OVERFLOW, vm.run(R"(
.function main
  MAKETABLE r0
  LOADSMALL r1 1
  LOADCONST r2 #33554432
  LOADSMALL r3 1
  .for r1
    SETGLOBALVAR r1 "reached"
    LOADCONST r5 "k"
    COPY r6 r1
    CONCAT r5 r5 r6
    SETINDEX r0 r5 r1
  .next r1
  RETURN r0 1
.end
)"));
  char text[256];
  EXPECT_STREQ("Table overflow!", get_error_text(vm.L, ERR_TABLE_OVERFLOW, text, sizeof text, nullptr, nullptr));
  // The last node is taken by key 2^24 - 1; key 2^24 needs a larger part.
  vm_push_string(vm.L, "reached");
  vm_get_table(vm.L, VM_GLOBALSINDEX);
  EXPECT_EQ(double(1 << 24), vm_to_number(vm.L, -1));
}

// The collector: weak keys and values, finalizers called exactly once, the
// threshold rule, stack, call-record and string-table shrinking, and closing
// with finalizers that fail or keep making finalizable data.
#include <gtest/gtest.h>

#include "internal_util.h"
#include "support/vm_harness.h"
#include "vm/vmaux.h"

using namespace vxtest;

namespace {

int g_finalized = 0;
int count_gc(vxVMState*) {
  g_finalized++;
  return 0;
}
int failing_gc(vxVMState* L) {
  g_finalized++;
  vm_raise_error(L, 1045);
  return 0;
}

// Pushes a user data whose metatable has the given __gc (or none).
void push_userdata(vxVMState* L, vxNativeFunction gc) {
  vm_ensure_stack(L, 1);
  set_object(L->top++, vm_new_userdata(L, 16), VT_USERDATA);
  vm_new_table(L);
  if (gc) {
    vm_push_string(L, "__gc");
    vm_push_cclosure(L, gc, 0);
    vm_raw_set(L, -3);
  }
  vm_set_metatable(L, -2);
}

// A table with __mode = mode, left on the stack.
void push_weak_table(vxVMState* L, const char* mode) {
  vm_new_table(L);
  vm_new_table(L);
  vm_push_string(L, "__mode");
  vm_push_string(L, mode);
  vm_raw_set(L, -3);
  vm_set_metatable(L, -2);
}

int count_entries(vxVMState* L, int index) {
  int n = 0;
  vm_push_nil(L);
  while (vm_next(L, index)) {
    n++;
    vm_pop(L, 1);
  }
  return n;
}

}  // namespace

TEST(Collector, WeakValuesLoseObjectsButKeepStrings) {
  RawVM vm;
  vxVMState* L = vm.L;
  ASSERT_EQ(0, protect(L, [&] {
              push_weak_table(L, "v");
              vm_push_string(L, "t");
              vm_new_table(L);
              vm_raw_set(L, 1);
              vm_push_string(L, "f");
              vm_push_cclosure(L, count_gc, 0);
              vm_raw_set(L, 1);
              vm_push_string(L, "s");
              vm_push_string(L, "a string value");
              vm_raw_set(L, 1);
              vm_push_string(L, "kept");
              vm_new_table(L);
              vm_push_value(L, -1);
              vm_insert(L, 2);  // also held on the stack
              vm_raw_set(L, 1);
              gc_collect(L);
              EXPECT_EQ(2, count_entries(L, 1));
              vm_push_string(L, "s");
              vm_raw_get(L, 1);
              EXPECT_STREQ("a string value", vm_to_string(L, -1));
            }));
}

TEST(Collector, WeakKeysLoseUnreachedKeys) {
  RawVM vm;
  vxVMState* L = vm.L;
  ASSERT_EQ(0, protect(L, [&] {
              push_weak_table(L, "k");
              vm_new_table(L);  // a key only the weak table holds
              vm_push_number(L, 1);
              vm_raw_set(L, 1);
              vm_new_table(L);  // a key the stack holds too
              vm_push_value(L, -1);
              vm_push_number(L, 2);
              vm_raw_set(L, 1);
              vm_push_string(L, "string key");
              vm_push_number(L, 3);
              vm_raw_set(L, 1);
              gc_collect(L);
              EXPECT_EQ(2, count_entries(L, 1));
            }));
}

TEST(Collector, FinalizersRunExactlyOnce) {
  g_finalized = 0;
  RawVM vm;
  vxVMState* L = vm.L;
  ASSERT_EQ(0, protect(L, [&] {
              push_userdata(L, count_gc);
              push_userdata(L, nullptr);
              vm_set_top(L, 0);
              gc_collect(L);
              EXPECT_EQ(1, g_finalized);
              gc_collect(L);
              gc_collect(L);
              EXPECT_EQ(1, g_finalized);
            }));
}

TEST(Collector, AFinalizerAddedAfterTheObjectBecameUnreachableRunsOnce) {
  g_finalized = 0;
  RawVM vm;
  vxVMState* L = vm.L;
  ASSERT_EQ(0, protect(L, [&] {
              push_userdata(L, nullptr);  // metatable without __gc, kept on the stack
              vm_get_metatable(L, 1);     // the metatable stays reachable
              vm_remove(L, 1);            // the user data does not
              vm_push_string(L, "__gc");
              vm_push_cclosure(L, count_gc, 0);
              vm_raw_set(L, 1);
              gc_collect(L);
              gc_collect(L);
              EXPECT_EQ(1, g_finalized);
            }));
}

TEST(Collector, TheThresholdIsTwiceTheLiveBytesLessThoseAwaitingFinalizersAndAtLeastTheFloor) {
  RawVM vm;
  vxVMState* L = vm.L;
  ASSERT_EQ(0, protect(L, [&] {
              // A few tables: the threshold is the floor, so that a small
              // program does not collect after every few kilobytes.
              for (int i = 0; i < 100; i++) vm_new_table(L);
              gc_collect(L);
              EXPECT_EQ(kMinGCThreshold, L->G->GCthreshold);
              // Live data beyond half the floor: twice the live bytes.
              vm_ensure_stack(L, 1);
              set_object(L->top++, vm_new_userdata(L, kMinGCThreshold), VT_USERDATA);
              gc_collect(L);
              EXPECT_EQ(2 * L->G->nblocks, L->G->GCthreshold);
              push_userdata(L, count_gc);
              vm_remove(L, -1);
              // Collect by hand without running the finalizer: the threshold counts
              // the user data as dead.
              size_t before = L->G->nblocks;
              gc_collect(L);
              EXPECT_LT(L->G->GCthreshold, 2 * before);
            }));
}

TEST(Collector, StacksAndCallRecordsShrinkAfterDeepRecursion) {
  vxtest::VM vm;
  vm_set_gc_threshold(vm.L, 4194304);  // no collection during the run
  ASSERT_EQ(0, vm.run(R"(
.function main
  MAKECLOSURE r0 deep
  SETGLOBALVAR r0 "Deep"
  LOADSMALL r1 500
  CALL r0 2 1
  RETURN r0 1
  .function deep params=1 regs=8
    JEQ r0 #0 done
    GETGLOBALVAR r1 "Deep"
    SUB r2 r0 #1
    CALL r1 2 1
done:
    RETURN r0 1
  .end
.end
)"));
  vxVMState* L = vm.L;
  int stack = L->stacksize, records = L->size_ci;
  EXPECT_GT(stack, 1000);
  EXPECT_GT(records, 500);
  gc_collect(L);
  EXPECT_EQ(stack / 2, L->stacksize);
  EXPECT_EQ(records / 2, L->size_ci);
  for (int i = 0; i < 20; i++) gc_collect(L);
  EXPECT_GT(L->stacksize, 45);
  EXPECT_LE(L->stacksize, 90);
  EXPECT_GT(L->size_ci, 8);
  EXPECT_LE(L->size_ci, 16);
}

TEST(Collector, TheStringTableHalvesWhenFewStringsRemain) {
  RawVM vm;
  vxVMState* L = vm.L;
  ASSERT_EQ(0, protect(L, [&] {
              for (int i = 0; i < 2000; i++) vm_intern_cstring(L, ("s" + std::to_string(i)).c_str());
              int size = L->G->strt_size;
              EXPECT_GE(size, 2048);
              // The table held its strings during this cycle: it is kept,
              // not halved now to be doubled again by the next 2000.
              gc_collect(L);
              EXPECT_EQ(size, L->G->strt_size);
              for (int i = 0; i < 2000; i++) vm_intern_cstring(L, ("t" + std::to_string(i)).c_str());
              gc_collect(L);
              EXPECT_EQ(size, L->G->strt_size);
              // A cycle that needs fewer than a quarter of the buckets halves
              // it, down to 64.
              gc_collect(L);
              EXPECT_EQ(size / 2, L->G->strt_size);
              for (int i = 0; i < 20; i++) gc_collect(L);
              EXPECT_EQ(64, L->G->strt_size);
            }));
}

TEST(Collector, UnreachedWeakTablesAreFreed) {
  RawVM vm;
  vxVMState* L = vm.L;
  ASSERT_EQ(0, protect(L, [&] {
              gc_collect(L);
              size_t base = L->G->nblocks;
              for (int i = 0; i < 50; i++) push_weak_table(L, "kv");
              gc_collect(L);
              vm_set_top(L, 0);
              gc_collect(L);
              gc_collect(L);
              EXPECT_LE(L->G->nblocks, base + 4096);  // 50 weak tables with metatables hold about 15 KB
            }));
}

TEST(Collector, ThreadsAreCollectedWithTheirUpvalues) {
  size_t before = vm_live_bytes();
  {
    RawVM vm;
    vxVMState* L = vm.L;
    ASSERT_EQ(0, protect(L, [&] {
                vxVMState* t = vm_new_thread(L);
                set_number(t->top, 5);
                vm_find_upvalue(t, t->top);  // an open upvalue on the thread's stack
                t->top++;
                vxVMState* kept = vm_new_thread(L);
                vm_ensure_stack(L, 1);
                set_object(L->top++, kept, VT_THREAD);
                gc_collect(L);
                EXPECT_EQ(kept, vm_to_thread(L, -1));
              }));
  }
  EXPECT_EQ(before, vm_live_bytes());
}

TEST(Collector, ClosingRunsEveryFinalizerEvenWhenOneFails) {
  g_finalized = 0;
  size_t before = vm_live_bytes();
  {
    RawVM vm;
    vxVMState* L = vm.L;
    ASSERT_EQ(0, protect(L, [&] {
                for (int i = 0; i < 3; i++) push_userdata(L, count_gc);
                push_userdata(L, failing_gc);
                for (int i = 0; i < 3; i++) push_userdata(L, count_gc);
              }));
  }
  EXPECT_EQ(7, g_finalized);
  EXPECT_EQ(before, vm_live_bytes());
}

namespace {

// A finalizer that leaves new finalizable user data behind every time it runs
// and may force a collection, which finalizes them at once, nested in its
// own run. A nested run may fail: that ends the closing round with the rest
// of the new data still waiting for the next round.
struct Breeder {
  int young;
  bool collect;
  bool nested_collect;
  bool nested_fail;
  int most;  // the most finalizer runs the close may take
};
Breeder g_breeder;
int breeding_gc(vxVMState* L) {
  g_finalized++;
  bool nested = L->nCcalls > 1;
  if (nested && g_breeder.nested_fail) vm_raise_error(L, 1045);
  for (int i = 0; i < g_breeder.young; i++) push_userdata(L, breeding_gc);
  vm_pop(L, g_breeder.young);
  if (g_breeder.collect && (!nested || g_breeder.nested_collect)) gc_collect(L);
  return 0;
}

}  // namespace

TEST(Collector, ClosingEndsWhenFinalizersKeepMakingFinalizableData) {
  const Breeder cases[] = {
      {1, false, false, false, 2},         // the new data are freed unfinalized
      {1, true, true, false, 200 + 1},     // bounded by the native call limit
      {2, true, false, true, 2 * 64 + 1},  // bounded by the closing rounds
  };
  for (const Breeder& c : cases) {
    SCOPED_TRACE(testing::Message() << "young " << c.young << " collect " << c.collect);
    g_breeder = c;
    g_finalized = 0;
    size_t before = vm_live_bytes();
    {
      RawVM vm;
      vxVMState* L = vm.L;
      ASSERT_EQ(0, protect(L, [&] {
                  push_userdata(L, breeding_gc);
                  push_userdata(L, count_gc);
                }));
    }
    EXPECT_GE(g_finalized, 2);  // both first finalizers ran
    EXPECT_LE(g_finalized, c.most);
    EXPECT_EQ(before, vm_live_bytes());
  }
}

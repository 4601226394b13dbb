/*
 * Runs the argument, table-field, reference, buffer and registry helpers against a live script
 * machine. The argument and table tests give the fixture's call() two closures: one pushes the
 * arguments, the other runs the helper as the body of a native function. A helper that refuses its
 * input raises out of that body, so call() answers the error code and the captured variables keep
 * their earlier values. The argument index or name behind a failure is read afterwards from the
 * shared error context, before another call can change it. The body travels through one file-wide
 * variable, so calls can't be nested.
 */
#include "core/args.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/errors.h"
#include "core/messages.h"
#include "support/vm_harness.h"
#include "vm/vmaux.h"

namespace {

// The machine takes a plain function pointer, which can't carry captures, so the closure is parked
// here. call() must set it before the machine runs probe.
std::function<void(vxVMState*)> g_body;

// Returning 0 means no results and no error, so a nonzero code from call() was raised inside the
// body.
int probe(vxVMState* L) {
  g_body(L);
  return 0;
}

struct Args : ::testing::Test {
  vxtest::VM vm;
  // Has to stay below vm: members are initialised in declaration order, and this one copies vm's
  // pointer.
  vxVMState* L = vm.L;
  // Calls body as a native function with the values pushed by push; the code
  // that ended the call (0 when it returned).
  vxErrorCode call(const std::function<void()>& push, const std::function<void(vxVMState*)>& body) {
    g_body = body;
    vm_set_top(L, 0);
    vm_push_cclosure(L, probe, 0);
    // Taken after the function is pushed, so the growth of the stack is the argument count. With
    // two pushes the top goes from 1 to 3 and the machine is told 2. The push closure must
    // therefore leave nothing but arguments behind.
    int before = vm_get_top(L);
    push();
    return vm_pcall(L, vm_get_top(L) - before, 0, 0);
  }
  // Leaves one new table on top of the stack. A field's closure must push exactly one value,
  // because the store expects the table at -3, beneath the key and that value.
  void push_table(std::initializer_list<std::pair<const char*, std::function<void()>>> fields) {
    vm_new_table(L);
    for (auto& [k, v] : fields) {
      vm_push_string(L, k);
      v();
      vm_set_table(L, -3);
    }
  }
};

TEST_F(Args, NumberAndStringChecks) {
  // Starts at -1 so that the 0 read from the text "0" shows up as a real assignment.
  double d = -1;
  EXPECT_EQ(call([&] { vm_push_string(L, "0"); }, [&](vxVMState* s) { d = vmaux_check_number(s, 1); }), 0);
  EXPECT_EQ(d, 0);
  // The nil in front makes the bad text argument 2, so the error number read below proves that the
  // failing index is recorded and not a fixed 1.
  EXPECT_EQ(call(
                [&] {
                  vm_push_nil(L);
                  vm_push_string(L, "abc");
                },
                [&](vxVMState* s) { vmaux_check_number(s, 2); }),
            1138);
  EXPECT_EQ(get_error_number(), 2);
  EXPECT_EQ(call([] {}, [&](vxVMState* s) { vmaux_check_number(s, 1); }), ERR_NUMBER_EXPECTED);  // absent

  // Nil is accepted as text and reads as empty, while a table is refused. The starting "x" shows
  // that the empty text was really assigned.
  std::string text = "x";
  EXPECT_EQ(call([&] { vm_push_nil(L); }, [&](vxVMState* s) { text = vmaux_check_string(s, 1, nullptr); }), 0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(call([&] { vm_new_table(L); }, [&](vxVMState* s) { vmaux_check_string(s, 1, nullptr); }),
            ERR_STRING_EXPECTED);

  // The default applies to an absent argument only. Index 3 behind two arguments gives 5, but a
  // nil pushed as the third argument counts as present and gives 0. Both variables start at a
  // value other than the expected one.
  double o1 = 0, o2 = 1;
  EXPECT_EQ(call(
                [&] {
                  vm_push_number(L, 1);
                  vm_push_number(L, 2);
                },
                [&](vxVMState* s) { o1 = vmaux_opt_number(s, 3, 5); }),
            0);
  EXPECT_EQ(o1, 5);
  EXPECT_EQ(call(
                [&] {
                  vm_push_number(L, 1);
                  vm_push_number(L, 2);
                  vm_push_nil(L);
                },
                [&](vxVMState* s) { o2 = vmaux_opt_number(s, 3, 5); }),
            0);
  EXPECT_EQ(o2, 0);

  int a = 0, b = 0, c = 0;
  EXPECT_EQ(call(
                [&] {
                  vm_push_number(L, 4294967295.0);
                  vm_push_number(L, -1);
                  vm_push_number(L, 1e12);
                },
                [&](vxVMState* s) {
                  // Three ranges of the conversion: 4294967295 fits in 32 unsigned bits and keeps
                  // its bit pattern, -1 stays as it is, and 1e12 fits in neither form and stops at
                  // the largest int.
                  a = vmaux_check_int(s, 1);
                  b = vmaux_check_int(s, 2);
                  c = vmaux_check_int(s, 3);
                }),
            0);
  EXPECT_EQ(uint32_t(a), 0xFFFFFFFFu);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(c, 2147483647);
  // Casting NaN to int is undefined in C++, so the helper has to catch it and answer 0.
  EXPECT_EQ(vmaux_double_to_int(std::nan("")), 0);
}

TEST_F(Args, StringChecksGiveTheTextAndItsLength) {
  struct Case {
    const char* name;
    std::function<void()> push;
    // Passed to the check, and in the failing rows also the error number expected afterwards.
    int index;
    vxErrorCode code;
    std::string text;
  };
  // The first row gives its length of 3 explicitly on both sides; built from a plain C string, the
  // text would end at the zero byte.
  const Case cases[] = {
      {"a string with a zero byte", [&] { vm_push_lstring(L, "a\0b", 3); }, 1, 0, std::string("a\0b", 3)},
      {"a number made text", [&] { vm_push_number(L, 12.5); }, 1, 0, "12.5"},
      {"nil", [&] { vm_push_nil(L); }, 1, 0, ""},
      {"from the top", [&] { vm_push_string(L, "top"); }, -1, 0, "top"},
      {"a second argument missing", [&] { vm_push_string(L, "one"); }, 2, ERR_STRING_EXPECTED, ""},
      {"a light user data", [&] { vm_push_light_userdata(L, this); }, 1, ERR_STRING_EXPECTED, ""},
  };
  for (const Case& c : cases) {
    std::string text = "unset";
    // A marker: a refused argument must leave the caller's length unwritten, so 99 has to survive
    // the failing rows.
    size_t length = 99;
    EXPECT_EQ(call(c.push,
                   [&](vxVMState* s) {
                     // Copied by length, so a zero byte doesn't cut the text, and copied inside
                     // the call, while the argument is still on the stack.
                     const char* p = vmaux_check_string(s, c.index, &length);
                     text.assign(p, length);
                   }),
              c.code)
        << c.name;
    if (c.code) {
      EXPECT_EQ(get_error_number(), c.index) << c.name;
      EXPECT_EQ(length, 99u) << c.name;
    } else {
      EXPECT_EQ(text, c.text) << c.name;
    }
  }
}

TEST_F(Args, CountsAndObjectIdentifiers) {
  // The last two values are the minimum and the maximum. With 0 and 0 a single argument is too
  // many, yet with 1 and 0 nine arguments pass, so there the 0 sets no upper limit.
  EXPECT_EQ(call([&] { vm_push_number(L, 1); }, [](vxVMState* s) { check_arg_count(s, 0, 0); }),
            ERR_TOO_MANY_ARGUMENTS);
  EXPECT_EQ(call(
                [&] {
                  for (int i = 0; i < 9; ++i) vm_push_number(L, i);
                },
                [](vxVMState* s) { check_arg_count(s, 1, 0); }),
            0);
  EXPECT_EQ(call([] {}, [](vxVMState* s) { check_arg_count(s, 1, 0); }), ERR_NOT_ENOUGH_ARGUMENTS);
  EXPECT_EQ(call(
                [&] {
                  vm_push_number(L, 1);
                  vm_push_number(L, 1);
                  vm_push_number(L, 1);
                },
                [](vxVMState* s) { check_arg_count(s, 1, 2); }),
            1193);

  vxObjectId id{};
  // Text that reads as a number counts as a numeric id, so "12" gives 12 with a null handle. A
  // light user data gives its pointer as the handle instead.
  EXPECT_EQ(call([&] { vm_push_string(L, "12"); }, [&](vxVMState* s) { get_object_id(&id, s, 1); }), 0);
  EXPECT_EQ(id.id, 12);
  EXPECT_EQ(id.handle, nullptr);
  EXPECT_EQ(call([&] { vm_push_light_userdata(L, &id); }, [&](vxVMState* s) { get_object_id(&id, s, 1); }), 0);
  EXPECT_EQ(id.handle, &id);
  EXPECT_EQ(call([&] { vm_push_string(L, "abc"); }, [&](vxVMState* s) { get_object_id(&id, s, 1); }),
            ERR_NUMBER_EXPECTED);

  // One record serves both calls: nil sets isAuto to 1, and the number after it has to clear the
  // flag again as well as store 7.
  vxNewObjectId n{};
  EXPECT_EQ(call([&] { vm_push_nil(L); }, [&](vxVMState* s) { get_new_object_id(&n, s, 1); }), 0);
  EXPECT_EQ(n.isAuto, 1);
  EXPECT_EQ(call([&] { vm_push_number(L, 7); }, [&](vxVMState* s) { get_new_object_id(&n, s, 1); }), 0);
  EXPECT_EQ(n.isAuto, 0);
  EXPECT_EQ(n.id, 7);
}

TEST_F(Args, TableFields) {
  // Pushes a new table for each use, since call() empties the stack before it pushes.
  auto table = [&] {
    push_table({{"w", [&] { vm_push_number(L, 3.9); }},
                {"colour", [&] { vm_push_number(L, 4294967295.0); }},
                {"name", [&] { vm_push_string(L, "hello"); }},
                {"pct", [&] { vm_push_string(L, "150%"); }},
                {"neg", [&] { vm_push_string(L, "-5%"); }},
                {"bad", [&] { vm_push_string(L, "x"); }},
                {"m",
                 [&] {
                   vm_new_table(L);
                   // Starts at 1, so element 0 stays missing for the matrix refusal below. With
                   // the number pushed, the table sits at -2.
                   for (int i = 1; i <= 4; ++i) {
                     vm_push_number(L, i);
                     vm_raw_set_index(L, -2, i);
                   }
                 }},
                {"layer", [&] { vm_push_string(L, "nosuchlayer"); }},
                {"n", [&] { vm_push_number(L, 99); }}});
  };
  // The 42 must survive the lookup of the absent field: the getter then answers 0 and leaves the
  // caller's value alone, which lets callers preset defaults.
  int w = 0, colour = 0, present = 0, missing = 42;
  char name[8] = {};
  EXPECT_EQ(call(table,
                 [&](vxVMState* s) {
                   EXPECT_EQ(get_field_int(s, 1, "w", &w, &present), 1);
                   EXPECT_EQ(get_field_uint(s, 1, "colour", &colour), 1);
                   EXPECT_EQ(get_field_int(s, 1, "absent", &missing), 0);
                   EXPECT_EQ(get_field_string(s, 1, "name", name, sizeof name), 1);
                 }),
            0);
  // The fraction of 3.9 is cut off, not rounded up to 4.
  EXPECT_EQ(w, 3);
  EXPECT_EQ(present, 1);
  EXPECT_EQ(uint32_t(colour), 0xFFFFFFFFu);
  EXPECT_EQ(missing, 42);
  EXPECT_STREQ(name, "hello");

  double v = 0;
  int flag = -1;
  // A percentage is taken of the fourth argument: 150% of 200 is 300, with the flag at 0. When
  // that argument is 0, as in the next call, the bare factor 1.5 comes back and the flag is 1.
  EXPECT_EQ(call(table, [&](vxVMState* s) { get_field_percent(s, 1, "pct", 200, 1, &v, &flag); }), 0);
  EXPECT_EQ(v, 300);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(call(table, [&](vxVMState* s) { get_field_percent(s, 1, "pct", 0, 1, &v, &flag); }), 0);
  EXPECT_EQ(v, 1.5);
  EXPECT_EQ(flag, 1);

  struct Refusal {
    std::function<void(vxVMState*)> body;
    vxErrorCode code;
    // A number of 0 or a null string means that this detail isn't compared. The -1 in the 1184
    // rows is compared.
    int number;
    const char* string;
  } refusals[] = {
      {[](vxVMState* s) {
         // The same 150% passed above with 1 as the fifth argument; with 0 it is refused.
         double d;
         int f;
         get_field_percent(s, 1, "pct", 200, 0, &d, &f);
       },
       1184, -1, nullptr},
      {[](vxVMState* s) {
         double d;
         int f;
         get_field_percent(s, 1, "neg", 0, 1, &d, &f);
       },
       1184, -1, nullptr},
      {[](vxVMState* s) {
         double d;
         int f;
         get_field_percent(s, 1, "bad", 0, 1, &d, &f);
       },
       1184, -1, nullptr},
      {[](vxVMState* s) {
         int x;
         get_field_int(s, 1, "name", &x);
       },
       1189, 0, "name"},
      {[](vxVMState* s) {
         // The number is turned into text first, and its three characters need a fourth byte for
         // the closing zero.
         char b[3];
         get_field_string(s, 1, "w", b, sizeof b);
       },
       1373, 0, "w"},  // "3.9"
      {[](vxVMState* s) {
         char b[4];
         get_field_string(s, 1, "name", b, sizeof b);
       },
       1373, 0, "name"},
      {[](vxVMState* s) {
         double m[4];
         get_field_matrix(s, 1, "m", m);
       },
       1014, 0, nullptr},  // index 0 missing
      {[](vxVMState* s) {
         // A field that isn't a table gets 1140, unlike the 1014 of a table that lacks an element.
         double m[4];
         get_field_matrix(s, 1, "w", m);
       },
       1140, 0, nullptr},
      {[](vxVMState* s) {
         int x;
         get_field_layer(s, 1, "layer", &x);
       },
       1369, 0, "nosuchlayer"},
  };
  for (auto& r : refusals) {
    EXPECT_EQ(call(table, r.body), r.code);
    if (r.number) {
      EXPECT_EQ(get_error_number(), r.number);
    }
    if (r.string) {
      EXPECT_STREQ(get_error_string(), r.string);
    }
  }
  // A layer given as a number is answered as it stands, while the name in the last refusal had to
  // be found and wasn't.
  int layer = 0;
  EXPECT_EQ(call(table, [&](vxVMState* s) { get_field_layer(s, 1, "n", &layer); }), 0);
  EXPECT_EQ(layer, 99);
}

TEST_F(Args, ReferencesAndTheStringBuffer) {
  vm_new_table(L);
  int t = vm_get_top(L);
  vm_push_string(L, "a");
  // References start at 3 and count up. Once 3 is released it is the next one handed out, so "c"
  // gets it and not 5. Nil gets the fixed answer -1. The absolute index t stays valid while values
  // are pushed above the table.
  EXPECT_EQ(vmaux_ref(L, t), 3);
  vm_push_string(L, "b");
  EXPECT_EQ(vmaux_ref(L, t), 4);
  vmaux_unref(L, t, 3);
  vm_push_string(L, "c");
  EXPECT_EQ(vmaux_ref(L, t), 3);
  vm_push_nil(L);
  EXPECT_EQ(vmaux_ref(L, t), -1);

  std::string expected;
  vxStringBuffer b;
  vmaux_buffer_init(L, &b);
  // The pieces add up to 20 + 270 + 3600 + 10000 = 13890 characters, so a long text has to come
  // out complete and in order.
  for (int i = 0; i < 3000; ++i) {
    std::string piece = std::to_string(i) + ",";
    expected += piece;
    vmaux_buffer_add_string(&b, piece.c_str());
  }
  vmaux_buffer_finish(&b);
  EXPECT_EQ(std::string(vm_to_string(L, -1), vm_string_length(L, -1)), expected);
  // Only the finished text may lie above the table: the four vmaux_ref calls took their values off
  // the stack, the nil included, and the buffer left no partial pieces.
  EXPECT_EQ(vm_get_top(L), t + 1);
}

TEST_F(Args, RegistryAndLabels) {
  vmaux_registry_set_number(L, "count", 5);
  vmaux_registry_set_string(L, "script", ":none:");
  // Only the address is stored and compared; the value is never read.
  int x;
  vmaux_registry_set_pointer(L, "p", &x);
  EXPECT_EQ(vmaux_registry_get_number(L, "count"), 5);
  EXPECT_STREQ(vmaux_registry_get_string(L, "script"), ":none:");
  EXPECT_EQ(vmaux_registry_get_pointer(L, "p"), &x);
  EXPECT_EQ(vmaux_find_label(L, "start"), -1);  // no table yet
  vm_push_string(L, "labels");
  vm_new_table(L);
  vm_push_string(L, "start");
  vm_push_number(L, 12);
  // A raw set takes the key and value from the top. This one stores start = 12 in the new table,
  // which leaves "labels" and that table on top for the next one to store in the registry.
  vm_raw_set(L, -3);
  vm_raw_set(L, VM_REGISTRYINDEX);
  // The label is stored in lower case, so the lookup has to fold the name it is given. A name of
  // 200 characters is simply not found.
  EXPECT_EQ(vmaux_find_label(L, "START"), 12);
  EXPECT_EQ(vmaux_find_label(L, std::string(200, 's').c_str()), -1);
}

}  // namespace

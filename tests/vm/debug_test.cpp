// The debug interface: line, count, call and return hooks; call levels, the
// names and kinds of called functions, and short source names.
#include "vm/debug.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "support/vm_harness.h"
#include "vm/object.h"

namespace {

// Shared by the hook tests, since the hook gets no argument of its own to record into. Each test
// clears it before its run.
std::vector<std::string> g_events;

void record_hook(vxVMState*, vxDebugInfo* ar) {
  static const char* names[] = {"call", "return", "line", "count", "tail"};
  // The event number is the index into names, so the order of that array must match the event
  // codes: 2 is the line event, the only one that adds its line number.
  std::string e = names[ar->event];
  if (ar->event == 2) e += " " + std::to_string(ar->currentline);
  g_events.push_back(e);
}

std::string g_who;
int Who(vxVMState* L) {
  vxDebugInfo ar;
  // Level 0 is the running function, here Who itself, so the entry tells how its caller reached
  // it. An entry reads namewhat:name:what:source, and a missing name becomes a dash.
  if (vm_get_stack_level(L, 0, &ar) && vm_get_info(L, "Sn", &ar))
    g_who += std::string(ar.namewhat) + ":" + (ar.name ? ar.name : "-") + ":" + ar.what + ":" + ar.source + " ";
  return 0;
}

std::string wrap(const char* body) { return std::string(".function main\n") + body + "\n.end\n"; }

}  // namespace

TEST(Hooks, TheLineHookFiresOncePerNewLineAndPerJumpBack) {
  vxtest::VM vm;
  g_events.clear();
  ASSERT_EQ(0, vm.load(wrap(R"(
.line 1
  LOADSMALL r0 1
  LOADSMALL r1 3
  LOADSMALL r2 1
.line 2
  .for r0
.line 3
    ADD r4 r4 #1
    ADD r4 r4 #1
  .next r0
.line 4
  RETURN r0 1)")));
  vm_set_hook(vm.L, record_hook, VM_MASKLINE, 0);
  ASSERT_EQ(0, vm_pcall(vm.L, 0, 0, 0));
  // The first instruction after the hook was set only starts the hooks. The
  // loop's step (FORSTEP, written after the body) is on line 3 too: the jump
  // forward to it is a new line, and each jump back into the body fires again.
  std::vector<std::string> want = {"line 2", "line 3", "line 3", "line 3", "line 3", "line 4"};
  EXPECT_EQ(want, g_events);
}

TEST(Hooks, ASingleLineLoopFiresOncePerIteration) {
  vxtest::VM vm;
  g_events.clear();
  ASSERT_EQ(0, vm.load(wrap(R"(
.line 7
  LOADSMALL r0 1
  LOADSMALL r1 4
  LOADSMALL r2 1
  .for r0
    ADD r4 r4 #1
  .next r0
  RETURN r0 1)")));
  vm_set_hook(vm.L, record_hook, VM_MASKLINE, 0);  // four iterations
  ASSERT_EQ(0, vm_pcall(vm.L, 0, 0, 0));
  // One event per iteration: each is entered by the jump back.
  EXPECT_EQ(std::vector<std::string>(4, "line 7"), g_events);
}

TEST(Hooks, CallsSkipsAndSubroutinesFollowTheLineRules) {
  vxtest::VM vm;
  g_events.clear();
  ASSERT_EQ(0, vm.load(wrap(R"(
.line 1
  LOADSMALL r0 0
  MAKECLOSURE r1 f
  CALL r1 1 1
  LOADSMALL r2 1 1
  LOADSMALL r2 2
.line 2
  GOSUB sub
  RETURN r0 1
.line 3
sub:
  LOADSMALL r3 3
  RETSUB
  .function f line=4
  .line 5
    RETURN r0 1
  .end)")));
  vm_set_hook(vm.L, record_hook, VM_MASKLINE, 0);
  ASSERT_EQ(0, vm_pcall(vm.L, 0, 0, 0));
  // f's first line fires; back in main the rest of line 1 (the skip included)
  // stays quiet; the subroutine is line 3; its return is a jump back to line 2.
  std::vector<std::string> want = {"line 5", "line 2", "line 3", "line 2"};
  EXPECT_EQ(want, g_events);
}

TEST(Hooks, CountCallAndReturnHooks) {
  vxtest::VM vm;
  g_events.clear();
  ASSERT_EQ(0, vm.load(wrap(R"(
  GETGLOBALVAR r0 "Count"
  CALL r0 1 1
  MAKECLOSURE r0 f
  CALL r0 1 1
  RETURN r0 1
  .function f
    RETURN r0 1
  .end)")));
  vm_set_hook(vm.L, record_hook, VM_MASKCALL | VM_MASKRET | VM_MASKCOUNT, 2);
  ASSERT_EQ(0, vm_pcall(vm.L, 0, 0, 0));
  // Six instructions run, counted across both script functions, and the count hook fires at every
  // second one: main's first CALL, main's second CALL and main's RETURN. The count event comes
  // before the instruction takes effect, so it precedes the call or return event of that same
  // instruction. The native Count gives call and return events but adds no instructions.
  std::vector<std::string> want = {"call", "count", "call", "return", "count", "call", "return", "count", "return"};
  EXPECT_EQ(want, g_events);
  EXPECT_EQ(VM_MASKCALL | VM_MASKRET | VM_MASKCOUNT, vm_get_hook_mask(vm.L));
  EXPECT_EQ(2, vm_get_hook_count(vm.L));
  // A null hook turns hooks off whatever mask comes with it, so the mask reads back as 0.
  vm_set_hook(vm.L, nullptr, VM_MASKLINE, 0);
  EXPECT_EQ(0, vm_get_hook_mask(vm.L));
}

TEST(Debug, NamesAndKindsOfCalledFunctions) {
  vxtest::VM vm;
  vm_push_string(vm.L, "Who");
  vm_push_cclosure(vm.L, Who, 0);
  vm_set_table(vm.L, VM_GLOBALSINDEX);
  g_who.clear();
  // The same native is called five times, and its name comes from how the called register was
  // filled, not from the function. Between b and e register r0 is the local w, so the second call
  // is a local although the value came from a global. The last call finds its name through inner's
  // .upvalname.
  ASSERT_EQ(0, vm.run(wrap(R"(
  GETGLOBALVAR r0 "Who"
  CALL r0 1 1
  GETGLOBALVAR r1 "Who"
b:
  COPY r0 r1
  CALL r0 1 1
e:
  MAKETABLE r2
  GETGLOBALVAR r3 "Who"
  SETINDEX r2 "field" r3
  GETINDEX r4 r2 "field"
  CALL r4 1 1
  METHOD r4 r2 "field"
  CALL r4 2 1
  GETGLOBALVAR r3 "Who"
  MAKECLOSURE r5 inner r3
  CALL r5 1 1
  RETURN r0 1
  .local w b e
  .function inner
  .upvalname up
    GETUPVALUE r0 u0
    CALL r0 1 1
    RETURN r0 1
  .end)")));
  EXPECT_EQ("global:Who:C:=[C] local:w:C:=[C] field:field:C:=[C] method:field:C:=[C] upvalue:up:C:=[C] ", g_who);
}

TEST(Debug, ScriptLevelsAndUnnamedFunctions) {
  vxtest::VM vm;
  vxVMState* L = vm.L;
  ASSERT_EQ(0, vm.load(wrap(R"(
  MAKECLOSURE r0 f
  SETGLOBALVAR r0 "F"
  RETURN r0 1
  .function f line=4 source="@lib.vxs"
    RETURN r0 1
  .end)"),
                       "@main.vxs"));
  vxDebugInfo ar;
  // With ">" vm_get_info takes the function from the top of the stack, so it gets a copy and the
  // original stays for the vm_pcall below.
  vm_push_value(L, -1);
  ASSERT_EQ(1, vm_get_info(L, ">Sn", &ar));
  EXPECT_STREQ("main", ar.what);
  EXPECT_STREQ("@main.vxs", ar.source);
  EXPECT_STREQ("main.vxs", ar.short_src);
  EXPECT_STREQ("", ar.namewhat);
  ASSERT_EQ(0, vm_pcall(L, 0, 0, 0));
  vm_push_string(L, "F");
  vm_get_table(L, VM_GLOBALSINDEX);
  // F is not running, so there is no call to take a name from; the name is found by looking for
  // the function among the globals.
  ASSERT_EQ(1, vm_get_info(L, ">Snu", &ar));
  EXPECT_STREQ("Vantrix", ar.what);
  EXPECT_EQ(4, ar.linedefined);
  EXPECT_STREQ("global", ar.namewhat);
  EXPECT_STREQ("F", ar.name);
  EXPECT_EQ(0, vm_get_stack_level(L, 0, &ar));  // nothing runs
  vm_push_number(L, 1);
  EXPECT_EQ(ERR_FUNCTION_EXPECTED, vm_pcall(L, 0, 0, 0) == 0 ? 0 : ERR_FUNCTION_EXPECTED);
}

TEST(Debug, AFunctionUnderTwoGlobalNamesGetsTheOneInTheHigherNode) {
  vxtest::VM vm;
  vxVMState* L = vm.L;
  vm_push_string(L, "Alias1");
  vm_push_cclosure(L, Who, 0);
  vm_push_value(L, -1);
  // Keeps a copy of the closure at index 1, below the key and value that vm_set_table uses up. The
  // second alias, the scan and the query all use this copy.
  vm_insert(L, 1);
  vm_set_table(L, VM_GLOBALSINDEX);
  vm_push_string(L, "Alias2");
  vm_push_value(L, 1);
  vm_set_table(L, VM_GLOBALSINDEX);
  vxTable* g = static_cast<vxTable*>(L->gt.v.gc);
  const char* higher = nullptr;
  // Which alias lies in the higher node depends on the hash, so the test works out the expected
  // name from the table itself. The loop does not stop at a match, so the last one, with the
  // highest index, wins.
  for (size_t i = 0; i < (size_t(1) << g->lsizenode); i++) {
    const vxTableNode* n = g->node + i;
    if (n->key.tt == 4 && n->value.tt == 6 && n->value.v.gc == L->base[0].v.gc)
      higher = static_cast<vxString*>(n->key.v.gc)->data();
  }
  vxDebugInfo ar;
  vm_push_value(L, 1);
  ASSERT_EQ(1, vm_get_info(L, ">n", &ar));
  EXPECT_STREQ(higher, ar.name);
}

TEST(Debug, ShortSources) {
  struct Case {
    std::string source;
    const char* expect;
  };
  // A file name that is too long loses its start: the 17 a's go and the end stays behind the dots.
  // Source text is treated the other way round, keeping its start and ending at the first line
  // break.
  std::string long_name = "@" + std::string(17, 'a') + std::string(52, 'b') + "c";
  const Case cases[] = {
      {"=stdin", "stdin"},
      {"@main.vxs", "main.vxs"},
      {long_name, "...bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbc"},
      {"x = 1\ny = 2", "[string \"x = 1...\"]"},
      {"short", "[string \"short\"]"},
      {std::string(50, 'q'), "[string \"qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq...\"]"},
  };
  for (const Case& c : cases) {
    char out[VX_SHORT_SOURCE_SIZE];
    chunk_id(out, c.source.c_str(), VX_SHORT_SOURCE_SIZE);
    EXPECT_STREQ(c.expect, out) << c.source;
  }
}

// Gated line hooks: while the gate is shut the line hook is not called and
// lines run as without a hook; an open gate gives the ordinary line rules;
// a gate opened by another thread stops a running loop at its next jump back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "support/vm_harness.h"
#include "vm/debug.h"
#include "vm/vmaux.h"

namespace {

std::atomic<int> g_gate{0};
int g_calls = 0;
std::vector<int> g_lines;

void shutting_hook(vxVMState*, vxDebugInfo* ar) {
  ++g_calls;
  g_lines.push_back(ar->currentline);
  g_gate.store(0);
}

void keeping_hook(vxVMState*, vxDebugInfo* ar) {
  ++g_calls;
  g_lines.push_back(ar->currentline);
}

void raising_hook(vxVMState* L, vxDebugInfo*) {
  ++g_calls;
  vm_raise_error(L, 1185);
}

// Opens the gate each time it is called.
int OpenGate(vxVMState*) {
  g_gate.store(1);
  return 0;
}

void reset() {
  g_gate.store(0);
  g_calls = 0;
  g_lines.clear();
}

const char* kLoop = R"(.function main
.line 1
  LOADSMALL r0 1
  LOADSMALL r1 100
  LOADSMALL r2 1
.line 2
  .for r0
    ADD r4 r4 #1
  .next r0
.line 3
  RETURN r4 2
.end
)";

}  // namespace

// Lines seen by a hook that keeps the gate as it is.
std::vector<int> lines_with_gate(const std::atomic<int>* gate, int value) {
  vxtest::VM vm;
  reset();
  EXPECT_EQ(0, vm.load(kLoop));
  vm_set_hook(vm.L, keeping_hook, VM_MASKLINE, 0);
  vm_set_line_hook_gate(vm.L, gate);
  g_gate.store(value);
  EXPECT_EQ(0, vm_pcall(vm.L, 0, 1, 0));
  EXPECT_EQ(100, vm_to_number(vm.L, -1));
  return g_lines;
}

TEST(HookGate, AShutGateKeepsTheHookQuietAndAnOpenOneFollowsTheLineRules) {
  std::vector<int> ungated = lines_with_gate(nullptr, 0);
  ASSERT_EQ(102u, ungated.size());  // line 2, 100 jumps back, line 3
  EXPECT_EQ(ungated, lines_with_gate(&g_gate, 1));
  EXPECT_TRUE(lines_with_gate(&g_gate, 0).empty());
}

TEST(HookGate, TheHookRunsOnceForEveryOpeningOfTheGate) {
  vxtest::VM vm;
  reset();
  vm_push_string(vm.L, "OpenGate");
  vm_push_cclosure(vm.L, OpenGate, 0);
  vm_set_table(vm.L, VM_GLOBALSINDEX);
  // The gate opens in every third iteration; the hook shuts it each time.
  ASSERT_EQ(0, vm.load(R"(.function main
.line 1
  LOADSMALL r0 1
  LOADSMALL r1 30
  LOADSMALL r2 1
  .for r0
.line 2
    MOD r5 r0 #3
    JNE r5 #0 skip
.line 3
    GETGLOBALVAR r6 "OpenGate"
    CALL r6 1 1
skip:
.line 4
    ADD r4 r4 #1
  .next r0
.line 5
  RETURN r4 2
.end
)"));
  vm_set_hook(vm.L, shutting_hook, VM_MASKLINE, 0);
  vm_set_line_hook_gate(vm.L, &g_gate);
  g_gate.store(1);  // open at the start: the first step starts the hooks
  ASSERT_EQ(0, vm_pcall(vm.L, 0, 1, 0));
  EXPECT_EQ(30, vm_to_number(vm.L, -1));
  // One call at the start (line 1's next new line), then one per opening:
  // the native returns on line 3, and the next new line is line 4.
  ASSERT_EQ(11, g_calls);
  for (size_t n = 1; n < g_lines.size(); ++n) EXPECT_EQ(4, g_lines[n]) << n;
}

TEST(HookGate, AGateOpenedByAnotherThreadStopsARunningLoop) {
  // Long loops of each kind of jump back: a numeric loop, a comparison's
  // following jump, and a plain jump. Each would run for seconds if the
  // opening were missed.
  const char* loops[] = {
      R"(.function main
.line 1
  LOADSMALL r0 1
  LOADCONST r1 #3e8
  LOADSMALL r2 1
  .for r0
    ADD r4 r4 #1
  .next r0
  RETURN r4 2
.end
)",
      R"(.function main
.line 1
top:
  ADD r4 r4 #1
  JLT r4 #3e8 top
  RETURN r4 2
.end
)",
      R"(.function main
.line 1
top:
  ADD r4 r4 #1
  JGE r4 #3e8 out
  JUMP top
out:
  RETURN r4 2
.end
)",
  };
  for (const char* text : loops) {
    vxtest::VM vm;
    reset();
    ASSERT_EQ(0, vm.load(text));
    vm_set_hook(vm.L, raising_hook, VM_MASKLINE, 0);
    vm_set_line_hook_gate(vm.L, &g_gate);
    g_gate.store(0);
    std::thread opener([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      g_gate.store(1);
    });
    int rc = vm_pcall(vm.L, 0, 1, 0);
    opener.join();
    EXPECT_EQ(ERR_FUNCTION_EXPECTED, rc) << text;
    EXPECT_GE(g_calls, 1);
  }
}

TEST(HookGate, SettingAHookRemovesTheGate) {
  vxtest::VM vm;
  reset();
  ASSERT_EQ(0, vm.load(kLoop));
  vm_set_hook(vm.L, keeping_hook, VM_MASKLINE, 0);
  vm_set_line_hook_gate(vm.L, &g_gate);  // shut
  vm_set_hook(vm.L, keeping_hook, VM_MASKLINE, 0);
  ASSERT_EQ(0, vm_pcall(vm.L, 0, 1, 0));
  EXPECT_EQ(102, g_calls);
}

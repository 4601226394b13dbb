// The test assembler's applet containers read back by the player's applet
// reader, and an error report that maps the compiled line to the include file.
#include "vxasm/vxasm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/applet.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/startup.h"
#include "support/temp_dir.h"
#include "support/vm_harness.h"
#include "vm/services.h"
#include "vm/vmaux.h"

namespace {

const char* kApplet = R"(
.version 4 5
.include 1 2 0 "main.vxs" "@app"
.include 3 9 0 "lib/maths.vxs" "@app"
.link "data.txt" "linked bytes"
.preload key 4 "ESC"
.preload button 3 10 -20 30 40
.function main source="@app"
.line 1
  GETGLOBALVAR r0 "Emit"
  LOADCONST r1 "start"
  CALL r0 2 1
.export again
.line 4
again:
  MAKECLOSURE r2 divide
  SETGLOBALVAR r2 "Divide"
  GETGLOBALVAR r2 "Divide"
  CALL r2 1 1
  RETURN r0 1
  .function divide line=3
  .line 5
    DIV r0 #1 #0
    RETURN r0 1
  .end
.end
)";

// One machine with an applet read into it. The registry is given a pointer to the applet member,
// so the object must stay where it is while the machine is in use. The destructor body frees the
// applet's contents and the settings before the members are destroyed, while vm still exists.
struct AppletRun {
  vxtest::TempDir dir;
  vxtest::VM vm;
  vxStartupConfig config{};
  vxAppletInfo applet{};
  AppletRun() { applet_set_display_defaults(&applet); }
  ~AppletRun() {
    applet_free_contents(&applet);
    settings_free();
  }
  // read_applet is given the path through config, so the bytes go through a real file. Quiet is
  // set both in config and as a setting of the machine.
  vxErrorCode read(const std::vector<uint8_t>& bytes) {
    std::string path = dir.write("app.vxa", std::string(bytes.begin(), bytes.end()));
    std::strcpy(config.scriptPath, path.c_str());
    config.quiet = 1;
    set_setting(vm.L, SETTING_QUIET, 1);
    vmaux_registry_set_pointer(vm.L, "applet", &applet);
    return read_applet(vm.L, &config, &applet);
  }
};

}  // namespace

TEST(Vxasm, AppletsReadBackAndRun) {
  vxasm::Result r = vxasm::assemble(kApplet);
  ASSERT_TRUE(r.ok) << r.error;
  // Both forms of the container must give the same results; each pass reads into a new machine.
  for (bool compressed : {false, true}) {
    AppletRun run;
    ASSERT_EQ(0, run.read(vxasm::AppletBuilder().from(r).build(compressed))) << compressed;
    EXPECT_EQ(3, vmaux_find_label(run.vm.L, "again"));
    ASSERT_NE(nullptr, run.applet.linkedFiles);
    EXPECT_STREQ("data.txt", run.applet.linkedFiles->name);
    // "linked bytes" has 12 characters; no terminating zero is counted.
    EXPECT_EQ(12u, run.applet.linkedFiles->size);
    // The preloads in the order of the text (after the default display).
    std::vector<std::string> preloads;
    for (const vxPreloadEntry* e = run.applet.preloads; e; e = e->next) {
      // Rows read type:id, followed by the name for keys and by the four integers in extras for
      // buttons. The -20 shows that signs survive the container.
      std::string row = std::to_string(e->type) + ":" + std::to_string(e->id);
      if (e->type == PRELOAD_KEY) row += std::string(":") + e->name;
      if (e->type == PRELOAD_BUTTON)
        for (int i = 0; i < 4; ++i) row += ":" + std::to_string(static_cast<const int*>(e->extras)[i]);
      if (e->type != PRELOAD_DISPLAY) preloads.push_back(row);
    }
    EXPECT_EQ(preloads, (std::vector<std::string>{"6:4:ESC", "5:3:10:-20:30:40"}));
    ASSERT_EQ(0, load_applet_bytecode(run.vm.L, &run.config, &run.applet));
    set_setting(run.vm.L, SETTING_FILE_AND_LINE, 1);
    EXPECT_EQ(ERR_DIVISION_BY_ZERO, vm_pcall(run.vm.L, 0, 0, 0));
    // Output from before the failing call shows that main ran up to it.
    EXPECT_EQ("start\n", run.vm.log);
    char text[256];
    const char* file = nullptr;
    int line = 0;
    get_error_text(run.vm.L, 1089, text, sizeof text, &file, &line);
    EXPECT_STREQ("Division by zero!", text);
    EXPECT_STREQ("lib/maths.vxs", file);
    EXPECT_EQ(3, line);                             // compiled line 5 is the third line of the include file
    EXPECT_STREQ("Divide", get_current_command());  // called as a global
  }
}

TEST(Vxasm, OutOfMemoryInsideTheMachineIsReportedWhereTheScriptWas) {
  // A string that doubles until the machine's memory limit is reached, at
  // compiled line 5 = line 3 of lib/maths.vxs.
  vxasm::Result r = vxasm::assemble(R"(
.include 1 2 0 "main.vxs" "@app"
.include 3 9 0 "lib/maths.vxs" "@app"
.function main source="@app"
.line 1
  LOADCONST r0 "0123456789abcdef"
.line 5
grow:
  CONCAT r0 r0 r1
  COPY r1 r0
  JUMP grow
  RETURN r0 1
.end
)");
  ASSERT_TRUE(r.ok) << r.error;
  AppletRun run;
  ASSERT_EQ(0, run.read(vxasm::AppletBuilder().from(r).build()));
  ASSERT_EQ(0, load_applet_bytecode(run.vm.L, &run.config, &run.applet));
  set_setting(run.vm.L, SETTING_FILE_AND_LINE, 1);
  error_context_reset();
  // Set after loading, so that the limit is met by the running script. From 16 bytes, 19 doublings
  // make a string of 8 MiB, the whole limit, so the loop ends soon.
  vm_set_memory_limit(run.vm.L, 8 << 20);
  EXPECT_EQ(ERR_OUT_OF_MEMORY, vm_pcall(run.vm.L, 0, 0, 0));
  // Lifted again before the error text is built, so that the report does not have to fit under the
  // exhausted limit.
  vm_set_memory_limit(run.vm.L, 0);
  char text[256];
  const char* file = nullptr;
  int line = 0;
  get_error_text(run.vm.L, ERR_OUT_OF_MEMORY, text, sizeof text, &file, &line);
  EXPECT_STREQ("lib/maths.vxs", file);
  EXPECT_EQ(3, line);
}

TEST(Vxasm, LabelsOutsideTheMainCodeAreRefused) {
  vxasm::Result r = vxasm::assemble(".function main\n RETURN r0 1\n.end\n");
  ASSERT_TRUE(r.ok);
  AppletRun run;
  // The code has one instruction, index 0, so label 5 points outside it. Reading the container
  // still succeeds; the refusal comes when the bytecode is loaded.
  ASSERT_EQ(0, run.read(vxasm::AppletBuilder().labels({{"far", 5}}).bytecode(r.chunk).build()));
  EXPECT_EQ(ERR_BAD_BYTECODE, load_applet_bytecode(run.vm.L, &run.config, &run.applet));
}

TEST(Vxasm, AssemblyErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Lines count from 1 and the whole message must match. A missing .end is reported at the last
  // line of the text, here 2.
  const Case cases[] = {
      {".function main\n  FROB r0\n.end\n", "line 2: unknown instruction FROB"},
      {".function main\n  JUMP nowhere\n.end\n", "line 2: unknown label nowhere"},
      {".function main\n  COPY r0 r999\n.end\n", "line 2: bad register r999"},
      {".function main\n  RETURN r0 1\n", "line 2: missing .end for function main"},
      {".chunk 2 0 0 0 0\n", "line 1: .chunk 2 is the preload list: build it with AppletBuilder::preloads"},
  };
  for (const Case& c : cases) {
    vxasm::Result r = vxasm::assemble(c.text);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(c.error, r.error);
  }
}

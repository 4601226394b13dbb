/*
 * Runs an applet's preload list against a fake engine and compares what the preload phase asked
 * for with the expected calls. Each test describes entries. The fixture's run() packs them into an
 * applet file, reads that file back and hands the result to run_preloads, and the recorders write
 * every engine call as one line of text. All recorders share one log, which belongs to the
 * fixture's VM, and two switches that make the brush call fail. The engine table is process-wide
 * state, so it has to be installed before a run and put back afterwards.
 */
#include "core/preload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/applet.h"
#include "core/errors.h"
#include "core/library.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/startup.h"
#include "display/display.h"
#include "objects/brush.h"
#include "objects/frame_set.h"
#include "osdep/os.h"
#include "sound/sound.h"
#include "sound/sound_library.h"
#include "support/module_writer.h"
#include "support/temp_dir.h"
#include "support/vm_harness.h"
#include "vm/vmaux.h"
#include "vxasm/vxasm.h"

namespace {

// Points at the log inside the running fixture's VM and owns nothing. SetUp sets it before a
// recorder can run, and it is stale once that fixture is gone.
std::string* g_log;
// When not zero, the brush recorders return this number as their result, after the call has been
// logged.
int g_fail_on_brush = 0;
// When not zero, the brush recorders raise this number through vm_raise_error instead of returning
// it. g_fail_on_brush is tested first and wins if both are set.
int g_raise_on_brush = 0;

// Turns a table into sorted "key=value" text, calling itself for nested tables. The index must not
// be relative to the stack top, because the key and value pushed by the walk would shift it. That
// is why the nested call passes vm_get_top, the absolute index of the value just pushed.
std::string table_text(vxVMState* L, int index) {
  std::vector<std::string> fields;
  vm_push_nil(L);
  while (vm_next(L, index)) {
    std::string key = vxtest::value_text(L, -2);
    std::string value =
        vm_type(L, -1) == VM_TTABLE ? "{" + table_text(L, vm_get_top(L)) + "}" : vxtest::value_text(L, -1);
    fields.push_back(key + "=" + value);
    // Drops the value but leaves the key, which the next vm_next needs to find its place.
    vm_pop(L, 1);
  }
  // The order in which a table is walked is no part of the expected text, so sorting makes the
  // result repeatable.
  std::sort(fields.begin(), fields.end());
  std::string out;
  for (const auto& f : fields) out += (out.empty() ? "" : " ") + f;
  return out;
}

// A script function that logs its own name and arguments. The name is a template argument, so each
// loader gets a distinct plain function and the registration table needs no extra data to tell
// them apart.
template <const char* Name>
int Logger(vxVMState* L) {
  std::string line = Name;
  for (int i = 1; i <= vm_get_top(L); ++i)
    line += " " + (vm_type(L, i) == VM_TTABLE ? "{" + table_text(L, i) + "}" : vxtest::value_text(L, i));
  *g_log += line + "\n";
  // The log line is already written here, so a failing call can still be seen in the log.
  if (g_fail_on_brush && std::strcmp(Name, "LoadBrush") == 0) return g_fail_on_brush;
  if (g_raise_on_brush && std::strcmp(Name, "LoadBrush") == 0) vm_raise_error(L, g_raise_on_brush);
  int quiet = -1;
  get_setting(L, SETTING_QUIET, &quiet);
  int phase = -1;
  get_setting(L, SETTING_PRELOAD, &phase);
  // The extra line breaks an exact comparison of the log, so a loader called outside the preload
  // phase shows up without a check in each test.
  if (phase != 1) *g_log += "(not in the preload phase)\n";
  return 0;
}

// Named arrays rather than string literals, because a literal cannot be a template argument for
// Logger.
constexpr char kLoadBGPic[] = "LoadBGPic", kLoadBrush[] = "LoadBrush", kLoadAnim[] = "LoadAnim",
               kOpenMusic[] = "OpenMusic", kLoadSample[] = "LoadSample", kCreateButton[] = "CreateButton",
               kCreateKeyDown[] = "CreateKeyDown", kLoadSprite[] = "LoadSprite", kOpenFile[] = "OpenFile",
               kOpenFont[] = "OpenFont", kCreateDisplay[] = "CreateDisplay";

// The null pair ends the list, since the registration call is given no count.
const vxFunctionEntry kLoaders[] = {{kLoadBGPic, Logger<kLoadBGPic>},         {kLoadBrush, Logger<kLoadBrush>},
                                    {kLoadAnim, Logger<kLoadAnim>},           {kOpenMusic, Logger<kOpenMusic>},
                                    {kLoadSample, Logger<kLoadSample>},       {kCreateButton, Logger<kCreateButton>},
                                    {kCreateKeyDown, Logger<kCreateKeyDown>}, {kLoadSprite, Logger<kLoadSprite>},
                                    {kOpenFile, Logger<kOpenFile>},           {kOpenFont, Logger<kOpenFont>},
                                    {kCreateDisplay, Logger<kCreateDisplay>}, {nullptr, nullptr}};

// The preloads call the engine: recorders in its place log each call as the
// script functions above would, "Function id arguments {options}", the
// options sorted by key. A preload that called a script function by its
// global name would log the call twice.
struct Fields {
  // Collects options in whatever order a recorder adds them. text() sorts them, so adding x=1 and
  // then height=2 gives {height=2 x=1}. The sort compares whole "key=value" strings, and '=' comes
  // before letters, which puts cache=... ahead of cachealpha=....
  std::vector<std::string> items;
  void add(const char* key, const std::string& value) { items.push_back(std::string(key) + "=" + value); }
  void add(const char* key, int value) { add(key, std::to_string(value)); }
  std::string text() {
    std::sort(items.begin(), items.end());
    std::string out;
    for (const auto& f : items) out += (out.empty() ? "" : " ") + f;
    return "{" + out + "}";
  }
};

// Common end of all recorders: log first, then fail if asked to, then check the phase. Only the
// LoadBrush recorder passes brush as true, so the two failure switches leave the other calls
// alone.
vxErrorCode record(vxVMState* L, const std::string& line, bool brush = false) {
  *g_log += line + "\n";
  if (brush && g_fail_on_brush) return g_fail_on_brush;
  // A raised error leaves the recorder at this point without a return value, so run_preloads has
  // to turn it into a code itself.
  if (brush && g_raise_on_brush) vm_raise_error(L, g_raise_on_brush);
  int phase = -1;
  get_setting(L, SETTING_PRELOAD, &phase);
  if (phase != 1) *g_log += "(not in the preload phase)\n";
  return 0;
}

// Builds the common start of a line, such as "LoadBrush 5 pics/a.iff".
std::string head(const char* function, int id, const char* file) {
  return std::string(function) + " " + std::to_string(id) + " " + file;
}

// Adds the options that brushes, anims and sprites share. Position, size and loadalpha are written
// even when zero, while an unset transparency, a null or empty cache name and a zero cachealpha
// are left out. A test can therefore tell from a missing key that the option was not given.
void add_picture(Fields* f, int transparency, int loadalpha, int x, int y, int width, int height, const char* cache,
                 int cachealpha, const char* cachedload) {
  // An entry's transparency of 0xFFFFFFFF arrives here as -1 and means none, while 0x00FF00 is
  // logged as 65280.
  if (transparency != -1) f->add("transparency", transparency);
  f->add("loadalpha", loadalpha);
  f->add("x", x);
  f->add("y", y);
  f->add("width", width);
  f->add("height", height);
  if (cache && *cache) f->add("cache", cache);
  if (cachealpha) f->add("cachealpha", 1);
  if (cachedload && *cachedload) f->add("cachedload", cachedload);
}

// Logs only the display attributes that were really given, so a default that leaks into the call
// changes the text.
vxErrorCode record_display(vxVMState* L, int id, const vxDisplayAttributes& a, int bgpic) {
  Fields f;
  static const struct {
    int bit;
    const char* key;
  } switches[] = {
      {DISPF_BORDERLESS, "borderless"}, {DISPF_SIZEABLE, "sizeable"},         {DISPF_FIXED, "fixed"},
      {DISPF_NOHIDE, "nohide"},         {DISPF_NOMODESWITCH, "nomodeswitch"}, {DISPF_SMOOTHSCALE, "smoothscale"},
      {DISPF_ACTIVE, "active"},         {DISPF_HIDEPOINTER, "hidepointer"},   {DISPF_USEQUARTZ, "usequartz"},
      {DISPF_NOCLOSE, "noclose"}};
  // flagsGiven tells whether a switch was mentioned and flagsOn which way. A switch given as off
  // is logged as "=0", and one not given at all is missing from the line.
  for (const auto& s : switches)
    if (a.flagsGiven & s.bit) f.add(s.key, (a.flagsOn & s.bit) ? 1 : 0);
  if (a.hasX) f.add("x", a.x);
  if (a.hasY) f.add("y", a.y);
  if (a.hasColour) f.add("color", a.colour);
  if (a.hasWidth) f.add("width", a.width);
  if (a.hasHeight) f.add("height", a.height);
  if (a.hasScaleWidth) f.add("scalewidth", a.scaleWidth);
  if (a.hasScaleHeight) f.add("scaleheight", a.scaleHeight);
  if (a.scaleMode >= 0) f.add("scalemode", a.scaleMode);
  if (bgpic) f.add("bgpic", bgpic);
  // The title is taken by its stated length and not up to a terminator.
  if (a.title) f.add("title", std::string(a.title, a.titleLength));
  if (a.hidden) f.add("hidden", 1);
  if (a.layers) f.add("layers", 1);
  if (a.hasPrivate2) f.add("private2", a.private2);
  if (a.dragRegionCount) f.add("dragregions", a.dragRegionCount);
  if (a.sizeRegionCount) f.add("sizeregions", a.sizeRegionCount);
  return record(L, "CreateDisplay " + std::to_string(id) + " " + f.text());
}

// The entries are matched to the fields of vxPreloadEngine by position, so their order must follow
// that struct. Music and samples have no slot here. The 1005 at the end of an OpenFile line is
// fixed text from the recorder and not an argument it received.
const vxPreloadEngine kRecorders = {
    [](vxVMState* L, int id, const char* file, int transparency, int loadalpha) {
      Fields f;
      if (transparency != -1) f.add("transparency", transparency);
      f.add("loadalpha", loadalpha);
      return record(L, head("LoadBGPic", id, file) + " " + f.text());
    },
    [](vxVMState* L, int id, const char* file, const vxBrushLoadOptions& o) {
      Fields f;
      add_picture(&f, o.transparency, o.loadalpha, o.x, o.y, o.width, o.height, o.cache, o.cachealpha, o.cachedload);
      if (o.globalalpha != -1) f.add("globalalpha", o.globalalpha);
      // The final true marks this as the brush call, the one the failure switches act on.
      return record(L, head("LoadBrush", id, file) + " " + f.text(), true);
    },
    [](vxVMState* L, int kind, int id, const char* file, const vxAnimLoadOptions& o) {
      Fields f;
      add_picture(&f, o.transparency, o.loadalpha, o.x, o.y, o.width, o.height, o.cache, o.cachealpha, o.cachedload);
      f.add("frames", o.frames);
      f.add("fpr", o.fpr);
      // Anims and sprites share this recorder. kind picks the logged name, and fromdisk is logged
      // for anims alone.
      if (kind == ANIM) f.add("fromdisk", o.fromdisk);
      return record(L, head(kind == ANIM ? "LoadAnim" : "LoadSprite", id, file) + " " + f.text());
    },
    [](vxVMState* L, int id, int x1, int y1, int x2, int y2) {
      return record(L, "CreateButton " + std::to_string(id) + " " + std::to_string(x1) + " " + std::to_string(y1) +
                           " " + std::to_string(x2) + " " + std::to_string(y2));
    },
    [](vxVMState* L, int id, const char* key) { return record(L, head("CreateKeyDown", id, key)); },
    [](vxVMState* L, int id, const char* file) { return record(L, head("OpenFile", id, file) + " 1005"); },
    [](vxVMState* L, int id, const char* name, int size) {
      return record(L, head("OpenFont", id, name) + " " + std::to_string(size));
    },
    record_display,
};

// Packs numbers as 16-bit big-endian values, the form of an entry's extra data. 320 becomes 01 40
// and -1 becomes FF FF. Bits above the lowest 16 are dropped.
std::vector<uint8_t> s16s(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
  }
  return out;
}

// Holds everything one run needs: the VM with the log, a directory for the applet file, and the
// config and applet structures that read_applet and run_preloads share.
struct Preloads : ::testing::Test {
  vxtest::VM vm;
  vxtest::TempDir dir;
  vxStartupConfig config{};
  vxAppletInfo applet{};
  // ORed into the applet's flags between reading and running. Set earlier, directly in
  // applet.flags, they would not pass through the same order of steps as real options.
  int cli_flags = 0;
  void SetUp() override {
    g_log = &vm.log;
    g_fail_on_brush = 0;
    g_raise_on_brush = 0;
    // The loaders are registered without a library name, so the globals table is pushed first as
    // their target and the stack is emptied afterwards.
    vm_push_value(vm.L, VM_GLOBALSINDEX);
    vmaux_register_library(vm.L, nullptr, kLoaders, 0);
    vm_set_top(vm.L, 0);
    set_preload_engine(kRecorders);
    applet_set_display_defaults(&applet);
    config.quiet = 1;
    set_setting(vm.L, SETTING_QUIET, 1);
    // Music and samples are the sound library's own objects, made without a
    // script function; with sound off they are made silently not at all.
    sound_set_attribute(vm.L, SETTING_NO_SOUND, 1);
  }
  void TearDown() override {
    // The engine table outlives the fixture, so the player's own one is put back for tests that
    // run later in the process.
    set_preload_engine(player_preload_engine());
    free_sound_objects();
    applet_free_contents(&applet);
    settings_free();
  }
  // Builds, writes, reads and runs one applet and returns the result of run_preloads. An extra_id
  // below zero adds no extra chunk. A failed read is only noted by EXPECT, so the run goes on. A
  // test that calls this twice must first free the applet's contents and restore the display
  // defaults.
  vxErrorCode run(const std::vector<vxasm::PreloadEntry>& entries, const std::vector<uint8_t>& extra_chunk = {},
                  int extra_id = -1) {
    vxasm::AppletBuilder b;
    if (extra_id >= 0) b.raw_chunk(extra_id, extra_chunk);
    b.preloads(entries);
    b.bytecode(vxasm::assemble_chunk(".function main\n RETURN r0 1\n.end\n"));
    std::vector<uint8_t> bytes = b.build();
    // Built from a pair of iterators, so zero bytes inside the applet survive in the string.
    std::string path = dir.write("a.vxa", std::string(bytes.begin(), bytes.end()));
    std::strcpy(config.scriptPath, path.c_str());
    EXPECT_EQ(read_applet(vm.L, &config, &applet), 0);
    applet.flags |= cli_flags;  // as the options leave them after the applet was read
    return run_preloads(vm.L, &config, &applet);
  }
};

TEST_F(Preloads, CallsTheLoadersInOrderThenTheDisplays) {
  // The fields are kind, id, name, transparency, loadalpha, script line and extra data. A font
  // carries its size, 8, in the transparency field. The brush's extra data is width, height, x, y
  // and globalalpha, so 320, 200, 1, 2, 128 returns as those five options. The song leaves no line
  // in the log because sound is off.
  std::vector<vxasm::PreloadEntry> e = {
      {1, 5, "pics/a.iff", 0xFFFFFFFF, 0, 10, s16s({320, 200, 1, 2, 128})},
      {0, 1, "back.iff", 0x00FF00, 1, 11, {}},
      {3, 2, "song.mod", 0xFFFFFFFF, 0, 12, {}},
      {5, 3, "", 0xFFFFFFFF, 0, 13, s16s({10, 20, 30, 40})},
      {6, 4, "ESC", 0xFFFFFFFF, 0, 14, {}},
      {8, 6, "data.txt", 0xFFFFFFFF, 0, 15, {}},
      {9, 7, "topaz.font", 8, 0, 16, {}},
  };
  ASSERT_EQ(run(e), 0);
  EXPECT_EQ(vm.log,
            "LoadBrush 5 pics/a.iff {globalalpha=128 height=200 loadalpha=0 width=320 x=1 y=2}\n"
            "LoadBGPic 1 back.iff {loadalpha=1 transparency=65280}\n"
            "CreateButton 3 10 20 30 40\n"
            "CreateKeyDown 4 ESC\n"
            "OpenFile 6 data.txt 1005\n"
            "OpenFont 7 topaz.font 8\n"
            // The default display, told to show BGPic 1.
            "CreateDisplay 1 {active=1 bgpic=1 title=Vantrix x=-100000 y=-100000}\n");
  EXPECT_EQ(applet.preloads, nullptr);  // freed after the phase
  // Starts at -1 so that a setting nobody answers cannot pass for the expected 0.
  int phase = -1;
  get_setting(vm.L, SETTING_PRELOAD, &phase);
  EXPECT_EQ(phase, 0);
}

TEST_F(Preloads, MusicAndSamplesBecomeSoundObjects) {
  // Undoes the fixture's silence. This has to come before run(), or no sound objects would be
  // made.
  sound_set_attribute(vm.L, SETTING_NO_SOUND, 0);
  // SDL picks its audio driver during initialisation, so the variable must be set before
  // os_init_audio. The dummy driver needs no sound hardware.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(os_init_audio(), 0);
  std::vector<uint8_t> module = vxtest::build_module({});
  dir.write("song.mod", std::string(module.begin(), module.end()));
  std::string sample = std::string(VX_TEST_DATA) + "/sound/u8.wav";
  ASSERT_EQ(run({{3, 2, dir.file("song.mod"), 0xFFFFFFFF, 0, 12, {}}, {4, 5, sample, 0xFFFFFFFF, 0, 13, {}}}), 0);
  EXPECT_EQ(count_musics(), 1);
  EXPECT_EQ(count_samples(), 1);
  vxMusic* m = nullptr;
  vxSample* s = nullptr;
  EXPECT_EQ(find_music({2, nullptr}, &m), 0);
  EXPECT_EQ(find_sample({5, nullptr}, &s), 0);
  EXPECT_EQ(vm.log.find("OpenMusic"), std::string::npos);  // no script function was called
}

// The first picture that a later entry can reuse is told to keep its data under its name (cache),
// and the later one takes it from there (cachedload). Names match without regard to case, so
// same.iff reuses Same.iff. Because brush 3 wants loadalpha, brush 2 has to keep the alpha channel
// too and gets cachealpha=1.
TEST_F(Preloads, SharedPicturesAreLoadedOnce) {
  std::vector<vxasm::PreloadEntry> e = {
      {7, 1, "anim.gif", 0xFFFFFFFF, 0, 1, s16s({8, 8, 2, 1, 0, 0})},  // a sprite of 2 frames
      {1, 2, "Same.iff", 0xFFFFFFFF, 0, 2, s16s({0, 0, 0, 0, -1})},
      {1, 3, "same.iff", 0xFFFFFFFF, 1, 3, s16s({0, 0, 0, 0, -1})},
      {2, 4, "anim.gif", 0xFFFFFFFF, 0, 4, {}},   // an anim without frame count
      {2, 5, "other.gif", 0xFFFFFFFF, 0, 5, {}},  // no frames: never a source
      {1, 6, "other.gif", 0xFFFFFFFF, 0, 6, s16s({0, 0, 0, 0, -1})},
  };
  ASSERT_EQ(run(e), 0);
  // Each text stops in the middle of the options. As these are sorted, the start also proves what
  // is absent: "{fpr=0" for anim 5 leaves no room for a cache or cachedload key before it.
  const char* expected[] = {
      "LoadSprite 1 anim.gif {cache=anim.gif fpr=1 frames=2 height=8",
      "LoadBrush 2 Same.iff {cache=Same.iff cachealpha=1 height=0",
      "LoadBrush 3 same.iff {cachedload=same.iff height=0 loadalpha=1",
      "LoadAnim 4 anim.gif {cachedload=anim.gif fpr=0",
      "LoadAnim 5 other.gif {fpr=0",
      "LoadBrush 6 other.gif {height=0",
  };
  for (const char* line : expected) EXPECT_NE(vm.log.find(line), std::string::npos) << line << "\n" << vm.log;
}

TEST_F(Preloads, CommandLineFlagsReachTheDisplaysUnlessLocked) {
  // Both passes use the same fixture, so the log, the applet's contents and its display defaults
  // are reset by hand each time.
  for (int locked : {0, 1}) {
    vm.log.clear();
    applet_free_contents(&applet);
    applet_set_display_defaults(&applet);
    cli_flags = 0x1 | 0x10;  // BORDERLESS, HIDEPOINTER from the command line
    std::vector<uint8_t> none;
    // chunk 29 locks the settings (and resets the command-line ones).
    ASSERT_EQ(run({}, none, locked ? 29 : -1), 0) << locked;
    // With locked 0 the flag must appear in the display call. With locked 1 it must not, although
    // run() ORs it in either way.
    EXPECT_EQ(vm.log.find("borderless=1") != std::string::npos, !locked) << vm.log;
    EXPECT_NE(vm.log.find("color=0 height=480"), std::string::npos) << vm.log;
  }
}

TEST_F(Preloads, AnErrorEndsThePhaseNamingTheLineAndFunction) {
  g_fail_on_brush = 1045;
  std::vector<vxasm::PreloadEntry> e = {
      {4, 1, "s.wav", 0xFFFFFFFF, 0, 20, {}},
      {1, 2, "missing.iff", 0xFFFFFFFF, 0, 21, s16s({0, 0, 0, 0, -1})},
      {4, 3, "never.wav", 0xFFFFFFFF, 0, 22, {}},
  };
  EXPECT_EQ(run(e), ERR_READ_FILE);
  EXPECT_EQ(vm.log.find("never.wav"), std::string::npos);
  EXPECT_EQ(get_current_line(), 21);
  EXPECT_STREQ(get_current_command(), "LoadBrush");
  EXPECT_NE(applet.preloads, nullptr);  // left for shutdown to free
}

// An error raised inside a loader ends the phase with its code like a
// returned one, instead of ending the process. The preloads call no script
// function by its global name: a script's global of that name, removed or
// replaced, changes nothing.
TEST_F(Preloads, RaisedErrorsComeBackAsCodesAndScriptGlobalsDoNotMatter) {
  struct Case {
    const char* what;
    // Error number for the brush recorder to raise, or 0 to let it succeed.
    int raise;
    const char* global;  // set to nil
    vxErrorCode code;
  } cases[] = {
      {"raised", 1045, nullptr, 1045},
      {"the loader's global removed", 0, "loadbrush", 0},
      {"the display creator's global removed", 0, "createdisplay", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vm.log.clear();
    g_raise_on_brush = c.raise;
    if (c.global) {
      vm_push_string(vm.L, c.global);
      // Assigning nil removes the global. The VM is shared by all cases, so it stays removed for
      // those that follow.
      vm_push_nil(vm.L);
      vm_set_table(vm.L, VM_GLOBALSINDEX);
    }
    applet_free_contents(&applet);
    applet = vxAppletInfo{};
    applet_set_display_defaults(&applet);
    // Kept to check that the stack is level again afterwards, also when an error cut a loader
    // short.
    int top = vm_get_top(vm.L);
    std::vector<vxasm::PreloadEntry> e = {
        {1, 2, "b.iff", 0xFFFFFFFF, 0, 31, s16s({0, 0, 0, 0, -1})},
        {5, 3, "", 0xFFFFFFFF, 0, 32, s16s({1, 2, 3, 4})},
    };
    EXPECT_EQ(run(e), c.code);
    EXPECT_EQ(vm.log.find("LoadBrush 2 b.iff") != std::string::npos, true) << vm.log;
    // The button comes after the brush and the display after all entries, so both appear only if
    // nothing was raised.
    EXPECT_EQ(vm.log.find("CreateButton 3 1 2 3 4") != std::string::npos, !c.raise) << vm.log;
    EXPECT_EQ(vm.log.find("CreateDisplay 1 ") != std::string::npos, !c.raise) << vm.log;
    if (c.raise) {
      EXPECT_EQ(get_current_line(), 31);
    }
    EXPECT_EQ(vm_get_top(vm.L), top);
  }
}

}  // namespace

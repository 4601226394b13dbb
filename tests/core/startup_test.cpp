/*
 * Checks the order in which shutdown frees the libraries, the marker block of a player without an
 * applet, the removal of temporary files and the freeing of an applet's contents. For the order,
 * the functions in the global teardown table are swapped for recorders that note their entry's
 * name, and the real ones are put back after shutdown_and_report has run.
 */
#include "core/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/applet.h"
#include "core/mem.h"
#include "osdep/os.h"
#include "vm/vm.h"

namespace {

std::vector<std::string> g_calls;

// A teardown function takes no arguments, so each table index needs its own instance to know its
// name.
template <size_t I>
void record() {
  g_calls.push_back(g_library_teardowns[I].name);
}

// The comma fold assigns one recorder per index, from 0 upwards.
template <size_t... I>
void install_recorders(std::index_sequence<I...>) {
  ((g_library_teardowns[I].fn = record<I>), ...);
}

TEST(Shutdown, FreesTheLibrariesInTheirFixedOrder) {
  std::vector<void (*)()> saved;
  for (size_t i = 0; i < g_library_teardown_count; ++i) saved.push_back(g_library_teardowns[i].fn);
  // The index sequence below is fixed at compile time, so the table's size is checked before any
  // entry is replaced.
  ASSERT_EQ(g_library_teardown_count, 16u);
  install_recorders(std::make_index_sequence<16>{});

  // Handed over to shutdown_and_report together with L, and not touched by the test afterwards.
  auto* config = static_cast<vxStartupConfig*>(mem_alloc(sizeof(vxStartupConfig), 1));
  auto* applet = static_cast<vxAppletInfo*>(mem_alloc(sizeof(vxAppletInfo), 1));
  vxVMState* L = vm_open();
  ASSERT_NE(L, nullptr);
  ASSERT_EQ(core_init(), 0);
  g_calls.clear();
  EXPECT_EQ(shutdown_and_report(0, L, config, applet), 0);
  // Restored before the comparison, so a mismatch cannot leave recorders in the table for later
  // tests.
  for (size_t i = 0; i < g_library_teardown_count; ++i) g_library_teardowns[i].fn = saved[i];

  const std::vector<std::string> expected = {
      "scale_buffers_free",  "stop_all_sound",     "free_all_displays",  "free_graphics_objects",
      "free_draw_library",   "free_all_brushes",   "free_all_bgpics",    "free_all_sprites",
      "free_system_objects", "free_text_library",  "free_all_anims",     "free_layers_library",
      "free_dos_objects",    "free_all_memblocks", "free_event_objects", "free_sound_objects",
  };
  EXPECT_EQ(g_calls, expected);
}

TEST(Startup, MarkerBlockSaysNothingIsAppended) {
  EXPECT_EQ(appended_applet_offset_from_marker(), 0u);
  EXPECT_EQ(g_applet_marker[0], 'Q');
  EXPECT_EQ(g_applet_marker[36], 0xC0);
  EXPECT_EQ(g_applet_marker[44], 0);
}

TEST(Startup, TemporaryFilesAreDeleted) {
  char name[1024];
  ASSERT_NE(os_temp_name(name), nullptr);
  temp_files_add(name);
  temp_files_delete_all();
  // A null result means the file can no longer be opened.
  EXPECT_EQ(std::fopen(name, "rb"), nullptr);
}

TEST(Applet, DefaultsAndFreeing) {
  vxAppletInfo applet{};
  applet_set_display_defaults(&applet);
  EXPECT_EQ(applet.screenWidth, -1);
  EXPECT_EQ(applet.hideTitleBar, -1);
  EXPECT_EQ(applet.backfill.pictureX, -100000);
  EXPECT_EQ(applet.backfill.startColour, -1);

  // All parts come from mem_alloc or mem_strdup, because applet_free_contents takes ownership of
  // them.
  auto* e = static_cast<vxPreloadEntry*>(mem_alloc(sizeof(vxPreloadEntry), 1));
  e->name = mem_strdup("pic.iff");
  e->extras = mem_alloc(sizeof(vxPictureExtras), 1);
  applet.preloads = e;
  applet.bytecode = static_cast<uint8_t*>(mem_alloc(16, 1));
  applet.linkedFiles = static_cast<vxLinkedFile*>(mem_alloc(sizeof(vxLinkedFile), 1));
  applet.includeLines = static_cast<vxIncludeRange*>(mem_alloc(sizeof(vxIncludeRange), 1));
  applet_free_contents(&applet);  // the leak checker of the sanitizer build watches this
  EXPECT_EQ(applet.preloads, nullptr);
  EXPECT_EQ(applet.bytecode, nullptr);
}

}  // namespace

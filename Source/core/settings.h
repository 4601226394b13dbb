// Settings tags: process-wide settings that travel as lists of (tag, value)
// pairs ended by tag 0. The core keeps a few tags itself; every other tag is
// offered to the setter and getter handlers that libraries register.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxVMState;

enum vxSettingTag : int {
  SETTING_END = 0,
  SETTING_EVENT_TIMEOUT = 1,  // ms after which queued input events are dropped (core; 1500)
  SETTING_QUIET = 2,          // no progress lines (core)
  SETTING_NO_SOUND = 3,       // sound handler
  SETTING_MASTER_VOLUME = 4,  // sound handler
  SETTING_MASK_MODE = 5,      // graphics handlers
  SETTING_PRELOAD = 6,        // the preload phase runs (core)
  SETTING_ALPHA_INTENSITY = 7,
  SETTING_SOUND_FIRST = 8,        // 8-22: sound object attributes (the int holds the id on entry)
  SETTING_CALLBACK_NESTING = 11,  // core: setting 1 adds one, 0 subtracts one
  SETTING_EXIT_ON_ERROR = 12,     // core, set only (1 at start)
  SETTING_SAMPLE_LOOP_HANDLER = 13,
  SETTING_SAMPLE_END_HANDLER = 14,
  SETTING_MUSIC_END_HANDLER = 19,
  SETTING_SOUND_LAST = 22,
  SETTING_FILE_AND_LINE = 23,  // core, set only: reports carry file and line (0 at start)
};

// The slot through which GetAttribute asks the sound getter about a sample
// or a music (tags 8-22): the getter receives &value[0], which holds the
// identifier's number on entry (id has the whole identifier, a handle too).
// It answers in value[0] (a position in value[0] and value[1]) or, for the
// format (tag 18), in text.
struct vxObjectAttributeSlot {
  int value[2];
  const char* text;
  vxObjectId id;
};
inline vxObjectAttributeSlot* object_attribute_slot(int* slot) {
  return reinterpret_cast<vxObjectAttributeSlot*>(slot);
}

// Handlers answer 1 when they handled (answered) the tag, else 0. A getter's
// int holds the object's identifier on entry for object attributes.
using vxSettingsSetter = int (*)(vxVMState* L, int tag, intptr_t value);
using vxSettingsGetter = int (*)(vxVMState* L, int tag, int* slot);

// Each pair in order: a core tag is stored, any other is offered to the
// setters in registration order. Answers the number of pairs handled.
int set_settings(vxVMState* L, const vxTagItem* list);
// Each pair's value is a pointer to an int: the core answers tags 1, 2, 6
// and 11, the getters the rest; an unanswered int stays unchanged. Answers
// the number of pairs answered (tags 12 and 23 are not answered here).
int get_settings(vxVMState* L, const vxTagItem* list);

// One pair. get_setting also reads the core's set-only tags 12 and 23, which
// shutdown and the error reports need; lists read through get_settings keep
// the list behaviour above.
int set_setting(vxVMState* L, int tag, intptr_t value);
int get_setting(vxVMState* L, int tag, int* out);

// Appends a handler to its chain: 0, or 1000 when memory runs out.
vxErrorCode add_settings_setter(vxSettingsSetter setter);
vxErrorCode add_settings_getter(vxSettingsGetter getter);
// Frees both chains and returns the core tags to their start values (core_free).
void settings_free();

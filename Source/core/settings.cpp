// Settings tags: the core's own tags and the handler chains of the libraries.
#include "core/settings.h"

#include "core/errors.h"
#include "core/mem.h"

namespace {

// Keeps process-wide settings in one static record and passes tags it does not own to two linked
// chains of handlers, one for setting and one for reading. A write tries set_core first and then
// the setters until one returns nonzero; a read goes the same way through get_core and the
// getters. Handlers therefore have to be registered before a tag of theirs is used, and
// settings_free empties both chains.
struct CoreSettings {
  int event_timeout = 1500;
  int quiet = 0;
  int preload = 0;
  int callback_nesting = 0;
  int exit_on_error = 1;
  int file_and_line = 0;
};
CoreSettings g_core;

template <typename Fn>
struct HandlerNode {
  HandlerNode* next;
  Fn fn;
};
HandlerNode<vxSettingsSetter>* g_setters = nullptr;
HandlerNode<vxSettingsGetter>* g_getters = nullptr;

// Walks to the tail, so handlers are asked in registration order. Registering one twice makes two
// nodes. node->next is not assigned here: the chain's end depends on the block arriving zeroed.
template <typename Fn>
vxErrorCode append(HandlerNode<Fn>** head, Fn fn) {
  auto* node = static_cast<HandlerNode<Fn>*>(mem_alloc(sizeof(HandlerNode<Fn>), 1));
  if (!node) return ERR_OUT_OF_MEMORY;
  node->fn = fn;
  while (*head) head = &(*head)->next;
  *head = node;
  return 0;
}

template <typename Fn>
void free_chain(HandlerNode<Fn>** head) {
  while (*head) {
    // The link is read before its node is freed. The head ends up null, so the chain can be filled
    // again.
    HandlerNode<Fn>* next = (*head)->next;
    mem_free(*head);
    *head = next;
  }
}

// True means the core owns the tag, and no handler sees it.
bool set_core(int tag, intptr_t value) {
  int v = int(value);
  switch (tag) {
    case SETTING_EVENT_TIMEOUT: g_core.event_timeout = v; return true;
    case SETTING_QUIET: g_core.quiet = v; return true;
    case SETTING_PRELOAD: g_core.preload = v; return true;
    case SETTING_CALLBACK_NESTING:
      // An unbalanced pair (an error thrown through a callback) must not
      // leave the count below zero.
      if (v) g_core.callback_nesting++;
      else if (g_core.callback_nesting > 0) g_core.callback_nesting--;
      return true;
    case SETTING_EXIT_ON_ERROR: g_core.exit_on_error = v; return true;
    case SETTING_FILE_AND_LINE: g_core.file_and_line = v; return true;
    default: return false;
  }
}

// With all false, tags 12 and 23 report false, so a list read passes them on to the getters.
bool get_core(int tag, int* out, bool all) {
  switch (tag) {
    case SETTING_EVENT_TIMEOUT: *out = g_core.event_timeout; return true;
    case SETTING_QUIET: *out = g_core.quiet; return true;
    case SETTING_PRELOAD: *out = g_core.preload; return true;
    case SETTING_CALLBACK_NESTING: *out = g_core.callback_nesting; return true;
    case SETTING_EXIT_ON_ERROR:
      if (!all) return false;
      *out = g_core.exit_on_error;
      return true;
    case SETTING_FILE_AND_LINE:
      if (!all) return false;
      *out = g_core.file_and_line;
      return true;
    default: return false;
  }
}

bool offer_setters(vxVMState* L, int tag, intptr_t value) {
  for (auto* n = g_setters; n; n = n->next)
    if (n->fn(L, tag, value)) return true;
  return false;
}

bool offer_getters(vxVMState* L, int tag, int* out) {
  for (auto* n = g_getters; n; n = n->next)
    if (n->fn(L, tag, out)) return true;
  return false;
}

}  // namespace

int set_settings(vxVMState* L, const vxTagItem* list) {
  int handled = 0;
  // An unclaimed pair is skipped without stopping the list: {2,1},{99,5},{0,0} answers 1 if no
  // setter takes 99.
  for (; list && list->tag != SETTING_END; list++)
    if (set_core(list->tag, list->value) || offer_setters(L, list->tag, list->value)) handled++;
  return handled;
}

int get_settings(vxVMState* L, const vxTagItem* list) {
  int answered = 0;
  for (; list && list->tag != SETTING_END; list++) {
    int* out = reinterpret_cast<int*>(list->value);
    // A pair with a null pointer is passed over and not counted.
    if (!out) continue;
    if (get_core(list->tag, out, false) || offer_getters(L, list->tag, out)) answered++;
  }
  return answered;
}

int set_setting(vxVMState* L, int tag, intptr_t value) {
  // Tag 0 ends this list at once, giving 0.
  vxTagItem list[2] = {{tag, value}, {SETTING_END, 0}};
  return set_settings(L, list);
}

int get_setting(vxVMState* L, int tag, int* out) {
  if (!out) return 0;
  if (get_core(tag, out, true)) return 1;
  return offer_getters(L, tag, out) ? 1 : 0;
}

vxErrorCode add_settings_setter(vxSettingsSetter setter) { return append(&g_setters, setter); }
vxErrorCode add_settings_getter(vxSettingsGetter getter) { return append(&g_getters, getter); }

void settings_free() {
  free_chain(&g_setters);
  free_chain(&g_getters);
  g_core = CoreSettings{};
}

// The legacy label events: rectangle buttons and key-downs that make the
// interpreter jump to applet labels named after them, their ALL switches and
// the node the mouse is on. The dispatcher matches them against input.
#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "display/display.h"
#include "libs/events.h"

// Starts with an empty list, every ALL switch off and no node under the mouse.
vxLegacyState g_legacy = {};

namespace {

// The copy belongs to the node it is stored in and is released by free_node; null means memory ran
// out.
char* copy_text(const char* text) {
  size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(mem_alloc(n, 0));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// next and key are not assigned here: append needs next to be null from the allocation, as it ends
// the list.
vxLegacyEvent* new_node(int type, int id, int x1, int y1, int x2, int y2) {
  auto* node = static_cast<vxLegacyEvent*>(mem_alloc(sizeof(vxLegacyEvent), 1));
  if (!node) return nullptr;
  node->type = type;
  node->id = id;
  node->x1 = x1;
  node->y1 = y1;
  node->x2 = x2;
  node->y2 = y2;
  node->enabled = 1;
  return node;
}

// Adding at the tail keeps the list in order of creation, which decides which node first_of finds.
void append(vxLegacyEvent* node) {
  vxLegacyEvent** tail = &g_legacy.head;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
}

// When an identifier was created twice, the oldest node is the one found.
vxLegacyEvent* first_of(int type, int id) {
  for (vxLegacyEvent* n = g_legacy.head; n; n = n->next)
    if (n->type == type && n->id == id) return n;
  return nullptr;
}

// The caller unlinks the node or moves the head on. mouseOn is cleared first, since it would
// otherwise point to freed memory.
void free_node(vxLegacyEvent* node) {
  if (g_legacy.mouseOn == node) g_legacy.mouseOn = nullptr;
  mem_free(node->key);
  mem_free(node);
}

// Walking the links instead of the nodes lets the head be removed like any other node. The loop
// must end after the removal, because link->next would be read through a changed list.
void remove_first(int type, int id) {
  for (vxLegacyEvent** link = &g_legacy.head; *link; link = &(*link)->next) {
    vxLegacyEvent* n = *link;
    if (n->type == type && n->id == id) {
      *link = n->next;
      free_node(n);
      return;
    }
  }
}

const int kButtonTypes[] = {ONBUTTONOVER, ONBUTTONCLICK, ONBUTTONRIGHTCLICK};

}  // namespace

vxErrorCode legacy_create_button(int id, int x1, int y1, int x2, int y2) {
  // All three nodes or none.
  vxLegacyEvent* nodes[3] = {};
  for (int i = 0; i < 3; ++i) {
    nodes[i] = new_node(kButtonTypes[i], id, x1, y1, x2, y2);
    if (!nodes[i]) {
      // None of these nodes is in the list yet, so they are freed directly and the list stays as
      // it was.
      for (vxLegacyEvent* n : nodes) mem_free(n);
      return ERR_OUT_OF_MEMORY;
    }
  }
  for (vxLegacyEvent* n : nodes) append(n);
  return 0;
}

// Only the rectangle changes; the enabled flag and mouseOn stay as they were, and an unknown
// identifier does nothing.
void legacy_modify_button(int id, int x1, int y1, int x2, int y2) {
  for (int type : kButtonTypes) {
    if (vxLegacyEvent* n = first_of(type, id)) {
      n->x1 = x1;
      n->y1 = y1;
      n->x2 = x2;
      n->y2 = y2;
    }
  }
}

// Removes one node of each type, so a second button made with the same identifier stays.
void legacy_remove_button(int id) {
  for (int type : kButtonTypes) remove_first(type, id);
}

vxErrorCode legacy_create_keydown(int id, const char* key) {
  vxLegacyEvent* node = new_node(ONKEYDOWN, id, 0, 0, 0, 0);
  if (!node) return ERR_OUT_OF_MEMORY;
  node->key = copy_text(key);
  if (!node->key) {
    mem_free(node);
    return ERR_OUT_OF_MEMORY;
  }
  append(node);
  return 0;
}

vxErrorCode legacy_modify_keydown(int id, const char* key) {
  vxLegacyEvent* n = first_of(ONKEYDOWN, id);
  // An unknown identifier counts as success.
  if (!n) return 0;
  char* copy = copy_text(key);
  if (!copy) return ERR_OUT_OF_MEMORY;  // the old text stays
  mem_free(n->key);
  n->key = copy;
  return 0;
}

void legacy_remove_keydown(int id) { remove_first(ONKEYDOWN, id); }

// ALL types and CLOSEWINDOW set a switch; the single button and key types go through default and
// take effect on their node below.
void legacy_enable(vxDisplay* display, int type, int id, int on) {
  switch (type) {
    case CLOSEWINDOW:
      if (display) display->closeHandler = on;
      break;
    case ONBUTTONCLICKALL: g_legacy.allClick = on; break;
    case ONBUTTONRIGHTCLICKALL: g_legacy.allRightClick = on; break;
    case ONBUTTONOVERALL: g_legacy.allOver = on; break;
    case ONKEYDOWNALL: g_legacy.allKeyDown = on; break;
    default: break;
  }
  if (vxLegacyEvent* n = first_of(type, id)) n->enabled = on;
}

void legacy_clear() {
  while (g_legacy.head) {
    // next is read before the node is freed. The ALL switches are not reset here.
    vxLegacyEvent* next = g_legacy.head->next;
    free_node(g_legacy.head);
    g_legacy.head = next;
  }
}

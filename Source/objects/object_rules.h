// The rules that protect the picture objects scripts create (brushes, anims,
// text objects): look-up by {id, handle}, the lock count, copy-on-write for
// the layers that show an object, detaching an object that a layer still
// shows when the script frees it, and collecting detached records once no
// layer shows them. Written once over any record that starts with the common
// head {next, id, handle} and has the fields lockCount and detached.
#pragma once

#include <cstdint>

#include "core/errors.h"
#include "core/messages.h"
#include "core/types.h"
#include "objects/layer_refs.h"

struct vxBGPic;

// Changes whenever a record joins or leaves an object list or changes its
// identifier: a record found for an identifier is still the one for it while
// the value stays, so that the layer redraw can keep what it looked up.
extern uint64_t g_object_list_epoch;

// Appends at the tail (records stay in creation order).
template <typename T>
void object_list_append(T** head, T* record) {
  ++g_object_list_epoch;
  T** tail = head;
  while (*tail) tail = &(*tail)->next;
  record->next = nullptr;
  *tail = record;
}

template <typename T>
void object_list_unlink(T** head, T* record) {
  ++g_object_list_epoch;
  for (T** p = head; *p; p = &(*p)->next)
    if (*p == record) {
      *p = record->next;
      return;
    }
}

// Gives an automatic identifier its record's address as handle (written back
// into the request), or stores the number.
template <typename T>
void object_assign_id(T* record, vxNewObjectId* new_id) {
  if (new_id && new_id->isAuto) {
    record->handle = record;
  } else if (new_id) {
    record->id = new_id->id;
  }
}

// The miss of a look-up: ERR_OBJECT_NOT_FOUND for a handle, else the kind's numbered code
// with the number as the error's number parameter.
inline vxErrorCode object_not_found(vxObjectId id, vxErrorCode numbered_code) {
  if (id.handle) return ERR_OBJECT_NOT_FOUND;
  set_error_number(id.id);
  return numbered_code;
}

// Finds a record by {id, handle} (detached ones only with FINDF_DETACHED).
// With FINDF_MODIFY a locked record is refused with 1314, and unless
// FINDF_NOCOPY the layers that show it get a private detached copy first.
template <typename T>
vxErrorCode find_object(T* head, vxObjectId id, int flags, int layer_type, vxErrorCode numbered_code,
                        vxCopyForLayersFn copier, T** out) {
  *out = nullptr;
  T* found = nullptr;
  for (T* r = head; r; r = r->next)
    if (r->handle == id.handle && r->id == id.id && (!r->detached || (flags & FINDF_DETACHED))) {
      found = r;
      break;
    }
  if (!found) return object_not_found(id, numbered_code);
  if (flags & FINDF_MODIFY) {
    if (found->lockCount != 0) return ERR_OBJECT_LOCKED;
    if (!(flags & FINDF_NOCOPY)) {
      void* copy = nullptr;
      vxErrorCode rc = copy_on_write_for_layers(layer_type, {found->id, found->handle}, copier, found, &copy);
      if (rc) return rc;
      if (copy) static_cast<T*>(copy)->detached = 1;
    }
  }
  *out = found;
  return 0;
}

// Frees a live record, or detaches it while layers show it. With report 0 a
// missing record is no error (creators clear the number they reuse); 1314
// stops the free whatever report says.
template <typename T>
vxErrorCode free_object(T** head, vxObjectId id, int report, int layer_type, vxErrorCode numbered_code,
                        void (*destroy)(T*)) {
  T* r = nullptr;
  vxErrorCode rc = find_object(*head, id, 0, layer_type, numbered_code, nullptr, &r);
  if (rc) return report ? rc : 0;
  if (r->lockCount != 0) return ERR_OBJECT_LOCKED;
  if (retarget_object_layers(layer_type, id, r)) {
    r->detached = 1;
    r->id = 0;
    r->handle = r;
    ++g_object_list_epoch;
    return 0;
  }
  object_list_unlink(head, r);
  destroy(r);
  return 0;
}

// Frees every detached record that no layer shows any more. Destroying a
// record may collect again (its planes are plain); the walk restarts after
// each free so that no successor it saved can have gone.
template <typename T>
void collect_detached_objects(T** head, int layer_type, void (*destroy)(T*)) {
  for (bool again = true; again;) {
    again = false;
    for (T* r = *head; r; r = r->next) {
      if (!r->detached || is_object_used_by_layers(layer_type, {0, r})) continue;
      object_list_unlink(head, r);
      destroy(r);
      again = true;
      break;
    }
  }
}

template <typename T>
int count_objects(const T* head) {
  int n = 0;
  for (const T* r = head; r; r = r->next) ++n;
  return n;
}

// 1 when the current display's output (SelectBrush, SelectAnim, SelectMask,
// SelectAlphaChannel) is the object of that selection type and identifier;
// frame -1 matches any frame.
int is_selected_output(int selection_type, vxObjectId id, int frame = -1);

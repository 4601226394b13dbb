// GetAttribute: the one script function through which scripts read the
// properties of every kind of object. Each kind is looked up through its
// owner's finder (whose errors pass unchanged) and answered from its record;
// samples and music are asked of the sound library's settings getter.
#include <strings.h>

#include <cstring>

#include "core/args.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/settings.h"
#include "display/async_draw.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/graphics_library.h"
#include "display/layer_engine.h"
#include "display/object_attributes.h"
#include "display/output.h"
#include "display/pointer.h"
#include "gfx/font.h"
#include "libs/events.h"
#include "libs/file_handle.h"
#include "libs/libs.h"
#include "libs/memblock.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/text_style.h"
#include "osdep/os.h"
#include "sound/sound.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

// The returned 1 is the number of values left on the stack. Getters pass it on as their own
// result, so one int carries either a small count of results or an error code from 1000 up; a
// caller that pushes more adds the earlier pushes to it.
int push_number(vxVMState* L, double v) {
  vm_push_number(L, v);
  return 1;
}

int push_flag(vxVMState* L, bool v) { return push_number(L, v ? 1 : 0); }

int push_text(vxVMState* L, const char* text) {
  // A null text becomes an empty string, so a display without a title still answers with a string.
  vm_push_string(L, text ? text : "");
  return 1;
}

// An object identifier result: the handle when the object has one, else
// its number.
int push_id(vxVMState* L, int id, void* handle) {
  // The handle is tested, not the number: an object created with Nil has id 0, and pushing that 0
  // would not let the script find it again.
  if (handle) vm_push_light_userdata(L, handle);
  else vm_push_number(L, id);
  return 1;
}

// A registry reference as its value, 0 when there is none.
int push_ref(vxVMState* L, int ref) {
  // Only a negative reference means none; 0 and above are looked up in the registry, and the value
  // found there becomes the single result.
  if (ref < 0) return push_number(L, 0);
  vm_raw_get_index(L, VM_REGISTRYINDEX, ref);
  return 1;
}

vxObjectId read_id(vxVMState* L, int index) {
  vxObjectId id;
  get_object_id(&id, L, index);
  return id;
}

// The count is answered before argument 2 is read, since it concerns the whole list and needs no
// existing object. The getters below that offer a count keep the same order; moving the lookup
// first would turn a count into a not-found error.
int bgpic_attribute(vxVMState* L, int attr) {
  if (attr == ATTRCOUNT) return push_number(L, count_bgpics());
  vxBGPic* b = nullptr;
  // The last argument 0 passes none of the vxFindFlags, as this is a plain read.
  if (vxErrorCode rc = find_bgpic(read_id(L, 2), &b, 0)) return rc;
  switch (attr) {
    case ATTRWIDTH: return push_number(L, b->scaledWidth);
    case ATTRHEIGHT: return push_number(L, b->scaledHeight);
    case ATTRTRANSPARENTCOLOR: return push_number(L, b->transparentColor);
    case ATTRLAYERS: return push_number(L, count_layers(b));
    // Either pointer is enough: the mask may be present as the scaled one or as the current one.
    // The alpha channel below is tested the same way.
    case ATTRHASMASK: return push_flag(L, b->scaledMask || b->curMask);
    case ATTRHASALPHA: return push_flag(L, b->scaledAlpha || b->curAlpha);
    case ATTRCLIPREGION:
      // No clip region is reported as -1 and not as 0, because 0 is the id of objects that are
      // known by their handle.
      if (!b->clipRegion) return push_number(L, -1);
      return push_id(L, b->clipRegion->id, b->clipRegion->handle);
    default: return ERR_UNKNOWN_ATTRIBUTE;
  }
}

int brush_attribute(vxVMState* L, int attr) {
  if (attr == ATTRCOUNT) return push_number(L, count_brushes());
  vxBrush* b = nullptr;
  if (vxErrorCode rc = find_brush(read_id(L, 2), &b, 0)) return rc;
  switch (attr) {
    case ATTRWIDTH: return push_number(L, b->width);
    case ATTRHEIGHT: return push_number(L, b->height);
    case ATTRTRANSPARENTCOLOR: return push_number(L, b->transparentColor);
    case ATTRHASMASK: return push_flag(L, b->mask);
    case ATTRHASALPHA: return push_flag(L, b->alpha);
    default: return ERR_UNKNOWN_ATTRIBUTE;
  }
}

// Samples and music: the sound library's getter answers by tag with the
// object in the slot. Attributes the lists do not name go to the getters
// with the attribute number as tag: any answer means the kind has no such
// attribute (1080), none that the object was not found.
int sound_attribute(vxVMState* L, int type, int attr) {
  bool sample = type == SAMPLE;
  if (attr == ATTRCOUNT) return push_number(L, sample ? count_samples() : count_musics());
  // The slot is both question and answer: it goes to the getter holding the identifier, with the
  // number repeated in value[0], and the result is read back from value or text. It must therefore
  // be filled before get_setting is called.
  vxObjectAttributeSlot slot{};
  slot.id = read_id(L, 2);
  slot.value[0] = slot.id.id;
  // -1 marks an attribute that the lists below do not name; listed tests for it later, so the tags
  // used here must stay at 0 or above.
  int tag = -1;
  bool pair = false, text = false;
  if (sample) {
    switch (attr) {
      case ATTRTYPE: tag = 8; break;
      case ATTRDURATION: tag = 9; break;
      case ATTRPITCH: tag = 10; break;
      // A sample's position is the one answer here made of two numbers, while the position of
      // music is a single one.
      case ATTRPOSITION: tag = 17, pair = true; break;
      default: break;
    }
  } else {
    switch (attr) {
      case ATTRTYPE: tag = 22; break;
      case ATTRDURATION: tag = 15; break;
      case ATTRPITCH: tag = 21; break;
      case ATTRPOSITION: tag = 16; break;
      case ATTRFORMAT: tag = 18, text = true; break;
      case ATTRBITRATE: tag = 20; break;
      default: break;
    }
  }
  vxErrorCode missing = sample ? ERR_SAMPLE_NOT_FOUND : ERR_MUSIC_NOT_FOUND;
  bool listed = tag >= 0;
  // The lookup runs for unlisted attributes too, so that a missing object is reported ahead of an
  // unknown attribute. On failure the number is recorded for the error only when the object was
  // named by number; a handle gives the general not-found code instead.
  if (!get_setting(L, listed ? tag : attr, slot.value)) {
    if (!slot.id.handle) set_error_number(slot.id.id);
    return slot.id.handle ? ERR_OBJECT_NOT_FOUND : missing;
  }
  if (!listed) return ERR_UNKNOWN_ATTRIBUTE;
  if (text) return push_text(L, slot.text);
  push_number(L, slot.value[0]);
  // The second push returns 1 and the first value adds 1, so the script receives 2 results. The
  // first value has to be pushed before this line to keep their order.
  if (pair) return push_number(L, slot.value[1]) + 1;
  return 1;
}

// Pushes three results in a fixed order: the kind of device, its identifier and a mode. Each
// branch ends with a push that returns 1 and adds 2 for the earlier ones, giving 3. Branches
// without an identifier or mode push 0 in its place, so that the positions never shift.
int output_device(vxVMState* L, vxDisplay* d) {
  // The double buffer is tested ahead of the output mode, so while it is active the mode is not
  // looked at.
  if (d->doubleBuffer) {
    push_number(L, DOUBLEBUFFER);
    push_number(L, 0);
    return push_number(L, 0) + 2;
  }
  switch (d->outputMode) {
    case OUTPUT_DISPLAY:
      push_number(L, OUTPUT_DISPLAY);
      push_id(L, d->id, d->handle);
      return push_number(L, 0) + 2;
    case OUTPUT_BGPIC: {
      // For the current display the global current_bgpic says where drawing goes; for another
      // display only its own record can tell.
      vxBGPic* b = d == current_display ? current_bgpic : d->bgpic;
      push_number(L, OUTPUT_BGPIC);
      if (b) push_id(L, b->id, b->handle);
      else push_number(L, 0);
      return push_number(L, 0) + 2;
    }
    default: {
      // The remaining modes draw into a selected object, whose selType gives the kind. With brush
      // 5 selected for its mask, the results are BRUSH (3), 5 and OUTPUT_MASK; the mode in third
      // place tells the mask from the alpha channel or the picture.
      vxBGPic* s = d->selection;
      push_number(L, s ? s->selType : 0);
      if (s) push_id(L, s->id, s->handle);
      else push_number(L, 0);
      return push_number(L, d->outputMode) + 2;
    }
  }
}

int display_attribute(vxVMState* L, int attr) {
  if (attr == ATTRCOUNT) return push_number(L, count_displays());
  vxDisplay* d = nullptr;
  // The number 0 stands for the current display. The type is checked first because a handle is not
  // a number and has to go to find_display.
  if (vm_type(L, 2) == VM_TNUMBER && vm_to_number(L, 2) == 0) {
    d = current_display;
    if (!d) return ERR_WRONG_USAGE;
  } else if (vxErrorCode rc = find_display(read_id(L, 2), &d)) {
    return rc;
  }
  // Font attributes are answered from the current font, whichever display was asked for. A return
  // of 0 means that attr is not a font attribute, and the switch below takes over.
  if (int n = push_font_attribute(L, get_current_font(), attr)) return n;
  int screen_w = int(os_get_attribute(nullptr, OSATTR_SCREEN_WIDTH));
  int screen_h = int(os_get_attribute(nullptr, OSATTR_SCREEN_HEIGHT));
  vxBGPic* b = d->bgpic;
  switch (attr) {
    // With a BGPic attached, its scaled size is the answer; the display's own size serves only
    // when there is none.
    case ATTRWIDTH: return push_number(L, b ? b->scaledWidth : d->width);
    case ATTRHEIGHT: return push_number(L, b ? b->scaledHeight : d->height);
    // borderWidth covers both sides together. On a screen 1920 wide with a borderWidth of 16, the
    // largest width is 1904; with a borderLeft of 8, the right border further down is 16 - 8 = 8.
    case ATTRMAXWIDTH: return push_number(L, screen_w - d->borderWidth);
    case ATTRMAXHEIGHT: return push_number(L, screen_h - d->borderHeight);
    case ATTRBGPIC: return b ? push_id(L, b->id, b->handle) : push_number(L, -1);
    case ATTRLAYERS: return push_number(L, b ? count_layers(b) : 0);
    case ATTRXPOS: return push_number(L, d->x);
    case ATTRYPOS: return push_number(L, d->y);
    case ATTRCURSORX: return push_number(L, d->cursorX);
    case ATTRCURSORY: return push_number(L, d->cursorY);
    case ATTRBORDERLEFT: return push_number(L, d->borderLeft);
    case ATTRBORDERTOP: return push_number(L, d->borderTop);
    case ATTRBORDERRIGHT: return push_number(L, d->borderWidth - d->borderLeft);
    case ATTRBORDERBOTTOM: return push_number(L, d->borderHeight - d->borderTop);
    case ATTRHOSTWIDTH: return push_number(L, screen_w);
    case ATTRHOSTHEIGHT: return push_number(L, screen_h);
    case ATTRHOSTDEPTH: return push_number(L, double(os_get_attribute(nullptr, OSATTR_SCREEN_DEPTH)));
    case ATTRPOINTER: return d->pointer ? push_id(L, d->pointer->id, d->pointer->handle) : push_number(L, -1);
    case ATTRSTATE: return push_number(L, d->openState);
    case ATTRACTIVE: return push_flag(L, d->active);
    case ATTRMODE:
    // Auto scaling is reported as 1 and wins when both fields are set; layer scaling is 2, no
    // scaling 0. ATTRMODE gives the same answer.
    case ATTRSCALEMODE: return push_number(L, d->scaleAuto ? 1 : d->scaleLayer ? 2 : 0);
    // A scale size of 0 means that none is set, and the display's own size is given instead.
    case ATTRSCALEWIDTH: return push_number(L, d->scaleWidth ? d->scaleWidth : d->width);
    case ATTRSCALEHEIGHT: return push_number(L, d->scaleHeight ? d->scaleHeight : d->height);
    case ATTRBORDERLESS: return push_flag(L, d->flags & DISPF_BORDERLESS);
    case ATTRFIXED: return push_flag(L, d->flags & DISPF_FIXED);
    case ATTRSIZEABLE: return push_flag(L, d->flags & DISPF_SIZEABLE);
    case ATTRNOHIDE: return push_flag(L, d->flags & DISPF_NOHIDE);
    case ATTRNOMODESWITCH: return push_flag(L, d->flags & DISPF_NOMODESWITCH);
    case ATTRNOCLOSE: return push_flag(L, d->flags & DISPF_NOCLOSE);
    case ATTRTITLE: return push_text(L, d->title);
    case ATTRMARGINLEFT: return push_number(L, d->marginLeft);
    case ATTRMARGINRIGHT: return push_number(L, d->marginRight);
    case ATTROUTPUTDEVICE: return output_device(L, d);
    // A suspended double buffer still counts here, whereas output_device reports DOUBLEBUFFER only
    // while it is active, so the two answers can differ.
    case ATTRDOUBLEBUFFER: return push_flag(L, d->doubleBuffer || d->doubleBufferSuspended);
    // The mask mode and the alpha intensity are globals, so they read the same for whichever
    // display was named.
    case ATTRMASKMODE: return push_number(L, g_mask_mode);
    case ATTRALPHAINTENSITY: return push_number(L, g_alpha_intensity);
    default: return ERR_UNKNOWN_ATTRIBUTE;
  }
}

int clip_region_attribute(vxVMState* L, int attr) {
  if (attr == ATTRCOUNT) return push_number(L, count_clip_regions());
  vxClipRegion* r = nullptr;
  if (vxErrorCode rc = find_clip_region(read_id(L, 2), &r, 0)) return rc;
  switch (attr) {
    case ATTRXPOS: return push_number(L, r->x);
    case ATTRYPOS: return push_number(L, r->y);
    case ATTRWIDTH: return push_number(L, r->width);
    case ATTRHEIGHT: return push_number(L, r->height);
    default: return ERR_UNKNOWN_ATTRIBUTE;
  }
}

int pointer_attribute(vxVMState* L, int attr) {
  if (attr == ATTRCOUNT) return push_number(L, count_pointer_images());
  vxPointerImage* p = nullptr;
  if (vxErrorCode rc = find_pointer_image(read_id(L, 2), &p)) return rc;
  switch (attr) {
    case ATTRWIDTH: return push_number(L, p->width);
    case ATTRHEIGHT: return push_number(L, p->height);
    case ATTRTYPE: return push_number(L, p->kind);
    default: return ERR_UNKNOWN_ATTRIBUTE;
  }
}

int async_draw_attribute(vxVMState* L, int attr) {
  if (attr == ATTRCOUNT) return push_number(L, count_async_draws());
  vxAsyncDraw* a = nullptr;
  // These objects are known by handle only: a number given as identifier fails with
  // ERR_ASYNC_DRAW_NOT_FOUND.
  if (vxErrorCode rc = find_async_draw(read_id(L, 2), &a)) return rc;
  switch (attr) {
    case ATTRTYPE: return push_number(L, a->kind);
    // An object without a control callback yields -1 here, which reaches the script as an ordinary
    // number and not as an error.
    case ATTRNUMFRAMES: return push_number(L, async_draw_control(a, ASYNC_FRAME_COUNT, nullptr));
    case ATTRCURFRAME: return push_number(L, async_draw_control(a, ASYNC_CURRENT_FRAME, nullptr));
    default: return ERR_UNKNOWN_ATTRIBUTE;
  }
}

int memory_attribute(vxVMState* L, int attr) {
  if (attr == ATTRCOUNT) return push_number(L, count_memblocks());
  vxMemBlock* m = nullptr;
  if (vxErrorCode rc = find_memblock(read_id(L, 2), &m)) return rc;
  if (attr == ATTRSIZE) return push_number(L, m->size);
  return ERR_UNKNOWN_ATTRIBUTE;
}

int file_attribute(vxVMState* L, int attr) {
  if (attr == ATTRCOUNT) return push_number(L, count_file_handles());
  vxFileHandle* f = nullptr;
  if (vxErrorCode rc = find_file_handle(read_id(L, 2), &f)) return rc;
  if (attr == ATTRMODE) return push_number(L, f->mode);
  return ERR_UNKNOWN_ATTRIBUTE;
}

int font_attribute(vxVMState* L, int attr) {
  if (attr == ATTRCOUNT) return push_number(L, count_open_fonts());
  vxFontHandle* f = nullptr;
  if (vxErrorCode rc = find_font(read_id(L, 2), &f)) return rc;
  if (int n = push_font_attribute(L, f->font, attr)) return n;
  return ERR_UNKNOWN_ATTRIBUTE;
}

int timed_attribute(vxVMState* L, int type, int attr) {
  vxTimedCallback* t = nullptr;
  vxObjectId id = read_id(L, 2);
  // Intervals and timeouts are kept by separate finders but share one record type, so type matters
  // only for this lookup.
  if (vxErrorCode rc = type == INTERVAL ? find_interval(id, &t) : find_timeout(id, &t)) return rc;
  switch (attr) {
    case ATTRFUNCTION: return push_ref(L, t->functionRef);
    case ATTRUSERDATA: return push_ref(L, t->userDataRef);
    case ATTRDURATION: return push_number(L, t->milliseconds);
    default: return ERR_UNKNOWN_ATTRIBUTE;
  }
}

// Event handlers are named: the 21 display events of the current display,
// or the 4 events of the whole run.
int event_handler_attribute(vxVMState* L, int attr) {
  const char* name = vmaux_check_string(L, 2, nullptr);
  const vxEventHandlerSlot* slot = nullptr;
  // The search ends at the first match, because both loops run only while slot is null; display
  // events are tried before global ones. Case is ignored in the comparison.
  for (int i = 0; i < VX_DISPLAY_HANDLER_COUNT && !slot; ++i)
    if (strcasecmp(name, g_display_handler_keys[i]) == 0) {
      // A display event needs a display to hold its handler, so a known name without one is a
      // usage error, not an unknown tag. Global events work without a display.
      if (!current_display) return ERR_WRONG_USAGE;
      slot = &current_display->handlers[i];
    }
  for (int i = 0; i < VX_GLOBAL_HANDLER_COUNT && !slot; ++i)
    if (strcasecmp(name, g_global_handler_keys[i]) == 0) slot = &g_global_event_handlers[i];
  if (!slot) {
    set_error_string(name);
    return ERR_UNKNOWN_TAG;
  }
  switch (attr) {
    case ATTRFUNCTION: return push_ref(L, slot->functionRef);
    case ATTRUSERDATA: return push_ref(L, slot->userDataRef);
    default: return ERR_UNKNOWN_ATTRIBUTE;
  }
}

}  // namespace

int push_font_attribute(vxVMState* L, const vxFont* f, int attr) {
  // Returning 0 tells the caller that nothing was pushed and that it should try its own
  // attributes. The test relies on the font attributes being numbered in one run from
  // ATTRFONTASCENDER to ATTRFONTAA; a number inside the run without a case of its own gets the
  // anti-aliasing answer.
  if (attr < ATTRFONTASCENDER || attr > ATTRFONTAA) return 0;
  // Without a font the answer is the number 0, even for the name, and not an error.
  if (!f) return push_number(L, 0);
  switch (attr) {
    case ATTRFONTASCENDER: return push_number(L, f->baseline);
    // The descender is what remains below the baseline: a height of 20 with a baseline of 15 gives
    // 5.
    case ATTRFONTDESCENDER: return push_number(L, f->height - f->baseline);
    case ATTRFONTNAME: return push_text(L, f->name.c_str());
    case ATTRFONTSIZE: return push_number(L, f->requested_size);
    case ATTRFONTSCALABLE: return push_flag(L, f->scalable);
    // System fonts are the ones drawn anti-aliased.
    default: return push_flag(L, f->native);
  }
}

// The script passes the object type, the identifier, the attribute and an optional extra value, 0
// by default. The identifier is left on the stack at position 2, since its form depends on the
// type: a number, a handle or an event name. Only anims, text objects, layers and sprites receive
// the extra value.
int GetAttribute(vxVMState* L) {
  check_arg_count(L, 3, 4);
  int type = vmaux_check_int(L, 1);
  int attr = vmaux_check_int(L, 3);
  int extra = vmaux_opt_int(L, 4, 0);
  switch (type) {
    case BGPIC: return bgpic_attribute(L, attr);
    case SAMPLE:
    case MUSIC: return sound_attribute(L, type, attr);
    case BRUSH: return brush_attribute(L, attr);
    case ANIM: return get_anim_attribute(L, 2, attr, extra);
    case TEXTOBJECT: return get_text_object_attribute(L, 2, attr, extra);
    case DISPLAY: return display_attribute(L, attr);
    case LAYER: return get_layer_attribute(L, 2, attr, extra);
    case SPRITE: return get_sprite_attribute(L, 2, attr, extra);
    case CLIPREGION: return clip_region_attribute(L, attr);
    case POINTER: return pointer_attribute(L, attr);
    case ASYNCDRAW: return async_draw_attribute(L, attr);
    case MEMORY: return memory_attribute(L, attr);
    case EVENTHANDLER: return event_handler_attribute(L, attr);
    case INTERVAL:
    case TIMEOUT: return timed_attribute(L, type, attr);
    case FONT: return font_attribute(L, attr);
    case FILE_OBJ: return file_attribute(L, attr);
    // Directory handles are counted only; nothing of one is looked up.
    case DIRECTORY: return attr == ATTRCOUNT ? push_number(L, count_directory_handles()) : ERR_UNKNOWN_ATTRIBUTE;
    // Object types without a getter, such as BOX or MASK, end here together with numbers that name
    // no type.
    default: return ERR_WRONG_USAGE;
  }
}

// The bgpic script library: loading, creating, copying, converting, scaling,
// showing, selecting and freeing background pictures.
#include <cstring>
#include <vector>

#include "core/args.h"
#include "core/errors.h"
#include "core/library.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/settings.h"
#include "display/display.h"
#include "display/display_options.h"
#include "display/output.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "gfx/image_load.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/object_rules.h"
#include "objects/output_selection.h"
#include "objects/picture_drawer.h"
#include "vm/vmaux.h"

namespace {

// The handle of a picture made for a Nil identifier.
int creator_result(vxVMState* L, const vxNewObjectId& nid, vxBGPic* b) {
  // The library functions return either an error code or the number of values pushed, so 0 here
  // means success without a result and 1 means the handle is on the stack.
  if (!nid.isAuto) return 0;
  vm_push_light_userdata(L, b);
  return 1;
}

// Appends the record; on failure the planes are freed. Pushes the handle for
// a Nil identifier.
int finish_creation(vxVMState* L, vxNewObjectId nid, int w, int h, uint32_t* pending, vxBitmap* bitmap, vxMask* mask,
                    int transparent, vxAlphaChannel* alpha) {
  // The planes belong to this function from the call on, so BrushToBGPic has nothing to free
  // afterwards, even on failure.
  vxBGPic* b = nullptr;
  if (add_bgpic(&nid, w, h, pending, bitmap, mask, transparent, alpha, nullptr, &b) != 0) {
    mem_free(pending);
    if (bitmap) bitmap_free(bitmap);
    mask_free(mask);
    alpha_free(alpha);
    return ERR_OUT_OF_MEMORY;
  }
  if (nid.isAuto) {
    vm_push_light_userdata(L, b);
    return 1;
  }
  return 0;
}

// Compares record addresses, so b must be the record that find_bgpic returned, not a copy of it.
bool shown_by_any_display(const vxBGPic* b) {
  for (vxDisplay* d = display_list; d; d = d->next)
    if (d->bgpic == b) return true;
  return false;
}

// Under OUTPUT_BGPIC the selected picture is current_bgpic itself, and both id and handle must
// match, because pictures with a handle all have id 0. In the other output modes the selection is
// asked for by type and identifier.
bool is_output_bgpic(vxObjectId id) {
  vxDisplay* d = current_display;
  vxBGPic* c = current_bgpic;
  if (!d || !c) return false;
  if (d->outputMode == OUTPUT_BGPIC) return c->id == id.id && c->handle == id.handle;
  return is_selected_output(BGPIC, id) != 0;
}

// The default is the current picture's size in script coordinates, not its size on the display.
// Without a current picture it is 0 x 0, which the callers refuse unless the script gives a size.
void default_size(int* w, int* h) {
  *w = current_bgpic ? current_bgpic->scaledWidth : 0;
  *h = current_bgpic ? current_bgpic->scaledHeight : 0;
}

int DisplayBGPic(vxVMState* L) {
  check_arg_count(L, 1, 2);
  vxObjectId id;
  get_object_id(&id, L, 1);
  int x = VX_NO_POSITION, y = VX_NO_POSITION;
  read_xy_table_option(L, 2, &x, &y);
  // Without a transition no bitmaps are handed back, so both outputs can be null and nothing has
  // to be freed here.
  return display_bgpic(L, id, x, y, 0, nullptr, nullptr);
}

int DisplayBGPicPart(vxVMState* L) {
  check_arg_count(L, 5, 8);
  vxObjectId id;
  get_object_id(&id, L, 1);
  int x = vmaux_check_int(L, 2), y = vmaux_check_int(L, 3);
  int w = vmaux_check_int(L, 4), h = vmaux_check_int(L, 5);
  // The target defaults to the source position, so a part taken at 10, 20 is drawn at 10, 20
  // unless the script says otherwise.
  int dx = vmaux_opt_int(L, 6, x), dy = vmaux_opt_int(L, 7, y);
  int layers = 0;
  // Argument 8 is either the options table, with layers as one of its fields, or the plain layers
  // number.
  if (vm_get_top(L) >= 8) {
    if (vm_type(L, 8) == VM_TTABLE) get_field_int(L, 8, "layers", &layers);
    else layers = vmaux_opt_int(L, 8, 0);
  }
  vxDrawOptions options;
  read_draw_options(L, 8, 0, &options);
  return draw_image_object(L, nullptr, nullptr, BGPICPART, id, 0, x, y, dx, dy, w, h, layers, &options, nullptr,
                           nullptr, nullptr, nullptr, 0);
}

int ScaleBGPic(vxVMState* L) {
  check_arg_count(L, 3, 4);
  vxObjectId id;
  get_object_id(&id, L, 1);
  vxBGPic* b = nullptr;
  // The modify flag refuses a locked picture and does any copy-on-write before the sets are
  // replaced.
  vxErrorCode rc = find_bgpic(id, &b, FINDF_MODIFY);
  if (rc) return rc;
  // A display's buffers are made at the size of its picture's current set, which scale_bgpic
  // replaces without touching any display. A shown picture would no longer fit them.
  if (shown_by_any_display(b)) return ERR_RESIZE_DISPLAYED_BGPIC;
  if (is_output_bgpic(id)) return ERR_MODIFY_SELECTED_BGPIC;
  // A percentage counts from the present scaled size, not the original: a 640 wide picture already
  // scaled to 320 becomes 160 at 50%. The pixels still come from the original set, so repeated
  // scaling does not add up losses.
  int w = vmaux_double_to_int(get_number_or_percent(L, 2, b->scaledWidth, 1, nullptr));
  int h = vmaux_double_to_int(get_number_or_percent(L, 3, b->scaledHeight, 1, nullptr));
  int smooth = vmaux_opt_int(L, 4, 0);
  return scale_bgpic(b, w, h, smooth);
}

int CreateGradientBGPic(vxVMState* L) {
  check_arg_count(L, 4, 7);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 1);
  int type = vmaux_check_int(L, 2);
  int c1 = vmaux_double_to_int_pattern(vmaux_check_number(L, 3));
  int c2 = vmaux_double_to_int_pattern(vmaux_check_number(L, 4));
  int w, h;
  default_size(&w, &h);
  w = vmaux_opt_int(L, 5, w);
  h = vmaux_opt_int(L, 6, h);
  int angle = vmaux_opt_int(L, 7, 0);
  if (w <= 0 || h <= 0) return ERR_SIZE_NOT_POSITIVE;
  // Types 0 and 1 fix the angle and ignore argument 7; any other type uses it. Type 1 with angle
  // 45 gives 90, type 2 with angle 45 gives 45.
  angle = type == 0 ? 0 : type == 1 ? 90 : angle;
  // The number must be free before the creator appends the new record. The default size is read
  // earlier, since this call may free the picture it comes from, and a bad size is refused earlier
  // so that the old picture survives it.
  if (vxErrorCode rc = clear_bgpic_number(nid)) return rc;
  vxBGPic* b = nullptr;
  if (vxErrorCode rc = create_gradient_bgpic(nid, w, h, c1, c2, angle, &b)) return rc;
  return creator_result(L, nid, b);
}

int CreateTexturedBGPic(vxVMState* L) {
  check_arg_count(L, 2, 4);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 1);
  vxObjectId brush_id;
  get_object_id(&brush_id, L, 2);
  int w, h;
  default_size(&w, &h);
  w = vmaux_opt_int(L, 3, w);
  h = vmaux_opt_int(L, 4, h);
  // Checked after the defaults are filled in, so this also catches a call without sizes while
  // there is no current picture.
  if (w <= 0 || h <= 0) return ERR_SIZE_NOT_POSITIVE;
  if (vxErrorCode rc = clear_bgpic_number(nid)) return rc;
  vxBrush* brush = nullptr;
  if (vxErrorCode rc = find_brush(brush_id, &brush, 0)) return rc;
  vxBGPic* b = nullptr;
  if (vxErrorCode rc = create_textured_bgpic(nid, brush, w, h, &b)) return rc;
  return creator_result(L, nid, b);
}

int BrushToBGPic(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxObjectId brush_id;
  get_object_id(&brush_id, L, 1);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 2);
  vxBrush* brush = nullptr;
  // The brush is found and checked for pixels before the number is cleared, so a bad brush leaves
  // the old picture in place.
  if (vxErrorCode rc = find_brush(brush_id, &brush, 0)) return rc;
  if (!brush->bitmap) return ERR_WRONG_USAGE;
  if (vxErrorCode rc = clear_bgpic_number(nid)) return rc;
  vxBitmap* bm = nullptr;
  vxMask* m = nullptr;
  vxAlphaChannel* a = nullptr;
  // The new picture gets planes of its own and the brush keeps its planes. A mask or alpha channel
  // is asked for only when the brush has one; otherwise m or a stays null.
  vxErrorCode rc = bitmap_copy_region(brush->bitmap, brush->mask, brush->alpha, 0, 0, brush->width, brush->height, &bm,
                                      brush->mask ? &m : nullptr, brush->alpha ? &a : nullptr);
  if (rc) return rc;
  return finish_creation(L, nid, brush->width, brush->height, nullptr, bm, m, brush->transparentColor, a);
}

int BGPicToBrush(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxObjectId id;
  get_object_id(&id, L, 1);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 2);
  vxBGPic* b = nullptr;
  if (vxErrorCode rc = find_bgpic(id, &b, 0)) return rc;
  if (!nid.isAuto) {
    // Unlike clear_bgpic_number, every error from free_brush stops the conversion here.
    vxErrorCode rc = free_brush({nid.id, nullptr}, 0);
    if (rc) return rc;
  }
  if (!b->scaledBitmap) return ERR_WRONG_USAGE;
  vxBitmap* bm = nullptr;
  vxMask* m = nullptr;
  vxAlphaChannel* a = nullptr;
  // The brush is made from the scaled set, so it has the size that ScaleBGPic gave the picture,
  // whatever scaling a display applies on top.
  vxErrorCode rc =
      bitmap_copy_region(b->scaledBitmap, b->scaledMask, b->scaledAlpha, 0, 0, b->scaledWidth, b->scaledHeight, &bm,
                         b->scaledMask ? &m : nullptr, b->scaledAlpha ? &a : nullptr);
  if (rc) return rc;
  return finish_brush_creation(L, nid, b->scaledWidth, b->scaledHeight, nullptr, bm, b->transparentColor, m, a);
}

int CreateBGPic(vxVMState* L) {
  check_arg_count(L, 3, 4);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 1);
  int w = vmaux_check_int(L, 2), h = vmaux_check_int(L, 3);
  // Without argument 4 the picture is filled with colour 0, which is black.
  int colour = vm_get_top(L) >= 4 ? vmaux_double_to_int_pattern(vmaux_check_number(L, 4)) : 0;
  if (w <= 0 || h <= 0) return ERR_WRONG_USAGE;
  if (vxErrorCode rc = clear_bgpic_number(nid)) return rc;
  vxBGPic* b = nullptr;
  if (vxErrorCode rc = create_bgpic(nid, w, h, colour, &b)) return rc;
  return creator_result(L, nid, b);
}

int FreeBGPic(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxObjectId id;
  get_object_id(&id, L, 1);
  // The 1 marks a call by the script, so errors that clear_bgpic_number would drop are reported
  // here.
  return free_bgpic(id, 1);
}

int LoadBGPic(vxVMState* L) {
  check_arg_count(L, 2, 4);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 1);
  const char* file = get_file_arg(L, 2, 0);
  int n = vm_get_top(L);
  int transparency = -1, loadalpha = 0;
  if (vxErrorCode rc = clear_bgpic_number(nid)) return rc;
  progress_begin("Loading background picture %s", file, 0);
  if (n == 3) {
    if (vm_type(L, 3) == VM_TTABLE) {
      // A separate variable keeps transparency at -1, meaning none, when the table has no such
      // field. If the table asks for both a transparency and loadalpha, load_bgpic refuses the
      // call.
      int t;
      if (get_field_uint(L, 3, "transparency", &t)) transparency = t;
      get_field_int(L, 3, "loadalpha", &loadalpha);
    } else {
      transparency = vmaux_double_to_int_pattern(vmaux_check_number(L, 3));
    }
  } else if (n == 4) {
    if (vm_type(L, 4) != VM_TTABLE) {
      set_error_number(4);
      return ERR_TABLE_EXPECTED;
    }
    // The palette is read (so that a malformed one is reported) and not used.
    for (int i = 0; i < 256; ++i) {
      // The entries count from 0 and the first nil ends the palette, so a short or empty table is
      // accepted. The type must be read before the pop, while the value is still on the stack.
      vm_raw_get_index(L, 4, i);
      bool absent = vm_type(L, -1) == VM_TNIL;
      bool number = vm_type(L, -1) == VM_TNUMBER;
      vm_pop(L, 1);
      if (absent) break;
      if (!number) {
        set_error_string("palette");
        return ERR_NUMBER_EXPECTED_IN_FIELD;
      }
    }
  }
  vxBGPic* b = nullptr;
  if (vxErrorCode rc = load_bgpic(nid, file, transparency, loadalpha, &b)) return rc;
  progress_done();
  return creator_result(L, nid, b);
}

// In layers mode the picture becomes current_bgpic and layer operations then work on its layers;
// every other mode goes to select_output_target. Nil stands for the display's own picture in both
// cases.
int SelectBGPic(vxVMState* L) {
  check_arg_count(L, 1, 2);
  vxDisplay* d = current_display;
  int mode = vmaux_opt_int(L, 2, SELMODE_LAYERS);
  vxObjectId id{0, nullptr};
  bool nil = vm_type(L, 1) == VM_TNIL;
  if (!nil) get_object_id(&id, L, 1);
  if (mode != SELMODE_LAYERS) {
    if (nil) {
      if (!d || !d->bgpic) return ERR_WRONG_USAGE;
      // Both fields are copied, so a picture that is known only by its handle can be selected too.
      id = {d->bgpic->id, d->bgpic->handle};
    }
    return select_output_target(BGPIC, id, OUTPUT_OFFSCREEN, 0, mode);
  }
  if (!d) return ERR_WRONG_USAGE;
  vxBGPic* b = nullptr;
  if (nil) {
    b = d->bgpic;
    if (!b) return ERR_WRONG_USAGE;
  } else if (vxErrorCode rc = find_bgpic(id, &b, 0)) {
    return rc;
  }
  // Selecting the picture that is already the target does nothing. Any other active selection is
  // ended first, except while the display is double buffered.
  if (d->outputMode == OUTPUT_BGPIC) {
    if (current_bgpic == b) return 0;
    if (!d->doubleBuffer) end_output_selection(d, 0);
  } else if (d->outputMode != OUTPUT_DISPLAY && !d->doubleBuffer) {
    end_output_selection(d, 0);
  }
  if (!d->layersOn) return ERR_LAYERS_REQUIRED;
  // A picture that another display shows is refused; only the current display may work on its own
  // picture this way.
  for (vxDisplay* o = display_list; o; o = o->next)
    if (o != d && o->bgpic == b) return ERR_SELECT_BGPIC_DISPLAY_FIRST;
  // The list is allocated at the first selection and kept by the display, so later selections only
  // reset its count.
  if (!d->dirtyRects.items) {
    d->dirtyRects.items = static_cast<vxDirtyRect*>(mem_alloc(1024 * sizeof(vxDirtyRect), 1));
    if (!d->dirtyRects.items) return ERR_OUT_OF_MEMORY;
    d->dirtyRects.capacity = 1024;
  }
  d->dirtyRects.count = 0;
  d->offscreenDest = nullptr;
  d->maskTarget = nullptr;
  d->alphaTarget = nullptr;
  save_display_text_state(d, 1, b->scaledWidth);
  // The switch comes after every check and allocation that can fail, so an error never leaves the
  // new picture half selected.
  current_bgpic = b;
  d->outputMode = OUTPUT_BGPIC;
  return 0;
}

int EndSelect(vxVMState* L) {
  check_arg_count(L, 0, 0);
  vxDisplay* d = current_display;
  // A double buffered display is refused, so its output cannot be ended from here.
  if (!d || d->doubleBuffer) return ERR_WRONG_USAGE;
  return end_output_selection(d, 0);
}

int CopyBGPic(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxObjectId src;
  get_object_id(&src, L, 1);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 2);
  vxBGPic* b = nullptr;
  if (vxErrorCode rc = find_bgpic(src, &b, 0)) return rc;
  if (!nid.isAuto) {
    // Clearing the number would free the source before it is copied, so copying picture 5 to
    // number 5 is refused. A source given by handle has no number and cannot clash.
    if (!src.handle && src.id == nid.id) return ERR_WRONG_USAGE;
    if (vxErrorCode rc = clear_bgpic_number(nid)) return rc;
  }
  vxBGPic* copy = nullptr;
  if (vxErrorCode rc = duplicate_bgpic(b, &nid, &copy)) return rc;
  if (nid.isAuto) {
    vm_push_light_userdata(L, copy);
    return 1;
  }
  return 0;
}

}  // namespace

// Both outputs are set first, so they are valid on each path. The table counts only as the last
// argument, exactly at index; otherwise the position stays unset.
void read_xy_table_option(vxVMState* L, int index, int* x, int* y) {
  *x = VX_NO_POSITION;
  *y = VX_NO_POSITION;
  if (vm_get_top(L) != index || vm_type(L, index) != VM_TTABLE) return;
  get_field_int(L, index, "x", x);
  get_field_int(L, index, "y", y);
}

namespace {

// Both gradient names lead to the same function. The null pair ends the table and must stay last.
const vxFunctionEntry kBGPicFunctions[] = {
    {"DisplayBGPic", DisplayBGPic},
    {"DisplayBGPicPart", DisplayBGPicPart},
    {"ScaleBGPic", ScaleBGPic},
    {"CreateGradientBGPic", CreateGradientBGPic},
    {"CreateRainbowBGPic", CreateGradientBGPic},
    {"CreateTexturedBGPic", CreateTexturedBGPic},
    {"BrushToBGPic", BrushToBGPic},
    {"BGPicToBrush", BGPicToBrush},
    {"CreateBGPic", CreateBGPic},
    {"FreeBGPic", FreeBGPic},
    {"LoadBGPic", LoadBGPic},
    {"SelectBGPic", SelectBGPic},
    {"EndSelect", EndSelect},
    {"CopyBGPic", CopyBGPic},
    {nullptr, nullptr},
};

}  // namespace

vxErrorCode open_bgpic_library(vxVMState* L) {
  // The same table feeds both the registration and the list of names, so a new function needs just
  // one entry.
  vmaux_register_library(L, nullptr, kBGPicFunctions, 0);
  return register_library_names(kBGPicFunctions, "bgpic");
}
